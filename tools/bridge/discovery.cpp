/*
 * Turns a board, a bank or a station into Home Assistant discovery configs and returns them as a
 * list of topics and JSON payloads; nothing is sent from here. Each of the three builders first
 * fills a Common with what the entities of one device share, then entity() and, for numeric values
 * of boards and banks, sensor() add the fields, and compact() makes the bytes. The Topics methods
 * name the topics that the configs point at. The node, made of idPrefix() and the id, begins each
 * unique_id and is a level of each config topic, so changing the prefix or an id yields new
 * entities.
 */
#include "tools/bridge/discovery.h"

#include "record/configformat.h"
#include "tools/bridge/alarms.h"
#include "tools/bridge/bank.h"
#include "tools/bridge/quantities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Bridge {

QString Topics::state(const QString &board) const
{
    return prefix + QLatin1Char('/') + board + QStringLiteral("/state");
}

QString Topics::alarms(const QString &board) const
{
    return prefix + QLatin1Char('/') + board + QStringLiteral("/alarms");
}

QString Topics::availability(const QString &board) const
{
    return prefix + QLatin1Char('/') + board + QStringLiteral("/availability");
}

// The extra "bridge" level keeps this topic apart from availability(), even when the bridge and a
// board carry the same id.
QString Topics::bridgeAvailability() const
{
    return prefix + QStringLiteral("/bridge/") + bridgeId + QStringLiteral("/availability");
}

QString Topics::bridgeInstance() const
{
    return prefix + QStringLiteral("/bridge/") + bridgeId + QStringLiteral("/instance");
}

// Works on a copy, so the topics keep the prefix as given. Unlike cleanId() it keeps upper case:
// "Site/Pack 1" becomes "Site_Pack_1".
QString Topics::idPrefix() const
{
    QString out = prefix;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return out;
}

// The "bank" level lets a bank and a board share a name: "p/bank/a/state" beside "p/a/state".
QString Topics::bankState(const QString &bank) const
{
    return prefix + QStringLiteral("/bank/") + bank + QStringLiteral("/state");
}

QString Topics::bankAvailability(const QString &bank) const
{
    return prefix + QStringLiteral("/bank/") + bank + QStringLiteral("/availability");
}

QString Topics::stationResult(const QString &station) const
{
    return prefix + QStringLiteral("/station/") + station + QStringLiteral("/result");
}

QString Topics::stationSummary(const QString &station) const
{
    return prefix + QStringLiteral("/station/") + station + QStringLiteral("/summary");
}

// The cell count comes from the answers, not from the configuration, so it is there in both forms;
// only the battery type has to wait for the configuration.
QString modelName(const DiscoveryBoard &board)
{
    if (!board.config)
        return QStringLiteral("battery module, %1 cells").arg(board.cells);
    return QStringLiteral("%1, %2 cells")
        .arg(Record::batteryTypeName(board.config->batteryType))
        .arg(board.cells);
}

namespace {

// Writes the Jinja expression that takes a number from the state object to the unit shown. Key
// "x", scale 0.001 and precision 2 give "{{ (value_json.x * 0.001) | round(2) }}". The key is
// pasted in as it stands, so an indexed one such as "x[0]" works too.
QString valueTemplate(const QString &key, double scale, int precision)
{
    // With nothing to convert the value passes through unrounded; the display precision set in
    // sensor() then only affects how it is shown.
    if (scale == 1)
        return QStringLiteral("{{ value_json.%1 }}").arg(key);
    return QStringLiteral("{{ (value_json.%1 * %2) | round(%3) }}")
        .arg(key)
        .arg(scale)
        .arg(precision);
}

// What the entities of one device have in common. The node serves three times: as the device's
// identifier, as the start of each unique_id and as a level of the config topic.
struct Common
{
    QString stateTopic;
    QString node;
    QJsonObject device;
    QJsonArray availability;
};

// One entry per topic. With the availability mode "all" set in entity(), a single topic at
// "offline" is enough to make the entity unavailable.
QJsonArray availabilityOf(const QStringList &topics)
{
    QJsonArray list;
    for (const QString &topic : topics) {
        list.append(
            QJsonObject {{QStringLiteral("topic"), topic},
                         {QStringLiteral("payload_available"), QStringLiteral("online")},
                         {QStringLiteral("payload_not_available"), QStringLiteral("offline")}});
    }
    return list;
}

// The fields that sensors and binary sensors share; the state topic and the template are left to
// the caller. `object` must be unique within the device, since Home Assistant refuses a second
// entity with the same unique_id: node "t_a" and object "x" give "t_a_x".
QJsonObject entity(const Common &c, const QString &object, const QString &name)
{
    return {{QStringLiteral("unique_id"), c.node + QLatin1Char('_') + object},
            {QStringLiteral("object_id"), c.node + QLatin1Char('_') + object},
            {QStringLiteral("name"), name},
            {QStringLiteral("availability"), c.availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("device"), c.device}};
}

// Adds the fields of a numeric value to entity(). `valueKey` is separate from `object` because a
// cell's entity is named by number but reads an element of an array.
QJsonObject sensor(const Common &c, const PublishedValue &q, const QString &object,
                   const QString &name, const QString &valueKey, int expireAfter)
{
    QJsonObject o = entity(c, object, name);
    // A null class leaves the key out altogether.
    if (q.deviceClass)
        o.insert(QStringLiteral("device_class"), QLatin1String(q.deviceClass));
    o.insert(QStringLiteral("state_class"), QLatin1String(q.stateClass));
    const QString unit = unitOf(q);
    if (!unit.isEmpty())
        o.insert(QStringLiteral("unit_of_measurement"), unit);
    o.insert(QStringLiteral("suggested_display_precision"), precisionOf(q));
    o.insert(QStringLiteral("state_topic"), c.stateTopic);
    // The factor must lead to the unit inserted above, so both are taken from the same `q`.
    o.insert(QStringLiteral("value_template"),
             valueTemplate(valueKey, stateToUnit(q), precisionOf(q)));
    // Seconds without a new state message after which Home Assistant shows the sensor as
    // unavailable, even if the availability topics still say "online".
    o.insert(QStringLiteral("expire_after"), expireAfter);
    return o;
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// The list is equally long for any cell count, because a cell the board lacks still gets a
// message, an empty one.
QList<DiscoveryMessage> discoveryMessages(const DiscoveryBoard &board, const Topics &topics,
                                          const QString &discoveryPrefix, int expireAfter,
                                          const QString &version)
{
    // Device and availability start empty: the device needs c.node, which has to be set first.
    Common c {topics.state(board.id), topics.idPrefix() + QLatin1Char('_') + board.id, {}, {}};
    // Home Assistant gathers entities with the same identifiers into one device, so this object
    // goes whole into each config.
    c.device = {{QStringLiteral("identifiers"), QJsonArray {c.node}},
                {QStringLiteral("name"), QStringLiteral("tessamo %1").arg(board.id)},
                {QStringLiteral("manufacturer"), QStringLiteral("tessamo")},
                {QStringLiteral("model"), modelName(board)},
                {QStringLiteral("sw_version"), QStringLiteral("tessamo-bridge %1").arg(version)}};
    c.availability = availabilityOf({topics.availability(board.id), topics.bridgeAvailability()});
    // Prefix "ha", node "t_a" and object "x" give "ha/sensor/t_a/x/config" for a sensor.
    const auto configTopic = [&](const char *component, const QString &object) {
        return discoveryPrefix + QLatin1Char('/') + QLatin1String(component) + QLatin1Char('/')
            + c.node + QLatin1Char('/') + object + QStringLiteral("/config");
    };

    QList<DiscoveryMessage> out;
    for (const PublishedValue &q : boardValues()) {
        const QString object = QLatin1String(q.object);
        out.append(
            {configTopic("sensor", object),
             compact(sensor(c, q, object, QLatin1String(q.name), stateKey(q), expireAfter))});
    }
    const PublishedValue &cell = cellValue();
    // Runs to MaxCells and not to board.cells, so that configs retained from a time with more
    // cells are cleared.
    for (int i = 0; i < LinkFrame::MaxCells; ++i) {
        const QString object = QStringLiteral("%1_%2").arg(QLatin1String(cell.object)).arg(i + 1);
        // With 4 cells, i = 0 to 3 become entities 1 to 4, and from i = 4 on the empty payload
        // removes the entity.
        if (i >= board.cells) {
            out.append({configTopic("sensor", object), QByteArray()});
            continue;
        }
        // Object and name count from 1, the array in the state object from 0: cell 3 reads element
        // [2].
        out.append(
            {configTopic("sensor", object),
             compact(sensor(c, cell, object,
                            QStringLiteral("%1 %2").arg(QLatin1String(cell.name)).arg(i + 1),
                            QStringLiteral("%1[%2]").arg(stateKey(cell)).arg(i), expireAfter))});
    }
    for (const AlarmKindInfo &k : alarmKinds()) {
        const QString object = QStringLiteral("alarm_%1").arg(QLatin1String(k.key));
        QJsonObject o = entity(c, object, QStringLiteral("%1 alarm").arg(QLatin1String(k.name)));
        o.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
        o.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        o.insert(QStringLiteral("state_topic"), topics.alarms(board.id));
        // The alarms topic carries a list of active alarms. One entry of this kind is enough for
        // ON, and an empty list gives OFF.
        o.insert(QStringLiteral("value_template"),
                 QStringLiteral("{{ 'ON' if value_json | selectattr('kind', 'eq', '%1') | list | "
                                "count > 0 else 'OFF' }}")
                     .arg(QLatin1String(k.key)));
        // Must match the words the template yields, or Home Assistant cannot tell the state.
        o.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        o.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
        out.append({configTopic("binary_sensor", object), compact(o)});
    }
    return out;
}

// `boards` only supplies the pack count for the model text; the entities are the same for any
// bank.
QList<DiscoveryMessage> bankDiscoveryMessages(const QString &bank, const QStringList &boards,
                                              const Topics &topics, const QString &discoveryPrefix,
                                              int expireAfter, const QString &version)
{
    // "_bank_" separates a bank from a board of the same name: "t_bank_a" and "t_a".
    Common c {topics.bankState(bank), topics.idPrefix() + QStringLiteral("_bank_") + bank, {}, {}};
    c.device = {{QStringLiteral("identifiers"), QJsonArray {c.node}},
                {QStringLiteral("name"), QStringLiteral("tessamo bank %1").arg(bank)},
                {QStringLiteral("manufacturer"), QStringLiteral("tessamo")},
                {QStringLiteral("model"),
                 QStringLiteral("bank of %1 packs in parallel").arg(boards.size())},
                {QStringLiteral("sw_version"), QStringLiteral("tessamo-bridge %1").arg(version)}};
    c.availability = availabilityOf({topics.bankAvailability(bank), topics.bridgeAvailability()});
    const auto configTopic = [&](const char *component, const QString &object) {
        return discoveryPrefix + QLatin1Char('/') + QLatin1String(component) + QLatin1Char('/')
            + c.node + QLatin1Char('/') + object + QStringLiteral("/config");
    };
    QList<DiscoveryMessage> out;
    for (const BankValue &b : bankValues()) {
        const QString object = QLatin1String(b.q.object);
        out.append(
            {configTopic("sensor", object),
             compact(sensor(c, b.q, object, QLatin1String(b.q.name), stateKey(b.q), expireAfter))});
    }
    // A pack left out is a problem to see, not only a smaller figure.
    QJsonObject o = entity(c, QStringLiteral("incomplete"), QStringLiteral("Pack missing"));
    o.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    o.insert(QStringLiteral("state_topic"), c.stateTopic);
    // Turned round on purpose: for the class "problem" ON means trouble, so a complete bank must
    // read OFF.
    o.insert(QStringLiteral("value_template"),
             QStringLiteral("{{ 'OFF' if value_json.complete else 'ON' }}"));
    o.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
    o.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
    out.append({configTopic("binary_sensor", QStringLiteral("incomplete")), compact(o)});
    return out;
}

// Both entities read the summary topic. Neither gets expire_after, so the last verdict stays on
// show while the station is idle, as long as the bridge is available.
QList<DiscoveryMessage> stationDiscoveryMessages(const QString &station, const Topics &topics,
                                                 const QString &discoveryPrefix,
                                                 const QString &version)
{
    Common c {topics.stationSummary(station),
              topics.idPrefix() + QStringLiteral("_station_") + station,
              {},
              {}};
    c.device = {{QStringLiteral("identifiers"), QJsonArray {c.node}},
                {QStringLiteral("name"), QStringLiteral("tessamo station %1").arg(station)},
                {QStringLiteral("manufacturer"), QStringLiteral("tessamo")},
                {QStringLiteral("model"), QStringLiteral("end-of-line station")},
                {QStringLiteral("sw_version"), QStringLiteral("tessamo-bridge %1").arg(version)}};
    // The bridge's topic alone decides here; the station has no availability topic of its own.
    c.availability = availabilityOf({topics.bridgeAvailability()});
    const auto configTopic = [&](const QString &object) {
        return discoveryPrefix + QStringLiteral("/sensor/") + c.node + QLatin1Char('/') + object
            + QStringLiteral("/config");
    };
    // The verdict is text, so it gets no unit and no state class; with either, Home Assistant
    // would expect a number.
    QJsonObject verdict = entity(c, QStringLiteral("last_verdict"), QStringLiteral("Last verdict"));
    verdict.insert(QStringLiteral("state_topic"), c.stateTopic);
    verdict.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.verdict }}"));
    verdict.insert(QStringLiteral("icon"), QStringLiteral("mdi:clipboard-check-outline"));
    // The summary holds a fraction and the template makes it a percentage: 0.953 is shown as 95.3.
    QJsonObject yield
        = entity(c, QStringLiteral("first_pass_yield"), QStringLiteral("First-pass yield today"));
    yield.insert(QStringLiteral("state_topic"), c.stateTopic);
    // None before the day's first board: unknown, not zero.
    yield.insert(QStringLiteral("value_template"),
                 QStringLiteral("{{ none if value_json.first_pass_yield is none else "
                                "(value_json.first_pass_yield * 100) | round(1) }}"));
    yield.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
    yield.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    yield.insert(QStringLiteral("suggested_display_precision"), 1);
    return {{configTopic(QStringLiteral("last_verdict")), compact(verdict)},
            {configTopic(QStringLiteral("first_pass_yield")), compact(yield)}};
}

} // namespace Bridge
