#pragma once

// One serial link to a board for a command that goes step by step: each exchange is the
// board link's asynchronous one, waited for here. Every exchange ends within its timeout
// plus one quiet gap, whatever the board does.

#include "link/exchange/boardlink.h"
#include "link/exchange/exchange.h"
#include "link/wire/linkframe.h"
#include "tools/cli/portcheck.h"

#include <QEventLoop>
#include <QObject>

namespace Cli {

class LinkSession : public QObject
{
    Q_OBJECT
public:
    explicit LinkSession(QObject *parent = nullptr);

    // Opens with the link's settings (PortSetup). On failure, `failure` says why.
    bool open(const QString &portName, OpenFailure *failure,
              const QString &udevRule = QLatin1String(DefaultUdevRule));
    bool isOpen() const;
    QString path() const; // the device path last opened
    void close();

    // Sends `request` and waits for an answer of the kind `expected`.
    ExchangeResult exchange(const QByteArray &request, LinkFrame::Message expected, int timeoutMs);

public slots:
    // Ends the exchange under way, and every later one, with Cancelled.
    void cancel();

private:
    void onFinished(const ExchangeResult &result);

    BoardLink m_link;
    QEventLoop *m_loop = nullptr;
    bool m_cancelled = false;
    ExchangeResult m_result;
};

} // namespace Cli
