#include "link/exchange/writewait.h"

namespace {
constexpr qint64 NsPerMs = 1000 * 1000;
} // namespace

WriteWait::WriteWait(std::function<void()> timedOut, Clock clock, int waitMs)
    : m_timedOut(std::move(timedOut)), m_clock(std::move(clock)), m_waitNs(waitMs * NsPerMs)
{
    m_steady.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { expire(); });
}

qint64 WriteWait::now() const
{
    return m_clock ? m_clock() : m_steady.nsecsElapsed();
}

void WriteWait::sent()
{
    m_deadlinesNs.push_back(now() + m_waitNs);
    if (m_deadlinesNs.size() == 1)
        arm();
}

bool WriteWait::answered()
{
    if (m_deadlinesNs.empty())
        return false;
    m_deadlinesNs.pop_front();
    arm();
    return true;
}

void WriteWait::lost()
{
    m_deadlinesNs.clear();
    m_timer.stop();
}

int WriteWait::remainingMs() const
{
    if (m_deadlinesNs.empty())
        return -1;
    const qint64 left = m_deadlinesNs.front() - now();
    return left <= 0 ? 0 : int((left + NsPerMs - 1) / NsPerMs);
}

void WriteWait::expire()
{
    // Taken off and the timer set for the next one before the report: a report that opens a
    // box finds the waits as they are, and a result arriving under it answers the next write.
    while (!m_deadlinesNs.empty() && m_deadlinesNs.front() <= now()) {
        m_deadlinesNs.pop_front();
        arm();
        if (m_timedOut)
            m_timedOut();
    }
    arm();
}

void WriteWait::arm()
{
    if (m_deadlinesNs.empty())
        m_timer.stop();
    else
        m_timer.start(remainingMs());
}
