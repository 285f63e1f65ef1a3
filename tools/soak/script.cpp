#include "tools/soak/script.h"

#include "tests/support/frames.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <numeric>

namespace soak {

FaultScript::FaultScript(Context &context, Judge &j)
    : ctx(context), found(context.found), judge(j), rng(context.options.seed)
{ }

bool FaultScript::warmUp()
{
    if (!ctx.board.start()) {
        ctx.error("cannot open a pseudo-terminal");
        return false;
    }
    if (!ctx.waitFor([&] { return ctx.linked(); }, RecoveryLimitMs)) {
        ctx.error("no link to the simulated board within 3 s of start");
        return false;
    }
    goToStatusPage();
    ctx.view->readButton->click();
    if (!ctx.waitFor([&] { return found.statusShown > 0; }, 1500)) {
        ctx.error("the first status answer was not shown");
        return false;
    }
    readParameters();
    writeAccepted();
    writeRefusedByWindow();
    awaitStatus();
    writeRefusedByBoard();
    awaitStatus();
    writeUnanswered();
    awaitStatus();
    sendUnsolicited();
    vanishAndReturn();
    awaitStatus();
    return found.errorCount == 0;
}

void FaultScript::runCycles()
{
    nextVanishAt = ctx.now() + 4000;
    QVector<int> order(steps().size());
    std::iota(order.begin(), order.end(), 0);
    while (!ctx.timeUp()) {
        ++found.cycles;
        std::shuffle(order.begin(), order.end(), rng);
        for (int step : order) {
            if (ctx.timeUp())
                break;
            applyStep(step);
            const int polls = 1 + int(rng.bounded(2));
            for (int i = 0; i < polls && !ctx.timeUp(); ++i) {
                awaitStatus();
                const int pick = int(rng.bounded(100));
                if (pick < 45)
                    randomParameterOp();
                else if (pick < 70)
                    sendUnsolicited();
            }
            if (!ctx.timeUp() && ctx.now() >= nextVanishAt) {
                vanishAndReturn();
                nextVanishAt = ctx.now() + 4000 + rng.bounded(6000);
            }
        }
        if (!ctx.timeUp())
            pageRoundTrip();
    }
}

void FaultScript::finish()
{
    applyStep(0);
    if (!ctx.linked())
        ctx.waitFor([&] { return ctx.linked(); }, RecoveryLimitMs);
    if (ctx.view->page() != 1)
        goToStatusPage();
    if (ctx.view->readButton->text() == QStringLiteral("读取"))
        ctx.view->readButton->click();
    awaitStatus();
    ctx.waitFor([&] { return judge.quiet(); }, WriteWaitMs + RefusalSlackMs + 200);
}

void FaultScript::applyStep(int step)
{
    judge.setStep(step);
    ctx.board.setFault(steps()[step].fault);
    if (steps()[step].fault == SimBoard::Fault::Split)
        ctx.board.setSplitGapMs(steps()[step].splitGapMs);
}

void FaultScript::goToStatusPage()
{
    judge.newPollEpoch();
    ctx.view->navStatus->click();
}

// Waits for the next status request and for the judgement of its answer.
void FaultScript::awaitStatus()
{
    const int requestsBefore = found.statusRequests;
    if (!ctx.waitFor([&] { return found.statusRequests > requestsBefore; }, PollPeriodMs + 1500)) {
        if (ctx.linked())
            ctx.error("no status request for 3.5 s while polling");
        return;
    }
    if (ctx.board.fault() == SimBoard::Fault::Silent) {
        ctx.pause(ShowDeadlineMs + 100);
        return;
    }
    if (!ctx.waitFor([&] { return !judge.pendingOf(Kind::Status) && !judge.answersDue(); },
                     steps()[judge.step()].splitGapMs + ShowDeadlineMs + 700))
        ctx.error("a status answer still unjudged 1.5 s after its request");
}

bool FaultScript::awaitAnswer(Kind kind, int requestsBefore, int answersBefore)
{
    if (!ctx.waitFor([&] { return ctx.board.requestsSeen() > requestsBefore; }, 500)) {
        ctx.error("the window sent no request for a parameter action");
        return false;
    }
    if (ctx.board.fault() == SimBoard::Fault::Silent) {
        ctx.pause(ShowDeadlineMs + 100);
        return true;
    }
    const int gap = steps()[judge.step()].splitGapMs;
    if (!ctx.waitFor([&] { return ctx.board.answersSent() > answersBefore; }, gap + 500)) {
        ctx.error("the board did not answer a parameter action");
        return false;
    }
    if (!ctx.waitFor([&] { return !judge.pendingOf(kind); }, ShowDeadlineMs + 500)) {
        ctx.error("a parameter answer still unjudged 1.3 s after it was sent");
        return false;
    }
    return true;
}

// Off the status page the window stops polling; back on it, polling resumes.
void FaultScript::pageRoundTrip()
{
    applyStep(0);
    awaitStatus(); // a write's wait may have ended anywhere between two polls
    const qint64 leftAt = ctx.now();
    const int requestsBefore = found.statusRequests;
    ctx.view->navParams->click();
    readParameters();
    writeAccepted();
    ctx.pause(int(std::max<qint64>(0, PollPeriodMs + 500 - (ctx.now() - leftAt))));
    if (found.statusRequests != requestsBefore)
        ctx.error("status requests went out while the parameter page was shown");
    if (!ctx.linked())
        return;
    const int shownBefore = found.statusShown;
    goToStatusPage();
    if (!ctx.waitFor([&] { return found.statusShown > shownBefore; }, PollPeriodMs + 1500))
        ctx.error("polling did not resume on the status page");
}

// A write result on a quiet line with no write waiting: a repeat, a stale answer, noise
// that passes the checksum. The window must neither log nor box it.
void FaultScript::sendUnsolicited()
{
    if (!ctx.linked() || !judge.quiet() || QApplication::activeModalWidget())
        return;
    ctx.pause(int(rng.bounded(150, 500))); // well clear of the last answer's quiet gap
    QByteArray frame;
    switch (rng.bounded(4)) {
    case 0:
        frame = frames::writeAck(0);
        break;
    case 1:
        frame = frames::writeAck(1);
        break;
    case 2: // the receiver does not look at a result's sub-command
        frame = frames::writeAck(0, 0x0000);
        break;
    default: // sound in its first nine bytes
        frame = frames::writeAck(0) + QByteArray::fromHex("A1B2C3");
        break;
    }
    if (!judge.quiet())
        return;
    ctx.board.sendRaw(frame);
    judge.unsolicitedSent(frame);
    ctx.waitFor([&] { return !judge.pendingOf(Kind::Unsolicited); }, ShowDeadlineMs + 300);
}

} // namespace soak
