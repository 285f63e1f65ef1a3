#pragma once

// tessamo-cli report on a long station report (100,000 lines of 20,000 boards, each line as
// the station writes it) against jq reading and writing the same file (jq -c .): the time
// of each and the report's peak memory.

#include <QString>
#include <QVector>

namespace bench {

struct ReportRun
{
    bool ok = false;
    QString error;
    qint64 lines = 0;
    qint64 bytes = 0;
    QVector<double> reportSeconds;
    QVector<double> jqSeconds;
    QVector<double> reportPeakMb;
    QVector<double> roundRatios; // report over jq, round by round
};

constexpr int ReportLines = 100000;
constexpr int ReportBoards = 20000;

ReportRun runReport(const QString &cli, int runs);

} // namespace bench
