// A bank's figures over packs of different capacities, with packs gone from it, and the
// series and entities they become.

#include "board/simboard.h"
#include "tools/bridge/bank.h"
#include "tools/bridge/discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Bridge;

namespace {

// Starts from the simulator's default status and overwrites just the fields passed in, so the rest
// stays the same for each pack. Capacities and pack voltage are narrowed to quint16, which holds
// up to 65535 (50000 mAh fits), and current and temperature to qint16, so a current must stay
// within about 32.7 A either way. Temperature is in tenths of a degree: 251 is 25.1 °C.
LinkFrame::StatusRecord pack(int actualMah, int remainingMah, int currentMa, int packMv,
                             std::array<quint16, 4> cells, int temperatureDeci)
{
    LinkFrame::StatusRecord s = SimBoard::defaultStatus();
    s.cellCount = 4;
    // The record has six cell slots and this pack uses four. The two zeros lie beyond cellCount
    // and must not count as cells: the expected minimum is 3600 mV, not 0.
    s.cellMv = {cells[0], cells[1], cells[2], cells[3], 0, 0};
    s.actualCapacityMah = quint16(actualMah);
    s.remainingCapacityMah = quint16(remainingMah);
    s.currentMa = qint16(currentMa);
    s.packMv = quint16(packMv);
    s.temperatureDeci = qint16(temperatureDeci);
    return s;
}

// Three packs unlike each other: 10, 20 and 50 Ah at 80 %, 25 % and 92 % (the plain mean
// of those would be 65.7 %), discharging, discharging and charging.
QList<BankMember> site(const QStringList &gone)
{
    // Sums the rows below rely on: current -1500 - 3000 + 2000 = -2500 mA; power 14.0 V × -1.5 A +
    // 13.8 V × -3 A + 14.1 V × 2 A = -21.0 - 41.4 + 28.2 = -34.2 W. Changing a value here means
    // reworking each row that includes the pack.
    const QList<BankMember> all {
        {"a", pack(10000, 8000, -1500, 14000, {3700, 3650, 3720, 3710}, 251)},
        {"b", pack(20000, 5000, -3000, 13800, {3600, 3690, 3705, 3680}, 312)},
        {"c", pack(50000, 46000, 2000, 14100, {3750, 3740, 3800, 3760}, 289)},
    };
    QList<BankMember> out;
    // Taken by value, since the list is const and the status of a missing pack is cleared in the
    // copy.
    for (BankMember m : all) {
        // A missing pack stays in the list with no status instead of being dropped. That keeps
        // "packs" at 3 and lets the figures name it under "unavailable".
        if (gone.contains(m.board))
            m.status.reset();
        out << m;
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, except figures_data(), which supplies the rows that
// figures() is run with, once per row.
class TstBridgeBank : public QObject
{
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void nothingAvailable();
    void discovery();
};

void TstBridgeBank::figures_data()
{
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QJsonObject>("expected"); // every key but time
    // Cells are numbered from 1: the 3600 mV minimum is the first cell of "b", and the 3800 mV
    // maximum the third of "c". The charge is 59000 / 80000 = 73.75 %, rounded to 74.
    QTest::newRow("whole") << QStringList {}
                           << QJsonObject {{"packs", 3},
                                           {"packs_available", 3},
                                           {"complete", true},
                                           {"unavailable", QJsonArray {}},
                                           {"current_ma", -2500},
                                           {"power_w", -34.2},
                                           {"actual_capacity_mah", 80000},
                                           {"remaining_capacity_mah", 59000},
                                           {"state_of_charge_percent", 74}, // 73.75
                                           {"cell_min_mv", 3600},
                                           {"cell_min_board", "b"},
                                           {"cell_min_index", 1},
                                           {"cell_max_mv", 3800},
                                           {"cell_max_board", "c"},
                                           {"cell_max_index", 3},
                                           {"temperature_max_c", 31.2},
                                           {"temperature_max_board", "b"}};
    // Without "b" the current turns positive, -1500 + 2000 = 500 mA, and the power is -21.0 + 28.2
    // = 7.2 W. The charge is 54000 / 60000 = 90 %. The lowest cell and the hottest pack were both
    // in "b", so both must move to another pack.
    QTest::newRow("the 20 Ah pack gone") << QStringList {"b"}
                                         << QJsonObject {{"packs", 3},
                                                         {"packs_available", 2},
                                                         {"complete", false},
                                                         {"unavailable", QJsonArray {"b"}},
                                                         {"current_ma", 500},
                                                         {"power_w", 7.2},
                                                         {"actual_capacity_mah", 60000},
                                                         {"remaining_capacity_mah", 54000},
                                                         {"state_of_charge_percent", 90},
                                                         {"cell_min_mv", 3650},
                                                         {"cell_min_board", "a"},
                                                         {"cell_min_index", 2},
                                                         {"cell_max_mv", 3800},
                                                         {"cell_max_board", "c"},
                                                         {"cell_max_index", 3},
                                                         {"temperature_max_c", 28.9},
                                                         {"temperature_max_board", "c"}};
    // With one pack left, minimum and maximum come from the same pack, and the sums equal its own
    // values.
    QTest::newRow("only the 10 Ah pack left")
        << QStringList {"b", "c"}
        << QJsonObject {{"packs", 3},
                        {"packs_available", 1},
                        {"complete", false},
                        {"unavailable", QJsonArray {"b", "c"}},
                        {"current_ma", -1500},
                        {"power_w", -21.0},
                        {"actual_capacity_mah", 10000},
                        {"remaining_capacity_mah", 8000},
                        {"state_of_charge_percent", 80},
                        {"cell_min_mv", 3650},
                        {"cell_min_board", "a"},
                        {"cell_min_index", 2},
                        {"cell_max_mv", 3720},
                        {"cell_max_board", "a"},
                        {"cell_max_index", 3},
                        {"temperature_max_c", 25.1},
                        {"temperature_max_board", "a"}};
}

void TstBridgeBank::figures()
{
    QFETCH(QStringList, gone);
    QFETCH(QJsonObject, expected);
    const BankFigures f = bankFigures(site(gone));
    // The fixed time has a fraction of a second, so the comparison below also fails if the
    // milliseconds are lost on the way through the JSON.
    const QDateTime when = QDateTime::fromString("2026-03-01T10:20:30.456Z", Qt::ISODateWithMs);
    QJsonObject state = bankJson(f, when);
    // take() removes the key as it reads it, which leaves the state with exactly the keys the rows
    // list.
    QCOMPARE(QDateTime::fromString(state.take("time").toString(), Qt::ISODateWithMs), when);
    // Comparing the whole object catches a surplus key as well as a missing or wrong one.
    // QJsonObject keeps its keys sorted, so the order in which they were inserted does not matter.
    QCOMPARE(QJsonDocument(state).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));

    // The series in base units: amperes, coulombs, a ratio, volts.
    const auto metric = [&](const char *object) {
        // Finds the value by its object name, reads its key from the state and applies both
        // factors in turn, from the state's unit to the entity's and from that to the metric's. A
        // current of -2500 mA must come out as -2.5 A.
        for (const BankValue &b : bankValues()) {
            if (qstrcmp(b.q.object, object) == 0)
                return state.value(stateKey(b.q)).toDouble() * stateToUnit(b.q) * b.q.metricPerUnit;
        }
        // An unknown name gives NaN, which equals no finite expected value, so the comparison
        // fails instead of passing on a zero.
        return qQNaN();
    };
    QCOMPARE(metric("current"), expected.value("current_ma").toDouble() / 1000.0);
    // 1 mAh is 0.001 A for 3600 s, or 3.6 C, so 59000 mAh is 212400 C.
    QCOMPARE(metric("remaining_capacity"),
             expected.value("remaining_capacity_mah").toDouble() * 3.6);
    // The ratio is derived from the rounded percentage in the state: 0.74 for the whole bank, not
    // 0.7375.
    QCOMPARE(metric("state_of_charge"),
             expected.value("state_of_charge_percent").toDouble() / 100.0);
    QCOMPARE(metric("cell_min"), expected.value("cell_min_mv").toDouble() / 1000.0);
    QCOMPARE(metric("temperature_max"), expected.value("temperature_max_c").toDouble());
    QCOMPARE(metric("packs_available"), expected.value("packs_available").toDouble());
}

void TstBridgeBank::nothingAvailable()
{
    const BankFigures f = bankFigures(site({"a", "b", "c"}));
    QVERIFY(!f.complete());
    QVERIFY(!f.stateOfCharge());
    QJsonObject state = bankJson(f, QDateTime::currentDateTime());
    // The time is the current one here and has no fixed value to compare with.
    state.remove("time");
    // Counts only: no zero passing for a current or a charge.
    QCOMPARE(state,
             (QJsonObject {{"packs", 3},
                           {"packs_available", 0},
                           {"complete", false},
                           {"unavailable", QJsonArray {"a", "b", "c"}}}));

    // Packs that say they hold nothing: sums, but no state of charge.
    QList<BankMember> empty {{"a", pack(0, 0, 0, 14000, {3700, 3700, 3700, 3700}, 250)}};
    // This pack does answer, so it is counted and summed, but 0 of 0 mAh has no ratio; the key has
    // to be left out.
    const QJsonObject none = bankJson(bankFigures(empty), QDateTime::currentDateTime());
    QCOMPARE(none.value("actual_capacity_mah").toInt(), 0);
    QVERIFY(!none.contains("state_of_charge_percent"));
}

void TstBridgeBank::discovery()
{
    // The first string is the root of the topics and the second the bridge's id, as the expected
    // topics below show.
    const Topics topics {"tessamo", "shed"};
    const QList<DiscoveryMessage> all
        = bankDiscoveryMessages("home", {"a", "b", "c"}, topics, "homeassistant", 20, "1.2.0");
    // One message for each bank value, and one more for an entity that is not among those values.
    QCOMPARE(all.size(), bankValues().size() + 1);
    // With only "b" gone two packs still supply figures, so the optional keys are present for the
    // templates to be checked against.
    const QJsonObject state = bankJson(bankFigures(site({"b"})), QDateTime::currentDateTime());
    for (const DiscoveryMessage &m : all) {
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        QVERIFY2(m.topic.startsWith("homeassistant/") && m.topic.endsWith("/config"),
                 qPrintable(m.topic));
        QCOMPARE(o.value("state_topic").toString(), "tessamo/bank/home/state");
        QCOMPARE(o.value("device").toObject().value("identifiers").toArray(),
                 QJsonArray {"tessamo_bank_home"});
        // The entries are checked by position: the bank's own availability first, then that of the
        // bridge.
        QCOMPARE(o.value("availability").toArray().at(0).toObject().value("topic").toString(),
                 "tessamo/bank/home/availability");
        QCOMPARE(o.value("availability").toArray().at(1).toObject().value("topic").toString(),
                 "tessamo/bridge/shed/availability");
        // Each sensor reads a key the state has.
        const QString tmpl = o.value("value_template").toString();
        const int at = tmpl.indexOf("value_json.");
        QVERIFY(at >= 0);
        // 11 is the length of "value_json.". The key ends at the first character that is neither a
        // lower-case letter nor an underscore, so "cell_min_mv * 0.001" gives "cell_min_mv". A key
        // with a digit in it would be cut short here.
        const QString key = tmpl.mid(at + 11).section(QRegularExpression("[^a-z_]"), 0, 0);
        QVERIFY2(state.contains(key), qPrintable(key));
    }
    // Indexes 4 and 5 depend on the order of the returned messages: state of charge, then lowest
    // cell. A message inserted before them shifts both.
    const QJsonObject soc = QJsonDocument::fromJson(all.at(4).payload).object();
    QCOMPARE(soc.value("unit_of_measurement").toString(), "%");
    QCOMPARE(soc.value("device_class").toString(), "battery");
    const QJsonObject low = QJsonDocument::fromJson(all.at(5).payload).object();
    // The state has millivolts and the entity shows volts. Three decimals keep the last millivolt:
    // 3605 becomes 3.605.
    QCOMPARE(low.value("unit_of_measurement").toString(), "V");
    QCOMPARE(low.value("suggested_display_precision").toInt(), 3);
    QCOMPARE(low.value("value_template").toString(),
             "{{ (value_json.cell_min_mv * 0.001) | round(3) }}");
}

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TstBridgeBank)
#include "tst_bridge_bank.moc"
