#pragma once

// The keys of a status row as `tessamo-cli watch` writes them and the factor from the
// logged number to the unit the picture shows, as the link library's status table gives
// them.

#include <QString>
#include <QStringList>

namespace Plot {

enum class Quantity { Cells, CellMv, Current, StateOfCharge, Temperature };

// The CSV column; for the cell voltages that of cell `cell`, from 1.
QString csvKey(Quantity quantity, int cell = 1);
// The JSON key; the cell voltages are one array.
QString jsonKey(Quantity quantity);
// Logged number times this is the picture's unit (V, A, %, °C).
double toShownUnit(Quantity quantity);
// The picture's unit: "V", "A", "%", "°C".
QString shownUnit(Quantity quantity);
// The columns of a watch log in their order, for a CSV log that starts without its header.
QStringList defaultCsvColumns();
// The column and key of the row's time, which is not a status field.
QString timeKey();

} // namespace Plot
