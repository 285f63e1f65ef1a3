#pragma once

// tessamo-cli's figures against simulated modules (tessamo-board on pseudo-terminals): a
// status read and one station cycle with a write, each over the floor of starting the
// program at all (--version); and the time from the start of a station to its sixteenth
// line for sixteen boards, over the same for one board.

#include <QString>
#include <QVector>

namespace bench {

struct CliRun
{
    bool ok = false;
    QString error;
    QVector<double> versionMs; // start to exit of tessamo-cli --version
    QVector<double> statusMs; // tessamo-cli status --port
    QVector<double> cycleMs; // tessamo-cli station --once --port, with a write
    QVector<double> oneBoardMs; // station start to its first line, one board
    QVector<double> sixteenMs; // station start to its sixteenth line, sixteen boards
};

CliRun runCli(const QString &cli, const QString &board, int runs);

} // namespace bench
