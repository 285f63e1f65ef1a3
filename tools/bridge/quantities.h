#pragma once

// What the bridge publishes of a status answer: the state object's keys with their units,
// and for each quantity its Home Assistant entity and its Prometheus series. Every place
// that names a quantity reads it from here.

#include "link/linkframe.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>

namespace Bridge {

struct Quantity
{
    const char *object; // entity object id: "total_voltage"
    const char *name; // entity name: "Total voltage"
    const char *key; // key in the state object; cells index "cell_voltages_mv"
    const char *deviceClass; // Home Assistant's, or nullptr
    const char *stateClass; // "measurement", "total_increasing"
    const char *unit; // unit of the entity, or nullptr
    double scale; // state value x scale = value in `unit`
    int precision; // decimals shown
    const char *metric; // Prometheus series
    double metricScale; // state value x metricScale = value in the series' base unit
    const char *help;
};

// The board-level quantities, then the one for each cell (its key is a list).
const QList<Quantity> &boardQuantities();
const Quantity &cellQuantity();

// The status answer as one state object: the command-line tool's status keys plus
// "time", "power_w", "cell_min_mv", "cell_max_mv" and "cell_spread_mv".
QJsonObject stateJson(const LinkFrame::StatusRecord &status, const QDateTime &when);

// The cells an answer carries voltages for.
int cellsCarried(const LinkFrame::StatusRecord &status);

struct CellSummary
{
    int minMv = 0;
    int maxMv = 0;
    int spreadMv = 0;
    int minCell = 0; // 1-based; 0 when there are no cells
    int maxCell = 0;
};
CellSummary cellSummary(const LinkFrame::StatusRecord &status);

// Pack voltage x current, in watts, to the milliwatt.
double powerWatts(const LinkFrame::StatusRecord &status);

} // namespace Bridge
