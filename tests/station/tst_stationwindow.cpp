// The operator's window offscreen against simulated modules on pseudo-terminals: tiles from
// empty through the steps to their verdicts, a silent board beside working ones, unplugging
// and plugging in again, retests, scans, closing mid-run, refused profiles, and report lines
// as tessamo-cli station writes them for the same boards.

#include "harness/testfiles.h"
#include "tests/cli/stationtest.h"
#include "tools/cli/station.h"
#include "tools/cli/stationwindow/stationwindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

#include <memory>
#include <vector>

#include <csignal>

using Fault = SimBoard::Fault;
using Station::StationTile;
using Station::StationWindow;
using State = Station::StationTile::State;

namespace {

// Owns the simulated boards of one test. Tests declare it before their window, so C++ destroys the
// window first and the boards outlive it.
struct Boards
{
    // Hands back a plain pointer that stays good while later boards are added: the vector may move
    // its unique_ptrs, but not the boards they own. With golden false the board skips makeGolden,
    // and its run then includes a write.
    SimBoard *add(bool golden = true)
    {
        boards.push_back(std::make_unique<SimBoard>());
        SimBoard *b = boards.back().get();
        b->setDrift(false);
        // The QTest check macros return without a value, which a function returning a pointer
        // can't do, so a board that fails to start aborts the whole test program.
        if (!b->start())
            qFatal("no pty");
        if (golden)
            makeGolden(*b);
        return b;
    }
    std::vector<std::unique_ptr<SimBoard>> boards;
};

// Sets one cell's voltage and leaves the rest of the status as it was, by reading the record,
// changing it and putting it back. Cells count from 1 as on the tiles, so cell 3 is cellMv[2];
// cell must be at least 1. The retest also uses it to raise a cell to a good voltage.
void lowCell(SimBoard &board, int cell, int mv)
{
    LinkFrame::StatusRecord s = board.status();
    s.cellMv[size_t(cell - 1)] = quint16(mv);
    board.setStatus(s);
}

// A --port slot is its path as given.
QString placeOf(const QString &path)
{
    return path;
}

} // namespace

// QTest runs the private slots as tests and calls a slot ending in _data first, to make the rows
// for its namesake. The tests share only the temporary directory and the file counter; boards and
// windows are made anew in each test that needs them.
class tst_StationWindow : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, QTest runs none of the other tests, so they may take the directory
    // for granted.
    void initTestCase();
    void slotOrder_data();
    void slotOrder();
    void stepsThenVerdict_data();
    void stepsThenVerdict();
    void paintedAsShown();
    void silentBoardAmberWhileOthersFinish();
    void unplugAndReplugRunsANewBoard();
    void retestWritesTheNextAttempt();
    void scansGoToBoardsInOrder();
    void sameLinesAsTheCommandLine();
    void closingLetsBoardsFinish();
    void secondCloseEndsAtOnce();
    void refusedProfileOpensNoPort();
    void sixteenTilesReadable();
    void programStopsOnSignals_data();
    void programStopsOnSignals();
    void programUsage_data();
    void programUsage();
    void languageChoice_data();
    void languageChoice();
    void failureLine_data();
    void failureLine();

private:
    // Shows a window but doesn't start it, so a test can attach spies or look at the empty window
    // before calling start(). The default timeout of 1000 ms is overridden where a silent board
    // must fail sooner or stay busy longer.
    std::unique_ptr<StationWindow> window(QStringList ports, const QByteArray &profileText,
                                          const QString &report = QString(), bool scan = false,
                                          int timeoutMs = 1000)
    {
        Station::WindowArgs args;
        args.station.profile = profile(profileText);
        args.station.report = report;
        args.station.ports = ports;
        args.station.timeoutMs = timeoutMs;
        args.scan = scan;
        auto w = std::make_unique<StationWindow>(args, PortSource());
        w->resize(1280, 800);
        w->show();
        return w;
    }
    // Writes the text to a new file on every call, as the counter goes up first. A test may
    // therefore ask twice, once for the command line and once for the window, without overwriting.
    QString profile(const QByteArray &json)
    {
        return writeTestFile(dir, QStringLiteral("profile-%1.json").arg(++files), json);
    }
    // Gives only a name and creates nothing, so a test can check that a refused run left no report
    // behind. It shares the counter with profile().
    QString reportPath() { return dir.filePath(QStringLiteral("report-%1.jsonl").arg(++files)); }

    QTemporaryDir dir;
    int files = 0;
};

void tst_StationWindow::initTestCase()
{
    QVERIFY(dir.isValid());
}

// In each row the first path must come before the second. As text, 1-2.10 would sort ahead of
// 1-2.9, since '1' is less than '9'; as numbers, 9 comes before 10. In the last row 2 against 10
// decides before the extra level of 3-1.2.3 counts.
void tst_StationWindow::slotOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("numbers, not letters") << "1-2.9"
                                          << "1-2.10";
    QTest::newRow("bus before port") << "1-4"
                                     << "2-1";
    QTest::newRow("shorter path first") << "1-2"
                                        << "1-2.1";
    QTest::newRow("deeper hub") << "3-1.2.3"
                                << "3-1.10";
}

// Asks in both directions, so an order that said yes to everything would fail. The first board has
// the higher number after the #, 7 against 3, so sorting by that number would fail too.
void tst_StationWindow::slotOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const Cli::FoundBoard a {"usb:" + first + "#7", "/dev/ttyUSB0", first, {}, false, first};
    const Cli::FoundBoard b {"usb:" + second + "#3", "/dev/ttyUSB1", second, {}, false, second};
    QVERIFY(Cli::StationEngine::slotBefore(a, b, {}));
    QVERIFY(!Cli::StationEngine::slotBefore(b, a, {}));
    // --port slots stand as given, whatever their names.
    const Cli::FoundBoard p {"dev:/dev/pts/9", "/dev/pts/9", {}, {}, false, "/z"};
    const Cli::FoundBoard q {"dev:/dev/pts/1", "/dev/pts/1", {}, {}, false, "/a"};
    // The list puts /z ahead of /a, while both the slot names and the device paths would sort the
    // other way round. Only the place in the list can give this answer.
    QVERIFY(Cli::StationEngine::slotBefore(p, q, {"/z", "/a"}));
    QVERIFY(!Cli::StationEngine::slotBefore(q, p, {"/z", "/a"}));
}

// A lowMv of 0 leaves the cells alone, and an empty failure means the board must pass. Rows with a
// golden board expect no write step. 2710 mV is below the limit of 2800 mV and must be shown in
// volts with three decimals.
void tst_StationWindow::stepsThenVerdict_data()
{
    QTest::addColumn<bool>("golden");
    QTest::addColumn<int>("lowMv");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("failure");
    const QStringList all {"读取", "比较", "写入", "回读", "检查"};
    const QStringList noWrite {"读取", "比较", "回读", "检查"};
    QTest::newRow("pass with a write") << false << 0 << "zh" << all << "";
    QTest::newRow("pass without a write") << true << 0 << "zh" << noWrite << "";
    QTest::newRow("cell below its limit")
        << true << 2710 << "zh" << noWrite << "电芯 3 电压 2.710 V，低于 2.800 V";
    QTest::newRow("cell below its limit, English")
        << true << 2710 << "en" << QStringList {"read", "compare", "read back", "check"}
        << "cell 3 at 2.710 V below 2.800 V";
}

void tst_StationWindow::stepsThenVerdict()
{
    QFETCH(bool, golden);
    QFETCH(int, lowMv);
    QFETCH(QString, language);
    QFETCH(QStringList, steps);
    QFETCH(QString, failure);
    QTranslator english;
    // Installed before the window is made, so that texts set during its construction are
    // translated too. The Chinese rows need no translator.
    if (language == "en") {
        QVERIFY(english.load(":/station/station_en.qm"));
        QApplication::installTranslator(&english);
    }
    Boards boards;
    SimBoard *board = boards.add(golden);
    if (!golden) {
        LinkFrame::StatusRecord s = board->status();
        s.currentMa = 0;
        board->setStatus(s);
    }
    if (lowMv)
        lowCell(*board, 3, lowMv);
    const QString report = reportPath();
    auto w = window({board->portName()}, profileJson(), report);
    QVERIFY(w->tiles().isEmpty());
    QStringList shown;
    // Attached before start(), so no verdict can slip by unseen.
    QSignalSpy verdicts(w.get(), &StationWindow::verdictShown);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 1);
    StationTile *tile = w->tile(placeOf(board->portName()));
    QVERIFY(tile);
    // Caught from its first step on: the tile is made as the run starts.
    shown << tile->stateText();
    // Notes a text only when it differs from the last one, so a repeated signal adds nothing. The
    // list already holds the text read just before, which last() needs, as it must not be called
    // on an empty list.
    connect(tile, &StationTile::stateShown, this, [&](const QString &t) {
        if (shown.last() != t)
            shown << t;
    });
    // wait() counts only signals that arrive after it is called. No event loop runs between the
    // tile's appearance and this line, so the verdict can't fall in between.
    QVERIFY(verdicts.wait(10000));
    const bool passes = failure.isEmpty();
    // Compares the whole sequence, so a step that is missing, extra or out of order fails the row
    // as surely as a wrong verdict.
    QCOMPARE(shown, steps + QStringList {passes ? "PASS" : "FAIL"});
    QCOMPARE(tile->state(), passes ? State::Pass : State::Fail);
    QCOMPARE(tile->detailText(), failure);
    // isVisibleTo asks whether the button would show if its tile did, so the answer doesn't depend
    // on the window being on screen.
    QCOMPARE(tile->findChild<QPushButton *>("retest")->isVisibleTo(tile), !passes);
    const QList<QJsonObject> rows = reportLines(report);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value("verdict").toString(), passes ? QString("PASS") : QString("FAIL"));
    QCOMPARE(rows[0].value("attempt").toInt(), 1);
    // One run gives either 1 passed, 0 failed and 100.0%, or 0 passed, 1 failed and 0.0%.
    QCOMPARE(w->countsText(),
             language == "en"
                 ? QString("Done 1    Passed %1    Failed %2    Retested 0    First-pass yield %3")
                       .arg(passes ? 1 : 0)
                       .arg(passes ? 0 : 1)
                       .arg(passes ? "100.0%" : "0.0%")
                 : QString("完成 1    通过 %1    失败 %2    重测 0    直通率 %3")
                       .arg(passes ? 1 : 0)
                       .arg(passes ? 0 : 1)
                       .arg(passes ? "100.0%" : "0.0%"));
    // In the Chinese rows the translator was never installed, and the call then just returns
    // false. In the English row it keeps later tests in Chinese.
    QApplication::removeTranslator(&english);
}

namespace {

// What a tile's big line said each time it was painted.
struct PaintedTexts : QObject
{
    // The tile becomes the parent, yet the test keeps this object on the stack. It must be
    // declared after the tile: it is then destroyed first and leaves the parent's list, so the
    // tile doesn't try to delete it.
    explicit PaintedTexts(StationTile *tile) : QObject(tile), tile(tile)
    {
        tile->installEventFilter(this);
    }
    // A filter sees the paint event before the tile does, so it notes the text that is about to be
    // drawn. Returning false passes the event on; true would keep the tile from painting at all.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            texts << tile->stateText();
        return false;
    }
    StationTile *tile;
    QStringList texts;
};

} // namespace

void tst_StationWindow::paintedAsShown()
{
    // Steps reach the screen a moment late and the last one under way wins; a verdict or a
    // new board is painted in any case.
    StationTile tile(Cli::FoundBoard {"dev:/dev/pts/9", "/dev/pts/9", {}, {}, false, "/a"});
    tile.resize(480, 260);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    // Attached once the tile is on screen, so that the list follows the changes made below rather
    // than the opening of the window.
    PaintedTexts painted(&tile);
    tile.started(tile.board(), "SN1", 1);
    // With nothing painted yet the index is -1, for which value() gives an empty string instead of
    // failing, so the macro simply tries again.
    QTRY_COMPARE(painted.texts.value(painted.texts.size() - 1), QString("读取"));
    // No events are handled between these two calls, so Compare may never be drawn. The test asks
    // only that Write, the later one, reaches the screen.
    tile.step(Cli::BoardStep::Compare);
    tile.step(Cli::BoardStep::Write);
    QTRY_COMPARE(painted.texts.value(painted.texts.size() - 1), QString("写入"));
    // The verdict follows before any event is handled, so the read-back text is replaced while its
    // painting is still due. The last check makes sure that it was never drawn.
    tile.step(Cli::BoardStep::ReadBack);
    tile.verdict(false, "x");
    QTRY_COMPARE(painted.texts.value(painted.texts.size() - 1), QString("FAIL"));
    QVERIFY(!painted.texts.contains("回读"));
}

// The silent board comes first in the list, so a station that worked through its boards one after
// another would hold up the other two. Both must pass while the first is still at its read.
void tst_StationWindow::silentBoardAmberWhileOthersFinish()
{
    Boards boards;
    SimBoard *silent = boards.add();
    silent->setFault(Fault::Silent);
    SimBoard *a = boards.add();
    SimBoard *b = boards.add();
    // 400 ms has to be long enough for the two good boards to pass while the silent one is still
    // waiting, and short enough for its failure to come within the ten seconds allowed below.
    auto w
        = window({silent->portName(), a->portName(), b->portName()}, profileJson(), {}, false, 400);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 3);
    // In command-line order, whichever appears first.
    QCOMPARE(w->tiles()[0]->board().device, silent->portName());
    QCOMPARE(w->tiles()[2]->board().device, b->portName());
    StationTile *quiet = w->tile(placeOf(silent->portName()));
    QTRY_COMPARE(w->tile(placeOf(a->portName()))->state(), State::Pass);
    QTRY_COMPARE(w->tile(placeOf(b->portName()))->state(), State::Pass);
    QCOMPARE(quiet->state(), State::Busy);
    QCOMPARE(quiet->stateText(), QString("读取"));
    QTRY_COMPARE_WITH_TIMEOUT(quiet->state(), State::Fail, 10000);
    QCOMPARE(quiet->detailText(), QString("读取失败"));
}

// The port given is a symbolic link, which stands for a fixed place on the bench. Removing the
// link and making it again plays unplugging and plugging in, while the name the station knows
// stays the same.
void tst_StationWindow::unplugAndReplugRunsANewBoard()
{
    Boards boards;
    SimBoard *board = boards.add();
    const QString link = dir.filePath("window-link");
    QVERIFY(QFile::link(board->portName(), link));
    const QString report = reportPath();
    auto w = window({link}, profileJson(), report);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 1);
    StationTile *tile = w->tiles().first();
    QTRY_COMPARE(tile->state(), State::Pass);

    // Taken away: the verdict stays; a failing board put in its place gets the same tile.
    QVERIFY(QFile::remove(link));
    board->vanish();
    // Lets StationPassMs and 200 ms more go by with the port gone, so that a tile which dropped
    // its verdict on unplugging would be caught by the next check.
    QTest::qWait(Cli::StationPassMs + 200);
    QCOMPARE(tile->state(), State::Pass);
    // Changed while the board is away, so the failure can come only from a new run after its
    // return: 2500 mV is below the limit of 2800 mV.
    lowCell(*board, 2, 2500);
    QVERIFY(board->reappear());
    // The link is made after reappear() and asks for portName() again, so it points to the port
    // the board has now, even if the name has changed.
    QVERIFY(QFile::link(board->portName(), link));
    QTRY_COMPARE_WITH_TIMEOUT(tile->state(), State::Fail, 10000);
    QCOMPARE(w->tiles().size(), 1);
    QCOMPARE(tile->detailText(), QString("电芯 2 电压 2.500 V，低于 2.800 V"));
    const QList<QJsonObject> rows = reportLines(report);
    QCOMPARE(rows.size(), 2);
    // Another board, not a retest of the first.
    QCOMPARE(rows[1].value("attempt").toInt(), 1);
}

// The same board fails at 2600 mV, is raised to 3700 mV and passes when the button is pressed. The
// counts go by runs, not boards: one board run twice gives 2 done, 1 passed, 1 failed and 1
// retested.
void tst_StationWindow::retestWritesTheNextAttempt()
{
    Boards boards;
    SimBoard *board = boards.add();
    lowCell(*board, 1, 2600);
    const QString report = reportPath();
    auto w = window({board->portName()}, profileJson(), report);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 1);
    StationTile *tile = w->tiles().first();
    QTRY_COMPARE(tile->state(), State::Fail);
    auto *retest = tile->findChild<QPushButton *>("retest");
    QVERIFY(retest && retest->isVisibleTo(tile));

    lowCell(*board, 1, 3700);
    QTest::mouseClick(retest, Qt::LeftButton);
    QTRY_COMPARE(tile->state(), State::Pass);
    // Tries again until the second line is in the report, so the check doesn't depend on whether
    // the tile or the file changes first.
    QTRY_COMPARE(reportLines(report).size(), 2);
    QVERIFY(!retest->isVisibleTo(tile)); // a pass offers none
    QList<QJsonObject> rows = reportLines(report);
    QCOMPARE(rows[0].value("attempt").toInt(), 1);
    QCOMPARE(rows[1].value("attempt").toInt(), 2);
    QCOMPARE(rows[1].value("verdict").toString(), QString("PASS"));
    // A pass on a retest is no first-pass pass.
    QCOMPARE(w->countsText(), QString("完成 2    通过 1    失败 1    重测 1    直通率 0.0%"));
}

// The window collects keys as a scanner types them and gives the finished serial to the first
// board still waiting. The second board must go on asking until a second scan arrives.
void tst_StationWindow::scansGoToBoardsInOrder()
{
    Boards boards;
    SimBoard *first = boards.add();
    SimBoard *second = boards.add();
    const QString report = reportPath();
    auto w = window({first->portName(), second->portName()}, profileJson(), report, true);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 2);
    for (StationTile *t : w->tiles())
        QCOMPARE(t->stateText(), QString("请扫码"));
    // Nothing runs before its scan.
    QTest::qWait(Cli::StationPassMs + 200);
    QVERIFY(reportLines(report).isEmpty());

    w->activateWindow();
    w->setFocus();
    // Escape has to drop what was typed so far; otherwise the first board would get WRONGSN-0001.
    QTest::keyClicks(w.get(), "WRONG");
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QTest::keyClicks(w.get(), "SN-0001");
    QTest::keyClick(w.get(), Qt::Key_Return);
    StationTile *t1 = w->tile(placeOf(first->portName()));
    StationTile *t2 = w->tile(placeOf(second->portName()));
    QTRY_COMPARE(t1->state(), State::Pass);
    QCOMPARE(t1->identityText(), QString("SN-0001"));
    QCOMPARE(t2->stateText(), QString("请扫码"));
    QTest::keyClicks(w.get(), "SN-0002");
    // The first scan ended with Return and this one ends with the keypad's Enter. Qt reports them
    // as different keys, and both have to finish a serial.
    QTest::keyClick(w.get(), Qt::Key_Enter);
    QTRY_COMPARE(t2->state(), State::Pass);
    QCOMPARE(t2->identityText(), QString("SN-0002"));
    const QList<QJsonObject> rows = reportLines(report);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].value("scanned_serial").toString(), QString("SN-0001"));
    QCOMPARE(rows[0].value("port").toString(), first->portName());
    QCOMPARE(rows[1].value("scanned_serial").toString(), QString("SN-0002"));
}

// Runs one board through tessamo-cli and then through the window, and compares the two report
// lines. The loop does this once for a pass and once for a failure at 2700 mV, with a new board
// each time.
void tst_StationWindow::sameLinesAsTheCommandLine()
{
    for (const int lowMv : {0, 2700}) {
        Boards boards;
        // Not made golden, so there is something to write and the write fields are compared with
        // real content.
        SimBoard *board = boards.add(false);
        if (lowMv)
            lowCell(*board, 4, lowMv);
        const QString cliReport = reportPath();
        const CliResult cli
            = runCli({"station", profile(profileJson()), "--port", board->portName(), "--report",
                      cliReport, "--once", "--operator", "李伟"});
        QVERIFY2(cli.finished, qPrintable(cli.err));
        // The board as it was before the command line wrote it.
        ParamTable::ConfigRecord c = board->config();
        // The command line run has changed these settings. Without putting them back the window
        // would find nothing to write, and its line would differ from the first.
        c.overVoltageMv = 4200;
        c.cycleCount = 128;
        board->setConfig(c);
        const QString report = reportPath();
        // Its own command line, as the program reads it.
        const auto parsed
            = Station::parseWindowArguments({profile(profileJson()), "--port", board->portName(),
                                             "--report", report, "--operator", "李伟"});
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        auto w = std::make_unique<StationWindow>(parsed.args, PortSource());
        w->show();
        QSignalSpy verdicts(w.get(), &StationWindow::verdictShown);
        QVERIFY(w->start());
        QVERIFY(verdicts.wait(10000));
        const QList<QJsonObject> ours = reportLines(report);
        const QList<QJsonObject> theirs = reportLines(cliReport);
        QCOMPARE(ours.size(), 1);
        QCOMPARE(theirs.size(), 1);
        // Both carry the attempt now, counted from the report as the tally counts it.
        QCOMPARE(ours[0].keys(), theirs[0].keys());
        // The key names were compared in full above; the values are compared only for the fields
        // listed here.
        for (const char *key : {"verdict", "failure", "write", "written", "checks", "port",
                                "station", "config_read", "read_back", "attempt", "report_version",
                                "profile_sha256", "golden_sha256", "operator"})
            QCOMPARE(ours[0].value(key), theirs[0].value(key));
        QCOMPARE(ours[0].value("operator").toString(), QString("李伟"));
    }
}

// close() refuses while a board is under way but marks its tile as closing; the window then hides
// by itself once the last run has ended. The 300 ms timeout lets the silent board fail soon enough
// for that.
void tst_StationWindow::closingLetsBoardsFinish()
{
    Boards boards;
    SimBoard *silent = boards.add();
    silent->setFault(Fault::Silent);
    SimBoard *good = boards.add();
    const QString report = reportPath();
    auto w = window({silent->portName(), good->portName()}, profileJson(), report, false, 300);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 2);
    StationTile *quiet = w->tile(placeOf(silent->portName()));
    QTRY_COMPARE(w->tile(placeOf(good->portName()))->state(), State::Pass);
    QCOMPARE(quiet->state(), State::Busy);
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QCOMPARE(quiet->state(), State::Closing);
    QCOMPARE(quiet->detailText(), QString("完成后关闭"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 10000);
    bool whole = false;
    // whole starts as false, so the check below passes only if reportLines sets it. The good board
    // finished first, so the silent one is in the second row.
    const QList<QJsonObject> rows = reportLines(report, &whole);
    QVERIFY(whole);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].value("verdict").toString(), QString("FAIL"));
    QVERIFY(rows[1].value("failure").toString().contains("no answer"));
}

// With a timeout of 20 seconds the silent board can't finish by itself during the test, so only
// the second close() can end its run. Its line must be in the report by the time that call
// returns, as nothing waits for it here.
void tst_StationWindow::secondCloseEndsAtOnce()
{
    Boards boards;
    SimBoard *silent = boards.add();
    silent->setFault(Fault::Silent);
    const QString report = reportPath();
    auto w = window({silent->portName()}, profileJson(), report, false, 20000);
    QVERIFY(w->start());
    QTRY_COMPARE(w->tiles().size(), 1);
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QVERIFY(reportLines(report).isEmpty());
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    bool whole = false;
    const QList<QJsonObject> rows = reportLines(report, &whole);
    QVERIFY(whole);
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].value("failure").toString().contains("stopped at step 1"),
             qPrintable(rows[0].value("failure").toString()));
}

// Gives the same bad profile to the command line and to the window, and expects the same reasons
// in the same order. The request count and the missing report file cover both programs.
void tst_StationWindow::refusedProfileOpensNoPort()
{
    Boards boards;
    SimBoard *board = boards.add();
    int requests = 0;
    connect(board, &SimBoard::requestReceived, this, [&] { ++requests; });
    const QByteArray bad = "{\"station\": \"x\", \"golden\": {\"cells\": 9}, \"checks\": "
                           "{\"max_cell_spread_mv\": \"a\"}}";
    const QString path = profile(bad);
    const QString report = reportPath();
    const CliResult cli
        = runCli({"station", path, "--port", board->portName(), "--report", report, "--once"});
    QCOMPARE(cli.exitCode, 2);
    // Each line of the error output is one reason with the program's name in front. The name is
    // cut off so that the lines can be compared with problems(), which doesn't carry it.
    QStringList cliReasons = cli.err.split('\n', Qt::SkipEmptyParts);
    for (QString &r : cliReasons)
        r.remove(0, QString("tessamo-cli: ").size());
    QVERIFY(cliReasons.size() >= 2);

    Station::WindowArgs args;
    args.station.profile = path;
    args.station.report = report;
    args.station.ports = QStringList {board->portName()};
    StationWindow w(args, PortSource());
    w.show();
    QVERIFY(!w.start());
    QCOMPARE(w.problems(), cliReasons);
    const QString shown = w.findChild<QLabel *>("message")->text();
    for (const QString &r : qAsConst(cliReasons))
        QVERIFY2(shown.contains(r), qPrintable(shown));
    // Leaves time for a port to be opened late; without the wait, a count of 0 requests would
    // prove little.
    QTest::qWait(Cli::StationPassMs + 200);
    QCOMPARE(requests, 0);
    QVERIFY(w.tiles().isEmpty());
    QVERIFY(!QFile::exists(report));
}

// Every third board fails, so i = 0, 3, 6, 9, 12 and 15 give six failures, on cells 1, 4, 3, 2, 1
// and 4. Passing and failing tiles are thus measured side by side at 1920 by 1080.
void tst_StationWindow::sixteenTilesReadable()
{
    Boards boards;
    QStringList ports;
    for (int i = 0; i < 16; ++i) {
        SimBoard *b = boards.add();
        if (i % 3 == 0)
            lowCell(*b, 1 + i % 4, 2650);
        ports << b->portName();
    }
    auto w = window(ports, profileJson());
    w->resize(1920, 1080);
    QVERIFY(w->start());
    QTRY_COMPARE_WITH_TIMEOUT(w->tiles().size(), 16, 10000);
    for (StationTile *t : w->tiles())
        QTRY_VERIFY_WITH_TIMEOUT(t->state() == State::Pass || t->state() == State::Fail, 15000);
    for (StationTile *t : w->tiles()) {
        const QFont big = StationTile::stateFont(t->font());
        const QFont small = StationTile::detailFont(t->font());
        QVERIFY(big.pixelSize() >= 48);
        QVERIFY(small.pixelSize() >= 20);
        // Inside its tile, whole, on a line screen; the failure line wrapped above the button.
        const QRect verdict = t->stateRect();
        const QRect detail = t->detailRect();
        QVERIFY(t->rect().contains(verdict) && t->rect().contains(detail));
        // boundingRect gives the space the text really takes, which may reach beyond the rectangle
        // passed in. Text too large for its place therefore fails the contains check instead of
        // being cut off unnoticed.
        const QRect verdictNeeds
            = QFontMetrics(big).boundingRect(verdict, Qt::AlignCenter, t->stateText());
        QVERIFY2(verdict.contains(verdictNeeds), qPrintable(t->stateText()));
        const QRect detailNeeds = QFontMetrics(small).boundingRect(
            detail, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, t->detailText());
        QVERIFY2(detail.contains(detailNeeds), qPrintable(t->detailText()));
        const auto *retest = t->findChild<QPushButton *>("retest");
        QVERIFY(!retest->geometry().intersects(detail));
        QCOMPARE(retest->isVisibleTo(t), t->state() == State::Fail);
        // That is at least 440 by 216 pixels: 1920 / 4 is 480, less 40 to allow for margins, and
        // 1080 / 5 is 216.
        QVERIFY(t->width() >= 1920 / 4 - 40 && t->height() >= 1080 / 5);
    }
}

// One signal lets the silent board run until its read gives up, which reads "no answer"; a second
// one cuts the run short at its first step.
void tst_StationWindow::programStopsOnSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("failure");
    QTest::newRow("SIGTERM: the board finishes") << int(SIGTERM) << 1 << "no answer";
    QTest::newRow("SIGINT: the board finishes") << int(SIGINT) << 1 << "no answer";
    QTest::newRow("a second SIGTERM ends at once") << int(SIGTERM) << 2 << "stopped at step 1";
}

// Runs the real program as a process of its own, because signals and the exit code can't be tried
// on a window inside the test.
void tst_StationWindow::programStopsOnSignals()
{
    QFETCH(int, signal);
    QFETCH(int, count);
    QFETCH(QString, failure);
    Boards boards;
    SimBoard *silent = boards.add();
    silent->setFault(Fault::Silent);
    int asked = 0;
    connect(silent, &SimBoard::requestReceived, this, [&] { ++asked; });
    SimBoard *good = boards.add();
    const QString report = reportPath();
    QProcess program;
    program.start(TESSAMO_STATION_PROGRAM,
                  {profile(profileJson()), "--port", silent->portName(), "--port", good->portName(),
                   "--report", report});
    // One line in the report means the good board is done, and a request seen by the silent one
    // means its run has begun. Only then is exactly one board in progress, as the closing message
    // below must say.
    QTRY_COMPARE_WITH_TIMEOUT(reportLines(report).size(), 1, 10000);
    QTRY_VERIFY(asked > 0);
    QString err;
    ::kill(pid_t(program.processId()), signal);
    // Each read empties the pipe, so the pieces are collected in err. The message may arrive in
    // parts, and the macro evaluates the expression again after it has come true.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(program.readAllStandardError()))
                                 .contains("closing: 1 board(s) in progress finish first"),
                             10000);
    // Sent only after the closing message has shown that the first signal was handled. Two signals
    // of the same kind sent close together can merge into one.
    if (count == 2)
        ::kill(pid_t(program.processId()), signal);
    QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 15000);
    // A process killed by the signal would report CrashExit, so this shows that the program caught
    // it and left in its own way.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    bool whole = false;
    const QList<QJsonObject> rows = reportLines(report, &whole);
    QVERIFY(whole);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].value("port").toString(), silent->portName());
    QVERIFY2(rows[1].value("failure").toString().contains(failure),
             qPrintable(rows[1].value("failure").toString()));
}

// For code 2, said is the exact reason expected after the program's name. For the help row it
// stays empty and isn't looked at.
void tst_StationWindow::programUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::newRow("no profile") << QStringList {} << 2 << "a profile is needed";
    QTest::newRow("unknown option")
        << QStringList {"p.json", "--timeout", "5"} << 2 << "unknown option --timeout";
    QTest::newRow("language") << QStringList {"p.json", "--language", "fr"} << 2
                              << "--language is zh or en, not fr";
    QTest::newRow("a value missing")
        << QStringList {"p.json", "--report"} << 2 << "--report needs a value";
    QTest::newRow("an operator with no name")
        << QStringList {"p.json", "--operator", " "} << 2 << "--operator wants a name";
    QTest::newRow("help without a display") << QStringList {"--help"} << 0 << "";
}

void tst_StationWindow::programUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a display or a chosen Qt platform the program must still answer, so arguments have
    // to be dealt with before anything that needs a screen.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.start(TESSAMO_STATION_PROGRAM, args);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), code);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    // Help that was asked for goes to standard output with nothing on standard error. A wrong call
    // gets one line with the reason on standard error, and the usage follows directly.
    if (code == 0) {
        QVERIFY(out.startsWith("usage: tessamo-station PROFILE"));
        QVERIFY(err.isEmpty());
    } else {
        QVERIFY2(err.startsWith("tessamo-station: " + said + "\nusage: "), qPrintable(err));
    }
}

// An explicit choice wins over the system's languages. Without one only the first entry counts:
// de-DE followed by en-US gives Chinese, although English is in the list. Both en-US and en_GB are
// taken as English.
void tst_StationWindow::languageChoice_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("Chinese locale") << "" << QStringList {"zh-CN"} << "zh";
    QTest::newRow("English locale") << "" << QStringList {"en-US", "en"} << "en";
    QTest::newRow("British, as the environment names it") << "" << QStringList {"en_GB"} << "en";
    QTest::newRow("another language: Chinese") << "" << QStringList {"de-DE", "en-US"} << "zh";
    QTest::newRow("C locale") << "" << QStringList {"C"} << "zh";
    QTest::newRow("none known") << "" << QStringList {} << "zh";
    QTest::newRow("asked for Chinese") << "zh" << QStringList {"en-US"} << "zh";
    QTest::newRow("asked for English") << "en" << QStringList {"zh-CN"} << "en";
}

void tst_StationWindow::languageChoice()
{
    QFETCH(QString, asked);
    QFETCH(QStringList, uiLanguages);
    QFETCH(QString, chosen);
    QCOMPARE(Station::chooseLanguage(asked, uiLanguages), chosen);
}

void tst_StationWindow::failureLine_data()
{
    // A line's checks as the report has them: check, value, limit, cell, passed.
    QTest::addColumn<QJsonArray>("checks");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("shown");
    // Builds one check as a JSON object. A cell of 0 means the check belongs to no single cell,
    // and the key is then left out rather than written as 0.
    const auto check = [](const char *key, double value, double limit, int cell, bool passed) {
        QJsonObject c {{"check", key}, {"value", value}, {"limit", limit}, {"passed", passed}};
        if (cell)
            c.insert("cell", cell);
        return c;
    };
    QTest::newRow("cell low") << QJsonArray {check("cell_min_mv", 2710, 2800, 3, false)}
                              << int(Cli::BoardStep::Verdict)
                              << "电芯 3 电压 2.710 V，低于 2.800 V";
    QTest::newRow("hot") << QJsonArray {check("temp_max_c", 61.5, 60, 0, false)}
                         << int(Cli::BoardStep::Verdict) << "温度 61.5 °C，高于 60.0 °C";
    QTest::newRow("cold") << QJsonArray {check("temp_min_c", -21, -20, 0, false)}
                          << int(Cli::BoardStep::Verdict) << "温度 -21.0 °C，低于 -20.0 °C";
    // The cell count passes and is skipped. The spread of 80 mV against 50 mV is the first to
    // fail, so it is shown, and the low cell after it isn't mentioned.
    QTest::newRow("the first failure, not the first check")
        << QJsonArray {check("cells", 4, 4, 0, true), check("max_cell_spread_mv", 80, 50, 0, false),
                       check("cell_min_mv", 2700, 2800, 1, false)}
        << int(Cli::BoardStep::Verdict) << "电芯压差 80 mV，超过 50 mV";
    // With no checks to go by, the text comes from the step at which the run ended.
    QTest::newRow("a step failed") << QJsonArray {} << int(Cli::BoardStep::Write) << "写入失败";
}

void tst_StationWindow::failureLine()
{
    QFETCH(QJsonArray, checks);
    QFETCH(int, step);
    QFETCH(QString, shown);
    // failureText is called on the class, so no window or board is needed. The step travels
    // through the table as an int, which spares registering the enum as a Qt metatype, and is
    // turned back here.
    QCOMPARE(StationWindow::failureText(QJsonObject {{"checks", checks}}, Cli::BoardStep(step)),
             shown);
}

// Makes the QApplication that the widgets need and runs the test class. The moc output is included
// below because a class with Q_OBJECT is declared in a .cpp rather than a header.
QTEST_MAIN(tst_StationWindow)
#include "tst_stationwindow.moc"
