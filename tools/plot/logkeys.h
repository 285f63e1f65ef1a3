#pragma once

// The keys of a status row as `tessamo-cli watch` writes them, and the factor from the
// logged number to the unit the picture shows. The one place that knows them.

#include <QString>

namespace Plot {

enum class Quantity { Cells, CellMv, Current, StateOfCharge, Temperature };

// The CSV column or JSON key; for the cell voltages the CSV column of cell `cell` (1-based)
// or, with cell 0, the JSON array.
QString logKey(Quantity quantity, int cell = 0);
// Logged number times this is the picture's unit (V, A, %, °C).
double toShownUnit(Quantity quantity);
// The columns of a watch log in their order, for a CSV log that starts without its header.
QStringList defaultCsvColumns();

} // namespace Plot
