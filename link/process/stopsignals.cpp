#include "link/process/stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPair[2] = {-1, -1};
bool caught = false;
bool delivered = false;
std::atomic<int> signalCount {0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// Only what is safe in a handler: a lock-free count and one byte into a socket that never
// blocks.
void onSignal(int)
{
    const int saved = errno;
    signalCount.fetch_add(1);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPair[1], &byte, 1);
    errno = saved;
}

} // namespace

bool catchStopSignals(std::initializer_list<int> which, SecondSignal second,
                      InterruptedCall interrupted)
{
    if (signalPair[0] != -1)
        return caught;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0)
        return false;

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    action.sa_flags = (interrupted == InterruptedCall::Restarted ? SA_RESTART : 0)
        | (second == SecondSignal::EndsProcess ? SA_RESETHAND : 0);
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    caught = true;
    for (const int signal : which) {
        caught = ::sigaction(signal, &action, nullptr) == 0 && caught;
        sigaddset(&stops, signal);
    }
    // A signal blocked by whoever started the program, and sent meanwhile, comes now.
    return ::sigprocmask(SIG_UNBLOCK, &stops, nullptr) == 0 && caught;
}

bool deliverStopSignals(QObject *context, std::function<void()> onStop,
                        std::initializer_list<int> which, SecondSignal second,
                        InterruptedCall interrupted)
{
    if (delivered || !catchStopSignals(which, second, interrupted))
        return false;
    delivered = true;
    // The bytes of signals caught before wait in the pair: the notifier sees them at once.
    auto *notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop = std::move(onStop)] {
        char drained[16];
        while (::read(signalPair[0], drained, sizeof drained) > 0) { }
        onStop();
    });
    return true;
}

int stopSignalsReceived()
{
    return signalCount.load();
}
