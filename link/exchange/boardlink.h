#pragma once

// A board's port with its exchange, for every program that talks to a board: the port
// opened and set up the one way (BoardPort::open), one request at a time through a
// LinkExchange, and the port let go of at once when it fails, so that neither its lock nor
// its device name stays held by a board that has gone. Whatever the port signals is judged
// by judgePortError(); a loss during an exchange ends that exchange, a loss between
// exchanges is announced by lost().
//
// Typical use:
//     BoardLink link;
//     OpenFailure failure;
//     if (!link.open(portName, &failure)) ... describeOpenFailure(failure) ...
//     connect(&link, &BoardLink::finished, ...);
//     link.start(LinkFrame::statusRequest(), LinkFrame::Message::StatusResponse, 1000);

#include "link/exchange/exchange.h"
#include "link/ports/devicepath.h"
#include "link/ports/openfailure.h"
#include "link/wire/linkframe.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

class BoardLink : public QObject
{
    Q_OBJECT
public:
    explicit BoardLink(QObject *parent = nullptr);
    ~BoardLink() override; // closes

    // Opens `portName` for the board, after closing what was open. False with `failure`
    // (if given) saying why; `udevRule` is the rule a permission problem names.
    bool open(const QString &portName, OpenFailure *failure = nullptr,
              const QString &udevRule = QLatin1String(DefaultUdevRule));
    bool isOpen() const;
    // How messages call the port: devicePath() of the name last opened.
    QString name() const { return m_name; }
    // Why the port was lost, since it was last opened; empty while none was.
    QString lostReason() const { return m_lost; }
    // Lets go of the port and its lock now. An exchange under way ends without finished().
    // Safe inside any of the link's signals.
    void close();

    // One request and its answer, as LinkExchange::start() has it: finished() follows
    // exactly once, never from inside start(). Not while one is running. On a link that is
    // not open it finishes with Lost, saying why (lostReason(), or that it is not open).
    void start(const QByteArray &request, LinkFrame::Message expected, int timeoutMs);
    bool isRunning() const;
    // Ends the exchange under way with Cancelled (finished() from inside); nothing if none.
    void cancel();

signals:
    // The end of an exchange. With Lost the link has closed already.
    void finished(const ExchangeResult &result);
    // The port failed between exchanges, said in `message`; the link has closed already.
    void lost(const QString &message);

private:
    void onFinished(const ExchangeResult &result);
    void onError(QSerialPort::SerialPortError error);
    void release();

    QSerialPort *m_port = nullptr;
    LinkExchange *m_exchange = nullptr;
    QString m_name;
    QString m_lost;
};
