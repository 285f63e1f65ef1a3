#pragma once

// One request on an open serial port and the answer to it, without waiting inside: the
// request goes out, bytes are gathered, and finished() says how it ended. A burst ends on
// the quiet gap, judged as the window judges it, or earlier when it is one whole frame
// the rules take at its own length and the line has stayed quiet for EarlyEndMs after it.
// Every exchange ends within its timeout plus one quiet gap, whatever the board does.

#include "link/exchange/burstgatherer.h"
#include "link/wire/linkframe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTimer>

enum class ExchangeProblem {
    None,
    NoAnswer, // nothing arrived
    BadAnswer, // bytes arrived, none of them the expected answer
    Babbling, // bytes kept coming without a quiet gap
    Lost, // the port failed: the board is gone
    Cancelled, // stopped from outside
};

struct ExchangeResult
{
    ExchangeProblem problem = ExchangeProblem::None;
    LinkFrame::Evaluation evaluation; // the accepted answer when problem is None
    QString message; // what went wrong, in plain words
    bool ok() const { return problem == ExchangeProblem::None; }
};
Q_DECLARE_METATYPE(ExchangeResult)

class LinkExchange : public QObject
{
    Q_OBJECT
public:
    // A byte at 115200 takes under 0.1 ms: a burst still arriving shows within this.
    static constexpr int EarlyEndMs = 5;

    // `port` is open and stays the caller's; `name` is how messages call it.
    LinkExchange(QSerialPort *port, const QString &name, QObject *parent = nullptr);

    // Off, every burst waits out the quiet gap as the window's reader does.
    void setEarlyEnd(bool on) { m_earlyEnd = on; }

    // Sends `request` and gathers until an answer of the kind `expected` or the timeout.
    // finished() follows exactly once, never from inside start(). Not while running.
    void start(const QByteArray &request, LinkFrame::Message expected, int timeoutMs);
    bool isRunning() const { return m_running; }
    // Ends the exchange under way with Cancelled; finished() comes from inside.
    void cancel();

signals:
    // On Lost the port has failed; whoever owns it closes it.
    void finished(const ExchangeResult &result);

private:
    void onReadyRead();
    void onQuietGap();
    void onEarlyEnd();
    void onDeadline();
    void onGraceOver();
    void onError(QSerialPort::SerialPortError error);
    void endBurst();
    void finish(ExchangeProblem problem, const QString &message);
    QString describeDropped(const BurstGatherer::Burst &burst,
                            const LinkFrame::Evaluation &evaluation) const;

    QPointer<QSerialPort> m_port;
    QString m_name;
    QByteArray m_received;
    BurstGatherer m_gather {m_received};
    int m_receivedCount = 0; // every byte of this exchange, the ones not kept included
    QTimer m_quiet;
    QTimer m_early;
    QTimer m_deadline;
    QTimer m_grace; // after the deadline, while an answer is still arriving
    QElapsedTimer m_clock;
    LinkFrame::Message m_expected = LinkFrame::Message::None;
    int m_timeoutMs = 0;
    bool m_running = false;
    bool m_earlyEnd = true;
    bool m_pastDeadline = false;
    QString m_dropped; // the last burst that was no answer, described
    ExchangeResult m_result;
};
