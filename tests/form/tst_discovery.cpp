// Discovery of the board by its USB identifiers, the loss of the link and its return,
// over real pseudo-terminals served by the simulated module.

#include "harness/candidates.h"
#include "harness/linkedwindow.h"
#include "harness/messagecapture.h"
#include "harness/procstats.h"
#include "harness/sysfstree.h"
#include "link/ports/portholder.h"
#include "link/ports/portlisting.h"

#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>

using Access = FrmMainTestAccess;

namespace {

const QString Connected = "background-image:url(:/mypic/connect.png)";
const QString Disconnected = "background-image:url(:/mypic/disconnect.png)";

} // namespace

Q_DECLARE_METATYPE(PortCandidate)

class tst_Discovery : public QObject
{
    Q_OBJECT

private slots:
    void searching_data();
    void searching();
    void matchLinks();
    void laterOfTwoBoardsBecomesTheLink();
    void lossAndReturn();
    void transientErrorReleasesThePort();
    void noErrorIsNoLoss();
    void lossAndReturnKeepDescriptorsFlat();
    void lossesLeaveNoTimersBehind_data();
    void lossesLeaveNoTimersBehind();
    void unopenablePortIsWarnedOnce();
    void notASerialDeviceIsNotBusy();
    void linkOpensTheDeviceBehindIt();
    void teardownReleasesThePort();
    void pluggedInBoardIsFoundOnTheNextTick();
    void releasedBoardIsFoundOnTheNextTick();
};

void tst_Discovery::searching_data()
{
    QTest::addColumn<QList<PortCandidate>>("ports");
    QTest::addColumn<int>("perPass");

    QTest::newRow("no ports") << QList<PortCandidate> {} << 0;
    QTest::newRow("three others") << QList<PortCandidate> {usbPort("ttyUSB0", 0x0403, 0x6001),
                                                           usbPort("ttyACM0", 0x2E88, 0x4604),
                                                           usbPort("ttyACM1", 0x2E89, 0x4603)}
                                  << 3;
    // A match held by another program, and one that will not open, are passed over.
    QTest::newRow("busy and failing matches") << QList<PortCandidate> {
        usbPort("ttyACM7", 0x2E88, 0x4603, true), usbPort("/nonexistent/ttyACM9", 0x2E88, 0x4603),
        usbPort("ttyS0", 0, 0)} << 3;
}

void tst_Discovery::searching()
{
    QFETCH(QList<PortCandidate>, ports);
    QFETCH(int, perPass);

    frmMain window;
    window.setPortSource([ports] { return ports; });
    QSignalSpy ticks(Access::scanTimer(window), &QTimer::timeout);
    for (int pass = 1; pass <= 3; ++pass) {
        QVERIFY(ticks.wait(10000));
        QCOMPARE(Access::scanCount(window), perPass * pass);
        QCOMPARE(window.findChild<QLabel *>("connect_word_label")->text(),
                 QString("等待连接...%1").arg(perPass * pass));
    }
    QVERIFY(!Access::linkUp(window));
    QVERIFY(!Access::serialPort(window));
    // A match that failed to open leaves no port object behind.
    QCOMPARE(window.findChildren<QSerialPort *>().size(), 0);
    QVERIFY(Access::scanTimer(window)->isActive());
}

void tst_Discovery::matchLinks()
{
    LinkedWindow fixture;
    SimBoard *board = fixture.addBoard();
    QVERIFY(fixture.waitForLink());

    frmMain &window = *fixture.window;
    QCOMPARE(fixture.child<QLabel>("connect_icon_label")->styleSheet(), Connected);
    QCOMPARE(fixture.text("connect_word_label"), QString("设备已经连接成功"));
    QVERIFY(!Access::scanTimer(window)->isActive());
    QCOMPARE(Access::scanCount(window), 0);

    QSerialPort *port = Access::serialPort(window);
    QVERIFY(port && port->isOpen());
    QCOMPARE("/dev/" + port->portName(), board->portName());
    QCOMPARE(port->openMode(), QIODevice::ReadWrite);
    QCOMPARE(port->baudRate(), 115200);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->parity(), QSerialPort::NoParity);
    QCOMPARE(port->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);

    QVERIFY(Access::rxIdleTimer(window) && !Access::rxIdleTimer(window)->isActive());
    QVERIFY(Access::pollTimer(window) && !Access::pollTimer(window)->isActive());
}

void tst_Discovery::laterOfTwoBoardsBecomesTheLink()
{
    LinkedWindow fixture;
    SimBoard *first = fixture.addBoard();
    SimBoard *second = fixture.addBoard();
    QVERIFY(fixture.waitForLink());

    frmMain &window = *fixture.window;
    QCOMPARE("/dev/" + Access::serialPort(window)->portName(), second->portName());
    // The earlier port is closed and released, so only one feeds the receive path.
    QTRY_COMPARE(window.findChildren<QSerialPort *>().size(), 1);
    QTRY_COMPARE(window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 3);

    first->sendRaw(QByteArray(40, '\x55'));
    QSignalSpy answered(second, &SimBoard::answerSent);
    fixture.click("readParaButton");
    QVERIFY(answered.wait(1000));
    QTRY_VERIFY(fixture.log("writeBrowser").contains("配置读取成功"));
    QCOMPARE(first->requestsSeen(), 0);
}

void tst_Discovery::lossAndReturn()
{
    LinkedWindow fixture;
    SimBoard *board = fixture.addBoard();
    QVERIFY(fixture.waitForLink());
    frmMain &window = *fixture.window;

    // A parameter read enables writing; the loss must take that back.
    fixture.showPage("btnConfig");
    fixture.click("readParaButton");
    QTRY_VERIFY(fixture.child<QPushButton>("setParaButton")->isEnabled());
    fixture.showPage("btnHelp");
    fixture.click("readButton");
    QTRY_VERIFY(Access::pollTimer(window)->isActive());
    const QString oldName = board->portName();

    board->vanish();
    QTRY_VERIFY(!fixture.linkUp());
    QCOMPARE(fixture.text("connect_word_label"), QString("连接断开..."));
    QCOMPARE(fixture.child<QLabel>("connect_icon_label")->styleSheet(), Disconnected);
    QVERIFY(!fixture.child<QPushButton>("setParaButton")->isEnabled());
    QCOMPARE(fixture.page(), 0);
    QVERIFY(fixture.child<QToolButton>("btnData")->isChecked());
    QCOMPARE(Access::scanCount(window), 0);
    QVERIFY(Access::scanTimer(window)->isActive());
    QVERIFY(!Access::pollTimer(window));
    // Reading stays switched on, only its timer went with the link.
    QVERIFY(Access::statusReading(window));
    QCOMPARE(fixture.child<QPushButton>("readButton")->text(), QString("停止"));
    // The lost port is closed and released.
    QTRY_COMPARE(window.findChildren<QSerialPort *>().size(), 0);

    QVERIFY(board->reappear());
    QVERIFY(board->portName() != oldName);
    // Found by the search ticks that follow: the first, or the next if the new
    // pseudo-terminal's number is still locked by whoever had it before.
    QSignalSpy ticks(Access::scanTimer(window), &QTimer::timeout);
    QVERIFY(fixture.waitForLink(10000));
    QVERIFY2(ticks.count() >= 1 && ticks.count() <= 2, qPrintable(QString::number(ticks.count())));
    QCOMPARE(fixture.text("connect_word_label"), QString("设备已经连接成功"));
    QCOMPARE("/dev/" + Access::serialPort(window)->portName(), board->portName());
    QVERIFY(!fixture.child<QPushButton>("setParaButton")->isEnabled());
}

void tst_Discovery::transientErrorReleasesThePort()
{
    // The board stays, the port reports a failure: once released, the same port must be
    // found and opened again by the next pass instead of showing as held by ourselves.
    LinkedWindow fixture;
    SimBoard *board = fixture.addBoard();
    QVERIFY(fixture.waitForLink());
    frmMain &window = *fixture.window;
    const QString name = board->portName();

    // Modem-control lines don't exist on a pseudo-terminal: the port reports an error.
    QSignalSpy errors(Access::serialPort(window), &QSerialPort::errorOccurred);
    Access::serialPort(window)->setRequestToSend(true);
    QVERIFY(errors.count() > 0 || errors.wait(500));
    QVERIFY(!fixture.linkUp());

    QVERIFY(fixture.waitForLink(10000));
    QCOMPARE("/dev/" + Access::serialPort(window)->portName(), name);
    QVERIFY(Access::serialPort(window)->isOpen());
}

void tst_Discovery::noErrorIsNoLoss()
{
    LinkedWindow fixture;
    fixture.addBoard();
    QVERIFY(fixture.waitForLink());
    QSerialPort *port = Access::serialPort(*fixture.window);
    QSignalSpy errors(port, &QSerialPort::errorOccurred);
    port->clearError(); // announces NoError through the port's own signal
    QCOMPARE(errors.count(), 1);
    QVERIFY(fixture.linkUp());
    QCOMPARE(fixture.text("connect_word_label"), QString("设备已经连接成功"));
}

void tst_Discovery::lossAndReturnKeepDescriptorsFlat()
{
    LinkedWindow fixture;
    SimBoard *board = fixture.addBoard();
    QVERIFY(fixture.waitForLink());
    frmMain &window = *fixture.window;
    QTest::qWait(0);
    const int before = procstats::openFds();

    for (int cycle = 0; cycle < 50; ++cycle) {
        board->vanish();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.linkUp(), 2000);
        QVERIFY(board->reappear());
        // Run the passes now rather than waiting for the ticks.
        QVERIFY2(fixture.linkNow(), qPrintable(QString("cycle %1").arg(cycle)));
    }
    QTRY_COMPARE(window.findChildren<QSerialPort *>().size(), 1);
    QTRY_COMPARE(procstats::openFds(), before);
}

void tst_Discovery::lossesLeaveNoTimersBehind_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("status reading off") << false;
    QTest::newRow("status reading on") << true;
}

void tst_Discovery::lossesLeaveNoTimersBehind()
{
    QFETCH(bool, reading);
    LinkedWindow fixture;
    SimBoard *board = fixture.addBoard();
    QVERIFY(fixture.linkNow());
    frmMain &window = *fixture.window;
    if (reading) {
        fixture.showPage("btnHelp");
        fixture.click("readButton");
        QVERIFY(Access::pollTimer(window)->isActive());
    }
    const auto timers = [&] {
        return window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    const int before = timers();

    for (int cycle = 0; cycle < 20; ++cycle) {
        board->vanish();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.linkUp(), 2000);
        QVERIFY(board->reappear());
        QVERIFY2(fixture.linkNow(), qPrintable(QString("cycle %1").arg(cycle)));
        // A reconnect does not start polling by itself.
        QVERIFY(!Access::pollTimer(window)->isActive());
    }
    QTRY_COMPARE(timers(), before);
    QCOMPARE(Access::statusReading(window), reading);
    QCOMPARE(fixture.child<QPushButton>("readButton")->text(), QString(reading ? "停止" : "读取"));
}

void tst_Discovery::unopenablePortIsWarnedOnce()
{
    // A pseudo-terminal held by a port of this process: its lock file names us.
    SimBoard board;
    QVERIFY(board.start());
    QSerialPort holder(board.portName());
    QVERIFY(QTest::qWaitFor([&] { return holder.open(QIODevice::ReadWrite); }, 2000));
    const QList<PortHolder> holders = portHolders(board.portName());
    QCOMPARE(holders.size(), 1);

    bool markedBusy = true;
    frmMain window;
    window.setPortSource([&] {
        PortCandidate port = usbPort(board.portName(), 0x2E88, 0x4603, markedBusy);
        return QList<PortCandidate> {port};
    });
    MessageCapture capture(MessageCapture::PassOn::Yes);
    const auto warnings = [&] {
        return capture.messages(QtWarningMsg).filter(board.portName());
    };
    for (int pass = 0; pass < 3; ++pass)
        Access::scanOnce(window);
    QCOMPARE(warnings().size(), 1);
    QVERIFY2(warnings()[0].contains("busy") && warnings()[0].contains(describeHolder(holders[0])),
             qPrintable(warnings()[0]));
    // The window's own texts say nothing more than before.
    QCOMPARE(window.findChild<QLabel *>("connect_word_label")->text(),
             QString("等待连接...%1").arg(Access::scanCount(window)));

    // Not listed as busy, the lock still stops the open: a new reason, one more warning.
    markedBusy = false;
    for (int pass = 0; pass < 3; ++pass)
        Access::scanOnce(window);
    QCOMPARE(warnings().size(), 2);
    QVERIFY2(warnings()[1] != warnings()[0], qPrintable(warnings()[1]));
    QVERIFY(!Access::linkUp(window));

    // Freed, the port links without a word.
    holder.close();
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::scanOnce(window);
            return Access::linkUp(window);
        },
        2000));
    QCOMPARE(warnings().size(), 2);
}

void tst_Discovery::notASerialDeviceIsNotBusy()
{
    // /dev/null is open in many processes; what stops the window is that it is no terminal.
    frmMain window;
    window.setPortSource(
        [] { return QList<PortCandidate> {usbPort("/dev/null", 0x2E88, 0x4603)}; });
    MessageCapture capture(MessageCapture::PassOn::Yes);
    for (int pass = 0; pass < 3; ++pass)
        Access::scanOnce(window);
    const QStringList warnings = capture.messages(QtWarningMsg).filter("/dev/null");
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains("cannot open board port /dev/null: not a serial device")
                 && !warnings[0].contains("busy"),
             qPrintable(warnings[0]));
    QVERIFY(!Access::linkUp(window));
}

void tst_Discovery::linkOpensTheDeviceBehindIt()
{
    // Listed by a link, as /dev/serial/by-id names a board: the window opens, and locks,
    // the device, as every other program does whatever name it was given.
    SimBoard board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("usb-tessamo-if00");
    QVERIFY(QFile::link(board.portName(), link));
    frmMain window;
    window.setPortSource([&] { return QList<PortCandidate> {usbPort(link, 0x2E88, 0x4603)}; });
    Access::scanOnce(window);
    QVERIFY(Access::linkUp(window));
    QCOMPARE("/dev/" + Access::serialPort(window)->portName(), board.portName());
    const QList<PortHolder> locking = lockHolders(board.portName());
    QCOMPARE(locking.size(), 1);
    QCOMPARE(locking[0].pid, QCoreApplication::applicationPid());
    QVERIFY2(locking[0].lockFile.endsWith(
                 "/LCK.." + board.portName().mid(QString("/dev/").size()).replace('/', '_')),
             qPrintable(locking[0].lockFile));
}

void tst_Discovery::teardownReleasesThePort()
{
    QString name;
    {
        LinkedWindow fixture;
        name = fixture.addBoard()->portName();
        QVERIFY(fixture.waitForLink());
        fixture.window.reset();

        // Lock and exclusive hold are gone: another program can open the port.
        QSerialPort other;
        other.setPortName(name);
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }
}

// The system's listing as discovery sees it, on a sysfs tree of the test's own: ttyS0, and
// the simulated board once it is plugged in. A pseudo-terminal has no place in sysfs, so
// plugging in adds a port there as a real board would; whether another program holds the
// board is asked of the system, as QSerialPortInfo does.
struct ListedMachine
{
    ListedMachine() : listing(tree.root(), [this] { return list(); })
    {
        tree.addPlatformTty("ttyS0");
        board.setDrift(false);
    }

    QList<PortListing::Entry> list()
    {
        PortCandidate serial;
        serial.portName = "ttyS0";
        QList<PortListing::Entry> entries {{serial, [] {
                                                return false;
                                            }}};
        if (board.isRunning()) {
            const PortCandidate port = usbPort(board.portName(), BoardVendorId, BoardProductId);
            const QString name = port.portName;
            entries.append({port, [name] {
                                return !portHolders(name).isEmpty();
                            }});
        }
        return entries;
    }

    bool plugIn()
    {
        tree.addPlatformTty("ttyS1");
        return board.start();
    }

    SysfsTree tree;
    SimBoard board;
    PortListing listing;
};

// Passes until the link, counted from now.
int ticksUntilLink(frmMain &window)
{
    QSignalSpy ticks(Access::scanTimer(window), &QTimer::timeout);
    if (!QTest::qWaitFor([&] { return Access::linkUp(window); }, 5000))
        return -1;
    return ticks.count();
}

void tst_Discovery::pluggedInBoardIsFoundOnTheNextTick()
{
    ListedMachine machine;
    frmMain window;
    window.setPortSource([&] { return machine.listing.ports(); });
    QSignalSpy ticks(Access::scanTimer(window), &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 2, 5000);
    QCOMPARE(machine.listing.listings(), 1); // nothing changed: listed once

    QVERIFY(machine.plugIn());
    QCOMPARE(ticksUntilLink(window), 1);
    QCOMPARE("/dev/" + Access::serialPort(window)->portName(), machine.board.portName());
    QCOMPARE(machine.listing.listings(), 2);
}

void tst_Discovery::releasedBoardIsFoundOnTheNextTick()
{
    ListedMachine machine;
    QVERIFY(machine.plugIn());
    QProcess holder; // another program with the board's port open
    holder.setStandardInputFile(machine.board.portName());
    holder.start("sleep", {"60"});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(!portHolders(machine.board.portName()).isEmpty());

    frmMain window;
    window.setPortSource([&] { return machine.listing.ports(); });
    QSignalSpy ticks(Access::scanTimer(window), &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 2, 5000);
    QVERIFY(!Access::linkUp(window));
    QCOMPARE(Access::scanCount(window), 4); // the busy board counted and passed over

    holder.kill();
    QVERIFY(holder.waitForFinished());
    QCOMPARE(ticksUntilLink(window), 1);
    QCOMPARE(machine.listing.listings(), 1); // the same listing, asked afresh who holds it
}

QTEST_MAIN(tst_Discovery)
#include "tst_discovery.moc"
