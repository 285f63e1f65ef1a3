#pragma once

// A station's report followed to the broker: each whole line published at QoS 1, one at a
// time, and the file (device and inode) and offset of the last line the broker acknowledged
// kept on disk, replaced atomically. Lines written while the broker or the bridge was away
// go out when both are back, in order. A report moved away is read to its end, then the new
// one of that name is followed. Per station, a retained summary (last verdict, first-pass
// yield since local midnight) for Home Assistant.

#include "record/reporttally.h"
#include "tools/bridge/discovery.h"

#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <sys/types.h>

namespace Bridge {

class MqttLink;

struct StationFeedSettings
{
    QString report;
    QString stateDir;
    Topics topics;
    bool homeAssistant = false;
    QString homeAssistantPrefix;
    QString version;
};

class StationFeed : public QObject
{
    Q_OBJECT
public:
    StationFeed(StationFeedSettings settings, MqttLink *mqtt, QObject *parent = nullptr);
    ~StationFeed() override;

    // Reads what was kept and makes the state folder; false with `error` when it cannot.
    bool start(QString *error);

private:
    struct Kept
    {
        bool valid = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 offset = 0;
    };
    struct StationDay
    {
        QDate day;
        Record::AttemptCounter attempts;
        Record::ReportTally tally;
        QString lastVerdict;
        bool discovered = false;
    };

    void step();
    bool openFirst();
    void countUpTo(qint64 offset);
    bool openPath(const QString &path, qint64 offset);
    bool switchIfMoved();
    bool save();
    void onConnected();
    void onDelivered(int mid);
    void count(const QByteArray &line, bool publish);
    void publishSummary(const QString &station, StationDay &day);
    void publishDiscovery(const QString &station);

    StationFeedSettings m_settings;
    MqttLink *m_mqtt;
    QString m_statePath;
    Kept m_kept;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_offset = 0; // the end of the last line the broker has
    int m_inFlight = -1; // its message id; -1: none
    QList<int> m_earlierMids; // the same line sent before the fallback sent it again
    qint64 m_inFlightEnd = 0;
    QByteArray m_inFlightLine;
    qint64 m_partialAt = -1; // where an incomplete line was said to wait
    QTimer m_poll;
    QTimer m_resend;
    QString m_lastProblem;
    QHash<QString, StationDay> m_stations; // by cleaned name
};

} // namespace Bridge
