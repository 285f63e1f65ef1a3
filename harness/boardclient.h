#pragma once

// Plain peers of the simulated module: a QSerialPort client on the pty slave it serves,
// and the bare master side of a pty whose slave it is given to serve.

#include <QElapsedTimer>
#include <QList>
#include <QSerialPort>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

struct Chunk
{
    qint64 atMs;
    QByteArray bytes;
};

class BoardClient
{
public:
    explicit BoardClient(const QString &portName)
    {
        port.setPortName(portName);
        QObject::connect(&port, &QSerialPort::readyRead, [this] {
            const QByteArray bytes = port.readAll();
            received += bytes;
            chunks.append({clock.elapsed(), bytes});
        });
        QObject::connect(&port, &QSerialPort::errorOccurred,
                         [this](QSerialPort::SerialPortError e) {
                             if (e != QSerialPort::NoError)
                                 errors.append(e);
                         });
        clock.start();
    }

    // The kernel recycles pty numbers at once, and a process that has just closed one
    // removes its lock file a moment later; an open that meets such a lock is retried.
    bool open(int timeoutMs = 2000)
    {
        return QTest::qWaitFor([this] { return openOnce(); }, timeoutMs);
    }

    bool openOnce()
    {
        return port.open(QIODevice::ReadWrite) && port.setBaudRate(115200)
            && port.setDataBits(QSerialPort::Data8) && port.setParity(QSerialPort::NoParity)
            && port.setStopBits(QSerialPort::OneStop)
            && port.setFlowControl(QSerialPort::NoFlowControl);
    }

    // Forget what came before and put one request on the line.
    void send(const QByteArray &bytes)
    {
        received.clear();
        chunks.clear();
        clock.restart();
        port.write(bytes);
    }

    QSerialPort port;
    QByteArray received;
    QList<Chunk> chunks;
    QList<QSerialPort::SerialPortError> errors;
    QElapsedTimer clock;
};

// A pseudo-terminal of the test's own: the board is handed the slave's path and the test
// talks on the master, with no terminal settings in between.
class PtyMaster
{
public:
    PtyMaster()
    {
        int slave = -1;
        if (::openpty(&m_fd, &slave, nullptr, nullptr, nullptr) != 0) {
            m_fd = -1;
            return;
        }
        slavePath = QString::fromLocal8Bit(::ptsname(m_fd));
        ::close(slave);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC); // or a program started now holds the master too
    }
    ~PtyMaster() { close(); }
    PtyMaster(const PtyMaster &) = delete;
    PtyMaster &operator=(const PtyMaster &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    bool write(const QByteArray &bytes)
    {
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }

    // Adds what has arrived since the last call to `received` and returns it all.
    const QByteArray &drain()
    {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(n));
        return received;
    }

    // Hangs up the line: the far end sees the device go away.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QString slavePath;
    QByteArray received;

private:
    int m_fd = -1;
};
