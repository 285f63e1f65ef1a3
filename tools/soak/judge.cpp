/*
 * Matches what the board sends with what the window logs, and reports each mismatch through the
 * context. onRequest queues a request with its fault step, onAnswer turns the oldest one into a
 * pending answer with an expected outcome, and tick settles pending answers from the window's log
 * lines or by their deadline. Writes wait in a queue of their own until a result, a refusal or a
 * loss of the link ends them. Where timing leaves the outcome open the expectation becomes Either,
 * which counts the answer but does not judge it.
 */
#include "tools/soak/judge.h"

#include "form/frmmain.h"
#include "harness/oracle.h"

#include <QApplication>

#include <algorithm>

namespace soak {

namespace {

// Lines and boxes are compared as whole strings, so these must match the window's text to the
// character, line ends included.
const QString StatusShownLine = QStringLiteral("读取成功");
const QString ConfigShownLine = QStringLiteral("配置读取成功");
const QString WriteOkBox = QStringLiteral("参数设置成功！\r\n");
const QString WriteFailedBox = QStringLiteral("参数设置失败,请重新设置！\r\n");

} // namespace

// m_found refers into the context, which therefore has to outlive the judge.
Judge::Judge(Context &context, std::function<int()> dropped)
    : m_ctx(context), m_found(context.found), m_droppedResults(std::move(dropped))
{ }

// Any kind but Status and Config lands in the write tally, so unsolicited results must not get
// here; resolve returns before that.
Tally &Judge::tallyOf(Kind kind, int step)
{
    return (kind == Kind::Status       ? m_found.statusTally
                : kind == Kind::Config ? m_found.configTally
                                       : m_found.ackTally)[step];
}

void Judge::onRequest(const QByteArray &frame)
{
    const quint8 command = quint8(frame[LinkFrame::CommandAt]);
    const quint16 sub = LinkFrame::subCommandOf(frame);
    Kind kind = Kind::Status;
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubStatus) {
        ++m_found.statusRequests;
        const qint64 t = m_ctx.now();
        // A period counts only between two requests of the same epoch, so a gap across
        // newPollEpoch does not distort the series.
        if (m_lastPollEpoch == m_pollEpoch && m_lastStatusRequestAt >= 0)
            m_found.pollPeriods << t - m_lastStatusRequestAt;
        m_lastStatusRequestAt = t;
        m_lastPollEpoch = m_pollEpoch;
    } else if (command == LinkFrame::CommandRead && sub == LinkFrame::SubConfig) {
        kind = Kind::Config;
    } else if (command == LinkFrame::CommandWrite && sub == LinkFrame::SubConfigWrite) {
        kind = Kind::Ack;
        if (m_pressedAt < 0)
            m_ctx.error("a write went out that nobody pressed for");
        // A write without a press is still queued, timed from now, so that its result finds a
        // write waiting. Clearing m_pressedAt makes each press account for one write only.
        m_writes.push_back({m_pressedAt < 0 ? m_ctx.now() : m_pressedAt});
        m_pressedAt = -1;
    } else {
        m_ctx.error(QString("unknown request %1").arg(QString(frame.toHex(' '))));
        return;
    }
    // A request the board will leave unanswered must not be queued, or the next answer would be
    // paired with it. An ignored write stays in m_writes, where its refusal is awaited.
    const bool ignored
        = m_ctx.board.fault() == SimBoard::Fault::Silent || (kind == Kind::Ack && m_writesIgnored);
    if (!ignored)
        m_requests.push_back({kind, m_currentStep});
}

void Judge::onAnswer(const QByteArray &bytes)
{
    if (m_requests.empty()) {
        m_ctx.error("an answer without a request");
        return;
    }
    // The fault was applied when the request came in.
    const auto [kind, step] = m_requests.front();
    m_requests.pop_front();
    // For a write, onWriteJudged has to run before this, as the result is taken from its latest
    // call.
    Pending p {kind, expectFor(kind, bytes, step), m_ctx.now(), bytes, step, m_lastWriteResult, 0};
    // Leftover bytes would sit in front of this answer, so whether it is shown can't be foretold.
    if (!rxBuffer.isEmpty()) {
        ++m_found.answersWithOldBytes;
        p.expect = Expect::Either;
    }
    // Two answers within one quiet gap reach the window as one burst, which it drops; the
    // script keeps them apart, but a late poll can still meet a parameter answer.
    if (!m_pending.empty() && p.sentAt - m_pending.back().sentAt < 150) {
        ++m_found.answersSharingGap;
        p.expect = Expect::Either;
        // The earlier answer loses its verdict too: with answers sent at 1000 and 1120 ms, both
        // become Either.
        m_pending.back().expect = Expect::Either;
    }
    if (QApplication::activeModalWidget()) {
        // Whether bytes that arrive under an open box survive its closing is the
        // receiver's business, not this run's.
        ++m_found.answersUnderBox;
        p.expect = Expect::Either;
    }
    ++tallyOf(kind, step).sent;
    m_pending.push_back(p);
}

void Judge::unsolicitedSent(const QByteArray &frame)
{
    ++m_found.unsolicitedSent;
    // The count of drop lines is noted at sending; resolve later looks for a rise above it.
    Pending p {Kind::Unsolicited, Expect::Dropped, m_ctx.now(), frame, m_currentStep, -1,
               m_droppedResults()};
    if (!m_pending.empty() && p.sentAt - m_pending.back().sentAt < 150) {
        ++m_found.answersSharingGap;
        p.expect = Expect::Either;
        m_pending.back().expect = Expect::Either;
    }
    m_pending.push_back(p);
}

void Judge::boardVanished()
{
    // The board won't answer these any more, and kept entries would be paired with answers after
    // the link returns.
    m_requests.clear();
    for (Pending &p : m_pending) {
        // Answers that are already Either are left out, so a second loss does not count them as
        // voided again.
        if (p.expect != Expect::Either) {
            p.expect = Expect::Either;
            ++m_found.voided;
        }
    }
    // The loss ends every wait; only an answer already on the line may still be shown.
    const bool answerOnLine = pendingOf(Kind::Ack);
    // Only the oldest write can own the answer on the line. It stays, marked so that a missing
    // result is no error; the others end here.
    for (auto it = m_writes.begin(); it != m_writes.end();) {
        if (answerOnLine && it == m_writes.begin()) {
            it->afterLoss = true;
            ++it;
        } else {
            ++m_found.writesEndedByLoss;
            it = m_writes.erase(it);
        }
    }
}

void Judge::tick(qint64 t)
{
    // Lines first: a box may take the board away, and what it reports was on the line.
    takeReadLines();
    takeWriteLines();
    // Runs after the lines are taken, so an answer whose line has just arrived is not written off
    // as not shown.
    expire(t);
    // The list is emptied before the loop, so an answer added while a check runs is left for the
    // next tick.
    for (const QByteArray &answer : std::exchange(m_statusChecks, {}))
        checkStatusWidgets(answer);
    for (const QByteArray &answer : std::exchange(m_configChecks, {}))
        checkConfigEditors(answer);
}

// The window's known progress lines are ignored; other text is counted under its wording but
// raises no error.
void Judge::takeReadLines()
{
    for (const LogLine &line : m_ctx.view->takeReadLines()) {
        if (line.text == StatusShownLine)
            takeAnswer(Kind::Status, line);
        else if (line.text != QStringLiteral("开始读取电池组信息...")
                 && line.text != QStringLiteral("读取电池组信息中,请等待...")
                 && line.text != QStringLiteral("停止读取电池组信息..."))
            ++m_found.unexpectedLines[line.text];
    }
}

void Judge::takeWriteLines()
{
    for (const LogLine &line : m_ctx.view->takeWriteLines()) {
        if (line.text == ConfigShownLine)
            takeAnswer(Kind::Config, line);
        else if (line.text == WriteOkLine)
            takeResultLine(line, 0);
        else if (line.text == WriteFailedLine)
            takeResultLine(line, 1);
        else if (line.text.startsWith(QStringLiteral("错误：")))
            ++m_found.rangeLines;
        else if (line.text != QStringLiteral("读取电池组参数中,请等待...")
                 && line.text != QStringLiteral("设置电池组参数中,请等待..."))
            ++m_found.unexpectedLines[line.text];
    }
}

void Judge::takeAnswer(Kind kind, const LogLine &line)
{
    // The oldest answer of the kind is taken, on the rule that the window logs answers in the
    // order they were sent.
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [&](const Pending &p) { return p.kind == kind; });
    if (it == m_pending.end()) {
        m_ctx.error(QString("\"%1\" logged with no answer on the line").arg(line.text));
        return;
    }
    if (kind == Kind::Status)
        m_found.latencies << line.at - it->sentAt;
    resolve(*it, true);
    m_pending.erase(it);
}

// A result line answers the write whose result is on the line; without one it can only be
// the refusal of the oldest write that got none.
void Judge::takeResultLine(const LogLine &line, int result)
{
    // Counted before any return below, since onBox compares its boxes with these totals.
    ++m_resultLines[result];
    const auto answer = std::find_if(m_pending.begin(), m_pending.end(),
                                     [](const Pending &p) { return p.kind == Kind::Ack; });
    if (answer != m_pending.end()) {
        // Every result other than 0 is a failure: an answer of 3 calls for the failure line.
        if (result != (answer->ackResult == 0 ? 0 : 1))
            m_ctx.error(QString("\"%1\" logged for a write answered with %2")
                            .arg(line.text)
                            .arg(answer->ackResult));
        resolve(*answer, true);
        m_pending.erase(answer);
        if (!m_writes.empty())
            m_writes.pop_front();
        return;
    }
    // A write marked afterLoss can be confirmed only by its pending answer; once that is gone, no
    // line may belong to it.
    if (m_writes.empty() || m_writes.front().afterLoss) {
        m_ctx.error(QString("\"%1\" logged with no write waiting%2")
                        .arg(line.text,
                             pendingOf(Kind::Unsolicited)
                                 ? QStringLiteral(", for a result nobody asked for")
                                 : QString()));
        return;
    }
    const qint64 waited = line.at - m_writes.front().pressedAt;
    m_writes.pop_front();
    if (result == 0) {
        m_ctx.error(
            QString("success logged %1 ms after a write whose result never came").arg(waited));
        return;
    }
    ++m_found.writesTimedOut;
    m_found.refusalMs << waited;
    // Both limits are allowed: with a wait of 3000 ms, refusals from 3000 to 4000 ms after the
    // press pass.
    if (waited < WriteWaitMs || waited > WriteWaitMs + RefusalSlackMs)
        m_ctx.error(QString("an unanswered write was refused after %1 ms").arg(waited));
}

// The box's log line must have been taken by tick before this call, or the box counts as opened
// without one.
void Judge::onBox(const QString &text)
{
    ++m_found.boxes[text];
    const int result = text == WriteOkBox ? 0 : text == WriteFailedBox ? 1 : -1;
    if (result >= 0 && ++m_resultBoxes[result] > m_resultLines[result])
        m_ctx.error(QString("the box \"%1\" opened without its log line").arg(text.trimmed()));
    if (result < 0 && text != RangeBox)
        m_ctx.error(QString("unexpected message box: %1").arg(text.trimmed()));
}

// Both queues are in order of time, so each loop can stop at the first entry still within its
// limit. The limit itself is allowed: an answer expires at 801 ms, not at 800.
void Judge::expire(qint64 t)
{
    while (!m_pending.empty() && t - m_pending.front().sentAt > ShowDeadlineMs) {
        resolve(m_pending.front(), false);
        m_pending.pop_front();
    }
    while (!m_writes.empty() && t - m_writes.front().pressedAt > WriteWaitMs + RefusalSlackMs) {
        if (m_writes.front().afterLoss)
            ++m_found.writesEndedByLoss;
        else
            m_ctx.error(QString("neither a result nor a refusal within %1 ms of a write")
                            .arg(WriteWaitMs + RefusalSlackMs));
        m_writes.pop_front();
    }
}

// Counts and judges an answer but leaves it in the queue; the caller removes it afterwards, as p
// refers into that queue.
void Judge::resolve(Pending &p, bool shown)
{
    static const char *const kindNames[]
        = {"status answer", "configuration answer", "write result", "unsolicited result"};
    if (p.kind == Kind::Unsolicited) {
        // Shown, it left a log line, which takeResultLine has reported.
        if (p.expect == Expect::Either)
            return;
        // With 2 drop lines noted at sending, a count of 3 now means the result was dropped, while
        // 2 is an error.
        if (m_droppedResults() > p.droppedBefore)
            ++m_found.unsolicitedDropped;
        else
            m_ctx.error("an unsolicited result went without the window's debug line");
        return;
    }
    Tally &tally = tallyOf(p.kind, p.step);
    ++(shown ? tally.shown : tally.dropped);
    if (p.kind == Kind::Status && shown) {
        ++m_found.statusShown;
        m_statusChecks << p.bytes;
    } else if (p.kind == Kind::Config && shown) {
        ++m_found.configShown;
        m_configChecks << p.bytes;
    } else if (p.kind == Kind::Ack && shown) {
        ++(p.ackResult == 0 ? m_found.writesConfirmed : m_found.writesRefusedByBoard);
    }
    // The tallies and the checks of shown values apply to Either answers as well; only the verdict
    // is skipped.
    if (p.expect == Expect::Either)
        return;
    if (shown != (p.expect == Expect::Shown))
        m_ctx.error(QString("%1 %2 under \"%3\": %4")
                        .arg(kindNames[int(p.kind)], shown ? "shown" : "not shown",
                             steps()[p.step].name, QString(p.bytes.toHex(' '))));
}

bool Judge::pendingOf(Kind kind) const
{
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [&](const Pending &p) { return p.kind == kind; });
}

Expect Judge::expectFor(Kind kind, const QByteArray &bytes, int stepIndex) const
{
    const Step &step = steps()[stepIndex];
    switch (step.fault) {
    case SimBoard::Fault::None:
        return Expect::Shown;
    case SimBoard::Fault::Split:
        // Of the two split steps, 20 ms stays within the receiver's quiet gap and is shown whole;
        // 350 ms breaks the answer apart.
        return step.splitGapMs <= 30 ? Expect::Shown : Expect::Dropped;
    case SimBoard::Fault::BadChecksum:
    case SimBoard::Fault::Garbage:
    case SimBoard::Fault::Silent:
    case SimBoard::Fault::Babble:
        return Expect::Dropped;
    case SimBoard::Fault::Trailing:
    case SimBoard::Fault::Twice: {
        // Configuration answers and write results are read from their fixed length; a
        // status answer is checked over the whole burst.
        if (kind != Kind::Status)
            return Expect::Shown;
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
        const oracle::Verdict verdict = oracle::judge(data, size_t(bytes.size()));
        return verdict.accepted == oracle::Kind::Status ? Expect::Shown : Expect::Dropped;
    }
    case SimBoard::Fault::Late: // none of the soak's steps
    case SimBoard::Fault::WrongKind:
    case SimBoard::Fault::Leading:
    case SimBoard::Fault::Following:
        break;
    }
    return Expect::Either;
}

void Judge::finalChecks()
{
    // Takes the last lines and expires what is overdue, so that the totals below are up to date.
    tick(m_ctx.now());
    const int okBoxes = m_found.boxes.value(WriteOkBox);
    const int failedBoxes = m_found.boxes.value(WriteFailedBox);
    // The same box opens for the board's refusal and for a timeout: 2 refusals and 1 timeout call
    // for 3 boxes.
    const int refusals = m_found.writesRefusedByBoard + m_found.writesTimedOut;
    if (okBoxes != m_found.writesConfirmed || failedBoxes != refusals
        || m_found.boxes.value(RangeBox) != m_found.writesRefusedByWindow)
        m_ctx.error(QString("boxes (%1 confirmed, %2 refused, %3 out of range) do not match the "
                            "log (%4, %5, %6)")
                        .arg(okBoxes)
                        .arg(failedBoxes)
                        .arg(m_found.boxes.value(RangeBox))
                        .arg(m_found.writesConfirmed)
                        .arg(refusals)
                        .arg(m_found.writesRefusedByWindow));
    // Only an excess is an error here. Fewer drops than results sent can be in order, as resolve
    // does not judge those marked Either.
    if (m_droppedResults() > m_found.unsolicitedSent)
        m_ctx.error(QString("the window dropped %1 results, %2 were sent unasked")
                        .arg(m_droppedResults())
                        .arg(m_found.unsolicitedSent));
}

} // namespace soak
