#include "tools/cli/stop.h"

#include "link/process/stopsignals.h"

#include <csignal>

namespace Cli {

int StopRequest::count() const
{
    return m_calls + (m_bySignals ? stopSignalsReceived() : 0);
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

// No SA_RESTART: a blocking call returns EINTR and sees the count.
bool catchStopSignals()
{
    return ::catchStopSignals({SIGINT, SIGTERM}, SecondSignal::Delivered, InterruptedCall::Returns);
}

bool installStopSignals(StopRequest *stop)
{
    stop->m_bySignals = deliverStopSignals(
        stop, [stop] { stop->announce(); }, {SIGINT, SIGTERM}, SecondSignal::Delivered,
        InterruptedCall::Returns);
    return stop->m_bySignals;
}

} // namespace Cli
