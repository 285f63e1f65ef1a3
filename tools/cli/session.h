#pragma once

// One serial link to a board for a command that goes step by step: each exchange is the
// link library's asynchronous one, waited for here. Every exchange ends within its timeout
// plus one quiet gap, whatever the board does.

#include "link/exchange/burstgatherer.h"
#include "link/exchange/exchange.h"
#include "link/wire/linkframe.h"
#include "tools/cli/portcheck.h"

#include <QEventLoop>
#include <QObject>
#include <QSerialPort>

namespace Cli {

using LinkProblem = ExchangeProblem;
using Exchange = ExchangeResult;

class LinkSession : public QObject
{
    Q_OBJECT
public:
    explicit LinkSession(QObject *parent = nullptr);
    ~LinkSession() override;

    // Opens with the link's settings (PortSetup). On failure, `failure` says why.
    bool open(const QString &portName, OpenFailure *failure,
              const QString &udevRule = QLatin1String(DefaultUdevRule));
    bool isOpen() const;
    QString path() const; // the device path last opened
    void close();

    // Sends `request` and waits for an answer of the kind `expected`.
    Exchange exchange(const QByteArray &request, LinkFrame::Message expected, int timeoutMs);

public slots:
    // Ends the exchange under way, and every later one, with Cancelled.
    void cancel();

private:
    void onError(QSerialPort::SerialPortError error);
    void onFinished(const ExchangeResult &result);

    QSerialPort *m_port = nullptr;
    LinkExchange *m_exchange = nullptr;
    QString m_path;
    QEventLoop *m_loop = nullptr;
    bool m_cancelled = false;
    QString m_lost; // how the port was lost, for the exchanges after it
    Exchange m_result;
};

} // namespace Cli
