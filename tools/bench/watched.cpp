/*
 * Starts a program as a child process and measures its start-up or its CPU use from outside. Child
 * sets the logging environment, reads the program's messages as they arrive and ends the program
 * when it goes out of scope, so every early return cleans up. startOnce() and cpuOf() wait through
 * Child's event loop, without which no message would be read, and leave `ok` false when the
 * program ends too soon.
 */
#include "tools/bench/watched.h"

#include "harness/procstats.h"
#include "harness/programs.h"
#include "tools/bench/stats.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

namespace {

const QString PaintCategory = QStringLiteral("qt.widgets.painting");

// A running program and what its messages say, each line as "%{time boot} %{category}
// %{message}": the time is CLOCK_MONOTONIC in ms, the clock of monotonicNs().
class Child
{
public:
    Child(const QString &program, const Platform &platform, Messages &messages, bool paintLog,
          const QStringList &arguments = QStringList())
        : m_messages(messages)
    {
        QProcessEnvironment env = platform.env;
        // Left off by cpuOf(), so that the work of logging each flush does not add to the CPU time
        // measured.
        if (paintLog)
            env.insert("QT_LOGGING_RULES", PaintCategory + ".info=true");
        env.insert("QT_MESSAGE_PATTERN", "%{time boot} %{category} %{message}");
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { drain(); });
        // Taken before start(), so that creating the process counts as part of the start-up.
        spawnedNs = monotonicNs();
        m_process.start(program, arguments);
    }
    // The connection made in the constructor holds `this`, which a copy would not share.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    ~Child() { stopProgram(m_process, 5000); }

    // Serves the event loop until `done`, the end of the program or the time-out.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        QEventLoop loop;
        QTimer check;
        // Looks every 5 ms. A program that has ended stops the wait at once, and asking done()
        // again at the end tells success from a time-out.
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done() || m_process.state() == QProcess::NotRunning)
                loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        check.start(5);
        loop.exec();
        return done();
    }

    // False when the program ended meanwhile. The 5 s on top are only slack: normally the clock
    // check ends the wait.
    bool waitMs(int ms)
    {
        const qint64 until = monotonicNs() + qint64(ms) * 1000000;
        return waitFor([until] { return monotonicNs() >= until; }, ms + 5000) && running();
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

    qint64 spawnedNs = 0;
    double firstFlushMs = -1; // CLOCK_MONOTONIC

private:
    // Splits stderr into whole lines and keeps an unfinished one for the next call. Messages are
    // counted by text without their time, so that repeats fall together; of the painting lines
    // only the first flush is used.
    void drain()
    {
        m_pending += m_process.readAllStandardError();
        for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_pending.left(end)).simplified();
            m_pending.remove(0, end + 1);
            const QString time = line.section(' ', 0, 0);
            const QString category = line.section(' ', 1, 1);
            const QString text = line.section(' ', 2);
            if (category != PaintCategory)
                ++m_messages[text];
            else if (firstFlushMs < 0 && text.startsWith("Flushing"))
                firstFlushMs = time.toDouble() * 1000;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    Messages &m_messages;
};

} // namespace

Startup startOnce(const QString &program, const Platform &platform, Messages &messages,
                  const QStringList &arguments)
{
    Child child(program, platform, messages, true, arguments);
    Startup result;
    if (!child.waitFor([&] { return child.firstFlushMs >= 0; }, 20000) || !child.waitMs(1000))
        return result;
    // Both are on the same clock: a spawn at 5000 ms and a flush at 5180 ms give 180 ms.
    result.firstFrameMs = child.firstFlushMs - child.spawnedNs / 1e6;
    result.peakMb = procstats::statusKb(QString::number(child.pid()), "VmHWM") / 1024.0;
    result.ok = result.peakMb > 0;
    return result;
}

CpuRun cpuOf(const QString &program, const Platform &platform, int settleMs, int seconds,
             Messages &messages)
{
    Child child(program, platform, messages, false);
    CpuRun run;
    if (!child.waitMs(settleMs))
        return run;
    const double cpu0 = procstats::cpuSeconds(child.pid());
    const qint64 wall0 = monotonicNs();
    // 23 s gives 4 slices of 5750 ms; anything under 10 s is a single slice.
    const int slices = std::max(1, seconds / 5);
    double sliceCpu = cpu0;
    qint64 sliceWall = wall0;
    for (int slice = 0; slice < slices; ++slice) {
        if (!child.waitMs(seconds * 1000 / slices))
            return run;
        const double cpu = procstats::cpuSeconds(child.pid());
        const qint64 wall = monotonicNs();
        // Scaled to a minute: 0.25 s of CPU in a slice of 5 s is 3 s per minute.
        if (wall > sliceWall)
            run.slicesPerMinute << (cpu - sliceCpu) / ((wall - sliceWall) / 1e9) * 60;
        sliceCpu = cpu;
        sliceWall = wall;
    }
    // The total is taken from the first reading on, not summed from the slices.
    run.cpuSeconds = procstats::cpuSeconds(child.pid()) - cpu0;
    run.wallSeconds = (monotonicNs() - wall0) / 1e9;
    run.ok = cpu0 >= 0 && run.cpuSeconds >= 0;
    return run;
}

} // namespace bench
