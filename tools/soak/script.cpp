/*
 * Drives the window through its own buttons while the simulated board works through its faults.
 * The waits share one pattern: note a counter, cause something, then let events run until the
 * counter has moved and the judge has nothing pending. A wait that runs out is mostly recorded as
 * an error in the context, and the script carries on. SoakRun calls warmUp() first, runCycles()
 * only if that succeeded, and finish() last.
 */
#include "tools/soak/script.h"

#include "harness/frames.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>
#include <numeric>

namespace soak {

FaultScript::FaultScript(Context &context, Judge &j)
    : m_ctx(context), m_found(context.found), m_judge(j), m_rng(context.options.seed)
{ }

// The terminal, the link and the first status answer are needed by all that follows, so failing at
// one of them returns at once. The later steps run through regardless, and a single recorded error
// makes the result false.
bool FaultScript::warmUp()
{
    if (!m_ctx.board.start()) {
        m_ctx.error("cannot open a pseudo-terminal");
        return false;
    }
    if (!m_ctx.waitFor([&] { return m_ctx.linked(); }, RecoveryLimitMs)) {
        m_ctx.error("no link to the simulated board within 3 s of start");
        return false;
    }
    goToStatusPage();
    m_ctx.view->readButton->click();
    if (!m_ctx.waitFor([&] { return m_found.statusShown > 0; }, 1500)) {
        m_ctx.error("the first status answer was not shown");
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
    return m_found.errorCount == 0;
}

void FaultScript::runCycles()
{
    m_nextVanishAt = m_ctx.now() + 4000;
    QVector<int> order(steps().size());
    // The order holds step indices, so a shuffled cycle visits each fault once unless time runs
    // out.
    std::iota(order.begin(), order.end(), 0);
    while (!m_ctx.timeUp()) {
        ++m_found.cycles;
        std::shuffle(order.begin(), order.end(), m_rng);
        for (int step : order) {
            if (m_ctx.timeUp())
                break;
            applyStep(step);
            const int polls = 1 + int(m_rng.bounded(2));
            for (int i = 0; i < polls && !m_ctx.timeUp(); ++i) {
                awaitStatus();
                // Of 0 to 99, a pick below 45 is a parameter operation, 45 to 69 an unsolicited
                // result, and from 70 up the poll is left alone.
                const int pick = int(m_rng.bounded(100));
                if (pick < 45)
                    randomParameterOp();
                else if (pick < 70)
                    sendUnsolicited();
            }
            if (!m_ctx.timeUp() && m_ctx.now() >= m_nextVanishAt) {
                vanishAndReturn();
                // Counted from the board's return, so the next loss falls due 4000 to 9999 ms
                // later.
                m_nextVanishAt = m_ctx.now() + 4000 + m_rng.bounded(6000);
            }
        }
        if (!m_ctx.timeUp())
            pageRoundTrip();
    }
}

void FaultScript::finish()
{
    applyStep(0);
    if (!m_ctx.linked())
        m_ctx.waitFor([&] { return m_ctx.linked(); }, RecoveryLimitMs);
    if (m_ctx.view->page() != 1)
        goToStatusPage();
    // As in warmUp(), the click starts the polling; it is made only while the button still offers
    // to read.
    if (m_ctx.view->readButton->text() == QStringLiteral("读取"))
        m_ctx.view->readButton->click();
    awaitStatus();
    m_ctx.waitFor([&] { return m_judge.quiet(); }, WriteWaitMs + RefusalSlackMs + 200);
}

void FaultScript::applyStep(int step)
{
    m_judge.setStep(step);
    m_ctx.board.setFault(steps()[step].fault);
    if (steps()[step].fault == SimBoard::Fault::Split)
        m_ctx.board.setSplitGapMs(steps()[step].splitGapMs);
}

void FaultScript::goToStatusPage()
{
    // The new epoch opens before the click, so a request the click sets off already belongs to it.
    m_judge.newPollEpoch();
    m_ctx.view->navStatus->click();
}

// Waits for the next status request and for the judgement of its answer.
void FaultScript::awaitStatus()
{
    // Counted on entry, so a request that went out earlier does not end the wait.
    const int requestsBefore = m_found.statusRequests;
    if (!m_ctx.waitFor([&] { return m_found.statusRequests > requestsBefore; },
                       PollPeriodMs + 1500)) {
        if (m_ctx.linked())
            m_ctx.error("no status request for 3.5 s while polling");
        return;
    }
    // A silent board sends nothing to judge, so the time in which an answer could be shown is
    // simply sat out.
    if (m_ctx.board.fault() == SimBoard::Fault::Silent) {
        m_ctx.pause(ShowDeadlineMs + 100);
        return;
    }
    if (!m_ctx.waitFor([&] { return !m_judge.pendingOf(Kind::Status) && !m_judge.answersDue(); },
                       steps()[m_judge.step()].splitGapMs + ShowDeadlineMs + 700))
        m_ctx.error("a status answer still unjudged 1.5 s after its request");
}

// The caller notes both counts before it presses the button, or a quick request or answer would be
// missed here. True means that nothing went wrong, not that an answer came: a silent board gives
// true as well.
bool FaultScript::awaitAnswer(Kind kind, int requestsBefore, int answersBefore)
{
    if (!m_ctx.waitFor([&] { return m_ctx.board.requestsSeen() > requestsBefore; }, 500)) {
        m_ctx.error("the window sent no request for a parameter action");
        return false;
    }
    if (m_ctx.board.fault() == SimBoard::Fault::Silent) {
        m_ctx.pause(ShowDeadlineMs + 100);
        return true;
    }
    // A split answer is complete only after its gap, so the gap is added to the usual allowance.
    const int gap = steps()[m_judge.step()].splitGapMs;
    if (!m_ctx.waitFor([&] { return m_ctx.board.answersSent() > answersBefore; }, gap + 500)) {
        m_ctx.error("the board did not answer a parameter action");
        return false;
    }
    if (!m_ctx.waitFor([&] { return !m_judge.pendingOf(kind); }, ShowDeadlineMs + 500)) {
        m_ctx.error("a parameter answer still unjudged 1.3 s after it was sent");
        return false;
    }
    return true;
}

// Off the status page the window stops polling; back on it, polling resumes.
void FaultScript::pageRoundTrip()
{
    applyStep(0);
    awaitStatus(); // a write's wait may have ended anywhere between two polls
    const qint64 leftAt = m_ctx.now();
    const int requestsBefore = m_found.statusRequests;
    m_ctx.view->navParams->click();
    readParameters();
    writeAccepted();
    // The stay lasts at least 2500 ms, longer than one poll period, so polling that had not
    // stopped would show up. If the read and write took 900 ms, 1600 ms remain; if they took 3000
    // ms, nothing is added.
    m_ctx.pause(int(std::max<qint64>(0, PollPeriodMs + 500 - (m_ctx.now() - leftAt))));
    if (m_found.statusRequests != requestsBefore)
        m_ctx.error("status requests went out while the parameter page was shown");
    if (!m_ctx.linked())
        return;
    const int shownBefore = m_found.statusShown;
    goToStatusPage();
    if (!m_ctx.waitFor([&] { return m_found.statusShown > shownBefore; }, PollPeriodMs + 1500))
        m_ctx.error("polling did not resume on the status page");
}

// A write result on a quiet line with no write waiting: a repeat, a stale answer, noise
// that passes the checksum. The window must neither log nor box it.
void FaultScript::sendUnsolicited()
{
    if (!m_ctx.linked() || !m_judge.quiet() || QApplication::activeModalWidget())
        return;
    m_ctx.pause(int(m_rng.bounded(150, 500))); // well clear of the last answer's quiet gap
    QByteArray frame;
    switch (m_rng.bounded(4)) {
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
    // Events ran during the pause, so a poll may have begun since the first check, and the result
    // would no longer arrive on a quiet line.
    if (!m_judge.quiet())
        return;
    m_ctx.board.sendRaw(frame);
    m_judge.unsolicitedSent(frame);
    m_ctx.waitFor([&] { return !m_judge.pendingOf(Kind::Unsolicited); }, ShowDeadlineMs + 300);
}

} // namespace soak
