#include "tools/cli/session.h"

#include "link/ports/boardport.h"

namespace Cli {

LinkSession::LinkSession(QObject *parent) : QObject(parent)
{ }

LinkSession::~LinkSession()
{
    close();
}

bool LinkSession::open(const QString &portName, OpenFailure *failure, const QString &udevRule)
{
    close();
    m_lost.clear();
    m_path = devicePath(portName);
    m_port = BoardPort::open(portName, this, failure, udevRule);
    if (!m_port)
        return false;
    m_exchange = new LinkExchange(m_port, m_path, this);
    connect(m_exchange, &LinkExchange::finished, this, &LinkSession::onFinished);
    connect(m_port, &QSerialPort::errorOccurred, this, &LinkSession::onError);
    return true;
}

bool LinkSession::isOpen() const
{
    return m_port && m_port->isOpen();
}

QString LinkSession::path() const
{
    return m_path;
}

void LinkSession::close()
{
    BoardPort::release(this, m_port, m_exchange);
}

void LinkSession::cancel()
{
    m_cancelled = true;
    if (m_exchange && m_exchange->isRunning())
        m_exchange->cancel();
    else if (m_loop)
        onFinished({LinkProblem::Cancelled, {}, QStringLiteral("stopped")});
}

Exchange LinkSession::exchange(const QByteArray &request, LinkFrame::Message expected,
                               int timeoutMs)
{
    if (m_cancelled)
        return {LinkProblem::Cancelled, {}, QStringLiteral("stopped")};
    if (!isOpen())
        return {LinkProblem::Lost,
                {},
                m_lost.isEmpty() ? QStringLiteral("%1 is not open").arg(m_path) : m_lost};
    m_result = Exchange();
    // The command goes step by step: it waits here for the exchange, which itself never
    // waits.
    QEventLoop loop;
    m_loop = &loop;
    m_exchange->start(request, expected, timeoutMs);
    loop.exec();
    m_loop = nullptr;
    return m_result;
}

void LinkSession::onFinished(const ExchangeResult &result)
{
    m_result = result;
    if (result.problem == LinkProblem::Lost) {
        m_lost = result.message;
        // Closed at once: after a hang-up a read error keeps firing until the port is.
        close();
    }
    if (m_loop) {
        m_loop->quit();
        m_loop = nullptr;
    }
}

// Between exchanges the port is only watched: a loss then is said by the next one.
void LinkSession::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError
        || (m_exchange && m_exchange->isRunning()))
        return;
    const QString text = error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        ? QStringLiteral("it hung up or was unplugged")
        : (m_port ? m_port->errorString() : QString());
    m_lost = QStringLiteral("%1 is gone (%2)").arg(m_path, text);
    close();
}

} // namespace Cli
