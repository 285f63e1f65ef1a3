#include "link/exchange/boardlink.h"

#include "link/ports/boardport.h"
#include "link/ports/porterror.h"

#include <QTimer>

BoardLink::BoardLink(QObject *parent) : QObject(parent)
{ }

BoardLink::~BoardLink()
{
    close();
}

bool BoardLink::open(const QString &portName, OpenFailure *failure, const QString &udevRule)
{
    close();
    m_lost.clear();
    m_name = devicePath(portName);
    m_port = BoardPort::open(portName, this, failure, udevRule);
    if (!m_port)
        return false;
    m_exchange = new LinkExchange(m_port, m_name, this);
    connect(m_exchange, &LinkExchange::finished, this, &BoardLink::onFinished);
    // Before the exchange's own connection, which is made per request: this one sees the
    // error first and leaves it to a running exchange.
    connect(m_port, &QSerialPort::errorOccurred, this, &BoardLink::onError);
    return true;
}

bool BoardLink::isOpen() const
{
    return m_port && m_port->isOpen();
}

void BoardLink::close()
{
    release();
}

void BoardLink::release()
{
    // Deleted later: this may run inside a signal of either.
    if (m_exchange) {
        m_exchange->disconnect(this);
        m_exchange->deleteLater();
        m_exchange = nullptr;
    }
    if (m_port) {
        m_port->disconnect(this);
        m_port->close();
        m_port->deleteLater();
        m_port = nullptr;
    }
}

void BoardLink::start(const QByteArray &request, LinkFrame::Message expected, int timeoutMs)
{
    if (!isOpen()) {
        const QString why
            = m_lost.isEmpty() ? QStringLiteral("%1 is not open").arg(m_name) : m_lost;
        QTimer::singleShot(0, this, [this, why] {
            emit finished({ExchangeProblem::Lost, {}, why});
        });
        return;
    }
    m_exchange->start(request, expected, timeoutMs);
}

bool BoardLink::isRunning() const
{
    return m_exchange && m_exchange->isRunning();
}

void BoardLink::cancel()
{
    if (isRunning())
        m_exchange->cancel();
}

void BoardLink::onFinished(const ExchangeResult &result)
{
    if (result.problem == ExchangeProblem::Lost) {
        m_lost = result.message;
        // At once: after a hang-up a read error keeps firing until the port is closed.
        release();
    }
    emit finished(result);
}

// During an exchange the exchange itself ends on the error and says so.
void BoardLink::onError(QSerialPort::SerialPortError error)
{
    if (!m_port || isRunning())
        return;
    const PortErrorVerdict verdict = judgePortError(error, m_name, m_port->errorString());
    if (!verdict.lost)
        return;
    m_lost = verdict.message;
    release();
    emit lost(verdict.message);
}
