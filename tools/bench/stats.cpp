/*
 * Turns lists of samples into figures and text for the bench. Functions that sort take their list
 * by value, so the caller's order stays as it was, and an empty list gives 0, "none" or no lines.
 */
#include "tools/bench/stats.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace bench {

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3.
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(QVector<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Of 5 samples, q = 0.9 gives rank 5, the largest. For q = 0 the rank is 0, and the clamp
    // keeps the index at the first sample.
    const int rank = int(std::ceil(q * values.size()));
    return values[std::clamp(rank - 1, 0, values.size() - 1)];
}

QString spread(const QVector<double> &values, int decimals)
{
    if (values.isEmpty())
        return "none";
    return QString("median %1, min %2, p10 %3, p90 %4, max %5")
        .arg(median(values), 0, 'f', decimals)
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', decimals)
        .arg(percentile(values, 0.1), 0, 'f', decimals)
        .arg(percentile(values, 0.9), 0, 'f', decimals)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', decimals);
}

QStringList histogram(QVector<double> values, double width, const QString &unit)
{
    QStringList lines;
    if (values.isEmpty())
        return lines;
    std::sort(values.begin(), values.end());
    // Bins start at a multiple of `width`, which must be above 0: from 97 with width 10 the first
    // is 90-100. A sample of 100 falls into the next bin, and empty bins in between are printed
    // too.
    const double start = std::floor(values.first() / width) * width;
    int i = 0;
    for (double bin = start; i < values.size(); bin += width) {
        int count = 0;
        while (i < values.size() && values[i] < bin + width) {
            ++count;
            ++i;
        }
        lines << QString("  %1-%2 %3  %4 %5")
                     .arg(bin, 6, 'f', 1)
                     .arg(bin + width, 6, 'f', 1)
                     .arg(unit)
                     .arg(QString(count, '#'), -40)
                     .arg(count);
    }
    return lines;
}

} // namespace bench
