/*
 * Draws a station's run as one page: running counts of passes and failures with the first-pass
 * yield on top, and below it a grid of histograms, one per check. buildStationFigure makes one
 * pass over the boards for the counts, feeds a tally for the yield and capability figures, then
 * lays out the panels and fills each in turn. The helpers above it set up a framed plot, its
 * curves, bars and scales. Plot items are created with new and attached, after which the plot owns
 * and deletes them. The run must hold at least one board, as its first and last times set the time
 * axis.
 */
#include "tools/plot/station.h"

#include "record/reporttally.h"
#include "tools/plot/timeaxis.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_widget.h>
#include <qwt_symbol.h>

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {

// The part of the page's height that the time line takes; the rows of histograms share the other
// 0.66.
constexpr double TimeShare = 0.34;
constexpr int MostColumns = 3;

const QColor LimitColour(0x99, 0x00, 0x00);

// `whole`: a count, ticked in whole numbers.
void setLinearAxis(QwtPlot *plot, int axis, double low, double high, int steps, bool whole = false)
{
    // A range of no width cannot be divided into steps, so it is widened by half a unit each way:
    // 3 to 3 becomes 2.5 to 3.5.
    if (high - low < 1e-9) {
        low -= 0.5;
        high += 0.5;
    }
    double step = 0;
    QwtLinearScaleEngine engine;
    // Rounds low and high outward to whole steps and sets step, all three through references; the
    // division below uses the rounded values.
    engine.autoScale(steps, low, high, step);
    // Few boards would give ticks at fractions of a board: 0 to 1 in six steps comes out at 0.2,
    // and is raised to 1 here.
    if (whole && step < 1) {
        step = 1;
        high = std::ceil(high);
    }
    plot->setAxisScaleDiv(axis, engine.divideScale(low, high, steps, 5, step));
}

QwtPlot *framed(Figure &figure, const QRectF &place, int column)
{
    QwtPlot *plot = figure.addPlot(place, column);
    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(0xd8, 0xd8, 0xd8), 0, Qt::SolidLine);
    grid->attach(plot);
    plot->insertLegend(new QwtLegend, QwtPlot::TopLegend);
    return plot;
}

void addCount(QwtPlot *plot, const QString &title, const QColor &colour,
              const QVector<QPointF> &points)
{
    auto *curve = new QwtPlotCurve(title);
    curve->setStyle(QwtPlotCurve::Steps);
    // With this attribute a step runs level to the next point and then jumps, so a count keeps its
    // value until the board that changes it.
    curve->setCurveAttribute(QwtPlotCurve::Inverted);
    curve->setPen(colour, 2);
    curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(colour), QPen(colour), QSize(5, 5)));
    curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    curve->setSamples(points);
    curve->attach(plot);
}

void addHistogram(QwtPlot *plot, const QString &title, const QColor &colour,
                  const QVector<QwtIntervalSample> &bins)
{
    auto *histogram = new QwtPlotHistogram(title);
    histogram->setStyle(QwtPlotHistogram::Columns);
    QColor fill = colour;
    // Passed and failed bars are drawn over each other in one panel; the translucent fill lets the
    // rear ones show through.
    fill.setAlpha(0xc0);
    histogram->setBrush(fill);
    histogram->setPen(QPen(colour.darker(130), 0));
    histogram->setSamples(bins);
    histogram->attach(plot);
}

// The scale of six steps, with a label on every second (third...) tick where that many
// labels would run into each other across `pixels`; the others stay as ticks.
void setLabelledAxis(QwtPlot *plot, int axis, double low, double high, double pixels)
{
    setLinearAxis(plot, axis, low, high, 6);
    const QwtScaleDiv division = plot->axisScaleDiv(axis);
    const QList<double> majors = division.ticks(QwtScaleDiv::MajorTick);
    const QFontMetricsF metrics(plot->axisWidget(axis)->font());
    const QwtScaleDraw *draw = plot->axisScaleDraw(axis);
    // The width of every n-th label as the axis would print it, with two average characters of
    // space for each.
    const auto widthOf = [&](int every) {
        double widths = 0;
        for (int i = 0; i < majors.size(); i += every)
            widths += metrics.horizontalAdvance(draw->label(majors[i]).text())
                + 2 * metrics.averageCharWidth();
        return widths;
    };
    int every = 1;
    // Ends at the latest when a single label is left. With seven ticks, `every` 2 keeps the labels
    // of ticks 0, 2, 4 and 6.
    while (every < majors.size() && widthOf(every) > pixels)
        ++every;
    if (every == 1)
        return;
    QList<double> kept;
    QList<double> minor = division.ticks(QwtScaleDiv::MinorTick);
    // Only major ticks get a label, so the ticks passed over are moved to the minor ones, which
    // keeps their marks on the scale.
    for (int i = 0; i < majors.size(); ++i)
        (i % every == 0 ? kept : minor).append(majors[i]);
    // The former major ticks were appended at the end, so the list is put back in order.
    std::sort(minor.begin(), minor.end());
    plot->setAxisScaleDiv(axis,
                          QwtScaleDiv(division.lowerBound(), division.upperBound(), minor,
                                      division.ticks(QwtScaleDiv::MediumTick), kept));
}

} // namespace

void buildStationFigure(Figure &figure, const StationRun &run, const QString &name,
                        const QSize &size)
{
    int passed = 0;
    // Both counts start from nothing at the first board.
    QVector<QPointF> passes {QPointF(double(run.boards.first().ms), 0)};
    // The starting point makes the list one longer than the failures so far, so its size is the
    // next count: the first failure is drawn at 1. The same extra point is taken off again for
    // `failed`.
    QVector<QPointF> failures {passes.first()};
    for (const Board &board : run.boards) {
        if (board.passed)
            passes.append(QPointF(double(board.ms), ++passed));
        else
            failures.append(QPointF(double(board.ms), failures.size()));
    }
    const int failed = int(failures.size()) - 1;
    const qint64 from = run.boards.first().ms;
    qint64 to = run.boards.last().ms;
    // A single board, or boards all at one time, would leave the time axis without width; it gets
    // one second.
    if (to <= from)
        to = from + 1000;

    Record::ReportTally tally;
    // A board without an entry in attempts counts as a first attempt.
    for (int i = 0; i < run.boards.size(); ++i)
        tally.add(run.boards[i], run.attempts.value(i, 1));
    const Record::Summary summary = tally.summary();

    QwtPlot *timeline = framed(figure, QRectF(0, 0, 1, TimeShare), -1);
    figure.setTitle(
        QStringLiteral("%1 — %2 to %3 (%4), %5 boards: %6 passed, %7 failed%8")
            .arg(name,
                 QDateTime::fromMSecsSinceEpoch(from).toString(
                     QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 QDateTime::fromMSecsSinceEpoch(to).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 utcOffsetText(from))
            .arg(run.boards.size())
            .arg(passed)
            .arg(failed)
            .arg(summary.firstPassYield()
                     ? QStringLiteral("; first-pass yield %1 % (%2 of %3 boards)")
                           .arg(*summary.firstPassYield() * 100, 0, 'f', 1)
                           .arg(summary.firstPass)
                           .arg(summary.boards)
                     : QString()));
    setTimeAxis(timeline, timeDivision(from, to), true);
    // Palette colours 2 and 3 stand for passed and failed in the histograms as well, so the two
    // must be changed together.
    addCount(timeline, QStringLiteral("passed (running count)"), paletteColour(2), passes);
    addCount(timeline, QStringLiteral("failed (running count)"), paletteColour(3), failures);
    setLinearAxis(timeline, QwtPlot::yLeft, 0, std::max(passed, failed), 6, true);
    timeline->setAxisTitle(QwtPlot::yLeft, QStringLiteral("boards"));
    // The share of the boards so far that passed the first time, against its own axis.
    QVector<QPointF> yields;
    for (const Record::YieldPoint &p : Record::firstPassYieldOverTime(run.boards, run.attempts))
        yields.append(QPointF(double(p.ms), p.yield * 100));
    if (!yields.isEmpty()) {
        // It holds until the last line, retests after the last new board included.
        yields.append(QPointF(double(run.boards.last().ms), yields.last().y()));
        timeline->enableAxis(QwtPlot::yRight);
        auto *curve = new QwtPlotCurve(QStringLiteral("first-pass yield (%, right)"));
        curve->setStyle(QwtPlotCurve::Steps);
        curve->setCurveAttribute(QwtPlotCurve::Inverted);
        curve->setPen(paletteColour(0), 1.5);
        curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
        // Without this the percentages would be drawn against the count of boards on the left.
        curve->setYAxis(QwtPlot::yRight);
        curve->setSamples(yields);
        curve->attach(timeline);
        // Above 100, so that a yield of 100 % stands clear of the frame.
        timeline->setAxisScale(QwtPlot::yRight, 0, 105, 20);
        timeline->setAxisTitle(QwtPlot::yRight, QStringLiteral("first-pass yield (%)"));
    }

    const auto checks = valuesByCheck(run);
    if (checks.isEmpty())
        return;
    const int columns = std::min<int>(MostColumns, checks.size());
    // Rounds up, so a last row that is not full still gets its place: 7 checks in 3 columns take 3
    // rows, each 0.22 of the page high. Fewer than three checks spread over the whole width.
    const int rows = (checks.size() + columns - 1) / columns;
    const double height = (1.0 - TimeShare) / rows;
    // What a panel has for its canvas: its share of the page below the title, less a
    // legend's line, the labels and the title of its time axis; across, less the count's
    // axis.
    const QFontMetricsF metrics(QApplication::font());
    QFont bold = QApplication::font();
    bold.setBold(true);
    const double titleWidth = QFontMetricsF(bold).horizontalAdvance(QStringLiteral("boards"));
    const double canvasHeight
        = (size.height() - 3 * metrics.height() * 1.3) * height - 4.5 * metrics.height();
    const double panelWidth = double(size.width()) / columns - 6 * metrics.height();
    for (int i = 0; i < checks.size(); ++i) {
        const QString &check = checks[i].first;
        const CheckValues &v = checks[i].second;
        const int column = i % columns;
        QwtPlot *plot = framed(figure,
                               QRectF(double(column) / columns, TimeShare + (i / columns) * height,
                                      1.0 / columns, height),
                               column);
        // One range for both lists, so that the bars of passed and failed boards cover the same
        // intervals and can be compared.
        const Range range = histogramRange(v);
        const double low = range.low;
        const double high = range.high;
        addHistogram(plot, QStringLiteral("passed"), paletteColour(2), binned(v.passed, range));
        if (!v.failed.isEmpty())
            addHistogram(plot, QStringLiteral("failed"), paletteColour(3), binned(v.failed, range));
        // Starts at 1 so that the axis keeps a height when the bins are empty. The bars overlap
        // rather than stack, so the taller of the two counts, not their sum.
        int tallest = 1;
        for (const auto *list : {&v.passed, &v.failed})
            for (const QwtIntervalSample &bin : binned(*list, range))
                tallest = std::max(tallest, int(bin.value));
        for (int k = 0; k < v.limits.size(); ++k) {
            auto *marker = new QwtPlotMarker;
            marker->setLineStyle(QwtPlotMarker::VLine);
            marker->setLinePen(LimitColour, 1.5, Qt::DashLine);
            marker->setXValue(v.limits[k]);
            QwtText label(QStringLiteral("limit %1").arg(v.limits[k]));
            label.setColor(LimitColour);
            marker->setLabel(label);
            // Labels of neighbouring limits stand at different heights, on the side of the
            // line with room for them.
            const Qt::Alignment side
                = v.limits[k] > low / 2 + high / 2 ? Qt::AlignLeft : Qt::AlignRight;
            marker->setLabelAlignment(side | (k % 2 ? Qt::AlignVCenter : Qt::AlignTop));
            marker->setLabelOrientation(Qt::Horizontal);
            marker->attach(plot);
        }
        setLabelledAxis(plot, QwtPlot::xBottom, low, high, panelWidth);
        // Leaves at least 15 % free above the tallest bar: 20 boards ask for an axis to 23.
        setLinearAxis(plot, QwtPlot::yLeft, 0, tallest * 1.15, 4, true);
        // Beside the name, how capable the check is against each of its limits.
        QwtText title(check);
        // A check without figures keeps its bare name. One marked figure is enough to colour the
        // whole title like the limits.
        for (const Record::Capability &c : summary.capability) {
            if (c.check != check || c.figures.isEmpty())
                continue;
            QStringList figures;
            bool marked = false;
            for (const Record::LimitFigure &f : c.figures) {
                figures << Record::figureText(f);
                marked = marked || f.marked();
            }
            title.setText(
                QStringLiteral("%1   Cpk %2").arg(check, figures.join(QStringLiteral(", "))));
            if (marked)
                title.setColor(LimitColour);
        }
        plot->setAxisTitle(QwtPlot::xBottom, title);
        // A panel too low for its vertical title would show a piece of it: the time line's
        // axis names the count.
        if (canvasHeight >= titleWidth)
            plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("boards"));
    }
}

} // namespace Plot
