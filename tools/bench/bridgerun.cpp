/*
 * Measures the CPU time a bridge process uses while it polls a simulated board that lives in this
 * process. The broker and the board are up before the bridge starts, since its arguments name
 * both. Once it has reported both links and settled, CPU time and answer count are read before and
 * after the measured wait, and their differences make the result. A failed step puts its reason in
 * `error` and leaves `ok` false.
 */
#include "tools/bench/bridgerun.h"

#include "board/simboard.h"
#include "harness/procstats.h"
#include "harness/systemprograms.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

int freePort()
{
    // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname() reads
    // back; the socket is closed so that another program can bind that number. A failed call gives
    // 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

} // namespace

BridgeRun runBridge(const QString &bridge, int seconds)
{
    BridgeRun run;
    run.seconds = seconds;
    QTemporaryDir dir;
    const int port = freePort();
    QFile conf(dir.filePath("mosquitto.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        run.error = "cannot write the broker's settings";
        return run;
    }
    conf.write(
        QString("user root\nlistener %1 127.0.0.1\nallow_anonymous true\npersistence false\n")
            .arg(port)
            .toUtf8());
    // Flushes the buffered text, so that the broker finds the settings complete when it starts.
    conf.close();
    QProcess broker;
    broker.setProcessChannelMode(QProcess::MergedChannels);
    const QString mosquitto = systemProgram("mosquitto");
    if (mosquitto.isEmpty()) {
        run.error = "no mosquitto (the package mosquitto) on PATH or in the system folders";
        return run;
    }
    broker.start(mosquitto, {"-c", conf.fileName()});
    if (!broker.waitForStarted(5000)) {
        run.error = "mosquitto did not start";
        return run;
    }

    SimBoard board;
    board.setLive(true);
    if (!board.start()) {
        run.error = "no pseudo-terminal for the module";
        return run;
    }
    QProcess process;
    process.start(bridge,
                  {"--mqtt", QString("mqtt://127.0.0.1:%1").arg(port), "--homeassistant",
                   "--metrics", QString::number(freePort()), "--port", board.portName(),
                   "--bridge-id", "bench", "--interval", "2"});
    const auto stop = [&] {
        process.terminate();
        process.waitForFinished(5000);
        broker.terminate();
        broker.waitForFinished(5000);
    };
    QString said;
    const bool linked = QTest::qWaitFor(
        [&] {
            // Each read empties the channel, so the text is gathered: the two messages may arrive
            // in different reads.
            said += QString::fromUtf8(process.readAllStandardError());
            return said.contains("available on") && said.contains("connected to the broker");
        },
        30000);
    if (!linked) {
        run.error = "the bridge did not link and connect: " + said;
        stop();
        return run;
    }
    // After its first polls, when the discovery has gone out and the connect thread ended.
    QTest::qWait(4000);
    const double cpu0 = procstats::cpuSeconds(process.processId());
    const int answers0 = board.answersSent();
    QTest::qWait(seconds * 1000);
    const double cpu1 = procstats::cpuSeconds(process.processId());
    run.states = board.answersSent() - answers0;
    stop();
    if (cpu0 < 0 || cpu1 < 0) {
        run.error = "the bridge ended while measured";
        return run;
    }
    // Half a CPU second over 20 seconds gives 1.5 per minute; `seconds` must be above 0.
    run.cpuPerMinute = (cpu1 - cpu0) / seconds * 60;
    run.ok = run.states > 0;
    if (!run.ok)
        run.error = "the module was not polled while measured";
    return run;
}

} // namespace bench
