#include "tools/plot/stationread.h"

#include "link/process/jsonkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Plot {

namespace {

QString readBoard(const QByteArray &line, Board &board)
{
    // Qt's parser would keep one of the two values (and leak the other).
    if (const auto twice = JsonKeys::firstRepeated(line))
        return QStringLiteral("the key \"%1\" given twice").arg(*twice);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("not a JSON object");
    const QJsonObject o = document.object();
    const auto when = parseTime(o.value(QStringLiteral("time")).toString());
    if (!when)
        return QStringLiteral("no ISO 8601 time");
    board.ms = *when;
    const QString verdict = o.value(QStringLiteral("verdict")).toString();
    if (verdict != QLatin1String("PASS") && verdict != QLatin1String("FAIL"))
        return QStringLiteral("verdict is neither PASS nor FAIL");
    board.passed = verdict == QLatin1String("PASS");
    const QJsonValue checks = o.value(QStringLiteral("checks"));
    if (!checks.isArray() && !checks.isNull() && !checks.isUndefined())
        return QStringLiteral("checks is not a list");
    for (const QJsonValue &entry : checks.toArray()) {
        const QJsonObject c = entry.toObject();
        CheckResult result;
        result.check = c.value(QStringLiteral("check")).toString();
        if (result.check.isEmpty() || !c.value(QStringLiteral("value")).isDouble()
            || !c.value(QStringLiteral("limit")).isDouble()
            || !c.value(QStringLiteral("passed")).isBool())
            return QStringLiteral("a check without check, value, limit and passed");
        result.value = c.value(QStringLiteral("value")).toDouble();
        result.limit = c.value(QStringLiteral("limit")).toDouble();
        result.passed = c.value(QStringLiteral("passed")).toBool();
        board.checks.append(result);
    }
    return QString();
}

// Halves: neither they nor their difference overflow, whatever two doubles they are.
double half(double value)
{
    return value / 2;
}

} // namespace

Range histogramRange(const CheckValues &v)
{
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const QVector<double> *list : {&v.passed, &v.failed, &v.limits})
        for (double value : *list)
            if (std::isfinite(value)) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
    if (low > high)
        return Range {};
    // Half a unit around one value, or a millionth of it where half a unit is lost in its
    // rounding.
    const double margin = std::max(
        {(half(high) - half(low)) * 0.16, 0.5, std::max(std::abs(low), std::abs(high)) * 1e-6});
    const double most = std::numeric_limits<double>::max();
    return Range {low < -most + margin ? -most : low - margin,
                  high > most - margin ? most : high + margin};
}

QVector<QwtIntervalSample> binned(const QVector<double> &values, const Range &range)
{
    const auto edge = [&](int i) {
        const double share = double(i) / HistogramBins;
        return range.low * (1 - share) + range.high * share;
    };
    QVector<QwtIntervalSample> bins;
    for (int i = 0; i < HistogramBins; ++i)
        bins.append(QwtIntervalSample(0, edge(i), edge(i + 1)));
    const double span = half(range.high) - half(range.low);
    for (double v : values) {
        if (std::isnan(v))
            continue;
        // Where v lies in [0, 1], clamped before it becomes a bin's number; then the bin
        // whose edges, as rounded, hold it.
        const double share = span > 0 ? (half(v) - half(range.low)) / span : 0;
        int at = std::clamp(int(std::floor(std::clamp(share, 0.0, 1.0) * HistogramBins)), 0,
                            HistogramBins - 1);
        while (at > 0 && v < bins[at].interval.minValue())
            --at;
        while (at < HistogramBins - 1 && v > bins[at].interval.maxValue())
            ++at;
        bins[at].value += 1;
    }
    return bins;
}

void readStationReport(const QByteArray &text, const QString &file, StationRun &into)
{
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        Board board;
        const QString problem = readBoard(line, board);
        if (problem.isEmpty())
            into.boards.append(board);
        else
            into.skipped.append({file, number, problem});
    }
    std::stable_sort(into.boards.begin(), into.boards.end(),
                     [](const Board &a, const Board &b) { return a.ms < b.ms; });
}

QVector<QPair<QString, CheckValues>> valuesByCheck(const StationRun &run)
{
    QVector<QPair<QString, CheckValues>> all;
    for (const Board &board : run.boards) {
        for (const CheckResult &c : board.checks) {
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const auto &entry) { return entry.first == c.check; });
            if (it == all.end()) {
                all.append({c.check, CheckValues()});
                it = all.end() - 1;
            }
            (c.passed ? it->second.passed : it->second.failed).append(c.value);
            if (!it->second.limits.contains(c.limit))
                it->second.limits.append(c.limit);
        }
    }
    return all;
}

} // namespace Plot
