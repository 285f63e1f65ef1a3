#pragma once

// What the soak's units share: the faults it cycles through, what it expects of an answer,
// and the counts and series its report prints.

#include "board/simboard.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

namespace soak {

struct Options
{
    double minutes = 15;
    quint32 seed = 1;
    int progressSeconds = 60;
};

// What an answer on the line was asked for by; an unsolicited result by nothing.
enum class Kind { Status, Config, Ack, Unsolicited };
enum class Expect { Shown, Dropped, Either };

struct Step
{
    const char *name;
    SimBoard::Fault fault;
    int splitGapMs;
};

// The board's faults, one step each; step 0 is a healthy board.
const QVector<Step> &steps();

struct Tally
{
    int sent = 0;
    int shown = 0;
    int dropped = 0;
};

// The Qt messages of the run, counted: the window writes a debug line for every
// configuration answer's checksums and for every result it drops, far too many to keep.
struct MessageCounts
{
    int checksumLines = 0;
    int droppedResults = 0;
    int otherDebug = 0;
    QMap<QString, int> others; // warnings and worse, by text
};

struct Findings
{
    Findings();

    // ---- answers, by step ----
    QVector<Tally> statusTally, configTally, ackTally;
    int cycles = 0;
    int statusRequests = 0;
    int statusShown = 0;
    int configShown = 0;
    int answersWithOldBytes = 0; // bytes from before a loss still in the receive buffer
    int answersUnderBox = 0;
    int answersSharingGap = 0;
    int voided = 0; // on the line when the board vanished
    QVector<qint64> latencies; // last byte on the line to the status line, ms
    QVector<qint64> pollPeriods;

    // ---- parameter writes and results nobody asked for ----
    int writesConfirmed = 0; // "参数设置成功" with its box
    int writesRefusedByBoard = 0; // "参数设置失败" with its box, for the board's refusal
    int writesTimedOut = 0; // the same, for a write whose result never came
    int writesEndedByLoss = 0; // still waiting when the link went: nothing to report
    int writesRefusedByWindow = 0; // range check failed, nothing sent
    int writesApplied = 0; // the board holds exactly what the editors said
    int writesSkipped = 0;
    int rangeLines = 0;
    QVector<qint64> refusalMs; // write pressed to the refusal of a write left unanswered
    int unsolicitedSent = 0;
    int unsolicitedDropped = 0; // with the window's debug line, and neither log line nor box
    QMap<QString, int> boxes;
    QMap<QString, int> unexpectedLines;

    // ---- the link ----
    int losses = 0;
    int recoveries = 0;
    int missedRecoveries = 0;
    QVector<qint64> noticeMs, relinkMs, resumeMs;
    QMap<QString, int> vanishKinds;

    // ---- the run ----
    MessageCounts messages;
    qint64 longestTickGap = 0;
    int peakFds = 0;
    QStringList errors; // the first 50
    int errorCount = 0;
};

// "n=.. min .. median .. p95 .. max .. ms", or "none".
QString statsOf(QVector<qint64> values);

} // namespace soak
