#pragma once

// One serial link to a board: a request goes out, and the answer is what arrives until the
// line has been quiet for 100 ms, judged by the codec as the window judges it. Every
// exchange ends within its timeout plus one quiet gap, whatever the board does.

#include "link/burstgatherer.h"
#include "link/linkframe.h"
#include "tools/cli/portcheck.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

namespace Cli {

constexpr int QuietGapMs = BurstGatherer::QuietGapMs;

enum class LinkProblem {
    None,
    NoAnswer, // nothing arrived
    BadAnswer, // bytes arrived, none of them the expected answer
    Babbling, // bytes kept coming without a quiet gap
    Lost, // the port failed: the board is gone
    Cancelled, // stopped from outside (a signal)
};

struct Exchange
{
    LinkProblem problem = LinkProblem::None;
    LinkFrame::Evaluation evaluation; // the accepted answer when problem is None
    QString message; // what went wrong, in plain words
    bool ok() const { return problem == LinkProblem::None; }
};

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
    void onReadyRead();
    void onQuietGap();
    void onDeadline();
    void onGraceOver();
    void onError(QSerialPort::SerialPortError error);
    void finish(LinkProblem problem, const QString &message);
    QString describeDropped(const BurstGatherer::Burst &burst,
                            const LinkFrame::Evaluation &evaluation) const;

    QSerialPort *m_port = nullptr;
    QString m_path;
    QByteArray m_received;
    BurstGatherer m_gather {m_received};
    int m_receivedCount = 0; // every byte of this exchange, the ones not kept included
    QTimer m_quiet;
    QTimer m_deadline;
    QTimer m_grace; // after the deadline, while an answer is still arriving
    QEventLoop *m_loop = nullptr;
    QElapsedTimer m_clock;
    LinkFrame::Message m_expected = LinkFrame::Message::None;
    int m_timeoutMs = 0;
    bool m_pastDeadline = false;
    bool m_cancelled = false;
    QString m_dropped; // the last burst that was no answer, described
    QString m_lost; // how the port was lost, for the exchanges after it
    Exchange m_result;
};

} // namespace Cli
