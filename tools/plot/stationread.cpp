/*
 * Turns the text of a station's report into the numbers a picture needs. readStationReport parses
 * it line by line into the parallel lists of a StationRun, and valuesByCheck regroups those boards
 * by check. For one check, histogramRange then picks a finite span and binned counts a list of
 * values over it. Boards and attempts share their index, so whatever reorders one list must
 * reorder the other.
 */
#include "tools/plot/stationread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Plot {

namespace {

// Halves: neither they nor their difference overflow, whatever two doubles they are.
double half(double value)
{
    return value / 2;
}

} // namespace

// Infinities and NaN are passed over. The margin is 0.16 of half the span: values from 10 to 20
// give 5 * 0.16 = 0.8, so the range runs from 9.2 to 20.8.
Range histogramRange(const CheckValues &v)
{
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const QVector<double> *list : {&v.passed, &v.failed, &v.limits})
        for (double value : *list)
            if (std::isfinite(value)) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
    // Still inverted means that no finite value was found.
    if (low > high)
        return Range {};
    // Half a unit around one value, or a millionth of it where half a unit is lost in its
    // rounding.
    const double margin = std::max(
        {(half(high) - half(low)) * 0.16, 0.5, std::max(std::abs(low), std::abs(high)) * 1e-6});
    const double most = std::numeric_limits<double>::max();
    return Range {low < -most + margin ? -most : low - margin,
                  high > most - margin ? most : high + margin};
}

QVector<QwtIntervalSample> binned(const QVector<double> &values, const Range &range)
{
    // Weighting both ends avoids high - low, which can overflow; edge 0 is exactly low and the
    // last edge exactly high.
    const auto edge = [&](int i) {
        const double share = double(i) / HistogramBins;
        return range.low * (1 - share) + range.high * share;
    };
    QVector<QwtIntervalSample> bins;
    for (int i = 0; i < HistogramBins; ++i)
        bins.append(QwtIntervalSample(0, edge(i), edge(i + 1)));
    const double span = half(range.high) - half(range.low);
    for (double v : values) {
        if (std::isnan(v))
            continue;
        // Where v lies in [0, 1], clamped before it becomes a bin's number; then the bin
        // whose edges, as rounded, hold it.
        const double share = span > 0 ? (half(v) - half(range.low)) / span : 0;
        // A share of 1 would give bin 24, one past the end, hence the second clamp.
        int at = std::clamp(int(std::floor(std::clamp(share, 0.0, 1.0) * HistogramBins)), 0,
                            HistogramBins - 1);
        while (at > 0 && v < bins[at].interval.minValue())
            --at;
        while (at < HistogramBins - 1 && v > bins[at].interval.maxValue())
            ++at;
        bins[at].value += 1;
    }
    return bins;
}

void readStationReport(const QByteArray &text, const QString &file, StationRun &into)
{
    Record::AttemptCounter counter;
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Blank lines count too, so a skipped line is reported under its number in the file.
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        Board board;
        const QString problem = Record::readReportLine(line, board);
        if (problem.isEmpty()) {
            into.boards.append(board);
            into.attempts.append(counter.attempt(board));
        } else
            into.skipped.append({file, number, problem});
    }
    // Sorting indices lets one order rearrange both lists. The sort is stable, so boards with
    // equal times keep the order they were read in.
    QVector<int> order(into.boards.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return into.boards[a].ms < into.boards[b].ms; });
    QVector<Board> boards;
    QVector<int> attempts;
    for (int i : order) {
        boards.append(into.boards[i]);
        attempts.append(into.attempts[i]);
    }
    into.boards = boards;
    into.attempts = attempts;
}

QVector<QPair<QString, CheckValues>> valuesByCheck(const StationRun &run)
{
    QVector<QPair<QString, CheckValues>> all;
    for (const Board &board : run.boards) {
        for (const Record::Check &c : board.checks) {
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const auto &entry) { return entry.first == c.check; });
            if (it == all.end()) {
                all.append({c.check, CheckValues()});
                // Appending may move the list's storage, so the iterator is taken anew.
                it = all.end() - 1;
            }
            (c.passed ? it->second.passed : it->second.failed).append(c.value);
            if (!it->second.limits.contains(c.limit))
                it->second.limits.append(c.limit);
        }
    }
    return all;
}

} // namespace Plot
