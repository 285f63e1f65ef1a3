#pragma once

// What tessamo-bridge is told, checked before anything is opened.

#include "tools/bridge/bank.h"
#include "tools/bridge/mqttlink.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QStringList>

namespace Bridge {

struct BridgeOptions
{
    bool useMqtt = false;
    MqttSettings mqtt;
    QString topicPrefix = QStringLiteral("tessamo");
    bool homeAssistant = false;
    QString homeAssistantPrefix = QStringLiteral("homeassistant");
    QString metrics; // "[ADDRESS:]PORT", empty: none
    QStringList ports; // only these paths; empty: every board found by its USB identifiers
    QStringList excludes;
    int intervalMs = 5000;
    QHash<QString, QString> aliases; // cleaned id -> cleaned alias
    QString bridgeId;
    int maxSpreadMv = 100;
    QList<BankSpec> banks;
    QString stationReport; // a station's report followed to MQTT; empty: none
    QString stateDir; // where what the broker has of it is remembered
    QStringList warnings; // settings that work but should not stay so
};

enum class ParseResult { Run, Help, Version, Error };

// `args` without the program name. A password comes from the file --password-file names or
// from TESSAMO_MQTT_PASSWORD in `env`, never from the arguments.
ParseResult parseOptions(const QStringList &args, const QProcessEnvironment &env,
                         BridgeOptions *options, QString *message);

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] into the settings; false with `error` set.
bool parseBrokerUrl(const QString &url, MqttSettings *settings, QString *error);

// Letters, digits, '_' and '-', in levels apart by single '/'.
bool validTopicPrefix(const QString &prefix);

QString helpText();

} // namespace Bridge
