/*
 * Draws a log as three stacked panels over one time scale: cell voltages with their spread,
 * current with state of charge, and temperature. buildLogFigure takes each line's pieces, gathers
 * the bounds of values and thresholds, sets the axes from them and attaches curves, limit lines
 * and shaded holes to plots that the figure owns. It only builds; the drawing happens when the
 * figure is painted, and Qwt then calls back into the curve class here, which keeps the pieces
 * apart.
 */
#include "tools/plot/logpicture.h"

#include "link/wire/statustable.h"
#include "tools/plot/series.h"
#include "tools/plot/timeaxis.h"

#include <QDateTime>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_scale_engine.h>
#include <qwt_symbol.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Plot {

namespace {

using StatusTable::Field;

// The unit the picture shows a field in: its base unit.
QString unitOf(Field field)
{
    return QString::fromUtf8(StatusTable::row(field).unit);
}

// The panels' shares of the page's height, top to bottom.
constexpr double CellShare = 0.46;
// The temperature panel gets what is left: 1 - 0.46 - 0.27 = 0.27.
constexpr double CurrentShare = 0.27;

const QColor SpreadColour(0xa0, 0xa0, 0xa0);
const QColor LimitColour(0x99, 0x00, 0x00);
// Partly transparent, so that the shade does not blot out what lies beneath it.
const QColor HoleColour(0x80, 0x80, 0x80, 0x48);

// A shaded stretch without rows; its legend entry shows the same shade.
class HoleZone : public QwtPlotZoneItem
{
public:
    QwtGraphic legendIcon(int, const QSizeF &size) const override
    {
        return defaultIcon(brush(), size);
    }
};

// Starts inside out, with low above high, so the first value sets both ends and "nothing added"
// can be told from a single value, where low equals high.
struct Bounds
{
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    void add(double value)
    {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    // An unset threshold leaves the bounds alone instead of pulling them towards zero.
    void add(const std::optional<double> &value)
    {
        if (value)
            add(*value);
    }
    bool empty() const { return low > high; }
};

// A labelled tick every this many pixels at most.
constexpr double PixelsPerTick = 40;

// Round ticks around the values, a little room above and below, never a flat scale;
// `pixels` is the panel's height, so that labels never crowd.
void setValueAxis(QwtPlot *plot, int axis, Bounds bounds, double smallestSpan, double pixels,
                  bool fromZero = false)
{
    // A panel 200 pixels high gets 5 steps; very low or very high panels are held to 2 and 8.
    const int steps = std::clamp(int(pixels / PixelsPerTick), 2, 8);
    if (bounds.empty())
        bounds = {0, 1};
    double span = bounds.high - bounds.low;
    // Widened around the middle: 3.70 to 3.72 with a smallest span of 0.1 becomes 3.66 to 3.76,
    // and the margins below make it 3.655 to 3.765. Without this, noise in a steady value would
    // fill the panel.
    if (span < smallestSpan) {
        const double middle = (bounds.low + bounds.high) / 2;
        bounds = {middle - smallestSpan / 2, middle + smallestSpan / 2};
        span = smallestSpan;
    }
    // An axis from zero gets no room below, so its lowest tick is zero itself.
    double low = fromZero ? 0 : bounds.low - span * 0.05;
    double high = bounds.high + span * 0.05;
    double step = 0;
    QwtLinearScaleEngine engine;
    // autoScale moves low and high outwards to round ticks and sets the step; divideScale must use
    // those results, not the bounds.
    engine.autoScale(steps, low, high, step);
    plot->setAxisScaleDiv(axis, engine.divideScale(low, high, steps, 5, step));
}

// Each panel spans the full width and stays in the figure's default column, which is what lines up
// the canvases. Grid and legend pass to the plot.
QwtPlot *panel(Figure &figure, double top, double height)
{
    QwtPlot *plot = figure.addPlot(QRectF(0, top, 1, height));
    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(0xd8, 0xd8, 0xd8), 0, Qt::SolidLine);
    grid->attach(plot);
    auto *legend = new QwtLegend;
    legend->setMaxColumns(8);
    plot->insertLegend(legend, QwtPlot::TopLegend);
    return plot;
}

// One quantity's line: its pieces, each drawn on its own (a piece of one point as a dot),
// as one curve with one legend entry, so that a log with many holes is not as many curves.
class PiecewiseCurve : public QwtPlotCurve
{
public:
    PiecewiseCurve(const QString &title, const QColor &colour, const Pieces &pieces)
        : QwtPlotCurve(title), m_dot(QwtSymbol::Ellipse, QBrush(colour), QPen(colour), QSize(5, 5))
    {
        QVector<QPointF> all;
        for (const QVector<QPointF> &piece : pieces) {
            all += piece;
            // Pieces of 3, 1 and 4 points give the ends 3, 4 and 8 in one joined sample list; the
            // piece of one point also turns on the second drawing pass.
            m_ends.append(all.size());
            m_hasDots = m_hasDots || piece.size() == 1;
        }
        setSamples(all);
    }

protected:
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect, int from, int to) const override
    {
        // Qwt passes a negative `to` for "up to the last point".
        if (to < 0)
            to = int(dataSize()) - 1;
        // One pen for every piece: the painter's state changes once, not per piece.
        painter->save();
        painter->setPen(pen());
        // One drawCurve call for each piece is what keeps a line from crossing a hole.
        forEachPiece(from, to, [&](int first, int last, bool) {
            drawCurve(painter, style(), xMap, yMap, canvasRect, first, last);
        });
        painter->restore();
        // A line through one point shows nothing, hence the dots. They come in a pass of their
        // own, after all lines, and a curve without such pieces skips it.
        if (!m_hasDots)
            return;
        painter->save();
        forEachPiece(from, to, [&](int first, int last, bool dot) {
            if (dot)
                drawSymbols(painter, m_dot, xMap, yMap, canvasRect, first, last);
        });
        painter->restore();
    }

    // Each piece's part of [from, to]; `dot`: a piece of one point.
    void forEachPiece(int from, int to, const std::function<void(int, int, bool)> &draw) const
    {
        // With ends 3, 4 and 8 and the range 2 to 5, `draw` gets 2 to 2, then 3 to 3 as a dot,
        // then 4 to 5. Whether it is a dot depends on the whole piece, not on the part in range,
        // so the clipped first piece is none. Empty pieces are passed over.
        int start = 0;
        for (const int end : m_ends) {
            const int first = std::max(start, from);
            const int last = std::min(end - 1, to);
            if (first <= last)
                draw(first, last, end - start == 1);
            start = end;
        }
    }

private:
    QwtSymbol m_dot;
    QVector<int> m_ends; // one past each piece's last point
    bool m_hasDots = false;
};

// One quantity's line in its pieces; `behind`: thinner, and under the panel's other lines.
// A line without points still has its legend entry: the reader sees which colour it would
// have had.
void addLine(QwtPlot *plot, const QString &title, const QColor &colour, int axis,
             const Pieces &pieces, bool behind = false)
{
    // Attaching hands the curve to the plot, which deletes it; the same holds for the markers and
    // zones below.
    auto *curve = new PiecewiseCurve(title, colour, pieces);
    curve->setPen(colour, behind ? 1.0 : 1.5);
    if (!pieces.isEmpty())
        curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve->setLegendIconSize(QSize(24, 8));
    // Items with a lower z are drawn first and so end up beneath the others.
    if (behind)
        curve->setZ(curve->z() - 1);
    curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    curve->setYAxis(axis);
    curve->attach(plot);
}

// Without a value no line is drawn. Callers word the label beforehand with 0 in place of an unset
// value, and this return keeps that text out of the picture.
void addLimit(QwtPlot *plot, const std::optional<double> &value, const QString &label,
              Qt::Alignment where)
{
    if (!value)
        return;
    auto *marker = new QwtPlotMarker;
    marker->setLineStyle(QwtPlotMarker::HLine);
    marker->setLinePen(LimitColour, 1, Qt::DashLine);
    marker->setYValue(*value);
    QwtText text(label);
    text.setColor(LimitColour);
    marker->setLabel(text);
    marker->setLabelAlignment(Qt::AlignRight | where);
    marker->attach(plot);
}

// With `inLegend` only the first zone gets a legend entry, as the flag is cleared after it;
// otherwise a log with many holes would repeat "no rows" for each.
void addHoles(QwtPlot *plot, const QVector<Span> &spans, bool inLegend)
{
    for (const Span &span : spans) {
        auto *zone = new HoleZone;
        zone->setTitle(QStringLiteral("no rows"));
        // A vertical zone fills the canvas from top to bottom, and its interval is in milliseconds
        // on the time axis.
        zone->setOrientation(Qt::Vertical);
        zone->setInterval(double(span.from), double(span.to));
        zone->setBrush(HoleColour);
        zone->setPen(QPen(Qt::NoPen));
        zone->setItemAttribute(QwtPlotItem::Legend, inLegend);
        zone->setLegendIconSize(QSize(24, 12));
        zone->attach(plot);
        inLegend = false;
    }
}

// Shown in the local time zone of the machine that draws the picture.
QString clock(qint64 ms, bool withDate)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    return when.toString(withDate ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                  : QStringLiteral("HH:mm:ss"));
}

} // namespace

// The end repeats the date only when it falls on another day than the start. The UTC offset is
// taken at both ends, since a change to or from summer time in between makes them differ, and then
// both are named.
QString titleOf(const LogPicture &p)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(p.from).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(p.to).date();
    QString zone = utcOffsetText(p.from);
    if (utcOffsetText(p.to) != zone)
        zone += QStringLiteral(" to ") + utcOffsetText(p.to);
    return QStringLiteral("%1 — %2 to %3 (%4), %5 %6")
        .arg(p.name, clock(p.from, true), clock(p.to, first != last), zone)
        .arg(p.rows)
        .arg(p.rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
}

namespace {

// The lowest and highest of a line's points.
Bounds boundsOf(const Pieces &pieces, Bounds bounds = {})
{
    // Widens the bounds passed in, so calls can be chained over several lines; without points they
    // come back unchanged.
    for (const auto &piece : pieces)
        for (const QPointF &point : piece)
            bounds.add(point.y());
    return bounds;
}

} // namespace

// Expects an empty figure, and `p.lines` filled at the fixed places used below: one entry per cell
// from FirstCell on, then the spread, current, charge and temperature at their own indexes.
void buildLogFigure(Figure &figure, const LogPicture &p)
{
    const QString volt = unitOf(Field::CellVoltage);
    const QString degree = unitOf(Field::Temperature);
    const int cells = p.cells;
    // Holes closer than a pixel column are one shade.
    const QVector<Span> spans = joined(p.holes, double(p.to - p.from) / std::max(1, p.columns));
    // One division serves all three panels; with the canvases aligned, an instant lies on the same
    // vertical line in each.
    const QwtScaleDiv time = timeDivision(p.from, p.to);
    const double rest = 1.0 - CellShare - CurrentShare;

    // Cells, their spread, the voltage thresholds.
    QwtPlot *cellPlot = panel(figure, 0, CellShare);
    figure.setTitle(titleOf(p));
    setTimeAxis(cellPlot, time, false);
    Bounds volts;
    for (int i = 0; i < cells; ++i) {
        const Pieces &piecesOfCell = p.lines[FirstCell + i];
        volts = boundsOf(piecesOfCell, volts);
        addLine(cellPlot, QStringLiteral("cell %1").arg(i + 1), paletteColour(i), QwtPlot::yLeft,
                piecesOfCell);
    }
    // Thresholds count towards the scale, so their lines are visible even when no cell comes near
    // them.
    volts.add(p.limits.underV);
    volts.add(p.limits.overV);
    setValueAxis(cellPlot, QwtPlot::yLeft, volts, 0.1, CellShare * p.rowsOfPixels);
    cellPlot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("cells (%1)").arg(volt));
    // The upper limit has its label under the line and the lower one above it, so both texts sit
    // on the inner side of the range.
    addLimit(
        cellPlot, p.limits.overV,
        QStringLiteral("over-voltage %1 %2").arg(p.limits.overV.value_or(0), 0, 'f', 3).arg(volt),
        Qt::AlignBottom);
    addLimit(
        cellPlot, p.limits.underV,
        QStringLiteral("under-voltage %1 %2").arg(p.limits.underV.value_or(0), 0, 'f', 3).arg(volt),
        Qt::AlignTop);
    // A single cell has no other to differ from, so its panel has no spread and no right axis.
    if (cells > 1) {
        const Pieces &spread = p.lines[Spread];
        // Starting from 0 to 10 keeps the right axis at 10 mV or more, so a spread of 2 mV stays
        // visibly small.
        const Bounds mv = boundsOf(spread, {0, 10});
        addLine(cellPlot, QStringLiteral("spread, highest − lowest (mV, right)"), SpreadColour,
                QwtPlot::yRight, spread, true);
        cellPlot->enableAxis(QwtPlot::yRight);
        setValueAxis(cellPlot, QwtPlot::yRight, {0, mv.high}, 10, CellShare * p.rowsOfPixels, true);
        cellPlot->setAxisTitle(QwtPlot::yRight, QStringLiteral("spread (mV)"));
    }
    // Holes shade every panel, but only this one names them in its legend.
    addHoles(cellPlot, spans, true);

    // Current and state of charge.
    QwtPlot *currentPlot = panel(figure, CellShare, CurrentShare);
    setTimeAxis(currentPlot, time, false);
    const Pieces &current = p.lines[Current];
    // Zero always shows: which way the current flows.
    const Bounds amps = boundsOf(current, {0, 0});
    addLine(currentPlot, QStringLiteral("current (%1, charging +)").arg(unitOf(Field::Current)),
            paletteColour(0), QwtPlot::yLeft, current);
    // At least 0.1 is spanned: a pack at rest gives bounds of 0 and 0, which become -0.05 to 0.05
    // before the margins.
    setValueAxis(currentPlot, QwtPlot::yLeft, amps, 0.1, CurrentShare * p.rowsOfPixels);
    currentPlot->setAxisTitle(QwtPlot::yLeft,
                              QStringLiteral("current (%1)").arg(unitOf(Field::Current)));
    addLine(currentPlot,
            QStringLiteral("state of charge (%1, right)").arg(unitOf(Field::StateOfCharge)),
            paletteColour(1), QwtPlot::yRight, p.lines[StateOfCharge]);
    currentPlot->enableAxis(QwtPlot::yRight);
    // A percentage has a fixed range, so this axis ignores the data, and the same height means the
    // same charge in every picture.
    currentPlot->setAxisScale(QwtPlot::yRight, 0, 100, 25);
    currentPlot->setAxisTitle(QwtPlot::yRight,
                              QStringLiteral("charge (%1)").arg(unitOf(Field::StateOfCharge)));
    addHoles(currentPlot, spans, false);

    // Temperature and its limits.
    QwtPlot *heatPlot = panel(figure, CellShare + CurrentShare, rest);
    setTimeAxis(heatPlot, time, true);
    // As with the voltages, the limits widen the scale. Without them, a steady 25 degrees would be
    // shown on at least 23.9 to 26.1: the smallest span of 2 around it, plus the margins.
    Bounds degrees = boundsOf(p.lines[Temperature]);
    degrees.add(p.limits.lowC);
    degrees.add(p.limits.highC);
    addLine(heatPlot, QStringLiteral("temperature (%1)").arg(degree), paletteColour(3),
            QwtPlot::yLeft, p.lines[Temperature]);
    setValueAxis(heatPlot, QwtPlot::yLeft, degrees, 2, rest * p.rowsOfPixels);
    heatPlot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("temp. (%1)").arg(degree));
    addLimit(heatPlot, p.limits.highC,
             QStringLiteral("high temperature %1 %2").arg(p.limits.highC.value_or(0)).arg(degree),
             Qt::AlignBottom);
    addLimit(heatPlot, p.limits.lowC,
             QStringLiteral("low temperature %1 %2").arg(p.limits.lowC.value_or(0)).arg(degree),
             Qt::AlignTop);
    // Added last, as in the other panels; no second legend entry is wanted here.
    addHoles(heatPlot, spans, false);
}

} // namespace Plot
