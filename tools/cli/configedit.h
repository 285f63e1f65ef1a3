#pragma once

// Parameters given on the command line or in a saved file, checked the window's way: what
// is not a whole number is refused before any port is opened, the eleven checks run on the
// configuration read from the board with the given keys applied, and what the board holds
// afterwards is compared with what was sent, field by field in wire units.

#include "link/wire/linkframe.h"
#include "link/wire/paramtable.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace Cli {

struct Assignment
{
    ParamTable::Field field;
    int value; // typed units; far-out values are clamped, they fail their range all the same
    QString text; // as given
};

struct Assignments
{
    QList<Assignment> items;
    QStringList errors; // not empty: refuse, exit 2, nothing opened
};

// KEY=VALUE words of `config set`.
Assignments parseAssignments(const QStringList &words);
// A JSON object of configuration keys, as `config save` writes it.
Assignments parseConfigFile(const QByteArray &bytes, const QString &fileName);

struct Change
{
    ParamTable::Field field;
    int oldWire;
    int newWire;
    bool given; // false: not given, changed by the window's whole units
};

struct WritePlan
{
    ParamTable::Judgement judgement; // its record is what the write carries
    QStringList failures; // one per failing key, with its accepted range
    QList<Change> changes; // fields whose wire value the write changes
    QList<Assignment> given;
};

WritePlan planWrite(const ParamTable::ConfigRecord &current, const QList<Assignment> &given);

// What config set and config load do with their input once the board's configuration is
// known: refused input (not whole numbers, unknown or repeated keys, values out of range)
// gives its reasons and no plan; otherwise the plan whose record the write carries.
struct WriteDecision
{
    QStringList errors;
    std::optional<WritePlan> plan;
};
WriteDecision decideWrite(const ParamTable::ConfigRecord &current, const Assignments &input);
// "over_voltage_mv: 4200 -> 4300", one per change, and a note for each given value that
// travels otherwise than given ("10001 mAh travels as 10000 mAh").
QStringList changeLines(const WritePlan &plan);
// Fields that read back other than sent, one line each; empty when they match.
QStringList compareReadBack(const ParamTable::ConfigRecord &sent,
                            const ParamTable::ConfigRecord &readBack);

} // namespace Cli
