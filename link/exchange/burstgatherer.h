#pragma once

// The receive side's framing: bytes gathered into one burst until the line has been quiet
// for the gap, with memory bounded by the longest burst the length window admits. Time
// comes from a clock the caller may supply, so that tests and the fuzzer can drive it;
// the window uses the steady clock.

#include <QByteArray>
#include <QElapsedTimer>

#include <functional>

class BurstGatherer
{
public:
    static constexpr int QuietGapMs = 100;
    static constexpr int MaxKept = 99; // LinkFrame::MaxBurstLength

    // Monotonic time in nanoseconds.
    using Clock = std::function<qint64()>;

    // Gathers into `buffer`, which must outlive the gatherer; no clock means the steady one.
    explicit BurstGatherer(QByteArray &buffer, Clock clock = {});

    // Bytes just read from the line. Up to MaxKept are kept; past that the burst is marked
    // as overflowed and the rest goes unkept. Nothing read is no arrival.
    void append(const QByteArray &bytes);

    // How long the line must still stay quiet before the burst ends, rounded up to whole
    // milliseconds; 0 once a full gap has passed since the last byte (or none came yet).
    // A reader that ends a whole frame early asks with its own, shorter gap.
    int remainingQuietMs(int gapMs = QuietGapMs) const;

    bool overflowed() const { return m_overflowed; }

    struct Burst
    {
        QByteArray bytes; // what was kept
        bool overflowed = false; // more arrived than was kept: the burst is no frame
    };
    // What was gathered, handed over; the buffer and the mark start afresh.
    Burst take();

private:
    qint64 now() const;

    QByteArray &m_buffer;
    Clock m_clock;
    QElapsedTimer m_steady;
    bool m_arrived = false;
    qint64 m_lastArrivalNs = 0;
    bool m_overflowed = false;
};
