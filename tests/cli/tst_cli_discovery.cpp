// tessamo-cli's commands in this process, looking for boards through the port-source seam:
// simulated modules on pseudo-terminals listed under the board's USB identifiers, since the
// system's list never shows pseudo-terminals. One, several and no boards; --all; watch
// finding a board again under a new name; and the reasons `ports` gives, for a port held
// by another program among them.

#include "board/boardports.h"
#include "harness/programs.h"
#include "link/ports/portholder.h"
#include "tests/cli/clitest.h"
#include "tools/cli/commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Runs a command through Cli::run in the test's own process, with its output caught in strings and
// its port list built from simulated boards. The streams take the addresses of out and err, and
// context points at the streams, so the strings stay declared before the streams. The port source
// captures this, so the object must stay where it was made.
class InProcess
{
public:
    InProcess()
    {
        context.out = &outStream;
        context.err = &errStream;
        // Built anew at each call, so a command that looks again sees the names and busy marks of
        // that moment. A board that is not running is left out. The extra ports come first, then
        // the boards in the order they were added, which statusAll relies on when it reads its
        // records by index.
        context.portSource = [this] {
            QList<PortCandidate> ports = extra;
            for (const auto &board : boards) {
                if (!board->isRunning())
                    continue;
                // The inner source is called at once, within this turn of the loop, so capturing
                // board by reference is sound. It returns a list, of which the first entry is this
                // board's port.
                PortCandidate c = boardLikePortSource([&] { return board->portName(); })().first();
                // The mark comes from the test's own list, not from a look at the port, so a test
                // can have a held port listed as busy or as not busy.
                c.busy = busy.contains(board.get());
                ports << c;
            }
            return ports;
        };
    }

    // The board belongs to this object. The returned pointer stays good when more boards are
    // added, because the vector moves only its unique_ptr elements, not the boards.
    SimBoard *addBoard()
    {
        boards.push_back(std::make_unique<SimBoard>());
        SimBoard *board = boards.back().get();
        board->setDrift(false);
        if (!board->start())
            qFatal("cannot open a pseudo-terminal");
        return board;
    }

    int run(const QStringList &args)
    {
        // Emptied first, so after each run the strings hold that run's output alone.
        out.clear();
        err.clear();
        return Cli::run(args, context);
    }

    QString out;
    QString err;
    QTextStream outStream {&out};
    QTextStream errStream {&err};
    Cli::Context context;
    std::vector<std::unique_ptr<SimBoard>> boards;
    QList<SimBoard *> busy; // listed as the system lists a port whose lock file is live
    QList<PortCandidate> extra;
};

// Another program holding a port the way serial programs do: tessamo-cli watching it,
// with its lock file and its descriptor.
class Holder
{
public:
    // The long interval keeps the program on the port for the length of a test. The wait turns the
    // event loop, so the simulated board can answer meanwhile, and it ends once portHolders names
    // a holder. After ten seconds without one, held stays false, and the tests check it before
    // they go on.
    explicit Holder(const QString &port)
    {
        process.start(QStringLiteral(TESSAMO_CLI_PROGRAM),
                      {"watch", "--interval", "60", "--port", port});
        held = QTest::qWaitFor([&] { return !portHolders(port).isEmpty(); }, 10000);
    }
    ~Holder() { stopProgram(process, 5000); }
    QProcess process;
    bool held = false;
};

// A port whose USB identifiers, 0403:6001, differ from the board's 2e88:4603, so `ports` has to
// list it as not a board.
PortCandidate otherDevice(const QString &name)
{
    PortCandidate c;
    c.portName = name;
    c.hasVendorIdentifier = c.hasProductIdentifier = true;
    c.vendorIdentifier = 0x0403;
    c.productIdentifier = 0x6001;
    c.serialNumber = "A50285BI";
    return c;
}

} // namespace

class tst_CliDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void discovery_data();
    void discovery();
    void busyBoardIsPassedOver();
    void statusAll();
    void watchFindsTheBoardAgain();
    void portsSaysWhy();
};

// PORT0 and PORT1 stand for names known only once the boards have started; discovery() puts the
// real ones in. The messages are looked for as a part of the error output, so a newline at the end
// of one also checks that the line stops there.
void tst_CliDiscovery::discovery_data()
{
    QTest::addColumn<int>("boards");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // "" : the status is printed

    QTest::newRow("no board") << 0 << QStringList {"status"} << 1
                              << "no board found (USB 2e88:4603); tessamo-cli ports lists the "
                                 "serial ports";
    QTest::newRow("no board, all")
        << 0 << QStringList {"status", "--all"} << 1
        << "no board found (USB 2e88:4603); tessamo-cli ports lists the serial ports\n";
    QTest::newRow("one board") << 1 << QStringList {"status"} << 0 << "";
    QTest::newRow("one board, config") << 1 << QStringList {"config", "get"} << 0 << "";
    QTest::newRow("two boards") << 2 << QStringList {"status"} << 2
                                << "2 boards found: PORT0, PORT1; choose one with --port PATH or "
                                   "take them all with --all";
    // The closing newline matters here: it shows that config set, unlike status, does not go on to
    // offer --all.
    QTest::newRow("two boards, config")
        << 2 << QStringList {"config", "set", "cycles=1"} << 2
        << "2 boards found: PORT0, PORT1; choose one with --port PATH\n";
}

void tst_CliDiscovery::discovery()
{
    QFETCH(int, boards);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    InProcess cli;
    QList<QSignalSpy *> spies;
    for (int i = 0; i < boards; ++i) {
        SimBoard *board = cli.addBoard();
        message.replace(QString("PORT%1").arg(i), board->portName());
    }
    QCOMPARE(cli.run(command), exitCode);
    if (message.isEmpty()) {
        QVERIFY2(cli.err.isEmpty(), qPrintable(cli.err));
        QVERIFY(cli.out.contains(command.first() == "status" ? "total voltage:" : "cycles  "));
        // One request in total is the command's own, so looking for the board sent it nothing.
        QCOMPARE(cli.boards.front()->requestsSeen(), 1);
        return;
    }
    QVERIFY2(cli.err.contains(message), qPrintable(cli.err));
    QVERIFY(cli.out.isEmpty());
    // With several boards the command has to give up before it talks to one, so config set
    // cycles=1 reaches neither.
    for (const auto &board : cli.boards)
        QCOMPARE(board->requestsSeen(), 0);
}

void tst_CliDiscovery::busyBoardIsPassedOver()
{
    InProcess cli;
    SimBoard *held = cli.addBoard();
    Holder holder(held->portName());
    QVERIFY(holder.held);
    cli.busy << held;

    // The only board is held, so the command fails and must name the holder by its process number.
    QCOMPARE(cli.run({"status", "--json"}), 1);
    QVERIFY2(cli.err.contains(QString("no free board: %1 is busy: held by process %2 "
                                      "(tessamo-cli), lock file ")
                                  .arg(held->portName())
                                  .arg(holder.process.processId())),
             qPrintable(cli.err));

    SimBoard *free = cli.addBoard();
    // The held board is still listed, and ahead of the new one, so success here means it was
    // skipped and not merely that the first entry was taken.
    QCOMPARE(cli.run({"status", "--json"}), 0);
    QCOMPARE(QJsonDocument::fromJson(cli.out.toUtf8()).object().value("cells").toInt(), 4);
    QCOMPARE(free->requestsSeen(), 1);
}

void tst_CliDiscovery::statusAll()
{
    InProcess cli;
    SimBoard *four = cli.addBoard();
    SimBoard *six = cli.addBoard();
    six->setCellCount(6);
    QCOMPARE(cli.run({"status", "--all", "--json"}), 0);
    const QJsonArray records = QJsonDocument::fromJson(cli.out.toUtf8()).array();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].toObject().value("port").toString(), four->portName());
    QCOMPARE(records[0].toObject().value("cells").toInt(), 4);
    QCOMPARE(records[1].toObject().value("port").toString(), six->portName());
    QCOMPARE(records[1].toObject().value("cells").toInt(), 6);
    QCOMPARE(records[1].toObject().value("cell_voltages_mv").toArray().size(), 6);

    // One that does not answer is named; the others are still read.
    SimBoard *silent = cli.addBoard();
    silent->setFault(SimBoard::Fault::Silent);
    // The short timeout bounds the wait for the silent board. Its failure alone turns the exit
    // code to 1, while the output still has exactly two port blocks.
    QCOMPARE(cli.run({"status", "--all", "--timeout", "300"}), 1);
    QCOMPARE(cli.out.count("port:"), 2);
    QVERIFY(cli.out.contains("port:                " + four->portName() + "\ncells:"));
    QVERIFY(cli.out.contains("port:                " + six->portName() + "\ncells:"));
    QVERIFY2(cli.err.contains("no answer from " + silent->portName()), qPrintable(cli.err));
}

// Without --port, a board that comes back under another name is found by discovery.
void tst_CliDiscovery::watchFindsTheBoardAgain()
{
    InProcess cli;
    SimBoard *board = cli.addBoard();
    numberStatusAnswers(*board);
    const QString firstName = board->portName();
    int answers = 0;
    // The count reaches 2 just once, so the board goes away a single time. Both timers start at
    // the second answer: it hangs up after 50 ms and returns after 700 ms, about 650 ms later, in
    // the middle of a watch that wants four rows.
    connect(board, &SimBoard::answerSent, board, [&] {
        if (++answers == 2) {
            QTimer::singleShot(50, board, &SimBoard::vanish);
            QTimer::singleShot(700, board, [board] { board->reappear(); });
        }
    });
    QCOMPARE(cli.run({"watch", "--count", "4", "--interval", "0.2", "--timeout", "2000"}), 0);
    QVERIFY(board->portName() != firstName);
    QVERIFY2(cli.err.contains(firstName + " is gone"), qPrintable(cli.err));
    QVERIFY2(cli.err.contains("the board is back on " + board->portName()), qPrintable(cli.err));
    QList<QStringList> rows;
    const QString problems = csvProblems(cli.out, &rows);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(rows.size(), 4);
    // Field 12 is the remaining capacity, where numberStatusAnswers puts the number of the answer.
    // Rising numbers mean that no answer was written twice. The row count checked above keeps the
    // indexes in range.
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY(rows[i][12].toInt() > rows[i - 1][12].toInt());
    // Missing: at most the answer in flight at the hang-up, and those reported as late.
    const int skipped = rows[3][12].toInt() - rows[0][12].toInt() - 3;
    // Four rows without a gap span 3, hence the subtraction. With 1000, 1001, 1003 and 1004,
    // skipped is 1004 - 1000 - 3 = 1, which the answer lost at the hang-up accounts for; a larger
    // gap needs a matching message in the error output.
    QVERIFY2(skipped <= 1 + cli.err.count("no answer from") + cli.err.count("no valid status"),
             qPrintable(cli.err));
}

void tst_CliDiscovery::portsSaysWhy()
{
    InProcess cli;
    SimBoard *free = cli.addBoard();
    SimBoard *held = cli.addBoard();
    SimBoard *heldListedBusy = cli.addBoard();
    SimBoard otherBoard; // a device of another maker on a pseudo-terminal
    QVERIFY(otherBoard.start());
    SimBoard *other = &otherBoard;
    Holder holder(held->portName());
    Holder holder2(heldListedBusy->portName());
    QVERIFY(holder.held && holder2.held);
    // Both held boards have a holder, but only this one is listed as busy. The other has to be
    // found out by trying to open it, and the two must end up with the same kind of reason.
    cli.busy << heldListedBusy;
    cli.extra << otherDevice(other->portName());
    // Carries the board's identifiers under a path with no device behind it, so it counts as a
    // board and fails when opened.
    PortCandidate gone = boardLikePortSource([] { return QString("/dev/pts/999999"); })().first();
    cli.extra << gone;

    // The watches begin after the holders have their ports, so the holders' own opens are not
    // counted.
    OpenWatch freeOpens(free->portName());
    OpenWatch otherOpens(other->portName());
    OpenWatch busyOpens(heldListedBusy->portName());
    QCOMPARE(cli.run({"ports"}), 0);
    const QStringList lines = cli.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    // The space after the path keeps /dev/pts/1 from matching the line of /dev/pts/12. A path
    // without a line gives an empty string, which fails the checks below.
    const auto lineOf = [&](const QString &path) {
        for (const QString &l : lines) {
            if (l.startsWith(path + ' '))
                return l;
        }
        return QString();
    };
    QVERIFY(lineOf(other->portName()).contains("0403:6001  serial A50285BI  not a board"));
    QVERIFY(lineOf(free->portName()).endsWith("2e88:4603  board, can be opened"));
    const QString busyReason = QString("board, cannot be opened: busy: held by process %1 "
                                       "(tessamo-cli), lock file ");
    QVERIFY2(lineOf(held->portName()).contains(busyReason.arg(holder.process.processId())),
             qPrintable(lineOf(held->portName())));
    QVERIFY2(
        lineOf(heldListedBusy->portName()).contains(busyReason.arg(holder2.process.processId())),
        qPrintable(lineOf(heldListedBusy->portName())));
    QVERIFY(lineOf("/dev/pts/999999").contains("cannot be opened: no such device"));
    // Only boards are opened, and not one the system already lists as busy.
    QVERIFY(freeOpens.opens() >= 1);
    QCOMPARE(otherOpens.opens(), 0);
    QCOMPARE(busyOpens.opens(), 0);

    QCOMPARE(cli.run({"ports", "--json"}), 0);
    const QJsonArray ports = QJsonDocument::fromJson(cli.out.toUtf8()).array();
    QCOMPARE(ports.size(), 5);
    for (const QJsonValue &v : ports) {
        const QJsonObject o = v.toObject();
        const QString path = o.value("path").toString();
        if (path == other->portName()) {
            QCOMPARE(o.value("board").toBool(), false);
            // Openable is left out, not false, for a device that is no board, since it was never
            // tried.
            QVERIFY(!o.contains("openable"));
            QCOMPARE(o.value("usb_id").toString(), QString("0403:6001"));
            QCOMPARE(o.value("serial_number").toString(), QString("A50285BI"));
        } else if (path == free->portName()) {
            QCOMPARE(o.value("openable").toBool(), true);
            QVERIFY(o.value("serial_number").isNull());
        } else if (path == held->portName()) {
            QCOMPARE(o.value("openable").toBool(), false);
            QCOMPARE(o.value("problem").toString(), QString("busy"));
            const QJsonObject h = o.value("holders").toArray().first().toObject();
            QCOMPARE(qint64(h.value("pid").toDouble()), holder.process.processId());
            QCOMPARE(h.value("command").toString(), QString("tessamo-cli"));
            QVERIFY(h.value("lock_file").toString().contains("LCK.."));
        }
    }
    // The watch adds up its opens from the start, so this covers the text run and the JSON run
    // together.
    QCOMPARE(otherOpens.opens(), 0);
}

// Runs the tests under a QCoreApplication: no display is needed, yet there is an event loop for
// the simulated boards to answer in.
QTEST_GUILESS_MAIN(tst_CliDiscovery)
#include "tst_cli_discovery.moc"
