#include "tools/plot/logkeys.h"

#include "link/linkframe.h"

#include <QStringList>

namespace Plot {

QString logKey(Quantity quantity, int cell)
{
    switch (quantity) {
    case Quantity::Cells:
        return QStringLiteral("cells");
    case Quantity::CellMv:
        return cell == 0 ? QStringLiteral("cell_voltages_mv")
                         : QStringLiteral("cell%1_mv").arg(cell);
    case Quantity::Current:
        return QStringLiteral("current_ma");
    case Quantity::StateOfCharge:
        return QStringLiteral("state_of_charge_percent");
    case Quantity::Temperature:
        return QStringLiteral("temperature_c");
    }
    return QString();
}

double toShownUnit(Quantity quantity)
{
    switch (quantity) {
    case Quantity::CellMv:
    case Quantity::Current:
        return 0.001;
    case Quantity::Cells:
    case Quantity::StateOfCharge:
    case Quantity::Temperature:
        break;
    }
    return 1.0;
}

QStringList defaultCsvColumns()
{
    QStringList columns {QStringLiteral("time"), logKey(Quantity::Cells)};
    for (int i = 1; i <= LinkFrame::MaxCells; ++i)
        columns << logKey(Quantity::CellMv, i);
    columns << QStringLiteral("total_voltage_mv") << QStringLiteral("pack_voltage_mv")
            << logKey(Quantity::Current) << QStringLiteral("actual_capacity_mah")
            << QStringLiteral("remaining_capacity_mah") << QStringLiteral("cycles")
            << logKey(Quantity::StateOfCharge) << logKey(Quantity::Temperature);
    return columns;
}

} // namespace Plot
