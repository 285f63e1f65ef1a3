/*
 * Reads the words after "station" into a StationArgs and words the command's usage text.
 * parseStationArguments() lets readOwnWords() take the words first, then settles the single
 * PROFILE, then looks at the options one after another. An option that is refused sets the error
 * and the reading goes on, so when several are wrong the last one found is the one told.
 */
#include "tools/cli/stationoptions.h"

#include <QCommandLineParser>

namespace Cli {

QString stationUsage()
{
    return QStringLiteral(
        "Usage: tessamo-cli station PROFILE [--report FILE] [--once] [--port PATH]... "
        "[--timeout MS] [--operator NAME]\n"
        "Every board found is read, written with the profile's golden keys where they differ,\n"
        "read back, checked, and recorded; a line per board on standard output.\n");
}

// Blanks are trimmed for the test alone: " Ann " passes, and the caller keeps it with its blanks.
QString operatorOption(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("--operator wants a name") : QString();
}

OwnParse<StationArgs> parseStationArguments(const QStringList &words)
{
    OwnParse<StationArgs> result;
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("report"), QStringLiteral("Append a JSON line per board to FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("once"), QStringLiteral("The first board found, then end.")},
        {QStringLiteral("port"), QStringLiteral("Work on this path (repeatable)."),
         QStringLiteral("PATH")},
        {QStringLiteral("timeout"), QStringLiteral("Wait at most MS for each answer."),
         QStringLiteral("MS")},
        {QStringLiteral("operator"), QStringLiteral("Name NAME in each line of the report."),
         QStringLiteral("NAME")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    });
    // On false the result goes back as it stands, before the parser is asked for anything.
    if (!readOwnWords(parser, QStringLiteral("station"), words, result))
        return result;
    const QStringList positional = parser.positionalArguments();
    // With two or more words the first surplus one is named: "a.json b.json" complains of b.json.
    if (positional.size() != 1) {
        result.error = positional.isEmpty()
            ? QStringLiteral("station wants one PROFILE")
            : QStringLiteral("unexpected argument \"%1\"").arg(positional.at(1));
        return result;
    }
    StationArgs &a = result.args;
    a.profile = positional.first();
    a.once = parser.isSet(QStringLiteral("once"));
    a.ports = parser.values(QStringLiteral("port"));
    if (parser.isSet(QStringLiteral("report"))) {
        a.report = parser.value(QStringLiteral("report"));
        // An empty report name means "no report" in StationArgs, so an empty FILE is refused here
        // rather than quietly recording nothing.
        if (a.report.isEmpty())
            result.error = QStringLiteral("--report wants a file name");
    }
    if (parser.isSet(QStringLiteral("operator"))) {
        a.operatorName = parser.value(QStringLiteral("operator"));
        const QString error = operatorOption(a.operatorName);
        if (!error.isEmpty())
            result.error = error;
    }
    // An empty list means boards are found by their USB identifiers; an empty entry in it would
    // name no port at all.
    for (const QString &port : qAsConst(a.ports)) {
        if (port.isEmpty())
            result.error = QStringLiteral("--port wants a path");
    }
    // Without the option timeoutMs keeps DefaultTimeoutMs.
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString error = timeoutOption(parser.value(QStringLiteral("timeout")), a.timeoutMs);
        if (!error.isEmpty())
            result.error = error;
    }
    return result;
}

} // namespace Cli
