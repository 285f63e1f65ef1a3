// The programs as processes at their edges: started with standard streams closed, and
// told to stop by a signal while they hold a port.

#include "board/simboard.h"
#include "harness/programs.h"
#include "link/ports/portholder.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

// For a program to start on a loaded machine.
constexpr int startTimeoutMs = 60000;
constexpr int stopTimeoutMs = 10000;

// Whether the process has a handler of its own for the signal, as the kernel shows it.
bool catches(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

bool catchesStopSignals(qint64 pid)
{
    return catches(pid, SIGTERM) && catches(pid, SIGINT) && catches(pid, SIGHUP);
}

QString descriptorTarget(qint64 pid, int fd)
{
    return QFileInfo(QString("/proc/%1/fd/%2").arg(pid).arg(fd)).symLinkTarget();
}

// The lock file that names the process for the device, or empty.
QString lockFileOf(qint64 pid, const QString &device)
{
    const QList<PortHolder> holders = lockHolders(device);
    const auto it = std::find_if(holders.begin(), holders.end(),
                                 [pid](const PortHolder &h) { return h.pid == pid; });
    return it == holders.end() ? QString() : it->lockFile;
}

// The program's arguments, with "PORT" standing for the simulated module's path.
QStringList withPort(const QStringList &arguments, const QString &port)
{
    QStringList filled = arguments;
    std::replace(filled.begin(), filled.end(), QString("PORT"), port);
    return filled;
}

} // namespace

class tst_Lifecycle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void stopSignalReleasesThePort_data();
    void stopSignalReleasesThePort();
    void stopSignalWithoutABoard_data();
    void stopSignalWithoutABoard();

private:
    SimBoard *board = nullptr;
};

void tst_Lifecycle::init()
{
    board = new SimBoard;
    QVERIFY(board->start());
}

void tst_Lifecycle::cleanup()
{
    delete board;
    board = nullptr;
}

void tst_Lifecycle::closedStandardStreams_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("holdsPort"); // once it runs

    QTest::newRow("tessamo") << QString(TESSAMO_BINARY) << QStringList() << false;
    QTest::newRow("tessamo-demo --port")
        << QString(TESSAMO_DEMO_PROGRAM) << QStringList({"--port", "PORT"}) << true;
    QTest::newRow("tessamo-board") << QString(TESSAMO_BOARD_PROGRAM) << QStringList() << false;
    QTest::newRow("tessamo-cli watch")
        << QString(TESSAMO_CLI_PROGRAM)
        << QStringList({"watch", "--port", "PORT", "--interval", "1"}) << true;
    // A broker nobody listens on: the bridge retries and keeps serving the board.
    QTest::newRow("tessamo-bridge --port")
        << QString(TESSAMO_BRIDGE_PROGRAM)
        << QStringList({"--mqtt", "mqtt://127.0.0.1:1", "--port", "PORT", "--interval", "1"})
        << true;
}

void tst_Lifecycle::closedStandardStreams()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, holdsPort);

    // The shell closes all three and becomes the program (same process id).
    ChildProcess process;
    process.start("/bin/sh",
                  QStringList({"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", program})
                      + withPort(arguments, board->portName()));
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();

    // Running its event loop: its own descriptors are open by now.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget()
                                     == QFileInfo(program).canonicalFilePath()
                                 && catches(pid, SIGTERM),
                             startTimeoutMs);
    if (holdsPort)
        QTRY_VERIFY_WITH_TIMEOUT(!lockFileOf(pid, board->portName()).isEmpty(), startTimeoutMs);
    for (int fd = 0; fd <= 2; ++fd)
        QCOMPARE(descriptorTarget(pid, fd), QString("/dev/null"));

    ::kill(pid, SIGTERM);
    QVERIFY(process.waitForFinished(stopTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
}

void tst_Lifecycle::stopSignalReleasesThePort_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_Lifecycle::stopSignalReleasesThePort()
{
    QFETCH(int, signal);

    // The window of tessamo, on a port it was given.
    ChildProcess demo;
    demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    demo.start(TESSAMO_DEMO_PROGRAM, {"--port", board->portName()});
    QVERIFY(demo.waitForStarted());
    const qint64 pid = demo.processId();
    QString lockFile;
    QTRY_VERIFY_WITH_TIMEOUT(!(lockFile = lockFileOf(pid, board->portName())).isEmpty(),
                             startTimeoutMs);
    QVERIFY(QFile::exists(lockFile));
    QTRY_VERIFY_WITH_TIMEOUT(catchesStopSignals(pid), startTimeoutMs);

    ::kill(pid, signal);
    QVERIFY(demo.waitForFinished(stopTimeoutMs));
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 0);
    QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile));
    QVERIFY(lockHolders(board->portName()).isEmpty());
}

void tst_Lifecycle::stopSignalWithoutABoard_data()
{
    stopSignalReleasesThePort_data();
}

void tst_Lifecycle::stopSignalWithoutABoard()
{
    QFETCH(int, signal);

    // tessamo itself, searching: no board is listed here.
    ChildProcess window;
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(TESSAMO_BINARY, QStringList());
    QVERIFY(window.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catchesStopSignals(window.processId()), startTimeoutMs);

    ::kill(window.processId(), signal);
    QVERIFY(window.waitForFinished(stopTimeoutMs));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_Lifecycle)
#include "tst_lifecycle.moc"
