// The parts of tessamo-cli that need no port: the command line, the checks of given
// parameters and what they plan, the comparison of a read-back, and the reasons given for
// a port that cannot be opened.

#include "board/simboard.h"
#include "tools/cli/configedit.h"
#include "tools/cli/format.h"
#include "tools/cli/logfile.h"
#include "tools/cli/options.h"
#include "tools/cli/portcheck.h"
#include "tools/cli/stop.h"
#include "tools/cli/writeplan.h"

#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>

using ParamTable::ConfigRecord;
using ParamTable::Field;

// QTest::addColumn and QFETCH carry values in a QVariant, which needs both types declared as
// metatypes. The macro has to stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(Cli::OpenFailure)
Q_DECLARE_METATYPE(Cli::LogStart)

namespace {

ConfigRecord boardConfig()
{
    return SimBoard::defaultConfig(); // type 1, 4 cells, over-voltage 4200 mV
}

// Turns "key=value" words into assignments for planWrite(). Bad words end the run through
// qFatal(), because QVERIFY returns without a value and cannot be used in a function that returns
// one. Ranges are not judged at this point: "cells=7" gets through and is refused only by the
// plan.
QList<Cli::Assignment> given(const QStringList &words)
{
    const Cli::Assignments a = Cli::parseAssignments(words);
    if (!a.errors.isEmpty())
        qFatal("%s", qPrintable(a.errors.join('\n')));
    return a.items;
}

} // namespace

// The slots call the Cli functions directly in this process and share no members, so they can run
// alone or in any order. Rows with _data name the input and the full expected result.
class tst_CliUnits : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void commandTableDrivesEverything();

    void plan_data();
    void plan();
    void planKeepsWhatIsNotGiven();
    void readBack();

    void reasons_data();
    void reasons();

    void stopRequest_data();
    void stopRequest();
    void logStart_data();
    void logStart();
};

// Every row states all three numbers, so the defaults of 1000 ms, 2000 ms and 0 are checked again
// wherever an option is not given.
void tst_CliUnits::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("command"); // its words; empty: the help
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("count");

    QTest::newRow("defaults") << QStringList {"status"} << "status" << 1000 << 2000 << 0;
    // The units differ: --interval is in seconds, so 0.5 becomes 500 ms, while --timeout is
    // already in milliseconds.
    QTest::newRow("watch options")
        << QStringList {"watch", "--interval", "0.5", "--count", "10", "--timeout", "250"}
        << "watch" << 250 << 500 << 10;
    // 3000 has to be taken as the value of --timeout, not as the first word of the command.
    QTest::newRow("options before the command")
        << QStringList {"--timeout", "3000", "config", "get"} << "config get" << 3000 << 2000 << 0;
    // The minus sign comes after the equals sign, so the word must reach the assignments whole and
    // not be read as an option.
    QTest::newRow("negative values are values")
        << QStringList {"config", "set", "temp_lower_c=-40"} << "config set" << 1000 << 2000 << 0;
    // Asking for help wins over the command named before it: the parsed command is then null.
    QTest::newRow("help") << QStringList {"status", "-h"} << QString() << 1000 << 2000 << 0;
}

void tst_CliUnits::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, command);
    QFETCH(int, timeoutMs);
    QFETCH(int, intervalMs);
    QFETCH(int, count);

    const Cli::Parsed p = Cli::parseArguments(args);
    QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
    // The command pointer is null for help, so it is tested before its name is read. An empty name
    // stands for that case, and the next line ties the help flag to it.
    QCOMPARE(p.options.command ? p.options.command->name() : QString(), command);
    QCOMPARE(p.options.help, command.isEmpty());
    QCOMPARE(p.options.timeoutMs, timeoutMs);
    QCOMPARE(p.options.intervalMs, intervalMs);
    QCOMPARE(p.options.count, count);
    if (command == "config set")
        QCOMPARE(p.options.assignments, QStringList {"temp_lower_c=-40"});
}

// Each row is found by its words, shown in the help, and takes exactly its own options.
void tst_CliUnits::commandTableDrivesEverything()
{
    const QString help = Cli::helpText();
    // Every option the table may allow has to be in this list. One that is left out is never tried
    // against any row, neither as taken nor as refused.
    const QStringList everyOption {"port",  "timeout", "json",    "all",  "interval",
                                   "count", "csv",     "dry-run", "force"};
    QSet<QString> names;
    for (const Cli::CommandRow &row : Cli::commandTable()) {
        // A command is found by its words, so two rows of the same name would leave one out of
        // reach.
        QVERIFY2(!names.contains(row.name()), qPrintable(row.name()));
        names << row.name();
        QVERIFY2(help.contains("  " + row.usage()), qPrintable(row.usage()));
        // Starts from the bare command and adds the least operand its kind needs, so that the
        // parse succeeds before any option is tried. The file named is never created: parsing does
        // not look for it.
        QStringList words = row.words;
        if (row.operands == Cli::Operands::OneFile)
            words << "file.json";
        if (row.operands == Cli::Operands::Assignments)
            words << "cells=4";
        const Cli::Parsed p = Cli::parseArguments(words);
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        // Compares addresses, not contents. It holds only while commandTable() hands out the same
        // rows on each call and the loop takes them by reference.
        QCOMPARE(p.options.command, &row);
        // Such a row parses its own words, so the options of the table do not apply to it and the
        // option loop is skipped. Even --port with its value must arrive untouched and in order.
        if (row.operands == Cli::Operands::Own) {
            // Its words, options included, go to it as they are.
            const QStringList rest {"profile.json", "--json", "--port", "x"};
            const Cli::Parsed own = Cli::parseArguments(words + rest);
            QVERIFY2(own.error.isEmpty(), qPrintable(own.error));
            QCOMPARE(own.options.rest, rest);
            continue;
        }
        for (const QString &option : everyOption) {
            // Gives each option a value of the right form: "1" for interval, count and timeout,
            // "x" for port and csv, none for the switches. A wrong form would fail for its own
            // reason and hide whether the row takes the option.
            const QStringList value = QStringList {"interval", "count"}.contains(option)
                ? QStringList {"1"}
                : (QStringList {"port", "timeout", "csv"}.contains(option)
                       ? QStringList {option == "timeout" ? "1" : "x"}
                       : QStringList {});
            const Cli::Parsed withOption
                = Cli::parseArguments(words + QStringList {"--" + option} + value);
            // One option at a time, checked both ways: an option the row lists must parse, and one
            // it does not list must fail with a message naming the command and the option.
            QCOMPARE(withOption.error.isEmpty(), row.options.contains(option));
            if (!row.options.contains(option))
                QCOMPARE(withOption.error, row.name() + " takes no --" + option);
        }
    }
    // The keys come from the parameter table.
    for (const ParamTable::Parameter &p : ParamTable::parameters())
        QVERIFY2(help.contains(QString(p.key)), p.key);
    // Fixed pieces of the help, compared literally; a change of wording there has to be made here
    // as well.
    QVERIFY(help.contains("battery_type (1 ternary lithium, 2 lithium iron phosphate)"));
    QVERIFY(help.contains("USB 2E88:4603, 115200 8N1"));
}

void tst_CliUnits::plan_data()
{
    QTest::addColumn<quint8>("boardType"); // what the board reports
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("failures"); // key names, in checking order

    // Together with the next row this pins both sides of several ranges: charge_max_ma passes at
    // 100 and fails at 99, design_capacity_mah passes at 62000 and fails at 62001.
    QTest::newRow("ends of the ranges pass")
        << quint8(1) << QStringList {"cycles=5000",       "temp_upper_c=55",
                                     "temp_lower_c=-40",  "design_capacity_mah=62000",
                                     "charge_max_ma=100", "charge_cutoff_ma=0"}
        << QStringList {};
    // All six failures are expected, so the check must not stop at the first one.
    QTest::newRow("one past each end fails")
        << quint8(1) << QStringList {"cycles=-1",        "temp_upper_c=76",
                                     "temp_lower_c=1",   "design_capacity_mah=62001",
                                     "charge_max_ma=99", "discharge_max_ma=50001"}
        << QStringList {"cycles",        "temp_upper_c",    "temp_lower_c", "design_capacity_mah",
                        "charge_max_ma", "discharge_max_ma"};
    QTest::newRow("over-voltage by the reported type")
        << quint8(2) << QStringList {"over_voltage_mv=4400"} << QStringList {"over_voltage_mv"};
    // The over-voltage is judged by the battery type of the same call, not by type 1 as the board
    // reports it. Checking against the old record would break changing both at once.
    QTest::newRow("over-voltage by the type given")
        << quint8(1) << QStringList {"battery_type=2", "over_voltage_mv=3700"} << QStringList {};
    // The window starts from type 0 when the board reports none it knows: the type check
    // fails and the over-voltage goes unchecked.
    QTest::newRow("unknown type reported")
        << quint8(0) << QStringList {"over_voltage_mv=9000"} << QStringList {"battery_type"};
    QTest::newRow("cells") << quint8(1) << QStringList {"cells=7"} << QStringList {"cells"};
}

void tst_CliUnits::plan()
{
    QFETCH(quint8, boardType);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, failures);

    // The record has the reported type and otherwise default values, so a failure comes from the
    // words given or, for type 0, from the board itself.
    const ConfigRecord current = SimBoard::defaultConfig(boardType);
    const QList<Cli::Assignment> items = given(keys);
    const Cli::WritePlan plan = Cli::planWrite(current, items);
    QStringList failed;
    for (Field f : plan.failed)
        failed << ParamTable::parameter(f).key;
    QCOMPARE(failed, failures);
    // The texts and the fields run in parallel: the entry at an index of plan.failures must speak
    // of the field at the same index of plan.failed, which the key at its start shows.
    QCOMPARE(plan.failures.size(), failures.size());
    for (int i = 0; i < failures.size(); ++i)
        QVERIFY2(plan.failures[i].startsWith(failures[i] + ": "), qPrintable(plan.failures[i]));
    // With type 0 nobody gave the battery type, so the message must say that the refused value is
    // the board's.
    if (boardType == 0)
        QVERIFY2(plan.failures.first().endsWith("; this is the board's value"),
                 qPrintable(plan.failures.first()));
}

// Only the fields given change; every other travels as the board reported it, tenths and
// odd milliamps included, and is checked as it travels.
void tst_CliUnits::planKeepsWhatIsNotGiven()
{
    ConfigRecord current = boardConfig();
    // 605 is 60.5 degrees, a value that whole degrees cannot hold. A plan that went through whole
    // units would send 600 or 610 and change a setting nobody named.
    current.tempUpperDeci = 605;
    current.chargeCutoff2mA = 101;
    // The capacity travels in steps of 2 mAh: 10001 / 2 is 5000 in whole numbers, which is 10000
    // mAh. The rounding is not refused but told in a line of its own.
    const Cli::WritePlan plan
        = Cli::planWrite(current, given({"design_capacity_mah=10001", "cycles=129"}));
    QVERIFY(plan.passed());
    QCOMPARE(
        Cli::changeLines(plan),
        QStringList({"cycles: 128 -> 129", "design_capacity_mah: 10001 mAh travels as 10000 mAh"}));
    QCOMPARE(int(plan.record.designCapacity2mAh), 5000);
    QCOMPARE(int(plan.record.tempUpperDeci), 605);
    QCOMPARE(int(plan.record.chargeCutoff2mA), 101);
    // Two lines are printed but only cycles is a change: the rounded capacity does not count as
    // one.
    QCOMPARE(plan.changes.size(), 1);

    // A value not given that is outside its range on the wire fails as the board's value,
    // even where its whole units would pass (-40.5 degrees is -40 in whole units).
    current.tempLowerDeci = -405;
    const Cli::WritePlan outside = Cli::planWrite(current, given({"cycles=129"}));
    // The upper limit of 60.5 degrees is still in the record and passes, so only the lower one is
    // named.
    QCOMPARE(outside.failed, QList<Field>({Field::TempLower}));
    QCOMPARE(outside.failures,
             QStringList({"temp_lower_c: -40.5 is out of range (accepted: -40 to 0 °C); this is "
                          "the board's value"}));
}

// The comparison works on wire values: -200 and -205 differ by half a degree, which whole degrees
// would lose. Equal records give an empty list, and each field that differs gives one line.
void tst_CliUnits::readBack()
{
    ConfigRecord sent = boardConfig();
    QVERIFY(Cli::compareReadBack(sent, sent).isEmpty());
    ConfigRecord read = sent;
    read.tempLowerDeci = -205;
    read.overVoltageMv = 4201;
    QCOMPARE(Cli::compareReadBack(sent, read),
             QStringList({"temp_lower_c: sent -20, read back -20.5 (wire values -200 and -205)",
                          "over_voltage_mv: sent 4200, read back 4201 (wire values 4200 and "
                          "4201)"}));
    // The third argument only changes the wording, "read before" in place of "sent". value(0)
    // yields an empty string for an empty list, so a missing line fails the comparison instead of
    // reading past the end.
    QCOMPARE(Cli::compareReadBack(sent, read, Cli::ReadBackOf::FirstRead).value(0),
             QString("temp_lower_c: read before -20, read back -20.5 (wire values -200 and -205)"));
}

// Each row fills an OpenFailure by hand, so no real port, group or lock file is needed. The texts
// listed are pieces that must occur; the answer may say more around them.
void tst_CliUnits::reasons_data()
{
    QTest::addColumn<Cli::OpenFailure>("failure");
    QTest::addColumn<QStringList>("says");

    Cli::OpenFailure denied;
    denied.problem = Cli::OpenProblem::PermissionDenied;
    denied.path = "/dev/ttyACM0";
    // Filled by position: a member added to or moved in the struct needs this list changed with
    // it. The rows that follow copy this failure and change only what sets them apart.
    denied.access = {"crw-rw----", "root", "dialout", true, "ada", false, false, false};
    QTest::newRow("not in dialout, no rule")
        << denied
        << QStringList {
               "permission denied: /dev/ttyACM0 is crw-rw---- root:dialout, and this user (ada) "
               "may not read and write it.",
               "Members of the dialout group may open it: sudo usermod -aG dialout ada, "
               "then log out and in again.",
               "The udev rule /lib/udev/rules.d/70-tessamo.rules from the tessamo package "
               "(TAG+=\"uaccess\") is not installed"};

    // The group already lists the user but the running session lacks it, so the advice is to log
    // in again and not to run usermod.
    Cli::OpenFailure joined = denied;
    joined.access.groupListsUser = true;
    joined.access.udevRuleInstalled = true;
    QTest::newRow("joined since logging in, rule installed")
        << joined
        << QStringList {"ada has been added to the dialout group since logging in: log out and "
                        "in again to get its access.",
                        "The udev rule /lib/udev/rules.d/70-tessamo.rules (TAG+=\"uaccess\") is "
                        "installed: it gives the user logged in at this machine's seat access "
                        "once the board is unplugged and plugged in again"};

    // Joining the group would not help with this mode, so that advice must give way. The mode text
    // and groupMayUse are set separately; neither is worked out from the other here.
    Cli::OpenFailure ownerOnly = denied;
    ownerOnly.access.mode = "crw-------";
    ownerOnly.access.groupMayUse = false;
    QTest::newRow("owner only") << ownerOnly << QStringList {"Only root may open it as it stands."};

    Cli::OpenFailure busy;
    busy.problem = Cli::OpenProblem::Busy;
    busy.path = "/dev/ttyACM0";
    // The second holder has no lock file, so its part of the sentence has to leave out that phrase
    // and not print an empty path.
    busy.holders = {{4242, "minicom", "/run/lock/LCK..ttyACM0"}, {4343, "cat", QString()}};
    QTest::newRow("busy") << busy
                          << QStringList {"busy: held by process 4242 (minicom), lock file "
                                          "/run/lock/LCK..ttyACM0, and by process 4343 (cat); "
                                          "close that program first."};
    // With no holder known the text must not name a process, but still give the path for the
    // command to run as root.
    Cli::OpenFailure unseen = busy;
    unseen.holders.clear();
    QTest::newRow("busy, holder not visible")
        << unseen
        << QStringList {"busy: another program has it open, and this user cannot see "
                        "which (as root: fuser -v /dev/ttyACM0)."};

    Cli::OpenFailure missing;
    missing.problem = Cli::OpenProblem::Missing;
    missing.path = "/dev/ttyACM3";
    QTest::newRow("missing") << missing
                             << QStringList {"no such device: /dev/ttyACM3 is not there"};
    // No path is set: for a problem of no known kind the text rests on what the system said.
    Cli::OpenFailure other;
    other.problem = Cli::OpenProblem::Other;
    other.systemText = "Input/output error";
    QTest::newRow("other") << other << QStringList {"the system says: Input/output error."};
}

void tst_CliUnits::reasons()
{
    QFETCH(Cli::OpenFailure, failure);
    QFETCH(QStringList, says);
    const QString text = Cli::describeOpenFailure(failure);
    for (const QString &s : says)
        QVERIFY2(text.contains(s), qPrintable(text));
}

// Without letFinish the first request is urgent at once. With it the first only asks, and the
// second turns urgent. In both cases further requests send no more signals.
void tst_CliUnits::stopRequest_data()
{
    QTest::addColumn<bool>("letFinish");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("urgent");
    QTest::addColumn<int>("urgentSignals");

    QTest::newRow("none") << false << 0 << false << 0;
    QTest::newRow("one ends the work at once") << false << 1 << true << 1;
    QTest::newRow("two: still one urgent signal") << false << 2 << true << 1;
    QTest::newRow("work finishing: one waits") << true << 1 << false << 0;
    QTest::newRow("work finishing: the second is urgent") << true << 2 << true << 1;
    QTest::newRow("work finishing: a third changes nothing") << true << 3 << true << 1;
}

void tst_CliUnits::stopRequest()
{
    QFETCH(bool, letFinish);
    QFETCH(int, requests);
    QFETCH(bool, urgent);
    QFETCH(int, urgentSignals);

    Cli::StopRequest stop;
    // The mode is set and both spies are connected before the first request, since a spy records
    // only the signals sent after it was made.
    stop.letWorkFinish(letFinish);
    QSignalSpy requested(&stop, &Cli::StopRequest::requested);
    QSignalSpy urgentSpy(&stop, &Cli::StopRequest::urgent);
    for (int i = 0; i < requests; ++i)
        stop.request();
    QCOMPARE(stop.isRequested(), requests > 0);
    // However many requests come, requested is sent once; three of them still give a size of 1.
    QCOMPARE(requested.size(), requests > 0 ? 1 : 0);
    QCOMPARE(stop.isUrgent(), urgent);
    QCOMPARE(urgentSpy.size(), urgentSignals);
}

// The log is only added to when its first line is exactly the header. A last byte other than a
// newline means that a row, or the header itself, was cut, and gives ContinueAfterCut. Everything
// else that is not empty is Foreign.
void tst_CliUnits::logStart_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Cli::LogStart>("start");

    const QByteArray h = "time,cells";
    using L = Cli::LogStart;
    QTest::newRow("empty") << QByteArray() << L::Empty;
    QTest::newRow("header only") << h + "\n" << L::Continue;
    QTest::newRow("header and rows") << h + "\n1,2\n3,4\n" << L::Continue;
    // The carriage return after the header is accepted as part of the line end, not taken for a
    // longer first line.
    QTest::newRow("windows line ends") << h + "\r\n1,2\r\n" << L::Continue;
    QTest::newRow("last row cut") << h + "\n1,2\n3," << L::ContinueAfterCut;
    // Without its newline the whole header still counts as the log's own, unlike the cut header in
    // the last row, where "time" alone is too little to tell.
    QTest::newRow("header without its newline") << h << L::ContinueAfterCut;
    QTest::newRow("longer first line") << h + ",more\n1,2,3\n" << L::Foreign;
    QTest::newRow("header as a prefix") << h + "x" << L::Foreign;
    QTest::newRow("other text") << QByteArray("my notes\n") << L::Foreign;
    QTest::newRow("blank first line") << "\n" + h + "\n" << L::Foreign;
    QTest::newRow("cut header") << h.left(4) << L::Foreign;
}

// As the log is read: the head only, its size and its last byte.
void tst_CliUnits::logStart()
{
    QFETCH(QByteArray, content);
    QFETCH(Cli::LogStart, start);
    const QByteArray header = "time,cells";
    // Two bytes more than the header are enough to tell "\n" and "\r\n" from a first line that
    // goes on: 12 bytes for this header of 10. The call below takes the last byte separately and
    // passes '\0' for an empty log, because back() must not be called on an empty array.
    const QByteArray head = content.left(header.size() + 2);
    QCOMPARE(
        Cli::judgeLogStart(head, content.size(), content.isEmpty() ? '\0' : content.back(), header),
        start);
}

QTEST_GUILESS_MAIN(tst_CliUnits)
#include "tst_cli_units.moc"
