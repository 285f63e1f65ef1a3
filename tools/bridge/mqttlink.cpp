#include "tools/bridge/mqttlink.h"

#include "link/process/systemerror.h"
#include "tools/bridge/say.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace Bridge {

namespace {
constexpr int KeepAliveS = 30;
constexpr int MaxDelayS = 30;
// MQTT 5 reason code of a DISCONNECT sent because another client connected with our id.
constexpr int SessionTakenOver = 0x8E;
constexpr int InstanceHeartbeatS = 30;
} // namespace

QString connectionProblem(int rc, int error)
{
    if (rc == MOSQ_ERR_ERRNO)
        return systemError(error);
    if (rc == MOSQ_ERR_KEEPALIVE)
        // Silent for a keep-alive period, the library pings, and gives up a period later.
        return QStringLiteral("the broker did not answer a keep-alive ping within %1 s")
            .arg(KeepAliveS);
    if (rc >= 128)
        return QString::fromUtf8(mosquitto_reason_string(rc));
    const QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (text == QLatin1String("Unknown error."))
        return QStringLiteral("error %1 of the MQTT library").arg(rc);
    return text;
}

MqttLink::MqttLink(MqttSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    mosquitto_lib_init();
    m_mosq = mosquitto_new(m_settings.clientId.toUtf8().constData(), true, this);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // States go out one small message after another: held back until the broker acknowledges
    // the last one (Nagle's algorithm against its delayed acknowledgement), one in a few
    // arrived some 40 ms late.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(m_mosq, &MqttLink::onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttLink::onDisconnect);
    mosquitto_message_v5_callback_set(m_mosq, &MqttLink::onMessage);
    mosquitto_publish_v5_callback_set(m_mosq, &MqttLink::onPublish);
    const QByteArray will = m_settings.willTopic.toUtf8();
    mosquitto_will_set(m_mosq, will.constData(), 7, "offline", 1, true);
    if (!m_settings.username.isEmpty()) {
        mosquitto_username_pw_set(m_mosq, m_settings.username.toUtf8().constData(),
                                  m_settings.password.isNull() ? nullptr
                                                               : m_settings.password.constData());
    }
    if (m_settings.tls) {
        const QByteArray ca = m_settings.caFile.toLocal8Bit();
        mosquitto_tls_set(m_mosq, ca.isEmpty() ? nullptr : ca.constData(),
                          ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    }
    m_misc.setInterval(1000);
    connect(&m_misc, &QTimer::timeout, this, &MqttLink::onMisc);
    m_heartbeat.setInterval(InstanceHeartbeatS * 1000);
    connect(&m_heartbeat, &QTimer::timeout, this, &MqttLink::publishInstance);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttLink::attempt);
}

MqttLink::~MqttLink()
{
    if (m_connecting)
        m_connecting->wait();
    dropSocket();
    mosquitto_destroy(m_mosq);
    mosquitto_lib_cleanup();
}

QString MqttLink::where() const
{
    return QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
}

void MqttLink::start()
{
    m_misc.start();
    m_heartbeat.start();
    attempt();
}

void MqttLink::attempt()
{
    if (m_connecting || m_stopping)
        return;
    m_refused = false;
    mosquitto *mosq = m_mosq;
    const QByteArray host = m_settings.host.toUtf8();
    const int port = m_settings.port;
    m_connecting = QThread::create([this, mosq, host, port] {
        errno = 0;
        const int rc = mosquitto_connect(mosq, host.constData(), port, KeepAliveS);
        const int error = errno;
        QMetaObject::invokeMethod(
            this, [this, rc, error] { attempted(rc, error); }, Qt::QueuedConnection);
    });
    connect(m_connecting, &QThread::finished, m_connecting, &QObject::deleteLater);
    m_connecting->start();
}

void MqttLink::attempted(int rc, int error)
{
    m_connecting = nullptr;
    if (rc != MOSQ_ERR_SUCCESS) {
        unreachable(rc, error);
        scheduleRetry();
        return;
    }
    if (m_stopping) {
        mosquitto_disconnect(m_mosq);
        return;
    }
    const int fd = mosquitto_socket(m_mosq);
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this, &MqttLink::onReadable);
    m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_write.get(), &QSocketNotifier::activated, this, &MqttLink::onWritable);
    updateWrite();
}

void MqttLink::unreachable(int rc, int error)
{
    const QString text = QStringLiteral("cannot reach the broker at %1: %2")
                             .arg(where(), connectionProblem(rc, error));
    // Said once per problem: the back-off keeps trying, and it is the change that is news.
    if (text != m_lastProblem)
        say(text
            + QStringLiteral(" (retrying in %1 s)")
                  .arg(m_retry.isActive() ? m_retryInS : m_delayS));
    m_lastProblem = text;
}

void MqttLink::scheduleRetry()
{
    if (m_stopping)
        return;
    m_retryInS = m_delayS;
    m_retry.start(m_delayS * 1000);
    m_delayS = std::min(MaxDelayS, m_delayS * 2);
}

void MqttLink::dropSocket()
{
    // The descriptor is closed (or about to be) by the library: the notifiers go first.
    if (m_read) {
        m_read->setEnabled(false);
        m_read.release()->deleteLater();
    }
    if (m_write) {
        m_write->setEnabled(false);
        m_write.release()->deleteLater();
    }
}

void MqttLink::updateWrite()
{
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttLink::onReadable()
{
    if (!loopFailed(mosquitto_loop_read, m_read))
        updateWrite();
}

void MqttLink::onWritable()
{
    if (!loopFailed(mosquitto_loop_write, m_write))
        updateWrite();
}

bool MqttLink::loopFailed(int (*turn)(mosquitto *, int),
                          const std::unique_ptr<QSocketNotifier> &notifier)
{
    const bool wasConnected = m_connected;
    errno = 0;
    const int rc = turn(m_mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        return false;
    if (!wasConnected)
        failedBeforeConnack(rc, errno);
    // Where the library closed the socket it has called the disconnect callback, which
    // dropped the notifiers and scheduled the retry.
    if (notifier) {
        dropSocket();
        if (!m_retry.isActive() && !m_stopping)
            scheduleRetry();
    }
    return true;
}

// A TLS handshake that the broker answers after the connect call has returned ends here, in
// the event loop: it is as unreachable as one that failed inside the call.
void MqttLink::failedBeforeConnack(int rc, int error)
{
    if (m_refused || m_stopping)
        return;
    // OpenSSL's failure reaches the caller as a read that failed with EPROTO.
    if (m_settings.tls && rc == MOSQ_ERR_ERRNO && error == EPROTO)
        unreachable(MOSQ_ERR_TLS, 0);
    else
        unreachable(rc, error);
}

void MqttLink::onMisc()
{
    if (!m_read)
        return;
    mosquitto_loop_misc(m_mosq);
    updateWrite();
}

void MqttLink::onConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    auto *link = static_cast<MqttLink *>(self);
    if (rc != 0) {
        // Said on every attempt: a wrong password is worth seeing, and the backoff keeps
        // the lines few.
        say(QStringLiteral("the broker at %1 refused the connection: %2 (retrying in %3 s)")
                .arg(link->where(), QString::fromUtf8(mosquitto_reason_string(rc)))
                .arg(link->m_delayS));
        link->m_refused = true;
        return; // the broker closes the connection; the disconnect schedules the retry
    }
    link->m_connected = true;
    link->m_refused = false;
    link->m_delayS = 1;
    link->m_lastProblem.clear();
    ++link->m_connects;
    // Which bridge holds the client id: a retained token of this process, read back by
    // any other process that uses the same id (the broker only closes the one it drops).
    if (!link->m_settings.instanceTopic.isEmpty()) {
        mosquitto_subscribe(link->m_mosq, nullptr,
                            link->m_settings.instanceTopic.toUtf8().constData(), 1);
        link->publishInstance();
    }
    say(QStringLiteral("connected to the broker at %1 as %2")
            .arg(link->where(), link->m_settings.clientId));
    emit link->connected();
}

void MqttLink::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *link = static_cast<MqttLink *>(self);
    const bool was = link->m_connected;
    link->m_connected = false;
    link->dropSocket();
    if (link->m_stopping)
        return;
    if (was)
        emit link->disconnected();
    if (rc == SessionTakenOver) {
        say(QStringLiteral("another client connected to %1 with the client id %2 and took over "
                           "the session: give every bridge its own --bridge-id")
                .arg(link->where(), link->m_settings.clientId));
        link->m_delayS = MaxDelayS;
    } else if (was && !link->m_refused) {
        say(QStringLiteral("lost the connection to the broker at %1: %2 (retrying in %3 s)")
                .arg(link->where(), connectionProblem(rc, errno))
                .arg(link->m_delayS));
    }
    if (!link->m_retry.isActive())
        link->scheduleRetry();
}

QByteArray MqttLink::instanceToken() const
{
    return QStringLiteral("%1 %2 %3")
        .arg(QSysInfo::machineHostName())
        .arg(::getpid())
        .arg(QDateTime::currentSecsSinceEpoch())
        .toUtf8();
}

void MqttLink::publishInstance()
{
    if (!m_connected || m_settings.instanceTopic.isEmpty())
        return;
    const QByteArray token = instanceToken();
    mosquitto_publish(m_mosq, nullptr, m_settings.instanceTopic.toUtf8().constData(), token.size(),
                      token.constData(), 1, true);
    updateWrite();
}

// Another process's token: a live one means two bridges share the client id. One left by a
// process of this host that is gone, or older than three heartbeats, is stale.
void MqttLink::judgeInstance(const QByteArray &token)
{
    const QList<QByteArray> parts = token.split(' ');
    if (parts.size() != 3)
        return;
    const QString host = QString::fromUtf8(parts[0]);
    const qint64 pid = parts[1].toLongLong();
    const qint64 when = parts[2].toLongLong();
    const bool here = host == QSysInfo::machineHostName();
    if (here && pid == ::getpid())
        return;
    if (here && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return;
    if (QDateTime::currentSecsSinceEpoch() - when > 3 * InstanceHeartbeatS)
        return;
    say(QStringLiteral("another bridge (process %1 on %2) uses the client id %3 on %4; the "
                       "broker lets only one of them stay connected: give every bridge its own "
                       "--bridge-id")
            .arg(pid)
            .arg(host, m_settings.clientId, where()));
    // Two bridges of one id throw each other off at once, over and over: slowly, then.
    m_delayS = MaxDelayS;
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                         const mosquitto_property *)
{
    auto *link = static_cast<MqttLink *>(self);
    if (QString::fromUtf8(message->topic) == link->m_settings.instanceTopic) {
        link->judgeInstance(
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
        return;
    }
    emit link->messageReceived(
        QString::fromUtf8(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}

void MqttLink::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!m_connected)
        return;
    mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), payload.size(),
                      payload.constData(), qos, retain);
    updateWrite();
}

int MqttLink::publishTracked(const QString &topic, const QByteArray &payload, int qos)
{
    if (!m_connected)
        return -1;
    int mid = -1;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), payload.size(),
                                     payload.constData(), qos, false);
    updateWrite();
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

// A broker that refuses a message (a reason from 128) has not taken it.
void MqttLink::onPublish(mosquitto *, void *self, int mid, int reason, const mosquitto_property *)
{
    if (reason < 128)
        emit static_cast<MqttLink *>(self)->delivered(mid);
}

void MqttLink::subscribe(const QString &topic)
{
    if (!m_connected)
        return;
    mosquitto_subscribe(m_mosq, nullptr, topic.toUtf8().constData(), 1);
    updateWrite();
}

void MqttLink::stop(int timeoutMs)
{
    m_stopping = true;
    m_retry.stop();
    m_misc.stop();
    // A connect that hangs (a host that never answers, a TLS handshake left unanswered)
    // would hold the stop for minutes: nothing is connected then, so nothing is owed.
    if (m_connecting && !m_connecting->wait(500))
        return;
    QCoreApplication::processEvents(); // the attempt's result, if one just ended
    if (!m_read)
        return;
    // Gone on purpose: no token left behind to look like a live one.
    if (!m_settings.instanceTopic.isEmpty())
        mosquitto_publish(m_mosq, nullptr, m_settings.instanceTopic.toUtf8().constData(), 0,
                          nullptr, 1, true);
    m_heartbeat.stop();
    const int fd = mosquitto_socket(m_mosq);
    QElapsedTimer clock;
    clock.start();
    bool disconnecting = false;
    dropSocket();
    while (clock.elapsed() < timeoutMs) {
        if (!mosquitto_want_write(m_mosq)) {
            if (disconnecting)
                break;
            mosquitto_disconnect(m_mosq);
            disconnecting = true;
            continue;
        }
        pollfd p {fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        if (mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    m_connected = false;
}

} // namespace Bridge
