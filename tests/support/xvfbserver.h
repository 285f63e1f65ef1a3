#pragma once

// An X server of the test's own on a display nobody else uses: Xvfb picks a free display
// number itself (-displayfd) and writes it to its standard output once it accepts clients.
// It reports 100 dpi, as the headless platform does, so that text sized in points comes out
// the same on both.

#include "programs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>

class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    ~XvfbServer() { stopProgram(process, 5000); }

    // Waits until the server is ready; false if it could not be started.
    bool start(const QByteArray &screen = "1280x1024x24", int timeoutMs = 30000)
    {
        process.setStandardErrorFile(QProcess::nullDevice()); // it tells of displays in use
        process.start("Xvfb",
                      {"-displayfd", "1", "-screen", "0", QString::fromLatin1(screen), "-dpi",
                       "100", "-nolisten", "tcp", "-noreset"});
        if (!process.waitForStarted(timeoutMs))
            return false;
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (!out.contains('\n')) {
            const int left = int(timeoutMs - clock.elapsed());
            if (left <= 0 || process.state() != QProcess::Running)
                return false;
            process.waitForReadyRead(left);
            out += process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        name = ":" + QByteArray::number(number);
        return true;
    }

    QByteArray display() const { return name; }

private:
    QProcess process;
    QByteArray name;
};
