// What a user types or hands to tessamo-cli, through the same functions the commands call:
// a saved configuration (JSON), KEY=VALUE words and whole command lines through to the
// write plan, the start of a log to be continued, a lock file's process id, and the
// station's profile with the checks it sets (fuzz/stationprofile.h), and a station's report
// lines through to the tally that tessamo-cli report and tessamo-plot --station print.
//
// Input: the first byte picks the parser; for the write plan the next 20 bytes are the
// configuration the board reports, and the rest is the user's input (command-line words
// separated by NUL bytes).
//
// The promises: nothing is planned from input that was refused; a plan that passes is one
// the parameter table accepts as sent, and every value it writes lies within its limit;
// an option that was accepted lies within its documented range; a log is continued only
// when it starts with the header; a lock's process id is positive or none; a report's
// tally adds up (boards passed or failed, shares of the failures summing to one, a Cpk only
// where there are values enough and spread, and finite) and its yield over time has a
// point per board.

#include "fuzz/require.h"
#include "fuzz/stationprofile.h"
#include "link/ports/portholder.h"
#include "link/wire/paramtable.h"
#include "record/reporttally.h"
#include "record/statusformat.h"
#include "tools/cli/configedit.h"
#include "tools/cli/format.h"
#include "tools/cli/logfile.h"
#include "tools/cli/options.h"
#include "tools/cli/writeplan.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using ParamTable::Field;

enum Mode : uint8_t {
    ConfigFile,
    Assignments,
    CommandLine,
    LogHead,
    LockFile,
    StationProfile,
    ReportLines,
    ModeCount
};

QStringList wordsOf(const QByteArray &bytes)
{
    QStringList words;
    for (const QByteArray &w : bytes.split('\0'))
        words << QString::fromUtf8(w);
    return words;
}

bool isWholeNumber(const QString &text)
{
    int i = text.startsWith('+') || text.startsWith('-') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// A given value out of its range, as the user gave it: no plan may come of it.
bool givesOutOfRange(const ParamTable::ConfigRecord &current, const QList<Cli::Assignment> &given)
{
    quint8 type = current.batteryType;
    for (const Cli::Assignment &a : given) {
        if (a.field == Field::BatteryType)
            type = quint8(qBound(0, a.value, 255));
    }
    for (const Cli::Assignment &a : given) {
        if (a.field == Field::BatteryType && (a.value < 0 || a.value > 255))
            return true;
        const std::optional<ParamTable::Limit> l = ParamTable::limit(a.field, type);
        if (l && (a.value < l->low || a.value > l->high))
            return true;
    }
    return false;
}

void checkDecision(const ParamTable::ConfigRecord &current, const Cli::Assignments &input)
{
    const Cli::WriteDecision decision = Cli::decideWrite(current, input);
    REQUIRE(decision.plan.has_value() == decision.errors.isEmpty());
    if (!input.errors.isEmpty()) {
        REQUIRE(!decision.plan);
        return;
    }
    if (givesOutOfRange(current, input.items))
        REQUIRE(!decision.plan);
    if (!decision.plan)
        return;
    const Cli::WritePlan &plan = *decision.plan;
    const ParamTable::ConfigRecord &sent = plan.record;
    REQUIRE(plan.passed());
    REQUIRE(ParamTable::acceptsWire(sent));
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const int wire = ParamTable::wireValue(sent, p.field);
        const int typed = ParamTable::fromWire(p.field, wire);
        const std::optional<ParamTable::Limit> l = ParamTable::limit(p.field, sent.batteryType);
        if (l)
            REQUIRE(typed >= l->low && typed <= l->high);
    }
    // Every given field travels as given, in the field's wire units.
    for (const Cli::Assignment &a : input.items)
        REQUIRE(ParamTable::wireValue(sent, a.field) == ParamTable::toWire(a.field, a.value));
    // Every field not given travels exactly as read.
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const bool given
            = std::any_of(input.items.begin(), input.items.end(),
                          [&p](const Cli::Assignment &a) { return a.field == p.field; });
        if (!given)
            REQUIRE(ParamTable::wireValue(sent, p.field)
                    == ParamTable::wireValue(current, p.field));
    }
    // What is said about the change lists exactly the fields that change.
    for (const Cli::Change &c : plan.changes)
        REQUIRE(c.oldWire == ParamTable::wireValue(current, c.field)
                && c.newWire == ParamTable::wireValue(sent, c.field) && c.oldWire != c.newWire);
    Cli::changeLines(plan);
}

void configFile(const ParamTable::ConfigRecord &current, const QByteArray &bytes)
{
    const Cli::Assignments parsed = Cli::parseConfigFile(bytes, QStringLiteral("fuzz.json"));
    // Each key once: a file that repeats one is refused.
    QList<Field> seen;
    for (const Cli::Assignment &a : parsed.items) {
        if (seen.contains(a.field))
            REQUIRE(!parsed.errors.isEmpty());
        seen << a.field;
    }
    checkDecision(current, parsed);
}

void assignments(const ParamTable::ConfigRecord &current, const QByteArray &bytes)
{
    const QStringList words = wordsOf(bytes);
    const Cli::Assignments parsed = Cli::parseAssignments(words);
    for (const Cli::Assignment &a : parsed.items)
        REQUIRE(isWholeNumber(a.text));
    // A word that is not KEY=VALUE with a known key and a whole number is refused.
    for (const QString &w : words) {
        const int eq = w.indexOf('=');
        if (eq <= 0 || !ParamTable::findKey(w.left(eq)) || !isWholeNumber(w.mid(eq + 1)))
            REQUIRE(!parsed.errors.isEmpty());
    }
    checkDecision(current, parsed);
}

void commandLine(const ParamTable::ConfigRecord &current, const QByteArray &bytes)
{
    const Cli::Parsed parsed = Cli::parseArguments(wordsOf(bytes));
    if (!parsed.error.isEmpty())
        return;
    const Cli::Options &o = parsed.options;
    if (o.help || o.version)
        return;
    REQUIRE(o.command != nullptr);
    REQUIRE(o.timeoutMs >= 1 && o.timeoutMs <= 600000);
    REQUIRE(o.intervalMs >= 100 && o.intervalMs <= 86400000);
    REQUIRE(o.count >= 0 && o.count <= 1000000000);
    REQUIRE(o.port == o.ports.value(0));
    REQUIRE(!o.ports.contains(QString()));
    if (o.ports.size() > 1)
        REQUIRE(o.command->severalPorts && o.all);
    const auto takes = [&](const char *option) {
        return o.command->options.contains(QLatin1String(option));
    };
    REQUIRE(!o.all || takes("all"));
    REQUIRE(!o.dryRun || takes("dry-run"));
    REQUIRE(!o.force || takes("force"));
    REQUIRE(!o.json || takes("json"));
    REQUIRE(o.csvFile.isEmpty() || takes("csv"));
    REQUIRE(o.ports.isEmpty() || takes("port"));
    if (o.command->operands == Cli::Operands::Assignments) {
        REQUIRE(!o.assignments.isEmpty());
        checkDecision(current, Cli::parseAssignments(o.assignments));
    }
    if (o.command->operands == Cli::Operands::OneFile)
        REQUIRE(!o.file.isNull());
}

void logHead(const QByteArray &bytes)
{
    const QByteArray header = Record::csvHeader().join(',').toUtf8();
    // The head as the log's reader takes it: the header's length and two bytes more.
    const QByteArray head = bytes.left(header.size() + 2);
    const char last = bytes.isEmpty() ? '\0' : bytes.back();
    const Cli::LogStart start = Cli::judgeLogStart(head, bytes.size(), last, header);
    REQUIRE((start == Cli::LogStart::Empty) == bytes.isEmpty());
    if (start == Cli::LogStart::Continue || start == Cli::LogStart::ContinueAfterCut) {
        REQUIRE(bytes.startsWith(header));
        const QByteArray rest = bytes.mid(header.size());
        REQUIRE(rest.isEmpty() || rest.startsWith('\n') || rest.startsWith("\r\n"));
        REQUIRE((start == Cli::LogStart::Continue) == bytes.endsWith('\n'));
    }
}

void lockFile(const QByteArray &bytes)
{
    const qint64 pid = parseLockPid(bytes);
    REQUIRE(pid >= 0);
    bool ok = false;
    const qint64 decimal = bytes.split('\n').value(0).trimmed().toLongLong(&ok);
    if (ok)
        REQUIRE(pid == (decimal > 0 ? decimal : 0));
}

void reportLines(const QByteArray &bytes)
{
    Record::AttemptCounter counter;
    Record::ReportTally tally;
    QVector<Record::ReportLine> lines;
    QVector<int> attempts;
    for (const QByteArray &text : bytes.split('\n')) {
        Record::ReportLine line;
        if (!Record::readReportLine(text, line).isEmpty())
            continue;
        REQUIRE(!line.attempt || *line.attempt >= 1);
        const int attempt = counter.attempt(line);
        REQUIRE(attempt >= 1);
        tally.add(line, attempt);
        lines << line;
        attempts << attempt;
    }
    const Record::Summary s = tally.summary();
    REQUIRE(s.passed >= 0 && s.failed >= 0 && s.passed + s.failed == s.boards);
    REQUIRE(s.firstPass <= s.boards);
    REQUIRE(s.boards + s.referenceLines <= lines.size());
    REQUIRE(s.retests + s.referenceLines <= lines.size());
    double shares = 0;
    for (int i = 0; i < s.pareto.size(); ++i) {
        REQUIRE(s.pareto[i].count > 0);
        REQUIRE(i == 0 || s.pareto[i - 1].count >= s.pareto[i].count);
        shares += s.pareto[i].share;
    }
    REQUIRE(s.pareto.isEmpty() || std::abs(shares - 1) < 1e-9);
    for (const Record::Capability &c : s.capability) {
        REQUIRE(c.n >= 1 && c.min <= c.max);
        REQUIRE(c.figures.isEmpty() == (c.side == Record::Side::None));
        for (const Record::LimitFigure &f : c.figures) {
            if (f.cpk)
                REQUIRE(c.n >= Record::FewestValues && c.max > c.min && std::isfinite(*f.cpk));
            REQUIRE(!Record::figureText(f).isEmpty());
        }
    }
    const QVector<Record::YieldPoint> points = Record::firstPassYieldOverTime(lines, attempts);
    REQUIRE(points.size() == s.boards);
    for (const Record::YieldPoint &p : points)
        REQUIRE(p.yield >= 0 && p.yield <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % ModeCount;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const ParamTable::ConfigRecord current
        = ParamTable::decodeRecord(rest.left(ParamTable::RecordLength));
    const QByteArray input = rest.mid(ParamTable::RecordLength);
    switch (mode) {
    case ConfigFile:
        configFile(current, input);
        break;
    case Assignments:
        assignments(current, input);
        break;
    case CommandLine:
        commandLine(current, input);
        break;
    case LogHead:
        logHead(rest);
        break;
    case LockFile:
        lockFile(rest);
        break;
    case StationProfile:
        stationfuzz::run(data + 1, size - 1);
        break;
    case ReportLines:
        reportLines(rest);
        break;
    }
    return 0;
}
