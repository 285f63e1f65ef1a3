#pragma once

// Finding the board among the system's serial ports and saying, in plain words, why one
// cannot be opened: who holds it, what this user's access lacks, or what the system said.

#include "link/portholder.h"
#include "link/portsource.h"

#include <QList>
#include <QString>

namespace Cli {

constexpr const char *DefaultUdevRule = "/lib/udev/rules.d/70-tessamo.rules";

enum class OpenProblem { None, PermissionDenied, Busy, Missing, Other };

// What decides whether this user may open a device.
struct AccessFacts
{
    QString mode; // "crw-rw----"
    QString owner;
    QString group;
    bool groupMayUse = false; // the mode lets the group read and write
    QString user; // who this process runs as
    bool inGroup = false; // the device's group is one of this process's groups
    bool groupListsUser = false; // the group database names the user: a later login has it
    bool udevRuleInstalled = false;
};

struct OpenFailure
{
    OpenProblem problem = OpenProblem::None;
    QString path;
    QList<PortHolder> holders; // Busy
    AccessFacts access; // PermissionDenied
    QString systemText; // what the serial-port layer said
};

// Why `portName` did not open. `systemText` is the serial port's error string.
OpenFailure diagnoseOpenFailure(const QString &portName, const QString &systemText,
                                const QString &udevRule = QLatin1String(DefaultUdevRule));
// The reason in plain words, starting with what went wrong: "permission denied: ...".
QString describeOpenFailure(const OpenFailure &failure,
                            const QString &udevRule = QLatin1String(DefaultUdevRule));
// The facts of `path` as this process sees them.
AccessFacts accessFacts(const QString &path, const QString &udevRule);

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
