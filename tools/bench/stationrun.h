#pragma once

// CPU per board of the operator's window against tessamo-cli station doing the same: four
// simulated modules (tessamo-board processes) that hang up and come back again and again
// under their links, each station run for the same time with a report; start-up left out
// (the CPU counted from its first report line on).

#include <QString>

namespace bench {

struct StationCpu
{
    bool ok = false;
    QString error;
    int boards = 0; // report lines after the first
    double cpuSeconds = 0;
    double perBoardMs() const { return boards > 0 ? 1000 * cpuSeconds / boards : 0; }
};

struct StationRun
{
    StationCpu cli, window;
    double ratio() const
    {
        return cli.perBoardMs() > 0 ? window.perBoardMs() / cli.perBoardMs() : 0;
    }
};

StationRun runStations(const QString &cli, const QString &window, const QString &board,
                       int seconds);

} // namespace bench
