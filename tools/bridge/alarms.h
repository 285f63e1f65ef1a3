#pragma once

// Alarms from the board's own configured limits, raised once and cleared once: a value
// must come back past its limit by a margin before its alarm clears, so that one hovering
// at the limit does not flap.

#include "link/wire/linkframe.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

namespace Bridge {

enum class AlarmKind {
    OverVoltage,
    UnderVoltage,
    OverTemperature,
    UnderTemperature,
    ChargeOverCurrent,
    DischargeOverCurrent,
    CellSpread,
};

struct AlarmKindInfo
{
    AlarmKind kind;
    const char *key; // "over_voltage": JSON, entity object ids, metric labels
    const char *name; // "Over-voltage"
    bool perCell; // raised for one cell, which it names
};
const QList<AlarmKindInfo> &alarmKinds();
const char *alarmKey(AlarmKind kind);

// How far back past its limit a value must come before its alarm clears.
namespace Hysteresis {
constexpr int CellMv = 20;
constexpr int TemperatureDeci = 20; // 2.0 degC
constexpr int CurrentPercent = 10; // of the limit
constexpr int SpreadMv = 10;
} // namespace Hysteresis

struct Alarm
{
    AlarmKind kind = AlarmKind::OverVoltage;
    int cell = 0; // 1-based where a cell is named, else 0
    double value = 0; // in the unit of `unit`
    double limit = 0;
    QString unit; // "V", "°C", "A", "mV"
    QString text; // "cell 3 at 2.710 V, under-voltage limit 2.800 V"
};

struct AlarmChange
{
    bool raised = false; // false: cleared
    Alarm alarm; // as it was raised
};

class AlarmTracker
{
public:
    // One status answer against the limits. Without a configuration only the cell
    // spread is judged; the others wait for the limits. Returns what was raised or cleared.
    QList<AlarmChange> update(const LinkFrame::StatusRecord &status,
                              const std::optional<ParamTable::ConfigRecord> &config,
                              int maxSpreadMv);

    const QList<Alarm> &active() const { return m_active; }
    bool isActive(AlarmKind kind) const;
    bool isActive(AlarmKind kind, int cell) const;

    // The active alarms as the alarms topic carries them.
    QJsonArray json() const;

private:
    void judge(AlarmKind kind, int cell, bool beyond, bool cleared, const Alarm &now,
               QList<AlarmChange> &changes);

    QList<Alarm> m_active;
};

} // namespace Bridge
