/*
 * Writes one synthetic day's log into a temporary directory and runs the program on it repeatedly
 * for a PNG, keeping time and peak memory, then once each for SVG and PDF, keeping only the file
 * sizes. The first failure returns early, with ok still false.
 */
#include "tools/bench/plotrun.h"

#include "harness/plotlogs.h"
#include "tools/bench/child.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace bench {

PlotRun runPlot(const QString &program, int runs)
{
    PlotRun run;
    QTemporaryDir dir;
    const QString log = dir.filePath("day.csv");
    {
        // The inner scope closes the file, so that its buffered rows are written out before a
        // child reads them.
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(csvLog(dayOfRows(QDateTime::currentDateTime().addDays(-1)))) <= 0) {
            run.error = "cannot write the day's log";
            return run;
        }
    }
    for (int i = 0; i < runs; ++i) {
        const Child c = runChild(program, {log, "-o", dir.filePath("day.png")});
        if (!c.ok) {
            run.error = program + " failed on the day's log";
            return run;
        }
        run.pngSeconds << c.seconds;
        run.pngPeakMb << c.peakMb;
    }
    for (const char *suffix : {"svg", "pdf"}) {
        const QString out = dir.filePath(QString("day.") + suffix);
        if (!runChild(program, {log, "-o", out}).ok) {
            run.error = program + " failed on the day's log";
            return run;
        }
        (QByteArray(suffix) == "svg" ? run.svgBytes : run.pdfBytes) = QFileInfo(out).size();
    }
    run.ok = true;
    return run;
}

} // namespace bench
