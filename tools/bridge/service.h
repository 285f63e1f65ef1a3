#pragma once

// The bridge itself: finds the boards, polls each on its own port, judges alarms and hands
// every answer to MQTT and to the metrics.

#include "tools/bridge/alarms.h"
#include "tools/bridge/discovery.h"
#include "tools/bridge/options.h"
#include "tools/bridge/poller.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

namespace Bridge {

class Metrics;
class MqttLink;

class BridgeService : public QObject
{
    Q_OBJECT
public:
    // `mqtt` and `metrics` may be null; both outlive the service.
    BridgeService(const BridgeOptions &options, MqttLink *mqtt, Metrics *metrics,
                  QObject *parent = nullptr);
    ~BridgeService() override;

    void start();
    // Offline for every board and the bridge, the broker left, the ports released.
    void shutdown();

private:
    struct Board
    {
        QString id;
        QString device;
        std::unique_ptr<PortPoller> poller;
        bool present = false;
        bool available = false;
        bool announced = false; // its first problem has been said
        bool judged = false; // a poll has ended: its availability is known
        int misses = 0;
        std::optional<ParamTable::ConfigRecord> config;
        std::optional<LinkFrame::StatusRecord> last;
        QDateTime lastTime;
        AlarmTracker alarms;
        QString discovered; // the model and cells the published discovery describes
    };

    void tick();
    void scan();
    void onFinished(Board *board, PortPoller::Outcome outcome,
                    const LinkFrame::StatusRecord &status, const QString &problem);
    void markUnavailable(Board &board, const QString &why);
    void publishAvailability(const Board &board);
    void publishAlarms(const Board &board);
    void publishState(const Board &board);
    void publishDiscovery(Board &board, bool force);
    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload);
    int expireAfterS() const;

    BridgeOptions m_options;
    Topics m_topics;
    MqttLink *m_mqtt;
    Metrics *m_metrics;
    QTimer m_timer;
    std::map<QString, std::unique_ptr<Board>> m_boards;
    QString m_lastScanProblem;
};

void say(const QString &text);

} // namespace Bridge
