/*
 * Runs one request at a time as a state machine driven by the port's signals and four single-shot
 * timers. Bytes read go through m_gather into m_received until the quiet or the early timer ends
 * the burst. endBurst() then judges it: the expected kind of answer finishes the exchange, while
 * anything else is only remembered for the failure message. Without an answer the deadline ends
 * it, after a grace period if bytes are still arriving. Every end goes through finish(), which is
 * the one place that emits finished().
 */
#include "link/exchange/exchange.h"

#include "link/ports/boardport.h"
#include "link/ports/porterror.h"

namespace {

QString messageName(LinkFrame::Message message)
{
    switch (message) {
    case LinkFrame::Message::StatusResponse:
        return QStringLiteral("status answer");
    case LinkFrame::Message::ConfigResponse:
        return QStringLiteral("configuration answer");
    case LinkFrame::Message::WriteAck:
        return QStringLiteral("write result");
    case LinkFrame::Message::None:
        break;
    }
    return QStringLiteral("answer");
}

} // namespace

LinkExchange::LinkExchange(QSerialPort *port, const QString &name, QObject *parent)
    : QObject(parent), m_port(port), m_name(name)
{
    // Lets finished() carry its result through queued connections too.
    qRegisterMetaType<ExchangeResult>();
    // Precise: a coarse timer may fire a few ms early and cut an answer in two.
    for (QTimer *timer : {&m_quiet, &m_early, &m_deadline, &m_grace}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_grace.setInterval(BurstGatherer::QuietGapMs);
    connect(&m_quiet, &QTimer::timeout, this, &LinkExchange::onQuietGap);
    connect(&m_early, &QTimer::timeout, this, &LinkExchange::onEarlyEnd);
    connect(&m_deadline, &QTimer::timeout, this, &LinkExchange::onDeadline);
    connect(&m_grace, &QTimer::timeout, this, &LinkExchange::onGraceOver);
}

void LinkExchange::start(const QByteArray &request, LinkFrame::Message expected, int timeoutMs)
{
    Q_ASSERT(!m_running);
    m_running = true;
    m_result = ExchangeResult();
    m_expected = expected;
    m_timeoutMs = timeoutMs;
    m_pastDeadline = false;
    m_dropped.clear();
    m_receivedCount = 0;
    // Throws away what an earlier exchange left behind, for instance when it was cancelled in the
    // middle of a burst, so that it does not run into this answer.
    m_gather.take();
    if (!m_port || !m_port->isOpen()) {
        // Said from the event loop, as every other end is.
        QTimer::singleShot(0, this, [this] {
            finish(ExchangeProblem::Lost, QStringLiteral("%1 is not open").arg(m_name));
        });
        return;
    }
    // What came before the request answers nothing.
    m_port->readAll();
    // Connected for each request and disconnected in finish(), so between exchanges the port's
    // signals do not reach this object.
    connect(m_port, &QSerialPort::readyRead, this, &LinkExchange::onReadyRead,
            Qt::UniqueConnection);
    connect(m_port, &QSerialPort::errorOccurred, this, &LinkExchange::onError,
            Qt::UniqueConnection);
    m_clock.start();
    m_deadline.start(timeoutMs);
    // A full count means only that the port has queued the bytes; a failure while sending them
    // arrives later through onError().
    if (m_port->write(request) != request.size()) {
        const QString why = m_port->errorString();
        QTimer::singleShot(0, this, [this, why] {
            finish(ExchangeProblem::Lost,
                   QStringLiteral("cannot write to %1: %2").arg(m_name, why));
        });
    }
}

void LinkExchange::cancel()
{
    finish(ExchangeProblem::Cancelled, QStringLiteral("stopped"));
}

void LinkExchange::onReadyRead()
{
    if (!m_running || !m_port)
        return;
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty())
        return;
    m_gather.append(bytes);
    m_receivedCount += bytes.size();
    // Each arrival restarts the whole gap, so an active m_quiet means that a burst is still open.
    // onEarlyEnd() and onDeadline() rely on this.
    m_quiet.start(BurstGatherer::QuietGapMs);
    // A whole frame so far: if nothing follows it, the burst is over.
    if (m_earlyEnd && !m_gather.overflowed()
        && LinkFrame::wholeAnswer(m_received) != LinkFrame::Message::None)
        m_early.start(EarlyEndMs);
    else
        m_early.stop();
}

void LinkExchange::onQuietGap()
{
    if (!m_running)
        return;
    // A timer may fall due a little early; the gap is counted from the last byte.
    if (const int remaining = m_gather.remainingQuietMs()) {
        m_quiet.start(remaining);
        return;
    }
    endBurst();
}

void LinkExchange::onEarlyEnd()
{
    if (!m_running)
        return;
    if (const int remaining = m_gather.remainingQuietMs(EarlyEndMs)) {
        m_early.start(remaining);
        return;
    }
    // Bytes already on the line but not read yet (a loaded machine reads late) belong to
    // this burst: read them now, and the burst ends as they make it end.
    if (BoardPort::bytesWaiting(m_port)) {
        // This can run onReadyRead() before it returns, which restarts the timers for the longer
        // burst. If a timer is active afterwards, the burst is left for that timer to end.
        m_port->waitForReadyRead(0);
        if (m_early.isActive() || m_quiet.isActive())
            return;
    }
    endBurst();
}

void LinkExchange::endBurst()
{
    m_quiet.stop();
    m_early.stop();
    const BurstGatherer::Burst burst = m_gather.take();
    // An overflowed burst was kept only in part, so it is not evaluated at all.
    const LinkFrame::Evaluation e
        = burst.overflowed ? LinkFrame::Evaluation() : LinkFrame::evaluateBurst(burst.bytes);
    if (e.message == m_expected) {
        m_result.evaluation = e;
        finish(ExchangeProblem::None, QString());
        return;
    }
    // The exchange goes on after a wrong burst, as the right answer may still come before the
    // deadline. Only the latest such burst is described.
    m_dropped = describeDropped(burst, e);
    // The burst that the grace period was waiting for has ended without an answer. m_quiet is
    // stopped by now, so onDeadline() finishes this time instead of waiting again.
    if (m_pastDeadline)
        onDeadline();
}

void LinkExchange::onDeadline()
{
    if (!m_running)
        return;
    m_pastDeadline = true;
    // An answer still arriving gets one quiet gap more to end, and no longer.
    if (m_quiet.isActive()) {
        // Later bytes do not extend the grace period. With a timeout of 1000 ms and the last byte
        // at 990, the quiet gap ends at 1090 and the burst is still judged. Another byte at 1050
        // would move that to 1150, so the grace timer ends the exchange at 1100 unless an early
        // end comes first.
        if (!m_grace.isActive())
            m_grace.start();
        return;
    }
    if (m_dropped.isEmpty())
        finish(ExchangeProblem::NoAnswer,
               QStringLiteral("no answer from %1 within %2 ms").arg(m_name).arg(m_timeoutMs));
    else
        finish(ExchangeProblem::BadAnswer,
               QStringLiteral("no valid %1 from %2 within %3 ms (%4)")
                   .arg(messageName(m_expected), m_name)
                   .arg(m_timeoutMs)
                   .arg(m_dropped));
}

// The deadline has passed and bytes kept arriving for one more quiet gap.
void LinkExchange::onGraceOver()
{
    if (!m_running)
        return;
    // Uses the count of bytes read and not the buffer's size, which stops at 99 however much
    // arrives. Up to that length the bytes could still be one answer cut short.
    if (m_receivedCount <= LinkFrame::MaxBurstLength) {
        finish(ExchangeProblem::BadAnswer,
               QStringLiteral("no complete answer from %1 within %2 ms (%3 bytes, still "
                              "arriving)")
                   .arg(m_name)
                   .arg(m_timeoutMs)
                   .arg(m_receivedCount));
        return;
    }
    finish(ExchangeProblem::Babbling,
           QStringLiteral("%1 sent %2 bytes in %3 ms without a pause of %4 ms, so no answer "
                          "could be taken from it")
               .arg(m_name)
               .arg(m_receivedCount)
               .arg(m_clock.elapsed())
               .arg(BurstGatherer::QuietGapMs));
}

void LinkExchange::onError(QSerialPort::SerialPortError error)
{
    if (!m_running)
        return;
    const PortErrorVerdict verdict
        = judgePortError(error, m_name, m_port ? m_port->errorString() : QString());
    // An error that is not judged a loss leaves the exchange running, to end on an answer or at
    // the deadline.
    if (verdict.lost)
        finish(ExchangeProblem::Lost, verdict.message);
}

void LinkExchange::finish(ExchangeProblem problem, const QString &message)
{
    if (!m_running)
        return;
    // Cleared before anything else, so that a further call for the same exchange returns at the
    // check above and finished() is emitted once.
    m_running = false;
    for (QTimer *timer : {&m_quiet, &m_early, &m_deadline, &m_grace})
        timer->stop();
    // Drops only the connections to this object; the ones BoardLink made to the same port stay.
    if (m_port)
        m_port->disconnect(this);
    m_result.problem = problem;
    m_result.message = message;
    // Comes last because a receiver may let go of the port and the exchange from inside this
    // signal, as BoardLink does on Lost.
    emit finished(m_result);
}

QString LinkExchange::describeDropped(const BurstGatherer::Burst &burst,
                                      const LinkFrame::Evaluation &e) const
{
    if (burst.overflowed)
        return QStringLiteral("more than %1 bytes without a pause").arg(LinkFrame::MaxBurstLength);
    if (e.message != LinkFrame::Message::None)
        return QStringLiteral("a %1 came instead").arg(messageName(e.message));
    const QString what = QStringLiteral("%1 bytes that are no valid frame").arg(burst.bytes.size());
    // The checksum is named only when the two sums differ; otherwise the size is all that is
    // reported.
    if (e.receivedChecksum != e.computedChecksum)
        return what + QStringLiteral(": wrong checksum");
    return what;
}
