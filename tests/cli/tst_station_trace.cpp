// What traces a station's line back to its board and its setup: the profile's and the golden
// configuration's hashes, the profile's part keys and golden samples, the operator and host,
// an id per line, and the attempt counted from the report's earlier lines, also across runs
// and after the report was moved away mid-run. The station runs in this process on a
// simulated module listed as a USB board with a serial number.

#include "board/boardports.h"
#include "board/simboard.h"
#include "harness/testfiles.h"
#include "tools/cli/commands.h"
#include "tools/cli/stationprofile.h"
#include "tools/cli/stop.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

namespace {

// Hex digest of the bytes exactly as given, in lower case. The tests compare it as text with the
// hashes of the profile and the report, so a difference in letter case or one extra space in the
// input would count as a mismatch.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Reads the whole report, one object per non-empty line. A file that can't be opened gives an
// empty list, so the callers' size checks fail instead of the read. A line that doesn't parse
// still counts, as an empty object, which lets a size check notice a damaged line left in the
// report.
QList<QJsonObject> linesOf(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// Written out by hand, keys in the order they sort, as the hash must see them.
const QByteArray GoldenCompact = R"({"battery_type":1,"cells":4,"cycles":0})";

} // namespace

class tst_StationTrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hashes_data();
    void hashes();
    void profileKeyErrors_data();
    void profileKeyErrors();
    void linesCarryTrace();
    void attemptsCountUp();
    void movedReportIsFollowed_data();
    void movedReportIsFollowed();

private:
    // The counter gives each profile its own file name, since the directory is shared by all the
    // tests and a later profile must not overwrite an earlier one.
    QString profile(const QByteArray &json)
    {
        return writeTestFile(dir, QStringLiteral("profile-%1.json").arg(++files), json);
    }
    // One board under `serial` (empty: none) done by a station with `extra` options; its
    // exit code.
    int runOnce(const QString &profilePath, const QString &report, const QString &serial,
                const QStringList &extra = {});

    QTemporaryDir dir;
    int files = 0;
    SimBoard board;
    // What the latest runOnce() wrote to the error stream; it is cleared at the start of each such
    // run, so check it before starting the next.
    QString err;
};

// Qt Test calls this once before the other tests. The one board started here serves them all; to
// the station it becomes a different board through the serial number that the port source reports.
void tst_StationTrace::initTestCase()
{
    QVERIFY(dir.isValid());
    board.setDrift(false);
    QVERIFY(board.start());
}

// Each call is a complete station run with its own context, so nothing but the report file carries
// over from one call to the next. The streams, the stop request and the port source are locals
// that the context refers to, and they must outlive Cli::run().
int tst_StationTrace::runOnce(const QString &profilePath, const QString &report,
                              const QString &serial, const QStringList &extra)
{
    QString out;
    err.clear();
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Cli::StopRequest stop;
    Cli::Context context;
    context.out = &outStream;
    context.err = &errStream;
    context.stop = &stop;
    // Starts from the simulated board's own candidate and overwrites the USB identity. An empty
    // serial stands for a board that has none.
    context.portSource = [&] {
        PortCandidate c = boardLikePortSource([&] { return board.portName(); })().first();
        c.usbPath = QStringLiteral("1-2.1");
        c.usbDevnum = 5;
        c.serialNumber = serial;
        return QList<PortCandidate> {c};
    };
    // Asks the run to stop after 30 seconds, so a station that never gets its board done ends
    // instead of hanging the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &stop, &Cli::StopRequest::request);
    guard.start(30000);
    return Cli::run(QStringList {"station", profilePath, "--report", report, "--once"} + extra,
                    context);
}

void tst_StationTrace::hashes_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("sameProfile");
    QTest::addColumn<bool>("sameGolden");
    const QByteArray base = R"({"station":"s","golden":{"cells":4,"battery_type":1,"cycles":0}})";
    // The profile hash covers the raw bytes, the golden hash the sorted compact form of the golden
    // object alone. So reordering keys changes just the first, cycles going from 0 to 1 changes
    // both, and a check added outside the golden object again changes just the first.
    QTest::newRow("the same bytes") << base << base << true << true;
    QTest::newRow("golden keys reordered and spaced")
        << base
        << QByteArray(R"({"station":"s","golden":{ "cycles":0, "battery_type":1, "cells":4 }})")
        << false << true;
    QTest::newRow("a golden value changed")
        << base << QByteArray(R"({"station":"s","golden":{"cells":4,"battery_type":1,"cycles":1}})")
        << false << false;
    QTest::newRow("a check added")
        << base
        << QByteArray(R"({"station":"s","golden":{"cells":4,"battery_type":1,"cycles":0},)"
                      R"("checks":{"max_cell_spread_mv":40}})")
        << false << true;
}

void tst_StationTrace::hashes()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, sameProfile);
    QFETCH(bool, sameGolden);
    const Cli::ProfileParse a = Cli::parseProfile(first, "host");
    const Cli::ProfileParse b = Cli::parseProfile(second, "host");
    QVERIFY2(a.errors.isEmpty() && b.errors.isEmpty(),
             qPrintable((a.errors + b.errors).join('\n')));
    QCOMPARE(a.profile.profileSha256, sha256(first));
    QCOMPARE(b.profile.profileSha256, sha256(second));
    // Checking the first profile is enough to pin the golden form, because it is the same base
    // text in all rows; the second is tied to it by the comparison below.
    QCOMPARE(a.profile.goldenSha256, sha256(GoldenCompact));
    QCOMPARE(a.profile.profileSha256 == b.profile.profileSha256, sameProfile);
    QCOMPARE(a.profile.goldenSha256 == b.profile.goldenSha256, sameGolden);
}

void tst_StationTrace::profileKeyErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("said");
    // Errors are compared as a list, so their order counts: batch comes before part_number
    // although the JSON has them the other way round.
    QTest::newRow("part number not a string")
        << QByteArray(R"({"part_number":12,"batch":""})")
        << QStringList {"batch: wants a string, not an empty one",
                        "part_number: wants a string, not a number"};
    QTest::newRow("board revision a list")
        << QByteArray(R"({"board_revision":["B"]})")
        << QStringList {"board_revision: wants a string, not a list"};
    QTest::newRow("references not a list")
        << QByteArray(R"({"reference_serials":"R1"})")
        << QStringList {"reference_serials: wants a list of serial numbers, not a string"};
    // Entries are counted from one: in "R1", 7, "" the number is entry 2 and the empty text entry
    // 3, and both are reported, not just the first.
    QTest::newRow("a reference that is no serial")
        << QByteArray(R"({"reference_serials":["R1",7,""]})")
        << QStringList {"reference_serials: entry 2 is no serial number",
                        "reference_serials: entry 3 is no serial number"};
}

void tst_StationTrace::profileKeyErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, said);
    const Cli::ProfileParse parsed = Cli::parseProfile(json, "host");
    QCOMPARE(parsed.errors, said);
}

void tst_StationTrace::linesCarryTrace()
{
    const QByteArray json = R"({"station":"line-2","part_number":"TS-4S","batch":"B17",)"
                            R"("board_revision":"C","reference_serials":["R9","R10"],)"
                            R"("golden":{"cycles":0,"cells":4,"battery_type":1},)"
                            R"("checks":{"max_rest_current_ma":2000}})";
    const QString path = profile(json);
    const QString report = dir.filePath("trace.jsonl");
    // The operator name carries an escape character. On the error stream it must appear as the
    // visible text \x1b, while the report keeps the real character, as checked further down.
    QCOMPARE(runOnce(path, report, "A1", {"--operator", "ann\x1b[31m"}), 0);
    QVERIFY2(err.contains("station line-2 (operator ann\\x1b[31m): looking for boards"),
             qPrintable(err));
    QCOMPARE(runOnce(path, report, "R9"), 0);
    QVERIFY2(err.contains("station line-2: looking for boards"), qPrintable(err));
    QCOMPARE(runOnce(path, report, ""), 0);

    const QList<QJsonObject> lines = linesOf(report);
    QCOMPARE(lines.size(), 3);
    for (const QJsonObject &line : lines) {
        QCOMPARE(line.value("report_version").toInt(), 2);
        QCOMPARE(line.value("host").toString(), QSysInfo::machineHostName());
        QCOMPARE(line.value("part_number").toString(), QString("TS-4S"));
        QCOMPARE(line.value("batch").toString(), QString("B17"));
        QCOMPARE(line.value("board_revision").toString(), QString("C"));
        QCOMPARE(line.value("profile_sha256").toString(), sha256(json));
        QCOMPARE(line.value("golden_sha256").toString(), sha256(GoldenCompact));
        // Three runs into one report, yet all are first attempts: A1, R9 and a board without
        // serial don't count towards one another.
        QCOMPARE(line.value("attempt").toInt(), 1);
        const QString id = line.value("id").toString();
        // 32 hex digits and four hyphens, so the id is written without braces.
        QCOMPARE(id.size(), 36);
        QVERIFY(!QUuid::fromString(id).isNull());
    }
    QCOMPARE(lines[0].value("operator").toString(), QString("ann\x1b[31m"));
    // A missing key would be undefined, not null, so this also proves that the key is written.
    QVERIFY(lines[1].value("operator").isNull());
    // Compared as a JSON value, because toBool() would also turn a missing or null entry into
    // false.
    QCOMPARE(lines[0].value("reference"), QJsonValue(false));
    QCOMPARE(lines[1].value("reference"), QJsonValue(true));
    QCOMPARE(lines[2].value("reference"), QJsonValue(false)); // no serial, none listed
    QVERIFY(lines[0].value("id") != lines[1].value("id"));

    // A profile without them: null, not an empty text.
    const QString bare = profile(R"({"station":"line-2","checks":{"max_rest_current_ma":2000}})");
    const QString other = dir.filePath("bare.jsonl");
    QCOMPARE(runOnce(bare, other, "A1"), 0);
    const QJsonObject line = linesOf(other).value(0);
    for (const char *key : {"part_number", "batch", "board_revision", "golden_sha256", "operator"})
        QVERIFY2(line.value(key).isNull(), key);
    QCOMPARE(line.value("reference"), QJsonValue(false));
}

void tst_StationTrace::attemptsCountUp()
{
    const QString path = profile(R"({"station":"line-2","checks":{"max_rest_current_ma":2000}})");
    // Earlier lines: one of the first format for A1 here, one of A1 at another station, a
    // scanned serial (no USB one) of B7 here, and a cut last line.
    const QString report = writeTestFile(
        dir, "attempts.jsonl",
        R"({"time":"2026-12-01T08:00:00.000+01:00","station":"line-2","serial_number":"A1","verdict":"FAIL"})"
        "\n"
        R"({"time":"2026-12-01T08:01:00.000+01:00","station":"line-3","serial_number":"A1","verdict":"PASS"})"
        "\n"
        R"({"time":"2026-12-01T08:02:00.000+01:00","station":"line-2","serial_number":null,"scanned_serial":"B7","verdict":"FAIL"})"
        "\n"
        R"({"time":"2026-12-01T08:03:00.000+01:00","station":"line-2","serial_number":"A1","ver)");
    struct Run
    {
        QString serial;
        int attempt;
    };
    // A1 starts at 2: the line from line-3 and the cut line don't count. B7 starts at 2 because
    // its earlier scanned serial counts too. Boards without a serial stay at 1 however often they
    // come, while C3 goes from 1 to 2.
    const Run runs[] = {{"A1", 2}, {"A1", 3}, {"B7", 2}, {"C3", 1}, {"", 1}, {"", 1}, {"C3", 2}};
    for (const Run &run : runs) {
        QCOMPARE(runOnce(path, report, run.serial), 0);
        QCOMPARE(linesOf(report).constLast().value("attempt").toInt(), run.attempt);
    }
    // The three whole lines plus one per run, 3 + 7 = 10. The cut line is gone, and the first new
    // line was not glued to it, or its attempt could not have been read above.
    QCOMPARE(linesOf(report).size(), 3 + int(std::size(runs)));
}

void tst_StationTrace::movedReportIsFollowed_data()
{
    QTest::addColumn<bool>("recreated");
    QTest::newRow("moved away") << false;
    QTest::newRow("moved away and made again empty") << true;
}

void tst_StationTrace::movedReportIsFollowed()
{
    QFETCH(bool, recreated);
    const QString path = profile(R"({"station":"line-2","checks":{"max_rest_current_ma":2000}})");
    // The flag becomes 0 or 1 in the name, which keeps the two rows' reports apart in the shared
    // directory.
    const QString report = dir.filePath(QStringLiteral("moved-%1.jsonl").arg(recreated));
    const QString away = report + ".1";

    QString out;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Cli::StopRequest stop;
    Cli::Context context;
    context.out = &outStream;
    context.err = &errStream;
    context.stop = &stop;
    // Captured by reference, so the driver below can replug the board while the station is
    // running.
    int devnum = 5;
    context.portSource = [&] {
        PortCandidate c = boardLikePortSource([&] { return board.portName(); })().first();
        c.usbPath = QStringLiteral("1-2.1");
        c.usbDevnum = devnum;
        c.serialNumber = QStringLiteral("A1");
        return QList<PortCandidate> {c};
    };
    // Done once, the report moved away, the board plugged in again (a new number on the
    // bus), done again, and once more, then stopped.
    int step = 0;
    // Fires inside the station's event loop and takes a finished line in the output as the sign
    // that a board is done.
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const int done = out.count('\n');
        if (step == 0 && done == 1) {
            QVERIFY(QFile::rename(report, away));
            if (recreated)
                writeTestFile(dir, QFileInfo(report).fileName(), QByteArray());
            // Changed after the move, not before: the board isn't done again under its old number,
            // so the second line can't reach the report until the file has been moved.
            devnum = 6;
            ++step;
        } else if (step == 1 && done == 2) {
            devnum = 7;
            ++step;
        } else if (step == 2 && done == 3) {
            stop.request();
            ++step;
        }
    });
    driver.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &stop, &Cli::StopRequest::request);
    guard.start(30000);
    QCOMPARE(Cli::run({"station", path, "--report", report}, context), 0);
    // Tells a finished script from a run ended by the guard, which would leave the step below 3.
    QCOMPARE(step, 3);

    const QList<QJsonObject> before = linesOf(away);
    const QList<QJsonObject> after = linesOf(report);
    QCOMPARE(before.size(), 1);
    QCOMPARE(after.size(), 2);
    // The new file holds no earlier line of the board; the run's own lines count in it.
    QCOMPARE(before[0].value("attempt").toInt(), 1);
    // Counting on from the moved file would have given 2 and 3 here.
    QCOMPARE(after[0].value("attempt").toInt(), 1);
    QCOMPARE(after[1].value("attempt").toInt(), 2);
}

QTEST_GUILESS_MAIN(tst_StationTrace)
#include "tst_station_trace.moc"
