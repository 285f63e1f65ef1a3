#pragma once

// A station's report (JSON lines, one board each) read back, and the histogram of a check's
// values: pure functions, text in, boards and counts out.

#include "record/reporttally.h"
#include "tools/plot/logread.h"

#include <QPair>
#include <QVector>
#include <qwt_samples.h>

namespace Plot {

// The bins of every check's histogram.
constexpr int HistogramBins = 24;

// A board's line as the report command reads it.
using Board = Record::ReportLine;

struct StationRun
{
    QVector<Board> boards; // by time
    QVector<int> attempts; // of each board's line, counted in the order of the file
    QVector<Skipped> skipped;
};

// Adds the boards of a report's text; lines that are not a board's record are skipped.
void readStationReport(const QByteArray &text, const QString &file, StationRun &into);

// The checks in the order they first appear, each with its values and distinct limits.
struct CheckValues
{
    QVector<double> passed;
    QVector<double> failed;
    QVector<double> limits;
};
QVector<QPair<QString, CheckValues>> valuesByCheck(const StationRun &run);

// The span a check's histogram covers: every value and limit with a margin around them,
// finite however far apart they lie (±1e308 in one report).
struct Range
{
    double low = 0;
    double high = 1;
};
Range histogramRange(const CheckValues &values);

// The counts of `values` in HistogramBins equal bins across `range`; a value outside it counts in
// the outer bin on its side.
QVector<QwtIntervalSample> binned(const QVector<double> &values, const Range &range);

} // namespace Plot
