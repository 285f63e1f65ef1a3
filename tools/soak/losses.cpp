// The fault script's losses: the board vanishes in one of the awkward moments of a link and
// comes back under a new name; the window must notice, find it again and resume polling.

#include "tools/soak/script.h"

#include <QPushButton>

#include <iterator>

namespace soak {

// Sets up the moment of the loss; returns its name for the report.
QString FaultScript::prepareLoss()
{
    static const char *const kinds[]
        = {"between polls",    "answer in flight",   "inside a split answer",
           "message box open", "status reading off", "write unanswered"};
    const int kind = int(rng.bounded(int(std::size(kinds))));
    switch (kind) {
    case 0:
        break;
    case 1: {
        applyStep(0);
        const int before = found.statusRequests;
        ctx.waitFor([&] { return found.statusRequests > before; }, PollPeriodMs + 500);
        ctx.pause(int(rng.bounded(0, 120)));
        break;
    }
    case 2: {
        applyStep(2); // pieces 350 ms apart
        const int before = found.statusRequests;
        ctx.waitFor([&] { return found.statusRequests > before; }, PollPeriodMs + 500);
        ctx.pause(int(rng.bounded(20, 300)));
        break;
    }
    case 3:
        applyStep(0);
        // Right after a poll, so that the write result has the line to itself.
        awaitStatus();
        if (!ensureWritable())
            break;
        ctx.view->onNextResultLine = [this] {
            boardVanishes();
        };
        pressWrite();
        ctx.waitFor([&] { return !ctx.view->onNextResultLine; }, 1500);
        if (ctx.view->onNextResultLine) {
            ctx.view->onNextResultLine = nullptr;
            ctx.error("no write result box to vanish under");
        }
        break;
    case 4:
        if (ctx.view->readButton->text() == QStringLiteral("停止"))
            ctx.view->readButton->click();
        ctx.pause(int(rng.bounded(100, 800)));
        break;
    case 5:
        // The loss must end the wait without a word of its own.
        applyStep(0);
        awaitStatus();
        if (!ensureWritable())
            break;
        ignoreWrites(true);
        pressWrite();
        ctx.pause(int(rng.bounded(200, 2500)));
        break;
    }
    return kinds[kind];
}

void FaultScript::vanishAndReturn()
{
    ++found.vanishKinds[prepareLoss()];
    const qint64 lostAt = ctx.now();
    if (ctx.board.isRunning())
        boardVanishes();
    ignoreWrites(false);
    ++found.losses;
    const SoakWindow &view = *ctx.view;
    if (ctx.waitFor(
            [&] { return !ctx.linked() && view.page() == 0 && !view.setParaButton->isEnabled(); },
            RecoveryLimitMs))
        found.noticeMs << ctx.now() - lostAt;
    else
        ctx.error("the window did not notice the board vanish within 3 s");

    ctx.pause(int(rng.bounded(200, 2500)));
    applyStep(0);
    if (!ctx.board.reappear()) {
        ctx.error("the simulated board could not come back");
        ctx.aborted = true;
        return;
    }
    if (!awaitLinkBack())
        return;

    const qint64 linkedAt = ctx.now();
    const int shownBefore = found.statusShown;
    goToStatusPage();
    if (ctx.view->readButton->text() == QStringLiteral("读取"))
        ctx.view->readButton->click(); // sends at once and starts polling
    // Bytes left over from before the loss may cost the first answer.
    if (ctx.waitFor([&] { return found.statusShown > shownBefore; }, 2 * PollPeriodMs + 1500))
        found.resumeMs << ctx.now() - linkedAt;
    else
        ctx.error("no status shown within 5.5 s of the link's return");
}

bool FaultScript::awaitLinkBack()
{
    const qint64 backAt = ctx.now();
    if (ctx.waitFor([&] { return ctx.linked(); }, RecoveryLimitMs)) {
        found.relinkMs << ctx.now() - backAt;
        ++found.recoveries;
        return true;
    }
    ++found.missedRecoveries;
    ctx.error("no link within 3 s of the board's return");
    if (!ctx.waitFor([&] { return ctx.linked(); }, 30000)) {
        ctx.error("no link within 30 s either: giving up");
        ctx.aborted = true;
        return false;
    }
    ++found.recoveries;
    return true;
}

void FaultScript::boardVanishes()
{
    ctx.board.vanish();
    judge.boardVanished();
}

} // namespace soak
