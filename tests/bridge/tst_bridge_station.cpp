// tessamo-bridge following a station's report against a mosquitto of the test's own: lines
// written while the broker is down arrive once each, in order, when it is back; a bridge
// killed mid-stream and started again loses none and repeats at most the line in flight; a
// report moved away is finished before the new one is followed, whether the bridge was
// running or not; a line not yet whole waits; each station's summary for Home Assistant.

#include "harness/testfiles.h"
#include "tests/bridge/bridgetest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QtTest>

#include <csignal>

namespace {

const QString Results = QStringLiteral("tessamo/station/+/result");

// A report line as a station writes it: `n` in its id, so order and copies can be told.
QByteArray reportLine(int n, const QString &station = QStringLiteral("line-2"),
                      const QString &serial = QString(), bool passed = true, int attempt = 1,
                      const QDateTime &when = QDateTime::currentDateTime())
{
    const QJsonObject o {
        {"report_version", 2},
        {"id", QStringLiteral("line-%1").arg(n)},
        {"time", when.toString(Qt::ISODateWithMs)},
        {"station", station},
        {"serial_number", serial.isEmpty() ? QStringLiteral("S%1").arg(n) : serial},
        {"attempt", attempt},
        {"checks", QJsonArray()},
        {"verdict", passed ? "PASS" : "FAIL"},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

QByteArray lines(int from, int to)
{
    QByteArray bytes;
    for (int n = from; n <= to; ++n)
        bytes += reportLine(n);
    return bytes;
}

// The numbers of the ids that arrived, in the order they came.
QList<int> numbersOf(const QList<Message> &messages)
{
    QList<int> out;
    for (const Message &m : messages)
        out << m.json().value("id").toString().mid(5).toInt();
    return out;
}

// The number of the last line that came, 0 for none.
int lastNumber(const QList<Message> &messages)
{
    return messages.isEmpty() ? 0 : numbersOf({messages.last()}).first();
}

QList<int> range(int from, int to)
{
    QList<int> out;
    for (int n = from; n <= to; ++n)
        out << n;
    return out;
}

} // namespace

class tst_BridgeStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void writtenWhileBrokerDown();
    void killedMidStream();
    void brokerRestartedMidStream();
    void rotationFollowed_data();
    void rotationFollowed();
    void incompleteLineWaits();
    void summaryForHomeAssistant();
    void needsMqtt();

private:
    QStringList bridgeArgs(const Broker &broker, const QString &report, const QString &state)
    {
        return {"--mqtt",      broker.url(), "--station-report", report,
                "--state-dir", state,        "--bridge-id",      "trace"};
    }
    // Subscribed once a probe published after it has come back.
    static bool subscribed(Subscriber &sub, int port)
    {
        return waitUntil(
            [&] {
                QProcess::execute("mosquitto_pub",
                                  {"-h", "127.0.0.1", "-p", QString::number(port), "-t",
                                   "tessamo/station/probe/result", "-m", "{}", "-q", "1"});
                return !sub.on("tessamo/station/probe/result").isEmpty();
            },
            20000);
    }
    static QList<Message> results(Subscriber &sub)
    {
        QList<Message> out;
        for (const Message &m : sub.matching(QRegularExpression("^tessamo/station/[^/]+/result$")))
            if (m.topic != QLatin1String("tessamo/station/probe/result"))
                out << m;
        return out;
    }

    QTemporaryDir dir;
    int made = 0;
};

void tst_BridgeStation::writtenWhileBrokerDown()
{
    const QString place = dir.filePath(QString::number(++made));
    QDir().mkpath(place);
    // The subscriber's session outlives the broker's restart.
    Broker broker(
        QStringLiteral("allow_anonymous true\npersistence true\npersistence_location %1/\n")
            .arg(place));
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tessamo/station/#", {"-c", "-i", "trace-subscriber"});
    QVERIFY(subscribed(sub, broker.port()));
    broker.stop();

    const QString report = place + "/report.jsonl";
    BridgeProcess bridge(bridgeArgs(broker, report, place + "/state"));
    QVERIFY(bridge.waitForLine("cannot reach the broker", 15000));
    append(report, lines(1, 200));
    QVERIFY(broker.start());
    QVERIFY2(waitUntil([&] { return results(sub).size() >= 200; }, 180000),
             qPrintable(QString::number(results(sub).size()) + "\n" + bridge.allOutput()));
    // Once more, for a copy that would follow.
    append(report, reportLine(201));
    QVERIFY(waitUntil([&] { return results(sub).size() >= 201; }, 60000));
    QCOMPARE(numbersOf(results(sub)), range(1, 201));
    QCOMPARE(results(sub).first().topic, QString("tessamo/station/line-2/result"));
    QFile written(report);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(results(sub).first().payload + '\n', written.readLine());
}

void tst_BridgeStation::killedMidStream()
{
    const QString place = dir.filePath(QString::number(++made));
    QDir().mkpath(place);
    const int Count = 400;
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tessamo/station/#");
    QVERIFY(subscribed(sub, broker.port()));
    const QString report = place + "/report.jsonl";
    append(report, lines(1, Count));
    {
        BridgeProcess bridge(bridgeArgs(broker, report, place + "/state"));
        QVERIFY(waitUntil([&] { return results(sub).size() >= 60; }, 60000));
        QCOMPARE(bridge.signalAndWait(SIGKILL, 10000), -1);
    }
    const int before = results(sub).size();
    QVERIFY(before < Count); // killed mid-stream, not after
    BridgeProcess again(bridgeArgs(broker, report, place + "/state"));
    QVERIFY2(waitUntil([&] { return lastNumber(results(sub)) == Count; }, 180000),
             qPrintable(again.allOutput()));
    append(report, reportLine(Count + 1));
    QVERIFY(waitUntil([&] { return lastNumber(results(sub)) == Count + 1; }, 60000));

    // Every line in order, and at most one (the one in flight at the kill) twice.
    QList<int> firsts;
    QList<int> twice;
    for (int n : numbersOf(results(sub))) {
        if (firsts.contains(n))
            twice << n;
        else
            firsts << n;
    }
    QCOMPARE(firsts, range(1, Count + 1));
    QVERIFY2(twice.size() <= 1, qPrintable(QString::number(twice.size())));
}

void tst_BridgeStation::brokerRestartedMidStream()
{
    const QString place = dir.filePath(QString::number(++made));
    QDir().mkpath(place);
    // One message at a time in flight to the subscriber, so that the broker's own hop, at
    // least once as the bridge's is, can repeat one line at the most when it stops.
    Broker broker(QStringLiteral("allow_anonymous true\npersistence true\npersistence_location "
                                 "%1/\nmax_inflight_messages 1\n")
                      .arg(place));
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tessamo/station/#", {"-c", "-i", "trace-restart"});
    QVERIFY(subscribed(sub, broker.port()));
    const QString report = place + "/report.jsonl";
    append(report, lines(1, 300));
    BridgeProcess bridge(bridgeArgs(broker, report, place + "/state"));
    QVERIFY(waitUntil([&] { return results(sub).size() >= 50; }, 60000));
    broker.stop();
    QVERIFY(broker.start());
    QVERIFY2(waitUntil([&] { return lastNumber(results(sub)) == 300; }, 180000),
             qPrintable(bridge.allOutput()));
    QVERIFY(bridge.waitForLine("connected to the broker", 10000, 2));
    // In order; only a line unacknowledged when the broker went may come twice: the one the
    // bridge had in flight to the broker, and the one the broker had in flight to us.
    QList<int> firsts;
    int copies = 0;
    for (int n : numbersOf(results(sub))) {
        if (firsts.contains(n))
            ++copies;
        else
            firsts << n;
    }
    QCOMPARE(firsts, range(1, 300));
    QVERIFY2(copies <= 2, qPrintable(QString::number(copies)));
}

void tst_BridgeStation::rotationFollowed_data()
{
    QTest::addColumn<bool>("whileDown");
    QTest::newRow("while the bridge runs") << false;
    QTest::newRow("while the bridge is down") << true;
}

void tst_BridgeStation::rotationFollowed()
{
    QFETCH(bool, whileDown);
    const QString place = dir.filePath(QString::number(++made));
    QDir().mkpath(place);
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tessamo/station/#");
    QVERIFY(subscribed(sub, broker.port()));
    const QString report = place + "/report.jsonl";
    append(report, lines(1, 5));
    auto bridge = std::make_unique<BridgeProcess>(bridgeArgs(broker, report, place + "/state"));
    QVERIFY(waitUntil([&] { return results(sub).size() >= 5; }, 60000));
    if (whileDown)
        QCOMPARE(bridge->signalAndWait(SIGTERM, 10000), 0);
    // The last lines of the old file, then it moves away and a new one takes its name.
    append(report, lines(6, 8));
    QVERIFY(QFile::rename(report, report + ".1"));
    append(report, lines(9, 12));
    if (whileDown)
        bridge = std::make_unique<BridgeProcess>(bridgeArgs(broker, report, place + "/state"));
    QVERIFY2(waitUntil([&] { return results(sub).size() >= 12; }, 60000),
             qPrintable(bridge->allOutput()));
    append(report, lines(13, 13));
    QVERIFY(waitUntil([&] { return results(sub).size() >= 13; }, 60000));
    QCOMPARE(numbersOf(results(sub)), range(1, 13));
}

void tst_BridgeStation::incompleteLineWaits()
{
    const QString place = dir.filePath(QString::number(++made));
    QDir().mkpath(place);
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tessamo/station/#");
    QVERIFY(subscribed(sub, broker.port()));
    const QString report = place + "/report.jsonl";
    const QByteArray third = reportLine(3);
    append(report, lines(1, 2) + third.left(40));
    BridgeProcess bridge(bridgeArgs(broker, report, place + "/state"));
    QVERIFY(waitUntil([&] { return results(sub).size() >= 2; }, 60000));
    QVERIFY(bridge.waitForLine("incomplete line at byte", 20000));
    append(report, third.mid(40) + reportLine(4));
    QVERIFY(waitUntil([&] { return results(sub).size() >= 4; }, 60000));
    const QList<Message> got = results(sub);
    QCOMPARE(got.size(), 4);
    QCOMPARE(got.at(2).payload + '\n', third);
    QCOMPARE(numbersOf(got), range(1, 4));
}

void tst_BridgeStation::summaryForHomeAssistant()
{
    const QString place = dir.filePath(QString::number(++made));
    QDir().mkpath(place);
    Broker broker;
    QVERIFY(broker.start());
    const QString report = place + "/report.jsonl";
    // Yesterday's boards are not today's yield; of today's two boards one passed first time.
    const QDateTime yesterday = QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0));
    append(report,
           reportLine(1, "Line 2/A", "Y1", false, 1, yesterday)
               + reportLine(2, "Line 2/A", "A", true) + reportLine(3, "Line 2/A", "B", false)
               + reportLine(4, "Line 2/A", "B", true, 2));
    Subscriber sub(broker.port(), "#");
    QVERIFY(subscribed(sub, broker.port()));
    BridgeProcess bridge(QStringList {"--homeassistant"}
                         + bridgeArgs(broker, report, place + "/state"));
    const QString summary = "tessamo/station/line_2_a/summary";
    QVERIFY2(waitUntil(
                 [&] {
                     const auto m = sub.last(summary);
                     return m && m->json().value("verdict") == "PASS"
                         && m->json().value("boards").toInt() == 2;
                 },
                 60000),
             qPrintable(bridge.allOutput()));
    const QJsonObject o = sub.last(summary)->json();
    QCOMPARE(o.value("verdict").toString(), QString("PASS"));
    QCOMPARE(o.value("first_pass_yield").toDouble(), 0.5);
    QCOMPARE(o.value("since").toString(), QDate::currentDate().startOfDay().toString(Qt::ISODate));
    QCOMPARE(sub.on("tessamo/station/line_2_a/result").size(), 4);

    for (const QString object : {"last_verdict", "first_pass_yield"}) {
        const QString topic = "homeassistant/sensor/tessamo_station_line_2_a/" + object + "/config";
        QVERIFY2(sub.waitFor(topic, 1, 10000), qPrintable(topic));
        const QJsonObject config = sub.last(topic)->json();
        QCOMPARE(config.value("state_topic").toString(), summary);
        QCOMPARE(config.value("unique_id").toString(), "tessamo_station_line_2_a_" + object);
    }

    // Started again where it left off: the lines it had sent still count toward today's.
    QCOMPARE(bridge.signalAndWait(SIGTERM, 10000), 0);
    append(report, reportLine(5, "Line 2/A", "C", true));
    BridgeProcess again(QStringList {"--homeassistant"}
                        + bridgeArgs(broker, report, place + "/state"));
    QVERIFY2(waitUntil(
                 [&] {
                     const auto m = sub.last(summary);
                     return m && m->json().value("boards").toInt() == 3;
                 },
                 60000),
             qPrintable(again.allOutput()));
    QCOMPARE(sub.last(summary)->json().value("first_pass_yield").toDouble(), 2.0 / 3);
    QCOMPARE(sub.on("tessamo/station/line_2_a/result").size(), 5);
}

void tst_BridgeStation::needsMqtt()
{
    BridgeProcess bridge(
        {"--metrics", QString::number(freePort()), "--station-report", dir.filePath("none.jsonl")});
    QCOMPARE(bridge.signalAndWait(0, 10000), 2);
    QVERIFY2(bridge.allOutput().contains("--station-report needs --mqtt"),
             qPrintable(bridge.allOutput()));
}

QTEST_GUILESS_MAIN(tst_BridgeStation)
#include "tst_bridge_station.moc"
