#include "tools/bridge/quantities.h"

#include "tools/cli/format.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace Bridge {

const QList<Quantity> &boardQuantities()
{
    static const QList<Quantity> table {
        {"total_voltage", "Total voltage", "total_voltage_mv", "voltage", "measurement", "V", 0.001,
         3, "tessamo_total_voltage_volts", 0.001, "Sum of the cell voltages"},
        {"pack_voltage", "PACK voltage", "pack_voltage_mv", "voltage", "measurement", "V", 0.001, 3,
         "tessamo_pack_voltage_volts", 0.001, "Voltage at the pack terminals"},
        {"current", "Current", "current_ma", "current", "measurement", "A", 0.001, 3,
         "tessamo_current_amperes", 0.001, "Pack current, positive while charging"},
        {"power", "Power", "power_w", "power", "measurement", "W", 1, 1, "tessamo_power_watts", 1,
         "PACK voltage times current, positive while charging"},
        {"actual_capacity", "Actual capacity", "actual_capacity_mah", nullptr, "measurement", "Ah",
         0.001, 3, "tessamo_actual_capacity_ampere_hours", 0.001,
         "Capacity the pack holds when full, in ampere-hours"},
        {"remaining_capacity", "Remaining capacity", "remaining_capacity_mah", nullptr,
         "measurement", "Ah", 0.001, 3, "tessamo_remaining_capacity_ampere_hours", 0.001,
         "Charge left in the pack, in ampere-hours"},
        {"state_of_charge", "State of charge", "state_of_charge_percent", "battery", "measurement",
         "%", 1, 0, "tessamo_state_of_charge_ratio", 0.01, "State of charge, 0 to 1"},
        {"temperature", "Temperature", "temperature_c", "temperature", "measurement", "°C", 1, 1,
         "tessamo_temperature_celsius", 1, "Pack temperature"},
        {"cycles", "Cycle count", "cycles", nullptr, "total_increasing", nullptr, 1, 0,
         "tessamo_charge_cycles", 1, "Charge cycles the board has counted"},
        {"cell_min", "Lowest cell", "cell_min_mv", "voltage", "measurement", "mV", 1, 0,
         "tessamo_cell_voltage_min_volts", 0.001, "Voltage of the lowest cell"},
        {"cell_max", "Highest cell", "cell_max_mv", "voltage", "measurement", "mV", 1, 0,
         "tessamo_cell_voltage_max_volts", 0.001, "Voltage of the highest cell"},
        {"cell_spread", "Cell spread", "cell_spread_mv", "voltage", "measurement", "mV", 1, 0,
         "tessamo_cell_voltage_spread_volts", 0.001, "Highest minus lowest cell voltage"},
    };
    return table;
}

const Quantity &cellQuantity()
{
    static const Quantity cell {
        "cell", "Cell", "cell_voltages_mv",           "voltage", "measurement",        "V",
        0.001,  3,      "tessamo_cell_voltage_volts", 0.001,     "Voltage of one cell"};
    return cell;
}

int cellsCarried(const LinkFrame::StatusRecord &status)
{
    return std::min<int>(status.cellCount, LinkFrame::MaxCells);
}

CellSummary cellSummary(const LinkFrame::StatusRecord &status)
{
    CellSummary s;
    const int n = cellsCarried(status);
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
    // Both factors are exact integers in milli-units, so the product is exact in micro-watts.
    const qint64 microWatts = qint64(status.packMv) * qint64(status.currentMa);
    return std::round(double(microWatts) / 1000.0) / 1000.0;
}

QJsonObject stateJson(const LinkFrame::StatusRecord &status, const QDateTime &when)
{
    QJsonObject state = Cli::statusJson(status);
    const CellSummary cells = cellSummary(status);
    state.insert(QStringLiteral("time"), Cli::isoTime(when));
    state.insert(QStringLiteral("power_w"), powerWatts(status));
    if (cellsCarried(status) > 0) {
        state.insert(QStringLiteral("cell_min_mv"), cells.minMv);
        state.insert(QStringLiteral("cell_max_mv"), cells.maxMv);
        state.insert(QStringLiteral("cell_spread_mv"), cells.spreadMv);
        state.insert(QStringLiteral("cell_min_index"), cells.minCell);
        state.insert(QStringLiteral("cell_max_index"), cells.maxCell);
    }
    return state;
}

} // namespace Bridge
