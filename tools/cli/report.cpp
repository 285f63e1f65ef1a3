/*
 * Reads a station's report files and writes yields, failures and capability for each group of
 * lines, as text, JSON or CSV. report() lets readReport cut each file into lines, and take()
 * parses a line, numbers its attempt and adds it to the tally of its group. A single Reading
 * serves all files, so groups and attempts run on from one file to the next. After the last file
 * each tally becomes a Summary, from which the three formats are written. A bad line is skipped
 * with a message, but a file that cannot be read stops the output altogether.
 */
#include "tools/cli/report.h"

#include "record/reporttally.h"
#include "tools/cli/commands.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace Cli {

namespace {

// What --by groups the lines by, and where a line says it.
struct Grouping
{
    // The word --by accepts, also printed in the usage and in front of a group's name in the text
    // output.
    const char *name;
    QString (*of)(const Record::ReportLine &line);
};

// A further row is all that a new grouping needs here: the check of --by, its error text and the
// usage line all walk this array. The lambdas capture nothing, which lets them convert to plain
// function pointers.
const Grouping groupings[] = {
    {"station",
     [](const Record::ReportLine &l) {
         return l.station;
     }},
    {"day",
     [](const Record::ReportLine &l) {
         return l.day;
     }},
    {"batch",
     [](const Record::ReportLine &l) {
         return l.batch;
     }},
    {"part_number",
     [](const Record::ReportLine &l) {
         return l.partNumber;
     }},
};

// Null for an unknown name and for an empty one. parseReportArguments refuses the first, and
// report() takes the second as "do not group".
const Grouping *groupingNamed(const QString &name)
{
    for (const Grouping &g : groupings) {
        if (name == QLatin1String(g.name))
            return &g;
    }
    return nullptr;
}

QString groupingNames(const QString &between)
{
    QStringList names;
    for (const Grouping &g : groupings)
        names << QLatin1String(g.name);
    return names.join(between);
}

// A group whose lines leave its key out.
const char *const NoValue = "(none)";
// The key of the single group when --by is not given.
const char *const AllLines = "all";
// 1 MiB, the size of one read.
constexpr int ChunkBytes = 1 << 20;
// A station's line is a few KiB: a longer one is no board's, and is not kept in memory.
constexpr int LongestLine = 4 << 20;

struct Group
{
    QString name;
    Record::Summary summary;
};

// The share runs from 0 to 1: 0.985 gives "98.5 %". Without a value, as for a yield that has none,
// the text is "n/a".
QString percent(std::optional<double> share)
{
    return share ? QStringLiteral("%1 %").arg(*share * 100, 0, 'f', 1) : QStringLiteral("n/a");
}

// Ten significant digits hide the rounding noise of a double, so 3.3 prints as "3.3". Trailing
// zeros are dropped.
QString number(double value)
{
    return QString::number(value, 'g', 10);
}

QString plural(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString groupText(const Group &group, const QString &by)
{
    const Record::Summary &s = group.summary;
    QString text = by.isEmpty() ? group.name : QStringLiteral("%1 %2").arg(by, group.name);
    text += QStringLiteral(": %1, %2 passed, %3 failed, %4")
                .arg(plural(s.boards, "board", "boards"))
                .arg(s.passed)
                .arg(s.failed)
                .arg(plural(s.retests, "retest", "retests"));
    if (s.referenceLines > 0)
        text += QStringLiteral(", %1 left out")
                    .arg(plural(s.referenceLines, "reference line", "reference lines"));
    // "%3" stands twice, so the number of boards is filled in once and serves both yields.
    text += QStringLiteral("\n  first-pass yield %1 (%2 of %3), final yield %4 (%5 of %3)\n")
                .arg(percent(s.firstPassYield()))
                .arg(s.firstPass)
                .arg(s.boards)
                .arg(percent(s.finalYield()))
                .arg(s.passed);
    // 5 is the length of the heading "check". The longest name in either table sets the width, so
    // that both line up. The casts to int give std::max two arguments of one type.
    int width = 5;
    for (const Record::Capability &c : s.capability)
        width = std::max(width, int(c.check.size()));
    for (const Record::Failure &f : s.pareto)
        width = std::max(width, int(f.check.size()));
    if (!s.pareto.isEmpty()) {
        text += QStringLiteral("  failures:\n");
        for (const Record::Failure &f : s.pareto)
            text += QStringLiteral("    ") + f.check.leftJustified(width)
                + QStringLiteral(" %1 %2\n").arg(f.count, 6).arg(percent(f.share), 7);
    }
    if (s.capability.isEmpty())
        return text;
    // The field widths 6, 11, 10, 9 and 9 are repeated in the rows below; change them together or
    // the headings no longer stand over their columns.
    text += QStringLiteral("  capability:\n    %1 %2 %3 %4 %5 %6  Cpk\n")
                .arg(QStringLiteral("check").leftJustified(width))
                .arg(QStringLiteral("n"), 6)
                .arg(QStringLiteral("mean"), 11)
                .arg(QStringLiteral("sd"), 10)
                .arg(QStringLiteral("min"), 9)
                .arg(QStringLiteral("max"), 9);
    // Set by any figure of any check, so the note on the asterisk comes once, below the table, and
    // only when something is marked.
    bool marked = false;
    for (const Record::Capability &c : s.capability) {
        QStringList figures;
        for (const Record::LimitFigure &f : c.figures) {
            figures << Record::figureText(f);
            marked = marked || f.marked();
        }
        // The name, from the file, goes in whole: a "%1" in it is no place for a figure.
        QString line = QStringLiteral("    ") + c.check.leftJustified(width)
            + QStringLiteral(" %1 %2 %3 %4 %5  %6")
                  .arg(c.n, 6)
                  .arg(c.mean, 11, 'f', 3)
                  .arg(c.sd, 10, 'f', 3)
                  .arg(number(c.min), 9)
                  .arg(number(c.max), 9)
                  .arg(c.side == Record::Side::None ? QStringLiteral("-")
                                                    : figures.join(QStringLiteral(", ")));
        // Without figures the last column is empty and the line would end in the spaces that part
        // the columns.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    if (marked)
        text += QStringLiteral("    * Cpk under %1\n").arg(Record::CapableCpk);
    return text;
}

// The words the JSON output uses. The switch has no default, so a compiler can warn when a new
// side is not handled; the return after it serves None.
const char *sideName(Record::Side side)
{
    switch (side) {
    case Record::Side::Lower:
        return "lower";
    case Record::Side::Upper:
        return "upper";
    case Record::Side::Both:
        return "both";
    case Record::Side::None:
        break;
    }
    return "none";
}

// A default QJsonValue is null, so the key stays in the object and a reader need not expect it to
// be absent.
QJsonValue orNull(std::optional<double> value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonObject groupJson(const Group &group)
{
    const Record::Summary &s = group.summary;
    QJsonArray failures;
    for (const Record::Failure &f : s.pareto)
        failures.append(QJsonObject {{QStringLiteral("check"), f.check},
                                     {QStringLiteral("count"), f.count},
                                     {QStringLiteral("share"), f.share}});
    QJsonArray checks;
    for (const Record::Capability &c : s.capability) {
        // One entry for each figure of a check, whose limits may each be null. "capable" has three
        // states: null when there is no Cpk, otherwise true unless the figure is marked.
        QJsonArray figures;
        for (const Record::LimitFigure &f : c.figures)
            figures.append(QJsonObject {
                {QStringLiteral("lower_limit"), orNull(f.lower)},
                {QStringLiteral("upper_limit"), orNull(f.upper)},
                {QStringLiteral("cpk"), orNull(f.cpk)},
                {QStringLiteral("capable"), f.cpk ? QJsonValue(!f.marked()) : QJsonValue()}});
        checks.append(QJsonObject {{QStringLiteral("check"), c.check},
                                   {QStringLiteral("sides"), QLatin1String(sideName(c.side))},
                                   {QStringLiteral("n"), c.n},
                                   {QStringLiteral("mean"), c.mean},
                                   {QStringLiteral("sd"), c.sd},
                                   {QStringLiteral("min"), c.min},
                                   {QStringLiteral("max"), c.max},
                                   {QStringLiteral("cpk"), figures}});
    }
    return {
        {QStringLiteral("group"), group.name},
        {QStringLiteral("boards"), s.boards},
        {QStringLiteral("passed"), s.passed},
        {QStringLiteral("failed"), s.failed},
        {QStringLiteral("retests"), s.retests},
        {QStringLiteral("reference_lines"), s.referenceLines},
        {QStringLiteral("first_pass"), s.firstPass},
        {QStringLiteral("first_pass_yield"), orNull(s.firstPassYield())},
        {QStringLiteral("final_yield"), orNull(s.finalYield())},
        {QStringLiteral("failures"), failures},
        {QStringLiteral("checks"), checks},
    };
}

// Quotes a field only when it holds a comma, a quote or a line feed, and doubles the quotes
// inside: a"b,c becomes "a""b,c". replace() changes its string in place, so it works on a copy.
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\""))
        + QLatin1Char('"');
}

// A missing value is an empty field in the CSV, where the JSON has null.
QString optionalNumber(std::optional<double> value)
{
    return value ? number(*value) : QString();
}

// One value a row: group, measure, check, lower_limit, upper_limit, value.
QString groupCsv(const Group &group)
{
    const Record::Summary &s = group.summary;
    QString text;
    // Only the group and check names come from the report file and need csvField(). Measures are
    // literals of this function, and QString::number() always writes a decimal point, so neither
    // can hold a comma.
    const auto row = [&](const char *measure, const QString &check, const QString &lower,
                         const QString &upper, const QString &value) {
        text += QStringList {csvField(group.name),
                             QLatin1String(measure),
                             csvField(check),
                             lower,
                             upper,
                             value}
                    .join(QLatin1Char(','))
            + QLatin1Char('\n');
    };
    const auto count = [&](const char *measure, int value) {
        row(measure, QString(), QString(), QString(), QString::number(value));
    };
    count("boards", s.boards);
    count("passed", s.passed);
    count("failed", s.failed);
    count("retests", s.retests);
    count("reference_lines", s.referenceLines);
    count("first_pass", s.firstPass);
    row("first_pass_yield", QString(), QString(), QString(), optionalNumber(s.firstPassYield()));
    row("final_yield", QString(), QString(), QString(), optionalNumber(s.finalYield()));
    // Two rows for each failing check: how often it failed and its share.
    for (const Record::Failure &f : s.pareto) {
        row("failures", f.check, QString(), QString(), QString::number(f.count));
        row("failure_share", f.check, QString(), QString(), number(f.share));
    }
    for (const Record::Capability &c : s.capability) {
        row("n", c.check, QString(), QString(), QString::number(c.n));
        row("mean", c.check, QString(), QString(), number(c.mean));
        row("sd", c.check, QString(), QString(), number(c.sd));
        row("min", c.check, QString(), QString(), number(c.min));
        row("max", c.check, QString(), QString(), number(c.max));
        // Only these rows fill the limit columns. A check with several limit pairs gets a row for
        // each, told apart by the limits; a missing limit or Cpk leaves its field empty.
        for (const Record::LimitFigure &f : c.figures)
            row("cpk", c.check, optionalNumber(f.lower), optionalNumber(f.upper),
                optionalNumber(f.cpk));
    }
    return text;
}

// What all files are gathered into. A null grouping puts every line into one group. The map is
// sorted by key, so the groups come out in that order and not in the order of the lines.
struct Reading
{
    const Grouping *grouping = nullptr;
    Record::AttemptCounter attempts;
    QMap<QString, Record::ReportTally> tallies;
};

// Handles one whole line. A blank one is passed over in silence; one that does not parse costs a
// message with its file and number, and reading goes on.
void take(Context &context, Reading &r, const QByteArray &line, const QString &file, int number)
{
    if (line.trimmed().isEmpty())
        return;
    Record::ReportLine parsed;
    const QString problem = Record::readReportLine(line, parsed);
    if (!problem.isEmpty()) {
        complain(context,
                 QStringLiteral("skipped %1:%2: %3").arg(file, QString::number(number), problem));
        return;
    }
    // One counter serves all groups, so attempts are not counted afresh when lines of one board
    // fall into different groups.
    const int attempt = r.attempts.attempt(parsed);
    QString key = r.grouping ? r.grouping->of(parsed) : QLatin1String(AllLines);
    if (key.isEmpty())
        key = QLatin1String(NoValue);
    // The first line of a group creates its tally.
    r.tallies[key].add(parsed, attempt);
}

// Every whole line of the file, in pieces, so that a long report costs little memory;
// false after saying why it could not be read.
bool readReport(Context &context, Reading &r, const QString &path)
{
    QFile file(path);
    // Asked before open(), so that the message can name the folder as the reason.
    if (QFileInfo(path).isDir()) {
        complain(context, QStringLiteral("cannot read %1: it is a folder").arg(path));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        complain(context, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    QByteArray pending;
    bool overlong = false; // the line under way is being passed over
    int number = 0;
    for (;;) {
        const QByteArray chunk = file.read(ChunkBytes);
        // read() returns nothing both at the end of the file and on an error; only error() tells
        // them apart. Taking an error for the end would give figures for half a file.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                complain(context,
                         QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
                return false;
            }
            break;
        }
        // `pending` still holds the start of a line that the last chunk cut, and the new bytes
        // complete it.
        pending += chunk;
        int start = 0;
        // With "ab\ncd\nef" pending, the loop takes "ab" and "cd" and leaves `start` at 6, so the
        // removal below keeps "ef" for the next chunk.
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            // Counts blank and skipped lines too, so the numbers in the messages are those an
            // editor shows.
            ++number;
            // The start of this line has been thrown away, so what stands before the line feed is
            // only its tail and must not be parsed. The shift turns the limit from bytes into MiB,
            // here 4.
            if (overlong)
                complain(
                    context,
                    QStringLiteral("skipped %1:%2: a line longer than %3 MiB")
                        .arg(path, QString::number(number), QString::number(LongestLine >> 20)));
            else
                take(context, r, pending.mid(start, end - start), path, number);
            overlong = false;
            start = end + 1;
        }
        pending.remove(0, start);
        // Tested after the whole lines are gone, once for each chunk, so `pending` peaks at about
        // 5 MiB: up to 4 MiB kept and 1 MiB just read. The flag outlives the clearing and holds
        // until the next line feed.
        if (pending.size() > LongestLine) {
            overlong = true;
            pending.clear();
        }
    }
    // A station that was stopped in the middle of a line leaves it cut.
    if (overlong || !pending.trimmed().isEmpty())
        complain(context,
                 QStringLiteral("skipped %1:%2: an incomplete last line")
                     .arg(path, QString::number(number + 1)));
    // True means that the file was read to its end; skipped lines do not change that.
    return true;
}

} // namespace

QString reportUsage()
{
    return QStringLiteral("Usage: tessamo-cli report FILE... [--json|--csv] [--by %1]\n"
                          "Per group of a station's report lines: boards, passed, failed, "
                          "retests, first-pass\nand final yield, the failing checks most "
                          "frequent first, and per check n, mean,\nstandard deviation, min, "
                          "max and Cpk (* under %2; n/a with fewer than %3 values\nor no "
                          "spread). Lines of reference boards are counted apart.\n")
        .arg(groupingNames(QStringLiteral("|")))
        .arg(Record::CapableCpk)
        .arg(Record::FewestValues);
}

OwnParse<ReportArgs> parseReportArguments(const QStringList &words)
{
    OwnParse<ReportArgs> result;
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("json"), QStringLiteral("JSON instead of text.")},
        {QStringLiteral("csv"), QStringLiteral("CSV instead of text.")},
        {QStringLiteral("by"), QStringLiteral("Group the lines by KEY."), QStringLiteral("KEY")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    });
    // False covers both a parse error and a request for help; `result` already says which.
    if (!readOwnWords(parser, QStringLiteral("report"), words, result))
        return result;
    ReportArgs &a = result.args;
    a.files = parser.positionalArguments();
    if (a.files.isEmpty()) {
        result.error = QStringLiteral("report wants at least one FILE");
        return result;
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool csv = parser.isSet(QStringLiteral("csv"));
    if (json && csv) {
        result.error = QStringLiteral("--json and --csv cannot go together");
        return result;
    }
    a.format = json ? ReportFormat::Json : csv ? ReportFormat::Csv : ReportFormat::Text;
    // An empty KEY is refused like an unknown one, since no grouping has an empty name. An empty
    // `by` without an error therefore means that --by was not given.
    if (parser.isSet(QStringLiteral("by"))) {
        a.by = parser.value(QStringLiteral("by"));
        if (!groupingNamed(a.by))
            result.error = QStringLiteral("--by wants %1, not \"%2\"")
                               .arg(groupingNames(QStringLiteral(", ")), a.by);
    }
    return result;
}

// Reads everything before it writes any figure. The exit code is ExitLink when a file could not be
// read, otherwise what writeOut returns.
int report(Context &context, const ReportArgs &args)
{
    Reading reading;
    reading.grouping = groupingNamed(args.by);
    bool readable = true;
    // readReport stands left of the && so that it runs for every file: the other way round, the
    // first failure would keep the remaining files from being read and their problems from being
    // reported.
    for (const QString &file : args.files)
        readable = readReport(context, reading, file) && readable;
    // Figures of part of what was asked for would pass for the whole.
    if (!readable)
        return ExitLink;
    // Without --by, files that hold no usable line still give one group "all" made from an empty
    // tally. With --by there is no key to name a group by, so the list stays empty.
    if (reading.tallies.isEmpty() && !reading.grouping)
        reading.tallies.insert(QLatin1String(AllLines), {});
    QList<Group> groups;
    for (auto it = reading.tallies.cbegin(); it != reading.tallies.cend(); ++it)
        groups.append({it.key(), it.value().summary()});

    QString text;
    switch (args.format) {
    case ReportFormat::Json: {
        QJsonArray list;
        for (const Group &g : groups)
            list.append(groupJson(g));
        // "by" is null when the lines are not grouped, so the key is present either way.
        text = QString::fromUtf8(
            QJsonDocument(QJsonObject {{QStringLiteral("by"),
                                        args.by.isEmpty() ? QJsonValue() : QJsonValue(args.by)},
                                       {QStringLiteral("groups"), list}})
                .toJson(QJsonDocument::Indented));
        break;
    }
    case ReportFormat::Csv:
        text = QStringLiteral("group,measure,check,lower_limit,upper_limit,value\n");
        for (const Group &g : groups)
            text += groupCsv(g);
        break;
    case ReportFormat::Text: {
        QStringList parts;
        for (const Group &g : groups)
            parts << groupText(g, args.by);
        // Each part already ends with a line feed, so joining with another puts a blank line
        // between groups.
        text = parts.join(QLatin1Char('\n'));
        break;
    }
    }
    return writeOut(context, text, QString());
}

} // namespace Cli
