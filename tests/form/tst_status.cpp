// Status reading through the window: the read button, the two-second poll while the
// status page is shown, and the decoding of status answers into the page's labels.

#include "harness/frames.h"
#include "harness/linkedwindow.h"
#include "harness/modalboxes.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using Access = FrmMainTestAccess;

namespace {
// Compared with the whole request as the board received it, so a change of one byte in what the
// window sends fails the tests.
const QByteArray StatusRequest = QByteArray::fromHex("FEEF03330102B008");
}

// What the page shows, as text, for both the expected and the observed state. The data rows fill
// it by position and its last nine members are plain strings, so a changed member order still
// compiles but compares the wrong labels.
struct Shown
{
    QVector<bool> rows; // cell rows 1..6 visible
    QStringList cells; // texts of the visible rows' value labels
    // count is the number the board reported, which can exceed the six rows: eight reported cells
    // give "8" here but six entries in cells.
    QString total, pack, current, actual, remaining, cycles, soc, temperature, count;
};
// Makes Shown known to Qt's meta-type system, through which Qt Test creates and copies the values
// of a data column.
Q_DECLARE_METATYPE(Shown)

class tst_Status : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and again around each data
    // row, so no log text or reading state carries over.
    void init();
    void cleanup();

    void readSendsAtOnceAndEveryTwoSeconds();
    void leavingThePagePausesTheRequests();
    void stopEndsTheRequests();
    // Qt Test finds the data function by its name: the test's own name plus _data.
    void decoding_data();
    void decoding();
    void readWhileNotLinkedOnlyWarns();
    void afterLossPollingWaitsForThePage();

private:
    Shown shown() const;

    std::unique_ptr<LinkedWindow> fixture;
    // Not owned here: init() sets it anew, and it must not be used once cleanup() has reset the
    // fixture it came from.
    SimBoard *board = nullptr;
};

// The link has to be up before a test presses the read button, since an unlinked window only
// warns. If linking fails, QVERIFY returns from here and Qt Test skips the test function.
void tst_Status::init()
{
    fixture = std::make_unique<LinkedWindow>();
    board = fixture->addBoard();
    QVERIFY(fixture->linkNow());
    fixture->showPage("btnHelp");
}

void tst_Status::cleanup()
{
    fixture.reset();
}

// Visibility is taken from isHidden(), which tells whether the label itself was hidden, so the
// result does not depend on the page or window being on screen.
Shown tst_Status::shown() const
{
    Shown s;
    for (int row = 1; row <= 6; ++row) {
        const QByteArray icon = QString("cell%1iconlabel").arg(row).toLatin1();
        const QByteArray caption = QString("cell%1wordlabel").arg(row).toLatin1();
        const QByteArray value = QString("cellVol%1label").arg(row).toLatin1();
        const bool visible = !fixture->child<QLabel>(value)->isHidden();
        // The three labels of a row come and go together.
        if (fixture->child<QLabel>(icon)->isHidden() == visible
            || fixture->child<QLabel>(caption)->isHidden() == visible)
            qWarning("row %d is partly shown", row);
        // rows gets an entry for hidden rows too and so has six, while cells holds visible ones
        // only: three cells give six flags and three texts.
        s.rows << visible;
        if (visible)
            s.cells << fixture->text(value);
    }
    s.total = fixture->text("totalVollabel");
    s.pack = fixture->text("packVollabel");
    s.current = fixture->text("realCurlabel");
    s.actual = fixture->text("realCapcitylabel");
    s.remaining = fixture->text("remainCapcitylabel");
    s.cycles = fixture->text("cycleCntlabel");
    s.soc = fixture->text("powerPercentlabel");
    s.temperature = fixture->text("batTemplabel");
    s.count = fixture->text("cellNumlabel");
    return s;
}

void tst_Status::readSendsAtOnceAndEveryTwoSeconds()
{
    // The spy and the clock both start before the click, so the first request is counted and the
    // measured time covers the whole interval.
    QSignalSpy requests(board, &SimBoard::requestReceived);
    QElapsedTimer clock;
    clock.start();
    fixture->click("readButton");

    // Only the first two lines are compared, because the log grows with the answer and with later
    // requests.
    QCOMPARE(fixture->log("readPageBrowser").split('\n').mid(0, 2),
             QStringList({"读取电池组信息中,请等待...", "开始读取电池组信息..."}));
    // The one button starts and stops reading; its text names what the next press will do, here
    // "stop".
    QCOMPARE(fixture->child<QPushButton>("readButton")->text(), QString("停止"));
    QVERIFY(Access::statusReading(*fixture->window));
    QTimer *poll = Access::pollTimer(*fixture->window);
    QVERIFY(poll->isActive());
    QCOMPARE(poll->interval(), 2000);
    // Attached before the event loop is waited on, so a tick during the waits below is counted and
    // tells a timer request from the click's own.
    QSignalSpy ticks(poll, &QTimer::timeout);

    // The first request comes from the click itself, before the timer's first tick.
    QVERIFY(requests.wait(10000));
    QCOMPARE(requests.last().first().toByteArray(), StatusRequest);
    QCOMPARE(ticks.count(), 0);

    // The simulated board's default status has four cells, hence the "4" once the answer has been
    // decoded.
    QTRY_VERIFY(fixture->log("readPageBrowser").contains("读取成功"));
    QCOMPARE(fixture->text("cellNumlabel"), QString("4"));

    // The next one comes from the tick, never sooner than the interval after the click
    // (less a coarse timer's 5 %); a loaded machine can only make it later.
    QVERIFY(requests.wait(10000));
    QCOMPARE(ticks.count(), 1);
    // The bound is the 2000 ms interval less 5 %, which is 100 ms: 1900 ms.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(requests.count(), 2);
    QCOMPARE(requests.last().first().toByteArray(), StatusRequest);
    QCOMPARE(fixture->log("readPageBrowser").count("开始读取电池组信息..."), 2);
}

void tst_Status::leavingThePagePausesTheRequests()
{
    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("readButton");
    QVERIFY(requests.wait(10000));

    fixture->showPage("btnConfig");
    // Leaving the page stops the timer but not the reading: the button still says "stop", so the
    // poll can resume without another press.
    QVERIFY(!Access::pollTimer(*fixture->window)->isActive());
    // 2600 ms is longer than one interval with its 5 % tolerance (2100 ms), so a poll still
    // running would show up here.
    QVERIFY(!requests.wait(2600));
    QCOMPARE(fixture->child<QPushButton>("readButton")->text(), QString("停止"));

    // Timed from the return to the page: the next request has to wait for a new interval. One sent
    // at once would arrive near 0 ms and fail the 1700 ms bound.
    QElapsedTimer clock;
    clock.start();
    fixture->showPage("btnHelp");
    QVERIFY(requests.wait(10000));
    QVERIFY2(clock.elapsed() > 1700, qPrintable(QString::number(clock.elapsed())));
    // One request from the click and one after the return; none from the time on the other page.
    QCOMPARE(requests.count(), 2);
}

void tst_Status::stopEndsTheRequests()
{
    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("readButton");
    // Waiting for the first request puts the second press after a request that has really gone
    // out.
    QVERIFY(requests.wait(10000));
    fixture->click("readButton");

    QVERIFY(fixture->log("readPageBrowser").endsWith("停止读取电池组信息..."));
    QCOMPARE(fixture->child<QPushButton>("readButton")->text(), QString("读取"));
    QVERIFY(!Access::statusReading(*fixture->window));
    QVERIFY(!Access::pollTimer(*fixture->window)->isActive());
    QVERIFY(!requests.wait(2600));
    // Also covers a request arriving between the first wait and the last one, which the waits
    // alone would not report.
    QCOMPARE(requests.count(), 1);
}

void tst_Status::decoding_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Shown>("expected");

    // Shared by the two cases that fill the six rows.
    const QVector<bool> all {true, true, true, true, true, true};
    // Fixed fields: total, PACK, current, actual and remaining capacity, cycles, charge,
    // temperature.
    const QByteArray three = frames::statusResponse(frames::statusRecord(
        3, {3456, 3001, 4200}, {10657, 10650, 2500, 9800, 7350, 123, 85, 253}));
    // Cells take two bytes each and start at offset 7, so three of them end at 13. The fields
    // after the cells have no fixed offset; they move with the number of voltages sent.
    QCOMPARE(frames::u16At(three, 13), 10657); // total follows cell 3
    QTest::newRow("three cells") << three
                                 << Shown {{true, true, true, false, false, false},
                                           {"3.456V", "3.001V", "4.200V"},
                                           "10.657V",
                                           "10.650V",
                                           "2.500A",
                                           "9.800Ah",
                                           "7.350Ah",
                                           "123",
                                           "85%",
                                           "25.3°C",
                                           "3"};

    const QByteArray none = frames::statusResponse(
        frames::statusRecord(0, {}, {1, 65535, -100, 0, 65535, 65535, 0, -20}));
    // The values sit at the edges of their types: 65535 must show as 65.535V and not as a negative
    // number, while current and temperature are signed, so -100 gives -0.100A and -20 tenths give
    // -2.0°C.
    QTest::newRow("no cells, padded to 27") << none
                                            << Shown {{false, false, false, false, false, false},
                                                      {},
                                                      "0.001V",
                                                      "65.535V",
                                                      "-0.100A",
                                                      "0.000Ah",
                                                      "65.535Ah",
                                                      "65535",
                                                      "0%",
                                                      "-2.0°C",
                                                      "0"};

    // Eight cells reported: only six voltages travel.
    const QByteArray eight = frames::statusResponse(frames::statusRecord(
        8, {3300, 3301, 3302, 3303, 3304, 3305}, {19815, 19800, -32768, 50000, 1, 7, 100, -400}));
    // The total, 19815, is the sum of the six voltages and must be read right after the sixth, not
    // after an eighth. The count label still shows the reported 8. A capacity of 50000 is above
    // the signed 16-bit range and must stay positive.
    QTest::newRow("eight cells reported, six shown")
        << eight << Shown {all,        {"3.300V", "3.301V", "3.302V", "3.303V", "3.304V", "3.305V"},
                           "19.815V",  "19.800V",
                           "-32.768A", "50.000Ah",
                           "0.001Ah",  "7",
                           "100%",     "-40.0°C",
                           "8"};

    // Six cells in 27 bytes: the actual capacity falls on the checksum, and the fields past
    // the frame read as zero.
    const QByteArray six = frames::statusFrame(
        frames::statusBody(6, {3601, 3602, 3603, 3604, 3605, 3606}, {21621}), 27);
    QCOMPARE(six.size(), 27);
    // Six cells fill offsets 7 to 18, then come total at 19, pack at 21, current at 23 and actual
    // capacity at 25, the last two bytes of the 27. The expected text is computed from the frame
    // because it depends on the checksum.
    const QString checksumAsCapacity = QString::asprintf("%.3fAh", frames::u16At(six, 25) / 1000.0);
    QTest::newRow("six cells in 27 bytes")
        << six << Shown {all,       {"3.601V", "3.602V", "3.603V", "3.604V", "3.605V", "3.606V"},
                         "21.621V", "0.000V",
                         "0.000A",  checksumAsCapacity,
                         "0.000Ah", "0",
                         "0%",      "0.0°C",
                         "6"};
}

// The frame is sent without the read button having been pressed, so decoding does not depend on a
// request being outstanding.
void tst_Status::decoding()
{
    QFETCH(QByteArray, frame);
    QFETCH(Shown, expected);

    board->sendRaw(frame);
    // The window is new for each row, so this line can only come from the frame just sent.
    QTRY_VERIFY(fixture->log("readPageBrowser").contains("读取成功"));
    const Shown actual = shown();
    // Compared member by member so that a failure names the label at fault; rows go first because
    // a wrong row count also upsets cells.
    QCOMPARE(actual.rows, expected.rows);
    QCOMPARE(actual.cells, expected.cells);
    QCOMPARE(actual.count, expected.count);
    QCOMPARE(actual.total, expected.total);
    QCOMPARE(actual.pack, expected.pack);
    QCOMPARE(actual.current, expected.current);
    QCOMPARE(actual.actual, expected.actual);
    QCOMPARE(actual.remaining, expected.remaining);
    QCOMPARE(actual.cycles, expected.cycles);
    QCOMPARE(actual.soc, expected.soc);
    QCOMPARE(actual.temperature, expected.temperature);
}

void tst_Status::readWhileNotLinkedOnlyWarns()
{
    // A window of its own, given an empty port list so that it has nothing to link to.
    frmMain window;
    window.setPortSource([] { return QList<PortCandidate>(); });
    window.findChild<QToolButton *>("btnHelp")->click();
    // Must exist before the click: the box is already recorded and closed when click() returns,
    // with no wait in between.
    ModalBoxCloser boxes;
    window.findChild<QPushButton *>("readButton")->click();

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QString("提示"));
    QCOMPARE(boxes.seen[0].text, QString("串口未连接上，无法读取\r\n"));
    QCOMPARE(boxes.seen[0].buttons, QStringList {"Ok"});
    QVERIFY(!boxes.seen[0].hasParent);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QCOMPARE(window.findChild<QPushButton *>("readButton")->text(), QString("读取"));
    // An empty log and the unchanged button text show that the refused press started nothing.
    QCOMPARE(window.findChild<QTextBrowser *>("readPageBrowser")->toPlainText(), QString());
    QVERIFY(!Access::statusReading(window));
}

void tst_Status::afterLossPollingWaitsForThePage()
{
    fixture->click("readButton");
    QTRY_VERIFY(fixture->log("readPageBrowser").contains("读取成功"));

    board->vanish();
    QTRY_VERIFY(!fixture->linkUp());
    fixture->showPage("btnHelp"); // while the link is down: nothing to start
    QVERIFY(board->reappear());
    QVERIFY(fixture->waitForLink(10000));

    // The loss did not end the reading, yet the returning link does not restart the timer by
    // itself; that takes showing the page again.
    QCOMPARE(fixture->child<QPushButton>("readButton")->text(), QString("停止"));
    QVERIFY(Access::statusReading(*fixture->window));
    QSignalSpy requests(board, &SimBoard::requestReceived);
    QVERIFY(!Access::pollTimer(*fixture->window)->isActive());
    QVERIFY(!requests.wait(2600));

    fixture->showPage("btnHelp");
    QVERIFY(Access::pollTimer(*fixture->window)->isActive());
    QVERIFY(requests.wait(10000));
    // The log survives the loss: one success from before it and one from the resumed poll.
    QTRY_COMPARE(fixture->log("readPageBrowser").count("读取成功"), 2);
}

// The tests use widgets and so need the application object this macro creates. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_Status)
#include "tst_status.moc"
