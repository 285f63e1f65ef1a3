#pragma once

// A station's report as one picture: passes and failures over time, and per check a
// histogram of its values with each limit it was held to.

#include "tools/plot/figure.h"
#include "tools/plot/stationread.h"

#include <QSize>

namespace Plot {

// `size`: the page in pixels, so that axis labels and titles get the room they need.
void buildStationFigure(Figure &figure, const StationRun &run, const QString &name,
                        const QSize &size);

} // namespace Plot
