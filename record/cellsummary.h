#pragma once

// The cells of a status at a glance: the lowest, the highest, the spread between them and
// which cells they are. Every program that names an extreme cell reads it from here.

#include "link/wire/linkframe.h"

namespace Record {

template<class Value>
struct CellSummary
{
    Value lowest {};
    Value highest {};
    Value spread {}; // highest - lowest
    int lowestCell = 0; // from 1, the first of equals; 0 when there are no cells
    int highestCell = 0;
};

// Over `count` values, in the cells' order.
template<class Value>
CellSummary<Value> summariseCells(const Value *cells, int count)
{
    CellSummary<Value> s;
    for (int i = 0; i < count; ++i) {
        if (i == 0 || cells[i] < s.lowest) {
            s.lowest = cells[i];
            s.lowestCell = i + 1;
        }
        if (i == 0 || cells[i] > s.highest) {
            s.highest = cells[i];
            s.highestCell = i + 1;
        }
    }
    s.spread = s.highest - s.lowest;
    return s;
}

// The cells that travel in a status, in mV.
CellSummary<int> cellSummary(const LinkFrame::StatusRecord &status);

} // namespace Record
