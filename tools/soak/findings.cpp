/*
 * Holds the table of fault steps that the tallies are indexed by, and sums up a series of times
 * for the report.
 */
#include "tools/soak/findings.h"

#include <algorithm>

namespace soak {

const QVector<Step> &steps()
{
    static const QVector<Step> all = {{"none", SimBoard::Fault::None, 0},
                                      {"split 20 ms", SimBoard::Fault::Split, 20},
                                      {"split 350 ms", SimBoard::Fault::Split, 350},
                                      {"bad checksum", SimBoard::Fault::BadChecksum, 0},
                                      {"garbage", SimBoard::Fault::Garbage, 0},
                                      {"trailing bytes", SimBoard::Fault::Trailing, 0},
                                      {"twice", SimBoard::Fault::Twice, 0},
                                      {"silent", SimBoard::Fault::Silent, 0}};
    return all;
}

// One tally per step, so a step's index is valid in all three lists.
Findings::Findings()
    : statusTally(steps().size()), configTally(steps().size()), ackTally(steps().size())
{ }

QString statsOf(QVector<qint64> values)
{
    if (values.isEmpty())
        return QStringLiteral("none");
    std::sort(values.begin(), values.end());
    // Takes the nearest rank without interpolating: with 20 values, p95 is int(0.95 * 19 + 0.5) =
    // 18, the 19th smallest. Of four values the median is the third.
    const auto at = [&](double q) {
        return values[int(q * (values.size() - 1) + 0.5)];
    };
    return QString("n=%1 min %2 median %3 p95 %4 max %5 ms")
        .arg(values.size())
        .arg(values.first())
        .arg(at(0.5))
        .arg(at(0.95))
        .arg(values.last());
}

} // namespace soak
