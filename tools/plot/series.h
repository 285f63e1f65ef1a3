#pragma once

// From sorted rows to what is drawn: the poll interval, the holes, the pieces of a line
// between them, and the points of a piece thinned to the picture's pixel columns.

#include "tools/plot/logread.h"

#include <QPointF>
#include <QVector>

#include <functional>

namespace Plot {

// The median spacing of rows sorted by time; 0 with fewer than two distinct times.
qint64 medianInterval(const QVector<Row> &rows);

struct Span
{
    qint64 from = 0;
    qint64 to = 0;
};

// Where rows stop for longer than three intervals, between `from` and `to` (the picture's
// range, which may begin before the first row or end after the last).
QVector<Span> holes(const QVector<Row> &rows, qint64 from, qint64 to);

// The points of one quantity, one piece per stretch of rows without a hole; a row for
// which `value` has nothing ends a piece as a hole does. x is ms since the epoch.
using Value = std::function<std::optional<double>(const Row &)>;
QVector<QVector<QPointF>> pieces(const QVector<Row> &rows, const Value &value);

// At most two points per pixel column of `columns` across [x0, x1]: the lowest and the
// highest, in the order they came, so that no spike is lost and the line runs as it did.
QVector<QPointF> thinned(const QVector<QPointF> &points, double x0, double x1, int columns);

} // namespace Plot
