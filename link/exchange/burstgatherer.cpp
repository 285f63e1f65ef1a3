/*
 * Each arrival is stamped and kept in the caller's buffer up to a cap, the quiet time is measured
 * from that stamp, and take() clears the buffer and the overflow mark but leaves the stamp alone.
 */
#include "link/exchange/burstgatherer.h"

#include "link/wire/linkframe.h"

static_assert(BurstGatherer::MaxKept == LinkFrame::MaxBurstLength,
              "a burst longer than the length window is dropped whole anyway");

namespace {
constexpr qint64 NsPerMs = 1000 * 1000;
} // namespace

BurstGatherer::BurstGatherer(QByteArray &buffer, Clock clock)
    : m_buffer(buffer), m_clock(std::move(clock))
{
    m_steady.start();
}

qint64 BurstGatherer::now() const
{
    return m_clock ? m_clock() : m_steady.nsecsElapsed();
}

void BurstGatherer::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_arrived = true;
    m_lastArrivalNs = now();
    const int room = MaxKept - m_buffer.size();
    if (bytes.size() > room)
        m_overflowed = true;
    if (room > 0)
        m_buffer.append(bytes.constData(), qMin(room, bytes.size()));
}

int BurstGatherer::remainingQuietMs(int gapMs) const
{
    if (!m_arrived)
        return 0;
    const qint64 gapNs = gapMs * NsPerMs;
    const qint64 quiet = now() - m_lastArrivalNs;
    if (quiet >= gapNs)
        return 0;
    // Rounded up, because 0 tells the caller that the burst is over: with 99.2 ms of a 100 ms gap
    // gone, the 0.8 ms left give 1 and not 0.
    return int((gapNs - quiet + NsPerMs - 1) / NsPerMs);
}

BurstGatherer::Burst BurstGatherer::take()
{
    Burst burst;
    burst.bytes = m_buffer;
    burst.overflowed = m_overflowed;
    m_buffer.clear();
    m_overflowed = false;
    return burst;
}
