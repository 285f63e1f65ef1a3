#pragma once

// tessamo-plot on a day's log (43,200 rows at 2 s): the time and peak memory of a PNG at
// the default size, the size of the SVG.

#include <QString>
#include <QVector>

namespace bench {

struct PlotRun
{
    bool ok = false;
    QString error;
    QVector<double> pngSeconds; // wall time of each run
    QVector<double> pngPeakMb; // the child's own peak resident memory
    qint64 svgBytes = 0;
    qint64 pdfBytes = 0;
};

PlotRun runPlot(const QString &program, int runs);

} // namespace bench
