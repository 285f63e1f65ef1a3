#include "tools/bridge/quantities.h"

#include "tools/cli/format.h"

#include <cmath>

namespace Bridge {

using StatusTable::Field;

const QList<Quantity> &boardQuantities()
{
    // clang-format off
    static const QList<Quantity> table {
        {"total_voltage", "Total voltage", Field::TotalVoltage, "voltage", "measurement",
         "tessamo_total_voltage_volts", 1, "Sum of the cell voltages"},
        {"pack_voltage", "PACK voltage", Field::PackVoltage, "voltage", "measurement",
         "tessamo_pack_voltage_volts", 1, "Voltage at the pack terminals"},
        {"current", "Current", Field::Current, "current", "measurement",
         "tessamo_current_amperes", 1, "Pack current, positive while charging"},
        {"power", "Power", std::nullopt, "power", "measurement",
         "tessamo_power_watts", 1, "PACK voltage times current, positive while charging",
         "power_w", "W", 1},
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
         "cell_min_mv", "mV", 0},
        {"cell_max", "Highest cell", std::nullopt, "voltage", "measurement",
         "tessamo_cell_voltage_max_volts", 0.001, "Voltage of the highest cell",
         "cell_max_mv", "mV", 0},
        {"cell_spread", "Cell spread", std::nullopt, "voltage", "measurement",
         "tessamo_cell_voltage_spread_volts", 0.001, "Highest minus lowest cell voltage",
         "cell_spread_mv", "mV", 0},
    };
    // clang-format on
    return table;
}

const Quantity &cellQuantity()
{
    static const Quantity cell {"cell",
                                "Cell",
                                Field::CellVoltage,
                                "voltage",
                                "measurement",
                                "tessamo_cell_voltage_volts",
                                1,
                                "Voltage of one cell"};
    return cell;
}

QString stateKey(const Quantity &q)
{
    // A key of its own names a value the bridge derives from a status field (a bank's sum).
    return q.ownKey || !q.field ? QLatin1String(q.ownKey)
                                : QLatin1String(StatusTable::row(*q.field).jsonKey);
}

QString unitOf(const Quantity &q)
{
    return QString::fromUtf8(q.field ? StatusTable::row(*q.field).unit : q.ownUnit);
}

int precisionOf(const Quantity &q)
{
    return q.field ? StatusTable::row(*q.field).precision : q.ownPrecision;
}

double unitPerStateValue(const Quantity &q)
{
    if (!q.field || StatusTable::row(*q.field).keyed == StatusTable::Keyed::Base)
        return 1;
    return StatusTable::scale(*q.field);
}

CellSummary cellSummary(const LinkFrame::StatusRecord &status)
{
    CellSummary s;
    const int n = StatusTable::carriedCells(status);
    for (int i = 0; i < n; ++i) {
        const int mv = status.cellMv[size_t(i)];
        if (i == 0 || mv < s.minMv) {
            s.minMv = mv;
            s.minCell = i + 1;
        }
        if (i == 0 || mv > s.maxMv) {
            s.maxMv = mv;
            s.maxCell = i + 1;
        }
    }
    s.spreadMv = s.maxMv - s.minMv;
    return s;
}

double powerWatts(const LinkFrame::StatusRecord &status)
{
    // Both factors are whole milli-units, so the product is exact in microwatts.
    const qint64 microWatts = qint64(status.packMv) * qint64(status.currentMa);
    return std::round(double(microWatts) / 1000.0) / 1000.0;
}

QJsonObject stateJson(const LinkFrame::StatusRecord &status, const QDateTime &when)
{
    QJsonObject state = Cli::statusJson(status);
    state.insert(QStringLiteral("time"), Cli::isoTime(when));
    state.insert(QStringLiteral("power_w"), powerWatts(status));
    if (StatusTable::carriedCells(status) > 0) {
        const CellSummary cells = cellSummary(status);
        state.insert(QStringLiteral("cell_min_mv"), cells.minMv);
        state.insert(QStringLiteral("cell_max_mv"), cells.maxMv);
        state.insert(QStringLiteral("cell_spread_mv"), cells.spreadMv);
        state.insert(QStringLiteral("cell_min_index"), cells.minCell);
        state.insert(QStringLiteral("cell_max_index"), cells.maxCell);
    }
    return state;
}

} // namespace Bridge
