// A fleet's tools against the real bridge: a bank of packs over a broker, the board's limits
// and per-cell alarms as series, and a Prometheus server scraping the bridge that answers
// every query of the dashboard and evaluates the alert rules without error.

#include "board/simboard.h"
#include "tests/bridge/bridgetest.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QUrl>

#include <csignal>

namespace {

constexpr int Long = 30000; // ms: generous, for a loaded machine

// A simulated module behind a symbolic link named for its board id.
struct LinkedBoard
{
    SimBoard board;
    QString link;

    // Drift is switched off before the start so that the readings stay at what a test sets. The
    // link is made last because it points at the port name of the started board. Its directory
    // belongs to the caller, who has to declare it before the board so that it outlives it. With
    // the bridge id "rig", a link named "a" becomes the board "rig_a".
    LinkedBoard(const QString &dir, const QString &name) : link(dir + '/' + name)
    {
        board.setDrift(false);
        board.start();
        QFile::link(board.portName(), link);
    }
};

// Builds a record from the board's present status, replacing just the fields given; nothing
// changes on the board until the caller hands the result to setStatus(). Units are mAh, mA, mV and
// tenths of a degree, narrowed to 16 bits, so a current must stay within about 32.7 A either way.
LinkFrame::StatusRecord pack(const SimBoard &board, int actualMah, int remainingMah, int currentMa,
                             int packMv, std::array<quint16, 4> cells, int temperatureDeci)
{
    LinkFrame::StatusRecord s = board.status();
    s.cellCount = 4;
    // Six slots, four in use: the trailing zeros lie beyond cellCount and are not cells at 0 V.
    s.cellMv = {cells[0], cells[1], cells[2], cells[3], 0, 0};
    s.actualCapacityMah = quint16(actualMah);
    s.remainingCapacityMah = quint16(remainingMah);
    s.currentMa = qint16(currentMa);
    s.packMv = quint16(packMv);
    s.temperatureDeci = qint16(temperatureDeci);
    return s;
}

// GET on a loopback HTTP server; the body, empty when it does not answer.
QByteArray httpGet(int port, const QString &pathAndQuery)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(2000))
        return {};
    // HTTP/1.0 without keep-alive makes the server close the connection after its reply. That
    // close is what ends the read loop, as no Content-Length is looked at.
    socket.write("GET " + pathAndQuery.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    // Ends when the peer disconnects or when nothing arrives for 5 s, a limit for each wait and
    // not for the whole reply.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    // Picks up bytes that arrived together with the disconnection, after which the loop condition
    // no longer holds.
    reply += socket.readAll();
    // The status line is not examined, so the body of an error reply is returned too; query()
    // needs that to report what the server objected to. A reply cut off within its headers counts
    // as empty.
    const int body = reply.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : reply.mid(body + 4);
}

// Debian's Prometheus server on a free loopback port, with a configuration of the test's.
class PrometheusServer
{
public:
    // Writes the configuration, starts the server and returns once it is ready to answer. False
    // means that the file could not be written, the process did not start within 5 s, or it was
    // not ready in time.
    bool start(const QString &config)
    {
        m_port = freePort();
        QFile file(m_dir.filePath("prometheus.yml"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(config.toUtf8());
        // Closing flushes the text to disk before the server is started to read it.
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("prometheus"),
                        {"--config.file=" + file.fileName(),
                         "--storage.tsdb.path=" + m_dir.filePath("data"),
                         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port)});
        if (!m_process.waitForStarted(5000))
            return false;
        // A running process is not yet a server that answers, so its readiness page is polled.
        // Until the port is open httpGet() returns an empty body, which simply counts as not
        // ready.
        return waitUntil(
            [this] { return httpGet(m_port, QStringLiteral("/-/ready")).contains("Ready"); }, Long);
    }
    // An instant query's result list; `ok` false when the server says it failed.
    QJsonArray query(const QString &expr, bool *ok = nullptr)
    {
        // PromQL is full of braces, quotes and operators that would break the request line or be
        // read as URL syntax, hence the percent-encoding.
        const QByteArray body = httpGet(m_port,
                                        QStringLiteral("/api/v1/query?query=")
                                            + QString::fromLatin1(QUrl::toPercentEncoding(expr)));
        // An empty or malformed body parses to an empty object, so a server that does not answer
        // gives `ok` false and an empty list. `ok` is what tells that apart from a valid query
        // with no result.
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        if (ok)
            *ok = o.value("status").toString() == "success";
        // Kept raw, so that a failing check can print the server's own error text.
        m_lastAnswer = body;
        return o.value("data").toObject().value("result").toArray();
    }
    // Takes a path that is already fit for a URL and returns the whole answer, or an empty object
    // when there is none or it is not JSON.
    QJsonObject api(const QString &path)
    {
        return QJsonDocument::fromJson(httpGet(m_port, path)).object();
    }
    QString lastAnswer() const { return QString::fromUtf8(m_lastAnswer); }
    QString log() { return QString::fromUtf8(m_process.readAll()); }

private:
    // Members are destroyed in reverse order, so declaring the directory first means that the
    // process object goes before the directory holding its data is removed.
    QTemporaryDir m_dir;
    int m_port = 0;
    ChildProcess m_process;
    QByteArray m_lastAnswer;
};

QString sourceFile(const QString &relative)
{
    // TESSAMO_SOURCE_DIR has to be defined by the build as a string literal, since it is joined to
    // the "/" at compile time. The dashboard and the rules are therefore read from the source
    // tree, not from an installed copy.
    return QStringLiteral(TESSAMO_SOURCE_DIR "/") + relative;
}

// Every target of every panel, rows' own panels included.
void collectTargets(const QJsonArray &panels, QList<QPair<QString, QJsonObject>> &out)
{
    for (const QJsonValue &v : panels) {
        const QJsonObject panel = v.toObject();
        // A panel without nested panels yields an empty array here, which ends the recursion.
        collectTargets(panel.value("panels").toArray(), out);
        // The panel's title travels with each target so that a failing query can be traced to its
        // panel.
        for (const QJsonValue &t : panel.value("targets").toArray())
            out.append({panel.value("title").toString(), t.toObject()});
    }
}

// The uid of every data source named anywhere: panels, targets, variables.
void collectDataSources(const QJsonValue &value, QStringList &out)
{
    if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            collectDataSources(v, out);
        return;
    }
    // A string, number or null converts to an empty object, so the loop does nothing and the
    // recursion ends there.
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // The entry may be an object with a uid or a plain string, and both forms are collected.
        // The match is on the key, so a variable whose name is "datasource" is not mistaken for a
        // reference.
        if (it.key() == "datasource")
            out << (it->isObject() ? it->toObject().value("uid").toString() : it->toString());
        else
            collectDataSources(*it, out);
    }
}

} // namespace

// Each slot builds its own boards, bridge and servers on temporary directories and asks for its
// ports at run time, so no slot depends on what another left behind.
class TstBridgeFleet : public QObject
{
    Q_OBJECT
private slots:
    void bankOverMqtt();
    void limitsAndCellAlarms();
    void dashboardAndRulesOnPrometheus();
    void throughAnEdgeBroker();
};

// Follows one bank from three packs to two and then to none, checking at each stage that the MQTT
// state and the scraped metrics agree.
void TstBridgeFleet::bankOverMqtt()
{
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    LinkedBoard a(dir.path(), "a"), b(dir.path(), "b"), c(dir.path(), "c");
    // 10, 20 and 50 Ah at 80 %, 25 % and 92 %.
    a.board.setStatus(pack(a.board, 10000, 8000, -1500, 14000, {3700, 3650, 3720, 3710}, 251));
    // The statuses are in place before the bridge starts, so its first readings are already the
    // ones the figures are worked out from.
    b.board.setStatus(pack(b.board, 20000, 5000, -3000, 13800, {3600, 3690, 3705, 3680}, 312));
    c.board.setStatus(pack(c.board, 50000, 46000, 2000, 14100, {3750, 3740, 3800, 3760}, 289));
    const int metricsPort = freePort();
    // Subscribed before the bridge exists, so that its messages are seen from the first one on.
    Subscriber sub(broker.port(), "tessamo/bank/#");
    // The bank lists its members by full board id, bridge id and link name joined by an
    // underscore, not by port.
    BridgeProcess bridge({"--mqtt", broker.url(), "--bridge-id", "rig", "--interval", "0.3",
                          "--homeassistant", "--metrics", QString::number(metricsPort), "--port",
                          a.link, "--port", b.link, "--port", c.link, "--bank",
                          "home=rig_a,rig_b,rig_c"});
    const QString state = "tessamo/bank/home/state";
    // The boards need not be up at the same moment, so earlier states may cover fewer packs. The
    // figures are only meaningful once all three are counted.
    QVERIFY2(waitUntil(
                 [&] {
                     const auto m = sub.last(state);
                     return m && m->json().value("packs_available").toInt() == 3;
                 },
                 Long),
             qPrintable(bridge.allOutput()));
    // This may be a later message than the one that ended the wait; with drift off its figures are
    // the same. They are -1500 - 3000 + 2000 = -2500 mA and 59000 / 80000 mAh = 73.75 %, rounded
    // to 74.
    QJsonObject o = sub.last(state)->json();
    QCOMPARE(o.value("complete").toBool(), true);
    QCOMPARE(o.value("packs").toInt(), 3);
    QCOMPARE(o.value("current_ma").toInt(), -2500);
    QCOMPARE(o.value("power_w").toDouble(), -34.2);
    QCOMPARE(o.value("actual_capacity_mah").toInt(), 80000);
    QCOMPARE(o.value("remaining_capacity_mah").toInt(), 59000);
    QCOMPARE(o.value("state_of_charge_percent").toInt(), 74);
    QCOMPARE(o.value("cell_min_board").toString(), "rig_b");
    QCOMPARE(o.value("cell_min_index").toInt(), 1);
    QCOMPARE(o.value("cell_max_board").toString(), "rig_c");
    QCOMPARE(o.value("temperature_max_c").toDouble(), 31.2);
    QVERIFY(sub.waitForPayload("tessamo/bank/home/availability", "online", Long));

    // The bank's device, retained, for a Home Assistant that comes later.
    Subscriber late(broker.port(), "homeassistant/+/tessamo_bank_home/#");
    QVERIFY(late.waitFor("homeassistant/sensor/tessamo_bank_home/state_of_charge/config", 1, Long));
    // The dereference relies on the wait above: a failed QVERIFY returns from the test, so a
    // message is there by now.
    const Message soc = *late.last("homeassistant/sensor/tessamo_bank_home/state_of_charge/config");
    // A broker sets this flag when it delivers a stored message to a new subscription, not on one
    // it passes on live. That is why a second, late subscriber is needed to see it.
    QVERIFY(soc.retained);
    QCOMPARE(soc.json().value("state_topic").toString(), state);
    QVERIFY(
        late.waitFor("homeassistant/binary_sensor/tessamo_bank_home/incomplete/config", 1, Long));

    QString text;
    const QHash<QString, QString> home {{"bank", "home"}};
    // Metrics are awaited separately from MQTT, since one reaching three packs does not prove the
    // other has. `text` keeps the scrape that met the condition, and the checks below all read
    // that one.
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            return seriesValue(text, "tessamo_bank_packs_available", home) == 3.0;
        },
        Long));
    QCOMPARE(seriesValue(text, "tessamo_bank_complete", home), 1.0);
    QCOMPARE(seriesValue(text, "tessamo_bank_packs", home), 3.0);
    QCOMPARE(seriesValue(text, "tessamo_bank_current_amperes", home), -2.5);
    QCOMPARE(seriesValue(text, "tessamo_bank_state_of_charge_ratio", home), 0.74);
    // 59 Ah × 3600 s = 212400 C.
    QCOMPARE(seriesValue(text, "tessamo_bank_remaining_capacity_coulombs", home), 59.0 * 3600);
    // The board and cell of the minimum are labels here, where the JSON state has keys for them. A
    // minimum that moves is therefore a different series.
    QCOMPARE(seriesValue(text, "tessamo_bank_cell_voltage_min_volts",
                         {{"bank", "home"}, {"board", "rig_b"}, {"cell", "1"}}),
             3.6);
    const QString verdict = promtoolProblems(text);
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

    // The 20 Ah pack goes: the sums are of the other two, and say so.
    b.board.vanish();
    // Older states with three packs may still be the last ones received, so the count is awaited
    // before the sums are read.
    QVERIFY2(waitUntil(
                 [&] {
                     const auto m = sub.last(state);
                     return m && m->json().value("packs_available").toInt() == 2;
                 },
                 Long),
             qPrintable(bridge.allOutput()));
    o = sub.last(state)->json();
    QCOMPARE(o.value("complete").toBool(), false);
    QCOMPARE(o.value("unavailable").toArray(), QJsonArray {"rig_b"});
    // -1500 + 2000 = 500 mA, and the charge is 54000 / 60000 mAh = 90 %. The lowest cell was in
    // the pack that went, so it is now 3650 mV in "rig_a".
    QCOMPARE(o.value("current_ma").toInt(), 500);
    QCOMPARE(o.value("actual_capacity_mah").toInt(), 60000);
    QCOMPARE(o.value("state_of_charge_percent").toInt(), 90);
    QCOMPARE(o.value("cell_min_board").toString(), "rig_a");
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            return seriesValue(text, "tessamo_bank_complete", home) == 0.0;
        },
        Long));
    QCOMPARE(seriesValue(text, "tessamo_bank_packs_available", home), 2.0);
    QCOMPARE(seriesValue(text, "tessamo_bank_actual_capacity_coulombs", home), 60.0 * 3600);
    // Where the lowest cell was is not left behind.
    QVERIFY(!seriesValue(text, "tessamo_bank_cell_voltage_min_volts",
                         {{"bank", "home"}, {"board", "rig_b"}, {"cell", "1"}}));

    // None left: the bank is unavailable, with no figures passing for zero.
    a.board.vanish();
    c.board.vanish();
    QVERIFY(sub.waitForPayload("tessamo/bank/home/availability", "offline", Long));
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            return seriesValue(text, "tessamo_bank_packs_available", home) == 0.0;
        },
        Long));
    // An absent series, not one at zero: the count of packs is still served as 0 while the current
    // is gone altogether.
    QVERIFY(!seriesValue(text, "tessamo_bank_current_amperes", home));
    QVERIFY(!sub.last(state)->json().contains("current_ma"));
}

// Sets the board's limits to values of its own choosing and checks that each comes out as a series
// in base units, then that they disappear with the board.
void TstBridgeFleet::limitsAndCellAlarms()
{
    QTemporaryDir dir;
    LinkedBoard a(dir.path(), "a");
    ParamTable::ConfigRecord config = a.board.config();
    config.underVoltageMv = 2900;
    config.overVoltageMv = 4150;
    // Tenths of a degree: 650 is 65.0 °C and -150 is -15.0 °C.
    config.tempUpperDeci = 650;
    config.tempLowerDeci = -150;
    // These two count in steps of 2 mA: 2600 is 5200 mA or 5.2 A, and 4100 is 8200 mA or 8.2 A.
    // Reading them as plain milliamperes would halve the limits.
    config.chargeMax2mA = 2600;
    config.dischargeMax2mA = 4100;
    a.board.setConfig(config);
    // Cell 3 over its limit.
    a.board.setStatus(pack(a.board, 10000, 8000, -1500, 14000, {4000, 4010, 4160, 4020}, 251));
    const int metricsPort = freePort();
    // The spread limit is an option of the bridge, not part of the board's configuration set
    // above: 250 mV becomes 0.25 V. The cells spread over 4160 - 4000 = 160 mV, which is within
    // it.
    BridgeProcess bridge({"--bridge-id", "rig", "--interval", "0.3", "--metrics",
                          QString::number(metricsPort), "--port", a.link, "--max-spread-mv",
                          "250"});
    QString text;
    const QHash<QString, QString> board {{"board", "rig_a"}};
    // Both conditions are needed, as the checks below read limits and cell alarms from this same
    // scrape. The brace in the search text makes it match a sample, not the HELP or TYPE line that
    // also names the metric.
    QVERIFY2(waitUntil(
                 [&] {
                     text = scrape(metricsPort);
                     return seriesValue(text, "tessamo_up", board) == 1.0
                         && text.contains("tessamo_cell_alarm{");
                 },
                 Long),
             qPrintable(bridge.allOutput()));
    QCOMPARE(seriesValue(text, "tessamo_cell_under_voltage_limit_volts", board), 2.9);
    QCOMPARE(seriesValue(text, "tessamo_cell_over_voltage_limit_volts", board), 4.15);
    QCOMPARE(seriesValue(text, "tessamo_temperature_upper_limit_celsius", board), 65.0);
    QCOMPARE(seriesValue(text, "tessamo_temperature_lower_limit_celsius", board), -15.0);
    QCOMPARE(seriesValue(text, "tessamo_charge_current_limit_amperes", board), 5.2);
    QCOMPARE(seriesValue(text, "tessamo_discharge_current_limit_amperes", board), 8.2);
    QCOMPARE(seriesValue(text, "tessamo_cell_voltage_spread_limit_volts", board), 0.25);
    // Captures `text` by reference, so it looks into the latest scrape. The result is empty for a
    // series that is not there, which differs from an alarm at 0.
    const auto cellAlarm = [&](const char *cell, const char *kind) {
        return seriesValue(text, "tessamo_cell_alarm",
                           {{"board", "rig_a"}, {"cell", cell}, {"kind", kind}});
    };
    // Cell 3 is at 4160 mV against a limit of 4150. Cell 2, at 4010, must still have its series,
    // with the value 0.
    QCOMPARE(cellAlarm("3", "over_voltage"), 1.0);
    QCOMPARE(cellAlarm("2", "over_voltage"), 0.0);
    QCOMPARE(cellAlarm("3", "under_voltage"), 0.0);
    QVERIFY(!cellAlarm("5", "over_voltage")); // a cell the pack does not have
    QVERIFY(!cellAlarm("1", "cell_spread")); // a board's alarm, not a cell's
    const QString verdict = promtoolProblems(text);
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

    // Gone with the board's values, back with the next link.
    a.board.vanish();
    // The board's "up" series stays and drops to 0; waiting for that makes sure the absences below
    // are read after the bridge has noticed the loss.
    QVERIFY(waitUntil(
        [&] {
            text = scrape(metricsPort);
            return seriesValue(text, "tessamo_up", board) == 0.0;
        },
        Long));
    QVERIFY(!seriesValue(text, "tessamo_cell_under_voltage_limit_volts", board));
    QVERIFY(!text.contains("tessamo_cell_alarm{"));
}

// Runs the shipped dashboard and rule files against a live server, so a series renamed in the
// bridge but not in those files shows up here.
void TstBridgeFleet::dashboardAndRulesOnPrometheus()
{
    QTemporaryDir dir;
    LinkedBoard a(dir.path(), "a"), b(dir.path(), "b");
    const int metricsPort = freePort();
    // One pack in each of two banks gives both kinds of query two distinct labels to answer for;
    // with a single bank, a query that ignored its label could not be told from a right one.
    BridgeProcess bridge({"--bridge-id", "rig", "--interval", "0.3", "--metrics",
                          QString::number(metricsPort), "--port", a.link, "--port", b.link,
                          "--bank", "left=rig_a", "--bank", "right=rig_b"});
    PrometheusServer prometheus;
    // Scraping and evaluating each second gives rates their samples, and rules their first
    // evaluation, well within the time limit.
    QVERIFY(prometheus.start(QStringLiteral("global:\n"
                                            "  scrape_interval: 1s\n"
                                            "  evaluation_interval: 1s\n"
                                            "rule_files:\n"
                                            "  - %1\n"
                                            "scrape_configs:\n"
                                            "  - job_name: tessamo-bridge\n"
                                            "    static_configs:\n"
                                            "      - targets: ['127.0.0.1:%2']\n")
                                 .arg(sourceFile("packaging/bridge/prometheus/tessamo.rules.yml"))
                                 .arg(metricsPort)));
    // The label values a complete answer has to contain: board ids for pack queries, bank names
    // for bank queries.
    const QSet<QString> boards {"rig_a", "rig_b"}, banks {"left", "right"};

    QFile file(sourceFile("packaging/bridge/grafana/tessamo-fleet.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

    // Its data source is a variable, for any installation's name of it.
    QStringList variables;
    for (const QJsonValue &v : dashboard.value("templating").toObject().value("list").toArray()) {
        const QJsonObject var = v.toObject();
        variables << var.value("name").toString();
        if (var.value("name") == "datasource") {
            QCOMPARE(var.value("type").toString(), "datasource");
            QCOMPARE(var.value("query").toString(), "prometheus");
        }
    }
    // Order counts as well as content: a variable added to the dashboard has to be added here, and
    // to the replacements below if queries use it.
    QCOMPARE(variables, (QStringList {"datasource", "pack", "bank"}));
    QList<QPair<QString, QJsonObject>> targets;
    collectTargets(dashboard.value("panels").toArray(), targets);
    QVERIFY(!targets.isEmpty());
    QStringList sources;
    collectDataSources(dashboard, sources);
    QVERIFY(!sources.isEmpty());
    // Reduced to a set, the references must all be the variable; one uid fixed to a particular
    // installation fails.
    QCOMPARE(QSet<QString>(sources.begin(), sources.end()), QSet<QString> {"${datasource}"});
    // The collection above sees only the sources that are named. This catches a top-level panel
    // that names none, rows excepted because they only group.
    for (const QJsonValue &v : dashboard.value("panels").toArray()) {
        const QJsonObject panel = v.toObject();
        if (panel.value("type") != "row")
            QVERIFY2(panel.contains("datasource"), qPrintable(panel.value("title").toString()));
    }

    // Every query, as Grafana would send it with both packs and both banks chosen, answers
    // for each pack, or for each bank.
    for (const auto &[title, target] : targets) {
        QString expr = target.value("expr").toString();
        // The metric's prefix decides which label is collected and which set is expected.
        const bool ofBanks = expr.contains("tessamo_bank_");
        // Grafana fills this variable in itself and Prometheus does not know it. One minute spans
        // many of the one-second scrapes.
        expr.replace("$__rate_interval", "1m");
        // Several chosen values are sent as a regular expression group, so a query has to match
        // with =~; with a plain = it would look for the group as literal text and find nothing.
        for (const char *name : {"${pack}", "$pack"})
            expr.replace(name, "(rig_a|rig_b)");
        for (const char *name : {"${bank}", "$bank"})
            expr.replace(name, "(left|right)");
        // A dollar sign left over points to a variable that is not replaced here, and the server
        // would reject or misread the query.
        QVERIFY2(!expr.contains('$'), qPrintable(title + ": " + expr));
        QSet<QString> answered;
        bool ok = false;
        // Asked repeatedly because the server has only just begun to scrape, and a rate needs at
        // least two samples.
        const bool all = waitUntil(
            [&] {
                // Each try starts afresh, so that labels from different tries cannot add up to a
                // complete answer.
                answered.clear();
                for (const QJsonValue &r : prometheus.query(expr, &ok))
                    answered.insert(r.toObject()
                                        .value("metric")
                                        .toObject()
                                        .value(ofBanks ? "bank" : "board")
                                        .toString());
                // The sets have to be equal: a missing pack fails, and so does a result without
                // the label, which is entered as an empty string.
                return ok && answered == (ofBanks ? banks : boards);
            },
            Long);
        QVERIFY2(all,
                 qPrintable(QStringLiteral("%1: %2 answered for %3: %4")
                                .arg(title, expr, QStringList(answered.values()).join(','),
                                     prometheus.lastAnswer())));
    }

    // The rules run against the bridge's own series without an error, and the pack
    // alerts stay silent while both packs answer.
    QJsonArray groups;
    QVERIFY(waitUntil(
        [&] {
            // The last answer stays in `groups` for the checks after the wait.
            groups = prometheus.api("/api/v1/rules")
                         .value("data")
                         .toObject()
                         .value("groups")
                         .toArray();
            for (const QJsonValue &g : groups) {
                for (const QJsonValue &r : g.toObject().value("rules").toArray()) {
                    // A rule not yet evaluated reports the zero time, which begins with year 0001.
                    // Its health says nothing until then, so the wait goes on until no rule has
                    // it.
                    if (r.toObject().value("lastEvaluation").toString().startsWith("0001"))
                        return false;
                }
            }
            // An empty list means that the server did not answer or has no rules loaded, and must
            // not pass as all evaluated.
            return !groups.isEmpty();
        },
        Long));
    // What the rules name is what the bridge serves: each series, and each alarm kind.
    QSet<QString> served, kinds;
    // Grouping by name returns one result for each series name present now, whatever its labels.
    for (const QJsonValue &r : prometheus.query("count by (__name__) ({__name__=~\"tessamo_.*\"})"))
        served << r.toObject().value("metric").toObject().value("__name__").toString();
    for (const QJsonValue &r : prometheus.query("count by (kind) (tessamo_alarm)"))
        kinds << r.toObject().value("metric").toObject().value("kind").toString();
    // Makes sure that both sets were filled; with no kinds at all, the closing loop would pass
    // without checking anything.
    QVERIFY(served.contains("tessamo_up") && kinds.contains("over_voltage"));
    QString queries;
    int rules = 0;
    for (const QJsonValue &g : groups) {
        for (const QJsonValue &v : g.toObject().value("rules").toArray()) {
            const QJsonObject r = v.toObject();
            const QString query = r.value("query").toString();
            queries += query + '\n';
            static const QRegularExpression series("\\btessamo_\\w+");
            for (auto it = series.globalMatch(query); it.hasNext();) {
                const QString name = it.next().captured();
                // A rule on a series that does not exist is still valid PromQL: it evaluates
                // without error, returns nothing and never fires. Its health alone would not
                // reveal the wrong name.
                QVERIFY2(served.contains(name),
                         qPrintable(r.value("name").toString() + ": " + name));
            }
            ++rules;
            QVERIFY2(
                r.value("health").toString() == "ok",
                qPrintable(r.value("name").toString() + ": " + r.value("lastError").toString()));
            // Inactive means neither pending nor firing. The state of other rules is left
            // unchecked.
            if (r.value("name").toString().startsWith("TessamoPack"))
                QCOMPARE(r.value("state").toString(), "inactive");
        }
    }
    // Groups without rules in them would have skipped the checks above.
    QVERIFY(rules > 0);
    // The other direction: each alarm kind the bridge serves needs a rule that names it. The text
    // must be an exact kind="..." matcher, so a kind covered only by a regular expression would
    // not be found.
    for (const QString &kind : kinds)
        QVERIFY2(queries.contains(QStringLiteral("kind=\"%1\"").arg(kind)), qPrintable(kind));
}

void TstBridgeFleet::throughAnEdgeBroker()
{
    // A site's own broker forwards everything of the bridge to a central one.
    Broker central;
    QVERIFY(central.start());
    // The edge broker connects to the central one as a client, so its configuration needs the port
    // of the central one. The two "out" lines forward the bridge's own topics and the discovery
    // topics, both at QoS 1; without the second, discovery would stay at the site.
    Broker edge(QStringLiteral("allow_anonymous true\n"
                               "connection central\n"
                               "address 127.0.0.1:%1\n"
                               "cleansession true\n"
                               "topic tessamo/# out 1\n"
                               "topic homeassistant/# out 1\n")
                    .arg(central.port()));
    QVERIFY(edge.start());
    Subscriber atCentral(central.port(), "tessamo/#");
    QTemporaryDir dir;
    LinkedBoard a(dir.path(), "a");
    // The bridge is told only of the edge broker, so whatever the central subscribers see has been
    // forwarded.
    BridgeProcess bridge({"--mqtt", edge.url(), "--bridge-id", "site1", "--interval", "0.3",
                          "--homeassistant", "--port", a.link});
    // Two states show that messages keep flowing, not just that one got through.
    QVERIFY2(atCentral.waitFor("tessamo/site1_a/state", 2, Long),
             qPrintable(bridge.allOutput() + edge.log()));
    QVERIFY(atCentral.waitForPayload("tessamo/site1_a/availability", "online", Long));
    QVERIFY(atCentral.waitForPayload("tessamo/bridge/site1/availability", "online", Long));

    // Discovery arrives retained, for a Home Assistant that subscribes to the central one
    // later.
    Subscriber late(central.port(), "homeassistant/sensor/tessamo_site1_a/+/config");
    const QString soc = "homeassistant/sensor/tessamo_site1_a/state_of_charge/config";
    QVERIFY(late.waitFor(soc, 1, Long));
    // The flag shows that the central broker stored the message itself, so the retain flag
    // survived the forwarding.
    QVERIFY(late.last(soc)->retained);
    QCOMPARE(late.last(soc)->json().value("state_topic").toString(), "tessamo/site1_a/state");

    // A bridge that dies: the edge broker gives its last will, which reaches the centre.
    QCOMPARE(bridge.signalAndWait(SIGKILL, Long), -1);
    QVERIFY2(atCentral.waitForPayload("tessamo/bridge/site1/availability", "offline", Long),
             qPrintable(edge.log()));
}

// A QCoreApplication is enough, as the sockets and child processes used here need no display. The
// .moc include that follows is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TstBridgeFleet)
#include "tst_bridge_fleet.moc"
