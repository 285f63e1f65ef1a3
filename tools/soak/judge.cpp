#include "tools/soak/judge.h"

#include "form/frmmain.h"
#include "tests/support/oracle.h"

#include <QApplication>

#include <algorithm>

namespace soak {

namespace {

const QString StatusShownLine = QStringLiteral("读取成功");
const QString ConfigShownLine = QStringLiteral("配置读取成功");
const QString WriteOkBox = QStringLiteral("参数设置成功！\r\n");
const QString WriteFailedBox = QStringLiteral("参数设置失败,请重新设置！\r\n");

} // namespace

Judge::Judge(Context &context, std::function<int()> dropped)
    : ctx(context), found(context.found), droppedResults(std::move(dropped))
{ }

Tally &Judge::tallyOf(Kind kind, int step)
{
    return (kind == Kind::Status       ? found.statusTally
                : kind == Kind::Config ? found.configTally
                                       : found.ackTally)[step];
}

void Judge::onRequest(const QByteArray &frame)
{
    const quint8 command = quint8(frame[LinkFrame::CommandAt]);
    const quint16 sub = LinkFrame::subCommandOf(frame);
    Kind kind = Kind::Status;
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubStatus) {
        ++found.statusRequests;
        const qint64 t = ctx.now();
        if (lastPollEpoch == pollEpoch && lastStatusRequestAt >= 0)
            found.pollPeriods << t - lastStatusRequestAt;
        lastStatusRequestAt = t;
        lastPollEpoch = pollEpoch;
    } else if (command == LinkFrame::CommandRead && sub == LinkFrame::SubConfig) {
        kind = Kind::Config;
    } else if (command == LinkFrame::CommandWrite && sub == LinkFrame::SubConfigWrite) {
        kind = Kind::Ack;
        if (pressedAt < 0)
            ctx.error("a write went out that nobody pressed for");
        writes.push_back({pressedAt < 0 ? ctx.now() : pressedAt});
        pressedAt = -1;
    } else {
        ctx.error(QString("unknown request %1").arg(QString(frame.toHex(' '))));
        return;
    }
    const bool ignored
        = ctx.board.fault() == SimBoard::Fault::Silent || (kind == Kind::Ack && writesIgnored);
    if (!ignored)
        requests.push_back({kind, currentStep});
}

void Judge::onAnswer(const QByteArray &bytes)
{
    if (requests.empty()) {
        ctx.error("an answer without a request");
        return;
    }
    // The fault was applied when the request came in.
    const auto [kind, step] = requests.front();
    requests.pop_front();
    Pending p {kind, expectFor(kind, bytes, step), ctx.now(), bytes, step, lastWriteResult, 0};
    if (!rxBuffer.isEmpty()) {
        ++found.answersWithOldBytes;
        p.expect = Expect::Either;
    }
    // Two answers within one quiet gap reach the window as one burst, which it drops; the
    // script keeps them apart, but a late poll can still meet a parameter answer.
    if (!pending.empty() && p.sentAt - pending.back().sentAt < 150) {
        ++found.answersSharingGap;
        p.expect = Expect::Either;
        pending.back().expect = Expect::Either;
    }
    if (QApplication::activeModalWidget()) {
        // Whether bytes that arrive under an open box survive its closing is the
        // receiver's business, not this run's.
        ++found.answersUnderBox;
        p.expect = Expect::Either;
    }
    ++tallyOf(kind, step).sent;
    pending.push_back(p);
}

void Judge::unsolicitedSent(const QByteArray &frame)
{
    ++found.unsolicitedSent;
    Pending p {Kind::Unsolicited, Expect::Dropped, ctx.now(), frame, currentStep, -1,
               droppedResults()};
    if (!pending.empty() && p.sentAt - pending.back().sentAt < 150) {
        ++found.answersSharingGap;
        p.expect = Expect::Either;
        pending.back().expect = Expect::Either;
    }
    pending.push_back(p);
}

void Judge::boardVanished()
{
    requests.clear();
    for (Pending &p : pending) {
        if (p.expect != Expect::Either) {
            p.expect = Expect::Either;
            ++found.voided;
        }
    }
    // The loss ends every wait; only an answer already on the line may still be shown.
    const bool answerOnLine = pendingOf(Kind::Ack);
    for (auto it = writes.begin(); it != writes.end();) {
        if (answerOnLine && it == writes.begin()) {
            it->afterLoss = true;
            ++it;
        } else {
            ++found.writesEndedByLoss;
            it = writes.erase(it);
        }
    }
}

void Judge::tick(qint64 t)
{
    // Lines first: a box may take the board away, and what it reports was on the line.
    takeReadLines();
    takeWriteLines();
    expire(t);
    for (const QByteArray &answer : std::exchange(statusChecks, {}))
        checkStatusWidgets(answer);
    for (const QByteArray &answer : std::exchange(configChecks, {}))
        checkConfigEditors(answer);
}

void Judge::takeReadLines()
{
    for (const LogLine &line : ctx.view->takeReadLines()) {
        if (line.text == StatusShownLine)
            takeAnswer(Kind::Status, line);
        else if (line.text != QStringLiteral("开始读取电池组信息...")
                 && line.text != QStringLiteral("读取电池组信息中,请等待...")
                 && line.text != QStringLiteral("停止读取电池组信息..."))
            ++found.unexpectedLines[line.text];
    }
}

void Judge::takeWriteLines()
{
    for (const LogLine &line : ctx.view->takeWriteLines()) {
        if (line.text == ConfigShownLine)
            takeAnswer(Kind::Config, line);
        else if (line.text == WriteOkLine)
            takeResultLine(line, 0);
        else if (line.text == WriteFailedLine)
            takeResultLine(line, 1);
        else if (line.text.startsWith(QStringLiteral("错误：")))
            ++found.rangeLines;
        else if (line.text != QStringLiteral("读取电池组参数中,请等待...")
                 && line.text != QStringLiteral("设置电池组参数中,请等待..."))
            ++found.unexpectedLines[line.text];
    }
}

void Judge::takeAnswer(Kind kind, const LogLine &line)
{
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [&](const Pending &p) { return p.kind == kind; });
    if (it == pending.end()) {
        ctx.error(QString("\"%1\" logged with no answer on the line").arg(line.text));
        return;
    }
    if (kind == Kind::Status)
        found.latencies << line.at - it->sentAt;
    resolve(*it, true);
    pending.erase(it);
}

// A result line answers the write whose result is on the line; without one it can only be
// the refusal of the oldest write that got none.
void Judge::takeResultLine(const LogLine &line, int result)
{
    ++resultLines[result];
    const auto answer = std::find_if(pending.begin(), pending.end(),
                                     [](const Pending &p) { return p.kind == Kind::Ack; });
    if (answer != pending.end()) {
        if (result != (answer->ackResult == 0 ? 0 : 1))
            ctx.error(QString("\"%1\" logged for a write answered with %2")
                          .arg(line.text)
                          .arg(answer->ackResult));
        resolve(*answer, true);
        pending.erase(answer);
        if (!writes.empty())
            writes.pop_front();
        return;
    }
    if (writes.empty() || writes.front().afterLoss) {
        ctx.error(QString("\"%1\" logged with no write waiting%2")
                      .arg(line.text,
                           pendingOf(Kind::Unsolicited)
                               ? QStringLiteral(", for a result nobody asked for")
                               : QString()));
        return;
    }
    const qint64 waited = line.at - writes.front().pressedAt;
    writes.pop_front();
    if (result == 0) {
        ctx.error(
            QString("success logged %1 ms after a write whose result never came").arg(waited));
        return;
    }
    ++found.writesTimedOut;
    found.refusalMs << waited;
    if (waited < WriteWaitMs || waited > WriteWaitMs + RefusalSlackMs)
        ctx.error(QString("an unanswered write was refused after %1 ms").arg(waited));
}

void Judge::onBox(const QString &text)
{
    ++found.boxes[text];
    const int result = text == WriteOkBox ? 0 : text == WriteFailedBox ? 1 : -1;
    if (result >= 0 && ++resultBoxes[result] > resultLines[result])
        ctx.error(QString("the box \"%1\" opened without its log line").arg(text.trimmed()));
    if (result < 0 && text != RangeBox)
        ctx.error(QString("unexpected message box: %1").arg(text.trimmed()));
}

void Judge::expire(qint64 t)
{
    while (!pending.empty() && t - pending.front().sentAt > ShowDeadlineMs) {
        resolve(pending.front(), false);
        pending.pop_front();
    }
    while (!writes.empty() && t - writes.front().pressedAt > WriteWaitMs + RefusalSlackMs) {
        if (writes.front().afterLoss)
            ++found.writesEndedByLoss;
        else
            ctx.error(QString("neither a result nor a refusal within %1 ms of a write")
                          .arg(WriteWaitMs + RefusalSlackMs));
        writes.pop_front();
    }
}

void Judge::resolve(Pending &p, bool shown)
{
    static const char *const kindNames[]
        = {"status answer", "configuration answer", "write result", "unsolicited result"};
    if (p.kind == Kind::Unsolicited) {
        // Shown, it left a log line, which takeResultLine has reported.
        if (p.expect == Expect::Either)
            return;
        if (droppedResults() > p.droppedBefore)
            ++found.unsolicitedDropped;
        else
            ctx.error("an unsolicited result went without the window's debug line");
        return;
    }
    Tally &tally = tallyOf(p.kind, p.step);
    ++(shown ? tally.shown : tally.dropped);
    if (p.kind == Kind::Status && shown) {
        ++found.statusShown;
        statusChecks << p.bytes;
    } else if (p.kind == Kind::Config && shown) {
        ++found.configShown;
        configChecks << p.bytes;
    } else if (p.kind == Kind::Ack && shown) {
        ++(p.ackResult == 0 ? found.writesConfirmed : found.writesRefusedByBoard);
    }
    if (p.expect == Expect::Either)
        return;
    if (shown != (p.expect == Expect::Shown))
        ctx.error(QString("%1 %2 under \"%3\": %4")
                      .arg(kindNames[int(p.kind)], shown ? "shown" : "not shown",
                           steps()[p.step].name, QString(p.bytes.toHex(' '))));
}

bool Judge::pendingOf(Kind kind) const
{
    return std::any_of(pending.begin(), pending.end(),
                       [&](const Pending &p) { return p.kind == kind; });
}

Expect Judge::expectFor(Kind kind, const QByteArray &bytes, int stepIndex) const
{
    const Step &step = steps()[stepIndex];
    switch (step.fault) {
    case SimBoard::Fault::None:
        return Expect::Shown;
    case SimBoard::Fault::Split:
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
    }
    return Expect::Either;
}

void Judge::finalChecks()
{
    tick(ctx.now());
    const int okBoxes = found.boxes.value(WriteOkBox);
    const int failedBoxes = found.boxes.value(WriteFailedBox);
    const int refusals = found.writesRefusedByBoard + found.writesTimedOut;
    if (okBoxes != found.writesConfirmed || failedBoxes != refusals
        || found.boxes.value(RangeBox) != found.writesRefusedByWindow)
        ctx.error(QString("boxes (%1 confirmed, %2 refused, %3 out of range) do not match the "
                          "log (%4, %5, %6)")
                      .arg(okBoxes)
                      .arg(failedBoxes)
                      .arg(found.boxes.value(RangeBox))
                      .arg(found.writesConfirmed)
                      .arg(refusals)
                      .arg(found.writesRefusedByWindow));
    if (droppedResults() > found.unsolicitedSent)
        ctx.error(QString("the window dropped %1 results, %2 were sent unasked")
                      .arg(droppedResults())
                      .arg(found.unsolicitedSent));
}

} // namespace soak
