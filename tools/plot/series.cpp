#include "tools/plot/series.h"

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {

// A stretch without rows longer than this many poll intervals is a hole.
constexpr qint64 HoleIntervals = 3;

bool isHole(qint64 gap, qint64 interval)
{
    return interval > 0 && gap > HoleIntervals * interval;
}

} // namespace

qint64 medianInterval(const QVector<Row> &rows)
{
    std::vector<qint64> gaps;
    for (int i = 1; i < rows.size(); ++i)
        if (rows[i].ms > rows[i - 1].ms)
            gaps.push_back(rows[i].ms - rows[i - 1].ms);
    if (gaps.empty())
        return 0;
    const auto middle = gaps.begin() + qsizetype(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return *middle;
}

QVector<Span> holes(const QVector<Row> &rows, qint64 from, qint64 to)
{
    QVector<Span> found;
    if (rows.isEmpty())
        return found;
    const qint64 interval = medianInterval(rows);
    if (isHole(rows.first().ms - from, interval))
        found.append({from, rows.first().ms});
    for (int i = 1; i < rows.size(); ++i)
        if (isHole(rows[i].ms - rows[i - 1].ms, interval))
            found.append({rows[i - 1].ms, rows[i].ms});
    if (isHole(to - rows.last().ms, interval))
        found.append({rows.last().ms, to});
    return found;
}

QVector<QVector<QPointF>> pieces(const QVector<Row> &rows, const Value &value)
{
    const qint64 interval = medianInterval(rows);
    QVector<QVector<QPointF>> all;
    QVector<QPointF> piece;
    qint64 last = 0;
    for (const Row &row : rows) {
        const std::optional<double> y = value(row);
        if (!piece.isEmpty() && (!y || isHole(row.ms - last, interval))) {
            all.append(piece);
            piece.clear();
        }
        if (y)
            piece.append(QPointF(double(row.ms), *y));
        last = row.ms;
    }
    if (!piece.isEmpty())
        all.append(piece);
    return all;
}

QVector<QPointF> thinned(const QVector<QPointF> &points, double x0, double x1, int columns)
{
    if (columns <= 0 || x1 <= x0 || points.size() <= 2 * columns)
        return points;
    const double perColumn = (x1 - x0) / columns;
    QVector<QPointF> kept;
    int i = 0;
    while (i < points.size()) {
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

} // namespace Plot
