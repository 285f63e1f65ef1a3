#pragma once

// The command line of tessamo-cli: which command, and the options that go with it. Parsing
// only; nothing here touches a port or a file.

#include <QString>
#include <QStringList>

namespace Cli {

// What the program returns, as --help and the man page document it.
enum ExitCode {
    ExitDone = 0,
    ExitLink = 1, // no board, cannot open, no valid answer in time, board gone
    ExitUsage = 2, // usage or validation error; nothing was sent
    ExitRefused = 3, // the board refused the write
    ExitReadBack = 4, // the read-back differs from what was written
    ExitStation = 5, // station: a board failed
};

enum class Command {
    Help,
    Version,
    Ports,
    Status,
    Watch,
    ConfigGet,
    ConfigSet,
    ConfigSave,
    ConfigLoad
};

constexpr int DefaultTimeoutMs = 1000;
constexpr int DefaultIntervalMs = 2000;

struct Options
{
    Command command = Command::Help;
    QString port; // empty: look for the board by its USB identifiers
    int timeoutMs = DefaultTimeoutMs;
    bool json = false;
    bool all = false;
    bool dryRun = false;
    int intervalMs = DefaultIntervalMs;
    int count = 0; // rows before watch ends; 0: until stopped
    QString csvFile;
    QStringList assignments; // config set: KEY=VALUE
    QString file; // config save / load
};

struct Parsed
{
    Options options;
    QString error; // not empty: a usage error, exit 2
};

// `arguments` without the program name.
Parsed parseArguments(const QStringList &arguments);

// --help: usage, commands, options and exit codes.
QString helpText();

} // namespace Cli
