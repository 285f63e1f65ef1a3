/*
 * Widens the cells that travel in a status to int and summarises only those, so unused array
 * places cannot pass for the lowest cell.
 */
#include "record/cellsummary.h"

#include "link/wire/statustable.h"

namespace Record {

CellSummary<int> cellSummary(const LinkFrame::StatusRecord &status)
{
    std::array<int, LinkFrame::MaxCells> mv {};
    const int cells = StatusTable::carriedCells(status);
    for (int i = 0; i < cells; ++i)
        mv[size_t(i)] = status.cellMv[size_t(i)];
    return summariseCells(mv.data(), cells);
}

} // namespace Record
