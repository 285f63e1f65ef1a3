#pragma once

// The bridge itself: finds the boards, polls each on its own port, judges alarms and hands
// every answer to MQTT and to the metrics.

#include "tools/bridge/alarms.h"
#include "tools/bridge/discovery.h"
#include "tools/bridge/options.h"
#include "tools/bridge/poller.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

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
    struct Bank
    {
        BankSpec spec;
        QSet<QString> fresh; // members that answered since the bank was last published
        std::optional<bool> online; // as last published
    };
    // A member answered (or went): the bank is published once each available member has
    // answered since its last state, and at once when one goes.
    void memberChanged(const QString &board, bool answered);
    void publishBank(Bank &bank);
    void publishBankAvailability(const Bank &bank);
    void publishBankDiscovery(const Bank &bank);

    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload);
    int expireAfterS() const;

    BridgeOptions m_options;
    Topics m_topics;
    MqttLink *m_mqtt;
    Metrics *m_metrics;
    QTimer m_timer;
    std::map<QString, std::unique_ptr<Board>> m_boards;
    std::vector<Bank> m_banks;
    QString m_lastScanProblem;
    QSet<QString> m_warned; // said once, not on every scan
};

} // namespace Bridge
