#pragma once

// An X server of the test's own on a display nobody else uses: Xvfb picks a free display
// number itself (-displayfd) and writes it to its standard output once it accepts clients.
// It reports 100 dpi, as the headless platform does, so that text sized in points comes out
// the same on both. It dies with the test.

#include "harness/programs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Waits until the server is ready; false if it could not be started, and error() says why.
    bool start(const QByteArray &screen = "1280x1024x24", int timeoutMs = 30000)
    {
        m_process.start("Xvfb",
                        {"-displayfd", "1", "-screen", "0", QString::fromLatin1(screen), "-dpi",
                         "100", "-nolisten", "tcp", "-noreset"});
        if (!m_process.waitForStarted(timeoutMs))
            return fail(QStringLiteral("Xvfb cannot be run: ") + m_process.errorString());
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (!out.contains('\n')) {
            const int left = int(timeoutMs - clock.elapsed());
            if (m_process.state() != QProcess::Running)
                return fail(QStringLiteral("Xvfb ended: "));
            if (left <= 0)
                return fail(QStringLiteral("Xvfb named no display in %1 ms: ").arg(timeoutMs));
            m_process.waitForReadyRead(left);
            out += m_process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("Xvfb named no display: ") + QString::fromLatin1(out));
        m_name = ":" + QByteArray::number(number);
        // What it tells from now on (displays in use, fonts) is no one's concern.
        m_process.closeReadChannel(QProcess::StandardError);
        return true;
    }

    QByteArray display() const { return m_name; }
    QString error() const { return m_failure; }

private:
    // What the server said on its error output goes with the reason.
    bool fail(const QString &reason)
    {
        m_failure = reason + QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
        return false;
    }

    ChildProcess m_process;
    QByteArray m_name;
    QString m_failure;
};
