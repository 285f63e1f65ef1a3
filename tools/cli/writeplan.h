#pragma once

// One way to plan and check a write of the configuration, for config set, config load and
// the station: the fields named travel as given and are checked with their reasons, every
// other field travels exactly as the board reported it (its wire value) and is checked as
// it travels, and what the board holds afterwards is compared field by field in wire units.

#include "link/wire/linkframe.h"
#include "link/wire/paramtable.h"
#include "record/stationrecord.h"
#include "tools/cli/configedit.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace Cli {

// A field the write changes, as the report's record keeps it.
using Change = StationRecord::Change;

struct WritePlan
{
    ParamTable::ConfigRecord record; // what the write carries: as read, with the named fields
    QList<ParamTable::Field> failed; // in checking order
    QStringList failures; // one per failing key, with its accepted range
    QList<Change> changes; // fields whose wire value the write changes
    QList<Assignment> given;
    bool passed() const { return failed.isEmpty(); }
};

WritePlan planWrite(const ParamTable::ConfigRecord &current, const QList<Assignment> &given);

// The named values checked as a plan checks them, before any board is known: the battery
// type in force is the one named, if any. In checking order.
QList<ParamTable::Field> failingGiven(const QList<Assignment> &given);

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

// What a read-back is held against: the record written, or the one read before when
// nothing was written.
enum class ReadBackOf { Write, FirstRead };
// Fields that read back other than expected, one line each; empty when they match.
QStringList compareReadBack(const ParamTable::ConfigRecord &expected,
                            const ParamTable::ConfigRecord &readBack,
                            ReadBackOf of = ReadBackOf::Write);

} // namespace Cli
