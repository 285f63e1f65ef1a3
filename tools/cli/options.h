#pragma once

// The command line of tessamo-cli: which command, and the options that go with it. Every
// subcommand is one row of the command table; the help, the parsing, the check of which
// options a command takes and the dispatch all read that row. Parsing touches no port and
// no file.

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace Cli {

// What the program returns, as --help and the man page document it.
enum ExitCode {
    ExitDone = 0,
    ExitLink = 1, // no board, cannot open, no valid answer in time, board gone, output failed,
                  // stopped by a signal
    ExitUsage = 2, // usage or validation error; nothing was sent
    ExitRefused = 3, // the board refused the write
    ExitReadBack = 4, // the read-back differs from what was written
    ExitStation = 5, // station: a board failed
};

constexpr int DefaultTimeoutMs = 1000;
constexpr int LongestTimeoutMs = 600000;
constexpr int DefaultIntervalMs = 2000;

struct Context;
struct Options;
using CommandFunction = int (*)(Context &context, const Options &options);

// What follows a command's words.
enum class Operands {
    None,
    OneFile, // Options::file
    Assignments, // one or more KEY=VALUE: Options::assignments
    Own, // every word after the command's, unparsed (it has options of its own): Options::rest
};

struct CommandRow
{
    QStringList words; // {"config", "save"}
    Operands operands;
    const char *operandName; // in the usage line: "FILE", "KEY=VALUE..."
    const char *help; // lines of the command list, without indentation
    QStringList options; // the long options it takes, in the usage line's order
    CommandFunction run;
    bool severalPorts = false; // --port may be repeated (with --all)
    // A first SIGINT/SIGTERM lets the work under way finish (boards in progress); the
    // second ends it. Otherwise the first ends every wait at once.
    bool letsWorkFinish = false;

    QString name() const { return words.join(QLatin1Char(' ')); }
    // The words, the operand and the options other than --port and --timeout.
    QString usage() const;
};

// Every subcommand, in the order of the help.
const QList<CommandRow> &commandTable();

struct Options
{
    const CommandRow *command = nullptr; // null with help or version
    bool help = false;
    bool version = false;
    QString port; // the first --port; empty: look for the board by its USB identifiers
    QStringList ports; // every --port, in order
    int timeoutMs = DefaultTimeoutMs;
    bool json = false;
    bool all = false;
    bool dryRun = false;
    bool force = false;
    int intervalMs = DefaultIntervalMs;
    int count = 0; // rows before watch ends; 0: until stopped
    QString csvFile;
    QStringList assignments; // config set: KEY=VALUE
    QString file; // config save / load
    QStringList rest; // the words of a command that parses its own
};

struct Parsed
{
    Options options;
    QString error; // not empty: a usage error, exit 2
};

// `arguments` without the program name.
Parsed parseArguments(const QStringList &arguments);

// What a command that parses its own words made of them.
template<typename Args>
struct OwnParse
{
    Args args;
    bool help = false;
    QString error; // not empty: a usage error, exit 2
};

// The words after `command` read by `parser`: false when there is nothing more to read
// (a usage error, or help asked for), with `into` saying which.
template<typename Args>
bool readOwnWords(QCommandLineParser &parser, const QString &command, const QStringList &words,
                  OwnParse<Args> &into)
{
    if (!parser.parse(QStringList {QStringLiteral("tessamo-cli ") + command} + words)) {
        into.error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        into.help = true;
        return false;
    }
    return true;
}

// A whole number within low..high for --`option`, or the error text.
QString wholeNumberOption(const QString &text, const QString &option, int low, int high,
                          int &value);
// --timeout MS, from 1 to LongestTimeoutMs.
QString timeoutOption(const QString &text, int &timeoutMs);

// --help: usage, commands, options, configuration keys and exit codes.
QString helpText();

} // namespace Cli
