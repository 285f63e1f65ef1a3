#pragma once

// Programs under test, run as processes.

#include <QProcess>
#include <QString>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

// The next line the program prints, or an empty string if none comes in time.
inline QString nextLine(QProcess &process, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return process.canReadLine(); }, timeoutMs))
        return QString();
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// Whether the program has ended within `timeoutMs`. Unlike QProcess::waitForFinished(), which
// says false for a program that had already gone, this holds for one whose end an earlier
// wait's event loop has seen.
inline bool hasEnded(QProcess &process, int timeoutMs)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

// Ends the program if it still runs: asked to first, killed if it does not go in time.
inline void stopProgram(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished(timeoutMs);
}

// A child that dies with the test, even when the test itself is killed, so that no server,
// window manager or program under test outlives a timed-out run. Stopped with the object.
class ChildProcess : public QProcess
{
public:
    ~ChildProcess() override { stop(); }

    void stop() { stopProgram(*this, 5000); }

protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};
