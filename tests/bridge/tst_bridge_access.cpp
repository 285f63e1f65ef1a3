// tessamo-bridge's way in: the broker's password from a file or the environment and never
// shown, a wrong one refused and retried, TLS with a CA made here, and the exit codes.

#include "board/simboard.h"
#include "tests/bridge/bridgetest.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <csignal>

namespace {

// Upper limit in milliseconds for the waits on another process. waitUntil returns as soon as its
// condition holds, so only a failing wait takes the full 20 seconds.
constexpr int Long = 20000;
// The password the test's broker accepts, also searched for in the bridge's output. It has to stay
// a text that could not turn up there by chance.
const QByteArray Password = "Pa55-w0rd-for-the-test";

// The id and the port given here decide the topics the tests wait on: with port /dev/pts/7 the
// state topic is tessamo/acc_7/state, and the bridge's own topics start with tessamo/bridge/acc/.
// Changing "acc" means changing those topics too.
QStringList boardArgs(const SimBoard &board)
{
    return {"--port", board.portName(), "--bridge-id", "acc", "--interval", "0.3"};
}

// The command line a process runs with, its arguments joined.
QByteArray commandLine(qint64 pid)
{
    // The kernel separates the arguments with zero bytes, but each argument stays in one piece, so
    // a search for a whole password works. The entry exists only as long as the process: once it
    // is gone the result is empty and a "does not contain" check would prove nothing.
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test creates its own broker, board and bridge as local objects. Their destructors also run
// when a failed QVERIFY returns early, so no broker or bridge process outlives its test.
class TstBridgeAccess : public QObject
{
    Q_OBJECT
private slots:
    void password_data();
    void password();
    void tls_data();
    void tls();
    void stopsDuringAHangingConnect();
    void clientIdTakeOver();
    void exitCodes_data();
    void exitCodes();
    void scrapedBesideIdleConnections();
    void metricsOnIpv6Loopback();
};

void TstBridgeAccess::password_data()
{
    // `given` is what the bridge is handed; the broker knows only Password, whatever the row.
    QTest::addColumn<QString>("source"); // "file" or "env"
    QTest::addColumn<QByteArray>("given");
    QTest::newRow("from a file") << "file" << Password;
    QTest::newRow("from the environment") << "env" << Password;
    QTest::newRow("wrong, from a file") << "file" << QByteArray("not-the-password");
    QTest::newRow("wrong, from the environment") << "env" << QByteArray("not-the-password");
}

// Runs one bridge against a broker that demands a password. The right one must lead to a published
// board state, a wrong one to repeated refusals with the process still alive. In both cases the
// password must show up neither on the command line nor in the output.
void TstBridgeAccess::password()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, given);
    QTemporaryDir dir;
    const QString passwd = dir.filePath("passwd");
    QVERIFY(run("mosquitto_passwd", {"-b", "-c", passwd, "bridge", QString::fromUtf8(Password)}));
    // This text takes the place of the "allow_anonymous true" line Broker would write by default.
    // The password file must already exist when the broker starts.
    Broker broker(QString("allow_anonymous false\npassword_file %1\n").arg(passwd));
    QVERIFY(broker.start());
    SimBoard board;
    QVERIFY(board.start());

    QStringList args
        = QStringList {"--mqtt", broker.url(), "--username", "bridge"} + boardArgs(board);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the caller's shell could otherwise stand in for the one under test.
    env.remove("TESSAMO_MQTT_PASSWORD");
    if (source == "file") {
        QFile file(dir.filePath("password"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Narrowed to the owner before the password is written, so it is never in a file others
        // can read.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The newline is what an editor or echo would leave; the row with the right password
        // passes only if the bridge does not count it as part of the password.
        file.write(given + "\n");
        file.close();
        args << "--password-file" << file.fileName();
    } else {
        env.insert("TESSAMO_MQTT_PASSWORD", QString::fromUtf8(given));
    }
    // The subscriber logs in with the right password in every row, so it does not depend on what
    // the bridge was given.
    Subscriber sub(broker.port(), "tessamo/#", {"-u", "bridge", "-P", QString::fromUtf8(Password)});
    BridgeProcess bridge(args, env);
    if (given == Password) {
        QVERIFY2(sub.waitFor("tessamo/acc_" + QFileInfo(board.portName()).fileName() + "/state", 1,
                             Long),
                 qPrintable(bridge.allOutput() + sub.errors()));
        QCOMPARE(bridge.count("connected to the broker"), 1);
    } else {
        // Refused with a clear reason, and tried again.
        QVERIFY2(bridge.waitForLine("refused the connection", Long, 2),
                 qPrintable(bridge.allOutput()));
        // A broker may word the refusal either way, so both are counted together: two refusals of
        // one kind or one of each make 2.
        QVERIFY2(bridge.count("Bad user name or password") + bridge.count("Not authorized") >= 2,
                 qPrintable(bridge.allOutput()));
        QCOMPARE(bridge.count("connected to the broker"), 0);
        QVERIFY(bridge.process().state() == QProcess::Running);
    }
    // Read before the signal below, while the process still has its /proc entry.
    QVERIFY(!commandLine(bridge.process().processId()).contains(given));
    QCOMPARE(bridge.signalAndWait(SIGTERM, Long), 0);
    // Taken after the exit, so words written during shutdown are searched too. In the wrong rows
    // `given` and Password differ, hence two checks.
    const QString said = bridge.allOutput();
    QVERIFY2(!said.contains(QString::fromUtf8(given)), qPrintable(said));
    QVERIFY(!said.contains(QString::fromUtf8(Password)));
}

void TstBridgeAccess::tls_data()
{
    QTest::addColumn<bool>("rightCa");
    QTest::addColumn<int>("answerDelayMs"); // 0: straight to the broker
    QTest::newRow("the broker's CA") << true << 0;
    QTest::newRow("another CA") << false << 0;
    QTest::newRow("another CA, the broker slow to answer") << false << 300;
    QTest::newRow("the broker's CA, the broker slow to answer") << true << 300;
}

void TstBridgeAccess::tls()
{
    QFETCH(bool, rightCa);
    QFETCH(int, answerDelayMs);
    QTemporaryDir dir;
    // The prefix is put straight before the names: "good" gives goodca.pem, goodserver.pem and
    // goodserver.key. From "other" only otherca.pem is needed, as no server uses that CA.
    QVERIFY(makeCa(dir.path(), "good", true));
    QVERIFY(makeCa(dir.path(), "other", false));
    const int tlsPort = freePort();
    // The broker gets two listeners: the plain one Broker::start writes, used by the subscriber,
    // and this TLS one. The certificate lines belong to the listener named just before them, so
    // their order matters.
    Broker broker(
        QString("allow_anonymous true\nlistener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
            .arg(tlsPort)
            .arg(dir.filePath("goodca.pem"), dir.filePath("goodserver.pem"),
                 dir.filePath("goodserver.key")));
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    // Broker::start waits for the plain port only.
    QVERIFY(waitUntil([&] { return accepts(tlsPort); }, Long));
    SimBoard board;
    QVERIFY(board.start());
    Subscriber sub(broker.port(), "tessamo/#");
    // The relay works in this thread's event loop, so bytes pass only while a waitUntil is turning
    // it. With a delay of 0 it is left unused.
    SlowRelay relay(tlsPort, answerDelayMs);
    const int bridgePort = answerDelayMs > 0 ? relay.port() : tlsPort;
    BridgeProcess bridge(QStringList {"--mqtt", QString("mqtts://127.0.0.1:%1").arg(bridgePort),
                                      "--cafile",
                                      dir.filePath(rightCa ? "goodca.pem" : "otherca.pem")}
                         + boardArgs(board));
    if (rightCa) {
        QVERIFY2(sub.waitFor("tessamo/acc_" + QFileInfo(board.portName()).fileName() + "/state", 1,
                             Long),
                 qPrintable(bridge.allOutput()));
        QCOMPARE(bridge.count("connected to the broker"), 1);
    } else {
        QVERIFY2(bridge.waitForLine("cannot reach the broker", Long),
                 qPrintable(bridge.allOutput()));
        QVERIFY2(bridge.count("TLS") >= 1, qPrintable(bridge.allOutput()));
        QCOMPARE(bridge.count("connected to the broker"), 0);
        // The subscriber listens on the plain port, so it would have seen anything the bridge got
        // through to the broker.
        QVERIFY(sub.on("tessamo/bridge/acc/availability").isEmpty());
    }
}

void TstBridgeAccess::stopsDuringAHangingConnect()
{
    // A listener that takes the connection and never says a word: the TLS handshake waits.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    // Prefix "ca" plus "ca.pem" makes the caca.pem used below.
    QVERIFY(makeCa(dir.path(), "ca", false));
    SimBoard board;
    QVERIFY(board.start());
    BridgeProcess bridge(QStringList {"--mqtt",
                                      QString("mqtts://127.0.0.1:%1").arg(silent.serverPort()),
                                      "--cafile", dir.filePath("caca.pem")}
                         + boardArgs(board));
    // The signal must arrive during the handshake, so the connection has to be there first.
    QVERIFY(waitUntil([&] { return silent.hasPendingConnections(); }, Long));
    QVERIFY(bridge.waitForLine("available on", Long)); // polling goes on meanwhile
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(bridge.signalAndWait(SIGTERM, Long), 0);
    // signalAndWait alone would accept an exit after up to 20 seconds; this holds it to 5.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QSerialPort port(board.portName());
    QVERIFY(port.open(QIODevice::ReadWrite)); // released
}

void TstBridgeAccess::clientIdTakeOver()
{
    Broker broker;
    QVERIFY(broker.start());
    SimBoard a, b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    // Two bridges given one id: the broker hands the client id to the second, and the
    // first says so instead of silently fighting over it.
    BridgeProcess first({"--mqtt", broker.url(), "--port", a.portName(), "--bridge-id", "same"});
    // The first must hold the client id before the second starts, or it would be open which one
    // takes over.
    QVERIFY2(first.waitForLine("connected to the broker", Long), qPrintable(first.allOutput()));
    BridgeProcess second({"--mqtt", broker.url(), "--port", b.portName(), "--bridge-id", "same"});
    QVERIFY(second.waitForLine("connected to the broker", Long));
    // The second finds the first's token live, the first is dropped by the broker.
    QVERIFY2(second.waitForLine(
                 "another bridge (process " + QString::number(first.process().processId()), Long),
             qPrintable(second.allOutput()));
    QVERIFY(second.count("give every bridge its own --bridge-id") == 1);
    QVERIFY(first.waitForLine("lost the connection", Long));

    // A bridge stopped cleanly leaves no token: one started again with its id says nothing.
    QCOMPARE(second.signalAndWait(SIGTERM, Long), 0);
    // Both are stopped before the third starts, so neither can still hold the id or its token.
    QCOMPARE(first.signalAndWait(SIGTERM, Long), 0);
    BridgeProcess third({"--mqtt", broker.url(), "--port", b.portName(), "--bridge-id", "same"});
    QVERIFY(third.waitForLine("connected to the broker", Long));
    // The count of complaints is read only once the third's token has arrived, not straight after
    // it connects, when a complaint might still be on its way.
    Subscriber sub(broker.port(), "tessamo/bridge/same/instance");
    QVERIFY(sub.waitFor("tessamo/bridge/same/instance", 1, Long)); // its own, retained
    QCOMPARE(third.count("another bridge"), 0);
}

void TstBridgeAccess::exitCodes_data()
{
    // Code 2 stands for a command line or a named file the bridge cannot use, 1 for a metrics
    // address it cannot bind, 0 for help.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::newRow("nothing to serve") << QStringList() << 2 << "nothing to serve";
    QTest::newRow("bad url") << QStringList {"--mqtt", "ftp://broker"} << 2 << "mqtt://HOST";
    QTest::newRow("unreadable password file")
        << QStringList {"--mqtt", "mqtt://127.0.0.1", "--username",
                        "u",      "--password-file",  "/nonexistent/password"}
        << 2 << "cannot read the password file";
    QTest::newRow("unreadable CA")
        << QStringList {"--mqtt", "mqtts://127.0.0.1", "--cafile", "/nonexistent/ca.pem"} << 2
        << "cannot read the CA file";
    QTest::newRow("password on the command line")
        << QStringList {"--mqtt", "mqtt://127.0.0.1", "--password", "topsecret"} << 2
        << "not taken on the command line";
    // BUSY is a placeholder: exitCodes() puts in the port of a socket it keeps listening, which is
    // not known when the rows are built.
    QTest::newRow("metrics address taken")
        << QStringList {"--metrics", "BUSY"} << 1 << "cannot serve metrics";
    QTest::newRow("help") << QStringList {"--help"} << 0 << "--password-file";
}

void TstBridgeAccess::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    args.replaceInStrings("BUSY", QString::number(taken.serverPort()));
    BridgeProcess bridge(args);
    QVERIFY(waitUntil([&] { return bridge.process().state() == QProcess::NotRunning; }, Long));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(bridge.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.process().exitCode(), code);
    const QString output = bridge.allOutput();
    QVERIFY2(output.contains(said), qPrintable(output));
    QVERIFY(!output.contains("topsecret"));
}

void TstBridgeAccess::scrapedBesideIdleConnections()
{
    SimBoard board;
    QVERIFY(board.start());
    const int port = freePort();
    // No broker is given: serving metrics is enough for the bridge to run.
    BridgeProcess bridge(QStringList {"--metrics", QString::number(port)} + boardArgs(board));
    QVERIFY2(waitUntil([&] { return scrape(port).contains("tessamo_up{"); }, Long),
             qPrintable(bridge.allOutput()));
    // Half sent only a request line, half sent nothing, all held open: first eight, then
    // as many as the server has workers and more.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int count : {8, 16}) {
        while (int(idle.size()) < count) {
            idle.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket &socket = *idle.back();
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(socket.waitForConnected(5000));
            // The size already counts the new socket, so the 2nd, 4th and so on send a request
            // line without the blank line that would end the request. Of 8 sockets, 4 stay half
            // asked and 4 silent.
            if (idle.size() % 2 == 0) {
                socket.write("GET /metrics HTTP/1.1\r\n");
                QVERIFY(socket.waitForBytesWritten(5000));
            }
        }
        QElapsedTimer clock;
        clock.start();
        // A late answer comes back as an empty text, so being slower than 5 seconds fails the
        // check below.
        const QString text = scrape(port, 5000);
        QVERIFY2(text.contains("tessamo_up{"),
                 qPrintable(QString("%1 idle, %2 ms").arg(count).arg(clock.elapsed())));
        // Closes this round's connections; the next round opens all 16 anew.
        idle.clear();
    }
}

void TstBridgeAccess::metricsOnIpv6Loopback()
{
    SimBoard board;
    QVERIFY(board.start());
    QTcpServer probe;
    // Finds out whether IPv6 loopback exists and picks the port in one go, as freePort() tries
    // IPv4 only. The probe must be closed before the bridge can bind the port.
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    const int port = probe.serverPort();
    probe.close();
    BridgeProcess bridge(QStringList {"--metrics", QString("[::1]:%1").arg(port)}
                         + boardArgs(board));
    // Served there, or refused at once with the reason; never the web server's own words.
    QString text;
    QVERIFY2(waitUntil(
                 [&] {
                     // An exit ends the wait as well, so a refusal is judged at once below instead
                     // of running into the timeout.
                     if (bridge.process().state() == QProcess::NotRunning)
                         return true;
                     text = scrape(port, 0, QHostAddress::LocalHostIPv6);
                     return text.contains("tessamo_up{");
                 },
                 Long),
             qPrintable(bridge.allOutput()));
    if (bridge.process().state() == QProcess::NotRunning) {
        QCOMPARE(bridge.process().exitCode(), 2);
        QVERIFY2(bridge.allOutput().contains("built without IPv6"), qPrintable(bridge.allOutput()));
        QVERIFY(!bridge.allOutput().contains("CivetServer"));
    } else {
        QVERIFY(text.contains("tessamo_up{"));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstBridgeAccess)
#include "tst_bridge_access.moc"
