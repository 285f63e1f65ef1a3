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
    const int kind = int(m_rng.bounded(int(std::size(kinds))));
    switch (kind) {
    case 0:
        break;
    case 1: {
        applyStep(0);
        const int before = m_found.statusRequests;
        m_ctx.waitFor([&] { return m_found.statusRequests > before; }, PollPeriodMs + 500);
        m_ctx.pause(int(m_rng.bounded(0, 120)));
        break;
    }
    case 2: {
        applyStep(2); // pieces 350 ms apart
        const int before = m_found.statusRequests;
        m_ctx.waitFor([&] { return m_found.statusRequests > before; }, PollPeriodMs + 500);
        m_ctx.pause(int(m_rng.bounded(20, 300)));
        break;
    }
    case 3:
        applyStep(0);
        // Right after a poll, so that the write result has the line to itself.
        awaitStatus();
        if (!ensureWritable())
            break;
        m_ctx.view->onNextResultLine = [this] {
            boardVanishes();
        };
        pressWrite();
        m_ctx.waitFor([&] { return !m_ctx.view->onNextResultLine; }, 1500);
        if (m_ctx.view->onNextResultLine) {
            m_ctx.view->onNextResultLine = nullptr;
            m_ctx.error("no write result box to vanish under");
        }
        break;
    case 4:
        if (m_ctx.view->readButton->text() == QStringLiteral("停止"))
            m_ctx.view->readButton->click();
        m_ctx.pause(int(m_rng.bounded(100, 800)));
        break;
    case 5:
        // The loss must end the wait without a word of its own.
        applyStep(0);
        awaitStatus();
        if (!ensureWritable())
            break;
        ignoreWrites(true);
        pressWrite();
        m_ctx.pause(int(m_rng.bounded(200, 2500)));
        break;
    }
    return kinds[kind];
}

void FaultScript::vanishAndReturn()
{
    ++m_found.vanishKinds[prepareLoss()];
    const qint64 lostAt = m_ctx.now();
    if (m_ctx.board.isRunning())
        boardVanishes();
    ignoreWrites(false);
    ++m_found.losses;
    const SoakWindow &view = *m_ctx.view;
    if (m_ctx.waitFor(
            [&] { return !m_ctx.linked() && view.page() == 0 && !view.setParaButton->isEnabled(); },
            RecoveryLimitMs))
        m_found.noticeMs << m_ctx.now() - lostAt;
    else
        m_ctx.error("the window did not notice the board vanish within 3 s");

    m_ctx.pause(int(m_rng.bounded(200, 2500)));
    applyStep(0);
    if (!m_ctx.board.reappear()) {
        m_ctx.error("the simulated board could not come back");
        m_ctx.aborted = true;
        return;
    }
    if (!awaitLinkBack())
        return;

    const qint64 linkedAt = m_ctx.now();
    const int shownBefore = m_found.statusShown;
    goToStatusPage();
    if (m_ctx.view->readButton->text() == QStringLiteral("读取"))
        m_ctx.view->readButton->click(); // sends at once and starts polling
    // Bytes left over from before the loss may cost the first answer.
    if (m_ctx.waitFor([&] { return m_found.statusShown > shownBefore; }, 2 * PollPeriodMs + 1500))
        m_found.resumeMs << m_ctx.now() - linkedAt;
    else
        m_ctx.error("no status shown within 5.5 s of the link's return");
}

bool FaultScript::awaitLinkBack()
{
    const qint64 backAt = m_ctx.now();
    if (m_ctx.waitFor([&] { return m_ctx.linked(); }, RecoveryLimitMs)) {
        m_found.relinkMs << m_ctx.now() - backAt;
        ++m_found.recoveries;
        return true;
    }
    ++m_found.missedRecoveries;
    m_ctx.error("no link within 3 s of the board's return");
    if (!m_ctx.waitFor([&] { return m_ctx.linked(); }, 30000)) {
        m_ctx.error("no link within 30 s either: giving up");
        m_ctx.aborted = true;
        return false;
    }
    ++m_found.recoveries;
    return true;
}

void FaultScript::boardVanishes()
{
    m_ctx.board.vanish();
    m_judge.boardVanished();
}

} // namespace soak
