#pragma once

// From sorted rows to what is drawn: the poll interval, the holes, the pieces of a line
// between them, and the points of a piece thinned to the picture's pixel columns.

#include "tools/plot/logread.h"

#include <QPointF>
#include <QVector>

#include <functional>
#include <vector>

namespace Plot {

// Times in order, each once: logs that overlap give a time twice, and it is one row.
QVector<qint64> distinct(QVector<qint64> times);

// The median spacing of times sorted; 0 with fewer than two distinct times.
qint64 medianInterval(const QVector<qint64> &times);

struct Span
{
    qint64 from = 0;
    qint64 to = 0;
};

// Where rows (their times, sorted) stop for longer than three intervals, between `from`
// and `to` (the picture's range, which may begin before the first row or end after the
// last).
QVector<Span> holes(const QVector<qint64> &times, qint64 from, qint64 to);

// Holes that less than `apart` separates, drawn as one.
QVector<Span> joined(const QVector<Span> &spans, double apart);

// The points of one quantity, one piece per stretch of rows without a hole; a row for
// which `value` has nothing ends a piece as a hole does. x is ms since the epoch.
using Value = std::function<std::optional<double>(const Row &)>;
QVector<QVector<QPointF>> pieces(const QVector<Row> &rows, const Value &value);

// At most two points per pixel column of `columns` across [x0, x1]: the lowest and the
// highest, in the order they came, so that no spike is lost and the line runs as it did.
QVector<QPointF> thinned(const QVector<QPointF> &points, double x0, double x1, int columns);

// The lines of a log picture: each cell, the spread between cells, current, state of
// charge, temperature; each in pieces between holes, thinned to the pixel columns.
enum Line { FirstCell = 0, Spread = LinkFrame::MaxCells, Current, StateOfCharge, Temperature };
constexpr int LineCount = Temperature + 1;
using Pieces = QVector<QVector<QPointF>>;

// A row's value on a line; none where the row has none (a cell it does not have).
std::optional<double> lineValue(const Row &row, int line);

// Rows in any order (so that logs need not be held to be sorted) to the lines they draw,
// holding no more than the picture's pixel columns hold. `times`: every row's time, sorted,
// each once; a row of a time already given is dropped. A log of no more rows than twice the
// columns is drawn row by row; a longer one keeps, per line and pixel column, the lowest
// and the highest value, in the order of their times, and joins a column to the next
// unless a hole or a missing value lies between them.
class LineBuilder
{
public:
    LineBuilder(QVector<qint64> times, qint64 from, qint64 to, int columns);
    void add(const Row &row);
    int cells() const { return m_cells; }
    const QVector<qint64> &times() const { return m_times; }
    QVector<Pieces> lines() const;

private:
    struct Column
    {
        bool any = false;
        bool broken = false; // a row without this line's value falls in it
        double lowY = 0, highY = 0;
        qint64 lowT = 0, highT = 0, firstT = 0, lastT = 0;
    };
    int columnOf(qint64 ms) const;

    QVector<qint64> m_times;
    std::vector<bool> m_taken;
    qint64 m_from;
    qint64 m_interval;
    double m_perColumn;
    int m_cells = 0;
    bool m_byColumn;
    QVector<Row> m_rows; // by time, drawn row by row
    std::vector<std::vector<Column>> m_columns; // per line
};

} // namespace Plot
