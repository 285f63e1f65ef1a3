// tessamo-demo from the outside, and the port source it uses for --port: a path, or a
// symbolic link that the board program keeps pointing at its pseudo-terminal, followed by
// the real window through a loss and a return, and by the demo program itself.

#include "board/boardports.h"
#include "harness/boardclient.h"
#include "harness/linkedwindow.h"
#include "harness/programs.h"
#include "link/ports/portholder.h"

#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using Access = FrmMainTestAccess;

namespace {

constexpr int programTimeoutMs = 10000;
// For a program to start and print its first line on a loaded machine.
constexpr int startTimeoutMs = 60000;
// How long the board program serves before it hangs up: time enough for the demo to find
// it on a loaded machine (seen needing 18 s while the machine built several trees).
constexpr int boardStaysS = 30;

QString linkedPortPath(const frmMain &window)
{
    const QSerialPort *port = Access::serialPort(window);
    return port ? QStringLiteral("/dev/") + port->portName() : QString();
}

// Whether the process has the device open, or a lock file of the device names it.
bool holds(const QProcess &process, const QString &device)
{
    const QList<PortHolder> holders = portHolders(device);
    return std::any_of(holders.begin(), holders.end(), [&process](const PortHolder &holder) {
        return holder.pid == process.processId();
    });
}

// Who has the device open, for a failure's message.
QString holdersOf(const QString &device)
{
    QStringList named;
    for (const PortHolder &holder : portHolders(device))
        named << describeHolder(holder);
    return device + ": " + (named.isEmpty() ? QStringLiteral("no one") : named.join(", "));
}

} // namespace

class tst_Demo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textWithoutADisplay_data();
    void textWithoutADisplay();
    void pathResolvedOnEveryPass_data();
    void pathResolvedOnEveryPass();
    void sourceFollowsATurningLink();
    void windowFollowsTheBoardsLink();
    void demoFollowsTheBoardsLink();

private:
    QTemporaryDir dir;
    PtyMaster pty; // a pseudo-terminal of our own, held open for the whole run
};

void tst_Demo::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(pty.isOpen());
    QVERIFY(QFile::link(pty.slavePath, dir.filePath("to-pty")));
    QVERIFY(QFile::link(dir.filePath("to-pty"), dir.filePath("to-link")));
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
}

void tst_Demo::textWithoutADisplay_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("wanted");

    QTest::newRow("--help") << "--help"
                            << "--port <path>";
    QTest::newRow("-h") << "-h"
                        << "--cells <count>";
    QTest::newRow("--version") << "--version"
                               << "tessamo-demo " TESSAMO_VERSION;
}

void tst_Demo::textWithoutADisplay()
{
    QFETCH(QString, argument);
    QFETCH(QString, wanted);

    // The X platform and no display: a GUI application would give up at once.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.start(TESSAMO_DEMO_PROGRAM, {argument});
    QVERIFY(demo.waitForFinished(programTimeoutMs));
    const QByteArray err = demo.readAllStandardError();
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QVERIFY2(demo.exitCode() == 0, err.constData());
    QVERIFY(QString::fromLocal8Bit(demo.readAllStandardOutput()).contains(wanted));
}

void tst_Demo::pathResolvedOnEveryPass_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("listed"); // empty: nothing

    QTest::newRow("device") << pty.slavePath << pty.slavePath;
    QTest::newRow("link") << dir.filePath("to-pty") << pty.slavePath;
    QTest::newRow("link to a link") << dir.filePath("to-link") << pty.slavePath;
    QTest::newRow("dangling link") << dir.filePath("dangling") << QString();
    QTest::newRow("nothing there") << dir.filePath("absent") << QString();
}

void tst_Demo::pathResolvedOnEveryPass()
{
    QFETCH(QString, path);
    QFETCH(QString, listed);

    const PortSource source = boardAtPath(path);
    const QList<PortCandidate> ports = source();
    QCOMPARE(ports.size(), listed.isEmpty() ? 0 : 1);
    if (!listed.isEmpty()) {
        QCOMPARE(ports.first().portName, listed);
        QVERIFY(ports.first().hasVendorIdentifier && ports.first().hasProductIdentifier);
        QCOMPARE(ports.first().vendorIdentifier, quint16(0x2E88));
        QCOMPARE(ports.first().productIdentifier, quint16(0x4603));
    }
}

// One source, asked again and again while the link turns, lists where it leads each time.
void tst_Demo::sourceFollowsATurningLink()
{
    const QString turning = dir.filePath("turning");
    const PortSource follows = boardAtPath(turning);
    QVERIFY(follows().isEmpty());
    QVERIFY(QFile::link(pty.slavePath, turning));
    QCOMPARE(follows().size(), 1);
    QCOMPARE(follows().first().portName, pty.slavePath);
    QVERIFY(QFile::remove(turning) && QFile::link(dir.filePath("nowhere"), turning));
    QVERIFY(follows().isEmpty());
    QVERIFY(QFile::remove(turning) && QFile::link(dir.filePath("to-link"), turning));
    QCOMPARE(follows().size(), 1);
    QCOMPARE(follows().first().portName, pty.slavePath);
}

// The board program hangs up and comes back on another pseudo-terminal; the window, given
// only the link, finds it there and reads from it again.
void tst_Demo::windowFollowsTheBoardsLink()
{
    const QString link = dir.filePath("board");
    QProcess board;
    board.start(TESSAMO_BOARD_PROGRAM,
                {"--live", "--link", link, "--vanish-after", "6", "--return-after", "1"});
    const QString first = nextLine(board, programTimeoutMs);
    QVERIFY2(first.startsWith("/dev/pts/"), board.readAllStandardError().constData());

    LinkedWindow fixture;
    fixture.window->setPortSource(boardAtPath(link));
    QVERIFY(fixture.linkNow(programTimeoutMs));
    QCOMPARE(linkedPortPath(*fixture.window), first);
    fixture.showPage("btnHelp");
    fixture.click("readButton");
    QTRY_VERIFY(fixture.log("readPageBrowser").contains("读取成功"));

    QTRY_VERIFY_WITH_TIMEOUT(!fixture.linkUp(), programTimeoutMs);
    QCOMPARE(fixture.page(), 0);
    const QString second = nextLine(board, programTimeoutMs);
    QVERIFY(second.startsWith("/dev/pts/") && second != first);
    QVERIFY(fixture.linkNow(programTimeoutMs));
    QCOMPARE(linkedPortPath(*fixture.window), second);

    // Reading again on the new line: off and on, for an answer at once.
    const int answered = fixture.log("readPageBrowser").count("读取成功");
    fixture.showPage("btnHelp");
    fixture.click("readButton");
    fixture.click("readButton");
    QTRY_VERIFY(fixture.log("readPageBrowser").count("读取成功") > answered);
    QVERIFY(fixture.text("totalVollabel").endsWith("V"));

    stopProgram(board, programTimeoutMs);
    QCOMPARE(board.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

// The demo program, given only the link, holds the board program's pseudo-terminal, and
// after the board hangs up and comes back on another one, that one: its search follows the
// link anew each time. The demo is up before the board serves, so that its start on a
// loaded machine does not eat into the time the board stays.
void tst_Demo::demoFollowsTheBoardsLink()
{
    const QString link = dir.filePath("demo-board");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    ChildProcess demo;
    demo.setProcessEnvironment(env);
    demo.start(TESSAMO_DEMO_PROGRAM, {"--port", link});
    QCOMPARE(nextLine(demo, startTimeoutMs), "attaching to " + link);

    ChildProcess board;
    board.start(
        TESSAMO_BOARD_PROGRAM,
        {"--link", link, "--vanish-after", QString::number(boardStaysS), "--return-after", "1"});
    const QString first = nextLine(board, startTimeoutMs);
    QVERIFY2(first.startsWith("/dev/pts/"), board.readAllStandardError().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(
        holds(demo, first),
        qPrintable(holdersOf(first) + "; the demo said: " + demo.readAllStandardError()),
        boardStaysS * 1000);

    const QString second = nextLine(board, startTimeoutMs);
    QVERIFY2(second.startsWith("/dev/pts/") && second != first, qPrintable(second));
    QTRY_VERIFY2_WITH_TIMEOUT(holds(demo, second) && !holds(demo, first),
                              qPrintable(holdersOf(second) + "; " + holdersOf(first)
                                         + "; the demo said: " + demo.readAllStandardError()),
                              boardStaysS * 1000);
    QCOMPARE(demo.state(), QProcess::Running);
}

QTEST_MAIN(tst_Demo)
#include "tst_demo.moc"
