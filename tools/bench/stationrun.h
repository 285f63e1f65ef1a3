#pragma once

// The operator's window measured. CPU per board against tessamo-cli station doing the same: four
// simulated modules (tessamo-board processes) that hang up and come back again and again
// under their links, each station run for the same time with a report; start-up left out
// (the CPU counted from its first report line on).

#include <QString>
#include <QStringList>
#include <QVector>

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
    QVector<double> roundRatios; // window over the command line, round by round
    double ratio() const
    {
        return cli.perBoardMs() > 0 ? window.perBoardMs() / cli.perBoardMs() : 0;
    }
};

StationRun runStations(const QString &cli, const QString &window, const QString &board,
                       int seconds);

// From a board's report line being written (the bench sees the file change through inotify)
// to the window's next flush to the screen, which Qt's painting log tells with its time: the
// line is written before the tile is told, so that flush is the one that shows the verdict.
// One slot, its board plugged in again and again, the window headless.
struct StationLatency
{
    bool ok = false;
    QString error;
    QVector<double> ms; // one per board
    int unshown = 0; // lines with no flush after them within a second
};

StationLatency runLatency(const QString &window, const QString &board, int boards);

// The arguments that start the window with a profile on one slot with no board: for its
// start-up. The profile is written into `dir`.
QStringList idleStationArguments(const QString &dir);

} // namespace bench
