#pragma once

// Finding the board among the system's serial ports, and which of them can be opened.

#include "link/ports/openfailure.h"
#include "link/ports/portholder.h"
#include "link/ports/portsource.h"

#include <QList>
#include <QString>

namespace Cli {

// The reasons live in the link library, beside the window's; the CLI names them as its own.
using ::AccessFacts;
using ::accessFacts;
using ::DefaultUdevRule;
using ::describeOpenFailure;
using ::diagnoseOpenFailure;
using ::OpenFailure;
using ::OpenProblem;

// Opens the port and closes it again at once.
bool tryOpen(const QString &portName, OpenFailure *failure, const QString &udevRule);

// One line of `ports`.
struct PortReport
{
    PortCandidate candidate;
    bool board = false;
    bool openable = false; // boards only: other devices are never opened
    OpenFailure failure; // a board that cannot be opened
};

QList<PortReport> examinePorts(const QList<PortCandidate> &candidates, const QString &udevRule);

// The one free board, or why there is none to take.
struct BoardChoice
{
    QString port; // empty when `error` says why
    QString error;
    int exitCode = 0;
};

// `offerAll`: the command takes --all, so the message for several boards names it.
BoardChoice chooseBoard(const QList<PortCandidate> &candidates, bool offerAll);

// Why no board can be taken when none is attached at all.
QString noBoardText();

QList<PortCandidate> boardsOf(const QList<PortCandidate> &candidates);

} // namespace Cli
