#include "tools/cli/fdwrite.h"

#include "link/process/systemerror.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace Cli {

namespace {

void onAlarm(int)
{ }

// While a write may block (a full pipe, a FIFO whose reader stopped reading), SIGALRM comes
// every StopPollMs and ends the call with EINTR, so the loop looks at the stop request
// again: a signal that came just before the call blocked is seen all the same. Polling for
// room first would not do: a pipe with one partly filled page never reports room, though
// a write still fits.
class WriteAlarm
{
public:
    WriteAlarm()
    {
        struct sigaction action
        {
        };
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        ::sigaction(SIGALRM, &action, &m_oldAction);
        const itimerval every {{0, StopPollMs * 1000}, {0, StopPollMs * 1000}};
        ::setitimer(ITIMER_REAL, &every, &m_oldTimer);
    }
    ~WriteAlarm()
    {
        ::setitimer(ITIMER_REAL, &m_oldTimer, nullptr);
        ::sigaction(SIGALRM, &m_oldAction, nullptr);
    }
    WriteAlarm(const WriteAlarm &) = delete;
    WriteAlarm &operator=(const WriteAlarm &) = delete;

private:
    struct sigaction m_oldAction
    {
    };
    itimerval m_oldTimer {};
};

} // namespace

IoOutcome IoOutcome::failure(int error)
{
    IoOutcome o;
    o.ok = false;
    o.error = systemError(error);
    return o;
}

IoOutcome IoOutcome::stop()
{
    IoOutcome o;
    o.ok = false;
    o.stopped = true;
    return o;
}

IoOutcome writeAll(int fd, const QByteArray &bytes, const StopCheck &stopped)
{
    std::optional<WriteAlarm> alarm;
    if (stopped)
        alarm.emplace();
    qint64 done = 0;
    while (done < bytes.size()) {
        if (isStopped(stopped))
            return IoOutcome::stop();
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A descriptor someone made non-blocking: wait for room, looking at the stop.
            if (errno == EAGAIN) {
                pollfd p {fd, POLLOUT, 0};
                ::poll(&p, 1, StopPollMs);
                continue;
            }
            return IoOutcome::failure(errno);
        }
        done += n;
    }
    return IoOutcome();
}

FdDevice::FdDevice(int fd, StopCheck stopped) : m_fd(fd), m_stop(std::move(stopped))
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 FdDevice::readData(char *, qint64)
{
    return -1;
}

qint64 FdDevice::writeData(const char *data, qint64 size)
{
    const IoOutcome o = writeAll(m_fd, QByteArray::fromRawData(data, int(size)), m_stop);
    if (o.ok)
        return size;
    m_stopped = o.stopped;
    setErrorString(o.stopped ? QStringLiteral("stopped") : o.error);
    return -1;
}

} // namespace Cli
