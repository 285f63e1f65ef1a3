#pragma once

// A plain client of the simulated module: a QSerialPort on the pty slave that gathers what
// it reads, with the time of each read.

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QSerialPort>
#include <QTest>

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

inline int openFdCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                   .size());
}
