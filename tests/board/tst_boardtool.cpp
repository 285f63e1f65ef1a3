// The tessamo-board program from the outside: its options, the path it prints, the
// answers on that path, hanging up and coming back, and its refusals.

#include "board/responses.h"
#include "support.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using LinkFrame::Message;

namespace {

constexpr int startTimeoutMs = 5000;

class BoardProcess
{
public:
    explicit BoardProcess(const QStringList &args)
    {
        process.start(QStringLiteral(TESSAMO_BOARD_PROGRAM), args);
    }
    ~BoardProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(startTimeoutMs))
                process.kill();
            process.waitForFinished(startTimeoutMs);
        }
    }

    // The next path it prints, or an empty string.
    QString nextPath()
    {
        if (!QTest::qWaitFor([this] { return process.canReadLine(); }, startTimeoutMs))
            return QString();
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }

    QProcess process;
};

} // namespace

class TestBoardTool : public QObject
{
    Q_OBJECT

private slots:
    void servesAndAnswers_data();
    void servesAndAnswers();
    void verboseLogsRequests();
    void vanishesAndReturns();
    void servesGivenPort();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void helpAndCleanExit();
};

void TestBoardTool::servesAndAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::addColumn<Message>("message");
    QTest::addColumn<QByteArray>("tail"); // the last bytes of what arrives

    const QByteArray status = LinkFrame::statusRequest();
    const QByteArray config = LinkFrame::configReadRequest();
    QTest::newRow("defaults") << QStringList() << status << 33 << Message::StatusResponse
                              << QByteArray();
    QTest::newRow("six cells") << QStringList {"--cells", "6"} << status << 37
                               << Message::StatusResponse << QByteArray();
    QTest::newRow("phosphate, 3 cells") << QStringList {"--type", "2", "--cells", "3"} << config
                                        << 28 << Message::ConfigResponse << QByteArray();
    QTest::newRow("bad checksum") << QStringList {"--fault", "badcrc"} << status << 33
                                  << Message::None << QByteArray();
    QTest::newRow("twice") << QStringList {"--fault", "twice"} << config << 56
                           << Message::ConfigResponse << QByteArray();
    QTest::newRow("trailing") << QStringList {"--fault", "trailing", "--trailing", "aa:bb cc"}
                              << config << 31 << Message::ConfigResponse
                              << QByteArray::fromHex("AABBCC");
    QTest::newRow("split") << QStringList {"--fault", "split", "--split-gap", "20"} << status << 33
                           << Message::StatusResponse << QByteArray();
    QTest::newRow("garbage") << QStringList {"--fault", "garbage"} << status << 33 << Message::None
                             << QByteArray();
    QTest::newRow("forced write result")
        << QStringList {"--write-result", "3"} << LinkFrame::configWrite(LinkFrame::ConfigRecord())
        << 9 << Message::WriteAck << QByteArray::fromHex("03") + LinkFrame::writeAck(3).right(2);
}

void TestBoardTool::servesAndAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QFETCH(Message, message);
    QFETCH(QByteArray, tail);

    BoardProcess board(args);
    const QString path = board.nextPath();
    QVERIFY2(path.startsWith(QLatin1String("/dev/pts/")),
             qPrintable(path + QString::fromLocal8Bit(board.process.readAllStandardError())));
    BoardClient client(path);
    QVERIFY2(client.open(), qPrintable(client.port.errorString()));
    client.send(request);
    QTRY_VERIFY(client.received.size() >= length);
    QCOMPARE(client.received.size(), length);
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(client.received);
    QCOMPARE(e.message, message);
    QVERIFY(client.received.endsWith(tail));

    if (args.contains(QLatin1String("--cells")) && message == Message::StatusResponse)
        QCOMPARE(int(LinkFrame::decodeStatus(e.copy).cellCount),
                 args.at(args.indexOf(QLatin1String("--cells")) + 1).toInt());
    if (args.contains(QLatin1String("--type"))) {
        const LinkFrame::ConfigRecord c = LinkFrame::decodeConfig(e.copy);
        QCOMPARE(int(c.batteryType), 2);
        QCOMPARE(int(c.cellCount), 3);
    }
}

void TestBoardTool::verboseLogsRequests()
{
    BoardProcess board({"--verbose"});
    const QString path = board.nextPath();
    QVERIFY(!path.isEmpty());
    BoardClient client(path);
    QVERIFY(client.open());
    client.send(LinkFrame::configWrite(LinkFrame::ConfigRecord()));
    QTRY_VERIFY(client.received.size() >= 9);
    QByteArray log;
    QTRY_VERIFY((log += board.process.readAllStandardError()).contains("write result 1"));
    QVERIFY(log.contains("config write: fe ef 17 44 05 06"));
}

void TestBoardTool::vanishesAndReturns()
{
    BoardProcess board({"--vanish-after", "0.5", "--return-after", "0.3"});
    const QString first = board.nextPath();
    QVERIFY(!first.isEmpty());
    BoardClient client(first);
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.errors.isEmpty(), startTimeoutMs);

    // It comes back under a new name and hangs up again half a second later, over and
    // over: on a loaded machine a name may be gone before the client gets to it, so the
    // next returns count as well.
    QString previous = first;
    bool served = false;
    for (int round = 0; round < 10 && !served; ++round) {
        const QString next = board.nextPath();
        QVERIFY(!next.isEmpty());
        QVERIFY(next != previous);
        previous = next;
        BoardClient again(next);
        if (!again.open(500))
            continue;
        again.send(LinkFrame::statusRequest());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !again.errors.isEmpty()
                    || LinkFrame::evaluateBurst(again.received).message == Message::StatusResponse;
            },
            startTimeoutMs));
        served = again.errors.isEmpty();
    }
    QVERIFY(served);
}

void TestBoardTool::servesGivenPort()
{
    int master = -1;
    int slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const QString slavePath = QString::fromLocal8Bit(::ptsname(master));
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC); // or the program holds the master open too

    {
        BoardProcess board({"--port", slavePath, "--no-drift"});
        QCOMPARE(board.nextPath(), slavePath);
        const QByteArray request = LinkFrame::statusRequest();
        QCOMPARE(::write(master, request.constData(), size_t(request.size())),
                 ssize_t(request.size()));
        QByteArray got;
        char buffer[128];
        QTRY_VERIFY([&] {
            ssize_t n;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                got.append(buffer, int(n));
            return got.size() >= 33;
        }());
        QCOMPARE(LinkFrame::evaluateBurst(got).message, Message::StatusResponse);

        // The device hanging up ends the program with an error.
        ::close(master);
        QVERIFY(board.process.waitForFinished(startTimeoutMs));
        QCOMPARE(board.process.exitCode(), 1);
    }
}

void TestBoardTool::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("complaint");

    QTest::newRow("no cells") << QStringList {"--cells", "0"} << QByteArray("--cells");
    QTest::newRow("seven cells") << QStringList {"--cells", "7"} << QByteArray("--cells");
    QTest::newRow("unknown fault") << QStringList {"--fault", "loud"} << QByteArray("loud");
    QTest::newRow("odd hex") << QStringList {"--trailing", "abc"} << QByteArray("--trailing");
    QTest::newRow("not hex") << QStringList {"--trailing", "zz"} << QByteArray("--trailing");
    QTest::newRow("return without vanish")
        << QStringList {"--return-after", "1"} << QByteArray("--vanish-after");
    QTest::newRow("gap not a number")
        << QStringList {"--split-gap", "soon"} << QByteArray("--split-gap");
    QTest::newRow("write result too big")
        << QStringList {"--write-result", "256"} << QByteArray("--write-result");
    QTest::newRow("stray argument") << QStringList {"extra"} << QByteArray("extra");
    QTest::newRow("missing port") << QStringList {"--port", "/nonexistent/tty"}
                                  << QByteArray("/nonexistent/tty");
}

void TestBoardTool::refusesBadOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, complaint);

    BoardProcess board(args);
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    QVERIFY(board.process.exitCode() != 0);
    QVERIFY(board.process.readAllStandardOutput().isEmpty());
    QVERIFY(board.process.readAllStandardError().contains(complaint));
}

void TestBoardTool::helpAndCleanExit()
{
    {
        BoardProcess help({"--help"});
        QVERIFY(help.process.waitForFinished(startTimeoutMs));
        QCOMPARE(help.process.exitCode(), 0);
        const QByteArray text = help.process.readAllStandardOutput();
        for (const char *option : {"--port", "--cells", "--fault", "--split-gap", "--trailing",
                                   "--vanish-after", "--return-after", "--verbose"})
            QVERIFY2(text.contains(option), option);
    }

    // SIGTERM ends the event loop rather than the process.
    BoardProcess board({});
    QVERIFY(!board.nextPath().isEmpty());
    board.process.terminate();
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    QCOMPARE(board.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBoardTool)
#include "tst_boardtool.moc"
