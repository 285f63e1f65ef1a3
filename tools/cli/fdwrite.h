#pragma once

// Writes to the user's streams with the care of a tool trusted with backups and logs:
// every write checked, a short or failed one said with its reason, and no write that can
// wait (a full pipe, a FIFO whose reader stopped reading) waiting past a stop request.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

namespace Cli {

// True once the caller wants the wait given up.
using StopCheck = std::function<bool()>;

// How long a wait goes before it looks at the stop request again.
constexpr int StopPollMs = 100;

struct IoOutcome
{
    bool ok = true;
    bool stopped = false; // given up for a stop request
    QString error; // the system's reason when not ok and not stopped

    static IoOutcome failure(int error);
    static IoOutcome stop();
};

inline bool isStopped(const StopCheck &stopped)
{
    return stopped && stopped();
}

// Writes all of `bytes` to `fd`, waiting for room (a full pipe, a slow FIFO) but never past
// a stop request (with one: a periodic SIGALRM interrupts a write that blocks). EPIPE is a
// failure: the process gets it only when SIGPIPE is ignored.
IoOutcome writeAll(int fd, const QByteArray &bytes, const StopCheck &stopped);

// A descriptor (standard output or error) as a device for QTextStream: each write goes out
// whole through writeAll, or fails with the system's reason, or gives up on a stop.
class FdDevice : public QIODevice
{
public:
    FdDevice(int fd, StopCheck stopped);
    bool isSequential() const override { return true; }
    bool wasStopped() const { return m_stopped; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    int m_fd;
    StopCheck m_stop;
    bool m_stopped = false;
};

} // namespace Cli
