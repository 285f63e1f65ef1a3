#include "link/process/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPair[2] = {-1, -1};

// Only what is safe in a handler: one byte into a socket that never blocks.
void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPair[1], &byte, 1);
    errno = saved;
}

} // namespace

bool deliverStopSignals(QObject *context, std::function<void()> onStop,
                        std::initializer_list<int> which, SecondSignal second)
{
    if (signalPair[0] != -1)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0)
        return false;

    auto *notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop = std::move(onStop)] {
        char drained[16];
        while (::read(signalPair[0], drained, sizeof drained) > 0) { }
        onStop();
    });

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART | (second == SecondSignal::EndsProcess ? SA_RESETHAND : 0);
    sigemptyset(&action.sa_mask);
    for (const int signal : which)
        ::sigaction(signal, &action, nullptr);
    return true;
}
