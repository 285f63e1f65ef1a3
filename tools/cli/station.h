#pragma once

// tessamo-cli station: every board that appears is read, written with the profile's golden
// configuration where it differs, read back, checked and recorded, many at once, each on
// its own asynchronous exchanges. A board is done once while it stays where it is plugged.

#include "tools/cli/options.h"

#include <QString>
#include <QStringList>

namespace Cli {

struct Context;

struct StationArgs
{
    QString profile;
    QString report; // empty: no report
    bool once = false;
    QStringList ports; // empty: boards by their USB identifiers
    int timeoutMs = DefaultTimeoutMs;
};

struct StationArgsParse
{
    StationArgs args;
    bool help = false;
    QString error; // not empty: a usage error, exit 2
};

// The words after "station".
StationArgsParse parseStationArguments(const QStringList &words);
QString stationUsage();

// Until stopped (or its one board with --once); returns the exit code.
int station(Context &context, const StationArgs &args);

// How often the ports and the --port paths are looked at.
constexpr int StationPassMs = 1000;
// A garbled or missing answer to a read is asked this many times more.
constexpr int StationReadRetries = 2;

} // namespace Cli
