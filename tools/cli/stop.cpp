#include "tools/cli/stop.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

namespace {

int signalPair[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPair[1], &byte, 1);
}

} // namespace

void StopRequest::request()
{
    if (m_requested)
        return;
    m_requested = true;
    emit requested();
}

bool installStopSignals(StopRequest *stop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, stop);
    QObject::connect(notifier, &QSocketNotifier::activated, stop, [stop] {
        char bytes[16];
        while (::read(signalPair[0], bytes, sizeof bytes) > 0) { }
        stop->request();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0
        && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace Cli
