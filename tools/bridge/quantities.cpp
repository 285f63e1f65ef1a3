/*
 * Describes the published values in one table and works out their numbers from a status record. A
 * row either names a status field, whose unit, precision and scale are looked up in the status
 * table, or carries its own and an OwnValue that valueIn() computes. stateJson() starts from the
 * record's own JSON and adds the computed rows to it, under the keys stateKey() gives.
 */
#include "tools/bridge/quantities.h"

#include "record/cellsummary.h"
#include "record/statusformat.h"

#include <cmath>

namespace Bridge {

using StatusTable::Field;

// Rows are filled by position, so the order of the members in PublishedValue matters. A row
// without a field needs the last four entries, since its key, unit, precision and computation come
// from nowhere else. The number before the help text converts the shown unit to the series' unit:
// 2 Ah x 3600 = 7200 C, 50 % x 0.01 = 0.5, 3300 mV x 0.001 = 3.3 V. The table is built once, and
// callers share it by reference.
const QList<PublishedValue> &boardValues()
{
    // clang-format off
    static const QList<PublishedValue> table {
        {"total_voltage", "Total voltage", Field::TotalVoltage, "voltage", "measurement",
         "tessamo_total_voltage_volts", 1, "Sum of the cell voltages"},
        {"pack_voltage", "PACK voltage", Field::PackVoltage, "voltage", "measurement",
         "tessamo_pack_voltage_volts", 1, "Voltage at the pack terminals"},
        {"current", "Current", Field::Current, "current", "measurement",
         "tessamo_current_amperes", 1, "Pack current, positive while charging"},
        {"power", "Power", std::nullopt, "power", "measurement",
         "tessamo_power_watts", 1, "PACK voltage times current, positive while charging",
         "power_w", "W", 1, OwnValue::Power},
        {"actual_capacity", "Actual capacity", Field::ActualCapacity, nullptr, "measurement",
         "tessamo_actual_capacity_coulombs", 3600, "Charge the pack holds when full (1 Ah = 3600 C)"},
        {"remaining_capacity", "Remaining capacity", Field::RemainingCapacity, nullptr,
         "measurement", "tessamo_remaining_capacity_coulombs", 3600,
         "Charge left in the pack (1 Ah = 3600 C)"},
        {"state_of_charge", "State of charge", Field::StateOfCharge, "battery", "measurement",
         "tessamo_state_of_charge_ratio", 0.01, "State of charge, 0 to 1"},
        {"temperature", "Temperature", Field::Temperature, "temperature", "measurement",
         "tessamo_temperature_celsius", 1, "Pack temperature"},
        {"cycles", "Cycle count", Field::Cycles, nullptr, "total_increasing",
         "tessamo_charge_cycles", 1, "Charge cycles the board has counted"},
        {"cell_min", "Lowest cell", std::nullopt, "voltage", "measurement",
         "tessamo_cell_voltage_min_volts", 0.001, "Voltage of the lowest cell",
         "cell_min_mv", "mV", 0, OwnValue::CellLowest},
        {"cell_max", "Highest cell", std::nullopt, "voltage", "measurement",
         "tessamo_cell_voltage_max_volts", 0.001, "Voltage of the highest cell",
         "cell_max_mv", "mV", 0, OwnValue::CellHighest},
        {"cell_spread", "Cell spread", std::nullopt, "voltage", "measurement",
         "tessamo_cell_voltage_spread_volts", 0.001, "Highest minus lowest cell voltage",
         "cell_spread_mv", "mV", 0, OwnValue::CellSpread},
    };
    // clang-format on
    return table;
}

// Kept out of boardValues() because it stands for a list of cells, while code walking that table
// expects one number for each row.
const PublishedValue &cellValue()
{
    static const PublishedValue cell {"cell",
                                      "Cell",
                                      Field::CellVoltage,
                                      "voltage",
                                      "measurement",
                                      "tessamo_cell_voltage_volts",
                                      1,
                                      "Voltage of one cell"};
    return cell;
}

// The field is only dereferenced when there is no own key, so a row may lack either one. When both
// are set the own key wins.
QString stateKey(const PublishedValue &q)
{
    // A key of its own names a value the bridge derives from a status field (a bank's sum).
    return q.ownKey || !q.field ? QLatin1String(q.ownKey)
                                : QLatin1String(StatusTable::row(*q.field).jsonKey);
}

QString unitOf(const PublishedValue &q)
{
    // Here the field wins over the row's own entry, the reverse of stateKey(): a derived value
    // with both a field and a key of its own still takes its unit, and likewise its precision,
    // from the status table.
    return QString::fromUtf8(q.field ? StatusTable::row(*q.field).unit : q.ownUnit);
}

int precisionOf(const PublishedValue &q)
{
    return q.field ? StatusTable::row(*q.field).precision : q.ownPrecision;
}

double stateToUnit(const PublishedValue &q)
{
    // The bridge's own values are put into the state object in their shown unit already, hence 1.
    return q.field ? StatusTable::loggedToBase(*q.field) : 1;
}

std::optional<double> valueIn(const PublishedValue &q, const LinkFrame::StatusRecord &status)
{
    // The wire value becomes the logged number first and is then scaled to the shown unit. A row
    // with a field never reaches the computed cases below, whatever its `own` says.
    if (q.field)
        return StatusTable::loggedNumber(*q.field, StatusTable::wireValue(status, *q.field))
            * stateToUnit(q);
    if (q.own == OwnValue::Power)
        return powerWatts(status);
    if (StatusTable::carriedCells(status) == 0)
        return std::nullopt; // no cells: nothing to summarise
    const Record::CellSummary<int> cells = Record::cellSummary(status);
    switch (q.own) {
    case OwnValue::CellLowest:
        return cells.lowest;
    case OwnValue::CellHighest:
        return cells.highest;
    case OwnValue::CellSpread:
        return cells.spread;
    // Power has returned above, and None without a field has nothing to compute; both end in no
    // value.
    case OwnValue::None:
    case OwnValue::Power:
        break;
    }
    return std::nullopt;
}

// If, say, both rows had 100 wire units to the volt and ampere, 52.13 V and -1.57 A would be 5213
// x -157 = -818441. One milliwatt is then 100 x 100 / 1000 = 10 of these, so -81844.1 rounds to
// -81844 and the result is -81.844 W. The product is widened to 64 bits before multiplying so that
// it cannot overflow an int. Halves round away from zero, alike for charging and discharging.
double powerWatts(const LinkFrame::StatusRecord &status)
{
    // Both factors are whole wire units, so their product is exact: rounded from it.
    const qint64 product = qint64(StatusTable::wireValue(status, Field::PackVoltage))
        * StatusTable::wireValue(status, Field::Current);
    const double perMilliwatt = double(StatusTable::row(Field::PackVoltage).wirePerUnit)
        * StatusTable::row(Field::Current).wirePerUnit / MilliwattsPerWatt;
    return std::round(double(product) / perMilliwatt) / MilliwattsPerWatt;
}

double toMilliwatt(double watts)
{
    // For example 12.34567 W becomes 12345.67, rounds to 12346 and returns as 12.346.
    return std::round(watts * MilliwattsPerWatt) / MilliwattsPerWatt;
}

QJsonObject stateJson(const LinkFrame::StatusRecord &status, const QDateTime &when)
{
    QJsonObject state = Record::statusJson(when, status);
    for (const PublishedValue &q : boardValues()) {
        // Rows without a computation of their own are left to the object statusJson() has built.
        if (q.own == OwnValue::None)
            continue;
        // A value that does not exist leaves its key out rather than writing a zero that would
        // read as a measurement.
        if (const std::optional<double> value = valueIn(q, status))
            state.insert(stateKey(q), *value);
    }
    // The same condition as in valueIn(), so the index keys appear and vanish together with the
    // lowest, highest and spread values.
    if (StatusTable::carriedCells(status) > 0) {
        const Record::CellSummary<int> cells = Record::cellSummary(status);
        state.insert(QStringLiteral("cell_min_index"), cells.lowestCell);
        state.insert(QStringLiteral("cell_max_index"), cells.highestCell);
    }
    return state;
}

} // namespace Bridge
