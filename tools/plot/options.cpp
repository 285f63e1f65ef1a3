/*
 * Turns the command line into an Options that a caller can act on, and holds the help text.
 * parseArguments stops at the first problem and returns it as a sentence; an empty string means
 * the arguments can be used. The order of the checks matters: help and version return before a log
 * is demanded, repeated options are refused before their values are read, and the picture's format
 * is settled before the size, whose limit depends on it. Fields filled before a failure stay
 * filled, so the Options are complete only after an empty result.
 */
#include "tools/plot/options.h"

#include "tools/plot/logread.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace Plot {

namespace {

// Larger pages take more memory than a plot is worth; smaller ones have no room for text.
constexpr int SmallestSide = 200;
// Two sides of this length give 100 million pixels, so a PNG meets LargestPng first; the full
// square is open only to SVG and PDF.
constexpr int LargestSide = 10000;
// A PNG is drawn in memory at four bytes a pixel: 25 million of them are 100 MB.
constexpr qint64 LargestPng = 25'000'000;

} // namespace

// The parser's options carry no descriptions, so this text is not derived from them: an option or
// limit changed in parseArguments has to be changed here by hand.
QString usageText()
{
    return QStringLiteral(
        "Usage: tessamo-plot LOG [LOG...] -o FILE [--from TIME] [--to TIME]\n"
        "                    [--limits CONFIG.json] [--title TEXT] [--size WxH] [--force]\n"
        "       tessamo-plot --station REPORT.jsonl -o FILE [--title TEXT] [--size WxH]\n"
        "                    [--force]\n"
        "\n"
        "Draws the logs of `tessamo-cli watch` (CSV or JSON lines, in any mix) as one\n"
        "picture: cell voltages and their spread, current and state of charge, temperature,\n"
        "on one time axis; or a station's report as passes, failures and a histogram per\n"
        "check. The file's extension chooses PNG, SVG or PDF. Needs no display. The\n"
        "picture replaces only a regular file, whole or not at all, keeping its mode.\n"
        "\n"
        "Options:\n"
        "  -o, --output FILE    the picture to write (.png, .svg or .pdf)\n"
        "  --from TIME          leave out rows before TIME (ISO 8601; local time without\n"
        "                       an offset)\n"
        "  --to TIME            leave out rows after TIME\n"
        "  --limits FILE        draw the thresholds of a `tessamo-cli config save` file\n"
        "  --title TEXT         the title's name (default: the log's file name)\n"
        "  --size WxH           pixels of a PNG; the base size of SVG and PDF (1600x1000)\n"
        "  --station REPORT     a station report (JSON lines) instead of logs\n"
        "  --force              replace a picture whose mode denies writing\n"
        "  -h, --help           this help\n"
        "  -v, --version        the version\n"
        "\n"
        "Exit codes: 0 a picture was written; 1 a file could not be read or the picture\n"
        "not written; 2 usage error, unknown extension, no valid row, or an output that\n"
        "is no regular file or is read-only without --force.\n");
}

QString parseArguments(const QStringList &arguments, Options &o)
{
    QCommandLineParser parser;
    // With this mode -title is read as --title; the default would take it as the single letters t,
    // i, t, l and e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                    QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("TIME"));
    const QCommandLineOption limits(QStringLiteral("limits"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption title(QStringLiteral("title"), QString(), QStringLiteral("TEXT"));
    const QCommandLineOption size(QStringLiteral("size"), QString(), QStringLiteral("WxH"));
    const QCommandLineOption station(QStringLiteral("station"), QString(),
                                     QStringLiteral("REPORT"));
    const QCommandLineOption force(QStringLiteral("force"));
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList {QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({output, from, to, limits, title, size, station, force, help, version});
    // parse() skips the first entry as the program's name, hence the one put in front. Unlike
    // process(), it reports an error to the caller instead of ending the program.
    if (!parser.parse(QStringList {QStringLiteral("tessamo-plot")} + arguments))
        return parser.errorText();
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    if (o.help || o.version)
        return QString();

    // value() would quietly take the last of several, so a repeat is refused. The last name is the
    // long one, so a second -o is reported as --output. --force may be repeated, since it carries
    // no value.
    for (const QCommandLineOption *once : {&output, &from, &to, &limits, &title, &size, &station})
        if (parser.values(*once).size() > 1)
            return QStringLiteral("--%1 given more than once").arg(once->names().last());
    o.logs = parser.positionalArguments();
    o.station = parser.value(station);
    // isSet() tells an empty --station "" from an absent one; value() gives an empty string for
    // both.
    if (parser.isSet(station)) {
        if (o.station.isEmpty())
            return QStringLiteral("--station wants a report file");
        if (!o.logs.isEmpty())
            return QStringLiteral("--station draws a report, not logs");
        for (const QCommandLineOption *notHere : {&from, &to, &limits})
            if (parser.isSet(*notHere))
                return QStringLiteral("--%1 is for logs, not --station")
                    .arg(notHere->names().last());
    } else if (o.logs.isEmpty()) {
        return QStringLiteral("no log given");
    }
    o.output = parser.value(output);
    if (o.output.isEmpty())
        return QStringLiteral("no picture to write: give -o FILE");
    const auto format = formatOf(o.output);
    if (!format)
        return QStringLiteral("%1: the extension must be .png, .svg or .pdf").arg(o.output);
    o.format = *format;
    // Pairs each option with the field it fills, so both bounds go through the same check. A bound
    // not given stays without a value.
    for (const auto &bound : {std::make_pair(&from, &o.from), std::make_pair(&to, &o.to)}) {
        if (!parser.isSet(*bound.first))
            continue;
        const QString text = parser.value(*bound.first);
        *bound.second = parseTime(text);
        // Tests whether there is a time at all, not whether it is zero, so a time of 0 ms is
        // accepted.
        if (!*bound.second)
            return QStringLiteral("--%1 wants an ISO 8601 time such as 2024-05-01T14:00, not "
                                  "\"%2\"")
                .arg(bound.first->names().last(), text);
    }
    // Equal bounds are refused too. With only one bound given there is nothing to compare.
    if (o.from && o.to && *o.from >= *o.to)
        return QStringLiteral("--from must come before --to");
    o.limits = parser.value(limits);
    if (parser.isSet(limits) && o.limits.isEmpty())
        return QStringLiteral("--limits wants a file");
    o.title = parser.value(title);
    o.force = parser.isSet(force);
    if (parser.isSet(size)) {
        const QString text = parser.value(size);
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$")).match(text);
        // At most five digits a side keep toInt() within range. Text that does not match becomes
        // 0, which is below SmallestSide, so one message serves both a bad form and a bad size:
        // "1600" and "100x900" both end there.
        const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
        const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (w < SmallestSide || h < SmallestSide || w > LargestSide || h > LargestSide)
            return QStringLiteral("--size wants WIDTHxHEIGHT, each from %1 to %2, not \"%3\"")
                .arg(SmallestSide)
                .arg(LargestSide)
                .arg(text);
        o.size = QSize(w, h);
        // Exactly the limit still passes: 5000x5000 is 25,000,000 pixels, while 5001x5000 is
        // 25,005,000 and is refused.
        if (o.format == Format::Png && qint64(w) * h > LargestPng)
            return QStringLiteral("--size %1 is more than %2 million pixels for a PNG; an SVG or "
                                  "PDF has no such limit")
                .arg(text)
                .arg(LargestPng / 1000000);
    }
    return QString();
}

} // namespace Plot
