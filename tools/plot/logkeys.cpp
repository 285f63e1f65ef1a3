/*
 * Translates the picture's quantities into the status table's keys, units and factors; the lookups
 * for a quantity go through fieldOf.
 */
#include "tools/plot/logkeys.h"

#include "link/wire/statustable.h"

namespace Plot {

namespace {

// Temperature leaves the switch for the final return, so a quantity added without a case would be
// read as temperature.
StatusTable::Field fieldOf(Quantity quantity)
{
    switch (quantity) {
    case Quantity::Cells:
        return StatusTable::Field::Cells;
    case Quantity::CellMv:
        return StatusTable::Field::CellVoltage;
    case Quantity::Current:
        return StatusTable::Field::Current;
    case Quantity::StateOfCharge:
        return StatusTable::Field::StateOfCharge;
    case Quantity::Temperature:
        break;
    }
    return StatusTable::Field::Temperature;
}

} // namespace

// Cells count from 1 here and from 0 in the table.
QString csvKey(Quantity quantity, int cell)
{
    return StatusTable::csvKey(fieldOf(quantity), cell - 1);
}

QString jsonKey(Quantity quantity)
{
    return QLatin1String(StatusTable::row(fieldOf(quantity)).jsonKey);
}

// Only numbers logged as wire values need scaling; others already have the shown unit.
double toShownUnit(Quantity quantity)
{
    const StatusTable::Row &row = StatusTable::row(fieldOf(quantity));
    return row.keyed == StatusTable::Keyed::Wire ? StatusTable::scale(row.field) : 1.0;
}

QString shownUnit(Quantity quantity)
{
    return QString::fromUtf8(StatusTable::row(fieldOf(quantity)).unit);
}

// The order matters, since columns without a header are known by position alone.
QStringList defaultCsvColumns()
{
    return QStringList {timeKey()} + StatusTable::csvKeys();
}

QString timeKey()
{
    return QStringLiteral("time");
}

} // namespace Plot
