// tessamo-cli station as a process against simulated modules on pseudo-terminals: a board
// that passes with and without a write, each check failing on its own, the write's own
// failures, a silent board beside working ones, boards left plugged in and plugged in
// again, every kind of profile error before any port opens, stopping by signal, a kill in
// the middle of a run, and sixteen boards at once.

#include "harness/testfiles.h"
#include "tests/cli/stationtest.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using Fault = SimBoard::Fault;

namespace {

using Tweak = std::function<void(SimBoard &)>;

// Counts captured frames of kind 0x44, the configuration write. The tests use it to prove how
// often a board was written, whatever the station itself says.
int writesSeen(const QList<QByteArray> &requests)
{
    return requestsOfKind(requests, 0x44, 0);
}

// Owns the simulated boards of one test and keeps each request they receive, so a test can compare
// what the station says with what went over the wire. The boards live in the test's own process
// and answer from its event loop, so a test has to keep that loop running while a station works.
struct Boards
{
    // Returns a started board that stays owned by this object. Drift is switched off before the
    // start because the tests compare exact readings, such as cells 62 mV apart.
    SimBoard *add()
    {
        boards.push_back(std::make_unique<SimBoard>());
        SimBoard *b = boards.back().get();
        b->setDrift(false);
        // qFatal ends the whole test program. QVERIFY cannot stand here, since it returns without
        // a value and this function has to return a pointer.
        if (!b->start())
            qFatal("no pty");
        // The handler captures this, so a Boards object has to stay where it was created for as
        // long as its boards live.
        QObject::connect(b, &SimBoard::requestReceived,
                         [this, b](const QByteArray &f) { requests[b] << f; });
        return b;
    }
    // Held by pointer so that a board keeps its address while the vector grows: callers hold that
    // address, and it is the key into requests.
    std::vector<std::unique_ptr<SimBoard>> boards;
    // Looking up a board that was never asked anything gives an empty list, which counts as zero
    // requests.
    QHash<SimBoard *, QList<QByteArray>> requests;
};

// Finds one entry in a report line's checks. Cells count from 1, so cellMv[2] is cell 3. The
// default 0 stands for a check on the whole board, and it also matches an entry without a cell
// number, because toInt() gives 0 there. An empty object means there was no such entry.
QJsonObject findCheck(const QJsonObject &line, const QString &check, int cell = 0)
{
    for (const QJsonValue &v : line.value("checks").toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("check").toString() == check && o.value("cell").toInt() == cell)
            return o;
    }
    return {};
}

} // namespace

// Qt Test stores column values as QVariant, so both types must be declared to the meta-type system
// before addColumn and QFETCH can use them. The macro specialises a Qt template and therefore has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Tweak)
Q_DECLARE_METATYPE(Fault)

class tst_Station : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase before the tests and then runs the slots in the order declared
    // here. A slot ending in _data fills the table for the test of the same name, which then runs
    // once per row.
    void initTestCase();
    void passes_data();
    void passes();
    void checkFails_data();
    void checkFails();
    void writeFails_data();
    void writeFails();
    void silentBoardDelaysNoOther();
    void doneOnceWhilePluggedIn();
    void boardProgramComesAndGoes();
    void profileErrors_data();
    void profileErrors();
    void sigtermLetsBoardsFinish();
    void secondSignalEndsAtOnce();
    void onceEndsAfterItsBoard();
    void killedRunLeavesWholeLines();
    void reportThatCannotBeWrittenStops();
    void sixteenBoards();
    void refusedRunLeavesFilesAlone_data();
    void refusedRunLeavesFilesAlone();
    void recordComesBeforeTheLine();
    void portPathsAreNamed();
    void stationNameEscaped();
    void stopRightAfterStart();
    void answersThatDoNotMatch_data();
    void answersThatDoNotMatch();
    void extraBytesToldTruly_data();
    void extraBytesToldTruly();

private:
    // Writes the profile under a fresh number and returns its path, so a test can hold several
    // profiles without overwriting one.
    QString profile(const QByteArray &json)
    {
        return writeTestFile(dir, QStringLiteral("profile-%1.json").arg(++files), json);
    }
    // Makes up a name and creates nothing: the station has to create the report itself. Each call
    // gives a different path, so a test calls it once and keeps the result.
    QString reportPath() { return dir.filePath(QStringLiteral("report-%1.jsonl").arg(++files)); }

    // Shared by all tests of the class and removed with its contents when the test object goes, so
    // fixed names such as "board-link" must differ from test to test.
    QTemporaryDir dir;
    // One counter for profiles, reports and notes. It is raised before use, so the first two names
    // of a run could be profile-1.json and report-2.jsonl.
    int files = 0;
};

// When this fails Qt Test skips the remaining tests, so they can use dir without checking it
// again.
void tst_Station::initTestCase()
{
    QVERIFY(dir.isValid());
}

void tst_Station::passes_data()
{
    // A golden board already holds the profile's values and must pass without a write. The other
    // row starts from the simulator's own values and needs one.
    QTest::addColumn<bool>("golden");
    QTest::newRow("with a write") << false;
    QTest::newRow("without a write") << true;
}

void tst_Station::passes()
{
    QFETCH(bool, golden);
    Boards boards;
    SimBoard *board = boards.add();
    if (golden)
        makeGolden(*board);
    else {
        // Puts the current well inside the 100 mA rest limit, so that the outcome of this row
        // depends on the write and not on the default reading.
        LinkFrame::StatusRecord s = board->status();
        s.currentMa = 0;
        board->setStatus(s);
        // A value the profile does not set travels as read, tenths included.
        ParamTable::ConfigRecord c = board->config();
        // In tenths, so -205 is -20.5 °C. Passing through whole degrees on the way would change
        // it, and the comparison after the run would fail.
        c.tempLowerDeci = -205;
        board->setConfig(c);
    }
    const QString report = reportPath();
    StationProcess station(
        {profile(profileJson()), "--port", board->portName(), "--report", report, "--once"});
    // Exit codes as these tests pin them: 0 when no board failed, 5 when one did, 2 when the run
    // was refused before it began, 1 when it was stopped short or its output could not be written.
    QCOMPARE(station.exitCode(), 0);
    const QStringList lines = station.lines();
    QCOMPARE(lines.size(), 1);
    // The dash stands in for a serial number the board does not have. The report has null in the
    // same case.
    QVERIFY2(lines.first().startsWith("PASS " + board->portName() + " serial - "),
             qPrintable(lines.first()));
    // The count comes from the simulator's side: a board that already matches must see no write at
    // all, not even one with the same values.
    QCOMPARE(writesSeen(boards.requests[board]), golden ? 0 : 1);
    QCOMPARE(board->config().overVoltageMv, quint16(4150));
    QCOMPARE(board->config().cycleCount, quint16(0));
    if (!golden)
        QCOMPARE(board->config().tempLowerDeci, qint16(-205));

    const QList<QJsonObject> rows = reportLines(report);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first();
    // QJsonObject gives its keys sorted, so the list is alphabetical. It is compared whole: a
    // field added to or dropped from the report fails here until the list follows.
    QCOMPARE(
        QStringList(row.keys()),
        QStringList(
            {"attempt",     "batch",          "board_revision", "checks",         "config_read",
             "duration_ms", "failure",        "golden_sha256",  "host",           "id",
             "operator",    "part_number",    "port",           "profile_sha256", "read_back",
             "reference",   "report_version", "serial_number",  "station",        "status",
             "time",        "usb_path",       "verdict",        "version",        "write",
             "written"}));
    QCOMPARE(row.value("verdict").toString(), QString("PASS"));
    QVERIFY(row.value("failure").isNull());
    QVERIFY(row.value("serial_number").isNull());
    QCOMPARE(row.value("station").toString(), QString("line-2"));
    QCOMPARE(row.value("port").toString(), board->portName());
    QVERIFY(isIsoTime(row.value("time").toString()));
    QCOMPARE(row.value("read_back").toObject().value("over_voltage_mv").toInt(), 4150);
    QCOMPARE(row.value("status").toObject().value("current_ma").toInt(), 0);
    const QJsonObject written = row.value("written").toObject();
    QCOMPARE(row.value("write").toString(), golden ? QString("none") : QString("confirmed"));
    if (golden) {
        QVERIFY(written.isEmpty());
    } else {
        // Just the two fields that changed are listed, each with the value before and after: 4200
        // to 4150 mV and 128 to 0 cycles.
        QCOMPARE(written.keys(), QStringList({"cycles", "over_voltage_mv"}));
        QCOMPARE(written.value("over_voltage_mv").toObject(),
                 QJsonObject({{"old", 4200}, {"new", 4150}}));
        QCOMPARE(written.value("cycles").toObject(), QJsonObject({{"old", 128}, {"new", 0}}));
        // config_read holds the configuration from before the write, so it still says 128 where
        // the board now holds 0.
        QCOMPARE(row.value("config_read").toObject().value("cycles").toInt(), 128);
    }
    // Four cells: one entry per cell for the two per-cell checks, one for each other.
    QCOMPARE(row.value("checks").toArray().size(), 1 + 4 + 4 + 5);
    // Each entry carries the limit it was judged by, so a report can be read without the profile
    // at hand.
    QCOMPARE(findCheck(row, "cell_max_mv", 3).value("limit").toInt(), 4150);
}

// Each row changes the status so that exactly one check fails. Where a cell reading moves, the
// total is worked out anew, because the check of the total against the cells would otherwise fail
// as well.
void tst_Station::checkFails_data()
{
    QTest::addColumn<Tweak>("tweak");
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QJsonObject>("checks");

    // Turns a change to a status record into a Tweak that reads the status, changes it and puts it
    // back. The change is captured by value because the Tweak runs later, when this function has
    // long returned.
    const auto status = [](std::function<void(LinkFrame::StatusRecord &)> change) {
        return Tweak([change](SimBoard &b) {
            LinkFrame::StatusRecord s = b.status();
            change(s);
            b.setStatus(s);
        });
    };
    // The fourth reading is 0, yet no entry besides the cell count may fail: a reading beyond the
    // reported count must not be judged as a low cell or widen the spread.
    QTest::newRow("cells") << status([](auto &s) {
        s.cellCount = 3;
        s.cellMv[3] = 0;
        s.totalMv = 3712 + 3705 + 3698;
    }) << "cells" << 0 << "3 cells reported, 4 expected"
                           << QJsonObject();
    // With one cell at 2710 the spread is 3712 - 2710 = 1002 mV, far over the usual 50. The limit
    // is raised to 2000 so that the low cell is the one failure.
    QTest::newRow("cell low") << status([](auto &s) {
        s.cellMv[2] = 2710;
        s.totalMv = 3712 + 3705 + 2710 + 3709;
    }) << "cell_min_mv" << 3 << "cell 3 at 2.710 V, below 2.800 V"
                              << QJsonObject {{"max_cell_spread_mv", 2000}};
    // Here the spread is 4160 - 3698 = 462 mV, so this row needs the wider limit too.
    QTest::newRow("cell high") << status([](auto &s) {
        s.cellMv[1] = 4160;
        s.totalMv = 3712 + 4160 + 3698 + 3709;
    }) << "cell_max_mv" << 2 << "cell 2 at 4.160 V, above 4.150 V"
                               << QJsonObject {{"max_cell_spread_mv", 2000}};
    // 3760 - 3698 gives the 62 mV in the message, while each cell stays between 2.800 V and 4.150
    // V.
    QTest::newRow("spread") << status([](auto &s) {
        s.cellMv[0] = 3760;
        s.totalMv = 3760 + 3705 + 3698 + 3709;
    }) << "max_cell_spread_mv"
                            << 0 << "cells 62 mV apart, more than 50 mV" << QJsonObject();
    QTest::newRow("cold") << status([](auto &s) { s.temperatureDeci = -205; }) << "temp_min_c" << 0
                          << "temperature -20.5 °C, below -20.0 °C" << QJsonObject();
    QTest::newRow("hot") << status([](auto &s) { s.temperatureDeci = 601; }) << "temp_max_c" << 0
                         << "temperature 60.1 °C, above 60.0 °C" << QJsonObject();
    // A negative current shows that the limit applies to the size of the current in either
    // direction: -101 is 1 mA past 100.
    QTest::newRow("current") << status([](auto &s) { s.currentMa = -101; }) << "max_rest_current_ma"
                             << 0 << "current -101 mA on a board at rest, more than 100 mA"
                             << QJsonObject();
    // The cells add up to 14824 mV and the default total agrees with them, so adding 51 gives
    // exactly the difference named in the message.
    QTest::newRow("total") << status([](auto &s) { s.totalMv += 51; }) << "total_matches_cells_mv"
                           << 0 << "51 mV from the cells' sum" << QJsonObject();
}

// Runs a board that needs no write, so a failure can come from the checks alone. The tweak follows
// makeGolden so that its readings are the last ones set.
void tst_Station::checkFails()
{
    QFETCH(Tweak, tweak);
    QFETCH(QString, check);
    QFETCH(int, cell);
    QFETCH(QString, said);
    QFETCH(QJsonObject, checks);

    Boards boards;
    SimBoard *board = boards.add();
    makeGolden(*board);
    tweak(*board);
    const QString report = reportPath();
    StationProcess station(
        {profile(profileJson(checks)), "--port", board->portName(), "--report", report, "--once"});
    QCOMPARE(station.exitCode(), 5);
    const QStringList lines = station.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("FAIL ") && lines.first().contains(said),
             qPrintable(lines.first()));
    // The checks are step 6 of a run, after the configuration has been read, written where needed
    // and read back.
    QVERIFY2(lines.first().contains("step 6"), qPrintable(lines.first()));
    const QJsonObject row = reportLines(report).value(0);
    QCOMPARE(row.value("verdict").toString(), QString("FAIL"));
    QVERIFY(row.value("failure").toString().contains(said));
    // That check alone fails.
    for (const QJsonValue &v : row.value("checks").toArray()) {
        // passed has to differ from mine: true for each other entry, false for the one under test.
        // For a per-cell check the cell number decides too, so cell 3 being low must leave cells
        // 1, 2 and 4 passed.
        const QJsonObject o = v.toObject();
        const bool mine = o.value("check").toString() == check && o.value("cell").toInt() == cell;
        QVERIFY2(o.value("passed").toBool() != mine, qPrintable(o.value("check").toString()));
    }
    // Without this a report lacking the expected entry would get through the loop above, since no
    // entry would then count as mine.
    QVERIFY(!findCheck(row, check, cell).isEmpty());
}

// The write column holds the report's word for the outcome: "none" when no write went out,
// otherwise "refused", "confirmed", "unanswered" or "bad_answer".
void tst_Station::writeFails_data()
{
    QTest::addColumn<Tweak>("tweak");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("write"); // what the report says came of it

    QTest::newRow("refused") << Tweak([](SimBoard &b) { b.setWriteResult(1); })
                             << "step 3 (write): the board refused the write (result 1); the "
                                "write went out and was refused"
                             << "refused";
    QTest::newRow("read-back differs")
        << Tweak([](SimBoard &b) {
               // The board confirms the write but stores this record instead. The cycle count is
               // set to the 0 that was sent, so over_voltage_mv is the one field that differs:
               // 4150 sent, 4190 read back.
               ParamTable::ConfigRecord kept = SimBoard::defaultConfig();
               kept.overVoltageMv = 4190;
               kept.cycleCount = 0;
               b.setStoreInstead(kept);
           })
        << "step 4 (read-back): over_voltage_mv: sent 4150, read back 4190 (wire values 4150 "
           "and 4190); the write went out and was confirmed"
        << "confirmed";
    // Ignoring writes keeps an answer from slipping out before the board goes. The queued
    // connection lets the board finish handling the request first, so it does not vanish in the
    // middle of its own signal.
    QTest::newRow("gone during the write") << Tweak([](SimBoard &b) {
        b.setIgnoreWrites(true);
        QObject::connect(
            &b, &SimBoard::requestReceived, &b,
            [&b](const QByteArray &f) {
                // Byte 3 of a request frame is its kind. Configuration reads pass by here, so the
                // board goes at the write and not earlier.
                if (quint8(f[3]) == 0x44)
                    b.vanish();
            },
            Qt::QueuedConnection);
    }) << "step 3 (write): gone during the write"
                                           << "unanswered";
    // The 300 ms in the message is the --timeout that writeFails passes, so the two have to change
    // together.
    QTest::newRow("no answer to the write")
        << Tweak([](SimBoard &b) { b.setIgnoreWrites(true); })
        << "step 3 (write): no answer to the write within 300 ms; the write went out, not "
           "confirmed, and the board reads back otherwise"
        << "unanswered";
    // The board keeps the write but garbles its result: the read-back tells the truth.
    QTest::newRow("garbled answer to the write") << Tweak([](SimBoard &b) {
        // This handler runs directly inside the signal, so the fault is in place when the result
        // is sent. The zero timer clears it once control is back in the event loop, and the
        // read-back that follows comes through whole.
        QObject::connect(&b, &SimBoard::requestReceived, &b, [&b](const QByteArray &f) {
            if (quint8(f[3]) == 0x44) {
                b.setFault(Fault::Garbage);
                QTimer::singleShot(0, &b, [&b] { b.setFault(Fault::None); });
            }
        });
    }) << "step 3 (write): during the write: no valid write result from"
                                                 << "bad_answer";
    QTest::newRow("babbling") << Tweak([](SimBoard &b) { b.setFault(Fault::Babble); })
                              << "step 1 (configuration read): babbling during the configuration "
                                 "read"
                              << "none";
    // 1000 tenths are 100 °C. The profile does not set this field, but a write would have to carry
    // it along, so the run fails before anything is sent.
    QTest::newRow("board value out of range") << Tweak([](SimBoard &b) {
        ParamTable::ConfigRecord c = b.config();
        c.tempUpperDeci = 1000;
        b.setConfig(c);
    }) << "temp_upper_c: 100 is out of range"
                                              << "none";
}

// Runs each row on a board that does need a write. A read may be repeated after a timeout, but a
// write must go out at most once, so the count at the board matters as much as the message.
void tst_Station::writeFails()
{
    QFETCH(Tweak, tweak);
    QFETCH(QString, said);
    QFETCH(QString, write);

    Boards boards;
    SimBoard *board = boards.add();
    // The current is put to rest here as well, so that the rest-current check cannot be what fails
    // the board. The tweak comes after it and has the last word.
    LinkFrame::StatusRecord s = board->status();
    s.currentMa = 0;
    board->setStatus(s);
    tweak(*board);
    const QString report = reportPath();
    StationProcess station({profile(profileJson()), "--port", board->portName(), "--report", report,
                            "--once", "--timeout", "300"});
    QCOMPARE(station.exitCode(), 5);
    const QString line = station.lines().value(0);
    QVERIFY2(line.startsWith("FAIL ") && line.contains(said), qPrintable(line));
    // Bites for the row where the board vanishes: a write cut off that way must still be called
    // not confirmed.
    QVERIFY2(line.contains("not confirmed") || !said.contains("gone"), qPrintable(line));
    // Never sent twice, whatever came of it; none when the board's own value fails.
    const bool written = !said.contains("out of range") && !said.contains("babbling");
    // Derived from the expected message: the rows that fail on babbling or on the board's own
    // value stop before the write, the others reach it.
    QCOMPARE(writesSeen(boards.requests[board]), written ? 1 : 0);
    const QJsonObject row = reportLines(report).value(0);
    QCOMPARE(row.value("verdict").toString(), QString("FAIL"));
    QCOMPARE(row.value("write").toString(), write);
    // What a write that went out carried is recorded, whatever came of it.
    QCOMPARE(row.value("written").toObject().isEmpty(), !written);
    // Although the answer was garbled, the board kept the values, and the read-back has to say so.
    // The board still fails.
    if (write == "bad_answer")
        QVERIFY2(line.endsWith("the write went out, not confirmed, and the board reads back "
                               "what was sent"),
                 qPrintable(line));
}

// The silent board is named first on the command line, so a station that served its ports one
// after another would hold up the three good ones and fail here.
void tst_Station::silentBoardDelaysNoOther()
{
    Boards boards;
    SimBoard *silent = boards.add();
    silent->setFault(Fault::Silent);
    QStringList args {profile(profileJson()), "--timeout", "400", "--port", silent->portName()};
    for (int i = 0; i < 3; ++i) {
        SimBoard *b = boards.add();
        makeGolden(*b);
        args << "--port" << b->portName();
    }
    // Without --once the station keeps running after its boards, so this test ends it with a
    // signal.
    StationProcess station(args);
    QVERIFY(station.waitForLines(4));
    const QStringList lines = station.lines();
    for (int i = 0; i < 3; ++i) {
        // The three passes must come first: the silent board is asked 3 times at 400 ms each, so
        // its line is due after about 1200 ms.
        QVERIFY2(lines[i].startsWith("PASS "), qPrintable(lines[i]));
        // As fast as alone: well under one timeout of the silent board.
        const int ms = lines[i].section(' ', -2, -2).toInt();
        QVERIFY2(ms < 400, qPrintable(lines[i]));
    }
    QVERIFY2(lines[3].startsWith("FAIL " + silent->portName())
                 && lines[3].contains(
                     "step 1 (configuration read): no answer to the configuration read within "
                     "400 ms (asked 3 times); nothing was written"),
             qPrintable(lines[3]));
    // Kind 0x33 with 0x04 is the configuration read. Three requests at the simulator match the
    // "asked 3 times" in the message.
    QCOMPARE(requestsOfKind(boards.requests[silent], 0x33, 0x04), 3);
    station.signal(SIGTERM);
    // One failed board is enough for exit code 5, even when the others passed and the end came by
    // signal.
    QCOMPARE(station.exitCode(), 5);
    QVERIFY2(station.err().contains("station line-2: 4 board(s), 3 passed, 1 failed"),
             qPrintable(station.err()));
}

// Through a link that comes and goes as tessamo-board --link keeps it.
void tst_Station::doneOnceWhilePluggedIn()
{
    Boards boards;
    SimBoard *board = boards.add();
    makeGolden(*board);
    const QString link = dir.filePath("board-link");
    // The station is given the link and not the pty, because the board has another pty when it
    // comes back while the path being watched stays the same.
    QVERIFY(QFile::link(board->portName(), link));
    StationProcess station({profile(profileJson()), "--port", link});
    QVERIFY(station.waitForLines(1));
    const int reads = requestsOfKind(boards.requests[board], 0x33, 0x04);
    QCOMPARE(reads, 2); // the read and the read-back
    // Left plugged in for three passes: not done again.
    QVERIFY(!station.waitForLines(2, 3 * 1000 + 200));
    // An unchanged count also rules out a board that was read again without a line being printed.
    QCOMPARE(requestsOfKind(boards.requests[board], 0x33, 0x04), reads);

    // Unplugged, and plugged in again (a new pty under the same link): a new board.
    QVERIFY(QFile::remove(link));
    board->vanish();
    QVERIFY(board->reappear());
    QVERIFY(QFile::link(board->portName(), link));
    QVERIFY(station.waitForLines(2));
    // portName() now gives the new pty. The line names the device behind the link, not the link
    // that was passed.
    QVERIFY2(station.lines()[1].startsWith("PASS " + board->portName()),
             qPrintable(station.lines()[1]));
    station.signal(SIGINT);
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(station.err().contains("2 board(s), 2 passed, 0 failed"));
}

// tessamo-board as its own program: its link goes while it is away and comes back with
// it, and its figures file drives a cell over the limit in between.
void tst_Station::boardProgramComesAndGoes()
{
    // These figures already match the profile, so the first visit is a pass without a write.
    const QString figures
        = writeTestFile(dir, "figures.json",
                        "{\"status\": {\"current_ma\": 0}, \"config\": {\"over_voltage_mv\": 4150, "
                        "\"cycles\": 0}}");
    const QString link = dir.filePath("program-link");
    ChildProcess board;
    // The program takes itself away after 1.5 s and returns 0.5 s later, which gives the station a
    // second board without help from the test.
    board.start(
        QStringLiteral(TESSAMO_BOARD_PROGRAM),
        {"--figures", figures, "--link", link, "--vanish-after", "1.5", "--return-after", "0.5"});
    // The program's first line of output shows that it is up. Starting the station after it keeps
    // the first visit from depending on which process is quicker.
    QVERIFY(!nextLine(board, 5000).isEmpty());
    StationProcess station({profile(profileJson()), "--port", link});
    QVERIFY(station.waitForLines(1));
    QVERIFY2(station.lines()[0].startsWith("PASS "), qPrintable(station.lines()[0]));
    // Rewritten after the first PASS, so the new figures cannot affect that visit. They take
    // effect when the program returns.
    writeTestFile(dir, "figures.json",
                  "{\"status\": {\"current_ma\": 0, \"cell_voltages_mv\": [3700, 4190, 3700, "
                  "3700]}}");
    QVERIFY(station.waitForLines(2));
    const QString line = station.lines()[1];
    // Looks for the cell's message inside the line instead of comparing all of it, since 4190
    // against 3700 is 490 mV apart and breaks the spread limit as well.
    QVERIFY2(line.startsWith("FAIL ") && line.contains("cell 2 at 4.190 V, above 4.150 V"),
             qPrintable(line));
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 5);
}

// An empty json stands for passing a folder as the profile. An empty reportKind leaves the report
// path an ordinary new file, so that the profile is what gets refused.
void tst_Station::profileErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reportKind");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("not json") << QByteArray("{") << "" << QStringList {"not valid JSON"};
    // Three mistakes in three places, all of which must be named in a single run: the station may
    // not stop at the first one.
    QTest::newRow("unknown keys") << QByteArray(
        "{\"golden\": {\"cels\": 4}, \"check\": {}, \"checks\": {\"max_spread\": 1}}")
                                  << "" << QStringList {"cels", "\"check\"", "max_spread"};
    QTest::newRow("wrong types") << QByteArray(
        "{\"station\": 2, \"golden\": {\"cells\": \"4\"}, \"checks\": {\"cells\": "
        "4.5, \"temp_min_c\": \"cold\"}}")
                                 << ""
                                 << QStringList {"station: wants a name", "cells", "whole number",
                                                 "temp_min_c"};
    QTest::newRow("golden out of range")
        << QByteArray(
               "{\"golden\": {\"battery_type\": 1, \"over_voltage_mv\": 5000, \"cells\": 9}}")
        << "" << QStringList {"over_voltage_mv 5000 is out of range", "cells 9 is out of range"};
    QTest::newRow("over-voltage without type")
        << QByteArray("{\"golden\": {\"over_voltage_mv\": 4150}}") << ""
        << QStringList {"needs a golden battery_type"};
    QTest::newRow("minimum above maximum")
        << QByteArray("{\"checks\": {\"cell_min_mv\": 3000, \"cell_max_mv\": 2900, \"temp_min_c\": "
                      "50, \"temp_max_c\": 40}}")
        << ""
        << QStringList {"cell_min_mv 3000 is above cell_max_mv 2900",
                        "temp_min_c 50 is above temp_max_c 40"};
    QTest::newRow("cells disagree")
        << QByteArray("{\"golden\": {\"cells\": 4}, \"checks\": {\"cells\": 3}}") << ""
        << QStringList {"differs from the golden cells"};
    // The second "checks" is empty, so if it quietly replaced the first, the limit on the cells
    // would be lost.
    QTest::newRow("key twice") << QByteArray("{\"checks\": {\"cells\": 4}, \"checks\": {}}") << ""
                               << QStringList {"the key \"checks\" is given twice"};
    QTest::newRow("negative limit") << QByteArray("{\"checks\": {\"max_rest_current_ma\": -1}}")
                                    << "" << QStringList {"max_rest_current_ma"};
    QTest::newRow("report a folder")
        << profileJson() << "folder" << QStringList {"is not a regular file"};
    QTest::newRow("report a fifo")
        << profileJson() << "fifo" << QStringList {"is not a regular file"};
    QTest::newRow("report unwritable")
        << profileJson() << "nowhere" << QStringList {"cannot write the report"};
    QTest::newRow("profile a folder") << QByteArray() << "" << QStringList {"not a regular file"};
}

void tst_Station::profileErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reportKind);
    QFETCH(QStringList, said);

    Boards boards;
    SimBoard *board = boards.add();
    // Watches the pty for being opened. It is set up after the board has started and before the
    // station runs, so the opens it counts belong to the run.
    OpenWatch opens(board->portName());
    QVERIFY(opens.isValid());
    QString report = reportPath();
    // Puts something unusable where the report should go. The fifo matters because opening one for
    // writing normally blocks until a reader comes, so the station has to find out what the path
    // is without hanging on it.
    if (reportKind == "folder")
        QVERIFY(QDir().mkpath(report));
    else if (reportKind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(report).constData(), 0600), 0);
    else if (reportKind == "nowhere")
        report = dir.filePath("missing-folder/report.jsonl");
    const QString path = json.isEmpty() ? dir.path() : profile(json);
    const CliResult r
        = runCli({"station", path, "--port", board->portName(), "--report", report, "--once"});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    for (const QString &s : said)
        QVERIFY2(r.err.contains(s), qPrintable(s + " not in: " + r.err));
    QVERIFY(r.out.isEmpty());
    // Stricter than counting requests, because a port that was opened and closed again without a
    // word would show up here.
    QCOMPARE(opens.opens(), 0);
    QCOMPARE(board->requestsSeen(), 0);
}

// The first signal asks for an orderly end: a board in progress is taken through to its verdict,
// and no run is cut off.
void tst_Station::sigtermLetsBoardsFinish()
{
    Boards boards;
    SimBoard *done = boards.add();
    makeGolden(*done);
    SimBoard *slow = boards.add();
    slow->setFault(Fault::Silent);
    StationProcess station({profile(profileJson()), "--timeout", "500", "--port", done->portName(),
                            "--port", slow->portName()});
    QVERIFY(station.waitForLines(1));
    // The signal must find the slow board already in progress. One sent earlier could stop the
    // station before it had begun with that board.
    QVERIFY(QTest::qWaitFor([&] { return slow->requestsSeen() > 0; }, 5000));
    station.signal(SIGTERM);
    // The slow board is still asked again, and then recorded, before the end.
    QCOMPARE(station.exitCode(), 5);
    // The signal comes after the first request at the latest moment this wait allows for, and the
    // retries still run to the full three.
    QCOMPARE(slow->requestsSeen(), 3);
    const QStringList lines = station.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].startsWith("FAIL " + slow->portName()));
    QVERIFY2(station.err().contains("station line-2: 2 board(s), 1 passed, 1 failed"),
             qPrintable(station.err()));
}

void tst_Station::secondSignalEndsAtOnce()
{
    Boards boards;
    SimBoard *slow = boards.add();
    slow->setFault(Fault::Silent);
    const QString report = reportPath();
    StationProcess station({profile(profileJson()), "--timeout", "5000", "--port", slow->portName(),
                            "--report", report});
    QVERIFY(QTest::qWaitFor([&] { return slow->requestsSeen() > 0; }, 5000));
    station.signal(SIGTERM);
    // Waits until the station has reacted to the first signal. Two SIGTERMs sent back to back can
    // merge into one while pending, and the second would then be lost.
    QVERIFY(QTest::qWaitFor([&] { return station.err().contains("in progress"); }, 5000));
    QElapsedTimer clock;
    clock.start();
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 5);
    QVERIFY(clock.elapsed() < 3000); // long before its 5 s timeout
    // Standard output takes nothing after an urgent stop: the verdict is said on stderr.
    QVERIFY2(station.err().contains("FAIL " + slow->portName() + " serial - ")
                 && station.err().contains(
                     "stopped at step 1 (configuration read); nothing was written"),
             qPrintable(station.err()));
    // Even a run cut short this way leaves a record of its board, with the verdict FAIL.
    QCOMPARE(reportLines(report).value(0).value("verdict").toString(), QString("FAIL"));
}

void tst_Station::onceEndsAfterItsBoard()
{
    // Stopped before its board was found: 1. Its board failing: 5 (checkFails), passing: 0.
    StationProcess station({profile(profileJson()), "--once", "--port", dir.filePath("nothing")});
    // Once this is on stderr the station is up and waiting, so the signal tests stopping a search
    // and not stopping a start.
    QVERIFY(QTest::qWaitFor([&] { return station.err().contains("looking for boards"); }, 5000));
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 1);
    QVERIFY(station.err().contains("0 board(s)"));
}

void tst_Station::killedRunLeavesWholeLines()
{
    Boards boards;
    QStringList ports;
    // The first board answers and passes. The other three stay silent, which at 2000 ms for each
    // attempt keeps them in progress well past the first line.
    for (int i = 0; i < 4; ++i) {
        SimBoard *b = boards.add();
        makeGolden(*b);
        if (i > 0)
            b->setFault(Fault::Silent); // in progress when the kill comes
        ports << "--port" << b->portName();
    }
    const QString report = reportPath();
    const QString path = profile(profileJson());
    {
        StationProcess station(QStringList {path, "--report", report, "--timeout", "2000"} + ports);
        QVERIFY(station.waitForLines(1));
        station.signal(SIGKILL);
        // The harness gives -1 for a process that was killed and so has no exit code of its own.
        QCOMPARE(station.exitCode(), -1);
    }
    // The kill came in the middle of a line's write.
    {
        // Adds the torn line by hand, because a kill cannot be timed to fall inside a write. The
        // fragment is 14 bytes long, the number the next run has to name when it cuts it off.
        QFile file(report);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("{\"time\":\"2026-") > 0);
    }
    for (auto &b : boards.boards)
        b->setFault(Fault::None);
    // The same report is used again: the second run has to cut the torn line and then append to
    // the records that were kept.
    StationProcess again(QStringList {path, "--report", report} + ports);
    QVERIFY(again.waitForLines(4));
    again.signal(SIGTERM);
    QCOMPARE(again.exitCode(), 0);
    QVERIFY2(again.err().contains("incomplete line of 14 bytes, cut back"),
             qPrintable(again.err()));
    bool whole = false;
    const QList<QJsonObject> rows = reportLines(report, &whole);
    QVERIFY(whole);
    // One record from the killed run and four from the second. The three boards in progress at the
    // kill left none.
    QCOMPARE(rows.size(), 5);
    for (const QJsonObject &row : rows)
        QCOMPARE(row.value("verdict").toString(), QString("PASS"));
}

// A report that meets its file size limit mid-run (as a full disk would): exit 1, said, and
// what was written of the line taken back.
void tst_Station::reportThatCannotBeWrittenStops()
{
    const QString prlimit = QStandardPaths::findExecutable("prlimit");
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    Boards boards;
    SimBoard *board = boards.add();
    makeGolden(*board);
    SimBoard *written = boards.add(); // in progress when the report fails, and written
    // This board needs a write, unlike the first, so the test covers both things the station can
    // have to say about a board it could not record.
    LinkFrame::StatusRecord s = written->status();
    s.currentMa = 0;
    written->setStatus(s);
    const QString report = reportPath();
    // A signal ignored is ignored in the child too: the write fails instead of killing it.
    struct sigaction ignore
    {
    };
    // The default action of SIGXFSZ ends a process. Ignored, the write past the limit fails with
    // "File too large" and the station gets to handle it. An ignored signal stays ignored across
    // exec, which carries it through prlimit into the station.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before
    {
    };
    // The former action is kept and put back straight after the run, ahead of the checks, since a
    // failing check returns at once and would leave the signal ignored for later tests.
    QCOMPARE(::sigaction(SIGXFSZ, &ignore, &before), 0);
    const CliResult r = runCli({"station", profile(profileJson()), "--port", board->portName(),
                                "--port", written->portName(), "--report", report},
                               20000, {prlimit, "--fsize=512"});
    ::sigaction(SIGXFSZ, &before, nullptr);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("cannot write the report " + report
                            + ": File too large; the "
                              "station stops"),
             qPrintable(r.err));
    // A single record is longer than the 512 bytes allowed, so its first part did reach the file.
    // Size 0 shows that this part was taken back.
    QCOMPARE(QFileInfo(report).size(), 0);
    // Neither board is said to be done on standard output; each is named with what it got.
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains("not in the report: PASS " + board->portName() + " serial - ")
                 && r.err.contains("; no write was sent\n"),
             qPrintable(r.err));
    // With no record on disk, stderr is the one place that tells what changed on this board, so it
    // must list the old and new values.
    QVERIFY2(r.err.contains("not in the report: PASS " + written->portName() + " serial - ")
                 && r.err.contains("; the write went out and was confirmed: cycles 128 -> 0, "
                                   "over_voltage_mv 4200 -> 4150\n"),
             qPrintable(r.err));
    QCOMPARE(writesSeen(boards.requests[written]), 1);
}

void tst_Station::sixteenBoards()
{
    Boards boards;
    QStringList args {profile(profileJson())};
    for (int i = 0; i < 16; ++i) {
        SimBoard *b = boards.add();
        // Odd numbers are golden and need no write. The even ones go through the write and the
        // read-back, so both paths run side by side.
        if (i % 2)
            makeGolden(*b); // half of them written
        else {
            LinkFrame::StatusRecord s = b->status();
            s.currentMa = 0;
            b->setStatus(s);
        }
        args << "--port" << b->portName();
    }
    StationProcess station(args);
    QVERIFY(station.waitForLines(16, 30000));
    // The second word of a line is its port. Sixteen different ones in sixteen lines show that no
    // board was done twice in another's place.
    QSet<QString> ports;
    for (const QString &line : station.lines()) {
        QVERIFY2(line.startsWith("PASS "), qPrintable(line));
        ports.insert(line.section(' ', 1, 1));
    }
    QCOMPARE(ports.size(), 16);
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 0);
}

// A run refused for its profile or its report touches neither file: a report that does not
// read as one (notes, a profile given in its place) is refused, and one with a cut last
// line keeps it while the run does not go ahead.
void tst_Station::refusedRunLeavesFilesAlone_data()
{
    QTest::addColumn<QByteArray>("reportBytes");
    QTest::addColumn<bool>("goodProfile");
    QTest::addColumn<QString>("said");

    const QByteArray line = "{\"time\":\"2026-01-01T00:00:00.000+00:00\",\"verdict\":\"PASS\"}\n";
    QTest::newRow("notes, the profile missing")
        << QByteArray("hello notes\nabcd") << false << "does not exist";
    QTest::newRow("notes") << QByteArray("hello notes\nabcd") << true
                           << "does not read as a station report (line 1 is no record of one)";
    QTest::newRow("a profile in its place")
        << profileJson() << true << "does not read as a station report (line 1";
    QTest::newRow("a record without a verdict") << line + "{\"time\":\"2026\"}\n"
                                                << true << "(line 2 is no record of one)";
    // The counterpart to killedRunLeavesWholeLines: a cut line is repaired when the run goes
    // ahead, but here the profile is missing and the fragment has to stay.
    QTest::newRow("a cut line, the profile missing")
        << line + "{\"time\":\"20" << false << "does not exist";
    // Two verdicts that contradict each other make the line ambiguous, so it is refused instead of
    // one of them being picked.
    QTest::newRow("a record giving its verdict twice")
        << line + "{\"verdict\":\"PASS\",\"verdict\":\"FAIL\"}\n"
        << true << "(line 2 is no record of one)";
}

void tst_Station::refusedRunLeavesFilesAlone()
{
    QFETCH(QByteArray, reportBytes);
    QFETCH(bool, goodProfile);
    QFETCH(QString, said);

    Boards boards;
    SimBoard *board = boards.add();
    const QString report
        = writeTestFile(dir, QStringLiteral("notes-%1.txt").arg(++files), reportBytes);
    const QString path = goodProfile ? profile(profileJson()) : dir.filePath("missing.json");
    const CliResult r
        = runCli({"station", path, "--port", board->portName(), "--report", report, "--once"});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    // Compared as a whole, so an appended record, a cut or an added line end would each show.
    QCOMPARE(readText(report).toUtf8(), reportBytes);
    QCOMPARE(board->requestsSeen(), 0);
}

// With standard output full, the board is in the report all the same: the record is on
// disk before the line is tried.
void tst_Station::recordComesBeforeTheLine()
{
    Boards boards;
    SimBoard *board = boards.add();
    LinkFrame::StatusRecord s = board->status();
    s.currentMa = 0;
    board->setStatus(s);
    const QString report = reportPath();
    QProcess process;
    // Each write to /dev/full fails as on a full disk, while the report goes to an ordinary file.
    process.setStandardOutputFile("/dev/full");
    process.start(TESSAMO_CLI_PROGRAM,
                  {"station", profile(profileJson()), "--port", board->portName(), "--report",
                   report, "--once"});
    // The board answers from this process's event loop.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The board passed, but its line could not be printed, so the run as a whole does not end with
    // 0.
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(writesSeen(boards.requests[board]), 1);
    const QList<QJsonObject> rows = reportLines(report);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value("verdict").toString(), QString("PASS"));
    QCOMPARE(rows.first().value("write").toString(), QString("confirmed"));
}

// Each --port path is said once with the device it names, a relative one without ./ under
// /dev as the serial port reads it, before and while the station waits.
void tst_Station::portPathsAreNamed()
{
    Boards boards;
    SimBoard *board = boards.add();
    makeGolden(*board);
    const QString link = dir.filePath("named-link");
    QVERIFY(QFile::link(board->portName(), link));
    // "sub/link" has neither a leading slash nor ./ and is looked up as /dev/sub/link, which does
    // not exist. The station has to go on with the other port while it waits for this one.
    StationProcess station({profile(profileJson()), "--port", "sub/link", "--port", link});
    QVERIFY(station.waitForLines(1));
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 0);
    const QString err = station.err();
    const QString missing
        = "--port sub/link is /dev/sub/link: no such device yet; waiting for it\n";
    const QString found = "--port " + link + " is " + board->portName() + "\n";
    // The station looks at the missing path again and again, so a count of one shows that the
    // notice is not repeated with each look.
    QCOMPARE(err.count(missing), 1);
    QCOMPARE(err.count(found), 1);
    // Said with the start, before the board's line.
    QVERIFY(err.indexOf(missing) < err.indexOf("station line-2: 1 board(s)"));
}

// The profile's name reaches the terminal with its control characters escaped.
void tst_Station::stationNameEscaped()
{
    // The name holds an escape sequence that clears a terminal and a line break. The golden part
    // is empty because no board is ever found here.
    const QByteArray json
        = QJsonDocument(QJsonObject {{"station", "line\x1b[2J\n2"}, {"golden", QJsonObject()}})
              .toJson();
    StationProcess station({profile(json), "--port", dir.filePath("nothing")});
    QVERIFY(QTest::qWaitFor([&] { return station.err().contains("looking for boards"); }, 5000));
    station.signal(SIGTERM);
    // Without --once, being stopped with no board done is an ordinary end and gives 0. With --once
    // it gives 1, as onceEndsAfterItsBoard shows.
    QCOMPARE(station.exitCode(), 0);
    const QString err = station.err();
    QVERIFY2(err.contains("station line\\x1b[2J\\x0a2: looking for boards every 1000 ms\n")
                 && err.contains("station line\\x1b[2J\\x0a2: 0 board(s)"),
             qPrintable(err));
    QVERIFY(!err.contains(QChar(0x1b)));
    // The line break inside the name is escaped as well. Printed raw, it would raise this count.
    QCOMPARE(err.count('\n'), 3); // the start, the path and the summary
}

// A SIGTERM that comes before the program is fully up (here: sent while the starter blocks
// it, so that it waits for the program's first moment) stops it rather than killing it.
void tst_Station::stopRightAfterStart()
{
    // A blocked signal stays blocked in a child across fork and exec, so a SIGTERM sent to it
    // stays pending until the program unblocks it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    QProcess process;
    process.start(TESSAMO_CLI_PROGRAM,
                  {"station", profile(profileJson()), "--once", "--port", dir.filePath("nothing")});
    const bool started = process.waitForStarted(5000);
    if (started)
        ::kill(pid_t(process.processId()), SIGTERM);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Checked after the mask has been restored, because a failing QVERIFY returns at once and
    // would leave SIGTERM blocked for the tests that follow.
    QVERIFY(started);
    // Blocking without an event loop is fine here, since there is no simulated board that would
    // have to answer.
    QVERIFY(process.waitForFinished(15000));
    // A process killed by the signal would count as a crash exit. A normal exit with 1 means the
    // station handled the signal itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
}

// A board whose answers do not match its requests: each is said as what it is, the report
// tells what came of the write, and a board that took the write is said to have taken it.
void tst_Station::answersThatDoNotMatch_data()
{
    // The texts hold PORT where the pty's name belongs, because that name is not known until the
    // test has started its board.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("write");

    // Each answer comes when the next request does: the retried read takes the first
    // answer, the write meets the second, and the read-back finds the write kept.
    QTest::newRow("late")
        << Fault::Late
        << "step 3 (write): during the write: no valid write result from PORT within 300 ms (a "
           "configuration answer came instead); the write went out, not confirmed, and the "
           "board reads back what was sent"
        << "bad_answer";
    QTest::newRow("another kind")
        << Fault::WrongKind
        << "step 1 (configuration read): during the configuration read: no valid configuration "
           "answer from PORT within 300 ms (a status answer came instead) (asked 3 times); "
           "nothing was written"
        << "none";
}

void tst_Station::answersThatDoNotMatch()
{
    QFETCH(Fault, fault);
    QFETCH(QString, said);
    QFETCH(QString, write);

    Boards boards;
    SimBoard *board = boards.add();
    LinkFrame::StatusRecord s = board->status();
    s.currentMa = 0;
    board->setStatus(s);
    board->setFault(fault);
    said.replace("PORT", board->portName());
    const QString report = reportPath();
    StationProcess station({profile(profileJson()), "--port", board->portName(), "--report", report,
                            "--once", "--timeout", "300"});
    QCOMPARE(station.exitCode(), 5);
    const QString line = station.lines().value(0);
    // Matches the end of the line, so nothing may follow the expected text, such as a second and
    // different account of the write.
    QVERIFY2(line.startsWith("FAIL " + board->portName()) && line.endsWith(said), qPrintable(line));
    const QJsonObject row = reportLines(report).value(0);
    QCOMPARE(row.value("failure").toString(), said);
    QCOMPARE(row.value("write").toString(), write);
    // Never sent twice; what the board holds is what the report says of it.
    const bool sent = write != "none";
    QCOMPARE(writesSeen(boards.requests[board]), sent ? 1 : 0);
    // Asks the simulator itself: 4150 if the write arrived, even though its answer was the wrong
    // one, and the original 4200 if it was never sent.
    QCOMPARE(board->config().overVoltageMv, quint16(sent ? 4150 : 4200));
    QCOMPARE(row.value("written").toObject().isEmpty(), !sent);
}

// Bytes before or after each answer, in writes of their own a few milliseconds apart: how
// far a run gets depends on when they arrive, but what the station says and records of the
// write is what the board got.
void tst_Station::extraBytesToldTruly_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("before the answer") << Fault::Leading;
    QTest::newRow("after the answer") << Fault::Following;
}

// Does not fix the outcome, since it hangs on timing. It checks instead that exit code, line,
// report and the board's real state agree with one another.
void tst_Station::extraBytesToldTruly()
{
    QFETCH(Fault, fault);

    Boards boards;
    SimBoard *board = boards.add();
    LinkFrame::StatusRecord s = board->status();
    s.currentMa = 0;
    board->setStatus(s);
    board->setFault(fault);
    const QString report = reportPath();
    StationProcess station({profile(profileJson()), "--port", board->portName(), "--report", report,
                            "--once", "--timeout", "300"});
    const int code = station.exitCode();
    const QString line = station.lines().value(0);
    const QJsonObject row = reportLines(report).value(0);
    QVERIFY2(code == 0 || code == 5, qPrintable(line));
    QCOMPARE(row.value("verdict").toString(), code == 0 ? QString("PASS") : QString("FAIL"));
    const QString write = row.value("write").toString();
    const int writes = writesSeen(boards.requests[board]);
    // What the board truly holds, read from the simulator and not from anything the station said.
    const bool kept = board->config().overVoltageMv == 4150;
    QVERIFY2(writes <= 1, qPrintable(line));
    // No write may have reached the board, its old value must still be there, and the line has to
    // say so.
    if (write == "none" || write == "not_sent") {
        QCOMPARE(writes, 0);
        QVERIFY2(!kept && line.endsWith("nothing was written"), qPrintable(line));
    } else if (write == "confirmed") {
        QCOMPARE(writes, 1);
        QVERIFY(kept);
    } else {
        // The write went out without a valid confirmation. The line must then match what the board
        // kept, or admit that it could not be read back.
        QVERIFY2(write == "bad_answer" || write == "unanswered", qPrintable(write));
        QCOMPARE(writes, 1);
        QVERIFY2(line.endsWith(kept ? "the board reads back what was sent"
                                    : "the board reads back otherwise")
                     || line.endsWith("was not read back"),
                 qPrintable(line));
    }
    // The report lists written values exactly when a write reached the board, whether or not it
    // was confirmed.
    QCOMPARE(row.value("written").toObject().isEmpty(), writes == 0);
}

// Runs on QCoreApplication, so no display is needed, and provides the event loop support that the
// simulated boards answer from. The generated file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Station)
#include "tst_station.moc"
