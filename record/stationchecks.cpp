/*
 * Holds one board's status against a set of limits and gives back a list with an entry for each
 * comparison, passed or failed, so a reader gets the measured values of good boards too. A limit
 * the profile leaves unset comes from the configuration the board holds; spread, rest current and
 * total voltage have profile limits alone. The entries keep a fixed order: cell count, cell
 * minimums, cell maximums, spread, temperature, current, total. A value equal to its limit passes.
 */
#include "record/stationchecks.h"

#include "link/wire/statustable.h"
#include "record/cellsummary.h"

#include <algorithm>
#include <cstdlib>

namespace Record {

QString voltsText(double mv)
{
    // Takes millivolts, the unit the checks hold: 2710 reads "2.710 V".
    return StatusTable::quantityText(StatusTable::Field::CellVoltage, mv);
}

QString degreesText(double c)
{
    // The status table takes temperatures in tenths of a degree, so 25.3 goes in as 253.
    return StatusTable::quantityText(StatusTable::Field::Temperature, c * 10);
}

QList<Check> runChecks(const CheckLimits &profile, const LinkFrame::StatusRecord &status,
                       const ParamTable::ConfigRecord &held)
{
    QList<Check> results;
    // The failure text is built by the caller in either case and dropped here when the check
    // passed, so a non-empty text marks a failed entry.
    const auto add = [&](const QString &check, int cell, double value, double limit, bool passed,
                         const QString &failure) {
        results << Check {check, cell, value, limit, passed, passed ? QString() : failure};
    };

    // A board is held to a cell count always: the profile's, else its own configured one,
    // so a board reporting no cells at all fails.
    const int cells = profile.cells.value_or(held.cellCount);
    add(QStringLiteral("cells"), 0, status.cellCount, cells, status.cellCount == cells,
        QStringLiteral("%1 cells reported, %2 expected").arg(status.cellCount).arg(cells));

    // Bounds each loop over cellMv below, so the per-cell checks, and the sum further down, cover
    // the same cells.
    const int shown = StatusTable::carriedCells(status);
    const double minMv = profile.cellMinMv.value_or(held.underVoltageMv);
    const double maxMv = profile.cellMaxMv.value_or(held.overVoltageMv);
    for (int i = 0; i < shown; ++i) {
        const double mv = status.cellMv[size_t(i)];
        add(QStringLiteral("cell_min_mv"), i + 1, mv, minMv, mv >= minMv,
            QStringLiteral("cell %1 at %2, below %3")
                .arg(i + 1)
                .arg(voltsText(mv), voltsText(minMv)));
    }
    // A second pass over the same cells, so a cell has two entries and the minimums of all cells
    // come before the first maximum. Cells are numbered from 1, as 0 marks a check on the whole
    // board.
    for (int i = 0; i < shown; ++i) {
        const double mv = status.cellMv[size_t(i)];
        add(QStringLiteral("cell_max_mv"), i + 1, mv, maxMv, mv <= maxMv,
            QStringLiteral("cell %1 at %2, above %3")
                .arg(i + 1)
                .arg(voltsText(mv), voltsText(maxMv)));
    }
    if (shown > 0) {
        const int spread = Record::cellSummary(status).spread;
        add(QStringLiteral("max_cell_spread_mv"), 0, spread, profile.maxCellSpreadMv,
            spread <= profile.maxCellSpreadMv,
            QStringLiteral("cells %1 mV apart, more than %2 mV")
                .arg(spread)
                .arg(profile.maxCellSpreadMv));
    }

    // Status and held limits are in tenths, profile limits in whole degrees; dividing by 10.0
    // brings them to one unit and keeps the fraction: 253 becomes 25.3.
    const double temperature = status.temperatureDeci / 10.0;
    const double tempMin = profile.tempMinC.value_or(held.tempLowerDeci / 10.0);
    const double tempMax = profile.tempMaxC.value_or(held.tempUpperDeci / 10.0);
    add(QStringLiteral("temp_min_c"), 0, temperature, tempMin, temperature >= tempMin,
        QStringLiteral("temperature %1, below %2")
            .arg(degreesText(temperature), degreesText(tempMin)));
    add(QStringLiteral("temp_max_c"), 0, temperature, tempMax, temperature <= tempMax,
        QStringLiteral("temperature %1, above %2")
            .arg(degreesText(temperature), degreesText(tempMax)));

    // The limit holds for either direction of current. At the default of 100 mA, -120 mA is
    // recorded as 120 and fails, while the failure text keeps the sign.
    const int current = std::abs(int(status.currentMa));
    add(QStringLiteral("max_rest_current_ma"), 0, current, profile.maxRestCurrentMa,
        current <= profile.maxRestCurrentMa,
        QStringLiteral("current %1 mA on a board at rest, more than %2 mA")
            .arg(status.currentMa)
            .arg(profile.maxRestCurrentMa));

    int sum = 0;
    for (int i = 0; i < shown; ++i)
        sum += status.cellMv[size_t(i)];
    // What is recorded is the distance, not the total: four cells of 3300 mV sum to 13200, so a
    // total of 13260 gives 60 and fails the default limit of 50. With no cell carried the sum is 0
    // and the distance is the total itself.
    const int off = std::abs(int(status.totalMv) - sum);
    add(QStringLiteral("total_matches_cells_mv"), 0, off, profile.totalMatchesCellsMv,
        off <= profile.totalMatchesCellsMv,
        QStringLiteral("total voltage %1 is %2 mV from the cells' sum %3, more than %4 mV")
            .arg(voltsText(status.totalMv))
            .arg(off)
            .arg(voltsText(sum))
            .arg(profile.totalMatchesCellsMv));
    return results;
}

} // namespace Record
