#pragma once

// What the bridge publishes of a status answer: for each value its Home Assistant entity
// and its Prometheus series. The status fields take their keys, units, scales and
// precisions from the status table; the few values the bridge computes itself (power and
// the cells' lowest, highest and spread) are described here.

#include "link/wire/linkframe.h"
#include "link/wire/statustable.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace Bridge {

// The values the bridge works out of a status itself.
enum class OwnValue { None, Power, CellLowest, CellHighest, CellSpread };

struct PublishedValue
{
    const char *object; // entity object id: "total_voltage"
    const char *name; // entity name: "Total voltage"
    std::optional<StatusTable::Field> field; // a status field; none: the bridge's own value
    const char *deviceClass; // Home Assistant's, or nullptr
    const char *stateClass; // "measurement", "total_increasing"
    const char *metric; // Prometheus series
    double metricPerUnit; // value in `unit` x this = the series' value: 0.01 for % to ratio
    const char *help;
    // The bridge's own values only; a status field has these from the status table. A
    // status field's value the bridge derives (a bank's lowest cell) has a key of its own.
    const char *ownKey = nullptr;
    const char *ownUnit = nullptr;
    int ownPrecision = 0;
    OwnValue own = OwnValue::None;
};

// The board-level values, then the one of each cell (its key is a list).
const QList<PublishedValue> &boardValues();
const PublishedValue &cellValue();

// Its key in the state object.
QString stateKey(const PublishedValue &q);
// Its unit as shown; empty for counts.
QString unitOf(const PublishedValue &q);
int precisionOf(const PublishedValue &q);
// The state object's value x this = the value in unitOf().
double stateToUnit(const PublishedValue &q);
// A board-level value of a status in unitOf(); none for a summary of no cells.
std::optional<double> valueIn(const PublishedValue &q, const LinkFrame::StatusRecord &status);

// The status answer as one state object: the command-line tool's status keys plus
// "time", "power_w", "cell_min_mv", "cell_max_mv" and "cell_spread_mv" (and which cell is
// lowest and highest).
QJsonObject stateJson(const LinkFrame::StatusRecord &status, const QDateTime &when);

// Power is worked to the milliwatt.
constexpr double MilliwattsPerWatt = 1000;
// PACK voltage x current, in watts, to the milliwatt.
double powerWatts(const LinkFrame::StatusRecord &status);
// Watts rounded to the milliwatt.
double toMilliwatt(double watts);

} // namespace Bridge
