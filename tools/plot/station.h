#pragma once

// A station's report (JSON lines, one board each) as one picture: passes and failures over
// time, and per check a histogram of its values with each limit it was held to.

#include "record/reporttally.h"
#include "tools/plot/figure.h"
#include "tools/plot/logread.h"

#include <QMap>

namespace Plot {

// A board's line as the report command reads it.
using CheckResult = Record::Check;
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

void buildStationFigure(Figure &figure, const StationRun &run, const QString &name);

} // namespace Plot
