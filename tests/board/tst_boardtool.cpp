// The tessamo-board program from the outside: its options, the path it prints, the
// answers on that path, hanging up and coming back, the link it keeps, and its refusals.

#include "board/responses.h"
#include "board/simboard.h"
#include "harness/boardclient.h"
#include "harness/programs.h"

#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using LinkFrame::Message;

namespace {

// An upper limit for starting, answering and ending alike, not a delay: the waits return as soon
// as their condition holds, so a generous value costs time only when something fails.
constexpr int startTimeoutMs = 5000;

// A board program that lives as long as the object. The constructor does not wait for the start;
// tests that need a serving board call nextPath() first, and tests of refusals wait for the
// process to finish instead.
class BoardProcess
{
public:
    explicit BoardProcess(const QStringList &args)
    {
        process.start(QStringLiteral(TESSAMO_BOARD_PROGRAM), args);
    }
    // Also runs when a failed QVERIFY leaves the test early, so no board is left behind for the
    // next one.
    ~BoardProcess() { stopProgram(process, startTimeoutMs); }

    // The next path it prints, or an empty string.
    QString nextPath() { return nextLine(process, startTimeoutMs); }

    // Open to the tests, which send it signals and read its streams and exit code directly.
    QProcess process;
};

// Where a symbolic link points, or an empty string while there is none.
QString linkTarget(const QString &path)
{
    // A link whose target is missing still counts as a link, so the target is given even after the
    // pty it names has gone.
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : QString();
}

// Both questions are needed: exists() follows a link and says no for one that dangles, while
// isSymLink() still sees it.
bool linkGone(const QString &path)
{
    return !QFileInfo(path).isSymLink() && !QFileInfo::exists(path);
}

// The status the board answers with, once the codec accepted the answer: without one,
// there are no values to compare.
[[nodiscard]] bool askStatus(BoardClient &client, LinkFrame::StatusRecord *status)
{
    // send() first drops what was received before, so an earlier answer cannot be taken for this
    // one.
    client.send(LinkFrame::statusRequest());
    LinkFrame::Evaluation e;
    const bool answered = QTest::qWaitFor(
        [&] {
            // The answer may arrive in pieces, so the whole of what has come so far is judged
            // again on each poll until it makes a status response.
            e = LinkFrame::evaluateBurst(client.received);
            return e.message == Message::StatusResponse;
        },
        startTimeoutMs);
    *status = e.status;
    // After a timeout *status holds only what the last evaluation left in it, so the result has to
    // be checked before the values are used.
    return answered;
}

} // namespace

// Tests here start their own board processes and talk to them over a pty, through a link or by
// signals. They share nothing but the scratch folder.
class tst_BoardTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesAndAnswers_data();
    void servesAndAnswers();
    void lateAnswersComeOneBehind();
    void liveAnswersMove();
    void figuresFollowTheFile();
    void verboseLogsRequests();
    void vanishesAndReturns();
    void linkFollowsTheBoard();
    void linkGoesAtExit_data();
    void linkGoesAtExit();
    void linkLeavesOthersAlone();
    void servesGivenPort();
    void refusesBadOptions_data();
    void refusesBadOptions();
    void refusesFiguresWithAKeyTwice_data();
    void refusesFiguresWithAKeyTwice();
    void helpAndCleanExit();

private:
    // Shared by all tests and their data rows, and removed at the end of the run. Links and files
    // made in it therefore carry different names, such as "board", "left-over" and "exit-" with
    // the signal's number.
    QTemporaryDir dir;
};

// Runs before the tests and their data functions, which rely on the file "taken": it stands in the
// way of a link in linkLeavesOthersAlone() and serves as a figures file that is not JSON in
// refusesBadOptions().
void tst_BoardTool::initTestCase()
{
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("taken"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("not a link") > 0);
}

// The length is the exact number of bytes expected, extras included. A status answer takes 25
// bytes and two for each cell: 33 for the default four cells, 35 for five, 37 for six. A
// configuration answer takes 28.
void tst_BoardTool::servesAndAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::addColumn<Message>("message");
    QTest::addColumn<QByteArray>("tail"); // the last bytes of what arrives

    const QByteArray status = LinkFrame::statusRequest();
    const QByteArray config = LinkFrame::configReadRequest();
    // An empty tail asks for nothing, since any byte array ends with an empty one.
    QTest::newRow("defaults") << QStringList() << status << 33 << Message::StatusResponse
                              << QByteArray();
    QTest::newRow("six cells") << QStringList {"--cells", "6"} << status << 37
                               << Message::StatusResponse << QByteArray();
    QTest::newRow("phosphate, 3 cells") << QStringList {"--type", "2", "--cells", "3"} << config
                                        << 28 << Message::ConfigResponse << QByteArray();
    // The answer has its full 33 bytes, yet the codec must accept no message in it.
    QTest::newRow("bad checksum") << QStringList {"--fault", "badcrc"} << status << 33
                                  << Message::None << QByteArray();
    // Two whole configuration answers, 2 x 28 = 56 bytes, which the codec still takes as a
    // configuration response.
    QTest::newRow("twice") << QStringList {"--fault", "twice"} << config << 56
                           << Message::ConfigResponse << QByteArray();
    // The colon and the blank show that separators between the hex digits are accepted; the three
    // bytes bring 28 to 31.
    QTest::newRow("trailing") << QStringList {"--fault", "trailing", "--trailing", "aa:bb cc"}
                              << config << 31 << Message::ConfigResponse
                              << QByteArray::fromHex("AABBCC");
    QTest::newRow("split") << QStringList {"--fault", "split", "--split-gap", "20"} << status << 33
                           << Message::StatusResponse << QByteArray();
    QTest::newRow("garbage") << QStringList {"--fault", "garbage"} << status << 33 << Message::None
                             << QByteArray();
    // Each request gets the other's answer, which shows in the length as well: 28 bytes where 33
    // would be due, and the reverse in the next row.
    QTest::newRow("wrong kind") << QStringList {"--fault", "wrongkind"} << status << 28
                                << Message::ConfigResponse << QByteArray();
    QTest::newRow("wrong kind, configuration") << QStringList {"--fault", "wrongkind"} << config
                                               << 33 << Message::StatusResponse << QByteArray();
    // Bytes before the frame make the burst none.
    QTest::newRow("leading") << QStringList {"--fault", "leading", "--trailing", "aabb"} << config
                             << 30 << Message::None << QByteArray();
    // The same 31 bytes as in the trailing row, but with a gap set for the extra ones, so the test
    // has to wait for them to come in.
    QTest::newRow("following") << QStringList {"--fault", "following",   "--trailing",
                                               "aabbcc",  "--extra-gap", "20"}
                               << config << 31 << Message::ConfigResponse
                               << QByteArray::fromHex("AABBCC");
    QTest::newRow("live") << QStringList {"--live", "--cells", "5"} << status << 35
                          << Message::StatusResponse << QByteArray();
    // The nine bytes must end in the forced result 3 and the last two bytes of the codec's own
    // acknowledgement for 3.
    QTest::newRow("forced write result")
        << QStringList {"--write-result", "3"} << LinkFrame::configWrite(ParamTable::ConfigRecord())
        << 9 << Message::WriteAck << QByteArray::fromHex("03") + LinkFrame::writeAck(3).right(2);
}

// Starts a board with the row's options, sends one request to the path it prints and checks the
// size, kind and end of what comes back.
void tst_BoardTool::servesAndAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QFETCH(Message, message);
    QFETCH(QByteArray, tail);

    BoardProcess board(args);
    const QString path = board.nextPath();
    // When no path came, the message shows what the board wrote to standard error instead.
    QVERIFY2(path.startsWith(QLatin1String("/dev/pts/")),
             qPrintable(path + QString::fromLocal8Bit(board.process.readAllStandardError())));
    BoardClient client(path);
    QVERIFY2(client.open(), qPrintable(client.port.errorString()));
    client.send(request);
    // Waits for enough bytes first and then asks for the exact number, so a surplus that came
    // along with them fails too.
    QTRY_VERIFY(client.received.size() >= length);
    QCOMPARE(client.received.size(), length);
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(client.received);
    QCOMPARE(e.message, message);
    QVERIFY(client.received.endsWith(tail));

    // The phosphate row gives --cells as well but asks for the configuration; its cell count is
    // checked below.
    if (args.contains(QLatin1String("--cells")) && message == Message::StatusResponse)
        QCOMPARE(int(e.status.cellCount),
                 args.at(args.indexOf(QLatin1String("--cells")) + 1).toInt());
    // The expected type 2 and 3 cells are fixed here, so another row with --type would need the
    // same values or a change to these checks.
    if (args.contains(QLatin1String("--type"))) {
        QCOMPARE(e.message, Message::ConfigResponse);
        const ParamTable::ConfigRecord &c = e.config;
        QCOMPARE(int(c.batteryType), 2);
        QCOMPARE(int(c.cellCount), 3);
    }
}

// Three requests bring two answers that count here: configuration, status, configuration are sent,
// and 28 bytes of configuration, then 33 bytes of status come back.
void tst_BoardTool::lateAnswersComeOneBehind()
{
    BoardProcess board({"--fault", "late"});
    const QString path = board.nextPath();
    QVERIFY(!path.isEmpty());
    BoardClient client(path);
    QVERIFY2(client.open(), qPrintable(client.port.errorString()));
    // The status request is answered with the configuration asked for before it.
    client.send(LinkFrame::configReadRequest());
    client.send(LinkFrame::statusRequest());
    QTRY_VERIFY(client.received.size() >= 28);
    QCOMPARE(client.received.size(), 28);
    QCOMPARE(LinkFrame::evaluateBurst(client.received).message, Message::ConfigResponse);
    client.received.clear();
    // The answer held back is now the one to the status request, so this second configuration
    // request brings the status.
    client.send(LinkFrame::configReadRequest());
    QTRY_VERIFY(client.received.size() >= 33);
    QCOMPARE(client.received.size(), 33);
    QCOMPARE(LinkFrame::evaluateBurst(client.received).message, Message::StatusResponse);
}

// A live board must change its values between answers and yet keep each answer consistent in
// itself.
void tst_BoardTool::liveAnswersMove()
{
    BoardProcess board({"--live", "--type", "2"});
    const QString path = board.nextPath();
    QVERIFY(!path.isEmpty());
    BoardClient client(path);
    QVERIFY(client.open());
    LinkFrame::StatusRecord first;
    QVERIFY(askStatus(client, &first));
    QCOMPARE(int(first.cellCount), 4);
    LinkFrame::StatusRecord later = first;
    // Two answers in a row may be equal, so up to 20 more are asked for; the first that differs in
    // any field ends the loop.
    for (int round = 0; round < 20 && later == first; ++round)
        QVERIFY(askStatus(client, &later));
    QVERIFY(later != first);
    for (const LinkFrame::StatusRecord &s : {first, later}) {
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            // This range, exclusive at both ends, is checked on the first answer and on the
            // changed one.
            QVERIFY2(s.cellMv[size_t(i)] > 3000 && s.cellMv[size_t(i)] < 3500,
                     "iron-phosphate cells");
            sum += s.cellMv[size_t(i)];
        }
        // The total has to move together with the cells, not stay at an earlier sum.
        QCOMPARE(int(s.totalMv), sum);
    }
}

// The board must answer with the figures in the file, fill in its defaults for what the file
// leaves out, and take up changes while it runs.
void tst_BoardTool::figuresFollowTheFile()
{
    const QString figures = dir.filePath("figures.json");
    // Writes the file in one of two ways. Renaming puts another file under the same name,
    // truncating changes the file that is there, and the board has to notice both.
    const auto writeFigures = [&](const QByteArray &json, bool replace) {
        if (replace) { // as an editor saves: a new file renamed over the old one
            QSaveFile file(figures);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
            QVERIFY(file.commit());
        } else {
            QFile file(figures);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    && file.write(json) == json.size());
        }
    };
    // Gives only some of the keys on purpose: the values not named here have to come from the
    // board's defaults.
    writeFigures(R"({"status": {"cell_voltages_mv": [3300, 3310, 3320, 3330], "current_ma": 0},
                     "config": {"over_voltage_mv": 4150, "temp_lower_c": -40.5}})",
                 true);
    BoardProcess board({"--figures", figures});
    const QString path = board.nextPath();
    QVERIFY(!path.isEmpty());
    BoardClient client(path);
    QVERIFY(client.open());

    LinkFrame::StatusRecord expected = SimBoard::defaultStatus();
    // The two cells the file does not list are 0. Total and pack voltage are not in the file
    // either and must come out as the sum: 3300 + 3310 + 3320 + 3330 = 13260.
    expected.cellMv = {3300, 3310, 3320, 3330, 0, 0};
    expected.totalMv = expected.packMv = 13260;
    expected.currentMa = 0;
    LinkFrame::StatusRecord answered;
    QVERIFY(askStatus(client, &answered));
    QCOMPARE(answered, expected);
    QVERIFY(askStatus(client, &answered));
    QCOMPARE(answered, expected); // no drift between answers
    client.send(LinkFrame::configReadRequest());
    QTRY_COMPARE_WITH_TIMEOUT(LinkFrame::evaluateBurst(client.received).message,
                              Message::ConfigResponse, startTimeoutMs);
    // The record keeps temperatures in tenths of a degree, so -40.5 in the file becomes -405. A
    // value with a half also shows that the fraction is not lost on the way.
    ParamTable::ConfigRecord config = SimBoard::defaultConfig();
    config.overVoltageMv = 4150;
    config.tempLowerDeci = -405;
    QCOMPARE(LinkFrame::decodeConfig(LinkFrame::evaluateBurst(client.received).copy), config);

    // A cell over its limit and back, once by renaming and once in place.
    for (const bool replace : {true, false}) {
        writeFigures(R"({"status": {"cell_voltages_mv": [3300, 3310, 4300, 3330]}})", replace);
        // Asks anew on each call, because the board may answer with the old figures until it has
        // read the changed file.
        const auto thirdCellIs = [&](int mv) {
            LinkFrame::StatusRecord status;
            return askStatus(client, &status) && status.cellMv[2] == mv;
        };
        QVERIFY(QTest::qWaitFor([&] { return thirdCellIs(4300); }, startTimeoutMs));
        LinkFrame::StatusRecord over;
        QVERIFY(askStatus(client, &over));
        // 3300 + 3310 + 4300 + 3330 = 14240. The current was 0 in the first file; with its key
        // missing it has to return to the default and not stay at the last value read.
        QCOMPARE(int(over.totalMv), 14240);
        QCOMPARE(int(over.currentMa), int(SimBoard::defaultStatus().currentMa)); // key gone
        // The limit of the wait is the same for the way back, so a board that notices only the
        // first change after its start fails here or in the second round.
        writeFigures(R"({"status": {"cell_voltages_mv": [3300, 3310, 3320, 3330]}})", replace);
        QVERIFY(QTest::qWaitFor([&] { return thirdCellIs(3320); }, startTimeoutMs));
    }
}

// With --verbose the requests and their results appear on standard error, while the path is still
// read from standard output.
void tst_BoardTool::verboseLogsRequests()
{
    BoardProcess board({"--verbose"});
    const QString path = board.nextPath();
    QVERIFY(!path.isEmpty());
    BoardClient client(path);
    QVERIFY(client.open());
    client.send(LinkFrame::configWrite(ParamTable::ConfigRecord()));
    QTRY_VERIFY(client.received.size() >= 9);
    QByteArray log;
    // Each read hands out only what is new, so the pieces are added up until the result shows.
    QTRY_VERIFY((log += board.process.readAllStandardError()).contains("write result 1"));
    // Not waited for: the request has to be logged before its result. Only the first six bytes are
    // compared, in hex.
    QVERIFY(log.contains("config write: fe ef 17 44 05 06"));
}

// The board hangs up half a second after it begins to serve and returns 0.3 s later. The client
// must see the loss as a port error, and a later return must answer again.
void tst_BoardTool::vanishesAndReturns()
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
        // Compared with the name just before only, as the kernel may hand out an older number
        // again.
        QVERIFY(next != previous);
        previous = next;
        BoardClient again(next);
        // Waiting longer than half a second makes no sense, for by then the board has hung up
        // again; the next round takes the next name.
        if (!again.open(500))
            continue;
        again.send(LinkFrame::statusRequest());
        // Ends on an answer or on a port error, whichever comes first. Only a line that stays
        // silent without an error fails the test here.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !again.errors.isEmpty()
                    || LinkFrame::evaluateBurst(again.received).message == Message::StatusResponse;
            },
            startTimeoutMs));
        // A port error means the board hung up on this client, so the round does not count and
        // another is tried.
        served = again.errors.isEmpty();
    }
    QVERIFY(served);
}

// A client that knows only the link must reach the board before and after it vanishes, although
// the pty behind the link has another name by then.
void tst_BoardTool::linkFollowsTheBoard()
{
    const QString link = dir.filePath("board");
    // Gone long enough to be seen gone on a loaded machine.
    BoardProcess board({"--link", link, "--vanish-after", "1", "--return-after", "4"});
    const QString first = board.nextPath();
    QVERIFY(!first.isEmpty());
    QCOMPARE(linkTarget(link), first); // made before the path was printed
    BoardClient client(link);
    QVERIFY(client.open());
    LinkFrame::StatusRecord status;
    QVERIFY(askStatus(client, &status));
    QCOMPARE(int(status.cellCount), 4);

    // By the time the line is dead the link is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!client.errors.isEmpty(), startTimeoutMs);
    // Asked once, without waiting, so the board has to take the link away no later than it hangs
    // up. The four seconds until its return keep a new link from showing up here.
    QVERIFY(linkGone(link));
    client.port.close(); // its lock is named after the link

    const QString second = board.nextPath();
    QVERIFY(!second.isEmpty() && second != first);
    // As at the start, the link must already point to the new pty when its path is printed.
    QCOMPARE(linkTarget(link), second);
    BoardClient again(link);
    QVERIFY(again.open());
    QVERIFY(askStatus(again, &status));
    QCOMPARE(int(status.cellCount), 4);
}

// Three ways a program is commonly told to end: by a service manager or kill, by Ctrl+C, and by
// its terminal closing.
void tst_BoardTool::linkGoesAtExit_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// Ended by a signal, the board must remove its link and exit with code 0.
void tst_BoardTool::linkGoesAtExit()
{
    QFETCH(int, signal);

    // A name for each signal, such as exit-15 for SIGTERM, so that a link left by one row cannot
    // disturb the next.
    const QString link = dir.filePath(QStringLiteral("exit-%1").arg(signal));
    BoardProcess board({"--link", link});
    const QString path = board.nextPath();
    QCOMPARE(linkTarget(link), path);
    // Sent with the system's kill, since QProcess itself offers only SIGTERM and SIGKILL. The path
    // was read first, so the board is serving and its link exists by now.
    QCOMPARE(::kill(pid_t(board.process.processId()), signal), 0);
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    // Left to their default action these signals would show as a crash exit; a normal one proves
    // that the program handles them.
    QCOMPARE(board.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process.exitCode(), 0);
    QVERIFY(linkGone(link));
}

// The board may replace a stale link but must spare a regular file, and at exit it may remove the
// link only while it still points to its own pty.
void tst_BoardTool::linkLeavesOthersAlone()
{
    // A file of someone else's is no place for a link.
    const QString taken = dir.filePath("taken");
    {
        BoardProcess board({"--link", taken});
        QVERIFY(board.process.waitForFinished(startTimeoutMs));
        // A refusal has four parts: a failing exit code, no path on standard output, a complaint
        // that names the file, and the file still there as a file.
        QVERIFY(board.process.exitCode() != 0);
        QVERIFY(board.process.readAllStandardOutput().isEmpty());
        QVERIFY(board.process.readAllStandardError().contains(taken.toLocal8Bit()));
        QVERIFY(QFileInfo(taken).isFile() && !QFileInfo(taken).isSymLink());
    }

    // A link left over from a run that was killed is taken over; one that someone turned
    // elsewhere meanwhile is not removed at exit.
    const QString link = dir.filePath("left-over");
    // Points to nothing, like the link of a board that had no chance to clean up.
    QVERIFY(QFile::link("/nonexistent/pts/99", link));
    BoardProcess board({"--link", link});
    const QString path = board.nextPath();
    QCOMPARE(linkTarget(link), path);
    // Turns the link elsewhere behind the running board's back, so its check at exit has to look
    // at the target and not just at the name.
    QVERIFY(QFile::remove(link) && QFile::link("/dev/null", link));
    board.process.terminate();
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    QCOMPARE(linkTarget(link), QString("/dev/null"));
}

// Here the test holds the master side of a pty and the board opens the slave as if it were a
// serial device, instead of making a pty of its own.
void tst_BoardTool::servesGivenPort()
{
    PtyMaster master;
    QVERIFY(master.isOpen());
    {
        BoardProcess board({"--port", master.slavePath, "--no-drift"});
        // With --port the path printed is the one given, so a caller can read it the same way in
        // both modes.
        QCOMPARE(board.nextPath(), master.slavePath);
        QVERIFY(master.write(LinkFrame::statusRequest()));
        QTRY_VERIFY(master.drain().size() >= 33);
        QCOMPARE(LinkFrame::evaluateBurst(master.received).message, Message::StatusResponse);

        // The device hanging up ends the program with an error.
        master.close();
        QVERIFY(board.process.waitForFinished(startTimeoutMs));
        // Code 1 tells a lost device from an end by signal, which gives 0.
        QCOMPARE(board.process.exitCode(), 1);
    }
}

// The complaint is a piece of text that standard error must contain: the option at fault or the
// value that was refused.
void tst_BoardTool::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("complaint");

    // 0 and 7 are refused, while the six cells of servesAndAnswers() are accepted.
    QTest::newRow("no cells") << QStringList {"--cells", "0"} << QByteArray("--cells");
    QTest::newRow("seven cells") << QStringList {"--cells", "7"} << QByteArray("--cells");
    QTest::newRow("unknown fault") << QStringList {"--fault", "loud"} << QByteArray("loud");
    // Three digits leave half a byte over; the next row has an even number of them, but they are
    // not hex.
    QTest::newRow("odd hex") << QStringList {"--trailing", "abc"} << QByteArray("--trailing");
    QTest::newRow("not hex") << QStringList {"--trailing", "zz"} << QByteArray("--trailing");
    // The complaint names the option that is missing, not the one that was given.
    QTest::newRow("return without vanish")
        << QStringList {"--return-after", "1"} << QByteArray("--vanish-after");
    QTest::newRow("gap not a number")
        << QStringList {"--split-gap", "soon"} << QByteArray("--split-gap");
    QTest::newRow("extra gap below 0")
        << QStringList {"--fault", "following", "--extra-gap", "-1"} << QByteArray("--extra-gap");
    // The result travels as one byte, so 256 is the first value that does not fit.
    QTest::newRow("write result too big")
        << QStringList {"--write-result", "256"} << QByteArray("--write-result");
    QTest::newRow("stray argument") << QStringList {"extra"} << QByteArray("extra");
    QTest::newRow("missing port") << QStringList {"--port", "/nonexistent/tty"}
                                  << QByteArray("/nonexistent/tty");
    QTest::newRow("link in a missing folder")
        << QStringList {"--link", "/nonexistent/board"} << QByteArray("/nonexistent/board");
    QTest::newRow("empty link") << QStringList {"--link", ""} << QByteArray("--link");
    // The file is not JSON either, but the complaint must be about the two options that exclude
    // each other.
    QTest::newRow("figures with live")
        << QStringList {"--live", "--figures", dir.filePath("taken")} << QByteArray("--live");
    QTest::newRow("missing figures")
        << QStringList {"--figures", dir.filePath("none.json")} << QByteArray("none.json");
    QTest::newRow("figures not json")
        << QStringList {"--figures", dir.filePath("taken")} << QByteArray("not JSON");
    QTest::newRow("figures a folder")
        << QStringList {"--figures", dir.path()} << QByteArray("not a regular file");
}

// The program has to end by itself with a failing code, and without printing a path that a caller
// might take for a working board.
void tst_BoardTool::refusesBadOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, complaint);

    BoardProcess board(args);
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    QVERIFY(board.process.exitCode() != 0);
    QVERIFY(board.process.readAllStandardOutput().isEmpty());
    QVERIFY(board.process.readAllStandardError().contains(complaint));
}

// Read one way, such a file would answer with figures its writer did not all mean.
void tst_BoardTool::refusesFiguresWithAKeyTwice_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("key");

    QTest::newRow("top level") << QByteArray(R"({"status": {"current_ma": 0}, "status": {}})")
                               << QByteArray("status");
    // Another key stands between the two, so comparing neighbours would not be enough to find
    // them.
    QTest::newRow("within status")
        << QByteArray(R"({"status": {"current_ma": 0, "cells": 4, "current_ma": 5}})")
        << QByteArray("current_ma");
    QTest::newRow("escaped spelling")
        << QByteArray(R"({"config": {"cells": 4, "\u0063ells": 5}})") << QByteArray("cells");
}

void tst_BoardTool::refusesFiguresWithAKeyTwice()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, key);

    // Named after the row, for example "twice-top level.json", so each row has a file of its own
    // and the complaint can be matched to it.
    const QString path = dir.filePath(QStringLiteral("twice-%1.json").arg(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(json), json.size());
    // Closing writes out what is still buffered, so the board finds the whole text.
    file.close();

    BoardProcess board({"--figures", path});
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    QCOMPARE(board.process.exitStatus(), QProcess::NormalExit);
    // The exact code for refused figures, set apart from the 1 of a device that hung up.
    QCOMPARE(board.process.exitCode(), 2);
    QVERIFY(board.process.readAllStandardOutput().isEmpty());
    const QByteArray said = board.process.readAllStandardError();
    QVERIFY2(said.contains("the key \"" + key + "\" is given twice"), said.constData());
    // The message has to name the file as well as the key; encodeName gives the path in the bytes
    // the file system uses.
    QVERIFY2(said.contains(QFile::encodeName(path)), said.constData());
}

// --help must list the options and end with code 0, and a board started without options must end
// in good order on SIGTERM.
void tst_BoardTool::helpAndCleanExit()
{
    {
        BoardProcess help({"--help"});
        QVERIFY(help.process.waitForFinished(startTimeoutMs));
        QCOMPARE(help.process.exitCode(), 0);
        const QByteArray text = help.process.readAllStandardOutput();
        // The last four are not options but values of --fault, which the help must name too.
        for (const char *option :
             {"--port", "--link", "--cells", "--type", "--live", "--fault", "--split-gap",
              "--trailing", "--extra-gap", "--vanish-after", "--return-after", "--verbose", "late",
              "wrongkind", "leading", "following"})
            QVERIFY2(text.contains(option), option);
    }

    // SIGTERM ends the event loop rather than the process.
    BoardProcess board({});
    // Reading the path first makes sure the signal meets a board that is already serving.
    QVERIFY(!board.nextPath().isEmpty());
    board.process.terminate();
    QVERIFY(board.process.waitForFinished(startTimeoutMs));
    QCOMPARE(board.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.process.exitCode(), 0);
}

// Gives the test a QCoreApplication, whose event loop the serial port and the waits rely on,
// without the need for a display.
QTEST_GUILESS_MAIN(tst_BoardTool)
#include "tst_boardtool.moc"
