#pragma once

// Why a port cannot be used, in plain words, for the window's warning and the CLI alike.
// The reason comes from the error first: a file that is no serial device, a user without
// access, a port that is not there; "busy" only when the error is that another program
// holds it. Classifying is cheap (the file's facts and its lock file), so it may run on
// every discovery pass; the walk through every process for who else has the device open
// runs in findHolders(), when the reason is about to be said.

#include "link/ports/portholder.h"

#include <QList>
#include <QSerialPort>
#include <QString>

constexpr const char *DefaultUdevRule = "/lib/udev/rules.d/70-tessamo.rules";

enum class OpenProblem { None, NotSerial, PermissionDenied, Busy, Missing, Other };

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
    QList<PortHolder> holders; // Busy: the lock file's, or everyone's after findHolders()
    AccessFacts access; // PermissionDenied
    QString fileKind; // NotSerial: "a regular file", ...
    QString systemText; // what the serial-port layer said
};

// Why `portName` did not open, from the serial port's error and its text. Busy carries only
// the processes the lock file names.
OpenFailure classifyOpenFailure(const QString &portName, QSerialPort::SerialPortError error,
                                const QString &systemText,
                                const QString &udevRule = QLatin1String(DefaultUdevRule));
// A port the system lists as busy (its lock file names a live process): not opened at all.
OpenFailure busyFailure(const QString &portName);
// Every process that holds a busy port, the lock file's first; nothing for other problems.
void findHolders(OpenFailure &failure);
// An open port that refused the link's settings (PortSetup); `systemText` says what it said.
OpenFailure setupFailure(const QString &portName, const QString &systemText);
// classifyOpenFailure() and findHolders().
OpenFailure diagnoseOpenFailure(const QString &portName, QSerialPort::SerialPortError error,
                                const QString &systemText,
                                const QString &udevRule = QLatin1String(DefaultUdevRule));

// The reason in plain words, starting with what went wrong: "permission denied: ...".
QString describeOpenFailure(const OpenFailure &failure,
                            const QString &udevRule = QLatin1String(DefaultUdevRule));
// The same reason as far as the cheap facts tell: no need to say it again.
bool sameReason(const OpenFailure &a, const OpenFailure &b);

// The facts of `path` as this process sees them.
AccessFacts accessFacts(const QString &path, const QString &udevRule);
