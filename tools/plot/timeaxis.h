#pragma once

// A time axis in the local time zone, shared by the panels of a picture.

#include <QString>

class QwtPlot;
class QwtScaleDiv;

namespace Plot {

// "UTC+02:00" at that moment.
QString utcOffsetText(qint64 ms);

// Ticks for the span: seconds, minutes, hours or days as it needs.
QwtScaleDiv timeDivision(qint64 from, qint64 to);

// The plot's bottom axis shows `division` with local time labels; `labelled` false keeps
// the ticks for its grid but no axis.
void setTimeAxis(QwtPlot *plot, const QwtScaleDiv &division, bool labelled);

} // namespace Plot
