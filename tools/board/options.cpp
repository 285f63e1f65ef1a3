/*
 * Reads the command line of the simulated board into BoardOptions and applies those options to a
 * SimBoard. parseBoardOptions() declares the options, lets a helper check each value that has a
 * form or range, and then checks the combinations; whatever is unusable goes to die() with a
 * message naming it. Nothing after die() deals with the bad value, so the code counts on die() not
 * returning. configureBoard() comes second and passes on the values without checking them again.
 */
#include "tools/board/options.h"

#include "tools/board/report.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace {

// The defaults are given as text and go through the same checks as typed values, so a changed
// default must fit the range its helper is given. Options without a default, such as write-result,
// have to be asked for with isSet().
void addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Serve this serial device instead of a new pty."),
         QStringLiteral("path")},
        {QStringLiteral("link"),
         QStringLiteral("Keep a symbolic link at this path to what is served now; it goes while "
                        "the board is gone, comes back with it and is removed at exit."),
         QStringLiteral("path")},
        {QStringLiteral("cells"), QStringLiteral("Cells in series, 1 to 6 (default 4)."),
         QStringLiteral("n"), QStringLiteral("4")},
        {QStringLiteral("type"),
         QStringLiteral("Battery type: 1 ternary lithium (default), 2 lithium iron phosphate."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("live"),
         QStringLiteral("A live pack: it charges and discharges, its capacity and cell voltages "
                        "follow (default: the same figures every time).")},
        {QStringLiteral("fault"),
         QStringLiteral(
             "Misbehave: none, silent, badcrc, split, trailing, garbage, twice, babble "
             "(bytes without a pause after the first request), late (every answer when the "
             "next request arrives), wrongkind (the configuration for a status and the "
             "status for a configuration), leading (extra bytes before every answer) or "
             "following (extra bytes after every answer, in a write of their own)."),
         QStringLiteral("kind"), QStringLiteral("none")},
        {QStringLiteral("split-gap"),
         QStringLiteral("With --fault split: ms between the two pieces (default 50)."),
         QStringLiteral("ms"), QStringLiteral("50")},
        {QStringLiteral("trailing"),
         QStringLiteral("With --fault trailing, leading or following: the extra bytes, in hex."),
         QStringLiteral("hex"), QStringLiteral("00112233")},
        {QStringLiteral("extra-gap"),
         QStringLiteral("With --fault leading or following: ms between the extra bytes and the "
                        "answer (default 2)."),
         QStringLiteral("ms"), QStringLiteral("2")},
        {QStringLiteral("write-result"),
         QStringLiteral("Answer every parameter write with this result, 0 to 255 (default: "
                        "refuse values out of range with 1)."),
         QStringLiteral("n")},
        {QStringLiteral("no-drift"), QStringLiteral("Keep the cell voltages steady.")},
        {QStringLiteral("vanish-after"),
         QStringLiteral("Hang up this many seconds after serving starts."), QStringLiteral("s")},
        {QStringLiteral("return-after"),
         QStringLiteral("With --vanish-after: come back this many seconds after hanging up, "
                        "under a new name, and repeat."),
         QStringLiteral("s")},
        {QStringLiteral("figures"),
         QStringLiteral("Answer with the figures of this JSON file, {\"status\": {...}, "
                        "\"config\": {...}} keyed as tessamo-cli's status --json and config "
                        "get --json, read again whenever it changes (no drift; not with --live)."),
         QStringLiteral("file")},
        {QStringLiteral("verbose"), QStringLiteral("A line per request on stderr.")},
    });
}

// Takes whole decimal numbers from `low` to `high`, both included. An empty text or "4.5" fails
// the conversion and is refused like a number out of range.
int intOption(const QCommandLineParser &parser, const QString &name, int low, int high)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        die(QStringLiteral("--%1 wants a whole number from %2 to %3").arg(name).arg(low).arg(high));
    return value;
}

// Returns milliseconds, so 1.5 becomes 1500, and 0 when the option was not given. The upper limit
// of a day, 86,400,000 ms, fits well within an int.
int secondsOption(const QCommandLineParser &parser, const QString &name)
{
    if (!parser.isSet(name))
        return 0;
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value <= 0 || value > 86400)
        die(QStringLiteral("--%1 wants a number of seconds above 0").arg(name));
    return int(value * 1000);
}

SimBoard::Fault faultOption(const QCommandLineParser &parser)
{
    static const QMap<QString, SimBoard::Fault> faults = {
        {QStringLiteral("none"), SimBoard::Fault::None},
        {QStringLiteral("silent"), SimBoard::Fault::Silent},
        {QStringLiteral("badcrc"), SimBoard::Fault::BadChecksum},
        {QStringLiteral("split"), SimBoard::Fault::Split},
        {QStringLiteral("trailing"), SimBoard::Fault::Trailing},
        {QStringLiteral("garbage"), SimBoard::Fault::Garbage},
        {QStringLiteral("twice"), SimBoard::Fault::Twice},
        {QStringLiteral("babble"), SimBoard::Fault::Babble},
        {QStringLiteral("late"), SimBoard::Fault::Late},
        {QStringLiteral("wrongkind"), SimBoard::Fault::WrongKind},
        {QStringLiteral("leading"), SimBoard::Fault::Leading},
        {QStringLiteral("following"), SimBoard::Fault::Following},
    };
    // Upper and lower case are the same here, so "BadCRC" finds badcrc.
    const QString name = parser.value(QStringLiteral("fault")).toLower();
    // Must come before the look-up: for an unknown name value() would return a default fault
    // without a word.
    if (!faults.contains(name))
        die(QStringLiteral("unknown fault %1").arg(name));
    return faults.value(name);
}

// Spaces and colons may separate the digits: "00:11 22" is read as three bytes.
QByteArray hexOption(const QCommandLineParser &parser, const QString &name)
{
    QString hex = parser.value(name);
    hex.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    // Checked here because fromHex() skips characters that are not hex digits and would turn a
    // typing error into other bytes.
    if (hex.isEmpty() || hex.size() % 2 != 0
        || !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(hex).hasMatch())
        die(QStringLiteral("--%1 wants an even number of hex digits").arg(name));
    return QByteArray::fromHex(hex.toLatin1());
}

// Absolute, so that the link found at exit is the one made, whatever the working directory.
QString linkOption(const QCommandLineParser &parser)
{
    const QString path = parser.value(QStringLiteral("link"));
    // An option left out gives an empty string, meaning no link; an option given with an empty
    // path is an error and must not pass for that.
    if (!parser.isSet(QStringLiteral("link")))
        return QString();
    if (path.isEmpty())
        die(QStringLiteral("--link wants a path"));
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

// Checks each value by itself first and the combinations once both sides are known. Options that
// matter only with a certain fault, such as split-gap, are checked even when that fault is not
// chosen.
BoardOptions parseBoardOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated battery module. Serves a new pseudo-terminal and prints its path, or "
        "serves the serial device given with --port."));
    parser.addHelpOption();
    parser.addVersionOption();
    addOptions(parser);
    // Handles --help, --version and unknown options itself and ends the program for them.
    parser.process(app);
    // No option takes its value from a bare argument, so a device path typed without --port is
    // refused here instead of being ignored.
    if (!parser.positionalArguments().isEmpty())
        die(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    BoardOptions options;
    options.port = parser.value(QStringLiteral("port"));
    options.link = linkOption(parser);
    options.cells = intOption(parser, QStringLiteral("cells"), 1, LinkFrame::MaxCells);
    // The range of 1 to 2 is checked before the cast, so nothing is cut off.
    options.batteryType = quint8(intOption(parser, QStringLiteral("type"), 1, 2));
    options.live = parser.isSet(QStringLiteral("live"));
    options.fault = faultOption(parser);
    options.splitGapMs = intOption(parser, QStringLiteral("split-gap"), 0, 60000);
    options.trailing = hexOption(parser, QStringLiteral("trailing"));
    options.extraGapMs = intOption(parser, QStringLiteral("extra-gap"), 0, 60000);
    // Set only when given, since 0 is a result one can ask for and cannot stand for "not given".
    if (parser.isSet(QStringLiteral("write-result")))
        options.writeResult = intOption(parser, QStringLiteral("write-result"), 0, 255);
    options.drift = !parser.isSet(QStringLiteral("no-drift"));
    options.vanishMs = secondsOption(parser, QStringLiteral("vanish-after"));
    options.returnMs = secondsOption(parser, QStringLiteral("return-after"));
    // Hanging up alone is allowed, but coming back needs a hang-up first: --return-after 3 by
    // itself gives 3000 and 0 and is refused.
    if (options.returnMs > 0 && options.vanishMs == 0)
        die(QStringLiteral("--return-after needs --vanish-after"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    options.figures = parser.value(QStringLiteral("figures"));
    // An empty name means no file, here and in main(), so --figures with an empty value would
    // otherwise be dropped silently.
    if (parser.isSet(QStringLiteral("figures")) && options.figures.isEmpty())
        die(QStringLiteral("--figures wants a file"));
    // A live pack moves its own figures while the file sets fixed ones, so the two would overwrite
    // each other.
    if (!options.figures.isEmpty() && options.live)
        die(QStringLiteral("--figures and --live cannot go together"));
    return options;
}

// Has to run before main() creates the FiguresFile, which takes the board's status and
// configuration at that moment as the figures to fall back on.
void configureBoard(SimBoard &board, const BoardOptions &options)
{
    // The whole default configuration for the battery type goes in first and the cell count after
    // it, so that --cells has the last word.
    board.setConfig(SimBoard::defaultConfig(options.batteryType));
    board.setCellCount(options.cells);
    board.setFault(options.fault);
    board.setSplitGapMs(options.splitGapMs);
    board.setTrailingBytes(options.trailing);
    board.setExtraGapMs(options.extraGapMs);
    board.setWriteResult(options.writeResult);
    board.setDrift(options.drift);
    board.setLive(options.live);
}
