/*
 * Reads test report lines and condenses them into yields, failure counts and capability figures.
 * readReportLine checks one line of JSON and fills a ReportLine, AttemptCounter settles which
 * attempt it is, and ReportTally::add takes both and keeps running sums instead of the lines.
 * summary then derives its results from those sums and can be called without changing them.
 * firstPassYieldOverTime works apart from the tally, on the full list of lines and their attempts.
 */
#include "record/reporttally.h"

#include "link/process/jsonkeys.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Record {

namespace {

// The keys held on both sides at once, lower then upper.
const std::pair<const char *, const char *> pairs[] = {
    {"cell_min_mv", "cell_max_mv"},
    {"temp_min_c", "temp_max_c"},
};

// The separator keeps station "A" with board "BC" apart from station "AB" with board "C". The same
// serial number at two stations counts as two boards.
QString boardKey(const ReportLine &line)
{
    return line.station + QLatin1Char('\x1f') + line.board;
}

// A missing key and a value that is not a string both come back as empty text.
QString textOf(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

// Returns an empty string on success and otherwise the reason. `into` is assigned only at the end,
// so a refused line leaves it untouched.
QString readReportLine(const QByteArray &line, ReportLine &into)
{
    QJsonObject o;
    if (const QString why = JsonKeys::readObjectLine(line, o); !why.isEmpty())
        return why;
    const QString time = textOf(o, "time");
    const QDateTime when = QDateTime::fromString(time.trimmed(), Qt::ISODateWithMs);
    if (!when.isValid())
        return QStringLiteral("no ISO 8601 time");
    ReportLine r;
    r.ms = when.toMSecsSinceEpoch();
    // The day is cut from the text, not from the parsed time, so it stays the date as the line
    // wrote it, whatever its UTC offset.
    r.day = time.trimmed().left(10);
    const QString verdict = textOf(o, "verdict");
    if (verdict != QLatin1String("PASS") && verdict != QLatin1String("FAIL"))
        return QStringLiteral("verdict is neither PASS nor FAIL");
    r.passed = verdict == QLatin1String("PASS");
    r.station = textOf(o, "station");
    r.board = textOf(o, "serial_number");
    if (r.board.isEmpty())
        r.board = textOf(o, "scanned_serial");
    r.batch = textOf(o, "batch");
    r.partNumber = textOf(o, "part_number");
    const QJsonValue attempt = o.value(QLatin1String("attempt"));
    if (!attempt.isUndefined() && !attempt.isNull()) {
        // The range is checked before the cast because converting a double that does not fit an
        // int is undefined. 2 is taken; 0, 2.5 and "2" are refused.
        const double a = attempt.toDouble(0);
        if (!attempt.isDouble() || a < 1 || a > std::numeric_limits<int>::max()
            || a != std::floor(a))
            return QStringLiteral("attempt is not a whole number from 1");
        r.attempt = int(a);
    }
    const QJsonValue reference = o.value(QLatin1String("reference"));
    if (!reference.isUndefined() && !reference.isNull() && !reference.isBool())
        return QStringLiteral("reference is neither true nor false");
    r.reference = reference.toBool(false);
    const QJsonValue checks = o.value(QLatin1String("checks"));
    if (!checks.isArray() && !checks.isNull() && !checks.isUndefined())
        return QStringLiteral("checks is not a list");
    // Null or absent checks give an empty list here, so such a line is accepted with no checks.
    const QJsonArray list = checks.toArray();
    r.checks.reserve(list.size());
    for (const QJsonValue &entry : list) {
        // An entry that is not an object becomes an empty one and is refused below for its missing
        // name.
        const QJsonObject c = entry.toObject();
        Check result;
        result.check = textOf(c, "check");
        const QJsonValue value = c.value(QLatin1String("value"));
        const QJsonValue limit = c.value(QLatin1String("limit"));
        const QJsonValue passed = c.value(QLatin1String("passed"));
        if (result.check.isEmpty() || !value.isDouble() || !limit.isDouble() || !passed.isBool())
            return QStringLiteral("a check without check, value, limit and passed");
        result.value = value.toDouble();
        result.limit = limit.toDouble();
        result.passed = passed.toBool();
        // 0 stands for a check that names no cell.
        result.cell = c.value(QLatin1String("cell")).toInt(0);
        r.checks.append(result);
    }
    into = r;
    return QString();
}

// Call once per line, in the order of the lines, since each call for a named board moves its count
// on. A line without a board has nothing to count by and is attempt 1 unless it says otherwise.
int AttemptCounter::attempt(const ReportLine &line)
{
    if (line.board.isEmpty())
        return line.attempt.value_or(1);
    int &seen = m_seen[boardKey(line)];
    // Counted even when the line states its own number, which then wins for that line only: a
    // first line stating 3, followed by one without a number, gives 3 and then 2.
    ++seen;
    return line.attempt.value_or(seen);
}

Side sideOf(const QString &check)
{
    if (check == QLatin1String("cell_min_mv") || check == QLatin1String("temp_min_c"))
        return Side::Lower;
    if (check == QLatin1String("cell_max_mv") || check == QLatin1String("temp_max_c")
        || check == QLatin1String("total_matches_cells_mv")
        || check.startsWith(QLatin1String("max_")))
        return Side::Upper;
    // An unknown check still gets its mean and spread in the summary, but no figure against a
    // limit.
    return Side::None;
}

QString figureText(const LimitFigure &f)
{
    const auto number = [](double v) {
        // Up to ten significant digits without trailing zeros, so a limit of 3400 reads "3400".
        return QString::number(v, 'g', 10);
    };
    QString limit;
    if (f.lower && f.upper)
        limit = QStringLiteral("%1..%2").arg(number(*f.lower), number(*f.upper));
    else if (f.lower)
        limit = QStringLiteral(">= %1").arg(number(*f.lower));
    else if (f.upper)
        limit = QStringLiteral("<= %1").arg(number(*f.upper));
    const QString figure = f.cpk ? QString::number(*f.cpk, 'f', 2) : QStringLiteral("n/a");
    return QStringLiteral("%1%2 (%3)")
        .arg(figure, f.marked() ? QStringLiteral("*") : QString(), limit);
}

std::optional<double> Summary::firstPassYield() const
{
    // Without boards there is no yield, which is different from a yield of 0.
    return boards > 0 ? std::optional<double>(double(firstPass) / boards) : std::nullopt;
}

std::optional<double> Summary::finalYield() const
{
    return boards > 0 ? std::optional<double>(double(passed) / boards) : std::nullopt;
}

void ReportTally::Values::add(double value)
{
    if (n == 0) {
        // The first value seeds both ends; starting from 0 would leave a false minimum under
        // positive values.
        min = max = value;
    } else {
        min = std::min(min, value);
        max = std::max(max, value);
    }
    ++n;
    // Welford's running mean and sum of squares: one pass, no cancellation.
    const double delta = value - mean;
    // delta is taken from the old mean and the second factor below from the new one, so the order
    // matters. For 2 and then 4: the mean goes 2, 3 and m2 goes 0, 2, which gives a variance of 2
    // / (2 - 1) = 2.
    mean += delta / n;
    m2 += delta * (value - mean);
}

void ReportTally::Values::addLimit(double lower, double upper)
{
    const std::pair<double, double> limit {lower, upper};
    // Each distinct pair of limits is kept once, in order of appearance. If a limit changes during
    // a run, capabilityOf gives one figure per limit, each over all the values.
    if (!limits.contains(limit))
        limits.append(limit);
}

void ReportTally::add(const ReportLine &line, int attempt)
{
    // Reference lines are counted and otherwise left out, so they touch neither yields nor check
    // statistics.
    if (line.reference) {
        ++m_reference;
        return;
    }
    if (attempt > 1)
        ++m_retests;
    if (line.board.isEmpty()) {
        // With no name to join lines by, each such line counts as a board of its own.
        ++m_unnamed;
        m_unnamedPassed += line.passed;
        m_unnamedFirstPass += line.passed && attempt == 1;
    } else {
        BoardState &b = m_boards[boardKey(line)];
        if (attempt == 1 && line.passed)
            b.firstPassed = true;
        // The last attempt decides; of two lines with one number, the later.
        if (attempt >= b.lastAttempt) {
            // Lines may come out of order: once attempt 3 is in, a later-read attempt 2 no longer
            // changes the board's result.
            b.lastAttempt = attempt;
            b.lastPassed = line.passed;
        }
    }

    // Finds the entry of a key or appends an empty one. The reference points into the list, and a
    // later append may move it, so each is used up before the next call on the same list.
    // Appending also keeps the order of first appearance, which summary relies on for ties.
    const auto entry = [](auto &list, const QString &key) -> auto &
    {
        for (auto &e : list) {
            if (e.first == key)
                return e.second;
        }
        list.append({key, {}});
        return list.last().second;
    };
    bool anyFailed = false;
    QVector<QString> failedHere;
    for (const Check &c : line.checks) {
        Values &v = entry(m_values, c.check);
        v.add(c.value);
        const bool lower = sideOf(c.check) == Side::Lower;
        // The side that does not apply is stored as 0, so that equal limits compare equal;
        // capabilityOf does not read it.
        v.addLimit(lower ? c.limit : 0, lower ? 0 : c.limit);
        if (!c.passed) {
            anyFailed = true;
            // A check that fails on several cells of one line counts as one failure of that line.
            if (!failedHere.contains(c.check))
                failedHere.append(c.check);
        }
    }
    // Where a line holds a value from both sides, the two checks are joined into a further entry
    // with both limits. They must be of the same cell, and the value of the lower check is used
    // for the pair.
    for (const auto &[lowKey, highKey] : pairs) {
        for (const Check &low : line.checks) {
            if (low.check != QLatin1String(lowKey))
                continue;
            for (const Check &high : line.checks) {
                if (high.check == QLatin1String(highKey) && high.cell == low.cell) {
                    Values &v = entry(m_pairs, QStringLiteral("%1/%2").arg(lowKey, highKey));
                    v.add(low.value);
                    v.addLimit(low.limit, high.limit);
                    break;
                }
            }
        }
    }
    // A failed line in which no check failed is still given a cause, so it does not drop out of
    // the failure counts.
    if (!line.passed && !anyFailed)
        failedHere.append(QLatin1String(OtherFailure));
    for (const QString &check : failedHere)
        ++entry(m_failures, check);
}

Capability ReportTally::capabilityOf(const QString &check, Side side, const Values &v) const
{
    Capability c;
    c.check = check;
    c.side = side;
    c.n = v.n;
    c.mean = v.mean;
    // The sample standard deviation divides by n - 1, so a single value has none and gets 0.
    c.sd = v.n > 1 ? std::sqrt(v.m2 / (v.n - 1)) : 0;
    c.min = v.min;
    c.max = v.max;
    if (side == Side::None)
        return c;
    // Values that are all the same have no spread, whatever rounding left in m2.
    // Values near the ends of a double's range overflow the sums: no figure from them. (With
    // finite sums no limit is far enough from the mean for an infinite figure: a spread whose
    // square is finite is below the resolution of such a mean.)
    const bool says = v.n >= FewestValues && v.max > v.min && c.sd > 0 && std::isfinite(c.mean)
        && std::isfinite(c.sd);
    for (const auto &[lower, upper] : v.limits) {
        LimitFigure f;
        if (side != Side::Upper)
            f.lower = lower;
        if (side != Side::Lower)
            f.upper = upper;
        if (says) {
            // Starts at infinity so that the nearer limit wins. With a mean of 3400, a deviation
            // of 10 and limits 3380 and 3450, the sides give 20 / 30 and 50 / 30, so the figure is
            // about 0.67. At least one side is set here, as Side::None has returned above.
            double cpk = std::numeric_limits<double>::infinity();
            if (f.lower)
                cpk = std::min(cpk, (c.mean - *f.lower) / (3 * c.sd));
            if (f.upper)
                cpk = std::min(cpk, (*f.upper - c.mean) / (3 * c.sd));
            f.cpk = cpk;
        }
        c.figures.append(f);
    }
    return c;
}

Summary ReportTally::summary() const
{
    Summary s;
    s.boards = int(m_boards.size()) + m_unnamed;
    s.passed = m_unnamedPassed;
    s.firstPass = m_unnamedFirstPass;
    for (const BoardState &b : m_boards) {
        s.passed += b.lastPassed;
        s.firstPass += b.firstPassed;
    }
    s.failed = s.boards - s.passed;
    s.retests = m_retests;
    s.referenceLines = m_reference;

    int all = 0;
    for (const auto &f : m_failures)
        all += f.second;
    // Every entry was counted at least once, so `all` is above 0 whenever this loop runs. The
    // shares are of all failures counted, and one line can add several.
    for (const auto &[check, count] : m_failures)
        s.pareto.append({check, count, double(count) / all});
    // Ties keep the order in which the checks first failed.
    std::stable_sort(s.pareto.begin(), s.pareto.end(),
                     [](const Failure &a, const Failure &b) { return a.count > b.count; });

    for (const auto &[check, values] : m_values)
        s.capability.append(capabilityOf(check, sideOf(check), values));
    for (const auto &[check, values] : m_pairs)
        s.capability.append(capabilityOf(check, Side::Both, values));
    return s;
}

// `attempts` runs parallel to `lines`, index by index. A line without an entry reads as attempt 0
// and so never counts as a first pass.
QVector<YieldPoint> firstPassYieldOverTime(const QVector<ReportLine> &lines,
                                           const QVector<int> &attempts)
{
    QVector<int> order(lines.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    // Indices are sorted rather than lines, so that `attempts` still matches; lines of the same
    // time keep their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return lines[a].ms < lines[b].ms; });
    // A board is counted at its first line; it passed first time if its attempt-1 line did.
    QHash<QString, int> firstLine;
    QVector<bool> firstPassed(lines.size(), false);
    for (int i : order) {
        const ReportLine &line = lines[i];
        if (line.reference)
            continue;
        // The index of the board's earliest line, or the line itself when it names no board.
        const int at = line.board.isEmpty() ? i : firstLine.value(boardKey(line), i);
        if (!line.board.isEmpty())
            firstLine.insert(boardKey(line), at);
        // Credited to the board's first line even if attempt 1 comes later in time. This is why
        // the points need a second pass: only now is each board's result settled.
        if (attempts.value(i) == 1 && line.passed)
            firstPassed[at] = true;
    }
    QVector<YieldPoint> points;
    int boards = 0;
    int first = 0;
    QHash<QString, bool> counted;
    for (int i : order) {
        const ReportLine &line = lines[i];
        if (line.reference)
            continue;
        if (!line.board.isEmpty()) {
            if (counted.contains(boardKey(line)))
                continue;
            counted.insert(boardKey(line), true);
        }
        ++boards;
        first += firstPassed[i];
        // The yield so far, one point per board: pass, fail, pass gives 1, 0.5 and about 0.67.
        points.append({line.ms, double(first) / boards});
    }
    return points;
}

} // namespace Record
