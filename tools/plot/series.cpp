/*
 * Reduces timed rows to lines of points that a picture can draw, broken where data is absent. One
 * measure runs through it: medianInterval gives the usual spacing, and holes, pieces and
 * LineBuilder all break on isHole's comparison with it. LineBuilder settles its mode in the
 * constructor: few rows are kept whole and later go through pieces, many are folded into the
 * extremes of each pixel column as they arrive. It needs the sorted times first, then the rows
 * through add in whatever order, and lines() last.
 */
#include "tools/plot/series.h"

#include "link/wire/statustable.h"
#include "record/cellsummary.h"

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {

// A stretch without rows longer than this many poll intervals is a hole.
constexpr qint64 HoleIntervals = 3;

// An interval of 0 means the spacing is unknown, and then no gap counts as a hole. With rows every
// 1000 ms a gap of 3000 is still none, 3001 is one.
bool isHole(qint64 gap, qint64 interval)
{
    return interval > 0 && gap > HoleIntervals * interval;
}

} // namespace

QVector<qint64> distinct(QVector<qint64> times)
{
    // unique() drops only neighbours that are equal, so the sort has to come first: 30, 10, 30
    // becomes 10, 30.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

qint64 medianInterval(const QVector<qint64> &times)
{
    std::vector<qint64> gaps;
    for (int i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1])
            gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty())
        return 0;
    // With an even number of gaps this is the upper of the two middle ones: gaps of 10 and 30 give
    // 30. nth_element puts just this one in its sorted place, which is all that is read.
    const auto middle = gaps.begin() + qsizetype(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return *middle;
}

QVector<Span> holes(const QVector<qint64> &times, qint64 from, qint64 to)
{
    QVector<Span> found;
    if (times.isEmpty())
        return found;
    const qint64 interval = medianInterval(times);
    // The edges of the range are judged like gaps between rows. A single row gives interval 0, so
    // no hole is found even at the edges.
    if (isHole(times.first() - from, interval))
        found.append({from, times.first()});
    for (int i = 1; i < times.size(); ++i)
        if (isHole(times[i] - times[i - 1], interval))
            found.append({times[i - 1], times[i]});
    if (isHole(to - times.last(), interval))
        found.append({times.last(), to});
    return found;
}

QVector<Span> joined(const QVector<Span> &spans, double apart)
{
    QVector<Span> all;
    for (const Span &span : spans) {
        // Relies on spans in order of time, since the end is simply moved to the new span's end.
        // With `apart` 5, 0-10 and 12-20 become 0-20; a distance of exactly 5 keeps them separate.
        if (!all.isEmpty() && double(span.from - all.last().to) < apart)
            all.last().to = span.to;
        else
            all.append(span);
    }
    return all;
}

QVector<QVector<QPointF>> pieces(const QVector<Row> &rows, const Value &value)
{
    QVector<qint64> times;
    times.reserve(rows.size());
    for (const Row &row : rows)
        times.append(row.ms);
    const qint64 interval = medianInterval(times);
    QVector<QVector<QPointF>> all;
    QVector<QPointF> piece;
    qint64 last = 0;
    for (const Row &row : rows) {
        const std::optional<double> y = value(row);
        // The piece is closed before the current row is added, so the first row after a hole
        // starts the next piece.
        if (!piece.isEmpty() && (!y || isHole(row.ms - last, interval))) {
            all.append(piece);
            piece.clear();
        }
        if (y)
            piece.append(QPointF(double(row.ms), *y));
        // Moves on for rows without a value too: the gap is measured between rows, not between
        // points.
        last = row.ms;
    }
    if (!piece.isEmpty())
        all.append(piece);
    return all;
}

QVector<QPointF> thinned(const QVector<QPointF> &points, double x0, double x1, int columns)
{
    // Two points a column are allowed anyway, so a list this short has nothing to gain.
    if (columns <= 0 || x1 <= x0 || points.size() <= 2 * columns)
        return points;
    const double perColumn = (x1 - x0) / columns;
    QVector<QPointF> kept;
    int i = 0;
    while (i < points.size()) {
        // Points must be sorted by x, as a column ends at the first point outside it. Across 0 to
        // 100 in 10 columns, x = 37 falls in column 3.
        const double column = std::floor((points[i].x() - x0) / perColumn);
        int low = i;
        int high = i;
        int j = i + 1;
        while (j < points.size() && std::floor((points[j].x() - x0) / perColumn) == column) {
            if (points[j].y() < points[low].y())
                low = j;
            if (points[j].y() > points[high].y())
                high = j;
            ++j;
        }
        kept.append(points[std::min(low, high)]);
        if (low != high)
            kept.append(points[std::max(low, high)]);
        i = j;
    }
    return kept;
}

std::optional<double> lineValue(const Row &row, int line)
{
    if (line < Spread) {
        if (line >= row.cells)
            return std::nullopt;
        return row.cellV[size_t(line)];
    }
    switch (line) {
    case Spread: {
        // One cell has no spread; giving none breaks the line instead of drawing a false 0.
        if (row.cells < 2)
            return std::nullopt;
        return Record::summariseCells(row.cellV.data(), row.cells).spread
            * StatusTable::row(StatusTable::Field::CellVoltage).wirePerUnit;
    }
    case Current:
        return row.currentA;
    case StateOfCharge:
        return row.stateOfCharge;
    default:
        return row.temperatureC;
    }
}

// m_taken and m_interval are built from m_times, which `times` has been moved into, so m_times
// must stay declared before them. An empty range or no columns falls back to row by row, and the
// width of 1 avoids a division by zero.
LineBuilder::LineBuilder(QVector<qint64> times, qint64 from, qint64 to, int columns)
    : m_times(std::move(times))
    , m_taken(size_t(m_times.size()), false)
    , m_from(from)
    , m_interval(medianInterval(m_times))
    , m_perColumn(columns > 0 && to > from ? double(to - from) / columns : 1)
    , m_byColumn(columns > 0 && to > from && m_times.size() > 2 * columns)
{
    // One column more than asked for: a row exactly at `to` comes out at index `columns`.
    if (m_byColumn)
        m_columns.assign(LineCount, std::vector<Column>(size_t(columns) + 1));
    else
        m_rows.resize(m_times.size());
}

// Only for the column mode, as m_columns is empty otherwise. Clamping keeps times outside the
// range within the vector.
int LineBuilder::columnOf(qint64 ms) const
{
    const double column = std::floor(double(ms - m_from) / m_perColumn);
    return int(std::clamp(column, 0.0, double(m_columns.front().size() - 1)));
}

void LineBuilder::add(const Row &row)
{
    const auto at = std::lower_bound(m_times.begin(), m_times.end(), row.ms);
    if (at == m_times.end() || *at != row.ms)
        return; // outside the picture
    const size_t index = size_t(at - m_times.begin());
    if (m_taken[index])
        return; // the same time from another log, or again in this one
    m_taken[index] = true;
    m_cells = std::max(m_cells, row.cells);
    if (!m_byColumn) {
        // The slot comes from the sorted times, so m_rows ends up in order of time however the
        // rows arrive. Slots are not marked as filled for lines(), so each time given needs its
        // row.
        m_rows[int(index)] = row;
        return;
    }
    const int c = columnOf(row.ms);
    for (int line = 0; line < LineCount; ++line) {
        Column &column = m_columns[size_t(line)][size_t(c)];
        const std::optional<double> y = lineValue(row, line);
        if (!y) {
            column.broken = true;
            continue;
        }
        const qint64 t = row.ms;
        if (!column.any) {
            // Takes over `broken`, which an earlier row without a value may already have set.
            column = Column {true, column.broken, *y, *y, t, t, t, t};
            continue;
        }
        // The earliest of equal values, as rows in their order would keep.
        if (*y < column.lowY || (*y == column.lowY && t < column.lowT)) {
            column.lowY = *y;
            column.lowT = t;
        }
        if (*y > column.highY || (*y == column.highY && t < column.highT)) {
            column.highY = *y;
            column.highT = t;
        }
        column.firstT = std::min(column.firstT, t);
        column.lastT = std::max(column.lastT, t);
    }
}

QVector<Pieces> LineBuilder::lines() const
{
    QVector<Pieces> all(LineCount);
    if (!m_byColumn) {
        for (int line = 0; line < LineCount; ++line)
            all[line] = pieces(m_rows, [line](const Row &row) { return lineValue(row, line); });
        return all;
    }
    for (int line = 0; line < LineCount; ++line) {
        Pieces &drawn = all[line];
        QVector<QPointF> piece;
        const Column *last = nullptr;
        bool brokenSince = false; // a column without values but with a break since `last`
        for (const Column &column : m_columns[size_t(line)]) {
            if (!column.any) {
                brokenSince = brokenSince || column.broken;
                continue;
            }
            // The gap runs from the last row of one column to the first of the next, not between
            // their extremes, which may lie further apart. A missing value anywhere in either
            // column also breaks the line, since its place among the values is not kept.
            if (last
                && (brokenSince || last->broken || column.broken
                    || isHole(column.firstT - last->lastT, m_interval))) {
                drawn.append(piece);
                piece.clear();
            }
            const QPointF low(double(column.lowT), column.lowY);
            const QPointF high(double(column.highT), column.highY);
            piece.append(column.lowT <= column.highT ? low : high);
            // Equal times mean one row is both lowest and highest, so a single point is enough.
            if (column.lowT != column.highT)
                piece.append(column.lowT < column.highT ? high : low);
            last = &column;
            brokenSince = false;
        }
        if (!piece.isEmpty())
            drawn.append(piece);
    }
    return all;
}

} // namespace Plot
