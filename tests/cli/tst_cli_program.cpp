// tessamo-cli as a process against the simulated module on a real pseudo-terminal, named
// with --port: every command, what reaches the board when the input is bad (nothing), the
// refused write, a read-back that differs, links that fail, and watch through a loss of
// the board and a stop signal.

#include "board/simboard.h"
#include "harness/programs.h"
#include "harness/recordtext.h"
#include "harness/testfiles.h"
#include "link/wire/paramtable.h"
#include "tests/cli/clitest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>

using ParamTable::ConfigRecord;

// Lets SimBoard::Fault travel in a QVariant, which is how Qt Test keeps its table cells. The
// addColumn<SimBoard::Fault> and QFETCH calls of linkFailures and watchRows need it, and it has to
// stand at global scope ahead of them.
Q_DECLARE_METATYPE(SimBoard::Fault)

namespace {

// Text that does not parse, or whose top level is a list, gives an empty object and no error. A
// caller that cares about the difference has to look at the keys or their number, as status() does
// with its full key list.
QJsonObject parseObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Empty when the program refused with exit code 2 and `message` before it even opened the
// board's port; otherwise what went wrong.
QString refusedUntouched(const CliResult &r, const QString &message, OpenWatch &opens,
                         const Bench &bench)
{
    // The checks go from the broadest to the narrowest, and the first that fails is the one
    // reported. The exit code comes first and carries standard error with it, since a wrong code
    // is usually explained there.
    if (r.exitCode != 2)
        return QString("exit code %1: %2").arg(r.exitCode).arg(r.err);
    if (!r.err.contains(message))
        return "no \"" + message + "\" in: " + r.err;
    if (!r.out.isEmpty())
        return "printed " + r.out;
    // An open alone leaves no trace among the requests, so both are counted: a program that opened
    // the port and closed it without sending a byte would show 1 open and 0 requests. The watch
    // must exist before the program starts, or that open would be missed.
    if (opens.opens() != 0 || !bench.requests.isEmpty())
        return QString("the port was opened %1 times, %2 requests")
            .arg(opens.opens())
            .arg(bench.requests.size());
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row. The class holds no
// state: a test that needs a board makes its own Bench, so a fault or configuration set in one
// test cannot reach the next.
class tst_CliProgram : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersion();
    void usageErrors_data();
    void usageErrors();
    void portsAsProcess();

    void status_data();
    void status();
    void statusAllOfNamedPorts();
    void linkFailures_data();
    void linkFailures();
    void permissionDenied();
    void portFreeAfterItsHolderIsKilled();
    void unusablePortSaysWhy_data();
    void unusablePortSaysWhy();
    void oneDeviceByTwoNames_data();
    void oneDeviceByTwoNames();

    void configGet();
    void configSetWritesAndVerifies();
    void configSetKeepsWhatIsNotGiven();
    void configSetRefuses_data();
    void configSetRefuses();
    void configSetDryRunAndNoChange();
    void refusedWrite();
    void readBackDiffers();
    void writeUnanswered();
    void configSaveAndLoad();
    void configLoadDryRun();
    void configLoadRefuses_data();
    void configLoadRefuses();

    void watchRows_data();
    void watchRows();
    void watchThroughVanishAndReturn();
    void watchStopsOnSignal_data();
    void watchStopsOnSignal();
    void watchContinuesItsLog();
};

// Help and version must both work with no port named. The phrases are passed to QVERIFY2 as the
// failure message too, so a failure names the one that is missing.
void tst_CliProgram::helpAndVersion()
{
    const CliResult help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    for (const char *text : {"ports", "status", "watch", "config get", "config set", "config save",
                             "config load", "--timeout", "Exit codes:"})
        QVERIFY2(help.out.contains(text), text);
    // These lines are the contract the rest of the tests rely on: 1 in linkFailures, 2 in
    // refusedUntouched, 3 in refusedWrite, 4 in readBackDiffers. The leading blanks are part of
    // the match, so a change to the help's indentation shows up here.
    for (const char *code :
         {"  0  done", "  1  link or output problem", "  2  usage or validation error",
          "  3  the board refused the write", "  4  the read-back differs"})
        QVERIFY2(help.out.contains(code), code);
    QVERIFY(help.err.isEmpty());

    const CliResult version = runCli({"--version"});
    QCOMPARE(version.exitCode, 0);
    // The pattern is anchored at both ends: "tessamo-cli 1.2.3" and a newline passes, while a
    // suffix as in "1.2.3-rc1" or a line printed ahead of it does not.
    QVERIFY2(
        QRegularExpression("^tessamo-cli \\d+\\.\\d+\\.\\d+\\n$").match(version.out).hasMatch(),
        qPrintable(version.out));
}

// Each row gives a command line and a part of the message it must produce. Where only the start of
// a message is given, as with "--interval wants", the limits it goes on to name are not pinned by
// this table.
void tst_CliProgram::usageErrors_data()
{
    QTest::addColumn<QStringList>("args"); // "PORT" stands for the board's path
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList {} << "no command given";
    QTest::newRow("unknown command")
        << QStringList {"stats", "--port", "PORT"} << "unknown command \"stats\"";
    QTest::newRow("unknown option")
        << QStringList {"status", "--colour", "--port", "PORT"} << "Unknown option 'colour'";
    QTest::newRow("option of another command")
        << QStringList {"status", "--dry-run", "--port", "PORT"} << "status takes no --dry-run";
    QTest::newRow("timeout zero") << QStringList {"status", "--timeout", "0", "--port", "PORT"}
                                  << "--timeout wants a whole number from 1";
    QTest::newRow("timeout not a number")
        << QStringList {"status", "--timeout", "1s", "--port", "PORT"} << "not \"1s\"";
    // 0.01 must be refused, while watchContinuesItsLog runs with 0.1 and expects success, so the
    // shortest interval accepted lies above the one and no higher than the other.
    QTest::newRow("interval too short")
        << QStringList {"watch", "--interval", "0.01", "--port", "PORT"} << "--interval wants";
    QTest::newRow("count zero") << QStringList {"watch", "--count", "0", "--port", "PORT"}
                                << "--count wants";
    // Both options name the same path, yet the complaint is about their number, because without
    // --all a second --port is wrong whatever it names. With --all two ports are fine, and the row
    // "one board twice" then gets the complaint about the repetition.
    QTest::newRow("two ports without --all")
        << QStringList {"status", "--port", "PORT", "--port", "PORT"}
        << "--port is given 2 times; only status --all reads several boards";
    // The message wanted is the one about --all, not one about the number of ports: an option the
    // command does not take is reported even where the ports would be a second mistake.
    QTest::newRow("two ports for watch")
        << QStringList {"watch", "--all", "--port", "PORT", "--port", "/dev/null"}
        << "watch takes no --all";
    QTest::newRow("one board twice")
        << QStringList {"status", "--all", "--port", "PORT", "--port", "PORT"}
        << "--port names one board twice";
    QTest::newRow("force for another command")
        << QStringList {"config", "load", "x.json", "--force", "--port", "PORT"}
        << "config load takes no --force";
    QTest::newRow("config alone") << QStringList {"config", "--port", "PORT"}
                                  << "config wants get, set, save or load";
    QTest::newRow("set without keys")
        << QStringList {"config", "set", "--port", "PORT"} << "at least one KEY=VALUE";
    QTest::newRow("save without file")
        << QStringList {"config", "save", "--port", "PORT"} << "config save wants one FILE";
    QTest::newRow("extra argument")
        << QStringList {"status", "now", "--port", "PORT"} << "unexpected argument \"now\"";
}

// Each row runs against a live board that would answer, so the silence on its port is due to the
// program and not to a missing device.
void tst_CliProgram::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    Bench bench;
    OpenWatch opens(bench.port());
    // Without a working watch the count of opens would stay at zero and every row would pass that
    // check for nothing.
    QVERIFY(opens.isValid());
    // The replacement is case-sensitive, so it changes the "PORT" placeholders and leaves the
    // option "--port" as it is.
    args.replaceInStrings("PORT", bench.port());
    const QString problem = refusedUntouched(runCli(args), message, opens, bench);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The system's list never shows pseudo-terminals; what it shows must be well-formed.
void tst_CliProgram::portsAsProcess()
{
    const CliResult r = runCli({"ports", "--json"});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    // The parse error is looked at before the shape, so broken output is reported as such and not
    // merely as something that is no list.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isArray());
    // A machine without serial ports gives an empty list, and the loop then has nothing to check;
    // that passes. No assertion here may depend on a particular port being present.
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        QVERIFY(o.value("path").toString().startsWith('/'));
        QVERIFY(o.value("board").isBool());
        // "openable" must be there exactly when "board" is true. An entry that is no board has to
        // leave the key out, not set it to false.
        QCOMPARE(o.contains("openable"), o.value("board").toBool());
    }
}

// Six is the most cells the configuration accepts (1 to 6). Four leaves two cell places unused,
// which is what the check for a surplus line in status() needs.
void tst_CliProgram::status_data()
{
    QTest::addColumn<int>("cells");
    QTest::newRow("four cells") << 4;
    QTest::newRow("six cells") << 6;
}

// One known record is read twice, first as text and then as JSON, so both forms are held against
// the same numbers. The text is compared as fragments and the JSON key by key.
void tst_CliProgram::status()
{
    QFETCH(int, cells);
    Bench bench;
    bench.board.setCellCount(cells);
    // Copied only after setCellCount, so the cell voltages and the total in the record are those
    // of the chosen cell count. The fields changed below are chosen for their printing: -100 mA
    // must come out as -0.100A, and -20 tenths of a degree as -2.0°C.
    LinkFrame::StatusRecord s = bench.board.status();
    s.currentMa = -100;
    s.temperatureDeci = -20;
    s.stateOfCharge = 85;
    bench.board.setStatus(s);

    const CliResult text = runCli({"status", "--port", bench.port()});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.err.isEmpty(), qPrintable(text.err));
    QVERIFY(text.out.contains(QString("cells:               %1\n").arg(cells)));
    // The last cell is the one looked for, since a list cut short would lose it first. With four
    // cells this is "cell 4:" with cellMv[3], and the next check makes sure that no "cell 5:"
    // follows.
    QVERIFY(text.out.contains(QString::asprintf("cell %d:              %.3fV\n", cells,
                                                s.cellMv[size_t(cells - 1)] / 1000.0)));
    QVERIFY(!text.out.contains(QString("cell %1:").arg(cells + 1)));
    QVERIFY(
        text.out.contains(QString::asprintf("total voltage:       %.3fV\n", s.totalMv / 1000.0)));
    QVERIFY(text.out.contains("current:             -0.100A\n"));
    QVERIFY(text.out.contains("state of charge:     85%\n"));
    QVERIFY(text.out.contains("temperature:         -2.0°C\n"));

    const CliResult json = runCli({"status", "--json", "--port", bench.port()});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = parseObject(json.out);
    QStringList keys = o.keys();
    // QJsonObject hands out its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in which the program prints them. Comparing the whole list also catches a
    // key that was added.
    QCOMPARE(keys,
             QStringList({"actual_capacity_mah", "cell_voltages_mv", "cells", "current_ma",
                          "cycles", "pack_voltage_mv", "remaining_capacity_mah",
                          "state_of_charge_percent", "temperature_c", "total_voltage_mv"}));
    QCOMPARE(o.value("cells").toInt(), cells);
    QCOMPARE(o.value("cell_voltages_mv").toArray().size(), cells);
    QCOMPARE(o.value("cell_voltages_mv").toArray().first().toInt(), int(s.cellMv[0]));
    QCOMPARE(o.value("total_voltage_mv").toInt(), int(s.totalMv));
    QCOMPARE(o.value("pack_voltage_mv").toInt(), int(s.packMv));
    QCOMPARE(o.value("current_ma").toInt(), -100);
    QCOMPARE(o.value("actual_capacity_mah").toInt(), int(s.actualCapacityMah));
    QCOMPARE(o.value("remaining_capacity_mah").toInt(), int(s.remainingCapacityMah));
    QCOMPARE(o.value("cycles").toInt(), int(s.cycleCount));
    QCOMPARE(o.value("state_of_charge_percent").toInt(), 85);
    QCOMPARE(o.value("temperature_c").toDouble(), -2.0);
    // Two runs, two requests: the text run and the JSON run each ask once. A program that polled
    // twice for one reading would raise the count.
    QCOMPARE(requestsOfKind(bench.requests, 0x33, 0x02), 2);
}

// --all with repeated --port reads each named board in turn; one that does not answer is
// named and makes the exit code 1, the others are still read.
void tst_CliProgram::statusAllOfNamedPorts()
{
    // Three boards on three ports live in this one process. The second gets a charge of its own,
    // 42, so that a record filed under the wrong port would be noticed.
    Bench first;
    Bench second;
    Bench silent;
    silent.board.setFault(SimBoard::Fault::Silent);
    LinkFrame::StatusRecord s = second.board.status();
    s.stateOfCharge = 42;
    second.board.setStatus(s);

    const CliResult both
        = runCli({"status", "--all", "--json", "--port", first.port(), "--port", second.port()});
    QCOMPARE(both.exitCode, 0);
    QVERIFY2(both.err.isEmpty(), qPrintable(both.err));
    // With --all the JSON is a list, and each record carries its "port". The records follow the
    // order of the --port options, which the checks on records[0] and records[1] hold fixed.
    const QJsonArray records = QJsonDocument::fromJson(both.out.toUtf8()).array();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].toObject().value("port").toString(), first.port());
    QCOMPARE(records[1].toObject().value("port").toString(), second.port());
    QCOMPARE(records[1].toObject().value("state_of_charge_percent").toInt(), 42);
    QCOMPARE(records[0].toObject().value("state_of_charge_percent").toInt(),
             int(first.board.status().stateOfCharge));

    // The silent board stands in the middle on purpose: that the third is still printed shows the
    // run goes on after a failure and does not merely keep what it had already read. The short
    // timeout of 300 ms limits what the silent board costs the test.
    const CliResult oneSilent
        = runCli({"status", "--all", "--timeout", "300", "--port", first.port(), "--port",
                  silent.port(), "--port", second.port()});
    QCOMPARE(oneSilent.exitCode, 1);
    QVERIFY2(oneSilent.err.contains("no answer from " + silent.port()), qPrintable(oneSilent.err));
    QCOMPARE(oneSilent.out.count("port: "), 2);
    QVERIFY(oneSilent.out.contains(first.port()) && oneSilent.out.contains(second.port()));
    QVERIFY(!oneSilent.out.contains(silent.port()));
}

// Each row names a fault and what the status command must say about it, then what a configuration
// read says about the same fault. The two texts differ where the message names the kind of answer
// that was expected.
void tst_CliProgram::linkFailures_data()
{
    QTest::addColumn<SimBoard::Fault>("fault");
    QTest::addColumn<bool>("vanish"); // hang up once the request is in
    QTest::addColumn<QString>("message");
    // What a configuration read that fails the same way says; empty: not tried.
    QTest::addColumn<QString>("configMessage");

    using F = SimBoard::Fault;
    QTest::newRow("no answer") << F::Silent << false << "no answer from"
                               << "no answer from";
    QTest::newRow("garbled answer") << F::Garbage << false << "no valid status answer"
                                    << "no valid configuration answer";
    QTest::newRow("wrong checksum") << F::BadChecksum << false << "wrong checksum"
                                    << "wrong checksum";
    // The window takes the first 28 bytes of a doubled configuration answer, so does this.
    QTest::newRow("two answers in one gap")
        << F::Twice << false << "no valid status answer" << QString();
    QTest::newRow("babbling board") << F::Babble << false << "without a pause of 100 ms"
                                    << "without a pause of 100 ms";
    // There is no configuration message because the board has hung up during the first command, so
    // a second one would find no port to open and fail for another reason.
    QTest::newRow("port gone mid-request") << F::Silent << true << "is gone" << QString();
    QTest::newRow("answer of another kind")
        << F::WrongKind << false << "(a configuration answer came instead)"
        << "(a status answer came instead)";
    // The status answer comes when the configuration is asked for, by the next program.
    QTest::newRow("late answer") << F::Late << false << "no answer from"
                                 << "(a status answer came instead)";
    QTest::newRow("bytes before the answer")
        << F::Leading << false << "(37 bytes that are no valid frame)"
        << "(32 bytes that are no valid frame)";
}

// Each ends with exit 1 and its reason, within the timeout and one quiet gap (and the time
// a process takes to start on a loaded machine).
void tst_CliProgram::linkFailures()
{
    QFETCH(SimBoard::Fault, fault);
    QFETCH(bool, vanish);
    QFETCH(QString, message);
    QFETCH(QString, configMessage);

    Bench bench;
    bench.board.setFault(fault);
    // The connection is queued so that the hang-up waits until control is back in the event loop.
    // A direct call would close the terminal from inside the board's own handling of the request
    // it has just announced.
    if (vanish)
        connect(&bench.board, &SimBoard::requestReceived, &bench.board, &SimBoard::vanish,
                Qt::QueuedConnection);
    const int timeoutMs = 700;
    // Both commands run against the same bench, in this order. The "late answer" row depends on
    // it: the reply that missed the status command is what the configuration read meets. The split
    // turns "config get" into the two arguments the program expects.
    for (const QString command : {"status", "config get"}) {
        QElapsedTimer clock;
        clock.start();
        const CliResult r = runCli(
            command.split(' ')
            + QStringList {"--timeout", QString::number(timeoutMs), "--port", bench.port()});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        const QString expected = command == "status" ? message : configMessage;
        QVERIFY2(r.err.contains(expected), qPrintable(command + ": " + r.err));
        // The limit adds up to 2800 ms: 700 for the timeout, 100 for the quiet gap and 2000 for
        // starting a process. A program that began its wait anew at each byte of a babbling board
        // would run past it.
        QVERIFY2(r.elapsedMs < timeoutMs + 100 + 2000, qPrintable(QString::number(r.elapsedMs)));
        if (configMessage.isEmpty())
            break;
    }
    // Shows that the failure came after something was asked. Without it a program that failed
    // before sending could pass on the message alone.
    QVERIFY(!bench.requests.isEmpty());
}

// A program killed while it holds the simulated board leaves the port free for the next, as
// a real port is once its last user is gone. Run as an ordinary user: root would open an
// exclusive terminal all the same.
void tst_CliProgram::portFreeAfterItsHolderIsKilled()
{
    // The prefix is a command line that the program is appended to; empty means it is started
    // directly. Both the holder and the program after it use the same prefix, so they run as the
    // same user.
    Bench bench;
    QStringList prefix;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("no setpriv to run the programs as an ordinary user");
        prefix = QStringList {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // The pseudo-terminal is the user's, as it would be had the user started the board.
        QVERIFY(::chown(QFile::encodeName(bench.port()).constData(), 65534, 65534) == 0);
    }
    // With 60 seconds between polls the holder sends its first request and then sits idle with the
    // port open, so the kill below does not fall into a later exchange.
    const QStringList watch {"watch", "--interval", "60", "--port", bench.port()};
    QProcess holder;
    if (prefix.isEmpty())
        holder.start(TESSAMO_CLI_PROGRAM, watch);
    else
        holder.start(prefix.first(), prefix.mid(1) + QStringList {TESSAMO_CLI_PROGRAM} + watch);
    // Its first request: it has the port open, exclusively.
    QVERIFY2(QTest::qWaitFor([&] { return !bench.requests.isEmpty(); }, 20000),
             holder.readAllStandardError().constData());
    // QProcess::kill sends SIGKILL, which a process cannot catch. The holder gets no chance to
    // close the port or remove a lock file itself, and the next program has to cope with what is
    // left.
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    // CrashExit proves that the signal ended the holder. Had it stopped by itself, it could have
    // cleaned up, and the rest of the test would show nothing.
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    // The board hears of the close before the next program can get to the port.
    QCoreApplication::processEvents();

    const CliResult r = runCli({"status", "--port", bench.port()}, 20000, prefix);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // The multiline option lets ^ and $ match at each line of the output. An answer with the right
    // cell count shows that the port could be used and not merely opened.
    QVERIFY2(r.out.contains(QRegularExpression("^cells: +4$", QRegularExpression::MultilineOption)),
             qPrintable(r.out));
}

// A real refusal: the pseudo-terminal is the test's (root's), mode 600, and the program
// runs as an unprivileged user.
void tst_CliProgram::permissionDenied()
{
    // Both conditions skip the test and do not fail it: switching users takes root, and it takes
    // setpriv to do the switch.
    if (::geteuid() != 0)
        QSKIP("needs root to switch to another user");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("no setpriv");
    const QString user = "nobody";
    if (!::getpwnam(user.toLocal8Bit().constData()))
        QSKIP("no unprivileged user 'nobody'");
    Bench bench;
    // Leaves read and write to the owner alone, which is the mode the message must show as
    // "crw-------". Group access would have to go as well, or the refusal would depend on the
    // groups of the other user.
    QVERIFY(QFile::setPermissions(bench.port(), QFile::ReadOwner | QFile::WriteOwner));

    const CliResult r = runCli({"status", "--port", bench.port()}, 20000,
                               {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"});
    QCOMPARE(r.exitCode, 1);
    // QString::arg fills both places marked %1 with the port's path. The match stops right behind
    // the owner, so whatever group the system gives its terminals does not matter.
    QVERIFY2(
        r.err.contains(
            QString("cannot open %1: permission denied: %1 is crw------- root:").arg(bench.port())),
        qPrintable(r.err));
    QVERIFY2(r.err.contains("and this user (nobody) may not read and write it"), qPrintable(r.err));
    QVERIFY2(r.err.contains("Only root may open it"), qPrintable(r.err));
    QVERIFY2(r.err.contains("TAG+=\"uaccess\""), qPrintable(r.err));
    // The refusal has to come from the open itself; not one byte may have reached the board.
    QVERIFY(bench.requests.isEmpty());
}

// The reasons are templates too: unusablePortSaysWhy fills in the same placeholders in the port
// and in the message, so one row can name a path that is only known at run time. "PID" stands for
// the test's own process, which is the holder in the last row.
void tst_CliProgram::unusablePortSaysWhy_data()
{
    // "DIR" stands for a directory of the test's own, "PTY" for a simulated module's port.
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("held"); // the test holds PTY open, lock file and all
    QTest::addColumn<QString>("reason");

    QTest::newRow("/dev/null") << "/dev/null" << false
                               << "not a serial device: /dev/null is a character device";
    QTest::newRow("regular file") << "DIR/file" << false
                                  << "not a serial device: DIR/file is a regular file.";
    QTest::newRow("FIFO") << "DIR/fifo" << false << "not a serial device: DIR/fifo is a FIFO.";
    QTest::newRow("directory") << "DIR" << false << "not a serial device: DIR is a directory.";
    QTest::newRow("missing") << "DIR/gone" << false << "no such device: DIR/gone is not there";
    QTest::newRow("held pseudo-terminal")
        << "PTY" << true << "busy: held by process PID (tst_cli_program), lock file ";
}

// The reason comes from what the open ran into; "busy" only for a port another program
// holds.
void tst_CliProgram::unusablePortSaysWhy()
{
    // The file and the FIFO are made for every row, though a row uses at most one of them. That
    // keeps the rows plain data, and "DIR/gone" is missing simply because nothing creates it.
    QFETCH(QString, port);
    QFETCH(bool, held);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a terminal\n");
    file.close();
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    Bench bench;
    // Making the object opens nothing; the port is taken only in the row that asks for it. The
    // holder has to live until the program has finished, since closing it would free the port.
    QSerialPort holder(bench.port());
    if (held)
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    // The text is taken by value because QString::replace changes the string it is called on. A
    // text without placeholders, such as "/dev/null", comes back as it was.
    const auto fill = [&](QString text) {
        return text.replace("DIR", dir.path())
            .replace("PTY", bench.port())
            .replace("PID", QString::number(QCoreApplication::applicationPid()));
    };

    const CliResult r = runCli({"status", "--port", fill(port)});
    // Checked ahead of the exit code because opening a FIFO with nobody at its other end can
    // block. A program that hung there would be reported as not finished, not as having a wrong
    // code.
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    const QString expected = "cannot open " + fill(port) + ": " + fill(reason);
    QVERIFY2(r.err.contains(expected), qPrintable(r.err));
    // Works in both directions: the held port must be called busy, and none of the other rows may
    // be, so "busy" cannot serve as a catch-all for a failed open.
    QCOMPARE(r.err.contains("busy"), held);
    QVERIFY(bench.requests.isEmpty());
}

void tst_CliProgram::oneDeviceByTwoNames_data()
{
    QTest::addColumn<bool>("holderByLink"); // the first program names the link, the second
                                            // the device, or the other way round
    QTest::newRow("link first") << true;
    QTest::newRow("device first") << false;
}

// Two programs, one pseudo-terminal, two names: the second is told who holds it, whatever
// name each was given. As root nothing but the lock file can stop it (root passes the
// exclusive open), so the lock file must be named after the device, not the link.
void tst_CliProgram::oneDeviceByTwoNames()
{
    // The link lies in a temporary directory and points at the pseudo-terminal, so the two paths
    // have no part in common that a lock file name could be built from by chance.
    QFETCH(bool, holderByLink);

    Bench bench;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("by-id-tessamo");
    QVERIFY(QFile::link(bench.port(), link));
    const QString first = holderByLink ? link : bench.port();
    const QString second = holderByLink ? bench.port() : link;

    CliProcess holder({"watch", "--interval", "60", "--port", first});
    // The first request shows that the holder has the port and its lock. Starting the second
    // program any earlier would leave it open which of the two gets there first. The count taken
    // next is the baseline for the last check: the refused program must add nothing to it.
    QVERIFY2(holder.waitFor([&] { return !bench.requests.isEmpty(); }), qPrintable(holder.err));
    const int requests = bench.requests.size();

    const CliResult r = runCli({"status", "--port", second});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    // The lock name is worked out from the device: "/dev/pts/5" loses "/dev/", the slash left in
    // "pts/5" becomes an underscore, and the file is LCK..pts_5. It is the same name in both rows,
    // also where the second program was given the link.
    QString lockName = bench.port().mid(QString("/dev/").size());
    lockName.replace('/', '_');
    const QString expected
        = QString("cannot open %1: busy: held by process %2 (tessamo-cli), lock file ")
              .arg(second)
              .arg(holder.process.processId());
    // The message names the port as the second program was given it, while the lock file goes by
    // the device. The "[,;]" after the name marks its end, so that LCK..pts_55 does not pass for
    // LCK..pts_5.
    QVERIFY2(
        r.err.contains(expected)
            && r.err.contains(QRegularExpression("lock file \\S*/LCK\\.\\." + lockName + "[,;]")),
        qPrintable(r.err));
    QCOMPARE(bench.requests.size(), requests);
}

void tst_CliProgram::configGet()
{
    Bench bench;
    ConfigRecord c = SimBoard::defaultConfig();
    c.tempLowerDeci = -405; // the editor shows whole degrees, truncated toward zero
    bench.board.setConfig(c);

    const CliResult text = runCli({"config", "get", "--port", bench.port()});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out,
             QString("battery_type         1 (ternary lithium)\n"
                     "cells                4\n"
                     "cycles               128\n"
                     "temp_upper_c         60 °C\n"
                     "temp_lower_c         -40 °C\n"
                     "design_capacity_mah  10000 mAh\n"
                     "charge_max_ma        5000 mA\n"
                     "discharge_max_ma     10000 mA\n"
                     "charge_cutoff_ma     200 mA\n"
                     "under_voltage_mv     2800 mV\n"
                     "over_voltage_mv      4200 mV\n"));

    const CliResult json = runCli({"config", "get", "--json", "--port", bench.port()});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject expected {{"battery_type", 1},       {"cells", 4},
                                {"cycles", 128},           {"temp_upper_c", 60},
                                {"temp_lower_c", -40},     {"design_capacity_mah", 10000},
                                {"charge_max_ma", 5000},   {"discharge_max_ma", 10000},
                                {"charge_cutoff_ma", 200}, {"under_voltage_mv", 2800},
                                {"over_voltage_mv", 4200}};
    QCOMPARE(parseObject(json.out), expected);
    // One read for each run. Showing the configuration must not write anything.
    QCOMPARE(bench.configReads(), 2);
    QCOMPARE(bench.writes(), 0);
}

// The good case of a write, followed from the arguments to what the board holds. The keys are
// given in another order than they are listed: the output follows the table, so temp_lower_c comes
// first although it was named last.
void tst_CliProgram::configSetWritesAndVerifies()
{
    Bench bench;
    QSignalSpy written(&bench.board, &SimBoard::configWritten);
    const CliResult r
        = runCli({"config", "set", "over_voltage_mv=4300", "design_capacity_mah=12001",
                  "temp_lower_c=-40", "--port", bench.port()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // Capacity travels in steps of 2 mAh, so 12001 becomes 6000 steps, which is 12000 mAh. The
    // list shows the value that will really be sent, and a line of its own explains the difference
    // from what was typed.
    QCOMPARE(r.out,
             QString("temp_lower_c: -20 -> -40\n"
                     "design_capacity_mah: 10000 -> 12000\n"
                     "over_voltage_mv: 4200 -> 4300\n"
                     "design_capacity_mah: 12001 mAh travels as 12000 mAh\n"
                     "written and read back: 3 changes as sent\n"));
    // Read, write, read back.
    QCOMPARE(bench.requests.size(), 3);
    QCOMPARE(bench.configReads(), 2);
    QCOMPARE(bench.writes(), 1);
    // The middle request is the write, recognised by the 0x44 at byte 3, as in writeUnanswered.
    // Together with the counts above, this fixes the order of read, write and read back.
    QCOMPARE(quint8(bench.requests[1][3]), quint8(0x44));
    QCOMPARE(written.size(), 1);
    // The expected record is in wire units: 6000 steps of 2 mAh, and -400 tenths for -40 degrees.
    // Comparing the whole record also shows that the other fields were left alone. It is checked
    // both as received and as kept.
    ConfigRecord expected = SimBoard::defaultConfig();
    expected.overVoltageMv = 4300;
    expected.designCapacity2mAh = 6000;
    expected.tempLowerDeci = -400;
    QCOMPARE(written.first().at(0).value<ConfigRecord>(), expected);
    QCOMPARE(bench.board.config(), expected);
}

// A field not given travels exactly as the board reported it, in tenths or odd milliamps
// that whole units cannot spell; only the keys given change, and only they are listed.
void tst_CliProgram::configSetKeepsWhatIsNotGiven()
{
    Bench bench;
    ConfigRecord held = SimBoard::defaultConfig();
    // 605 and -205 tenths are 60.5 and -20.5 degrees. A record rebuilt from the whole degrees that
    // config get shows would carry 600 and -200, and the comparison with the held record below
    // would fail.
    held.tempUpperDeci = 605;
    held.tempLowerDeci = -205;
    held.chargeCutoff2mA = 101;
    bench.board.setConfig(held);
    QSignalSpy written(&bench.board, &SimBoard::configWritten);
    const CliResult r = runCli({"config", "set", "cycles=5", "--port", bench.port()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(r.out, QString("cycles: 128 -> 5\nwritten and read back: 1 change as sent\n"));
    QCOMPARE(written.size(), 1);
    // Starts from what the board held, not from the defaults, so a program that filled the missing
    // fields with defaults would be caught.
    ConfigRecord expected = held;
    expected.cycleCount = 5;
    QCOMPARE(written.first().at(0).value<ConfigRecord>(), expected);
}

// readFirst separates two kinds of mistake. A value that is no number, or an unknown key, is
// refused before the port is opened; a number out of range is refused after the configuration was
// read, since the limits of over_voltage_mv depend on the battery type.
void tst_CliProgram::configSetRefuses_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("readFirst"); // refused after the configuration read
    QTest::addColumn<QStringList>("messages"); // in this order

    QTest::newRow("unknown key") << QStringList {"colour=4"} << false
                                 << QStringList {"unknown key \"colour\"", "nothing was sent"};
    QTest::newRow("empty value") << QStringList {"cycles="} << false
                                 << QStringList {"cycles: an empty value is not a whole base-10 "
                                                 "number (accepted: 0 to 5000)"};
    // Blanks and line ends around a number are refused, not trimmed, here and in the row "blank".
    // The message quotes the value as it was given, newline included.
    QTest::newRow("trailing newline")
        << QStringList {"cycles=5\n"} << false
        << QStringList {"cycles: \"5\n\" is not a whole base-10 number"};
    QTest::newRow("fraction") << QStringList {"cycles=1.5"} << false
                              << QStringList {"cycles: \"1.5\" is not a whole base-10 number"};
    QTest::newRow("hex") << QStringList {"cycles=0x10"} << false
                         << QStringList {"cycles: \"0x10\" is not a whole base-10 number"};
    QTest::newRow("blank") << QStringList {"cycles= 5"} << false
                           << QStringList {"cycles: \" 5\" is not a whole base-10 number"};
    QTest::newRow("not KEY=VALUE")
        << QStringList {"cycles"} << false << QStringList {"\"cycles\" is not KEY=VALUE"};
    QTest::newRow("given twice") << QStringList {"cells=4", "cells=5"} << false
                                 << QStringList {"cells is given twice"};
    // Nothing has been read from the board at this stage, so its battery type is unknown and the
    // message lists the limits for both types. The out-of-range rows further down name just the
    // one that applies.
    QTest::newRow("over-voltage not a number")
        << QStringList {"over_voltage_mv=high"} << false
        << QStringList {"over_voltage_mv: \"high\" is not a whole base-10 number (accepted: 4000 "
                        "to 4450 mV for ternary lithium, 3500 to 3750 mV for lithium iron "
                        "phosphate)"};
    QTest::newRow("cycles out of range")
        << QStringList {"cycles=5001"} << true
        << QStringList {"cycles: 5001 is out of range (accepted: 0 to 5000)", "no write was sent"};
    QTest::newRow("no cells") << QStringList {"cells=0"} << true
                              << QStringList {"cells: 0 is out of range (accepted: 1 to 6)"};
    QTest::newRow("seven cells") << QStringList {"cells=7"} << true
                                 << QStringList {"cells: 7 is out of range (accepted: 1 to 6)"};
    // Twenty digits do not fit a 64-bit integer. It is a whole number all the same, so it must be
    // reported as out of range and quoted as typed, not be called no number or wrap round to
    // something acceptable.
    QTest::newRow("huge value") << QStringList {"temp_upper_c=99999999999999999999"} << true
                                << QStringList {"temp_upper_c: 99999999999999999999 is out of "
                                                "range (accepted: 55 to 75 °C)"};
    // 3600 would do for type 2, but the board holds type 1 and the command does not change it, so
    // the limits are 4000 to 4450.
    QTest::newRow("over-voltage of the board's type")
        << QStringList {"over_voltage_mv=3600"} << true
        << QStringList {"over_voltage_mv: 3600 is out of range (accepted: 4000 to 4450 mV for "
                        "ternary lithium)"};
    // The reverse case: 4400 suits the board's present type 1, but the same command sets type 2,
    // and the type given decides, with limits of 3500 to 3750.
    QTest::newRow("over-voltage of the type given")
        << QStringList {"battery_type=2", "over_voltage_mv=4400"} << true
        << QStringList {"over_voltage_mv: 4400 is out of range (accepted: 3500 to 3750 mV for "
                        "lithium iron phosphate)"};
    // All mistakes are reported in one go. They are given as under-voltage, temperature, type, and
    // must be listed as type, temperature, under-voltage, which the search in configSetRefuses
    // enforces.
    QTest::newRow("several, in the table's order")
        << QStringList {"under_voltage_mv=1999", "temp_upper_c=76", "battery_type=3"} << true
        << QStringList {"battery_type: 3 is out of range (accepted: 1 (ternary lithium) or 2 "
                        "(lithium iron phosphate))",
                        "temp_upper_c: 76 is out of range (accepted: 55 to 75 °C)",
                        "under_voltage_mv: 1999 is out of range (accepted: 2000 to 3200 mV)",
                        "no write was sent"};
}

void tst_CliProgram::configSetRefuses()
{
    QFETCH(QStringList, keys);
    QFETCH(bool, readFirst);
    QFETCH(QStringList, messages);

    Bench bench;
    OpenWatch opens(bench.port());
    const ConfigRecord before = bench.board.config();
    const CliResult r
        = runCli(QStringList {"config", "set"} + keys + QStringList {"--port", bench.port()});
    QCOMPARE(r.exitCode, 2);
    // Each search begins where the one before it found its text, so the messages must appear in
    // the order of the row. A message that is present but too early gives -1 and fails.
    int at = 0;
    for (const QString &m : messages) {
        at = r.err.indexOf(m, at);
        QVERIFY2(at >= 0, qPrintable(m + "\nin:\n" + r.err));
    }
    QVERIFY(r.out.isEmpty());
    QCOMPARE(bench.writes(), 0);
    // A refusal before the read leaves no request at all; one after it leaves exactly the read.
    // The opens are checked only in the first case, as reading the configuration takes an open.
    QCOMPARE(bench.configReads(), readFirst ? 1 : 0);
    QCOMPARE(bench.requests.size(), readFirst ? 1 : 0);
    if (!readFirst)
        QCOMPARE(opens.opens(), 0);
    QCOMPARE(bench.board.config(), before);
}

void tst_CliProgram::configSetDryRunAndNoChange()
{
    Bench bench;
    // A type the board does not have yet, with an over-voltage of that type: passes.
    const CliResult dry = runCli({"config", "set", "battery_type=2", "over_voltage_mv=3600",
                                  "--dry-run", "--port", bench.port()});
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(dry.out,
             QString("battery_type: 1 -> 2\nover_voltage_mv: 4200 -> 3600\n"
                     "dry run: nothing sent\n"));
    QCOMPARE(bench.writes(), 0);

    // Both values are what the board has already: 128 cycles, and 10001 mAh that comes to 5000
    // steps of 2 mAh, or 10000 mAh. Equality is judged on the values as they travel, so there is a
    // note about the rounding but no write.
    const CliResult same = runCli(
        {"config", "set", "cycles=128", "design_capacity_mah=10001", "--port", bench.port()});
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.out,
             QString("design_capacity_mah: 10001 mAh travels as 10000 mAh\n"
                     "nothing to change: the board holds these values\n"));
    QCOMPARE(bench.writes(), 0);
}

// The 3 set here is the board's own result and comes back in the message. The exit code 3 is the
// program's code for a refused write, as --help lists it; that the two numbers are equal has no
// meaning.
void tst_CliProgram::refusedWrite()
{
    Bench bench;
    bench.board.setWriteResult(3);
    const CliResult r = runCli({"config", "set", "cycles=200", "--port", bench.port()});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("the board refused the parameters (result 3)"), qPrintable(r.err));
    // The list of changes is printed before the write is tried, so it is there even when the board
    // refuses. Only the word "written" may be claimed after success.
    QVERIFY(r.out.contains("cycles: 128 -> 200\n"));
    QVERIFY(!r.out.contains("written"));
    QCOMPARE(bench.writes(), 1);
    QCOMPARE(bench.configReads(), 1); // no read-back after a refusal
}

// The board accepts the write but keeps another record, so only the read-back can find it out. One
// difference is in the key given and one in a key that was not, because the whole record is
// compared: 4999 steps against 5000 are 9998 against 10000 mAh.
void tst_CliProgram::readBackDiffers()
{
    Bench bench;
    ConfigRecord kept = SimBoard::defaultConfig();
    kept.cycleCount = 201;
    kept.designCapacity2mAh = 4999;
    bench.board.setStoreInstead(kept);
    const CliResult r = runCli({"config", "set", "cycles=200", "--port", bench.port()});
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains("cycles: sent 200, read back 201 (wire values 200 and 201)"),
             qPrintable(r.err));
    QVERIFY2(r.err.contains("design_capacity_mah: sent 10000, read back 9998 (wire values 5000 "
                            "and 4999)"),
             qPrintable(r.err));
    QVERIFY(!r.out.contains("written"));
    QCOMPARE(bench.configReads(), 2);
}

void tst_CliProgram::writeUnanswered()
{
    Bench bench;
    // The board goes silent only when the write arrives, so the read ahead of it is still
    // answered. Silent from the start, it would fail that read, no write would go out, and the
    // message under test could not appear.
    connect(&bench.board, &SimBoard::requestReceived, &bench.board, [&](const QByteArray &f) {
        if (quint8(f[3]) == 0x44)
            bench.board.setFault(SimBoard::Fault::Silent);
    });
    const CliResult r
        = runCli({"config", "set", "cycles=200", "--timeout", "500", "--port", bench.port()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("no answer from"), qPrintable(r.err));
    // Without an answer the program cannot know whether the values were kept, so it must say just
    // that and claim neither success nor failure of the write.
    QVERIFY2(r.err.contains("the write went out and may or may not have been kept"),
             qPrintable(r.err));
}

// A file saved from one module is compared with config get --json, loaded back onto the same
// module and then onto another one. The name "-" sends the same object to standard output.
void tst_CliProgram::configSaveAndLoad()
{
    QTemporaryDir dir;
    Bench bench;
    const QString file = dir.filePath("module.json");
    const CliResult save = runCli({"config", "save", file, "--port", bench.port()});
    QCOMPARE(save.exitCode, 0);
    const QByteArray bytes = readText(file).toUtf8();
    // Guards the comparison that follows, as an empty file would parse to an empty object.
    QVERIFY(!bytes.isEmpty());
    const CliResult get = runCli({"config", "get", "--json", "--port", bench.port()});
    QCOMPARE(QJsonDocument::fromJson(bytes).object(), parseObject(get.out));
    const CliResult toStdout = runCli({"config", "save", "-", "--port", bench.port()});
    QCOMPARE(parseObject(toStdout.out), parseObject(get.out));

    // Loading it onto the board it came from changes nothing.
    const CliResult same = runCli({"config", "load", file, "--port", bench.port()});
    QCOMPARE(same.exitCode, 0);
    QVERIFY(same.out.contains("nothing to change"));
    QCOMPARE(bench.writes(), 0);

    // Onto another module: written and read back.
    Bench other;
    // Two fields differ from the saved file, so just two of the eleven keys in it may be listed.
    // 1000 steps of 2 mA show as 2000 mA, and the saved value is 5000. In the end both boards must
    // hold the same record.
    ConfigRecord different = SimBoard::defaultConfig();
    different.cycleCount = 7;
    different.chargeMax2mA = 1000;
    other.board.setConfig(different);
    const CliResult load = runCli({"config", "load", file, "--port", other.port()});
    QCOMPARE(load.exitCode, 0);
    QCOMPARE(load.out,
             QString("cycles: 7 -> 128\ncharge_max_ma: 2000 -> 5000\n"
                     "written and read back: 2 changes as sent\n"));
    QCOMPARE(other.board.config(), bench.board.config());
}

// The file holds two keys only: a file need not be complete, and what it leaves out is not listed
// as a change. The dry run still reads the configuration once, because the old values on the left
// of each arrow come from the board.
void tst_CliProgram::configLoadDryRun()
{
    QTemporaryDir dir;
    const QString file = writeTestFile(
        dir, "module.json",
        QJsonDocument(QJsonObject {{"cycles", 200}, {"charge_max_ma", 3000}}).toJson());
    Bench bench;
    const ConfigRecord before = bench.board.config();
    const CliResult r = runCli({"config", "load", file, "--dry-run", "--port", bench.port()});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
             QString("cycles: 128 -> 200\ncharge_max_ma: 5000 -> 3000\n"
                     "dry run: nothing sent\n"));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QCOMPARE(bench.configReads(), 1);
    QCOMPARE(bench.writes(), 0);
    QCOMPARE(bench.board.config(), before);
}

// Covers files that cannot be read, that are no JSON, or that are JSON of the wrong shape, and
// then values of each wrong type. JSON's own types matter here: "4" in quotes is a string and is
// refused, though config set takes its numbers as text.
void tst_CliProgram::configLoadRefuses_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QString>("message");

    const QByteArray whole = QJsonDocument(QJsonObject {{"cells", 4}, {"cycles", 200}}).toJson();
    QTest::newRow("no such file") << QByteArray() << "cannot read";
    QTest::newRow("malformed") << QByteArray("{\"cells\" 4}") << "is not valid JSON";
    QTest::newRow("truncated") << whole.left(whole.size() / 2) << "is not valid JSON";
    QTest::newRow("a list") << QByteArray("[4, 200]") << "holds no JSON object";
    // Qt 5 reads no document that is not an object or a list.
    QTest::newRow("a string") << QByteArray("\"cells=4\"") << "is not valid JSON";
    QTest::newRow("no keys") << QByteArray("{}") << "has no configuration keys";
    // QJsonDocument keeps one value for a repeated key and reports no error, so the object it
    // returns does not show the repetition. These two rows require the program to notice it all
    // the same.
    QTest::newRow("duplicate key")
        << QByteArray("{\"cells\": 4, \"cycles\": 1, \"cells\": 5}") << "cells is given twice";
    QTest::newRow("duplicate key, escaped")
        << QByteArray("{\"cells\": 4, \"cel\\u006cs\": 4}") << "cells is given twice";
    QTest::newRow("unknown key") << QByteArray("{\"cells\": 4, \"colour\": 1}")
                                 << "unknown key \"colour\"";
    QTest::newRow("string value") << QByteArray("{\"cells\": \"4\"}")
                                  << "cells: a string is not a whole base-10 number";
    QTest::newRow("fraction") << QByteArray("{\"cycles\": 12.5}")
                              << "cycles: 12.5 is not a whole base-10 number";
    QTest::newRow("boolean") << QByteArray("{\"cells\": true}")
                             << "cells: true or false is not a whole base-10 number";
    QTest::newRow("null") << QByteArray("{\"cells\": null}") << "cells: null is not a whole";
    QTest::newRow("nested") << QByteArray("{\"cells\": [4]}") << "cells: a list is not a whole";
}

void tst_CliProgram::configLoadRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    QTemporaryDir dir;
    // For the row without content the path is named but no file is created there.
    const QString file = content.isEmpty() ? dir.filePath("module.json")
                                           : writeTestFile(dir, "module.json", content);
    Bench bench;
    OpenWatch opens(bench.port());
    // In contrast to the range checks of config set, everything wrong with a file in this table is
    // found before the board's port is opened.
    const QString problem = refusedUntouched(
        runCli({"config", "load", file, "--port", bench.port()}), message, opens, bench);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_CliProgram::watchRows_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<SimBoard::Fault>("fault");
    QTest::addColumn<QString>("interval");
    // The last row's interval of 0.4 s is longer than the gap of 200 ms set in watchRows, which
    // leaves room for the extra bytes between two polls; at 0.2 s they could run into the next
    // answer.
    QTest::newRow("CSV") << false << SimBoard::Fault::None << "0.2";
    QTest::newRow("JSON lines") << true << SimBoard::Fault::None << "0.2";
    // They come after the poll has its answer and before the next poll: no part of its
    // answer.
    QTest::newRow("bytes after each answer") << false << SimBoard::Fault::Following << "0.4";
}

void tst_CliProgram::watchRows()
{
    QFETCH(bool, json);
    QFETCH(SimBoard::Fault, fault);
    QFETCH(QString, interval);
    QTemporaryDir dir;
    Bench bench;
    // Each status answer gets a remaining capacity one higher than the last, beginning at 1000.
    // That tells the rows apart: 1000, 1001, 1002 means three polls, none of them lost or shown
    // twice.
    numberStatusAnswers(bench.board);
    bench.board.setFault(fault);
    bench.board.setExtraGapMs(200);
    const QString csv = dir.filePath("log.csv");
    QStringList args {"watch", "--count", "3",      "--interval", interval,
                      "--csv", csv,       "--port", bench.port()};
    if (json)
        args << "--json";
    const CliResult r = runCli(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    const QString logged = readText(csv);
    // Columns used below: 0 is the time, 1 the number of cells, 2 to 7 the cell voltages, 12 the
    // remaining capacity and 15 the temperature. With four cells the columns 6 and 7 stay empty,
    // so the later columns keep their places.
    QList<QStringList> rows;
    const QString problems = csvProblems(logged, &rows);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rows[i][12], QString::number(1000 + i));
    QCOMPARE(rows[0][1], QString("4"));
    QVERIFY(rows[0][6].isEmpty() && rows[0][7].isEmpty()); // cells 5 and 6
    QCOMPARE(rows[0][15], QString("25.3"));

    if (!json) {
        QCOMPARE(r.out, logged); // standard output carries the same CSV
        return;
    }
    const QStringList lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = parseObject(lines[i]);
        // The ten keys of a status object and the time. Its time must equal that of the same row
        // in the file, as both describe one poll.
        QCOMPARE(o.size(), 11);
        QVERIFY(isIsoTime(o.value("time").toString()));
        QCOMPARE(o.value("remaining_capacity_mah").toInt(), 1000 + i);
        QCOMPARE(o.value("time").toString(), rows[i][0]);
    }
}

// The board hangs up between two polls and comes back under a new pseudo-terminal, which
// the path given with --port (a link, as /dev/serial/by-id/ has) leads to again.
void tst_CliProgram::watchThroughVanishAndReturn()
{
    QTemporaryDir dir;
    Bench bench;
    numberStatusAnswers(bench.board);
    const QString link = dir.filePath("board");
    const QString csv = dir.filePath("log.csv");
    QVERIFY(QFile::link(bench.port(), link));
    CliProcess watch(
        {"watch", "--interval", "0.2", "--timeout", "2000", "--csv", csv, "--port", link});
    // The header line is not a row. The maximum keeps the count at zero while the file is missing
    // or still empty, where it would otherwise be -1.
    const auto rowsInFile = [&] {
        return std::max(0, lineCount(readText(csv)) - 1);
    };
    QVERIFY(watch.waitFor([&] { return rowsInFile() >= 2; }));

    const QString firstPort = bench.port();
    // Unplugged, the board's link goes with it, as udev's does: left behind, it would lead
    // the watch to whichever process gets the pty's number next.
    QVERIFY(QFile::remove(link));
    bench.board.vanish();
    QVERIFY2(watch.waitFor([&] { return watch.err.contains("looking for the board again"); }),
             qPrintable(watch.err));
    QVERIFY(watch.err.contains(QString("%1 is gone").arg(link)));
    // Counted only after the loss was reported, so the rows awaited further down must come from
    // the board after its return.
    const int rowsBefore = rowsInFile();

    QVERIFY(bench.board.reappear());
    // The return proves something only if the terminal's name has changed. With the old name a
    // program that remembered the resolved device, and not the link, would find the board again
    // too.
    QVERIFY(bench.port() != firstPort);
    QVERIFY(QFile::link(bench.port(), link));
    QVERIFY2(watch.waitFor([&] { return rowsInFile() >= rowsBefore + 3; }), qPrintable(watch.err));
    QVERIFY(watch.err.contains(QString("the board is back on %1").arg(link)));

    // QProcess::terminate sends SIGTERM, on which watch is to end cleanly with exit code 0, also
    // after it has lost and found its board.
    watch.process.terminate();
    QVERIFY(watch.finish());
    QCOMPARE(watch.process.exitCode(), 0);

    const QString logged = readText(csv);
    QList<QStringList> rows;
    const QString problems = csvProblems(logged, &rows);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // Every row is a different answer, in order; missing are at most the one in flight at
    // the hang-up and those reported as late.
    int skipped = 0;
    // A step of 1 between neighbours means nothing is missing; 1004 followed by 1006 is a step of
    // 2 and counts as one skipped. A step of 0 would be an answer logged twice, and a negative one
    // rows out of order.
    for (int i = 1; i < rows.size(); ++i) {
        const int step = rows[i][12].toInt() - rows[i - 1][12].toInt();
        QVERIFY2(step >= 1, qPrintable(rows[i].join(',')));
        skipped += step - 1;
    }
    QVERIFY2(skipped <= 1 + watch.err.count("no answer from") + watch.err.count("no valid status"),
             qPrintable(watch.err));
    QCOMPARE(watch.out, logged);
}

void tst_CliProgram::watchStopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    // The signal has to work both in the pause between polls and in the middle of a wait for an
    // answer.
    QTest::addColumn<bool>("midRequest"); // the board is silent: the signal meets a wait for it

    QTest::newRow("SIGTERM between polls") << int(SIGTERM) << false;
    QTest::newRow("SIGINT between polls") << int(SIGINT) << false;
    QTest::newRow("SIGTERM while waiting for an answer") << int(SIGTERM) << true;
    // No clean end; what was shown before is in the file all the same.
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

void tst_CliProgram::watchStopsOnSignal()
{
    QFETCH(int, signal);
    QFETCH(bool, midRequest);

    QTemporaryDir dir;
    Bench bench;
    const QString csv = dir.filePath("log.csv");
    CliProcess watch(
        {"watch", "--interval", "0.2", "--timeout", "20000", "--csv", csv, "--port", bench.port()});
    // Three lines are the header and two rows, so the watch is well under way and there is
    // something in the log that could be lost.
    QVERIFY(watch.waitFor([&] { return lineCount(watch.out) >= 3; }));
    // Once a further request has arrived at the silent board, the program is waiting for an answer
    // that will not come. Its timeout is 20 seconds, so an end within the 5 seconds allowed below
    // shows that the signal cut the wait short.
    if (midRequest) {
        bench.board.setFault(SimBoard::Fault::Silent);
        const int seen = bench.requests.size();
        QTRY_VERIFY(bench.requests.size() > seen);
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(watch.process.processId()), signal);
    QVERIFY(watch.finish());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(csvProblems(watch.out).isEmpty(), qPrintable(watch.out));
    const QString logged = readText(csv);
    // The kill may fall between the two places a row is written to, so the file may lag behind by
    // one line but must otherwise be the beginning of what was printed. From at least three lines
    // shown follow at least two in the file.
    if (signal == SIGKILL) {
        QCOMPARE(watch.process.exitStatus(), QProcess::CrashExit);
        // A row goes to standard output first, then to the file.
        QVERIFY2(csvProblems(logged).isEmpty(), qPrintable(logged));
        QVERIFY(watch.out.startsWith(logged));
        QVERIFY(lineCount(watch.out) - lineCount(logged) <= 1);
        QVERIFY(lineCount(logged) >= 2);
        return;
    }
    QCOMPARE(watch.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.process.exitCode(), 0);
    QCOMPARE(logged, watch.out);
}

// A log of the same columns goes on; a file of other content is left alone.
void tst_CliProgram::watchContinuesItsLog()
{
    // The same command runs twice on one file: two rows and two more make four, under a single
    // header. Starting the file afresh would leave two.
    QTemporaryDir dir;
    Bench bench;
    const QString csv = dir.filePath("log.csv");
    const QStringList args {"watch", "--count", "2",      "--interval", "0.1",
                            "--csv", csv,       "--port", bench.port()};
    QCOMPARE(runCli(args).exitCode, 0);
    QCOMPARE(runCli(args).exitCode, 0);
    QList<QStringList> rows;
    const QString problems = csvProblems(readText(csv), &rows);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(rows.size(), 4);

    const QString notes = writeTestFile(dir, "notes.txt", "my notes\n");
    // A file of other content must be refused before the first poll, so the number of requests
    // stays where the two good runs left it, and the file's text is compared in full afterwards.
    const int seen = bench.requests.size();
    const CliResult refused
        = runCli({"watch", "--count", "1", "--csv", notes, "--port", bench.port()});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("is not a log of these columns"), qPrintable(refused.err));
    QCOMPARE(bench.requests.size(), seen);
    QCOMPARE(readText(notes), QString("my notes\n"));
}

// Gives the tests a QCoreApplication and thus the event loop that the simulated boards and the
// child processes need, without asking for a display. The class is defined in a source file, so
// its moc output has to be included below it.
QTEST_GUILESS_MAIN(tst_CliProgram)
#include "tst_cli_program.moc"
