#pragma once

// The bridge's MQTT connection over libmosquitto, driven by the Qt event loop: the socket
// in a notifier, keep-alive on a timer. The TCP and TLS handshake runs in a short-lived
// thread so that a slow broker never stalls the boards' polling. Reconnects with a backoff
// from 1 s to 30 s; nothing is queued while the broker is away (the caller republishes on
// connect).

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace Bridge {

struct MqttSettings
{
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // with tls; empty: the system's CA certificates
    QString username;
    QByteArray password; // never printed
    QString clientId;
    QString willTopic; // "offline" retained there if the connection dies
    QString instanceTopic; // which process holds the client id, retained; empty: none
};

// What went wrong, in words, for a libmosquitto result code (`error`: errno, for
// MOSQ_ERR_ERRNO) or an MQTT 5 reason code from 128 on.
QString connectionProblem(int rc, int error);

class MqttLink : public QObject
{
    Q_OBJECT
public:
    explicit MqttLink(MqttSettings settings, QObject *parent = nullptr);
    ~MqttLink() override;

    void start();
    bool isConnected() const { return m_connected; }

    // Dropped while not connected.
    void publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    // The message id, whose delivered() says the broker has it (QoS 1); -1 when not sent.
    int publishTracked(const QString &topic, const QByteArray &payload, int qos);
    void subscribe(const QString &topic);

    // Sends what is queued, disconnects cleanly and waits (up to `timeoutMs`) for it. With a
    // connect still under way it returns at once and connectInFlight() stays true: the
    // program then ends without destroying the link, which that connect still uses.
    void stop(int timeoutMs);

    int connects() const { return m_connects; }
    bool connectInFlight() const { return m_connecting && m_connecting->isRunning(); }

signals:
    void connected();
    void disconnected();
    void messageReceived(const QString &topic, const QByteArray &payload);
    void delivered(int mid);

private:
    static void onConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void onPublish(mosquitto *, void *self, int mid, int reason, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *);
    QByteArray instanceToken() const;
    void publishInstance();
    void judgeInstance(const QByteArray &token);

    void attempt();
    void attempted(int rc, int error);
    void unreachable(int rc, int error);
    void failedBeforeConnack(int rc, int error);
    void dropSocket();
    void scheduleRetry();
    void onReadable();
    void onWritable();
    // One read or write turn of the library's loop; true when it failed, and then the
    // socket is given up and a retry is due.
    bool loopFailed(int (*turn)(mosquitto *, int),
                    const std::unique_ptr<QSocketNotifier> &notifier);
    void onMisc();
    void updateWrite();
    QString where() const;

    MqttSettings m_settings;
    mosquitto *m_mosq = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_misc;
    QTimer m_retry;
    QTimer m_heartbeat; // the instance token again, so that a live one is told from a stale one
    QThread *m_connecting = nullptr;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_refused = false; // the last attempt was refused: its disconnect is no news
    int m_delayS = 1; // the next retry's
    int m_retryInS = 0; // the one scheduled
    int m_connects = 0;
    QString m_lastProblem;
};

} // namespace Bridge
