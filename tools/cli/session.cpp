/*
 * Turns the board link's asynchronous exchange into a blocking call: exchange() starts the link
 * and runs a local event loop until the finished signal stores the result and quits that loop. A
 * cancel is sticky: nothing here clears it, so each later exchange returns Cancelled without
 * touching the link.
 */
#include "tools/cli/session.h"

namespace Cli {

LinkSession::LinkSession(QObject *parent) : QObject(parent)
{
    connect(&m_link, &BoardLink::finished, this, &LinkSession::onFinished);
}

bool LinkSession::open(const QString &portName, OpenFailure *failure, const QString &udevRule)
{
    return m_link.open(portName, failure, udevRule);
}

bool LinkSession::isOpen() const
{
    return m_link.isOpen();
}

QString LinkSession::path() const
{
    return m_link.name();
}

void LinkSession::close()
{
    m_link.close();
}

void LinkSession::cancel()
{
    m_cancelled = true;
    // If a loop waits while the link is not running, the result is delivered here so that
    // exchange() still returns.
    if (m_link.isRunning())
        m_link.cancel();
    else if (m_loop)
        onFinished({ExchangeProblem::Cancelled, {}, QStringLiteral("stopped")});
}

ExchangeResult LinkSession::exchange(const QByteArray &request, LinkFrame::Message expected,
                                     int timeoutMs)
{
    if (m_cancelled)
        return {ExchangeProblem::Cancelled, {}, QStringLiteral("stopped")};
    // A loss between exchanges is said by the next one.
    if (!isOpen())
        return {ExchangeProblem::Lost,
                {},
                m_link.lostReason().isEmpty() ? QStringLiteral("%1 is not open").arg(path())
                                              : m_link.lostReason()};
    m_result = ExchangeResult();
    // The command goes step by step: it waits here for the exchange, which itself never
    // waits.
    QEventLoop loop;
    m_loop = &loop;
    m_link.start(request, expected, timeoutMs);
    loop.exec();
    // The loop lives in this stack frame, so the pointer must not outlive it.
    m_loop = nullptr;
    return m_result;
}

void LinkSession::onFinished(const ExchangeResult &result)
{
    m_result = result;
    if (m_loop) {
        m_loop->quit();
        m_loop = nullptr;
    }
}

} // namespace Cli
