/*
 * Polls boards on a timer and turns their answers into MQTT messages, metrics and log lines. Each
 * tick rescans the ports and then asks every present, idle board; the answer comes back by signal
 * to onFinished, which updates the board's alarms and availability and passes the news on to the
 * banks it belongs to. The link drops what is published while the broker is away, so the last
 * known state is kept per board and bank and sent again on connect. Either output may be absent:
 * the MQTT link and the metrics are both tested for null before use.
 */
#include "tools/bridge/service.h"

#include "tools/bridge/metrics.h"
#include "tools/bridge/mqttlink.h"
#include "tools/bridge/places.h"
#include "tools/bridge/quantities.h"
#include "tools/bridge/say.h"

#include <QJsonDocument>

#include <cmath>
#include <cstdio>

namespace Bridge {

namespace {
// Counts polls without an answer in a row. A port error does not wait for it.
constexpr int MissesBeforeUnavailable = 3;
} // namespace

BridgeService::BridgeService(const BridgeOptions &options, MqttLink *mqtt, Metrics *metrics,
                             QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_topics {options.topicPrefix, options.bridgeId}
    , m_mqtt(mqtt)
    , m_metrics(metrics)
{
    // A bank starts with no online value, neither true nor false, so its first figures count as a
    // change whichever way they fall.
    for (const BankSpec &spec : m_options.banks)
        m_banks.push_back({spec, {}, std::nullopt});
    m_timer.setInterval(m_options.intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BridgeService::tick);
    if (m_mqtt) {
        connect(m_mqtt, &MqttLink::connected, this, &BridgeService::onConnected);
        connect(m_mqtt, &MqttLink::messageReceived, this, &BridgeService::onMessage);
        connect(m_mqtt, &MqttLink::disconnected, this, [this] {
            if (m_metrics)
                m_metrics->setBrokerConnected(false);
        });
    }
}

BridgeService::~BridgeService() = default;

// The expiry in seconds sent with discovery. At 5000 ms it is 3 x 5 = 15, plus 5, so 20; at 2500
// ms, 7.5 is rounded up to 8, giving 13.
int BridgeService::expireAfterS() const
{
    // Missed polls make a board unavailable anyway; a frozen bridge shows soon after that.
    return int(std::ceil(MissesBeforeUnavailable * m_options.intervalMs / 1000.0)) + 5;
}

void BridgeService::start()
{
    if (m_metrics && m_mqtt)
        m_metrics->setBrokerConnected(false);
    // The first poll goes out at once instead of one interval later.
    tick();
    m_timer.start();
}

// A board still busy from the tick before is skipped, not queued. The configuration is asked for
// again on each poll until one has been read.
void BridgeService::tick()
{
    scan();
    for (auto &entry : m_boards) {
        Board &b = *entry.second;
        if (b.present && !b.poller->busy())
            b.poller->poll(!b.config.has_value());
    }
}

// Matches the ports found now to the boards by id. Presence is cleared for all, set again for
// those found, and whatever remains absent is closed at the end.
void BridgeService::scan()
{
    // Following a station's report alone, the bridge leaves the station's boards free.
    if (!m_options.stationReport.isEmpty() && m_options.ports.isEmpty())
        return;
    QStringList warnings;
    const QList<FoundPort> ports = findPorts(m_options.ports, m_options.excludes, &warnings);
    QList<BoardPlace> places;
    for (const FoundPort &p : ports)
        places << p.place;
    // The ids are paired with the ports by index below, so both lists must keep the same order and
    // length.
    const QStringList ids = boardIds(places, m_options.bridgeId, m_options.aliases, &warnings);
    for (const QString &w : warnings) {
        // The scan repeats every interval, so a warning is said only the first time its text turns
        // up.
        if (!m_warned.contains(w))
            say(QStringLiteral("warning: ") + w);
        m_warned.insert(w);
    }

    for (auto &entry : m_boards)
        entry.second->present = false;
    for (int i = 0; i < ports.size(); ++i) {
        const FoundPort &port = ports[i];
        auto &slot = m_boards[ids[i]];
        if (!slot) {
            slot = std::make_unique<Board>();
            slot->id = ids[i];
            slot->poller = std::make_unique<PortPoller>();
            // The board sits on the heap behind its unique_ptr, so this pointer stays good for the
            // lambdas when the map changes, as long as the entry itself is kept.
            Board *raw = slot.get();
            connect(raw->poller.get(), &PortPoller::configRead, this,
                    [this, raw](const ParamTable::ConfigRecord &config) {
                        raw->config = config;
                        if (m_metrics)
                            m_metrics->setLimits(raw->id, config, m_options.maxSpreadMv);
                        // A new configuration can change the model name, on which discovery
                        // depends. For a board not yet available, onFinished publishes it once the
                        // status has come.
                        if (raw->available)
                            publishDiscovery(*raw, false);
                    });
            connect(raw->poller.get(), &PortPoller::finished, this,
                    [this, raw](PortPoller::Outcome o, const LinkFrame::StatusRecord &s,
                                const QString &problem) { onFinished(raw, o, s, problem); });
            if (m_metrics)
                m_metrics->setUp(raw->id, false);
            say(QStringLiteral("board %1 on %2").arg(raw->id, port.place.portPath));
        }
        Board &b = *slot;
        // A port this poller has open itself is not given up here. Otherwise the board stays
        // absent, so the last loop clears its device and it is set afresh when the port is free.
        if (port.heldElsewhere && !b.poller->isOpen()) {
            if (!b.announced)
                say(QStringLiteral("board %1: %2 is held by another process; looking again")
                        .arg(b.id, port.device));
            b.announced = true;
            continue;
        }
        b.present = true;
        // The board goes unavailable before the switch, which also drops its configuration, so
        // that the device behind the new port is asked for its own.
        if (b.device != port.device) {
            if (b.available)
                markUnavailable(b, QStringLiteral("its port now leads to %1").arg(port.device));
            b.device = port.device;
            b.poller->setDevice(port.device);
        }
    }
    // An absent board keeps its entry: when the same id returns, it reuses the poller and its
    // signal connections instead of being connected twice.
    for (auto &entry : m_boards) {
        Board &b = *entry.second;
        if (!b.present) {
            b.poller->close();
            b.device.clear();
            b.poller->setDevice(QString());
            if (b.available)
                markUnavailable(b, QStringLiteral("its port is gone"));
        }
    }
}

// Ends one poll. A port error makes an available board unavailable at once, while missing answers
// do so only at the third in a row: misses goes 1, 2, 3, and any answer between sets it back to 0.
void BridgeService::onFinished(Board *board, PortPoller::Outcome outcome,
                               const LinkFrame::StatusRecord &status, const QString &problem)
{
    Board &b = *board;
    if (!b.judged && outcome != PortPoller::Outcome::Answer)
        publishAvailability(b); // offline until it answers
    b.judged = true;
    if (outcome != PortPoller::Outcome::Answer) {
        if (m_metrics)
            m_metrics->countPoll(b.id,
                                 outcome == PortPoller::Outcome::NoAnswer
                                     ? Metrics::Poll::NoAnswer
                                     : Metrics::Poll::PortError);
        ++b.misses;
        if (b.available
            && (outcome == PortPoller::Outcome::PortError || b.misses >= MissesBeforeUnavailable)) {
            markUnavailable(b,
                            outcome == PortPoller::Outcome::PortError
                                ? problem
                                : QStringLiteral("no valid answer to %1 polls in a row")
                                      .arg(MissesBeforeUnavailable));
        } else if (!b.available && !b.announced) {
            say(QStringLiteral("board %1: %2; looking again").arg(b.id, problem));
            b.announced = true;
        }
        return;
    }
    if (m_metrics)
        m_metrics->countPoll(b.id, Metrics::Poll::Answer);
    b.misses = 0;
    // Lets the next loss be said again; until then a failing board is reported once, not at every
    // poll.
    b.announced = false;
    b.last = status;
    b.lastTime = QDateTime::currentDateTime();
    if (!b.available) {
        // Set before publishing, because publishAvailability takes its payload from this flag.
        b.available = true;
        say(QStringLiteral("board %1 available on %2").arg(b.id, b.device));
        publishAvailability(b);
    }
    const QList<AlarmChange> changes = b.alarms.update(status, b.config, m_options.maxSpreadMv);
    for (const AlarmChange &c : changes) {
        say(QStringLiteral("board %1: alarm %2 %3: %4")
                .arg(b.id, QLatin1String(alarmKey(c.alarm.kind)),
                     c.raised ? QStringLiteral("raised") : QStringLiteral("cleared"),
                     c.alarm.text));
    }
    publishDiscovery(b, false);
    if (!changes.isEmpty())
        publishAlarms(b);
    publishState(b);
    if (m_metrics) {
        // Up comes before the values, the reverse of markUnavailable, so that values never stand
        // beside a board shown as down.
        m_metrics->setUp(b.id, true);
        m_metrics->setValues(b.id, status, b.alarms);
        m_metrics->setCellAlarms(b.id, status, b.alarms);
    }
    memberChanged(b.id, true);
}

// The last status is left in place, so whoever reads it must check availability first, as
// publishBank and onConnected do.
void BridgeService::markUnavailable(Board &b, const QString &why)
{
    b.available = false;
    b.misses = 0;
    // The next link starts with the configuration read anew.
    b.config.reset();
    say(QStringLiteral("board %1 unavailable: %2").arg(b.id, why));
    publishAvailability(b);
    if (m_metrics) {
        // Values first: a scrape between the two never sees a board down with its values.
        m_metrics->removeValues(b.id);
        m_metrics->setUp(b.id, false);
    }
    memberChanged(b.id, false);
}

// Holds a bank's figures back until every available member has answered since the last
// publication, so that they come from one round. With A and B available and C not, A's answer
// waits and B's publishes. A lost member publishes at once.
void BridgeService::memberChanged(const QString &board, bool answered)
{
    for (Bank &bank : m_banks) {
        if (!bank.spec.boards.contains(board))
            continue;
        if (!answered) {
            bank.fresh.remove(board);
            publishBank(bank);
            continue;
        }
        bank.fresh.insert(board);
        bool all = true;
        for (const QString &id : bank.spec.boards) {
            const auto it = m_boards.find(id);
            if (it != m_boards.end() && it->second->available && !bank.fresh.contains(id))
                all = false;
        }
        if (all)
            publishBank(bank);
    }
}

void BridgeService::publishBank(Bank &bank)
{
    QList<BankMember> members;
    for (const QString &id : bank.spec.boards) {
        const auto it = m_boards.find(id);
        const bool available = it != m_boards.end() && it->second->available;
        // An unavailable member is passed without a status, since its stored one is out of date.
        members.append({id, available ? it->second->last : std::nullopt});
    }
    const BankFigures figures = bankFigures(members);
    const QJsonObject state = bankJson(figures, QDateTime::currentDateTime());
    // Starts the next round: each available member must answer again before the bank is published
    // by an answer.
    bank.fresh.clear();
    if (m_metrics)
        m_metrics->setBank(bank.spec.name, figures);
    // One answering member is enough to keep the bank online.
    const bool online = figures.available > 0;
    if (bank.online != online) {
        const bool first = !bank.online.has_value();
        bank.online = online;
        publishBankAvailability(bank);
        if (first)
            publishBankDiscovery(bank);
    }
    if (m_mqtt)
        m_mqtt->publish(m_topics.bankState(bank.spec.name),
                        QJsonDocument(state).toJson(QJsonDocument::Compact), 0, false);
}

void BridgeService::publishBankAvailability(const Bank &bank)
{
    // This tests whether a value is held, not whether it is true: a bank known to be offline is
    // still published, one not yet worked out is not.
    if (m_mqtt && bank.online)
        m_mqtt->publish(m_topics.bankAvailability(bank.spec.name),
                        *bank.online ? "online" : "offline", 1, true);
}

void BridgeService::publishBankDiscovery(const Bank &bank)
{
    if (!m_mqtt || !m_options.homeAssistant || !m_mqtt->isConnected())
        return;
    for (const DiscoveryMessage &m : bankDiscoveryMessages(
             bank.spec.name, bank.spec.boards, m_topics, m_options.homeAssistantPrefix,
             expireAfterS(), QStringLiteral(TESSAMO_VERSION)))
        m_mqtt->publish(m.topic, m.payload, 1, true);
}

void BridgeService::publishAvailability(const Board &b)
{
    if (m_mqtt)
        m_mqtt->publish(m_topics.availability(b.id), b.available ? "online" : "offline", 1, true);
}

void BridgeService::publishAlarms(const Board &b)
{
    if (m_mqtt)
        m_mqtt->publish(m_topics.alarms(b.id),
                        QJsonDocument(b.alarms.json()).toJson(QJsonDocument::Compact), 1, true);
}

void BridgeService::publishState(const Board &b)
{
    // The time sent is that of the answer, so a state repeated after a reconnect does not look
    // newer than it is.
    if (m_mqtt && b.last)
        m_mqtt->publish(
            m_topics.state(b.id),
            QJsonDocument(stateJson(*b.last, b.lastTime)).toJson(QJsonDocument::Compact), 0, false);
}

// Needs a status, because the cells to describe are taken from it. Unless forced, it sends only
// when the model name differs from the one last sent.
void BridgeService::publishDiscovery(Board &b, bool force)
{
    // The connection is checked before the name is remembered below; otherwise messages dropped
    // while offline would count as sent.
    if (!m_mqtt || !m_options.homeAssistant || !b.last || !m_mqtt->isConnected())
        return;
    DiscoveryBoard d {b.id, StatusTable::carriedCells(*b.last), b.config};
    const QString described = modelName(d);
    if (!force && described == b.discovered)
        return;
    b.discovered = described;
    for (const DiscoveryMessage &m :
         discoveryMessages(d, m_topics, m_options.homeAssistantPrefix, expireAfterS(),
                           QStringLiteral(TESSAMO_VERSION)))
        m_mqtt->publish(m.topic, m.payload, 1, true);
}

void BridgeService::onConnected()
{
    if (m_metrics)
        m_metrics->setBrokerConnected(true);
    m_mqtt->publish(m_topics.bridgeAvailability(), "online", 1, true);
    if (m_options.homeAssistant)
        m_mqtt->subscribe(m_options.homeAssistantPrefix + QStringLiteral("/status"));
    // A restarted broker may have kept nothing: everything again.
    for (auto &entry : m_boards) {
        Board &b = *entry.second;
        publishDiscovery(b, true);
        // One not yet polled is said when its first poll ends, so it does not start offline.
        if (b.judged)
            publishAvailability(b);
        publishAlarms(b);
        if (b.available)
            publishState(b);
    }
    for (const Bank &bank : m_banks) {
        publishBankDiscovery(bank);
        publishBankAvailability(bank);
    }
}

// Home Assistant saying it is online gets all discovery again, forced because the names have not
// changed. Surrounding white space in the payload is ignored.
void BridgeService::onMessage(const QString &topic, const QByteArray &payload)
{
    if (topic == m_options.homeAssistantPrefix + QStringLiteral("/status")
        && payload.trimmed() == "online") {
        for (auto &entry : m_boards)
            publishDiscovery(*entry.second, true);
        for (const Bank &bank : m_banks)
            publishBankDiscovery(bank);
    }
}

// The timer stops first so that no tick reopens a port closed here. Flags are set directly rather
// than through markUnavailable, which would also republish bank figures and log each board.
void BridgeService::shutdown()
{
    m_timer.stop();
    for (auto &entry : m_boards) {
        Board &b = *entry.second;
        b.available = false;
        publishAvailability(b);
        b.poller->close();
    }
    for (Bank &bank : m_banks) {
        if (bank.online) {
            bank.online = false;
            publishBankAvailability(bank);
        }
    }
    if (m_mqtt) {
        m_mqtt->publish(m_topics.bridgeAvailability(), "offline", 1, true);
        // Comes last, since it sends what the lines above queued, waiting up to 3 s, and then
        // disconnects.
        m_mqtt->stop(3000);
    }
}

} // namespace Bridge
