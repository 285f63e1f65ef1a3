#pragma once

// What the bridge's process tests share: a mosquitto broker of their own on a free
// loopback port, a subscriber (mosquitto_sub), tessamo-bridge as a process, a scrape of its
// metrics with promtool's verdict, and a CA made with openssl.

#include "harness/programs.h"
#include "harness/systemprograms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

// A loopback port nobody listens on just now, never the same one twice in a process. It
// comes from below the kernel's ephemeral range: a port asked of the kernel with 0 may be
// handed out again at once (to the next call, or as the source port of any connection on
// the machine) before the test's server binds it.
inline int freePort()
{
    static QSet<int> handed;
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        ephemeralLow = range.readAll().simplified().split(' ').value(0).toInt();
    const int low = 10000;
    const int high = std::max(low + 1000, ephemeralLow);
    // Each process starts at its own place, so tests running side by side rarely try the
    // same ports.
    static quint32 next = quint32(QCoreApplication::applicationPid()) * 7919u;
    for (int tries = 0; tries < 2000; ++tries) {
        const int port = low + int(next++ % quint32(high - low));
        if (handed.contains(port))
            continue;
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, quint16(port))) {
            handed.insert(port);
            return port;
        }
    }
    return 0;
}

inline bool accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(200);
}

// Waits while the event loop turns; false if `done` never held.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

class Broker
{
public:
    explicit Broker(QString extra = QString()) : m_extra(std::move(extra)), m_port(freePort()) { }
    ~Broker() { stop(); }

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    QString dir() const { return m_dir.path(); }

    bool start()
    {
        QFile conf(m_dir.filePath("mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(
            // Started by root (a container), mosquitto would drop to its own user and could
            // not read the test's private files; as anyone else the line has no effect.
            QStringLiteral("user root\nlistener %1 127.0.0.1\npersistence false\n")
                .arg(m_port)
                .toUtf8());
        conf.write(m_extra.isEmpty() ? "allow_anonymous true\n" : m_extra.toUtf8());
        conf.close();
        m_process = std::make_unique<ChildProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        const QString program = systemProgram(QStringLiteral("mosquitto"));
        if (program.isEmpty()) {
            qWarning("no mosquitto (the package mosquitto) on PATH or in the system folders");
            return false;
        }
        m_process->start(program, {"-c", conf.fileName()});
        if (!m_process->waitForStarted(5000))
            return false;
        return waitUntil([this] { return accepts(m_port); }, 10000);
    }
    void stop()
    {
        if (m_process)
            m_process->stop();
        m_process.reset();
    }
    QString log() const { return m_process ? QString::fromUtf8(m_process->readAll()) : QString(); }

private:
    QTemporaryDir m_dir;
    QString m_extra;
    int m_port;
    std::unique_ptr<ChildProcess> m_process;
};

// A loopback relay to a server that holds every answer back for `delayMs`, as a loaded
// broker would: the bridge's TLS handshake then ends after its connect call has returned.
class SlowRelay
{
public:
    SlowRelay(int targetPort, int delayMs) : m_target(targetPort), m_delay(delayMs)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }
    ~SlowRelay()
    {
        // No relaying while the sockets go.
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect();
    }
    int port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        const int delay = m_delay;
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *server = new QTcpSocket(client);
            server->connectToHost(QHostAddress::LocalHost, quint16(m_target));
            QObject::connect(client, &QTcpSocket::readyRead, server,
                             [client, server] { server->write(client->readAll()); });
            QObject::connect(server, &QTcpSocket::readyRead, client, [delay, client, server] {
                const QByteArray bytes = server->readAll();
                QTimer::singleShot(delay, client, [client, bytes] { client->write(bytes); });
            });
            QObject::connect(server, &QTcpSocket::disconnected, client, [delay, client] {
                QTimer::singleShot(delay, client, [client] { client->disconnectFromHost(); });
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, [client, server] {
                server->disconnect();
                client->deleteLater();
            });
        }
    }

    QTcpServer m_server;
    int m_target;
    int m_delay;
};

struct Message
{
    bool retained = false;
    QString topic;
    QByteArray payload;
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub on `filter`, every message kept with its retained flag.
class Subscriber
{
public:
    Subscriber(int port, const QString &filter, const QStringList &extra = {})
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QStringLiteral("mosquitto_sub"),
                        QStringList {"-h", "127.0.0.1", "-p", QString::number(port), "-t", filter,
                                     "-F", "%r %t %p", "-q", "1"}
                            + extra);
        m_process.waitForStarted(5000);
    }
    ~Subscriber()
    {
        // Before the messages go: stopping it may still signal output.
        m_process.disconnect();
        m_process.stop();
    }

    const QList<Message> &messages()
    {
        read();
        return m_messages;
    }
    QList<Message> on(const QString &topic)
    {
        QList<Message> out;
        for (const Message &m : messages()) {
            if (m.topic == topic)
                out << m;
        }
        return out;
    }
    QList<Message> matching(const QRegularExpression &topic)
    {
        QList<Message> out;
        for (const Message &m : messages()) {
            if (topic.match(m.topic).hasMatch())
                out << m;
        }
        return out;
    }
    std::optional<Message> last(const QString &topic)
    {
        const QList<Message> all = on(topic);
        if (all.isEmpty())
            return std::nullopt;
        return all.last();
    }
    bool waitFor(const QString &topic, int count, int timeoutMs)
    {
        return waitUntil([&] { return on(topic).size() >= count; }, timeoutMs);
    }
    bool waitForPayload(const QString &topic, const QByteArray &payload, int timeoutMs)
    {
        return waitUntil(
            [&] {
                const auto m = last(topic);
                return m && m->payload == payload;
            },
            timeoutMs);
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            QByteArray line = m_process.readLine();
            line.chop(1);
            const int a = line.indexOf(' ');
            const int b = line.indexOf(' ', a + 1);
            if (a < 0)
                continue;
            Message m;
            m.retained = line.left(a) == "1";
            m.topic = QString::fromUtf8(b < 0 ? line.mid(a + 1) : line.mid(a + 1, b - a - 1));
            m.payload = b < 0 ? QByteArray() : line.mid(b + 1);
            m_messages << m;
        }
    }

    ChildProcess m_process;
    QList<Message> m_messages;
};

// tessamo-bridge as a process, its standard error gathered line by line.
class BridgeProcess
{
public:
    explicit BridgeProcess(const QStringList &args,
                           const QProcessEnvironment &env
                           = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(TESSAMO_BRIDGE_PROGRAM), args);
        m_process.waitForStarted(5000);
    }
    ~BridgeProcess() { m_process.stop(); }

    ChildProcess &process() { return m_process; }
    QStringList lines()
    {
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_err.split('\n', Qt::SkipEmptyParts);
    }
    QString allOutput()
    {
        lines();
        return m_out + m_err;
    }
    int count(const QString &text)
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    bool waitForLine(const QString &text, int timeoutMs, int count = 1)
    {
        return waitUntil([&] { return this->count(text) >= count; }, timeoutMs);
    }
    // Resident memory in kB, from /proc.
    qint64 rssKb()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }
    // Ends it with a signal and waits; the exit code, or -1 if it did not exit by itself.
    int signalAndWait(int signal, int timeoutMs)
    {
        ::kill(pid_t(m_process.processId()), signal);
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    ChildProcess m_process;
    QString m_err;
    QString m_out;
};

// GET /metrics from the bridge, as Prometheus would; empty when it does not answer, or not
// within `withinMs` when that is given.
inline QString scrape(int port, int withinMs = 0,
                      const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&](int usual) {
        return withinMs > 0 ? int(std::max<qint64>(1, withinMs - clock.elapsed())) : usual;
    };
    QTcpSocket socket;
    socket.connectToHost(address, quint16(port));
    if (!socket.waitForConnected(left(2000)))
        return QString();
    socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(left(3000))
           && (withinMs == 0 || clock.elapsed() < withinMs))
        reply += socket.readAll();
    if (withinMs > 0 && clock.elapsed() >= withinMs)
        return QString();
    reply += socket.readAll();
    const int body = reply.indexOf("\r\n\r\n");
    return body < 0 ? QString() : QString::fromUtf8(reply.mid(body + 4));
}

// The value of one series in a scrape: `selector` is the name with its labels exactly as
// the exposition writes them in any order, e.g. tessamo_up{board="x"}.
inline std::optional<double> seriesValue(const QString &scrape, const QString &name,
                                         const QHash<QString, QString> &labels)
{
    for (const QString &line : scrape.split('\n')) {
        if (!line.startsWith(name + '{') && line != name && !line.startsWith(name + ' '))
            continue;
        const int open = line.indexOf('{');
        const int close = line.indexOf('}');
        QHash<QString, QString> have;
        if (open >= 0 && close > open) {
            if (line.left(open) != name)
                continue;
            static const QRegularExpression pair("(\\w+)=\"([^\"]*)\"");
            auto it = pair.globalMatch(line.mid(open + 1, close - open - 1));
            while (it.hasNext()) {
                const auto m = it.next();
                have.insert(m.captured(1), m.captured(2));
            }
        }
        if (have != labels)
            continue;
        bool ok = false;
        const double v = line.mid((close >= 0 ? close : name.size()) + 1).trimmed().toDouble(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// promtool check metrics on a scrape: empty when it passes, else what it says.
inline QString promtoolProblems(const QString &scrape)
{
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
    if (!promtool.waitForStarted(5000))
        return QStringLiteral("promtool did not start");
    promtool.write(scrape.toUtf8());
    promtool.closeWriteChannel();
    promtool.waitForFinished(20000);
    const QString said = QString::fromUtf8(promtool.readAll());
    if (promtool.exitStatus() != QProcess::NormalExit || promtool.exitCode() != 0)
        return said.isEmpty() ? QStringLiteral("promtool failed") : said;
    return QString();
}

// Runs a program to its end; true when it exits 0.
inline bool run(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok
        = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return ok;
}

// A CA and a server certificate for 127.0.0.1 signed by it, made in `dir`:
// ca.pem, server.pem, server.key. A second call with another prefix makes another CA.
inline bool makeCa(const QString &dir, const QString &prefix, bool withServer)
{
    const QString ca = dir + '/' + prefix;
    if (!run("openssl",
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=tessamo test CA " + prefix, "-keyout", ca + "ca.key", "-out", ca + "ca.pem"}))
        return false;
    if (!withServer)
        return true;
    QFile ext(ca + "ext.cnf");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    return run("openssl",
               {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                ca + "server.key", "-out", ca + "server.csr"})
        && run("openssl",
               {"x509", "-req", "-in", ca + "server.csr", "-CA", ca + "ca.pem", "-CAkey",
                ca + "ca.key", "-CAcreateserial", "-days", "2", "-extfile", ca + "ext.cnf", "-out",
                ca + "server.pem"});
}
