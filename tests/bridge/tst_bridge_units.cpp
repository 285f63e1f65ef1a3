// The bridge's pure parts: ids, alarms, the state object, discovery configs and options.

#include "board/simboard.h"
#include "tools/bridge/alarms.h"
#include "tools/bridge/boardid.h"
#include "tools/bridge/discovery.h"
#include "tools/bridge/mqttlink.h"
#include "tools/bridge/options.h"
#include "tools/bridge/places.h"
#include "tools/bridge/quantities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mosquitto.h>

using namespace Bridge;

// Makes the list usable as a column type of the ids table: Qt Test carries column values by their
// metatype, and addColumn and QFETCH both name this one.
Q_DECLARE_METATYPE(QList<BoardPlace>)

class TstBridgeUnits : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once per
    // row. A slot without such a partner runs once.
    void cleaning_data();
    void cleaning();
    void ids_data();
    void ids();
    void idCollisionsWarnedAndStable();
    void portPathsResolved();
    void alarmWalk_data();
    void alarmWalk();
    void alarmEdges_data();
    void alarmEdges();
    void alarmsWaitForLimits();
    void alarmTextAndJson();
    void removedCellClearsItsAlarm();
    void state();
    void discovery_data();
    void discovery();
    void discoveryUnderANestedPrefix();
    void options_data();
    void options();
    void passwordSources();
    void stateFolder_data();
    void stateFolder();
    void passwordFileBound_data();
    void passwordFileBound();
    void connectionProblems_data();
    void connectionProblems();
};

void TstBridgeUnits::cleaning_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // A dot becomes an underscore and is not dropped. Dropped, USB path 1-2.3 would turn into
    // 1-23, which is another port's path, as the next row shows.
    QTest::newRow("usb path") << "1-2.3"
                              << "1-2_3";
    QTest::newRow("distinct from") << "1-23"
                                   << "1-23";
    QTest::newRow("upper case") << "ABC_x-9"
                                << "abc_x-9";
    QTest::newRow("spaces and slashes") << "Garage pack/2"
                                        << "garage_pack_2";
    // One underscore for the letter, although it takes two bytes in UTF-8: the replacement goes by
    // character, not by byte.
    QTest::newRow("non-ascii") << "Bäck"
                               << "b_ck";
}

void TstBridgeUnits::cleaning()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(cleanId(in), out);
}

void TstBridgeUnits::ids_data()
{
    QTest::addColumn<QList<BoardPlace>>("places");
    // The aliases are kept as command line text, so that ids() passes them through addAlias as
    // well.
    QTest::addColumn<QStringList>("aliases"); // "id=alias"
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("serial number") << QList<BoardPlace> {{"SN-0042", "1-2", "/dev/ttyACM0"}}
                                   << QStringList() << QStringList {"sn-0042"};
    // Both boards get the suffix, not just the second one found. An id that depended on the order
    // of discovery could move from one board to the other.
    QTest::newRow("shared serial gets the usb path, both")
        << QList<BoardPlace> {{"SAME", "1-2.3", "/dev/ttyACM0"}, {"SAME", "1-23", "/dev/ttyACM1"}}
        << QStringList() << QStringList {"same_1-2_3", "same_1-23"};
    // The two boards with serial A get their USB paths, while B, which shares its serial with no
    // other board, keeps the short id.
    QTest::newRow("only the colliding ones")
        << QList<BoardPlace> {{"A", "1-1", "/dev/ttyACM0"},
                              {"B", "1-2", "/dev/ttyACM1"},
                              {"A", "1-3", "/dev/ttyACM2"}}
        << QStringList() << QStringList {"a_1-1", "b", "a_1-3"};
    // Without a serial number the id starts with the cleaned bridge name, so "Shed" and 3-1.4 give
    // shed_3-1_4.
    QTest::newRow("no serial: bridge and usb path")
        << QList<BoardPlace> {{"", "3-1.4", "/dev/ttyACM0"}} << QStringList()
        << QStringList {"shed_3-1_4"};
    // The double underscore comes from two steps: /dev/ttyS0 cleans to _dev_ttys0, and one more
    // underscore joins that to the x.
    QTest::newRow("shared serial without usb: full port path")
        << QList<BoardPlace> {{"X", "", "/dev/ttyS0"}, {"X", "", "/dev/ttyS1"}} << QStringList()
        << QStringList {"x__dev_ttys0", "x__dev_ttys1"};
    QTest::newRow("port without usb: file name")
        << QList<BoardPlace> {{"", "", "/dev/pts/7"}} << QStringList() << QStringList {"shed_7"};
    // Both ports first come out as shed_board, so the cleaned full path is added to tell them
    // apart, in the same way as for a shared serial.
    QTest::newRow("same file name in two folders")
        << QList<BoardPlace> {{"", "", "/run/a/board"}, {"", "", "/run/b/board"}} << QStringList()
        << QStringList {"shed_board__run_a_board", "shed_board__run_b_board"};
    // Adding the path is not enough here: both paths clean to __pack_a, so both ids would still be
    // shed_pack_a___pack_a. Six hex digits then separate them.
    QTest::newRow("spellings that clean alike: a tag of the path as given")
        << QList<BoardPlace> {{"", "", "./pack.a"}, {"", "", "./pack_a"}} << QStringList()
        << QStringList {"shed_pack_a___pack_a_21d840", "shed_pack_a___pack_a_6827f1"};
    // "pack" and "Pack" differ before cleaning but not after it. Both ids get a tag, so neither
    // board holds the plain name, and the USB path is not used although both boards have one.
    QTest::newRow("two aliases onto one name")
        << QList<BoardPlace> {{"SN-1", "1-1", "/dev/ttyACM0"}, {"SN-2", "1-2", "/dev/ttyACM1"}}
        << QStringList {"SN-1=pack", "SN-2=Pack"} << QStringList {"pack_5ed935", "pack_552fb4"};
    QTest::newRow("alias replaces the id, cleaned")
        << QList<BoardPlace> {{"SN-1", "1-1", "/dev/ttyACM0"}, {"SN-2", "1-2", "/dev/ttyACM1"}}
        << QStringList {"SN-2=Garage Pack"} << QStringList {"sn-1", "garage_pack"};
}

void TstBridgeUnits::ids()
{
    QFETCH(QList<BoardPlace>, places);
    QFETCH(QStringList, aliases);
    QFETCH(QStringList, expected);
    // The table is filled by the same function that checks an alias, so a row with a malformed
    // alias stops here with its error text instead of failing later on a wrong id.
    QHash<QString, QString> table;
    for (const QString &a : aliases) {
        QString error;
        QVERIFY2(addAlias(a, table, &error), qPrintable(error));
    }
    QCOMPARE(boardIds(places, "Shed", table), expected);
}

void TstBridgeUnits::portPathsResolved()
{
    // The link gives a third spelling of one device, next to the bare name and the full path.
    // /dev/null serves because it exists without any hardware.
    QTemporaryDir dir;
    QVERIFY(QFile::link("/dev/null", dir.filePath("link")));
    // As the other programs read a port name: a bare name is one under /dev.
    QCOMPARE(resolvedDevice("null"), "/dev/null");
    QCOMPARE(resolvedDevice("/dev/null"), "/dev/null");
    QCOMPARE(resolvedDevice(dir.filePath("link")), "/dev/null");
    // A path that leads nowhere gives an empty string, which a caller can tell from a resolved
    // device.
    QCOMPARE(resolvedDevice(dir.filePath("none")), QString());
    QStringList warnings;
    // Three names for one device must give one port, since opening it more than once would have
    // several readers share one board.
    const QList<FoundPort> found
        = findPorts({dir.filePath("link"), "null", "/dev/null"}, {}, &warnings);
    QCOMPARE(found.size(), 1);
    // The first name given wins and is kept as written, not as resolved. An id built from the path
    // thus follows what the user typed.
    QCOMPARE(found.first().place.portPath, dir.filePath("link"));
    // One warning for each of the two names dropped. The first of them says which name was given
    // and where it leads.
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings.first().startsWith("null leads to /dev/null"), qPrintable(warnings.first()));
}

void TstBridgeUnits::idCollisionsWarnedAndStable()
{
    // The two paths that collide stand at either end, with an unrelated board between them, so the
    // collision has to be found between places that are not neighbours.
    const QList<BoardPlace> places {
        {"", "", "./pack.a"}, {"SN-9", "1-4", "/dev/ttyACM3"}, {"", "", "./pack_a"}};
    QStringList warnings;
    const QStringList ids = boardIds(places, "Shed", {}, &warnings);
    QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 3);
    QCOMPARE(ids[1], "sn-9");
    // The pair shares one warning, which has to name both paths and both final ids so that the
    // user can match board to id.
    QCOMPARE(warnings.size(), 1);
    for (const QString &part : QStringList {"./pack.a", "./pack_a", ids[0], ids[2]})
        QVERIFY2(warnings.first().contains(part), qPrintable(warnings.first()));
    // Found the other way round, each path keeps its id.
    const QStringList reversed = boardIds({places[2], places[1], places[0]}, "Shed");
    // The ids must come out mirrored along with the places. Numbering colliding boards in the
    // order found would pass the checks above and fail here.
    QCOMPARE(reversed, (QStringList {ids[2], ids[1], ids[0]}));
    // Nothing to say when nothing collides.
    warnings.clear();
    // The same first path as before, now without its rival: the warning belongs to the collision,
    // not to the shape of the path.
    boardIds({places[0], places[1]}, "Shed", {}, &warnings);
    QVERIFY(warnings.isEmpty());
}

namespace {

// The quantity that a row moves while the rest of the pack stays normal. The tables carry it as an
// int, and the tests cast it back for driven().
enum class Drive { Cell1, Cell3, Temperature, Current, Cell2Spread };

// A pack that raises nothing under the simulated board's limits: equal cells well inside the
// voltage range, 25.0 °C and a discharge of 1 A, a negative current meaning discharge. Four of the
// six cell slots are in use. Each test starts from it and moves what it needs.
LinkFrame::StatusRecord steadyPack()
{
    LinkFrame::StatusRecord s = SimBoard::defaultStatus();
    s.cellCount = 4;
    s.cellMv = {3700, 3700, 3700, 3700, 0, 0};
    s.temperatureDeci = 250;
    s.currentMa = -1000;
    return s;
}

// Moves one quantity so that exactly one kind of alarm can follow. The callers expect at most one
// change per update, so a value here must not bring a second limit into play.
LinkFrame::StatusRecord driven(Drive drive, int value)
{
    LinkFrame::StatusRecord s = steadyPack();
    switch (drive) {
    case Drive::Cell1:
        s.cellMv[0] = quint16(value);
        // The other cells follow 30 mV higher. With cell 1 at 2790 they stand at 2820, still above
        // the 2800 limit, and the spread of 30 stays far below 100.
        s.cellMv[1] = s.cellMv[2] = s.cellMv[3] = quint16(value + 30); // inside the spread
        break;
    case Drive::Cell3:
        s.cellMv[2] = quint16(value);
        // The others follow 60 mV lower: with cell 3 at 4200 they stand at 4140, so cell 3 alone
        // reaches the limit. Left at 3700, they would make a spread of 500 mV and raise a second
        // alarm.
        s.cellMv[0] = s.cellMv[1] = s.cellMv[3] = quint16(value - 60);
        break;
    case Drive::Temperature:
        s.temperatureDeci = qint16(value);
        break;
    case Drive::Current:
        s.currentMa = qint16(value);
        break;
    case Drive::Cell2Spread:
        // The other cells stay at 3700, so the value is the spread itself. At 101 cell 2 reads
        // 3801, still far from the over-voltage limit.
        s.cellMv[1] = quint16(3700 + value);
        break;
    }
    return s;
}

} // namespace

void TstBridgeUnits::alarmWalk_data()
{
    QTest::addColumn<int>("drive");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("events"); // per value: '.' nothing, 'R' raised, 'C' cleared
    QTest::addColumn<int>("kind");
    // Cells count from 1, and 0 stands for an alarm of the whole pack.
    QTest::addColumn<int>("cell");
    // Limits of the simulated board: cells 2.800..4.200 V, -20.0..60.0 degC, charge 5 A,
    // discharge 10 A; spread 100 mV.
    QTest::newRow("over-voltage at the limit, back 20 mV")
        << int(Drive::Cell3) << QList<int> {4100, 4200, 4185, 4200, 4181, 4179, 4199, 4200}
        << ".R...C.R" << int(AlarmKind::OverVoltage) << 3;
    // Raised at 2800 itself, and held until the voltage is more than 20 mV above it: 2820 still
    // holds, 2821 clears. The dip to 2790 reports nothing, since the alarm is already up.
    QTest::newRow("under-voltage at the limit")
        << int(Drive::Cell1) << QList<int> {3000, 2801, 2800, 2815, 2790, 2820, 2821} << "..R...C"
        << int(AlarmKind::UnderVoltage) << 1;
    // Values are tenths of a degree. 600 raises at the limit, 580 is exactly 2.0 degrees back and
    // still holds, and 579 clears.
    QTest::newRow("over-temperature, back 2 degC")
        << int(Drive::Temperature) << QList<int> {590, 600, 585, 610, 580, 579} << ".R...C"
        << int(AlarmKind::OverTemperature) << 0;
    QTest::newRow("under-temperature")
        << int(Drive::Temperature) << QList<int> {-190, -200, -185, -180, -179} << ".R..C"
        << int(AlarmKind::UnderTemperature) << 0;
    // Currents compare the other way from voltages and temperatures: the limit itself is allowed,
    // and the clear point itself clears. So 5000 is quiet and 5001 raises, then 4501 holds and
    // 4500, a tenth below the limit, clears.
    QTest::newRow("charge over-current above the maximum, back 10 %")
        << int(Drive::Current) << QList<int> {5000, 5001, 4600, 4501, 4500} << ".R..C"
        << int(AlarmKind::ChargeOverCurrent) << 0;
    // The mirror image with negative currents: -10000 is still allowed, -10001 raises, and -9000
    // clears.
    QTest::newRow("discharge over-current below minus the maximum")
        << int(Drive::Current) << QList<int> {-10000, -10001, -9100, -9000} << ".R.C"
        << int(AlarmKind::DischargeOverCurrent) << 0;
    // Cell 2 is the one that moves, yet the alarm names cell 1: cells 1, 3 and 4 share the lowest
    // voltage, and cell 1 is the first of them.
    QTest::newRow("cell spread above the threshold, back 10 mV")
        << int(Drive::Cell2Spread) << QList<int> {100, 101, 95, 91, 90} << ".R..C"
        << int(AlarmKind::CellSpread) << 1;
}

void TstBridgeUnits::alarmWalk()
{
    QFETCH(int, drive);
    QFETCH(QList<int>, values);
    QFETCH(QString, events);
    QFETCH(int, kind);
    QFETCH(int, cell);
    const ParamTable::ConfigRecord config = SimBoard::defaultConfig();
    // One tracker lives through the whole row. The result for a value depends on the values before
    // it: 4185 is quiet in the over-voltage row because the alarm is already up, not because 4185
    // is over the limit.
    AlarmTracker tracker;
    QString seen;
    for (int v : values) {
        // update() returns what changed, not what is active, so a lasting alarm gives an empty
        // list. The 100 is the spread threshold in mV, passed apart from the board's
        // configuration.
        const QList<AlarmChange> changes = tracker.update(driven(Drive(drive), v), config, 100);
        QVERIFY2(changes.size() <= 1,
                 qPrintable(QString("%1 changes at %2").arg(changes.size()).arg(v)));
        if (changes.isEmpty()) {
            seen += '.';
            continue;
        }
        // Checked on clearing too: the change that ends an alarm still has to say which kind and
        // which cell it was.
        QCOMPARE(int(changes.first().alarm.kind), kind);
        QCOMPARE(changes.first().alarm.cell, cell);
        seen += changes.first().raised ? 'R' : 'C';
        // The tracker's own view must agree with the change it has just reported. One kind is
        // asked about, whatever the cell.
        QCOMPARE(tracker.isActive(AlarmKind(kind)), changes.first().raised);
    }
    QCOMPARE(seen, events);
}

void TstBridgeUnits::alarmEdges_data()
{
    QTest::addColumn<int>("drive");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("raiseAt"); // the value nearest to normal that raises
    QTest::addColumn<int>("clearAt"); // the value nearest to the alarm that clears it
    // Its sign lets one test body serve both directions: adding it moves further into the alarm
    // and subtracting it moves back to normal, for high limits (1) and low ones (-1).
    QTest::addColumn<int>("step"); // one wire unit, towards the alarm
    // The simulated board's limits: cells 2.800..4.200 V, -20.0..60.0 degC, charge 5 A,
    // discharge 10 A; spread 100 mV. Back by 20 mV, 2.0 degC, 10 % and 10 mV to clear.
    QTest::newRow("over-voltage") << int(Drive::Cell3) << int(AlarmKind::OverVoltage) << 3 << 4200
                                  << 4179 << 1;
    QTest::newRow("under-voltage")
        << int(Drive::Cell1) << int(AlarmKind::UnderVoltage) << 1 << 2800 << 2821 << -1;
    QTest::newRow("over-temperature")
        << int(Drive::Temperature) << int(AlarmKind::OverTemperature) << 0 << 600 << 579 << 1;
    QTest::newRow("under-temperature")
        << int(Drive::Temperature) << int(AlarmKind::UnderTemperature) << 0 << -200 << -179 << -1;
    QTest::newRow("charge over-current")
        << int(Drive::Current) << int(AlarmKind::ChargeOverCurrent) << 0 << 5001 << 4500 << 1;
    QTest::newRow("discharge over-current")
        << int(Drive::Current) << int(AlarmKind::DischargeOverCurrent) << 0 << -10001 << -9000
        << -1;
    QTest::newRow("cell spread") << int(Drive::Cell2Spread) << int(AlarmKind::CellSpread) << 1
                                 << 101 << 90 << 1;
}

void TstBridgeUnits::alarmEdges()
{
    QFETCH(int, drive);
    QFETCH(int, kind);
    QFETCH(int, cell);
    QFETCH(int, raiseAt);
    QFETCH(int, clearAt);
    QFETCH(int, step);
    const ParamTable::ConfigRecord config = SimBoard::defaultConfig();
    // The tracker comes in by reference because update() changes it. A copy would forget the raise
    // that the clearing loop depends on.
    const auto changes = [&](AlarmTracker &t, int value) {
        return t.update(driven(Drive(drive), value), config, 100);
    };
    // True for exactly one change, a raise of the expected kind and cell. It returns a bool
    // because a failing QVERIFY leaves just the function it stands in, and here that would be the
    // lambda and not the test.
    const auto raised = [&](AlarmTracker &t, int value) {
        const QList<AlarmChange> c = changes(t, value);
        return c.size() == 1 && c.first().raised && int(c.first().alarm.kind) == kind
            && c.first().alarm.cell == cell;
    };
    // Raised from the limit on, not a step before it.
    for (int value : {raiseAt - step, raiseAt, raiseAt + step}) {
        // A new tracker for each value, so that no earlier alarm hides a raise. For over-voltage
        // the values are 4199, 4200 and 4201, with the first one quiet; for under-voltage they are
        // 2801, 2800 and 2799.
        AlarmTracker fresh;
        const bool expected = value != raiseAt - step;
        if (expected)
            QVERIFY2(raised(fresh, value), qPrintable(QString::number(value)));
        else
            QVERIFY2(changes(fresh, value).isEmpty(), qPrintable(QString::number(value)));
        QCOMPARE(fresh.isActive(AlarmKind(kind)), expected);
    }
    // Once raised, kept a step short of the clear point, cleared at it and beyond it.
    for (int value : {clearAt + step, clearAt, clearAt - step}) {
        AlarmTracker tracker;
        // The alarm has to be up first, since a new tracker has nothing to clear. For over-voltage
        // it is raised at 4200, then 4180 keeps it while 4179 and 4178 clear it.
        QVERIFY(raised(tracker, raiseAt));
        const QList<AlarmChange> c = changes(tracker, value);
        const bool clears = value != clearAt + step;
        QCOMPARE(c.size(), clears ? 1 : 0);
        if (clears) {
            QVERIFY(!c.first().raised);
            QCOMPARE(int(c.first().alarm.kind), kind);
        }
        QCOMPARE(tracker.isActive(AlarmKind(kind)), !clears);
    }
}

void TstBridgeUnits::alarmsWaitForLimits()
{
    AlarmTracker tracker;
    // Over every configured limit, but the limits are not known yet: only the spread counts.
    LinkFrame::StatusRecord s = steadyPack();
    // All four cells are 100 mV over the limit but equal, so there is no spread, and the first
    // update has nothing it can judge without the configuration.
    s.cellMv = {4300, 4300, 4300, 4300, 0, 0};
    s.temperatureDeci = 900;
    QVERIFY(tracker.update(s, std::nullopt, 100).isEmpty());
    // Cell 1 drops to 4150, which makes a spread of 150 mV. The threshold is an argument of its
    // own, so this alarm does not need the board's limits.
    s.cellMv[0] = 4150;
    const QList<AlarmChange> spread = tracker.update(s, std::nullopt, 100);
    QCOMPARE(spread.size(), 1);
    QCOMPARE(spread.first().alarm.kind, AlarmKind::CellSpread);
    // Once they are, the rest follows.
    const QList<AlarmChange> later = tracker.update(s, SimBoard::defaultConfig(), 100);
    // Cell 1 at 4150 is below the 4200 limit and adds nothing. The spread is still there but was
    // reported before, so it is not among the four.
    QCOMPARE(later.size(), 4); // cells 2..4 over-voltage, over-temperature
}

void TstBridgeUnits::alarmTextAndJson()
{
    AlarmTracker tracker;
    // Cell 3 at 4230 puts the others at 4170, below the limit and 60 mV away, so a single alarm is
    // raised.
    const QList<AlarmChange> changes
        = tracker.update(driven(Drive::Cell3, 4230), SimBoard::defaultConfig(), 100);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().alarm.text, "cell 3 at 4.230 V, over-voltage limit 4.200 V");
    // json() lists the alarms now active, not the changes, and must match what update() has just
    // reported.
    const QJsonArray list = tracker.json();
    QCOMPARE(list.size(), 1);
    const QJsonObject a = list.first().toObject();
    QCOMPARE(a.value("kind").toString(), "over_voltage");
    QCOMPARE(a.value("cell").toInt(), 3);
    // The JSON carries volts, while the status record holds millivolts: 4230 becomes 4.23.
    QCOMPARE(a.value("value").toDouble(), 4.23);
    QCOMPARE(a.value("limit").toDouble(), 4.2);
    QCOMPARE(a.value("text").toString(), changes.first().alarm.text);

    AlarmTracker hot;
    LinkFrame::StatusRecord s = steadyPack();
    s.temperatureDeci = 612;
    // Positive, so the pack is charging, at 6 A against a limit of 5 A. Together with the
    // temperature this breaks two limits in one update.
    s.currentMa = 6000;
    const QList<AlarmChange> two = hot.update(s, SimBoard::defaultConfig(), 100);
    QStringList texts;
    for (const AlarmChange &c : two)
        texts << c.alarm.text;
    // The order is part of the check: the temperature comes before the current within one update.
    QCOMPARE(texts,
             (QStringList {"temperature at 61.2 °C, over-temperature limit 60.0 °C",
                           "charging at 6.000 A, charge current limit 5.000 A"}));
    // An alarm of the whole pack leaves the key out instead of writing a 0, which a reader could
    // take for a cell number.
    QVERIFY(!hot.json().first().toObject().contains("cell"));
}

void TstBridgeUnits::removedCellClearsItsAlarm()
{
    AlarmTracker tracker;
    LinkFrame::StatusRecord s = steadyPack();
    // All four cells are below 2800, so there are four under-voltage alarms. The 50 mV between
    // them stays below the spread threshold.
    s.cellMv[3] = 2700;
    s.cellMv[0] = s.cellMv[1] = s.cellMv[2] = 2750;
    QCOMPARE(tracker.update(s, SimBoard::defaultConfig(), 100).size(), 4);
    // The slot of cell 4 still holds 2700, so the alarm must end because of the cell count alone.
    // The other three cells stay in alarm and report nothing new.
    s.cellCount = 3;
    const QList<AlarmChange> cleared = tracker.update(s, SimBoard::defaultConfig(), 100);
    QCOMPARE(cleared.size(), 1);
    QVERIFY(!cleared.first().raised);
    QCOMPARE(cleared.first().alarm.cell, 4);
}

void TstBridgeUnits::state()
{
    LinkFrame::StatusRecord s = steadyPack();
    s.cellMv = {3712, 3698, 3730, 3705, 0, 0};
    s.packMv = 14000;
    s.currentMa = -1250;
    const QDateTime when = QDateTime::fromString("2026-03-01T10:20:30.456Z", Qt::ISODateWithMs);
    const QJsonObject o = stateJson(s, when);
    // 14000 mV times -1250 mA is -17.5 W, and the sign of the current is kept for a discharge.
    QCOMPARE(o.value("power_w").toDouble(), -17.5);
    QCOMPARE(o.value("cell_min_mv").toInt(), 3698);
    QCOMPARE(o.value("cell_max_mv").toInt(), 3730);
    QCOMPARE(o.value("cell_spread_mv").toInt(), 32);
    // Cell numbers count from 1: the lowest voltage, 3698, stands in slot 1 and is reported as
    // cell 2.
    QCOMPARE(o.value("cell_min_index").toInt(), 2);
    QCOMPARE(o.value("cell_max_index").toInt(), 3);
    // Parsed back before comparing, so the test pins the moment down to the millisecond and not
    // how the text is written.
    QCOMPARE(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs), when);
    // The array follows the cell count. The two unused slots would otherwise show up as cells at 0
    // mV.
    QCOMPARE(o.value("cell_voltages_mv").toArray().size(), 4);
    QCOMPARE(o.value("current_ma").toInt(), -1250);

    s.packMv = 13333;
    s.currentMa = 333;
    QCOMPARE(stateJson(s, when).value("power_w").toDouble(), 4.44); // 4.439889 to the mW

    s.cellCount = 0;
    const QJsonObject empty = stateJson(s, when);
    // With no cells there is no lowest or highest one, so the keys are left out. A 0 would read as
    // an empty cell.
    QVERIFY(!empty.contains("cell_min_mv"));
    QVERIFY(!empty.contains("cell_spread_mv"));
}

namespace {

// What Home Assistant makes of a template of the two shapes the bridge writes:
// "{{ value_json.KEY }}", "{{ value_json.KEY[i] }}" and "{{ (value_json.KEY * s) | round(n) }}".
std::optional<double> render(const QString &tmpl, const QJsonObject &state)
{
    // The groups are the key, an index of one digit, the factor and the number of decimals, the
    // last three optional. For example, "{{ (value_json.current_ma * 0.001) | round(3) }}" with
    // current_ma at -1250 gives -1.25.
    static const QRegularExpression re(
        "^\\{\\{ \\(?value_json\\.([a-z_]+)(?:\\[(\\d)\\])?(?: \\* ([0-9.]+)\\))?"
        "(?: \\| round\\((\\d)\\))? \\}\\}$");
    // A template of another shape gives no value, and discovery() then fails and prints the
    // template. A new shape in the bridge has to be added here too.
    const auto m = re.match(tmpl);
    if (!m.hasMatch())
        return std::nullopt;
    QJsonValue v = state.value(m.captured(1));
    if (!m.captured(2).isEmpty())
        v = v.toArray().at(m.captured(2).toInt());
    // Catches a key that the state lacks as well as an index past the end of the array: both give
    // an undefined value, which is not a number.
    if (!v.isDouble())
        return std::nullopt;
    double x = v.toDouble() * (m.captured(3).isEmpty() ? 1.0 : m.captured(3).toDouble());
    if (!m.captured(4).isEmpty()) {
        const double f = std::pow(10.0, m.captured(4).toInt());
        x = std::round(x * f) / f;
    }
    return x;
}

} // namespace

void TstBridgeUnits::discovery_data()
{
    // The two ends of the range: with one cell five cell entities have to be withdrawn, with six
    // there are none.
    QTest::addColumn<int>("cells");
    QTest::newRow("one cell") << 1;
    QTest::newRow("six cells") << 6;
}

void TstBridgeUnits::discovery()
{
    QFETCH(int, cells);
    LinkFrame::StatusRecord s = steadyPack();
    s.cellCount = quint8(cells);
    // Cells rise by 11 mV, so no two are alike and a template with the wrong index shows a wrong
    // value. The first cell is the lowest and the last in use the highest.
    for (int i = 0; i < 6; ++i)
        s.cellMv[size_t(i)] = quint16(i < cells ? 3600 + 11 * i : 0);
    s.packMv = quint16(3650 * cells);
    // The state is made from the same record as the expected values, so the templates are tried on
    // the JSON that the bridge really builds.
    const QJsonObject state = stateJson(s, QDateTime::currentDateTime());
    const Topics topics {"tessamo", "shed"};
    const DiscoveryBoard board {"pack_a", cells, SimBoard::defaultConfig()};
    // The 20 has to come back as expire_after in each sensor, and the 9.9 in the device's software
    // version.
    const QList<DiscoveryMessage> messages
        = discoveryMessages(board, topics, "homeassistant", 20, "9.9");

    // object -> unit, device class (empty: none), value in that unit
    struct Expect
    {
        QString unit, cls;
        double value;
    };
    // Worked out from the record in the unit shown to the user, not taken from the messages.
    // Power, for instance, is pack voltage times -1 A: 3650 mV gives -3.65 W.
    QHash<QString, Expect> expect {
        {"total_voltage", {"V", "voltage", s.totalMv / 1000.0}},
        {"pack_voltage", {"V", "voltage", s.packMv / 1000.0}},
        {"current", {"A", "current", -1.0}},
        {"power", {"W", "power", std::round(s.packMv * -1.0) / 1000.0}},
        {"actual_capacity", {"Ah", "", s.actualCapacityMah / 1000.0}},
        {"remaining_capacity", {"Ah", "", s.remainingCapacityMah / 1000.0}},
        {"state_of_charge", {"%", "battery", double(s.stateOfCharge)}},
        {"temperature", {"°C", "temperature", 25.0}},
        {"cycles", {"", "", double(s.cycleCount)}},
        {"cell_min", {"mV", "voltage", 3600}},
        {"cell_max", {"mV", "voltage", 3600.0 + 11 * (cells - 1)}},
        {"cell_spread", {"mV", "voltage", 11.0 * (cells - 1)}},
    };
    // Entities count cells from 1 and slots from 0: with six cells, cell_6 is slot 5 and expects
    // 3.655 V.
    for (int i = 0; i < cells; ++i)
        expect.insert(QString("cell_%1").arg(i + 1), {"V", "voltage", (3600 + 11 * i) / 1000.0});

    QSet<QString> uniqueIds, objects, emptied;
    int binary = 0;
    for (const DiscoveryMessage &m : messages) {
        // The levels are the discovery prefix, the component, the node, the object and the word
        // config. The prefix has a single level here, which fixes the positions used below.
        const QStringList parts = m.topic.split('/');
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts[0], "homeassistant");
        QCOMPARE(parts[2], "tessamo_pack_a");
        QCOMPARE(parts[4], "config");
        // An empty config makes Home Assistant remove the entity. This is how the cells that a
        // pack lacks disappear, and there is no JSON to check in such a message.
        if (m.payload.isEmpty()) {
            emptied << parts[3];
            continue;
        }
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(m.payload, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        for (const char *key : {"unique_id", "name", "state_topic", "value_template",
                                "availability", "availability_mode", "device"})
            QVERIFY2(o.contains(key), qPrintable(m.topic + ": no " + key));
        uniqueIds << o.value("unique_id").toString();
        // With "all", Home Assistant shows a value as available when both topics say so: the
        // board's own and that of the bridge that serves it.
        QCOMPARE(o.value("availability_mode").toString(), "all");
        const QJsonArray avail = o.value("availability").toArray();
        QCOMPARE(avail.size(), 2);
        QCOMPARE(avail[0].toObject().value("topic").toString(), "tessamo/pack_a/availability");
        QCOMPARE(avail[1].toObject().value("topic").toString(), "tessamo/bridge/shed/availability");
        const QJsonObject device = o.value("device").toObject();
        QCOMPARE(device.value("identifiers").toArray(), QJsonArray {"tessamo_pack_a"});
        QCOMPARE(device.value("model").toString(), QString("ternary lithium, %1 cells").arg(cells));
        QCOMPARE(device.value("sw_version").toString(), "tessamo-bridge 9.9");
        // The alarm entities read the alarms topic and have no unit or number to compare, so they
        // are counted and leave before the sensor checks.
        if (parts[1] == "binary_sensor") {
            ++binary;
            QCOMPARE(o.value("device_class").toString(), "problem");
            QCOMPARE(o.value("state_topic").toString(), "tessamo/pack_a/alarms");
            continue;
        }
        QCOMPARE(parts[1], "sensor");
        objects << parts[3];
        QVERIFY2(expect.contains(parts[3]), qPrintable(parts[3]));
        const Expect e = expect.value(parts[3]);
        // A missing key reads as an empty string, so an empty unit or class in the table also
        // passes when the bridge leaves the key out.
        QCOMPARE(o.value("unit_of_measurement").toString(), e.unit);
        QCOMPARE(o.value("device_class").toString(), e.cls);
        QCOMPARE(o.value("state_topic").toString(), "tessamo/pack_a/state");
        QCOMPARE(o.value("expire_after").toInt(), 20);
        QVERIFY(o.contains("state_class"));
        QVERIFY(o.contains("suggested_display_precision"));
        const auto shown = render(o.value("value_template").toString(), state);
        QVERIFY2(shown, qPrintable(o.value("value_template").toString()));
        // QCOMPARE allows doubles a tiny relative difference, enough for the scaling by a factor.
        // Against 0, as for the spread of a single cell, no difference at all is allowed.
        QCOMPARE(*shown, e.value);
    }
    // Each sensor was found in the table above, so equal counts mean that none is missing either.
    QCOMPARE(objects.size(), expect.size());
    QCOMPARE(binary, alarmKinds().size());
    // As many different ids as messages with a payload, so no two entities share one. Home
    // Assistant would refuse the second.
    QCOMPARE(uniqueIds.size(), messages.size() - emptied.size());
    // For one cell these are cell_2 to cell_6. The comparison also catches an entity withdrawn by
    // mistake.
    QSet<QString> absent;
    for (int i = cells; i < 6; ++i)
        absent << QString("cell_%1").arg(i + 1);
    QCOMPARE(emptied, absent);
}

void TstBridgeUnits::discoveryUnderANestedPrefix()
{
    const Topics topics {"site/Garage-2", "shed"};
    const DiscoveryBoard board {"pack_a", 4, SimBoard::defaultConfig()};
    const QList<DiscoveryMessage> messages = discoveryMessages(board, topics, "ha/x", 20, "9.9");
    // The slash of the prefix must not get into an id, so it turns into an underscore. Upper case
    // stays, unlike in a board id: Garage-2 is not lowered.
    const QRegularExpression id("^site_Garage-2_pack_a_[a-zA-Z0-9_-]+$");
    // Without this an empty list would skip the loop and the test would pass with nothing checked.
    QVERIFY(!messages.isEmpty());
    for (const DiscoveryMessage &m : messages) {
        const QStringList parts = m.topic.split('/');
        // The prefix ha/x takes two levels, so there is one part more than in discovery(), and the
        // node moves from index 2 to 3.
        QCOMPARE(parts.size(), 6);
        QCOMPARE(parts[3], "site_Garage-2_pack_a");
        if (m.payload.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        for (const char *key : {"unique_id", "object_id"})
            QVERIFY2(id.match(o.value(key).toString()).hasMatch(),
                     qPrintable(o.value(key).toString()));
        QCOMPARE(o.value("device").toObject().value("identifiers").toArray(),
                 QJsonArray {"site_Garage-2_pack_a"});
        // Topics keep their levels.
        QVERIFY(o.value("state_topic").toString().startsWith("site/Garage-2/pack_a/"));
        QCOMPARE(o.value("availability").toArray()[1].toObject().value("topic").toString(),
                 "site/Garage-2/bridge/shed/availability");
    }
}

void TstBridgeUnits::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("check"); // error text part, or "field=value"
    // The results are stored as int for the column, and options() casts the parser's answer in the
    // same way.
    const int run = int(ParseResult::Run), error = int(ParseResult::Error);
    QTest::newRow("nothing to serve")
        << QStringList {"--port", "/dev/x"} << error << "nothing to serve";
    // Metrics without a broker are enough to run. Many rows below use this as the shortest valid
    // command line, so that the option under test is what decides.
    QTest::newRow("metrics alone") << QStringList {"--metrics", "9200"} << run << "metrics=9200";
    QTest::newRow("bad scheme") << QStringList {"--mqtt", "http://h"} << error << "mqtt://HOST";
    QTest::newRow("no host") << QStringList {"--mqtt", "mqtt://"} << error << "mqtt://HOST";
    QTest::newRow("credentials in the url")
        << QStringList {"--mqtt", "mqtt://u:secret@h"} << error << "takes no user";
    QTest::newRow("port") << QStringList {"--mqtt", "mqtt://broker:1999"} << run << "port=1999";
    // No port is given, so the scheme decides: mqtts brings 8883.
    QTest::newRow("tls default port")
        << QStringList {"--mqtt", "mqtts://broker"} << run << "port=8883";
    QTest::newRow("cafile without tls")
        << QStringList {"--mqtt", "mqtt://h", "--cafile", "/etc/hostname"} << error << "mqtts://";
    QTest::newRow("unreadable cafile")
        << QStringList {"--mqtt", "mqtts://h", "--cafile", "/nonexistent/ca.pem"} << error
        << "cannot read the CA file";
    QTest::newRow("password on the command line")
        << QStringList {"--mqtt", "mqtt://h", "--password", "hunter2"} << error
        << "not taken on the command line";
    QTest::newRow("unreadable password file")
        << QStringList {"--mqtt", "mqtt://h", "--username", "u", "--password-file", "/nonexistent"}
        << error << "cannot read the password file";
    QTest::newRow("bad metrics") << QStringList {"--metrics", "host:"} << error << "[ADDRESS:]PORT";
    QTest::newRow("bad interval") << QStringList {"--metrics", "1", "--interval", "0"} << error
                                  << "--interval";
    QTest::newRow("bad alias") << QStringList {"--metrics", "1", "--name", "x"} << error
                               << "ID=ALIAS";
    QTest::newRow("bad prefix") << QStringList {"--metrics", "1", "--topic-prefix", "a/#"} << error
                                << "topic prefix";
    // A bad topic prefix is refused, not cleaned as a bridge id is. The list covers characters
    // outside the permitted set as well as empty levels at the start, in the middle and at the
    // end.
    for (const char *prefix : {"a b", "a.b", "Bäck", "a//b", "a/", "/a", "a+"})
        QTest::newRow(qPrintable(QString("prefix \"%1\"").arg(prefix)))
            << QStringList {"--metrics", "1", "--topic-prefix", prefix} << error << "topic prefix";
    QTest::newRow("discovery prefix with a space")
        << QStringList {"--metrics", "1", "--homeassistant-prefix", "home assistant"} << error
        << "topic prefix";
    // The counterpart to the refused ones: upper case, digits, dash, underscore and a slash
    // between levels are accepted and kept unchanged.
    QTest::newRow("prefix in levels")
        << QStringList {"--metrics", "1", "--topic-prefix", "site/Pack-1_a"} << run
        << "prefix=site/Pack-1_a";
    QTest::newRow("will under the prefix")
        << QStringList {"--mqtt", "mqtt://h", "--topic-prefix", "s/t", "--bridge-id", "b"} << run
        << "will=s/t/bridge/b/availability";
    // The id is cleaned before it goes into the client id, so "Shed 2" ends up as shed_2.
    QTest::newRow("bridge id cleaned, client id")
        << QStringList {"--mqtt", "mqtt://h", "--bridge-id", "Shed 2"} << run
        << "client=tessamo-bridge-shed_2";
    QTest::newRow("unknown") << QStringList {"--metrics", "1", "--frob"} << error << "--frob";
    // Covers both ways to give the option. In the second the text splits at the next equals sign,
    // into shed and c. The blank before B goes away, and the banks keep their order.
    QTest::newRow("banks, ids cleaned")
        << QStringList {"--metrics", "1", "--bank", "Home=a, B", "--bank=shed=c"} << run
        << "banks=home:a,b;shed:c";
    QTest::newRow("bank without ids")
        << QStringList {"--metrics", "1", "--bank", "home="} << error << "NAME=ID[,ID...]";
    QTest::newRow("bank without a name")
        << QStringList {"--metrics", "1", "--bank", "a,b"} << error << "NAME=ID[,ID...]";
    QTest::newRow("bank with an empty id")
        << QStringList {"--metrics", "1", "--bank", "home=a,,b"} << error << "NAME=ID[,ID...]";
    // The two ids differ as typed and are equal once cleaned, so the duplicate check has to come
    // after the cleaning. The same goes for the bank names in the next row.
    QTest::newRow("bank with a pack twice")
        << QStringList {"--metrics", "1", "--bank", "home=a,A"} << error << "distinct ids";
    QTest::newRow("bank given twice")
        << QStringList {"--metrics", "1", "--bank", "home=a", "--bank", "Home=b"} << error
        << "--bank home is given twice";
}

void TstBridgeUnits::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, result);
    QFETCH(QString, check);
    BridgeOptions o;
    QString message;
    // An empty environment keeps the result independent of the machine: a password variable set in
    // the tester's shell cannot get in.
    QCOMPARE(int(parseOptions(args, QProcessEnvironment(), &o, &message)), result);
    if (result == int(ParseResult::Error)) {
        QVERIFY2(message.contains(check), qPrintable(message));
        // Some rows put a password on the command line or into the URL. The refusal must not
        // repeat it, since messages like this end up in logs.
        QVERIFY(!message.contains("hunter2") && !message.contains("secret"));
        return;
    }
    // Split at the first equals sign, so a value may contain more of them.
    const QString field = check.section('=', 0, 0), value = check.section('=', 1);
    if (field == "metrics")
        QCOMPARE(o.metrics, value);
    else if (field == "port")
        QCOMPARE(QString::number(o.mqtt.port), value);
    else if (field == "client")
        QCOMPARE(o.mqtt.clientId, value);
    else if (field == "prefix")
        QCOMPARE(o.topicPrefix, value);
    else if (field == "will")
        QCOMPARE(o.mqtt.willTopic, value);
    else if (field == "banks") {
        // The banks are flattened to text to fit a string column: a colon after the name, commas
        // between the ids and a semicolon between banks.
        QStringList banks;
        for (const BankSpec &b : o.banks)
            banks << b.name + ':' + b.boards.join(',');
        QCOMPARE(banks.join(';'), value);
    } else
        QFAIL("no such field");
}

void TstBridgeUnits::passwordSources()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("password");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Two lines, so that the first check shows the password ending before the first line break.
    f.write("from file\nsecond line\n");
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ReadOther));
    QProcessEnvironment env;
    // Set while the file is given too, so the first case also proves that the file goes before the
    // environment.
    env.insert("TESSAMO_MQTT_PASSWORD", "from env");
    const QStringList base {"--mqtt", "mqtt://h", "--username", "u"};

    // Every parse gets its own options object, so a password or warning from one case cannot make
    // the next one pass.
    BridgeOptions a;
    QString message;
    QCOMPARE(parseOptions(base + QStringList {"--password-file", file}, env, &a, &message),
             ParseResult::Run);
    QCOMPARE(a.mqtt.password, QByteArray("from file"));
    QVERIFY(!a.warnings.isEmpty()); // written with the default mode: others may read it
    // The warning is about the file's permissions and must not quote what is in it.
    QVERIFY(!a.warnings.first().contains("from file"));
    // The same file, now for its owner alone: the warning has to go away, so it depends on the
    // mode and not on the use of a password file.
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    BridgeOptions tight;
    QCOMPARE(parseOptions(base + QStringList {"--password-file", file}, env, &tight, &message),
             ParseResult::Run);
    QVERIFY(tight.warnings.isEmpty());
    BridgeOptions b;
    QCOMPARE(parseOptions(base, env, &b, &message), ParseResult::Run);
    QCOMPARE(b.mqtt.password, QByteArray("from env"));
    BridgeOptions c;
    QCOMPARE(parseOptions(base, QProcessEnvironment(), &c, &message), ParseResult::Run);
    // No source at all leaves a null password, which QByteArray keeps apart from an empty one.
    QVERIFY(c.mqtt.password.isNull());
    // A password without a user name is refused even when it comes from the environment, and the
    // message points to the missing option.
    BridgeOptions d;
    QCOMPARE(parseOptions({"--mqtt", "mqtt://h"}, env, &d, &message), ParseResult::Error);
    QVERIFY2(message.contains("--username"), qPrintable(message));
}

void TstBridgeUnits::stateFolder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env"); // NAME=VALUE
    QTest::addColumn<QString>("dir"); // empty: refused
    QTest::addColumn<QString>("said");
    const QStringList report {"--mqtt", "mqtt://h", "--station-report", "/r.jsonl"};
    // Every source is set at once, so the rows that use this list show which one wins.
    // STATE_DIRECTORY may hold several folders with colons between them, as systemd passes them.
    const QStringList all {"STATE_DIRECTORY=/var/lib/tessamo-bridge:/var/lib/other",
                           "XDG_STATE_HOME=/x", "HOME=/home/u"};
    // This row and the next three go down the order of choice: the option, the service's folder,
    // XDG_STATE_HOME, then HOME. Each row takes away the source that won before.
    QTest::newRow("given wins") << report + QStringList {"--state-dir", "/s"} << all << "/s"
                                << "";
    QTest::newRow("the service's first") << report << all << "/var/lib/tessamo-bridge"
                                         << "";
    QTest::newRow("the user's state home")
        << report << QStringList {"XDG_STATE_HOME=/x", "HOME=/home/u"} << "/x/tessamo-bridge"
        << "";
    QTest::newRow("below home") << report << QStringList {"HOME=/home/u"}
                                << "/home/u/.local/state/tessamo-bridge"
                                << "";
    QTest::newRow("nowhere") << report << QStringList {} << ""
                             << "needs --state-dir";
    // The "-" means that the options are accepted and the folder stays empty. An empty string
    // could not say that, since it already stands for a refusal.
    QTest::newRow("without a report none needed")
        << QStringList {"--mqtt", "mqtt://h"} << QStringList {} << "-"
        << "";
    QTest::newRow("report without mqtt")
        << QStringList {"--metrics", "1", "--station-report", "/r"} << all << ""
        << "--station-report needs --mqtt";
    QTest::newRow("empty report name")
        << QStringList {"--mqtt", "mqtt://h", "--station-report", ""} << all << ""
        << "--station-report wants a file name";
}

void TstBridgeUnits::stateFolder()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(QString, dir);
    QFETCH(QString, said);
    QProcessEnvironment environment;
    // Split at the first equals sign, so a value with another one in it arrives whole.
    for (const QString &pair : env)
        environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
    BridgeOptions o;
    QString message;
    const ParseResult result = parseOptions(args, environment, &o, &message);
    if (dir.isEmpty()) {
        QCOMPARE(result, ParseResult::Error);
        QVERIFY2(message.contains(said), qPrintable(message));
        return;
    }
    QCOMPARE(result, ParseResult::Run);
    QCOMPARE(o.stateDir, dir == "-" ? QString() : dir);
}

void TstBridgeUnits::passwordFileBound_data()
{
    QTest::addColumn<QString>("file"); // empty: one written with `contents`
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("passwordBytes"); // -1: refused
    // This has neither a line break nor an end. Reading the whole file first would not return, so
    // the parser must stop at its limit.
    QTest::newRow("endless device") << "/dev/zero" << QByteArray() << -1;
    QTest::newRow("longest line") << "" << QByteArray(4096, 'x') << 4096;
    // One byte over the limit is refused, not cut to 4096: a shortened password would fail later
    // at the broker, with no hint why.
    QTest::newRow("a byte too long") << "" << QByteArray(4097, 'x') << -1;
    // The limit applies to the first line and not to the file, so the megabyte after it does no
    // harm.
    QTest::newRow("short first line, huge rest")
        << "" << QByteArray("pw\n") + QByteArray(1 << 20, 'y') << 2;
    // The line break is not counted: 4096 bytes and then a break still fit.
    QTest::newRow("longest line, then more")
        << "" << QByteArray(4096, 'x') + "\n" + QByteArray(5000, 'z') << 4096;
}

void TstBridgeUnits::passwordFileBound()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(int, passwordBytes);
    QTemporaryDir dir;
    if (file.isEmpty()) {
        file = dir.filePath("password");
        // Declared inside the block so that it is closed, and its contents written out, before
        // parseOptions reads the file.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        f.write(contents);
    }
    BridgeOptions o;
    QString message;
    const ParseResult result = parseOptions(
        {"--mqtt", "mqtt://h", "--username", "u", "--password-file", file}, {}, &o, &message);
    if (passwordBytes < 0) {
        QCOMPARE(result, ParseResult::Error);
        QVERIFY2(message.contains("no line of 4096 bytes or less"), qPrintable(message));
        QVERIFY(message.contains(file));
        // The refusal names the file but must show nothing of its contents, which may be a real
        // password.
        QVERIFY(!message.contains("xxxx"));
        return;
    }
    QCOMPARE(result, ParseResult::Run);
    // The expected length picks the password out of the contents, so a line break or a byte of the
    // next line taken along would fail.
    QCOMPARE(o.mqtt.password, contents.left(passwordBytes));
}

void TstBridgeUnits::connectionProblems_data()
{
    // The code comes from the MQTT library or, in one row, is an MQTT 5 reason code. The second
    // column is the system's error number, which is set in the system call row and 0 elsewhere.
    QTest::addColumn<int>("rc");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("said");
    QTest::newRow("keep-alive timeout")
        << int(MOSQ_ERR_KEEPALIVE) << 0
        << "the broker did not answer a keep-alive ping within 30 s";
    // The expected text is asked from the system at run time, because its wording differs between
    // platforms. The next row asks the library for the same reason.
    QTest::newRow("system call") << int(MOSQ_ERR_ERRNO) << int(ECONNREFUSED)
                                 << QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
    QTest::newRow("connection lost") << int(MOSQ_ERR_CONN_LOST) << 0
                                     << QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_CONN_LOST));
    // 0x87 is an MQTT 5 reason code and not one of the library's error numbers, so it has to be
    // put into words as a reason.
    QTest::newRow("MQTT 5 reason") << 0x87 << 0 << "Not authorized";
    QTest::newRow("a code the library has no words for")
        << 99 << 0 << "error 99 of the MQTT library";
}

void TstBridgeUnits::connectionProblems()
{
    QFETCH(int, rc);
    QFETCH(int, error);
    QFETCH(QString, said);
    QCOMPARE(connectionProblem(rc, error), said);
}

// Starts a core application without a GUI, so the tests run on a machine with no display.
QTEST_GUILESS_MAIN(TstBridgeUnits)
#include "tst_bridge_units.moc"
