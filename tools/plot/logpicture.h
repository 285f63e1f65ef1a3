#pragma once

// A log as three panels on one time axis: the cells and their spread; current and state of
// charge; temperature. Holes are shaded, thresholds drawn as labelled lines.

#include "tools/plot/figure.h"
#include "tools/plot/limits.h"
#include "tools/plot/logread.h"
#include "tools/plot/series.h"

namespace Plot {

struct LogPicture
{
    int rows = 0; // drawn, each time once
    int cells = 0; // the most any row has
    QVector<Span> holes;
    QVector<Pieces> lines; // by Line, thinned
    qint64 from = 0; // the time axis, ms since the epoch
    qint64 to = 0;
    QString name; // the title's first part
    Limits limits;
    int columns = 1600; // pixel columns across the page: lines are thinned to these
    int rowsOfPixels = 1000; // the page's height, for the number of ticks
};

// "NAME — 2024-05-01 14:03 to 16:10 (UTC+02:00), 3812 rows"
QString titleOf(const LogPicture &picture);

void buildLogFigure(Figure &figure, const LogPicture &picture);

} // namespace Plot
