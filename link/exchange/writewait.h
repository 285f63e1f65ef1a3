#pragma once

// Configuration writes that went out and wait for their result, oldest first, each with the
// time by which it counts as refused. A result answers the oldest; a loss of the link ends
// them all unanswered. Time comes from a clock the caller may supply, as the gatherer's
// does, so that a test can drive it; a single timer fires at the oldest deadline.

#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <functional>

class WriteWait
{
public:
    // How long a write waits for its result before it counts as refused.
    static constexpr int ResultWaitMs = 3000;

    // Monotonic time in nanoseconds.
    using Clock = std::function<qint64()>;

    // A write that got no result in time is reported through `timedOut`, as a refusal.
    // No clock means the steady one.
    explicit WriteWait(std::function<void()> timedOut, Clock clock = {}, int waitMs = ResultWaitMs);
    WriteWait(const WriteWait &) = delete;
    WriteWait &operator=(const WriteWait &) = delete;

    // A write just went out: it waits for its own result, behind those sent before it.
    void sent();
    // A result came: it answers the oldest write still waiting. False when none waits, and
    // then the result answers nothing.
    bool answered();
    // The link is gone: no result can come any more, and none of the waits is reported.
    void lost();

    int outstanding() const { return int(m_deadlinesNs.size()); }
    // Until the oldest write's deadline, rounded up to whole milliseconds; 0 once it passed,
    // -1 with none waiting.
    int remainingMs() const;

    // Ends the oldest waits whose deadline has passed, each reported through `timedOut`.
    // The timer calls it; a test driving the clock calls it itself.
    void expire();

private:
    qint64 now() const;
    void arm();

    std::function<void()> m_timedOut;
    Clock m_clock;
    QElapsedTimer m_steady;
    qint64 m_waitNs;
    std::deque<qint64> m_deadlinesNs;
    QTimer m_timer;
};
