#pragma once

// The fault script: status polling throughout while the board cycles through its faults;
// parameters read and written (accepted, refused by the board, refused by the range checks,
// left unanswered); results sent that nobody asked for; the board vanishing and coming
// back every few seconds in the awkward moments of a link.

#include "tools/soak/context.h"
#include "tools/soak/judge.h"

#include <QRandomGenerator>

namespace soak {

class FaultScript
{
public:
    FaultScript(Context &ctx, Judge &judge);

    // Every path once, so that what is loaded on first use does not count as growth.
    bool warmUp();
    // Cycles through the faults in random order until the time is up.
    void runCycles();
    // Back to a healthy board, polling, and everything judged.
    void finish();

private:
    // ---- script.cpp ----
    void applyStep(int step);
    void awaitStatus();
    bool awaitAnswer(Kind kind, int requestsBefore, int answersBefore);
    void goToStatusPage();
    void pageRoundTrip();
    void sendUnsolicited();

    // ---- paramops.cpp ----
    void randomParameterOp();
    bool ensureWritable();
    void readParameters();
    void pressWrite();
    bool awaitWrite(int requestsBefore);
    void fillEditors(const ParamTable::ConfigRecord &want);
    void writeAccepted();
    void writeRefusedByBoard();
    void writeRefusedByWindow();
    void writeUnanswered();
    void ignoreWrites(bool ignored);

    // ---- losses.cpp ----
    void vanishAndReturn();
    QString prepareLoss();
    void boardVanishes();
    bool awaitLinkBack();

    Context &m_ctx;
    Findings &m_found;
    Judge &m_judge;
    QRandomGenerator m_rng;
    qint64 m_nextVanishAt = 0;
};

constexpr int RecoveryLimitMs = 3000; // discovery runs once a second
constexpr int PollPeriodMs = 2000;

} // namespace soak
