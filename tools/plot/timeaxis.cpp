/*
 * Gives plots a bottom axis in local time. The caller gets a division from timeDivision and hands
 * it to setTimeAxis, so plots given the same division have the same ticks. The axis title states
 * the UTC offset that the labels are to be read with.
 */
#include "tools/plot/timeaxis.h"

#include "record/statusformat.h"

#include <QDateTime>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <cstdlib>

namespace Plot {

namespace {

// Hours and minutes on every tick; a tick at midnight names its day instead.
class LocalTimeDraw : public QwtDateScaleDraw
{
public:
    LocalTimeDraw() : QwtDateScaleDraw(Qt::LocalTime)
    {
        setDateFormat(QwtDate::Millisecond, QStringLiteral("hh:mm:ss.zzz"));
        setDateFormat(QwtDate::Second, QStringLiteral("hh:mm:ss"));
        setDateFormat(QwtDate::Minute, QStringLiteral("hh:mm"));
        setDateFormat(QwtDate::Hour, QStringLiteral("hh:mm"));
        setDateFormat(QwtDate::Day, QStringLiteral("ddd d MMM"));
        setDateFormat(QwtDate::Week, QStringLiteral("d MMM"));
        setDateFormat(QwtDate::Month, QStringLiteral("MMM yyyy"));
        setDateFormat(QwtDate::Year, QStringLiteral("yyyy"));
    }

protected:
    // Qwt asks for a format tick by tick, so ticks at 23:00, 00:00 and 01:00 read as a time, a
    // date and a time.
    QString dateFormatOfDate(const QDateTime &when, QwtDate::IntervalType type) const override
    {
        if ((type == QwtDate::Hour || type == QwtDate::Minute) && when.time() == QTime(0, 0))
            return QStringLiteral("ddd d MMM");
        return QwtDateScaleDraw::dateFormatOfDate(when, type);
    }
};

} // namespace

QString utcOffsetText(qint64 ms)
{
    return QStringLiteral("UTC") + Record::utcOffset(QDateTime::fromMSecsSinceEpoch(ms));
}

QwtScaleDiv timeDivision(qint64 from, qint64 to)
{
    QwtDateScaleEngine engine(Qt::LocalTime);
    return engine.divideScale(double(from), double(to), 10, 6);
}

void setTimeAxis(QwtPlot *plot, const QwtScaleDiv &division, bool labelled)
{
    // The plot takes ownership of the engine and the draw. Setting an engine invalidates the
    // axis's current division, so the division has to be set after it.
    plot->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    plot->setAxisScaleDraw(QwtPlot::xBottom, new LocalTimeDraw);
    plot->setAxisScaleDiv(QwtPlot::xBottom, division);
    plot->enableAxis(QwtPlot::xBottom, labelled);
    if (labelled) {
        const qint64 from = qint64(division.lowerBound());
        const qint64 to = qint64(division.upperBound());
        // The offset can differ between the two ends, as when the clocks change within the span;
        // the title then names both.
        QString zone = utcOffsetText(from);
        if (utcOffsetText(to) != zone)
            zone += QStringLiteral(" to ") + utcOffsetText(to);
        plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("local time (%1)").arg(zone));
    }
}

} // namespace Plot
