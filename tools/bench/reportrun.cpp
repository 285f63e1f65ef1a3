/*
 * Times the report command on a large made-up station report, with jq reading the same file as the
 * yardstick. Lines are built with the project's own record and check functions, so they carry the
 * fields and verdicts those produce, and are written to a temporary file. Both programs then run
 * in turn in each round. A missing jq, a failed write or a failed child returns early with an
 * error and ok still false.
 */
#include "tools/bench/reportrun.h"

#include "record/configformat.h"
#include "record/stationchecks.h"
#include "record/stationrecord.h"
#include "record/statusformat.h"
#include "tools/bench/child.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace bench {

namespace {

// A line as the station writes it, with the figures of a board of six cells that now and
// then fails a check; board `board`'s attempt `attempt`.
QByteArray stationLine(QRandomGenerator &random, const QDateTime &when, int board, int attempt)
{
    ParamTable::ConfigRecord config;
    config.batteryType = 1;
    config.cellCount = 6;
    config.cycleCount = 12;
    config.tempUpperDeci = 550;
    config.tempLowerDeci = -100;
    config.designCapacity2mAh = 5000;
    config.chargeMax2mA = 1500;
    config.dischargeMax2mA = 2500;
    config.chargeCutoff2mA = 50;
    config.underVoltageMv = 3000;
    config.overVoltageMv = 4150;
    LinkFrame::StatusRecord status;
    status.cellCount = 6;
    int sum = 0;
    for (int i = 0; i < 6; ++i) {
        // bounded() leaves out its upper end, so a cell lies between 3650 and 3709 mV. Six of them
        // sum to at most 22,254, well within the 16 bits of the total below.
        status.cellMv[size_t(i)] = quint16(3650 + random.bounded(60));
        sum += status.cellMv[size_t(i)];
    }
    status.totalMv = quint16(sum + random.bounded(-30, 30));
    status.packMv = status.totalMv;
    status.currentMa = qint16(random.bounded(-120, 120));
    status.actualCapacityMah = 10000;
    status.remainingCapacityMah = 8000;
    status.cycleCount = 12;
    status.stateOfCharge = 80;
    status.temperatureDeci = qint16(230 + random.bounded(40));
    Record::CheckLimits profile;
    profile.cells = 6;
    const QList<Record::Check> results = Record::runChecks(profile, status, config);
    const bool passed = std::all_of(results.begin(), results.end(),
                                    [](const Record::Check &r) { return r.passed; });
    // Padded with zeros to eight digits, so board 42 becomes TS00000042 and all serials have one
    // length.
    const QString serial = QString("TS%1").arg(board, 8, 10, QChar('0'));
    const QJsonObject line {
        {"report_version", 2},
        {"id", QString("%1-%2").arg(serial).arg(attempt)},
        {"time", Record::isoTime(when)},
        {"station", "line-2"},
        {"host", "bench"},
        {"operator", "bench"},
        {"port", "/dev/ttyACM0"},
        {"usb_path", "1-2.3"},
        {"serial_number", serial},
        {"attempt", attempt},
        {"part_number", "TS-6S-10A"},
        {"batch", QString("B%1").arg(board / 1000)},
        {"profile_sha256", QString(64, QChar('a'))},
        {"golden_sha256", QString(64, QChar('b'))},
        {"config_read", Record::configJson(config)},
        {"written", QJsonObject {{"cycles", QJsonObject {{"old", 0}, {"new", 12}}}}},
        {"read_back", Record::configJson(config)},
        {"status", Record::statusJson(status)},
        {"checks", StationRecord::checksJson(results)},
        {"verdict", passed ? "PASS" : "FAIL"},
        {"failure", QJsonValue()},
        {"duration_ms", 1800 + random.bounded(400)},
        {"version", "1.2.0"},
    };
    // Compact output has no line breaks of its own, so the newline added here makes exactly one
    // record a line.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

ReportRun runReport(const QString &cli, int runs)
{
    ReportRun run;
    // Looked up first, so that a machine without jq does not write the large file for nothing.
    const QString jq = QStandardPaths::findExecutable("jq");
    if (jq.isEmpty()) {
        run.error = "jq is not installed (apt-get install jq)";
        return run;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("report.jsonl");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            run.error = "cannot write the report";
            return run;
        }
        // Fixed, so that every run measures the same file.
        QRandomGenerator random(20240501);
        QDateTime when = QDateTime::currentDateTime().addDays(-30);
        // Each board comes back in each of five rounds, as if retested.
        for (int i = 0; i < ReportLines; ++i) {
            // Steps of 2 to just under 4 s, 3 s on average: 100,000 lines span about three and a
            // half days, which gives --by day several groups to form.
            when = when.addMSecs(2000 + random.bounded(2000));
            // The remainder picks the board and the quotient its attempt, counted from 1: with
            // 20,000 boards, index 45,000 would be board 5,000 on attempt 3.
            const QByteArray line
                = stationLine(random, when, i % ReportBoards, i / ReportBoards + 1);
            if (file.write(line) != line.size()) {
                run.error = "cannot write the report";
                return run;
            }
            run.bytes += line.size();
        }
        run.lines = ReportLines;
    }
    // Interleaved, the first round warming the page cache.
    for (int round = 0; round <= runs; ++round) {
        const Child report = runChild(cli, {"report", path, "--by", "day"}, true);
        const Child yardstick = runChild(jq, {"-c", ".", path}, true);
        if (!report.ok || !yardstick.ok) {
            // When both failed, the report command is the one named.
            run.error = QString("%1 failed on the report").arg(report.ok ? "jq" : cli);
            return run;
        }
        if (round == 0)
            continue;
        run.reportSeconds << report.seconds;
        run.jqSeconds << yardstick.seconds;
        run.reportPeakMb << report.peakMb;
        // Taken within the round, so that a slow spell of the machine weighs on both halves.
        run.roundRatios << report.seconds / yardstick.seconds;
    }
    run.ok = true;
    return run;
}

} // namespace bench
