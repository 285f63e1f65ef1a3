/*
 * Runs one poll of a board as a small state machine: an optional configuration exchange, then the
 * status exchange, then finished(). poll() opens the port if needed and send() starts an exchange,
 * whose result comes back through onExchanged() and either starts the next step or ends the poll.
 * m_step holds the exchange under way and must be back at Idle before another poll is accepted.
 */
#include "tools/bridge/poller.h"

#include "link/ports/openfailure.h"

namespace Bridge {

namespace {
// A board answers within tens of milliseconds; this leaves room for a loaded machine.
constexpr int AnswerTimeoutMs = 1500;
} // namespace

PortPoller::PortPoller(QObject *parent) : QObject(parent)
{
    connect(&m_link, &BoardLink::finished, this, &PortPoller::onExchanged);
    connect(&m_link, &BoardLink::lost, this, &PortPoller::onLost);
}

PortPoller::~PortPoller()
{
    close();
}

void PortPoller::setDevice(const QString &devicePath)
{
    // Setting the same device again leaves the open link and a poll under way undisturbed.
    if (devicePath == m_device)
        return;
    close();
    m_device = devicePath;
}

void PortPoller::close()
{
    // Abandons a poll under way without emitting finished(); a caller that closes must not wait
    // for that signal.
    m_step = Step::Idle;
    m_link.close();
}

bool PortPoller::ensureOpen(QString *problem)
{
    if (isOpen())
        return true;
    close();
    if (m_device.isEmpty()) {
        *problem = QStringLiteral("no port");
        return false;
    }
    OpenFailure failure;
    if (!m_link.open(m_device, &failure)) {
        *problem = QStringLiteral("cannot use %1: %2").arg(m_device, describeOpenFailure(failure));
        return false;
    }
    return true;
}

void PortPoller::poll(bool wantConfig)
{
    if (m_step != Step::Idle)
        return;
    QString problem;
    if (!ensureOpen(&problem)) {
        // Emitted from within poll() itself, so a receiver can run before poll() returns. The step
        // is still Idle here.
        emit finished(Outcome::PortError, {}, problem);
        return;
    }
    send(wantConfig ? Step::Config : Step::Status);
}

void PortPoller::send(Step step)
{
    // Set before the exchange starts, because onExchanged() tells from it which request the result
    // belongs to.
    m_step = step;
    if (step == Step::Config)
        m_link.start(LinkFrame::configReadRequest(), LinkFrame::Message::ConfigResponse,
                     AnswerTimeoutMs);
    else
        m_link.start(LinkFrame::statusRequest(), LinkFrame::Message::StatusResponse,
                     AnswerTimeoutMs);
}

void PortPoller::onExchanged(const ExchangeResult &result)
{
    const Step step = m_step;
    if (result.problem == ExchangeProblem::Lost) {
        // Copied before close() acts on the link, as the result is only held by reference.
        const QString problem = result.message;
        close();
        emit finished(Outcome::PortError, {}, problem);
        return;
    }
    if (step == Step::Config) {
        // Without it the status still counts; the configuration is asked for next time.
        if (result.ok())
            emit configRead(result.evaluation.config);
        send(Step::Status);
        return;
    }
    // A result that arrives while Idle belongs to no poll and is dropped.
    if (step != Step::Status)
        return;
    if (result.ok())
        finish(Outcome::Answer, result.evaluation.status, QString());
    else
        finish(Outcome::NoAnswer, {}, result.message);
}

// Between polls too: a port that goes makes its board unavailable at once.
void PortPoller::onLost(const QString &problem)
{
    // This can emit finished() with no poll begun, so receivers must not count one signal for each
    // poll.
    close();
    emit finished(Outcome::PortError, {}, problem);
}

void PortPoller::finish(Outcome outcome, const LinkFrame::StatusRecord &status,
                        const QString &problem)
{
    // Idle comes before the signal so that a receiver may call poll() straight from its slot; the
    // other way round, that call would be ignored.
    m_step = Step::Idle;
    emit finished(outcome, status, problem);
}

} // namespace Bridge
