#pragma once

// Home Assistant's MQTT discovery: one retained config per entity, each board one device.

#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Bridge {

struct Topics
{
    QString prefix; // "tessamo"
    QString bridgeId;

    QString state(const QString &board) const;
    QString alarms(const QString &board) const;
    QString availability(const QString &board) const;
    QString bridgeAvailability() const; // the bridge's will
    QString bridgeInstance() const;
    // The prefix as discovery's ids may hold it: '/' becomes '_'.
    QString idPrefix() const;
    QString bankState(const QString &bank) const;
    QString bankAvailability(const QString &bank) const;
    // A station's, by its cleaned name: every report line, and the retained summary.
    QString stationResult(const QString &station) const;
    QString stationSummary(const QString &station) const;
};

struct DiscoveryMessage
{
    QString topic;
    QByteArray payload; // empty: the entity is removed
};

struct DiscoveryBoard
{
    QString id; // the board id, alias applied
    int cells = 0; // cells the answers carry
    std::optional<ParamTable::ConfigRecord> config; // for the model, once read
};

// The model as the board's configuration tells it: "ternary lithium, 4 cells".
QString modelName(const DiscoveryBoard &board);

// Every config of one board under `discoveryPrefix`: its sensors, one per present cell,
// one problem sensor per alarm kind, and an empty config for each cell it does not have.
// `expireAfter` is in seconds.
QList<DiscoveryMessage> discoveryMessages(const DiscoveryBoard &board, const Topics &topics,
                                          const QString &discoveryPrefix, int expireAfter,
                                          const QString &version);

// Every config of one bank: a device of its own whose sensors read the bank's state topic,
// available while one of its packs and the bridge are.
QList<DiscoveryMessage> bankDiscoveryMessages(const QString &bank, const QStringList &boards,
                                              const Topics &topics, const QString &discoveryPrefix,
                                              int expireAfter, const QString &version);

// A station as a device of its own: its last verdict and its first-pass yield today, read
// from its summary topic, available while the bridge is.
QList<DiscoveryMessage> stationDiscoveryMessages(const QString &station, const Topics &topics,
                                                 const QString &discoveryPrefix,
                                                 const QString &version);

} // namespace Bridge
