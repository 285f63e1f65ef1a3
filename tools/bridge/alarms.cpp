/*
 * Turns each status answer into the list of alarms it raises or clears. update() works out a
 * value, a limit and two conditions for each kind and hands them to judge(), which compares them
 * with m_active, the alarms raised so far, and changes that list. Between the two conditions
 * nothing happens, so the outcome depends on the answers that came before. isActive() and json()
 * read the same list.
 */
#include "tools/bridge/alarms.h"

#include "link/wire/statustable.h"
#include "record/cellsummary.h"

#include <QJsonObject>

#include <algorithm>

namespace Bridge {

const QList<AlarmKindInfo> &alarmKinds()
{
    // The cell spread is not marked as per cell although its alarm carries a cell number: a board
    // has one such alarm at a time, and the cell it names can differ at the next raising.
    static const QList<AlarmKindInfo> kinds {
        {AlarmKind::OverVoltage, "over_voltage", "Over-voltage", true},
        {AlarmKind::UnderVoltage, "under_voltage", "Under-voltage", true},
        {AlarmKind::OverTemperature, "over_temperature", "Over-temperature", false},
        {AlarmKind::UnderTemperature, "under_temperature", "Under-temperature", false},
        {AlarmKind::ChargeOverCurrent, "charge_over_current", "Charge over-current", false},
        {AlarmKind::DischargeOverCurrent, "discharge_over_current", "Discharge over-current",
         false},
        {AlarmKind::CellSpread, "cell_spread", "Cell spread", false},
    };
    return kinds;
}

const char *alarmKey(AlarmKind kind)
{
    for (const AlarmKindInfo &k : alarmKinds()) {
        if (k.kind == kind)
            return k.key;
    }
    // A kind that is not in the table gives an empty string rather than null.
    return "";
}

bool AlarmTracker::isActive(AlarmKind kind) const
{
    return std::any_of(m_active.begin(), m_active.end(),
                       [kind](const Alarm &a) { return a.kind == kind; });
}

// The cell must match as stored: 0 for temperature and current, and for the spread the cell that
// was lowest when the alarm was raised.
bool AlarmTracker::isActive(AlarmKind kind, int cell) const
{
    return std::any_of(m_active.begin(), m_active.end(),
                       [kind, cell](const Alarm &a) { return a.kind == kind && a.cell == cell; });
}

// Kind and cell together identify an alarm. The raising condition counts only while that alarm is
// inactive and the clearing condition only while it is active, so one call makes at most one
// change. Inside the margin both are false and the state stays.
void AlarmTracker::judge(AlarmKind kind, int cell, bool beyond, bool cleared, const Alarm &now,
                         QList<AlarmChange> &changes)
{
    const auto it = std::find_if(m_active.begin(), m_active.end(),
                                 [&](const Alarm &a) { return a.kind == kind && a.cell == cell; });
    if (it == m_active.end()) {
        if (beyond) {
            // The alarm is stored as it is now and not updated later, so its value and text stay
            // those of the raising.
            m_active.append(now);
            changes.append({true, now});
        }
    } else if (cleared) {
        // The stored alarm is copied into the change before erase() destroys it.
        changes.append({false, *it});
        m_active.erase(it);
    }
}

namespace {

QString volts(int mv)
{
    return StatusTable::quantityText(StatusTable::Field::CellVoltage, mv);
}

QString amperes(int ma)
{
    return StatusTable::quantityText(StatusTable::Field::Current, ma);
}

QString celsius(int deci)
{
    return StatusTable::quantityText(StatusTable::Field::Temperature, deci);
}

// In the base unit, as the alarms topic carries values and limits.
double volt(int mv)
{
    return StatusTable::baseValue(StatusTable::Field::CellVoltage, mv);
}

double ampere(int ma)
{
    return StatusTable::baseValue(StatusTable::Field::Current, ma);
}

double degree(int deci)
{
    return StatusTable::baseValue(StatusTable::Field::Temperature, deci);
}

} // namespace

QList<AlarmChange> AlarmTracker::update(const LinkFrame::StatusRecord &status,
                                        const std::optional<ParamTable::ConfigRecord> &config,
                                        int maxSpreadMv)
{
    QList<AlarmChange> changes;
    const int cells = StatusTable::carriedCells(status);

    // Without limits this block is skipped, and alarms it raised earlier stay active until a
    // configuration is passed again.
    if (config) {
        const int over = config->overVoltageMv;
        const int under = config->underVoltageMv;
        // Goes on to the highest possible cell, not just the carried ones, so that a cell which
        // dropped out is judged once more and cleared.
        for (int i = 0; i < LinkFrame::MaxCells; ++i) {
            const int cell = i + 1;
            // A cell no longer reported clears its alarms.
            const bool present = i < cells;
            // The 0 for a missing cell cannot raise an under-voltage alarm, because raising also
            // asks for the cell to be present.
            const int mv = present ? status.cellMv[size_t(i)] : 0;
            Alarm a;
            a.cell = cell;
            a.unit = QStringLiteral("V");
            a.value = volt(mv);

            a.kind = AlarmKind::OverVoltage;
            a.limit = volt(over);
            a.text = QStringLiteral("cell %1 at %2, over-voltage limit %3")
                         .arg(cell)
                         .arg(volts(mv), volts(over));
            // With a limit of 3650 mV the alarm is raised at 3650 and clears at 3629; at 3630 it
            // still stands, since the margin must be exceeded.
            judge(a.kind, cell, present && mv >= over, !present || mv < over - Hysteresis::CellMv,
                  a, changes);

            a.kind = AlarmKind::UnderVoltage;
            a.limit = volt(under);
            a.text = QStringLiteral("cell %1 at %2, under-voltage limit %3")
                         .arg(cell)
                         .arg(volts(mv), volts(under));
            // The mirror case: with a limit of 2800 mV it is raised at 2800 and clears at 2821.
            judge(a.kind, cell, present && mv <= under, !present || mv > under + Hysteresis::CellMv,
                  a, changes);
        }

        const int t = status.temperatureDeci;
        Alarm a;
        a.unit = QStringLiteral("°C");
        a.value = degree(t);
        a.kind = AlarmKind::OverTemperature;
        a.limit = degree(config->tempUpperDeci);
        a.text = QStringLiteral("temperature at %1, over-temperature limit %2")
                     .arg(celsius(t), celsius(config->tempUpperDeci));
        // Temperatures are in tenths of a degree. A limit of 600 raises at 60.0 and clears at
        // 57.9. Cell 0 marks an alarm of the whole board.
        judge(a.kind, 0, t >= config->tempUpperDeci,
              t < config->tempUpperDeci - Hysteresis::TemperatureDeci, a, changes);
        a.kind = AlarmKind::UnderTemperature;
        a.limit = degree(config->tempLowerDeci);
        a.text = QStringLiteral("temperature at %1, under-temperature limit %2")
                     .arg(celsius(t), celsius(config->tempLowerDeci));
        judge(a.kind, 0, t <= config->tempLowerDeci,
              t > config->tempLowerDeci + Hysteresis::TemperatureDeci, a, changes);

        const int ma = status.currentMa;
        using ParamTable::Field;
        // The configured maximum is taken through its wire value and back. The result is compared
        // with currentMa directly, so it must be in milliamperes.
        const int chargeMax = ParamTable::fromWire(
            Field::ChargeMax, ParamTable::wireValue(*config, Field::ChargeMax));
        const int dischargeMax = ParamTable::fromWire(
            Field::DischargeMax, ParamTable::wireValue(*config, Field::DischargeMax));
        a.unit = QStringLiteral("A");
        a.value = ampere(ma);
        a.kind = AlarmKind::ChargeOverCurrent;
        a.limit = ampere(chargeMax);
        a.text = QStringLiteral("charging at %1, charge current limit %2")
                     .arg(amperes(ma), amperes(chargeMax));
        // Unlike voltage and temperature, a current exactly at its limit raises nothing. With a
        // limit of 100000 mA the alarm is raised at 100001 and clears at 90000. Multiplying both
        // sides by 100 avoids the rounding of an integer division.
        judge(a.kind, 0, ma > chargeMax, ma * 100 <= chargeMax * (100 - Hysteresis::CurrentPercent),
              a, changes);
        a.kind = AlarmKind::DischargeOverCurrent;
        // Discharge current is negative, so the limit is negated to share the sign of the value.
        // The text gives both as positive amounts.
        a.limit = ampere(-dischargeMax);
        a.text = QStringLiteral("discharging at %1, discharge current limit %2")
                     .arg(amperes(-ma), amperes(dischargeMax));
        // With a maximum of 100000 mA it is raised at -100001 and clears at -90000 or above, which
        // includes any charging current.
        judge(a.kind, 0, ma < -dischargeMax,
              -ma * 100 <= dischargeMax * (100 - Hysteresis::CurrentPercent), a, changes);
    }

    // The spread needs no limit from the board, so it is judged with or without a configuration.
    const Record::CellSummary<int> summary = Record::cellSummary(status);
    const int spread = summary.spread;
    const int minCell = summary.lowestCell;
    Alarm a;
    a.kind = AlarmKind::CellSpread;
    a.cell = minCell;
    a.unit = QStringLiteral("mV");
    a.value = spread;
    a.limit = maxSpreadMv;
    a.text = QStringLiteral("cell spread %1 mV (cell %2 at %3, cell %4 at %5), limit %6 mV")
                 .arg(spread)
                 .arg(minCell)
                 .arg(volts(summary.lowest))
                 .arg(summary.highestCell)
                 .arg(volts(summary.highest))
                 .arg(maxSpreadMv);
    // The spread alarm is one per board whatever cell is lowest.
    const auto it = std::find_if(m_active.begin(), m_active.end(),
                                 [](const Alarm &x) { return x.kind == AlarmKind::CellSpread; });
    // While a spread alarm is active, judge() must be given the cell it was stored under. If the
    // lowest cell moved from 3 to 5 and 5 were passed, the old alarm would not be found and a
    // second one could be raised beside it.
    const int key = it == m_active.end() ? minCell : it->cell;
    // With a limit of 50 mV the alarm is raised at 51 and clears at 40.
    judge(AlarmKind::CellSpread, key, spread > maxSpreadMv,
          spread <= maxSpreadMv - Hysteresis::SpreadMv, a, changes);
    return changes;
}

QJsonArray AlarmTracker::json() const
{
    QJsonArray list;
    for (const Alarm &a : m_active) {
        QJsonObject o {{QStringLiteral("kind"), QLatin1String(alarmKey(a.kind))},
                       {QStringLiteral("value"), a.value},
                       {QStringLiteral("limit"), a.limit},
                       {QStringLiteral("unit"), a.unit},
                       {QStringLiteral("text"), a.text}};
        // Alarms of the whole board leave the key out instead of carrying a 0.
        if (a.cell > 0)
            o.insert(QStringLiteral("cell"), a.cell);
        list.append(o);
    }
    return list;
}

} // namespace Bridge
