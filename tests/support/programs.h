#pragma once

// Programs under test, run as processes.

#include <QProcess>
#include <QString>
#include <QTest>

// The next line the program prints, or an empty string if none comes in time.
inline QString nextLine(QProcess &process, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return process.canReadLine(); }, timeoutMs))
        return QString();
    return QString::fromLocal8Bit(process.readLine()).trimmed();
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
