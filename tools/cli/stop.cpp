#include "tools/cli/stop.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

namespace {

int signalPair[2] = {-1, -1};
// Signals received; read by every wait of the process.
std::atomic<int> signalCount {0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void onSignal(int)
{
    const int saved = errno;
    signalCount.fetch_add(1);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPair[1], &byte, 1);
    errno = saved;
}

} // namespace

int StopRequest::count() const
{
    return m_calls + (m_bySignals ? signalCount.load() : 0);
}

bool StopRequest::isRequested() const
{
    return count() > 0;
}

bool StopRequest::isUrgent() const
{
    return count() > (m_letFinish ? 1 : 0);
}

void StopRequest::letWorkFinish(bool finish)
{
    m_letFinish = finish;
}

void StopRequest::request()
{
    ++m_calls;
    announce();
}

// Emits what the requests so far call for, each once.
void StopRequest::announce()
{
    const int total = count();
    while (m_announced < total) {
        ++m_announced;
        if (m_announced == 1)
            emit requested();
        if (m_announced == (m_letFinish ? 2 : 1))
            emit urgent();
    }
}

bool catchStopSignals()
{
    if (signalPair[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0)
        return false;
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns EINTR and sees the flag
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    // A signal blocked by whoever started the program, and sent meanwhile, comes now.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    return ::sigprocmask(SIG_UNBLOCK, &stops, nullptr) == 0;
}

bool installStopSignals(StopRequest *stop)
{
    if (!catchStopSignals())
        return false;
    stop->m_bySignals = true;
    auto *notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, stop);
    QObject::connect(notifier, &QSocketNotifier::activated, stop, [stop] {
        char bytes[16];
        while (::read(signalPair[0], bytes, sizeof bytes) > 0) { }
        stop->announce();
    });
    // Signals caught before the request was there count as soon as the loop turns.
    if (signalCount.load() > 0)
        QTimer::singleShot(0, stop, [stop] { stop->announce(); });
    return true;
}

} // namespace Cli
