// tessamo-cli report as a process on small report files whose figures are worked out by
// hand below: its text, JSON and CSV, what it says of bad and cut lines, its exit codes.

#include "clitest.h"
#include "harness/testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Gives the comma-joined check objects for one report line, with no brackets or outer comma, so
// callers add those themselves. Each value appears twice, once as cell_min_mv and once as
// cell_max_mv, with cells numbered from 1. The word "passed" is true whatever the value: 4100
// against the limit of 3720 still says true, so what the report leaves out cannot be blamed on a
// failed check.
QByteArray cellChecks(const QList<int> &mv)
{
    QStringList list;
    for (int i = 0; i < mv.size(); ++i)
        list << QString(
                    R"({"check":"cell_min_mv","cell":%1,"value":%2,"limit":3600,"passed":true})")
                    .arg(i + 1)
                    .arg(mv[i]);
    // A second loop keeps all the minimum checks ahead of the maximum ones. The table expected in
    // text() lists them in that order, and jsonByDay() takes cell_min_mv from index 0.
    for (int i = 0; i < mv.size(); ++i)
        list << QString(
                    R"({"check":"cell_max_mv","cell":%1,"value":%2,"limit":3720,"passed":true})")
                    .arg(i + 1)
                    .arg(mv[i]);
    return list.join(',').toUtf8();
}

// Board A fails on 1 May (too hot), passes its retest on 2 May; a reference board's line
// with cells far off; a line that is no board's; a line cut in the middle.
// Cells over both of A's lines: 3690 and 3710 five times each: mean 3700, sd sqrt(1000 / 9)
// = 10.541, 3 sd = 31.623: Cpk above 3600 is 3.16, below 3720 0.63 (marked), both 0.63.
// temp_max_c: 50 and 30: mean 40, sd sqrt(200) = 14.142, two values: n/a.
const QByteArray firstDay
    = R"({"time":"2024-05-01T09:00:00.000+02:00","station":"s1","serial_number":"A","checks":[)"
    + cellChecks({3690, 3710, 3690, 3710, 3690})
    + R"(,{"check":"temp_max_c","value":50,"limit":45,"passed":false}],"verdict":"FAIL"})"
      "\n";
// A's cells here are the first day's turned round, three of 3710 and two of 3690, which evens out
// the two days to five each. G's 4100 and 2000 would show at once in min, max and n if its line
// were counted. The text ends in a newline so that more lines can be appended.
const QByteArray secondDay
    = R"({"time":"2024-05-02T09:00:00.000+02:00","station":"s1","serial_number":"A","checks":[)"
    + cellChecks({3710, 3690, 3710, 3690, 3710})
    + R"(,{"check":"temp_max_c","value":30,"limit":45,"passed":true}],"verdict":"PASS"})"
      "\n"
    + R"({"time":"2024-05-02T10:00:00.000+02:00","station":"s1","serial_number":"G",)"
      R"("reference":true,"checks":[)"
    + cellChecks({4100, 2000, 4100, 2000, 4100}) + R"(],"verdict":"PASS"})" + "\n";
const QByteArray badAndCut = "{\"time\":\"2024-05-02T11:00:00+02:00\",\"verdict\":\"MAYBE\"}\n"
                             "{\"time\":\"2024-05-0";

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, if there is one. The tests write their input into m_dir, start the program through
// runCli() and compare exit code, output and error text.
class tst_CliReport : public QObject
{
    Q_OBJECT

private slots:
    void text();
    void jsonByDay();
    void csv();
    void groups_data();
    void groups();
    void longLine();
    void percentInNames();
    void exitCodes_data();
    void exitCodes();

private:
    // Shared by all tests and removed with the test object. Each test picks file names of its own,
    // so one cannot read the lines of another.
    QTemporaryDir m_dir;
};

// Compares the whole output as one string, so column widths, row order and the closing note are
// all fixed by it. A change to the layout has to be made here too.
void tst_CliReport::text()
{
    const QString path = writeTestFile(m_dir, "all.jsonl", firstDay + secondDay + badAndCut);
    const CliResult r = runCli({"report", path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // Ten values per cell check are five cells on each of A's two lines; with the reference line
    // there would be fifteen. A's first attempt failed and its last passed, hence 0 of 1 and then
    // 1 of 1. The joined cell_min_mv/cell_max_mv row carries the smaller of the two sides, 0.63
    // rather than 3.16.
    QCOMPARE(r.out,
             QString("all: 1 board, 1 passed, 0 failed, 1 retest, 1 reference line left out\n"
                     "  first-pass yield 0.0 % (0 of 1), final yield 100.0 % (1 of 1)\n"
                     "  failures:\n"
                     "    temp_max_c                   1 100.0 %\n"
                     "  capability:\n"
                     "    check                        n        mean         sd       min       "
                     "max  Cpk\n"
                     "    cell_min_mv                 10    3700.000     10.541      3690      "
                     "3710  3.16 (>= 3600)\n"
                     "    cell_max_mv                 10    3700.000     10.541      3690      "
                     "3710  0.63* (<= 3720)\n"
                     "    temp_max_c                   2      40.000     14.142        30      "
                     "  50  n/a (<= 45)\n"
                     "    cell_min_mv/cell_max_mv     10    3700.000     10.541      3690      "
                     "3710  0.63* (3600..3720)\n"
                     "    * Cpk under 1.33\n"));
    // Skipped lines are named on the error stream by path and line number counted from 1, and they
    // leave the exit code at 0.
    QCOMPARE(r.err,
             QString("tessamo-cli: skipped %1:4: verdict is neither PASS nor FAIL\n"
                     "tessamo-cli: skipped %1:5: an incomplete last line\n")
                 .arg(path));
}

void tst_CliReport::jsonByDay()
{
    // Two files: A's retest is its attempt 2 though its first line is in the other file.
    const QString first = writeTestFile(m_dir, "day1.jsonl", firstDay);
    const QString second = writeTestFile(m_dir, "day2.jsonl", secondDay);
    // The options stand before, between and after the file names on purpose: their place must not
    // matter.
    const CliResult r = runCli({"report", "--by", "day", first, second, "--json"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("by").toString(), QString("day"));
    const QJsonArray groups = o.value("groups").toArray();
    QCOMPARE(groups.size(), 2);
    const QJsonObject one = groups[0].toObject();
    const QJsonObject two = groups[1].toObject();
    QCOMPARE(one.value("group").toString(), QString("2024-05-01"));
    QCOMPARE(two.value("group").toString(), QString("2024-05-02"));
    // group: boards, passed, failed, first_pass, retests, reference_lines
    const auto counts = [](const QJsonObject &g) {
        QStringList out;
        // The default of -1 tells a key that is absent or no number from a real 0, which several
        // of these counts are.
        for (const char *key :
             {"boards", "passed", "failed", "first_pass", "retests", "reference_lines"})
            out << QString::number(g.value(key).toInt(-1));
        return out.join(' ');
    };
    QCOMPARE(counts(one), QString("1 0 1 0 0 0"));
    // On 2 May A's line is the first of its file and of its day, yet first_pass is 0 and retests
    // is 1. Were attempts counted per file or per group, this would read "1 1 0 1 0 1".
    QCOMPARE(counts(two), QString("1 1 0 0 1 1"));
    QCOMPARE(one.value("first_pass_yield").toDouble(-1), 0.0);
    QCOMPARE(one.value("final_yield").toDouble(-1), 0.0);
    QCOMPARE(two.value("final_yield").toDouble(-1), 1.0);
    // QJsonObject keeps its keys sorted, so the compact text is stable. The share is a fraction
    // here, 1 for what the text form prints as 100.0 %.
    QCOMPARE(QJsonDocument(one.value("failures").toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"check":"temp_max_c","count":1,"share":1}])"));
    QCOMPARE(two.value("failures").toArray().size(), 0);
    // Five cells a day are too few for a figure; the limit is still named. 3690 three
    // times, 3710 twice: mean 3698, squares 3 * 64 + 2 * 144 = 480, sd sqrt(480 / 4).
    const QJsonObject cellMin = one.value("checks").toArray().at(0).toObject();
    QCOMPARE(cellMin.value("check").toString(), QString("cell_min_mv"));
    QCOMPARE(cellMin.value("sides").toString(), QString("lower"));
    QCOMPARE(cellMin.value("n").toInt(), 5);
    QCOMPARE(cellMin.value("mean").toDouble(), 3698.0);
    QVERIFY(qAbs(cellMin.value("sd").toDouble() - std::sqrt(120.0)) < 1e-9);
    QCOMPARE(cellMin.value("min").toDouble(), 3690.0);
    QCOMPARE(cellMin.value("max").toDouble(), 3710.0);
    // A figure that cannot be given is null, not 0 or false. The side without a limit is null as
    // well.
    QCOMPARE(QJsonDocument(cellMin.value("cpk").toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"capable":null,"cpk":null,"lower_limit":3600,"upper_limit":null}])"));
}

void tst_CliReport::csv()
{
    // A station named with a comma is quoted.
    QByteArray text = firstDay + secondDay;
    // The quotes in the search text confine the change to whole values. It touches all three
    // lines, so they stay in one station group.
    text.replace("\"s1\"", "\"line,2\"");
    const QString path = writeTestFile(m_dir, "csv.jsonl", text);
    const CliResult r = runCli({"report", path, "--csv", "--by", "station"});
    QCOMPARE(r.exitCode, 0);
    const QStringList rows = r.out.split('\n');
    QCOMPARE(rows.first(), QString("group,measure,check,lower_limit,upper_limit,value"));
    // The rows below are looked for anywhere in the output; their order is not checked. Three sd
    // is 3 * sqrt(1000 / 9) = sqrt(1000), so 100 / sqrt(1000) gives sqrt(10) and 20 / sqrt(1000)
    // gives 2 / sqrt(10). A check with too few values keeps its cpk row with an empty last column.
    QCOMPARE(rows.last(), QString()); // ends in a newline
    // sqrt(10) = 3.16227766; 2 / sqrt(10) = 0.632455532; 1 of 1 boards passed at last.
    for (const char *row :
         {R"("line,2",boards,,,,1)", R"("line,2",first_pass_yield,,,,0)",
          R"("line,2",final_yield,,,,1)", R"("line,2",reference_lines,,,,1)",
          R"("line,2",failures,temp_max_c,,,1)", R"("line,2",failure_share,temp_max_c,,,1)",
          R"("line,2",n,cell_min_mv,,,10)", R"("line,2",mean,cell_min_mv,,,3700)",
          R"("line,2",cpk,cell_min_mv,3600,,3.16227766)",
          R"("line,2",cpk,cell_max_mv,,3720,0.632455532)",
          R"("line,2",cpk,cell_min_mv/cell_max_mv,3600,3720,0.632455532)",
          R"("line,2",cpk,temp_max_c,,45,)"})
        QVERIFY2(rows.contains(row), row);
}

void tst_CliReport::groups_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<QString>("groups"); // group:boards, in order
    // A and C were tested at s1, A alone at s2.
    QTest::newRow("station") << "station"
                             << "s1:2 s2:1";
    // The line of 00:30 at +02:00 is 22:30 on 1 May in UTC. Days taken in UTC would give
    // 2024-05-01:3, so the date counts as the line writes it. The two lines of serial A differ in
    // station and batch and count as two boards.
    QTest::newRow("day") << "day"
                         << "2024-05-01:2 2024-05-02:1";
    // C's line has no batch and is kept under "(none)", not dropped.
    QTest::newRow("batch") << "batch"
                           << "(none):1 B1:1 B2:1";
    QTest::newRow("part number") << "part_number"
                                 << "P1:2 P2:1";
}

void tst_CliReport::groups()
{
    QFETCH(QString, by);
    QFETCH(QString, groups);
    const QByteArray text
        = R"({"time":"2024-05-01T09:00:00+02:00","station":"s1","serial_number":"A","batch":"B1",)"
          R"("part_number":"P1","verdict":"PASS"})"
          "\n"
          R"({"time":"2024-05-01T23:30:00+02:00","station":"s2","serial_number":"A","batch":"B2",)"
          R"("part_number":"P1","verdict":"PASS"})"
          "\n"
          R"({"time":"2024-05-02T00:30:00+02:00","station":"s1","serial_number":"C",)"
          R"("part_number":"P2","verdict":"FAIL"})"
          "\n";
    const QString path = writeTestFile(m_dir, "groups.jsonl", text);
    const CliResult r = runCli({"report", path, "--by", by, "--json"});
    QCOMPARE(r.exitCode, 0);
    // Built in the order of the array, so the comparison also covers the order of the groups.
    QStringList got;
    for (const QJsonValue &g :
         QJsonDocument::fromJson(r.out.toUtf8()).object().value("groups").toArray())
        got << QString("%1:%2")
                   .arg(g.toObject().value("group").toString())
                   .arg(g.toObject().value("boards").toInt());
    QCOMPARE(got.join(' '), groups);
}

void tst_CliReport::longLine()
{
    // No newline for 5 MiB: the line is passed over, not kept, and the next one counts.
    const QByteArray text = QByteArray(5 << 20, 'x') + "\n" + firstDay;
    const QString path = writeTestFile(m_dir, "long.jsonl", text);
    const CliResult r = runCli({"report", path, "--json"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString("tessamo-cli: skipped %1:1: a line longer than 4 MiB\n").arg(path));
    const QJsonObject all
        = QJsonDocument::fromJson(r.out.toUtf8()).object().value("groups").toArray()[0].toObject();
    QCOMPARE(all.value("boards").toInt(), 1);
    QCOMPARE(all.value("failed").toInt(), 1);
}

void tst_CliReport::percentInNames()
{
    // Names from the files are written as they are, not read as places for figures.
    const QByteArray text
        = R"({"time":"2024-05-01T09:00:00+02:00","station":"s1","verdict":"FAIL","checks":[)"
          R"({"check":"max_%1%2","value":1,"limit":0,"passed":false}]})"
          "\nnot a line\n";
    // The file name has place markers too, since the path goes into the messages. The single arg()
    // call used for the expected text below leaves markers inside the inserted path alone.
    const QString path = writeTestFile(m_dir, "odd%2%1.jsonl", text);
    const CliResult r = runCli({"report", path});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString("tessamo-cli: skipped %1:2: not a JSON object\n").arg(path));
    QVERIFY2(r.out.contains("\n    max_%1%2      1 100.0 %\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("\n    max_%1%2      1       1.000      0.000         1         1  "
                            "n/a (<= 0)\n"),
             qPrintable(r.out));
}

// Exit code 2 stands for a wrong command line, 1 for a file that cannot be read, 0 for help. GOOD,
// MISSING and FOLDER are swapped for real paths in exitCodes().
void tst_CliReport::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << QStringList {"report"} << 2 << "report wants at least one FILE";
    QTest::newRow("two formats") << QStringList {"report", "GOOD", "--json", "--csv"} << 2
                                 << "--json and --csv cannot go together";
    QTest::newRow("unknown grouping")
        << QStringList {"report", "GOOD", "--by", "week"} << 2
        << "--by wants station, day, batch, part_number, not \"week\"";
    QTest::newRow("unknown option")
        << QStringList {"report", "GOOD", "--port", "x"} << 2 << "Unknown option 'port'.";
    // The readable file comes first, so this row shows that its figures are held back when a later
    // file fails.
    QTest::newRow("missing file") << QStringList {"report", "GOOD", "MISSING"} << 1
                                  << "cannot read MISSING: No such file or directory";
    QTest::newRow("a folder") << QStringList {"report", "FOLDER"} << 1
                              << "cannot read FOLDER: it is a folder";
    QTest::newRow("help") << QStringList {"report", "--help"} << 0 << QString();
}

void tst_CliReport::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString good = writeTestFile(m_dir, "good.jsonl", firstDay);
    const QString missing = m_dir.filePath("missing.jsonl");
    for (QString &a : args)
        a.replace("GOOD", good).replace("MISSING", missing).replace("FOLDER", m_dir.path());
    // No message names GOOD, so only the other two words need replacing here.
    message.replace("MISSING", missing).replace("FOLDER", m_dir.path());
    const CliResult r = runCli(args);
    QCOMPARE(r.exitCode, code);
    // Help goes to the output stream and has no message to compare, so the checks below do not
    // apply to it.
    if (code == 0) {
        QVERIFY2(r.out.startsWith("Usage: tessamo-cli report FILE..."), qPrintable(r.out));
        return;
    }
    QCOMPARE(r.err, "tessamo-cli: " + message + '\n');
    // Figures of only part of the files would pass for all of them.
    QCOMPARE(r.out, QString());
}

// Runs on a QCoreApplication, so no display is needed. The .moc file has to be included because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_CliReport)
#include "tst_cli_report.moc"
