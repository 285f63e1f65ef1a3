#include "tools/plot/logpicture.h"

#include "link/wire/statustable.h"
#include "record/cellsummary.h"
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
constexpr double CurrentShare = 0.27;

const QColor SpreadColour(0xa0, 0xa0, 0xa0);
const QColor LimitColour(0x99, 0x00, 0x00);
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

struct Bounds
{
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    void add(double value)
    {
        low = std::min(low, value);
        high = std::max(high, value);
    }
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
    const int steps = std::clamp(int(pixels / PixelsPerTick), 2, 8);
    if (bounds.empty())
        bounds = {0, 1};
    double span = bounds.high - bounds.low;
    if (span < smallestSpan) {
        const double middle = (bounds.low + bounds.high) / 2;
        bounds = {middle - smallestSpan / 2, middle + smallestSpan / 2};
        span = smallestSpan;
    }
    double low = fromZero ? 0 : bounds.low - span * 0.05;
    double high = bounds.high + span * 0.05;
    double step = 0;
    QwtLinearScaleEngine engine;
    engine.autoScale(steps, low, high, step);
    plot->setAxisScaleDiv(axis, engine.divideScale(low, high, steps, 5, step));
}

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

// One quantity's line in its pieces; `behind`: thinner, and under the panel's other lines.
void addLine(QwtPlot *plot, const QString &title, const QColor &colour, int axis,
             const QVector<QVector<QPointF>> &pieces, const LogPicture &picture,
             bool behind = false)
{
    const double width = behind ? 1.0 : 1.5;
    bool first = true;
    for (const QVector<QPointF> &piece : pieces) {
        auto *curve = new QwtPlotCurve(title);
        curve->setPen(colour, width);
        curve->setRenderHint(QwtPlotItem::RenderAntialiased);
        curve->setLegendIconSize(QSize(24, 8));
        if (behind)
            curve->setZ(curve->z() - 1);
        curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
        // One legend entry per quantity, whatever number of pieces the holes cut it into.
        curve->setItemAttribute(QwtPlotItem::Legend, first);
        if (piece.size() == 1)
            curve->setSymbol(
                new QwtSymbol(QwtSymbol::Ellipse, QBrush(colour), QPen(colour), QSize(5, 5)));
        curve->setSamples(
            thinned(piece, double(picture.from), double(picture.to), picture.columns));
        curve->setYAxis(axis);
        curve->attach(plot);
        first = false;
    }
    if (first) {
        // Nothing to draw, but the reader still sees which colour it would have had.
        auto *curve = new QwtPlotCurve(title);
        curve->setPen(colour, width);
        curve->setLegendIconSize(QSize(24, 8));
        curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
        curve->setYAxis(axis);
        curve->attach(plot);
    }
}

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

void addHoles(QwtPlot *plot, const QVector<Span> &spans, bool inLegend)
{
    for (const Span &span : spans) {
        auto *zone = new HoleZone;
        zone->setTitle(QStringLiteral("no rows"));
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

QString clock(qint64 ms, bool withDate)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    return when.toString(withDate ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                  : QStringLiteral("HH:mm:ss"));
}

} // namespace

QString titleOf(const LogPicture &p)
{
    const QDate first = QDateTime::fromMSecsSinceEpoch(p.from).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(p.to).date();
    QString zone = utcOffsetText(p.from);
    if (utcOffsetText(p.to) != zone)
        zone += QStringLiteral(" to ") + utcOffsetText(p.to);
    return QStringLiteral("%1 — %2 to %3 (%4), %5 %6")
        .arg(p.name, clock(p.from, true), clock(p.to, first != last), zone)
        .arg(p.rows.size())
        .arg(p.rows.size() == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
}

void buildLogFigure(Figure &figure, const LogPicture &p)
{
    const QString volt = unitOf(Field::CellVoltage);
    const QString degree = unitOf(Field::Temperature);
    int cells = 0;
    for (const Row &row : p.rows)
        cells = std::max(cells, row.cells);
    const QVector<Span> spans = holes(p.rows, p.from, p.to);
    const QwtScaleDiv time = timeDivision(p.from, p.to);
    const double rest = 1.0 - CellShare - CurrentShare;

    // Cells, their spread, the voltage thresholds.
    QwtPlot *cellPlot = panel(figure, 0, CellShare);
    figure.setTitle(titleOf(p));
    setTimeAxis(cellPlot, time, false);
    Bounds volts;
    for (int i = 0; i < cells; ++i) {
        const auto piecesOfCell = pieces(p.rows, [i](const Row &row) -> std::optional<double> {
            if (i >= row.cells)
                return std::nullopt;
            return row.cellV[size_t(i)];
        });
        for (const auto &piece : piecesOfCell)
            for (const QPointF &point : piece)
                volts.add(point.y());
        addLine(cellPlot, QStringLiteral("cell %1").arg(i + 1), paletteColour(i), QwtPlot::yLeft,
                piecesOfCell, p);
    }
    volts.add(p.limits.underV);
    volts.add(p.limits.overV);
    setValueAxis(cellPlot, QwtPlot::yLeft, volts, 0.1, CellShare * p.rowsOfPixels);
    cellPlot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("cells (%1)").arg(volt));
    addLimit(
        cellPlot, p.limits.overV,
        QStringLiteral("over-voltage %1 %2").arg(p.limits.overV.value_or(0), 0, 'f', 3).arg(volt),
        Qt::AlignBottom);
    addLimit(
        cellPlot, p.limits.underV,
        QStringLiteral("under-voltage %1 %2").arg(p.limits.underV.value_or(0), 0, 'f', 3).arg(volt),
        Qt::AlignTop);
    if (cells > 1) {
        const auto spread = pieces(p.rows, [](const Row &row) -> std::optional<double> {
            if (row.cells < 2)
                return std::nullopt;
            return Record::summariseCells(row.cellV.data(), row.cells).spread
                * StatusTable::row(Field::CellVoltage).wirePerUnit;
        });
        Bounds mv {0, 10};
        for (const auto &piece : spread)
            for (const QPointF &point : piece)
                mv.add(point.y());
        addLine(cellPlot, QStringLiteral("spread, highest − lowest (mV, right)"), SpreadColour,
                QwtPlot::yRight, spread, p, true);
        cellPlot->enableAxis(QwtPlot::yRight);
        setValueAxis(cellPlot, QwtPlot::yRight, {0, mv.high}, 10, CellShare * p.rowsOfPixels, true);
        cellPlot->setAxisTitle(QwtPlot::yRight, QStringLiteral("spread (mV)"));
    }
    addHoles(cellPlot, spans, true);

    // Current and state of charge.
    QwtPlot *currentPlot = panel(figure, CellShare, CurrentShare);
    setTimeAxis(currentPlot, time, false);
    const auto current
        = pieces(p.rows, [](const Row &row) -> std::optional<double> { return row.currentA; });
    Bounds amps {0, 0}; // zero always shows: which way the current flows
    for (const Row &row : p.rows)
        amps.add(row.currentA);
    addLine(currentPlot, QStringLiteral("current (%1, charging +)").arg(unitOf(Field::Current)),
            paletteColour(0), QwtPlot::yLeft, current, p);
    setValueAxis(currentPlot, QwtPlot::yLeft, amps, 0.1, CurrentShare * p.rowsOfPixels);
    currentPlot->setAxisTitle(QwtPlot::yLeft,
                              QStringLiteral("current (%1)").arg(unitOf(Field::Current)));
    addLine(
        currentPlot,
        QStringLiteral("state of charge (%1, right)").arg(unitOf(Field::StateOfCharge)),
        paletteColour(1), QwtPlot::yRight,
        pieces(p.rows, [](const Row &row) -> std::optional<double> { return row.stateOfCharge; }),
        p);
    currentPlot->enableAxis(QwtPlot::yRight);
    currentPlot->setAxisScale(QwtPlot::yRight, 0, 100, 25);
    currentPlot->setAxisTitle(QwtPlot::yRight,
                              QStringLiteral("charge (%1)").arg(unitOf(Field::StateOfCharge)));
    addHoles(currentPlot, spans, false);

    // Temperature and its limits.
    QwtPlot *heatPlot = panel(figure, CellShare + CurrentShare, rest);
    setTimeAxis(heatPlot, time, true);
    Bounds degrees;
    for (const Row &row : p.rows)
        degrees.add(row.temperatureC);
    degrees.add(p.limits.lowC);
    degrees.add(p.limits.highC);
    addLine(
        heatPlot, QStringLiteral("temperature (%1)").arg(degree), paletteColour(3), QwtPlot::yLeft,
        pieces(p.rows, [](const Row &row) -> std::optional<double> { return row.temperatureC; }),
        p);
    setValueAxis(heatPlot, QwtPlot::yLeft, degrees, 2, rest * p.rowsOfPixels);
    heatPlot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("temp. (%1)").arg(degree));
    addLimit(heatPlot, p.limits.highC,
             QStringLiteral("high temperature %1 %2").arg(p.limits.highC.value_or(0)).arg(degree),
             Qt::AlignBottom);
    addLimit(heatPlot, p.limits.lowC,
             QStringLiteral("low temperature %1 %2").arg(p.limits.lowC.value_or(0)).arg(degree),
             Qt::AlignTop);
    addHoles(heatPlot, spans, false);
}

} // namespace Plot
