// tessamo-bridge as a process against a mosquitto broker, simulated modules on
// pseudo-terminals in this process and a subscriber: discovery, state, availability, the
// last will, a broker outage and the alarms.

#include "board/simboard.h"
#include "tests/bridge/bridgetest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSerialPort>
#include <QSet>

#include <csignal>
#include <cstdio>

namespace {

// Upper bound for one wait. The waits end as soon as their condition holds, so a large value costs
// time only when a test is about to fail.
constexpr int Long = 20000; // ms: generous, for a loaded machine

// A simulated module behind a symbolic link, so that one that comes back under another
// name is found at the same path.
struct LinkedBoard
{
    // The pseudo-terminal's name is known only once the board has started, and it may change when
    // the board comes back. The bridge is therefore given the link's path and not the name itself.
    SimBoard board;
    QString link;

    // Drift is switched off first because the tests compare figures exactly. The link is made
    // last, since it needs the name of a port that start() has opened.
    LinkedBoard(const QString &dir, const QString &name, int cells) : link(dir + '/' + name)
    {
        board.setDrift(false);
        board.start();
        board.setCellCount(cells);
        relink();
    }
    // Points the link at the board's present port. The old link has to go first, because
    // QFile::link does not overwrite an existing file. On the first call there is nothing to
    // remove, and that failure is ignored.
    void relink()
    {
        QFile::remove(link);
        QFile::link(board.portName(), link);
    }
};

// Builds a command line with one --port per board, using the link's path. The bridge id and the
// link's file name together form the board's topic: "rig" and "a" give tessamo/rig_a. The short
// interval keeps the tests quick.
QStringList bridgeArgs(const Broker &broker, const QString &id, const QList<LinkedBoard *> &boards,
                       const QStringList &extra = {})
{
    QStringList args {"--mqtt", broker.url(), "--bridge-id", id, "--interval", "0.3"};
    for (const LinkedBoard *b : boards)
        args << "--port" << b->link;
    // The extras go last, so a test can repeat an option to replace a default: discovery() passes
    // --interval 1.1 after the 0.3 and expects figures worked out from 1.1.
    return args + extra;
}

// Captures the component, the node and the object. For
// homeassistant/sensor/tessamo_rig_a/cell_6/config these are "sensor", "tessamo_rig_a" and
// "cell_6".
const QRegularExpression ConfigTopic(
    "^homeassistant/(sensor|binary_sensor)/([^/]+)/([^/]+)/config$");

} // namespace

// Each test sets up its own directory, broker, boards and bridge as locals and shares nothing with
// the others. A failed QVERIFY or QCOMPARE returns from the test at once, so clearing up is left
// to the destructors, which run in reverse order of declaration. Simulated boards in this process
// answer from its event loop, so a test must wait with calls that keep the loop turning; a
// blocking wait would make the boards look dead.
class TstBridgeMqtt : public QObject
{
    Q_OBJECT
private slots:
    void discovery_data();
    void discovery();
    void removedCellsBirthAndBrokerRestart();
    void stateEqualsTheAnswer();
    void everyFigureFromTheBoard();
    void vanishingAndReturning();
    void lastWillAndCleanStop();
    void brokerOutage();
    void backOffStartsOverAfterEachOutage();
    void alarms();
    void holdsItsPortsAndLeavesExcludedOnes();
    void alarmFromTheBoardsFigures();
    void idsThatCleanAlikeAndOneBoardUnderTwoNames();
};

// The count applies to board "a" alone; "b" has four cells in both rows. One cell is the smallest
// pack, where lowest and highest cell are the same.
void TstBridgeMqtt::discovery_data()
{
    QTest::addColumn<int>("cells");
    QTest::newRow("one cell") << 1;
    QTest::newRow("six cells") << 6;
}

void TstBridgeMqtt::discovery()
{
    QFETCH(int, cells);
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", cells);
    LinkedBoard b(dir.path(), "b", 4);
    // Subscribed before the bridge starts, so that it counts states from the first poll on.
    Subscriber early(broker.port(), "tessamo/#");
    // An interval whose misses do not round to whole seconds, for expire_after.
    BridgeProcess bridge(
        bridgeArgs(broker, "rig", {&a, &b}, {"--homeassistant", "--interval", "1.1"}));
    // Two states from each board show that polling goes on, and give the bridge time to publish
    // its configs before the late subscriber connects.
    QVERIFY2(early.waitFor("tessamo/rig_a/state", 2, Long), qPrintable(bridge.allOutput()));
    QVERIFY(early.waitFor("tessamo/rig_b/state", 2, Long));

    // A subscriber that comes later gets every config, retained.
    Subscriber later(broker.port(), "homeassistant/#");
    const int perBoard = 12 + 7; // board sensors and alarm kinds
    // Both boards together owe 2 x 19 configs and one more per cell: 43 with one cell, 48 with
    // six. The test waits for at least that many, and the exact cell counts are checked further
    // down.
    QVERIFY2(
        waitUntil([&] { return later.matching(ConfigTopic).size() >= 2 * perBoard + cells + 4; },
                  Long),
        qPrintable(QString::number(later.messages().size())));
    QHash<QString, QJsonArray> deviceOf; // node -> identifiers
    QHash<QString, int> cellConfigs;
    QSet<QString> uniqueIds;
    for (const Message &m : later.matching(ConfigTopic)) {
        // A broker sets the retain flag on what it had stored before the subscription and not on
        // what it passes on live, so this shows that the config was kept.
        QVERIFY2(m.retained, qPrintable(m.topic));
        const auto t = ConfigTopic.match(m.topic);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(m.payload, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(m.topic));
        for (const char *key : {"unique_id", "name", "state_topic", "value_template",
                                "availability", "availability_mode", "device"})
            QVERIFY2(o.contains(key), qPrintable(m.topic + ": " + key));
        // The set runs across both boards, so two boards using the same id for the same sensor
        // fail here as well as a repeat within one board.
        QVERIFY2(!uniqueIds.contains(o.value("unique_id").toString()), qPrintable(m.topic));
        uniqueIds << o.value("unique_id").toString();
        const QString node = t.captured(2);
        const QJsonArray ids = o.value("device").toObject().value("identifiers").toArray();
        // Home Assistant groups entities by these identifiers, so the configs under one node must
        // agree on them. The first config seen for a node sets what the later ones are compared
        // with.
        if (deviceOf.contains(node))
            QCOMPARE(ids, deviceOf.value(node));
        deviceOf.insert(node, ids);
        if (t.captured(1) == "sensor") {
            // Three missed polls of 1.1 s make a board unavailable; five seconds on top.
            QCOMPARE(o.value("expire_after").toInt(), 9);
            QVERIFY(o.contains("state_class"));
            QVERIFY(o.contains("suggested_display_precision"));
        } else {
            QCOMPARE(o.value("device_class").toString(), "problem");
        }
        // The number after "cell_" separates single cells from names such as cell_spread, for
        // which toInt() gives 0. The count kept here is compared with the board's real cell count
        // after the loop.
        if (t.captured(3).startsWith("cell_") && t.captured(3).mid(5).toInt() > 0) {
            ++cellConfigs[node];
            QCOMPARE(o.value("unit_of_measurement").toString(), "V");
            QCOMPARE(o.value("device_class").toString(), "voltage");
        }
        if (t.captured(3) == "temperature")
            QCOMPARE(o.value("unit_of_measurement").toString(), "°C");
        if (t.captured(3) == "state_of_charge") {
            QCOMPARE(o.value("unit_of_measurement").toString(), "%");
            QCOMPARE(o.value("device_class").toString(), "battery");
        }
        if (t.captured(3) == "current")
            QCOMPARE(o.value("unit_of_measurement").toString(), "A");
        if (t.captured(3) == "power")
            QCOMPARE(o.value("unit_of_measurement").toString(), "W");
    }
    // One device per board, each with the cells it has.
    QCOMPARE(deviceOf.size(), 2);
    // Had both boards sent the same identifiers, Home Assistant would merge them into one device.
    QVERIFY(deviceOf.value("tessamo_rig_a") != deviceOf.value("tessamo_rig_b"));
    QCOMPARE(cellConfigs.value("tessamo_rig_a"), cells);
    QCOMPARE(cellConfigs.value("tessamo_rig_b"), 4);
    // Both availabilities are online and retained.
    Subscriber availability(broker.port(), "tessamo/+/availability");
    // The bridge has an availability topic of its own beside those of its boards, with one level
    // more, so the "+" pattern above does not match it.
    Subscriber bridgeAvailability(broker.port(), "tessamo/bridge/rig/availability");
    QVERIFY(availability.waitFor("tessamo/rig_a/availability", 1, Long));
    QVERIFY(bridgeAvailability.waitFor("tessamo/bridge/rig/availability", 1, Long));
    // last() is dereferenced without a check, which is sound only because the waits above have
    // seen a message on the topic.
    QVERIFY(availability.last("tessamo/rig_a/availability")->retained);
    QCOMPARE(availability.last("tessamo/rig_a/availability")->payload, QByteArray("online"));
    QCOMPARE(bridgeAvailability.last("tessamo/bridge/rig/availability")->payload,
             QByteArray("online"));
}

void TstBridgeMqtt::removedCellsBirthAndBrokerRestart()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 6);
    Subscriber early(broker.port(), "homeassistant/#");
    BridgeProcess bridge(bridgeArgs(broker, "rig", {&a}, {"--homeassistant"}));
    // cell_6 exists only while the board has six cells, and total_voltage exists with any number.
    // The first shows removal, the second shows publishing again.
    const QString cell6 = "homeassistant/sensor/tessamo_rig_a/cell_6/config";
    const QString total = "homeassistant/sensor/tessamo_rig_a/total_voltage/config";
    QVERIFY2(early.waitFor(cell6, 1, Long), qPrintable(bridge.allOutput()));
    QVERIFY(!early.last(cell6)->payload.isEmpty());

    // Two cells fewer: their entities are removed with an empty config, the rest stay.
    a.board.setCellCount(4);
    // An empty payload on a retained topic makes the broker forget the topic, and Home Assistant
    // takes it as the removal of the entity.
    QVERIFY(early.waitForPayload(cell6, QByteArray(), Long));
    // Read without a wait of its own, as are the two checks that follow. They rely on cell_5 being
    // emptied, and on the configs for four cells being sent, before the empty config of cell_6
    // arrives.
    QVERIFY(early.last("homeassistant/sensor/tessamo_rig_a/cell_5/config")->payload.isEmpty());
    QVERIFY(!early.last("homeassistant/sensor/tessamo_rig_a/cell_4/config")->payload.isEmpty());
    QCOMPARE(early.last(total)->json().value("device").toObject().value("model").toString(),
             "ternary lithium, 4 cells");
    // A fresh subscriber sees what the broker still holds. The wait for cell_4 comes first,
    // because finding nothing on cell_6 means little until the stored messages have begun to
    // arrive.
    Subscriber later(broker.port(), "homeassistant/sensor/tessamo_rig_a/#");
    QVERIFY(later.waitFor("homeassistant/sensor/tessamo_rig_a/cell_4/config", 1, Long));
    QVERIFY(later.on(cell6).isEmpty());

    // Home Assistant's birth message brings everything again.
    const int before = early.on(total).size();
    QVERIFY(run("mosquitto_pub",
                {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                 "homeassistant/status", "-m", "online"}));
    QVERIFY(early.waitFor(total, before + 1, Long));

    // A restarted broker has kept nothing; the bridge publishes it all again.
    broker.stop();
    // The bridge keeps the address it was started with, so the broker has to come back on the same
    // port.
    QVERIFY(broker.start());
    // A new subscriber with no history: whatever it receives was published after the restart. The
    // waits must cover the bridge's own delay before it reconnects.
    Subscriber afterRestart(broker.port(), "#");
    QVERIFY2(afterRestart.waitFor(total, 1, Long), qPrintable(bridge.allOutput()));
    QVERIFY(afterRestart.waitFor("tessamo/rig_a/availability", 1, Long));
    QVERIFY(afterRestart.waitFor("tessamo/bridge/rig/availability", 1, Long));
    QVERIFY(afterRestart.waitFor("tessamo/rig_a/state", 1, Long));
    QCOMPARE(afterRestart.last("tessamo/rig_a/availability")->payload, QByteArray("online"));
}

void TstBridgeMqtt::stateEqualsTheAnswer()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 5);
    // Starts from the board's present record, so fields not set here keep valid values. The bridge
    // starts after setStatus(), so even its first poll reads these figures.
    LinkFrame::StatusRecord s = a.board.status();
    // The record has room for more cells than the board has. The sixth entry lies beyond the five
    // cells and must not be published; counted by mistake, its 0 would become the lowest cell.
    s.cellMv = {3301, 3302, 3299, 3310, 3288, 0};
    s.totalMv = 16500;
    // Differs from the total by 20 mV, so a mix-up of the two voltages shows.
    s.packMv = 16480;
    s.currentMa = 2345;
    s.actualCapacityMah = 9800;
    s.remainingCapacityMah = 4321;
    s.cycleCount = 77;
    s.stateOfCharge = 44;
    // In tenths of a degree: -35 is -3.5 °C, which also tests the sign and the fraction.
    s.temperatureDeci = -35;
    a.board.setStatus(s);
    const int metricsPort = freePort();
    Subscriber sub(broker.port(), "tessamo/rig_a/state");
    BridgeProcess bridge(
        bridgeArgs(broker, "rig", {&a}, {"--metrics", QString::number(metricsPort)}));
    QVERIFY2(sub.waitFor("tessamo/rig_a/state", 2, Long), qPrintable(bridge.allOutput()));

    const QJsonObject o = sub.last("tessamo/rig_a/state")->json();
    QCOMPARE(o.value("cells").toInt(), 5);
    // Five values and no sixth: the array is cut to the cell count.
    QCOMPARE(o.value("cell_voltages_mv").toArray(), (QJsonArray {3301, 3302, 3299, 3310, 3288}));
    QCOMPARE(o.value("total_voltage_mv").toInt(), 16500);
    QCOMPARE(o.value("pack_voltage_mv").toInt(), 16480);
    QCOMPARE(o.value("current_ma").toInt(), 2345);
    QCOMPARE(o.value("remaining_capacity_mah").toInt(), 4321);
    QCOMPARE(o.value("cycles").toInt(), 77);
    QCOMPARE(o.value("state_of_charge_percent").toInt(), 44);
    QCOMPARE(o.value("temperature_c").toDouble(), -3.5);
    // The exact product is 38.6456; the bridge publishes it to three decimals.
    QCOMPARE(o.value("power_w").toDouble(), 38.646); // 16.480 V x 2.345 A
    // The lowest is the fifth cell and the highest the fourth, so neither an end of the list nor a
    // fixed position gives the right answer for both. 3310 - 3288 is the spread of 22.
    QCOMPARE(o.value("cell_min_mv").toInt(), 3288);
    QCOMPARE(o.value("cell_max_mv").toInt(), 3310);
    QCOMPARE(o.value("cell_spread_mv").toInt(), 22);
    QVERIFY(!sub.last("tessamo/rig_a/state")->retained);

    QString text;
    // The lambda stores each scrape in text, so the checks below all read the one scrape that
    // ended the wait.
    QVERIFY(waitUntil([&] { return (text = scrape(metricsPort)).contains("tessamo_up"); }, Long));
    const QHash<QString, QString> board {{"board", "rig_a"}};
    const auto value = [&](const QString &name, const QHash<QString, QString> &labels) {
        // A missing series becomes a number that no figure here can have, so the comparison fails
        // instead of an empty optional being read.
        return seriesValue(text, name, labels).value_or(-1e9);
    };
    QCOMPARE(value("tessamo_up", board), 1.0);
    QCOMPARE(value("tessamo_total_voltage_volts", board), 16.5);
    QCOMPARE(value("tessamo_pack_voltage_volts", board), 16.48);
    QCOMPARE(value("tessamo_current_amperes", board), 2.345);
    // Capacity is served in coulombs, that is ampere-seconds: 4321 mAh is 4.321 Ah, times 3600 s
    // gives 15555.6 C.
    QCOMPARE(value("tessamo_remaining_capacity_coulombs", board), 4.321 * 3600);
    QCOMPARE(value("tessamo_state_of_charge_ratio", board), 0.44);
    QCOMPARE(value("tessamo_temperature_celsius", board), -3.5);
    QCOMPARE(value("tessamo_charge_cycles", board), 77.0);
    QCOMPARE(value("tessamo_power_watts", board), 38.646);
    QCOMPARE(value("tessamo_cell_voltage_spread_volts", board), 0.022);
    // The cell label counts from 1, so cell 4 is the fourth entry, 3310 mV. The unused sixth entry
    // has no series at all, not one that reads 0.
    QCOMPARE(value("tessamo_cell_voltage_volts", {{"board", "rig_a"}, {"cell", "4"}}), 3.31);
    QVERIFY(!seriesValue(text, "tessamo_cell_voltage_volts", {{"board", "rig_a"}, {"cell", "6"}}));
    QVERIFY(value("tessamo_polls_total", {{"board", "rig_a"}, {"outcome", "answer"}}) >= 2);
    QCOMPARE(value("tessamo_alarm", {{"board", "rig_a"}, {"kind", "under_temperature"}}), 0.0);
    QCOMPARE(value("tessamo_bridge_broker_connected", {}), 1.0);
    // promtool checks the whole page as Prometheus would read it, which catches faults of format
    // that looking up single series misses.
    const QString verdict = promtoolProblems(text);
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict + "\n" + text));
}

// Checks in both directions: each row of the table must be found in what the bridge publishes, and
// then each published key and metric must have a row. A new figure in the bridge fails this test
// until it gets a row here.
void TstBridgeMqtt::everyFigureFromTheBoard()
{
    // Figures with no round numbers, so that a unit or scale off anywhere shows.
    QTemporaryDir dir;
    const QString figures = dir.filePath("figures.json");
    QFile file(figures);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The current is negative here, a discharge, so the sign has to survive into the current and
    // into the power. The limits differ from the simulated board's usual ones, so a default
    // published in their place shows.
    file.write(R"({"status": {"cell_voltages_mv": [3301, 3302, 3299, 3310, 3288],
                    "total_voltage_mv": 16500, "pack_voltage_mv": 16480, "current_ma": -2345,
                    "actual_capacity_mah": 9876, "remaining_capacity_mah": 4321, "cycles": 77,
                    "state_of_charge_percent": 44, "temperature_c": -3.5},
         "config": {"over_voltage_mv": 4190, "under_voltage_mv": 2810, "temp_upper_c": 55,
                    "temp_lower_c": -15, "charge_max_ma": 4500, "discharge_max_ma": 9500}})");
    file.close();
    Broker broker;
    QVERIFY(broker.start());
    const QString link = dir.filePath("pack");
    ChildProcess board;
    board.start(TESSAMO_BOARD_PROGRAM, {"--figures", figures, "--link", link});
    // The board runs as a process of its own; its link appearing is the sign that the port can be
    // opened.
    QVERIFY(waitUntil([&] { return QFile::exists(link); }, Long));
    const int metricsPort = freePort();
    Subscriber sub(broker.port(), "tessamo/rig_pack/state");
    // The spread limit of 37 mV lies above the pack's 22 mV, so the limit has a series to check
    // while the cell_spread alarm stays at 0.
    BridgeProcess bridge({"--mqtt", broker.url(), "--port", link, "--bridge-id", "rig",
                          "--interval", "0.3", "--metrics", QString::number(metricsPort),
                          "--max-spread-mv", "37"});
    QVERIFY2(sub.waitFor("tessamo/rig_pack/state", 2, Long), qPrintable(bridge.allOutput()));
    QString text;
    // The limits come with the configuration, read after the first answer.
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            // The brace matters: it matches a sample with labels, while the HELP and TYPE lines
            // carry the bare name and could satisfy the wait without a value.
            return text.contains("tessamo_cell_over_voltage_limit_volts{");
        },
        Long));
    const QJsonObject state = sub.last("tessamo/rig_pack/state")->json();

    // Each figure as the state says it and as its series does; either may be absent.
    struct Row
    {
        // A null key means that the state does not carry the figure, and a null metric that no
        // series does. The loop below skips that half, so the value beside a null is never looked
        // at.
        const char *key;
        QJsonValue inState;
        const char *metric;
        QHash<QString, QString> labels;
        double inMetric;
    };
    const QHash<QString, QString> b {{"board", "rig_pack"}};
    const auto cell = [](int n) {
        return QHash<QString, QString> {{"board", "rig_pack"}, {"cell", QString::number(n)}};
    };
    const auto kind = [](const char *k) {
        return QHash<QString, QString> {{"board", "rig_pack"}, {"kind", k}};
    };
    const auto cellKind = [](int n, const char *k) {
        return QHash<QString, QString> {
            {"board", "rig_pack"}, {"cell", QString::number(n)}, {"kind", k}};
    };
    // Cell numbers count from 1 in the state too: 3288 mV is cell 5 and 3310 mV is cell 4. The
    // full capacity of 9876 mAh is 9.876 Ah, or 35553.6 C.
    const QList<Row> rows {
        {"cells", 5, nullptr, {}, 0},
        {"cell_voltages_mv", QJsonArray {3301, 3302, 3299, 3310, 3288}, nullptr, {}, 0},
        {nullptr, {}, "tessamo_cell_voltage_volts", cell(1), 3.301},
        {nullptr, {}, "tessamo_cell_voltage_volts", cell(2), 3.302},
        {nullptr, {}, "tessamo_cell_voltage_volts", cell(3), 3.299},
        {nullptr, {}, "tessamo_cell_voltage_volts", cell(4), 3.310},
        {nullptr, {}, "tessamo_cell_voltage_volts", cell(5), 3.288},
        {"total_voltage_mv", 16500, "tessamo_total_voltage_volts", b, 16.5},
        {"pack_voltage_mv", 16480, "tessamo_pack_voltage_volts", b, 16.48},
        {"current_ma", -2345, "tessamo_current_amperes", b, -2.345},
        {"power_w", -38.646, "tessamo_power_watts", b, -38.646},
        {"actual_capacity_mah", 9876, "tessamo_actual_capacity_coulombs", b, 9.876 * 3600},
        {"remaining_capacity_mah", 4321, "tessamo_remaining_capacity_coulombs", b, 4.321 * 3600},
        {"state_of_charge_percent", 44, "tessamo_state_of_charge_ratio", b, 0.44},
        {"temperature_c", -3.5, "tessamo_temperature_celsius", b, -3.5},
        {"cycles", 77, "tessamo_charge_cycles", b, 77},
        {"cell_min_mv", 3288, "tessamo_cell_voltage_min_volts", b, 3.288},
        {"cell_max_mv", 3310, "tessamo_cell_voltage_max_volts", b, 3.31},
        {"cell_spread_mv", 22, "tessamo_cell_voltage_spread_volts", b, 0.022},
        {"cell_min_index", 5, nullptr, {}, 0},
        {"cell_max_index", 4, nullptr, {}, 0},
        {nullptr, {}, "tessamo_up", b, 1},
        {nullptr, {}, "tessamo_bridge_broker_connected", {}, 1},
        {nullptr, {}, "tessamo_cell_over_voltage_limit_volts", b, 4.19},
        {nullptr, {}, "tessamo_cell_under_voltage_limit_volts", b, 2.81},
        {nullptr, {}, "tessamo_temperature_upper_limit_celsius", b, 55},
        {nullptr, {}, "tessamo_temperature_lower_limit_celsius", b, -15},
        {nullptr, {}, "tessamo_charge_current_limit_amperes", b, 4.5},
        {nullptr, {}, "tessamo_discharge_current_limit_amperes", b, 9.5},
        {nullptr, {}, "tessamo_cell_voltage_spread_limit_volts", b, 0.037},
        {nullptr, {}, "tessamo_alarm", kind("over_voltage"), 0},
        {nullptr, {}, "tessamo_alarm", kind("cell_spread"), 0},
        {nullptr, {}, "tessamo_cell_alarm", cellKind(5, "under_voltage"), 0},
        {nullptr, {}, "tessamo_polls_total", {{"board", "rig_pack"}, {"outcome", "no_answer"}}, 0},
    };
    QSet<QString> keys, families;
    for (const Row &r : rows) {
        if (r.key) {
            keys << r.key;
            // A key that is absent gives an undefined value, which equals none of the expected
            // ones, so a missing figure fails here too.
            QVERIFY2(state.value(r.key) == r.inState,
                     qPrintable(QString("%1: %2").arg(
                         r.key,
                         QString::fromUtf8(QJsonDocument(QJsonArray {state.value(r.key)})
                                               .toJson(QJsonDocument::Compact)))));
        }
        if (r.metric) {
            families << r.metric;
            const std::optional<double> v = seriesValue(text, r.metric, r.labels);
            QVERIFY2(v, qPrintable(QString("no %1 in\n%2").arg(r.metric, text)));
            // The tolerance is relative above 1 and absolute below it: about 0.00004 for a
            // capacity of 35553.6 C and 1e-9 for a spread of 0.022 V. It allows for rounding in
            // floating point and for nothing larger.
            QVERIFY2(qAbs(*v - r.inMetric) <= 1e-9 * std::max(1.0, qAbs(r.inMetric)),
                     qPrintable(QString("%1: %2, not %3").arg(r.metric).arg(*v).arg(r.inMetric)));
        }
    }
    // Nothing the bridge publishes is left out of the table.
    const QStringList stateKeys = state.keys();
    QSet<QString> published(stateKeys.cbegin(), stateKeys.cend());
    // The time has no fixed value to put into the table.
    published.remove("time");
    QCOMPARE(published, keys);
    QSet<QString> served;
    // Sample lines start with the metric's name and comment lines with "#". Cutting at the first
    // brace or space turns tessamo_up{board="rig_pack"} 1 into tessamo_up, so many series of one
    // metric count once.
    for (const QString &line : text.split('\n')) {
        if (line.startsWith("tessamo_"))
            served << line.section(QRegularExpression("[{ ]"), 0, 0);
    }
    served.remove("tessamo_polls_total"); // every outcome counted; only one checked above
    families.remove("tessamo_polls_total");
    QCOMPARE(served, families);
    QVERIFY(seriesValue(text, "tessamo_polls_total", {{"board", "rig_pack"}, {"outcome", "answer"}})
                .value_or(0)
            >= 2);
    QVERIFY(!seriesValue(text, "tessamo_cell_voltage_volts", cell(6)));
}

void TstBridgeMqtt::vanishingAndReturning()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 4);
    LinkedBoard silent(dir.path(), "silent", 4);
    // Set before the bridge starts, so that this board never gives a first answer.
    silent.board.setFault(SimBoard::Fault::Silent);
    const int metricsPort = freePort();
    Subscriber sub(broker.port(), "tessamo/#");
    BridgeProcess bridge(
        bridgeArgs(broker, "rig", {&a, &silent}, {"--metrics", QString::number(metricsPort)}));
    QVERIFY2(sub.waitFor("tessamo/rig_a/state", 3, Long), qPrintable(bridge.allOutput()));
    // The silent board never answered: never available; it holds up nobody.
    QVERIFY(sub.waitForPayload("tessamo/rig_silent/availability", "offline", Long));
    // Five more states from the good board while the silent one keeps timing out show that the two
    // do not wait for each other.
    const int states = sub.on("tessamo/rig_a/state").size();
    QVERIFY(sub.waitFor("tessamo/rig_a/state", states + 5, Long));

    // The port goes first and the link after it, so the bridge finds neither an answer nor a path
    // to open again.
    a.board.vanish();
    QFile::remove(a.link);
    QVERIFY(sub.waitForPayload("tessamo/rig_a/availability", "offline", Long));
    QString text;
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            // An empty optional is not equal to 0.0, so a missing series keeps the test waiting:
            // the board must be reported as down, not dropped.
            return seriesValue(text, "tessamo_up", {{"board", "rig_a"}}) == 0.0;
        },
        Long));
    // Figures, cells and alarms leave the page with the board, since an old reading would look
    // like a present one. The poll counters stay, because a counter that vanished would lose its
    // history.
    QVERIFY2(!seriesValue(text, "tessamo_total_voltage_volts", {{"board", "rig_a"}}),
             qPrintable(text));
    QVERIFY(!seriesValue(text, "tessamo_cell_voltage_volts", {{"board", "rig_a"}, {"cell", "1"}}));
    QVERIFY(!seriesValue(text, "tessamo_alarm", {{"board", "rig_a"}, {"kind", "over_voltage"}}));
    QVERIFY(seriesValue(text, "tessamo_polls_total", {{"board", "rig_a"}, {"outcome", "answer"}}));
    QVERIFY(seriesValue(text, "tessamo_up", {{"board", "rig_silent"}}) == 0.0);
    QVERIFY(promtoolProblems(text).isEmpty());
    QVERIFY(waitUntil(
        [&] {
            return seriesValue(scrape(metricsPort), "tessamo_polls_total",
                               {{"board", "rig_silent"}, {"outcome", "no_answer"}})
                       .value_or(0)
                >= 3;
        },
        Long));
    // Counted while the board is away, so the states awaited after its return are new ones.
    const int statesGone = sub.on("tessamo/rig_a/state").size();

    QVERIFY(a.board.reappear());
    // The returned board may have another port name, so the link is renewed after reappear() and
    // not before it.
    a.relink();
    QVERIFY(sub.waitForPayload("tessamo/rig_a/availability", "online", Long));
    QVERIFY(sub.waitFor("tessamo/rig_a/state", statesGone + 2, Long));
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            // Both conditions are tested on one scrape: the board is up and its figures are back.
            return seriesValue(text, "tessamo_up", {{"board", "rig_a"}}) == 1.0
                && seriesValue(text, "tessamo_total_voltage_volts", {{"board", "rig_a"}});
        },
        Long));
    // One loss and two arrivals, the first answer and the return. A board that flickered between
    // the two, or a loss reported at each failed poll, would raise these counts.
    QVERIFY(bridge.count("board rig_a unavailable") == 1);
    QVERIFY(bridge.count("board rig_a available") == 2);
}

void TstBridgeMqtt::lastWillAndCleanStop()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 4);
    LinkedBoard b(dir.path(), "b", 4);
    Subscriber sub(broker.port(), "tessamo/#");
    // Two bridges on one broker, each with an id and a board of its own, so that the end of one
    // can be told from the end of the other.
    BridgeProcess one(bridgeArgs(broker, "one", {&a}));
    BridgeProcess two(bridgeArgs(broker, "two", {&b}));
    QVERIFY(sub.waitFor("tessamo/one_a/state", 1, Long));
    QVERIFY(sub.waitFor("tessamo/two_b/state", 1, Long));
    QVERIFY(sub.waitForPayload("tessamo/bridge/one/availability", "online", Long));

    // Killed: no goodbye of its own, the broker's will says it is gone; the other stays.
    ::kill(pid_t(one.process().processId()), SIGKILL);
    QVERIFY(sub.waitForPayload("tessamo/bridge/one/availability", "offline", Long));
    const int states = sub.on("tessamo/two_b/state").size();
    QVERIFY(sub.waitFor("tessamo/two_b/state", states + 3, Long));
    // Looks at the whole history and not just the last message, so a short "offline" from the
    // surviving bridge would be found as well.
    for (const Message &m : sub.on("tessamo/bridge/two/availability"))
        QCOMPARE(m.payload, QByteArray("online"));
    Subscriber later(broker.port(), "tessamo/bridge/+/availability");
    QVERIFY(later.waitFor("tessamo/bridge/one/availability", 1, Long));
    // The will has to be retained; otherwise a client that connects after the crash would still
    // find the stored "online".
    QVERIFY(later.last("tessamo/bridge/one/availability")->retained);
    QVERIFY(later.waitForPayload("tessamo/bridge/two/availability", "online", Long));

    // Asked to stop: offline for itself and its board, the port released, exit 0.
    QCOMPARE(two.signalAndWait(SIGTERM, Long), 0);
    QVERIFY(sub.waitForPayload("tessamo/bridge/two/availability", "offline", Long));
    QVERIFY(sub.waitForPayload("tessamo/two_b/availability", "offline", Long));
    // A serial port is opened for one holder at a time, so opening it here shows that the bridge
    // has let go of it.
    QSerialPort port(b.board.portName());
    QVERIFY(port.open(QIODevice::ReadWrite));
}

void TstBridgeMqtt::brokerOutage()
{
    // In CI a short outage; TESSAMO_BRIDGE_OUTAGE_S=30 for the long one.
    const int outageS = qEnvironmentVariableIsSet("TESSAMO_BRIDGE_OUTAGE_S")
        ? qEnvironmentVariableIntValue("TESSAMO_BRIDGE_OUTAGE_S")
        : 4;
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 6);
    LinkedBoard b(dir.path(), "b", 6);
    // Held by pointer because it is replaced after the restart, when a new connection is needed.
    auto sub = std::make_unique<Subscriber>(broker.port(), "tessamo/#");
    BridgeProcess bridge(bridgeArgs(broker, "rig", {&a, &b}, {"--homeassistant"}));
    // Ten polls let the memory used for connecting and for the first messages settle, so that it
    // does not count as growth.
    QVERIFY(sub->waitFor("tessamo/rig_a/state", 10, Long)); // warm-up
    const qint64 before = bridge.rssKb();
    QVERIFY(before > 0);

    broker.stop();
    // The outage is timed from the moment the bridge has noticed it, so the whole span is spent
    // without a connection.
    QVERIFY(bridge.waitForLine("lost the connection", Long));
    QElapsedTimer outage;
    outage.start();
    QTest::qWait(outageS * 1000); // the outage itself, not a wait for a result
    QVERIFY(broker.start());
    // Taken when the broker is back, so that the report can give the time to reconnect apart from
    // the length of the outage.
    const qint64 restarted = outage.elapsed();
    sub = std::make_unique<Subscriber>(broker.port(), "#");
    // Reconnected within the backoff's longest step, and everything published again.
    QVERIFY2(sub->waitFor("tessamo/rig_a/state", 1, 30000 + 5000), qPrintable(bridge.allOutput()));
    QVERIFY(sub->waitFor("homeassistant/sensor/tessamo_rig_b/cell_6/config", 1, Long));
    QVERIFY(sub->waitForPayload("tessamo/rig_a/availability", "online", Long));
    QVERIFY(sub->waitForPayload("tessamo/bridge/rig/availability", "online", Long));
    const qint64 after = bridge.rssKb();
    qInfo("outage %d s, reconnected %lld ms after the broker came back; RSS %lld kB -> %lld kB",
          outageS, outage.elapsed() - restarted, before, after);
    // States must not pile up while the broker is away. Two boards polled every 0.3 s make about
    // 200 polls in 30 s, and a queue of them would show here, more so with a long outage.
    QVERIFY2(after - before <= 1024, qPrintable(QString("RSS grew %1 kB").arg(after - before)));
    // Once at the start and once after the outage: a connection that came up and dropped again
    // would add to the count.
    QCOMPARE(bridge.count("connected to the broker"), 2);
}

void TstBridgeMqtt::backOffStartsOverAfterEachOutage()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 4);
    BridgeProcess bridge(bridgeArgs(broker, "rig", {&a}));
    QVERIFY2(bridge.waitForLine("connected to the broker", Long), qPrintable(bridge.allOutput()));
    // Ends before the reason, which may differ from one outage to the next. It serves both to wait
    // for the line and to pick it out of the output.
    const QString lost
        = QString("lost the connection to the broker at 127.0.0.1:%1: ").arg(broker.port());
    const QString unreachable = QString("cannot reach the broker at 127.0.0.1:%1: Connection "
                                        "refused (retrying in 2 s)")
                                    .arg(broker.port());
    // One outage would not do: the second shows that the delay, grown during the first, goes back
    // to 1 s after a successful connection. The number passed to waitForLine asks for that many
    // matches, so lines from the first round do not satisfy the second.
    for (int outage = 1; outage <= 2; ++outage) {
        broker.stop();
        QVERIFY2(bridge.waitForLine(lost, Long, outage), qPrintable(bridge.allOutput()));
        // The first retry comes after 1 s, every outage: the back-off starts over.
        QStringList lostLines = bridge.lines().filter(lost);
        QVERIFY2(lostLines.last().endsWith("(retrying in 1 s)"), qPrintable(lostLines.last()));
        // That one fails too; the next waits longer.
        QVERIFY2(bridge.waitForLine(unreachable, Long, outage), qPrintable(bridge.allOutput()));
        QVERIFY(broker.start());
        QVERIFY2(bridge.waitForLine("connected to the broker", 30000 + 5000, outage + 1),
                 qPrintable(bridge.allOutput()));
    }
    QCOMPARE(bridge.count(lost), 2);
    // As many as there are lost connections, so the 1 s step appears once per outage.
    QCOMPARE(bridge.count("(retrying in 1 s)"), 2);
}

// Takes the alarms one at a time through the same course: over the limit, raised in the log and on
// the topic, held, back to calm, cleared in both places.
void TstBridgeMqtt::alarms()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 4);
    // Copied before any change. Each step starts from it and returns to it, so no step inherits
    // the figures of the one before.
    const LinkFrame::StatusRecord calm = a.board.status();
    struct Step
    {
        const char *kind;
        int cell; // 0: none named
        std::function<void(LinkFrame::StatusRecord &)> over;
    };
    // The simulated board's limits: cells 2.800..4.200 V, -20.0..60.0 degC, 5 A charge,
    // 10 A discharge; spread 100 mV.
    const QList<Step> steps {
        // The other cells near it, so that the spread stays inside its limit.
        {"over_voltage", 2,
         [](LinkFrame::StatusRecord &s) {
             // Cell 2 is 10 mV over the 4200 limit. Its neighbours at 4150 leave a spread of 60
             // mV, below the 100 that would raise cell_spread as well.
             s.cellMv = {4150, 4210, 4150, 4150};
         }},
        {"under_voltage", 3,
         [](LinkFrame::StatusRecord &s) {
             // Cell 3 is 10 mV under the 2800 limit, and the spread is only 40 mV.
             s.cellMv = {2830, 2830, 2790, 2830};
         }},
        {"over_temperature", 0,
         [](LinkFrame::StatusRecord &s) {
             // Tenths of a degree: 60.5 °C against 60.0. The cold step below uses -21.0 against
             // -20.0.
             s.temperatureDeci = 605;
         }},
        {"under_temperature", 0,
         [](LinkFrame::StatusRecord &s) {
             s.temperatureDeci = -210;
         }},
        {"charge_over_current", 0,
         [](LinkFrame::StatusRecord &s) {
             // Positive is charging: 5.2 A against 5 A. The next step has the sign turned, 10.4 A
             // of discharge against 10 A.
             s.currentMa = 5200;
         }},
        {"discharge_over_current", 0,
         [](LinkFrame::StatusRecord &s) {
             s.currentMa = -10400;
         }},
        {"cell_spread", 0,
         [](LinkFrame::StatusRecord &s) {
             // Cell 1 is set 130 mV above cell 4, over the 100 mV limit. The step names no cell,
             // because the spread belongs to the pack as a whole.
             s.cellMv[0] = quint16(s.cellMv[3] + 130);
         }},
    };
    Subscriber sub(broker.port(), "tessamo/#");
    // The spread limit comes from the command line, while the other limits are the board's own.
    BridgeProcess bridge(bridgeArgs(broker, "rig", {&a}, {"--max-spread-mv", "100"}));
    QVERIFY(sub.waitFor("tessamo/rig_a/state", 2, Long));
    for (const Step &step : steps) {
        LinkFrame::StatusRecord s = calm;
        step.over(s);
        a.board.setStatus(s);
        const QString raised = QString("alarm %1 raised").arg(step.kind);
        QVERIFY2(bridge.waitForLine(raised, Long), qPrintable(bridge.allOutput()));
        // Held over the limit for a few polls: still raised once.
        const int states = sub.on("tessamo/rig_a/state").size();
        QVERIFY(sub.waitFor("tessamo/rig_a/state", states + 3, Long));
        // The log line and the message reach this process by different ways, so seeing the first
        // does not mean that the second has arrived.
        QVERIFY(waitUntil(
            [&] {
                const auto m = sub.last("tessamo/rig_a/alarms");
                return m && m->payload.contains(step.kind);
            },
            Long));
        const QJsonArray active
            = QJsonDocument::fromJson(sub.last("tessamo/rig_a/alarms")->payload).array();
        // Just one alarm: the figures of each step are chosen so that no second limit is crossed.
        QCOMPARE(active.size(), 1);
        const QJsonObject alarm = active.first().toObject();
        QCOMPARE(alarm.value("kind").toString(), step.kind);
        if (step.cell) {
            QCOMPARE(alarm.value("cell").toInt(), step.cell);
            QVERIFY2(
                alarm.value("text").toString().startsWith(QString("cell %1 at ").arg(step.cell)),
                qPrintable(alarm.value("text").toString()));
        }
        // The alarm must be cleared before the next step starts, or two would be active there.
        a.board.setStatus(calm);
        QVERIFY(bridge.waitForLine(QString("alarm %1 cleared").arg(step.kind), Long));
        QVERIFY(sub.waitForPayload("tessamo/rig_a/alarms", "[]", Long));
    }
    // Counted after all steps, so an alarm that came up again during a later step is found too.
    for (const Step &step : steps) {
        QCOMPARE(bridge.count(QString("alarm %1 raised").arg(step.kind)), 1);
        QCOMPARE(bridge.count(QString("alarm %1 cleared").arg(step.kind)), 1);
        if (step.cell) {
            QCOMPARE(
                bridge.count(QString("alarm %1 raised: cell %2 at").arg(step.kind).arg(step.cell)),
                1);
        }
    }
}

void TstBridgeMqtt::holdsItsPortsAndLeavesExcludedOnes()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a", 4);
    LinkedBoard b(dir.path(), "b", 4);
    // Excluded under another name for the same device.
    const QString other = dir.filePath("other");
    // A second link to the same pseudo-terminal. The exclusion has to compare the devices behind
    // the paths, since the two paths themselves differ.
    QVERIFY(QFile::link(b.board.portName(), other));
    Subscriber sub(broker.port(), "tessamo/#");
    BridgeProcess bridge(bridgeArgs(broker, "rig", {&a, &b}, {"--exclude", other}));
    QVERIFY2(sub.waitFor("tessamo/rig_a/state", 3, Long), qPrintable(bridge.allOutput()));
    // Checked after three states from the other board, when the bridge has had time to poll. It
    // must also come before the command-line program is run on this port, as that sends requests
    // of its own.
    QCOMPARE(b.board.requestsSeen(), 0);
    QVERIFY(sub.on("tessamo/rig_b/availability").isEmpty());

    // Runs the command-line program on a port and returns its exit code, with its error output in
    // err. A crash gives -1, which is neither of the codes expected below.
    const auto cli = [](const QString &port, QString *err) {
        QProcess p;
        p.start(TESSAMO_CLI_PROGRAM, {"status", "--port", port});
        // The boards answer from this process's event loop: it must keep turning.
        waitUntil([&] { return p.state() == QProcess::NotRunning; }, Long);
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString err;
    // The port is in use by the bridge, so the program must fail and name the holder. The excluded
    // board below answers the same command, which shows that its port was left free.
    QCOMPARE(cli(a.board.portName(), &err), 1);
    QVERIFY2(err.contains("busy") && err.contains("tessamo-bridge"), qPrintable(err));
    QCOMPARE(cli(b.board.portName(), &err), 0);
}

// tessamo-board as a process, driven by its figures file: the limit is the board's own
// configured one, not a default.
void TstBridgeMqtt::alarmFromTheBoardsFigures()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    const QString figures = dir.filePath("figures.json");
    // Rewrites the figures file with a new voltage for cell 3 and returns false if a step fails.
    // It calls ::rename because QFile's own rename refuses to replace an existing file; the
    // temporary file lies in the same directory, so the replacement stays within one file system.
    const auto write = [&](int cell3) {
        QFile f(figures + ".new");
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QString("{\"status\": {\"cell_voltages_mv\": [3300, 3310, %1, 3305]}, "
                        "\"config\": {\"under_voltage_mv\": 3000}}")
                    .arg(cell3)
                    .toUtf8());
        f.close();
        // Replaced in one step, so the board never reads half a file.
        return ::rename(QFile::encodeName(f.fileName()).constData(),
                        QFile::encodeName(figures).constData())
            == 0;
    };
    // The file has to exist before the board is started with it. At 3290 mV the cell is well above
    // the 3000 limit, so the test begins without an alarm.
    QVERIFY(write(3290));
    const QString link = dir.filePath("pack");
    ChildProcess board;
    board.start(TESSAMO_BOARD_PROGRAM, {"--cells", "4", "--figures", figures, "--link", link});
    QVERIFY(waitUntil([&] { return QFile::exists(link); }, Long));
    const int metricsPort = freePort();
    Subscriber sub(broker.port(), "tessamo/rig_pack/#");
    BridgeProcess bridge({"--mqtt", broker.url(), "--port", link, "--bridge-id", "rig",
                          "--interval", "0.3", "--metrics", QString::number(metricsPort)});
    QVERIFY2(sub.waitFor("tessamo/rig_pack/state", 2, Long), qPrintable(bridge.allOutput()));

    QVERIFY(write(2990)); // under the board's 3.000 V, above the default 2.800 V
    // The whole text is matched, so the cell number, the measured voltage and the limit all have
    // to be right. A limit of 2.800 V would raise nothing at 2.990.
    QVERIFY2(bridge.waitForLine("alarm under_voltage raised: cell 3 at 2.990 V, under-voltage "
                                "limit 3.000 V",
                                Long),
             qPrintable(bridge.allOutput()));
    const QHash<QString, QString> labels {{"board", "rig_pack"}, {"kind", "under_voltage"}};
    // The series is read again until it follows, as the log line may come before the page shows
    // the change.
    QVERIFY(waitUntil(
        [&] { return seriesValue(scrape(metricsPort), "tessamo_alarm", labels) == 1.0; }, Long));
    QVERIFY(write(3300));
    QVERIFY(bridge.waitForLine("alarm under_voltage cleared", Long));
    QVERIFY(waitUntil(
        [&] { return seriesValue(scrape(metricsPort), "tessamo_alarm", labels) == 0.0; }, Long));
    QVERIFY(sub.waitForPayload("tessamo/rig_pack/alarms", "[]", Long));
    QCOMPARE(bridge.count("alarm under_voltage raised"), 1);
    QCOMPARE(bridge.count("alarm under_voltage cleared"), 1);
}

void TstBridgeMqtt::idsThatCleanAlikeAndOneBoardUnderTwoNames()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    // The dot is not kept in a topic, so "pack.a" and "pack_a" would both end up as pack_a. Their
    // different cell counts, 3 and 5, tell the boards apart in the messages.
    LinkedBoard dot(dir.path(), "pack.a", 3);
    LinkedBoard underscore(dir.path(), "pack_a", 5);
    const QString second = dir.filePath("same-board");
    // A third path that leads to the first board, so the same device is given to the bridge twice.
    QVERIFY(QFile::link(dot.board.portName(), second));
    Subscriber sub(broker.port(), "tessamo/+/state");
    BridgeProcess bridge(bridgeArgs(broker, "rig", {&dot, &underscore}, {"--port", second}));
    // Three paths, two boards: each board on a topic of its own, every poll on the same one.
    QVERIFY2(waitUntil([&] { return sub.messages().size() >= 12; }, Long),
             qPrintable(bridge.allOutput()));
    QHash<QString, QSet<int>> cellsOn; // topic -> cell counts seen there
    // Collects the cell counts seen on each topic. One count per topic means that no topic carries
    // both boards, and two topics mean that the doubled board did not get one more.
    for (const Message &m : sub.messages())
        cellsOn[m.topic] << m.json().value("cell_voltages_mv").toArray().size();
    QCOMPARE(cellsOn.size(), 2);
    for (const QSet<int> &cells : cellsOn)
        QCOMPARE(cells.size(), 1);
    QSet<int> all;
    for (const QSet<int> &cells : cellsOn)
        all += cells;
    // Both boards are there; without this, two topics from the same board would pass.
    QCOMPARE(all, (QSet<int> {3, 5}));
    // Where ids clash, each gets an underscore and six hexadecimal digits at its end.
    for (const QString &topic : cellsOn.keys())
        QVERIFY2(QRegularExpression("^tessamo/rig_[a-z0-9_-]+_[0-9a-f]{6}/state$")
                     .match(topic)
                     .hasMatch(),
                 qPrintable(topic));
    // Each case is reported once, not at every poll.
    QCOMPARE(bridge.count("would share the id"), 1);
    QCOMPARE(bridge.count("served once"), 1);
    // Opening the second path to the same device would find the port taken by the bridge itself,
    // so neither message may appear.
    QVERIFY2(!bridge.allOutput().contains("held by"), qPrintable(bridge.allOutput()));
    QVERIFY(!bridge.allOutput().contains("busy"));
}

// Runs the slots under a QCoreApplication: the tests need an event loop but no display. The
// include that follows brings in the meta-object code, needed because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstBridgeMqtt)
#include "tst_bridge_mqtt.moc"
