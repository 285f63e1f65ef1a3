#include "tools/cli/options.h"

#include "link/portsetup.h"

#include <QCommandLineParser>
#include <QMap>
#include <QSet>

namespace Cli {

namespace {

const char *const usageLine = "Usage: tessamo-cli COMMAND [ARGUMENTS] [OPTIONS]";

const char *const commandsText
    = "Talks to the battery module's management board (USB 2E88:4603, %1).\n"
      "Data goes to standard output, messages to standard error.\n"
      "\n"
      "Commands:\n"
      "  ports [--json]                  every serial port, which are boards, and why a\n"
      "                                  board cannot be opened\n"
      "  status [--json] [--all]         one status read (--all: every attached board)\n"
      "  watch [--interval S] [--count N] [--csv FILE] [--json]\n"
      "                                  a status row every S seconds (default 2), as CSV\n"
      "                                  or JSON lines, until N rows or SIGINT/SIGTERM\n"
      "  config get [--json]             the configuration, as the window's editors show it\n"
      "  config set KEY=VALUE... [--dry-run]\n"
      "                                  check, write and read back the given parameters\n"
      "  config save FILE                the configuration as JSON (- : standard output)\n"
      "  config load FILE [--dry-run]    config set with the keys of a saved file\n"
      "\n"
      "Configuration keys: battery_type (1 ternary lithium, 2 lithium iron phosphate),\n"
      "cells, cycles, temp_upper_c, temp_lower_c, design_capacity_mah, charge_max_ma,\n"
      "discharge_max_ma, charge_cutoff_ma, under_voltage_mv, over_voltage_mv.";

const char *const exitText = "Exit codes:\n"
                             "  0  done\n"
                             "  1  link problem: no board, cannot open it (the reason is "
                             "given), no valid\n"
                             "     answer within the timeout, board gone\n"
                             "  2  usage or validation error; nothing was sent\n"
                             "  3  the board refused the write\n"
                             "  4  the read-back differs from what was written\n";

QList<QCommandLineOption> optionList()
{
    return {
        {QStringLiteral("port"),
         QStringLiteral("Use this serial device or pseudo-terminal instead of looking for the "
                        "board."),
         QStringLiteral("PATH")},
        {QStringLiteral("timeout"),
         QStringLiteral("Wait at most MS milliseconds for each answer (default 1000)."),
         QStringLiteral("MS")},
        {QStringLiteral("json"), QStringLiteral("JSON instead of text (watch: JSON lines).")},
        {QStringLiteral("all"), QStringLiteral("status: every attached board.")},
        {QStringLiteral("interval"), QStringLiteral("watch: seconds between polls (default 2)."),
         QStringLiteral("S")},
        {QStringLiteral("count"), QStringLiteral("watch: stop after N rows."), QStringLiteral("N")},
        {QStringLiteral("csv"), QStringLiteral("watch: also write the rows as CSV to FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("dry-run"), QStringLiteral("config set/load: check, but send no write.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("The version.")},
    };
}

// Which options each command takes; --port and --timeout go with every command that
// talks to a board.
const QMap<Command, QSet<QString>> &allowedOptions()
{
    static const QSet<QString> link {QStringLiteral("port"), QStringLiteral("timeout")};
    static const QMap<Command, QSet<QString>> allowed {
        {Command::Ports, {QStringLiteral("json")}},
        {Command::Status, link + QSet<QString> {QStringLiteral("json"), QStringLiteral("all")}},
        {Command::Watch,
         link
             + QSet<QString> {QStringLiteral("interval"), QStringLiteral("count"),
                              QStringLiteral("csv"), QStringLiteral("json")}},
        {Command::ConfigGet, link + QSet<QString> {QStringLiteral("json")}},
        {Command::ConfigSet, link + QSet<QString> {QStringLiteral("dry-run")}},
        {Command::ConfigSave, link},
        {Command::ConfigLoad, link + QSet<QString> {QStringLiteral("dry-run")}},
    };
    return allowed;
}

QString commandName(Command command)
{
    switch (command) {
    case Command::Ports:
        return QStringLiteral("ports");
    case Command::Status:
        return QStringLiteral("status");
    case Command::Watch:
        return QStringLiteral("watch");
    case Command::ConfigGet:
        return QStringLiteral("config get");
    case Command::ConfigSet:
        return QStringLiteral("config set");
    case Command::ConfigSave:
        return QStringLiteral("config save");
    case Command::ConfigLoad:
        return QStringLiteral("config load");
    case Command::Help:
    case Command::Version:
        break;
    }
    return QString();
}

// The command and what follows it; an error text when the words make no command.
QString takeCommand(QStringList words, Options &o)
{
    if (words.isEmpty())
        return QStringLiteral("no command given (try --help)");
    const QString first = words.takeFirst();
    static const QMap<QString, Command> plain {{QStringLiteral("ports"), Command::Ports},
                                               {QStringLiteral("status"), Command::Status},
                                               {QStringLiteral("watch"), Command::Watch}};
    static const QMap<QString, Command> config {{QStringLiteral("get"), Command::ConfigGet},
                                                {QStringLiteral("set"), Command::ConfigSet},
                                                {QStringLiteral("save"), Command::ConfigSave},
                                                {QStringLiteral("load"), Command::ConfigLoad}};
    if (plain.contains(first)) {
        o.command = plain.value(first);
    } else if (first == QLatin1String("config")) {
        if (words.isEmpty() || !config.contains(words.first()))
            return QStringLiteral("config wants get, set, save or load");
        o.command = config.value(words.takeFirst());
    } else {
        return QStringLiteral("unknown command \"%1\" (try --help)").arg(first);
    }

    if (o.command == Command::ConfigSet) {
        if (words.isEmpty())
            return QStringLiteral("config set wants at least one KEY=VALUE");
        o.assignments = words;
        return QString();
    }
    if (o.command == Command::ConfigSave || o.command == Command::ConfigLoad) {
        if (words.size() != 1)
            return QStringLiteral("%1 wants one FILE").arg(commandName(o.command));
        o.file = words.first();
        return QString();
    }
    if (!words.isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(words.first());
    return QString();
}

// A whole number within low..high, or an error text.
QString wholeNumber(const QString &text, const QString &option, int low, int high, int &value)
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

QString takeValues(const QCommandLineParser &parser, Options &o)
{
    QString error;
    if (parser.isSet(QStringLiteral("timeout")))
        error = wholeNumber(parser.value(QStringLiteral("timeout")), QStringLiteral("timeout"), 1,
                            600000, o.timeoutMs);
    if (error.isEmpty() && parser.isSet(QStringLiteral("count")))
        error = wholeNumber(parser.value(QStringLiteral("count")), QStringLiteral("count"), 1,
                            1000000000, o.count);
    if (error.isEmpty() && parser.isSet(QStringLiteral("interval"))) {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("interval"));
        const double seconds = text.toDouble(&ok);
        if (!ok || !(seconds >= 0.1 && seconds <= 86400))
            return QStringLiteral("--interval wants seconds from 0.1 to 86400, not \"%1\"")
                .arg(text);
        o.intervalMs = int(seconds * 1000 + 0.5);
    }
    o.port = parser.value(QStringLiteral("port"));
    o.csvFile = parser.value(QStringLiteral("csv"));
    o.json = parser.isSet(QStringLiteral("json"));
    o.all = parser.isSet(QStringLiteral("all"));
    o.dryRun = parser.isSet(QStringLiteral("dry-run"));
    if (error.isEmpty() && o.all && !o.port.isEmpty())
        error = QStringLiteral("--all and --port exclude each other");
    if (error.isEmpty() && parser.isSet(QStringLiteral("port")) && o.port.isEmpty())
        error = QStringLiteral("--port wants a path");
    if (error.isEmpty() && parser.isSet(QStringLiteral("csv")) && o.csvFile.isEmpty())
        error = QStringLiteral("--csv wants a file name");
    return error;
}

} // namespace

Parsed parseArguments(const QStringList &arguments)
{
    Parsed result;
    QCommandLineParser parser;
    parser.addOptions(optionList());
    if (!parser.parse(QStringList {QStringLiteral("tessamo-cli")} + arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        result.options.command = Command::Help;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.options.command = Command::Version;
        return result;
    }
    result.error = takeCommand(parser.positionalArguments(), result.options);
    if (!result.error.isEmpty())
        return result;
    const QSet<QString> allowed = allowedOptions().value(result.options.command);
    // -h, the one short name, has been answered above.
    for (const QString &name : parser.optionNames()) {
        if (!allowed.contains(name)) {
            result.error
                = QStringLiteral("%1 takes no --%2").arg(commandName(result.options.command), name);
            return result;
        }
    }
    result.error = takeValues(parser, result.options);
    return result;
}

QString helpText()
{
    QCommandLineParser parser;
    parser.addOptions(optionList());
    QString options = parser.helpText();
    // Qt's text starts with its own usage line; ours names the commands.
    options = options.mid(options.indexOf(QLatin1String("Options:")));
    return QStringLiteral("%1\n\n%2\n\n%3\n%4")
        .arg(QLatin1String(usageLine),
             QString::fromLatin1(commandsText).arg(PortSetup::settingsText()), options,
             QLatin1String(exitText));
}

} // namespace Cli
