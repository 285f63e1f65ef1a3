#pragma once

// Judges every answer the board puts on the line, every result nobody asked for and every
// parameter write: the window must show exactly what a correct receiver shows, with the
// values it carries, report each write once (its result, or a refusal 3 s after a write
// left unanswered), and report nothing for a result no write is waiting for.

#include "link/exchange/writewait.h"
#include "tools/soak/context.h"

#include <QByteArray>
#include <QVector>

#include <deque>
#include <functional>
#include <utility>

namespace soak {

class Judge
{
public:
    // `droppedResults` counts the window's debug lines for results it dropped.
    Judge(Context &ctx, std::function<int()> droppedResults);

    // ---- what the board and the window do ----
    void onRequest(const QByteArray &frame);
    void onAnswer(const QByteArray &bytes);
    void onWriteJudged(quint8 result) { m_lastWriteResult = result; }
    // A message box the soak is about to close.
    void onBox(const QString &text);
    // Lines, answers past their deadline, and the pages against what they showed.
    void tick(qint64 t);

    // ---- what the script does ----
    void setStep(int step) { m_currentStep = step; }
    int step() const { return m_currentStep; }
    void newPollEpoch() { ++m_pollEpoch; }
    void setWritesIgnored(bool ignored) { m_writesIgnored = ignored; }
    void writePressed() { m_pressedAt = m_ctx.now(); } // right before the press
    void unsolicitedSent(const QByteArray &frame);
    void boardVanished(); // whatever was on the line may or may not have been read
    // Once the run is over: the boxes against the lines, the debug lines against the results.
    void finalChecks();

    Expect expectFor(Kind kind, const QByteArray &bytes, int step) const;
    bool pendingOf(Kind kind) const;
    bool writeWaiting() const { return !m_writes.empty(); }
    // Requests the board will answer whose answer is not yet on the line.
    bool answersDue() const { return !m_requests.empty(); }
    bool quiet() const { return m_requests.empty() && m_pending.empty() && m_writes.empty(); }

private:
    struct Pending
    {
        Kind kind;
        Expect expect;
        qint64 sentAt;
        QByteArray bytes;
        int step;
        int ackResult; // what the board answered a write with
        int droppedBefore; // the window's drop lines when an unsolicited result went out
    };
    // A write that went out and waits to be reported.
    struct WriteWait
    {
        qint64 pressedAt;
        bool afterLoss = false; // its answer was on the line when the board vanished
    };

    void takeReadLines();
    void takeWriteLines();
    void takeAnswer(Kind kind, const LogLine &line);
    void takeResultLine(const LogLine &line, int result);
    void expire(qint64 t);
    void resolve(Pending &p, bool shown);
    Tally &tallyOf(Kind kind, int step);
    void checkStatusWidgets(const QByteArray &answer);
    void checkConfigEditors(const QByteArray &answer);

    Context &m_ctx;
    Findings &m_found;
    std::function<int()> m_droppedResults;
    std::deque<std::pair<Kind, int>> m_requests; // answered in order, with the fault's step
    std::deque<Pending> m_pending; // answers on the line, not yet judged
    std::deque<WriteWait> m_writes;
    QVector<QByteArray> m_statusChecks; // shown answers whose widgets are checked next tick
    QVector<QByteArray> m_configChecks;
    int m_currentStep = 0;
    int m_lastWriteResult = -1;
    bool m_writesIgnored = false;
    qint64 m_pressedAt = -1;
    int m_pollEpoch = 0;
    int m_lastPollEpoch = -1;
    qint64 m_lastStatusRequestAt = -1;
    int m_resultLines[2] = {0, 0}; // success and failure lines seen
    int m_resultBoxes[2] = {0, 0};
};

// Longest a judged answer may take from its last byte to its line in the log: the quiet gap
// is 100 ms, the rest is slack for a loaded machine.
constexpr int ShowDeadlineMs = 800;
// A write without a result is refused this long after it went out, give or take the slack.
constexpr int WriteWaitMs = ::WriteWait::ResultWaitMs;
constexpr int RefusalSlackMs = 1000;

} // namespace soak
