#pragma once

// Small figures of the bench: the clock all processes share, and what a list of samples
// looks like as a text.

#include <QString>
#include <QVector>

#include <ctime>

namespace bench {

// CLOCK_MONOTONIC, the clock of every process on the machine, so that a moment taken in a
// child can be set against one taken here.
inline qint64 monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double median(QVector<double> values);
// The sample at fraction q (0..1) of the sorted list, nearest rank.
double percentile(QVector<double> values, double q);
// "median 12.3, min 10.1, p10 11.0, p90 14.2, max 15.0"
QString spread(const QVector<double> &values, int decimals);
// One line per bin of `width` from the smallest sample up: "  97 ms  ####  4".
QStringList histogram(QVector<double> values, double width, const QString &unit);

} // namespace bench
