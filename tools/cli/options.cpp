/*
 * Turns the command line into a Parsed value and builds the help text, both from the rows of
 * commandTable(). parseArguments first looks for a command that reads its own words, then lets
 * Qt's parser split the rest, answers help and version, finds the command, checks each option
 * against its row and takes the values last. Helpers report trouble as a text, and an empty string
 * means success. One list of option definitions serves the parser, the usage lines and the help,
 * so these cannot drift apart.
 */
#include "tools/cli/options.h"

#include "link/ports/portsetup.h"
#include "link/ports/portsource.h"
#include "link/wire/paramtable.h"
#include "record/configformat.h"
#include "tools/cli/format.h"

#include <QCommandLineParser>

namespace Cli {

namespace {

// Where the help text of a command starts, after its usage.
constexpr int HelpColumn = 34;
// Only the list of configuration keys is filled to this width; the help of a command brings its
// own line breaks.
constexpr int LineWidth = 88;

// --port and --timeout go with every command that talks to a board, so the usage lines
// leave them out and the help says it once.
const QStringList linkOptions {QStringLiteral("port"), QStringLiteral("timeout")};

// The bare definitions. An option without a value name is a flag. Where an option has a short
// name, the long one stands last, because optionList() looks up the last name in the command rows.
QList<QCommandLineOption> optionDefinitions()
{
    return {
        {QStringLiteral("port"),
         QStringLiteral("Use this serial device or pseudo-terminal instead of looking for the "
                        "board (repeated with --all: read each)."),
         QStringLiteral("PATH")},
        {QStringLiteral("timeout"),
         QStringLiteral("Wait at most MS milliseconds for each answer (default 1000)."),
         QStringLiteral("MS")},
        {QStringLiteral("json"),
         QStringLiteral("JSON instead of text (one JSON line per row where rows stream).")},
        {QStringLiteral("all"),
         QStringLiteral("Every attached board, or every board named by --port.")},
        {QStringLiteral("interval"), QStringLiteral("Seconds between polls (default 2)."),
         QStringLiteral("S")},
        {QStringLiteral("count"), QStringLiteral("Stop after N rows."), QStringLiteral("N")},
        {QStringLiteral("csv"), QStringLiteral("Also write the rows as CSV to FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("dry-run"), QStringLiteral("Check, but send no write.")},
        {QStringLiteral("force"), QStringLiteral("Replace a file whose mode denies writing.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("The version.")},
    };
}

QStringList takers(const QString &option);

// The options, each described with the commands that take it where only a few do.
QList<QCommandLineOption> optionList()
{
    QList<QCommandLineOption> options = optionDefinitions();
    for (QCommandLineOption &o : options) {
        // The rows list long names only, so "help" is looked up here and not "h".
        const QStringList names = takers(o.names().last());
        if (!names.isEmpty()) {
            QString text = o.description();
            // The description now follows a colon: if only watch took --count, it would read
            // "watch: stop after N rows."
            text[0] = text[0].toLower();
            o.setDescription(names.join(QStringLiteral(", ")) + QStringLiteral(": ") + text);
        }
    }
    return options;
}

// The placeholder of an option's value, such as "MS" for timeout. It is empty for a flag and for
// an unknown name, so usage() prints both without a value.
QString valueName(const QString &option)
{
    for (const QCommandLineOption &o : optionDefinitions()) {
        if (o.names().contains(option))
            return o.valueName();
    }
    return QString();
}

// Compares the leading words with those of each row and returns the first match, so a row whose
// words begin another row's must stand after it. Fewer words than a row has never match it:
// "config" alone does not find "config save". The pointer leads into the table itself.
const CommandRow *findCommand(const QStringList &words)
{
    for (const CommandRow &row : commandTable()) {
        if (words.mid(0, row.words.size()) == row.words)
            return &row;
    }
    return nullptr;
}

// The second words that follow `first` in the table: "get, set, save or load".
QString followers(const QString &first)
{
    QStringList next;
    for (const CommandRow &row : commandTable()) {
        if (row.words.size() > 1 && row.words.first() == first)
            next << row.words.at(1);
    }
    // No follower gives an empty text, which takeCommand reads as an unknown command; a single one
    // stands alone, without "or".
    if (next.size() < 2)
        return next.join(QString());
    return next.mid(0, next.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ")
        + next.last();
}

// The command and what follows it; an error text when the words make no command.
QString takeCommand(const QStringList &words, Options &o)
{
    if (words.isEmpty())
        return QStringLiteral("no command given (try --help)");
    o.command = findCommand(words);
    if (!o.command) {
        // A first word that begins some row is only incomplete, so the message lists what may
        // follow it. Any other word is unknown.
        const QString next = followers(words.first());
        if (!next.isEmpty())
            return QStringLiteral("%1 wants %2").arg(words.first(), next);
        return QStringLiteral("unknown command \"%1\" (try --help)").arg(words.first());
    }
    const QStringList rest = words.mid(o.command->words.size());
    switch (o.command->operands) {
    // The operand name "KEY=VALUE..." loses its dots here, so that the message reads "at least one
    // KEY=VALUE". The words are stored as given, without a look at their form.
    case Operands::Assignments:
        if (rest.isEmpty())
            return QStringLiteral("%1 wants at least one %2")
                .arg(o.command->name(),
                     QString::fromLatin1(o.command->operandName).remove(QStringLiteral("...")));
        o.assignments = rest;
        return QString();
    case Operands::OneFile:
        // Both a missing file and a second one end here.
        if (rest.size() != 1)
            return QStringLiteral("%1 wants one %2")
                .arg(o.command->name(), QLatin1String(o.command->operandName));
        o.file = rest.first();
        return QString();
    case Operands::Own: // taken before the options were parsed
    case Operands::None:
        break;
    }
    if (!rest.isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(rest.first());
    return QString();
}

QString severalPortsCommands()
{
    QStringList names;
    for (const CommandRow &row : commandTable()) {
        if (row.severalPorts)
            names << row.name();
    }
    return names.join(QStringLiteral(" or "));
}

// Needs o.command, so it runs after takeCommand has succeeded. Options that were not given keep
// the defaults of Options. Once a number is refused, the later numbers are not read and the first
// error is the one returned.
QString takeValues(const QCommandLineParser &parser, Options &o)
{
    QString error;
    if (parser.isSet(QStringLiteral("timeout")))
        error = timeoutOption(parser.value(QStringLiteral("timeout")), o.timeoutMs);
    // 0 is refused because Options::count uses it for "until stopped"; leaving the option out says
    // that.
    if (error.isEmpty() && parser.isSet(QStringLiteral("count")))
        error = wholeNumberOption(parser.value(QStringLiteral("count")), QStringLiteral("count"), 1,
                                  1000000000, o.count);
    if (error.isEmpty() && parser.isSet(QStringLiteral("interval"))) {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("interval"));
        const double seconds = text.toDouble(&ok);
        if (!ok || !(seconds >= 0.1 && seconds <= 86400))
            return QStringLiteral("--interval wants seconds from 0.1 to 86400, not \"%1\"")
                .arg(text);
        // Adding 0.5 rounds to the nearest millisecond where the cast alone would cut: 2.0006 s
        // gives 2000.6 and so 2001. The upper limit of 86400 s makes 86400000, which fits an int.
        o.intervalMs = int(seconds * 1000 + 0.5);
    }
    o.ports = parser.values(QStringLiteral("port"));
    // value(0) gives an empty string when the list is empty, and an empty port means that the
    // board is looked for.
    o.port = o.ports.value(0);
    o.csvFile = parser.value(QStringLiteral("csv"));
    o.json = parser.isSet(QStringLiteral("json"));
    o.all = parser.isSet(QStringLiteral("all"));
    o.dryRun = parser.isSet(QStringLiteral("dry-run"));
    o.force = parser.isSet(QStringLiteral("force"));
    if (!error.isEmpty())
        return error;
    // An empty path would otherwise be taken for no --port at all and start a search for the
    // board.
    if (o.ports.contains(QString()))
        return QStringLiteral("--port wants a path");
    // Several ports need both a command that allows them and --all. A single --port passes with or
    // without either.
    if (o.ports.size() > 1 && !(o.command->severalPorts && o.all))
        return QStringLiteral("--port is given %1 times; only %2 --all reads several boards")
            .arg(o.ports.size())
            .arg(severalPortsCommands());
    // removeDuplicates() returns how many entries it dropped, so anything above 0 is a repeat.
    // Paths are compared as typed.
    if (o.ports.size() > 1 && o.ports.removeDuplicates() > 0)
        return QStringLiteral("--port names one board twice");
    // The value is empty both without --csv and with an empty name; isSet() tells the two apart.
    if (parser.isSet(QStringLiteral("csv")) && o.csvFile.isEmpty())
        return QStringLiteral("--csv wants a file name");
    return QString();
}

// The commands that take `option`; empty when most do.
QStringList takers(const QString &option)
{
    QStringList names;
    for (const CommandRow &row : commandTable()) {
        if (row.options.contains(option))
            names << row.name();
    }
    // Up to two names are worth printing before a description. An option that no row lists, or
    // that three or more list, gets an empty list and optionList() leaves its text alone.
    return names.size() <= 2 ? names : QStringList();
}

// Words filled into lines of at most `width` characters, each line starting with `indent`.
QString fill(const QStringList &words, int width, const QString &indent = QString())
{
    QStringList lines;
    QString line = indent;
    for (const QString &word : words) {
        // The 1 is the space before the word: at width 88, a line of 80 characters still takes a
        // word of 7, but not one of 8. The first word of a line is never sent on, so a word that
        // is too long gets a line of its own and no empty line appears.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
            lines << line;
            line = indent;
        }
        if (line.size() > indent.size())
            line += QLatin1Char(' ');
        line += word;
    }
    lines << line;
    return lines.join(QLatin1Char('\n'));
}

QString commandsHelp()
{
    QString text = QStringLiteral("Commands:\n");
    const QString indent(HelpColumn, QLatin1Char(' '));
    for (const CommandRow &row : commandTable()) {
        QString usage = QStringLiteral("  ") + row.usage();
        const QStringList help = QString::fromUtf8(row.help).split(QLatin1Char('\n'));
        // At least one space must part usage and help. A usage of 33 characters is padded to 34;
        // one of 34 or more sends the help to the next line, at the same column.
        if (usage.size() + 1 > HelpColumn)
            usage += QLatin1Char('\n') + indent;
        else
            usage = usage.leftJustified(HelpColumn);
        text += usage + help.join(QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    return text;
}

QString keysHelp()
{
    // The heading is one entry although it holds a space, so fill() cannot break it.
    QStringList words {QStringLiteral("Configuration keys:")};
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        QString key = QLatin1String(p.key);
        if (p.field == ParamTable::Field::BatteryType) {
            QStringList types;
            for (quint8 type : Record::batteryTypes())
                types << QStringLiteral("%1 %2").arg(type).arg(Record::batteryTypeName(type));
            key += QStringLiteral(" (%1)").arg(types.join(QStringLiteral(", ")));
        }
        // Splitting at the spaces lets the long list of battery types run over several lines. The
        // comma goes to the last piece, behind the closing bracket.
        words << key.split(QLatin1Char(' '));
        words.last() += QLatin1Char(',');
    }
    // The comma after the last key gives way to a full stop.
    words.last().chop(1);
    words.last() += QLatin1Char('.');
    return fill(words, LineWidth) + QLatin1Char('\n');
}

// The numbers repeat ExitCode in options.h by hand, so a change there has to be made here too.
const char *const exitText
    = "Exit codes:\n"
      "  0  done (watch: also when stopped by SIGINT or SIGTERM)\n"
      "  1  link or output problem: no board, cannot open it (the reason is given), no\n"
      "     valid answer within the timeout, board gone; a file or standard output could\n"
      "     not be written; stopped by SIGINT or SIGTERM (the message says whether a\n"
      "     write went out)\n"
      "  2  usage or validation error; nothing was sent\n"
      "  3  the board refused the write\n"
      "  4  the read-back differs from what was written\n"
      "  5  station: a board failed\n";

} // namespace

QString CommandRow::usage() const
{
    QStringList parts {name()};
    if (operands != Operands::None)
        parts << QLatin1String(operandName);
    for (const QString &option : options) {
        if (linkOptions.contains(option))
            continue;
        // Gives "[--json]" for a flag and "[--interval S]" for an option with a value.
        const QString value = valueName(option);
        parts << (value.isEmpty() ? QStringLiteral("[--%1]").arg(option)
                                  : QStringLiteral("[--%1 %2]").arg(option, value));
    }
    return parts.join(QLatin1Char(' '));
}

Parsed parseArguments(const QStringList &arguments)
{
    Parsed result;
    // A command with options of its own comes first and takes every word after it.
    for (const CommandRow &row : commandTable()) {
        // Matched on the raw words, before Qt's parser sees them: it would refuse options that
        // only this command knows. The stored pointer leads into the table, which has to outlive
        // the result.
        if (row.operands == Operands::Own && arguments.mid(0, row.words.size()) == row.words) {
            result.options.command = &row;
            result.options.rest = arguments.mid(row.words.size());
            return result;
        }
    }
    QCommandLineParser parser;
    parser.addOptions(optionList());
    // parse() takes the first entry for the program name, so one is put in front. Unlike
    // process(), it returns on an error and leaves the message and exit code to the caller.
    if (!parser.parse(QStringList {QStringLiteral("tessamo-cli")} + arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Answered before the command is looked at, so --help works without a command or beside an
    // unknown one. The command pointer stays null then.
    if (parser.isSet(QStringLiteral("help"))) {
        result.options.help = true;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.options.version = true;
        return result;
    }
    result.error = takeCommand(parser.positionalArguments(), result.options);
    if (!result.error.isEmpty())
        return result;
    // -h, the one short name, has been answered above.
    for (const QString &name : parser.optionNames()) {
        // --port and --timeout are checked as well: a row has to list them to take them, although
        // usage() leaves them out.
        if (!result.options.command->options.contains(name)) {
            result.error
                = QStringLiteral("%1 takes no --%2").arg(result.options.command->name(), name);
            return result;
        }
    }
    result.error = takeValues(parser, result.options);
    return result;
}

// Writes `value` even when it fails: 0 for text that is no number, or the number that was out of
// range. Callers must look at the error first. With base 10 fixed, "010" is ten and "0x10" is
// refused.
QString wholeNumberOption(const QString &text, const QString &option, int low, int high, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"")
            .arg(option)
            .arg(low)
            .arg(high)
            .arg(text);
    return QString();
}

QString timeoutOption(const QString &text, int &timeoutMs)
{
    return wholeNumberOption(text, QStringLiteral("timeout"), 1, LongestTimeoutMs, timeoutMs);
}

QString helpText()
{
    QCommandLineParser parser;
    parser.addOptions(optionList());
    QString options = parser.helpText();
    // Qt's text starts with its own usage line; ours names the commands.
    options = options.mid(options.indexOf(QLatin1String("Options:")));
    // Four digits with leading zeros, in capitals: 10 becomes "000A".
    const auto hex = [](quint16 id) {
        return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
    };
    const QString about
        = QStringLiteral("Talks to the battery module's management board (USB %1:%2, %3).\n"
                         "Data goes to standard output, messages to standard error.\n"
                         "--port and --timeout go with every command that talks to a board.\n")
              .arg(hex(BoardVendorId), hex(BoardProductId))
              .arg(PortSetup::settingsText());
    // One arg() call fills all five places in a single pass, so a "%" followed by a digit inside
    // one part is not taken for a place of another.
    return QStringLiteral("Usage: tessamo-cli COMMAND [ARGUMENTS] [OPTIONS]\n\n%1\n%2\n%3\n%4\n%5")
        .arg(about, commandsHelp(), keysHelp(), options, QLatin1String(exitText));
}

} // namespace Cli
