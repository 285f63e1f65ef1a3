// tessamo-bridge: every attached board served to MQTT (with Home Assistant discovery) and to
// Prometheus, until SIGTERM or SIGINT.

#include "tools/bridge/metrics.h"
#include "tools/bridge/mqttlink.h"
#include "tools/bridge/options.h"
#include "tools/bridge/service.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tessamo-bridge"));
    app.setApplicationVersion(QStringLiteral(TESSAMO_VERSION));

    Bridge::BridgeOptions options;
    QString message;
    switch (Bridge::parseOptions(app.arguments().mid(1), QProcessEnvironment::systemEnvironment(),
                                 &options, &message)) {
    case Bridge::ParseResult::Help:
        std::fputs(Bridge::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case Bridge::ParseResult::Version:
        std::printf("tessamo-bridge %s\n", TESSAMO_VERSION);
        return 0;
    case Bridge::ParseResult::Error:
        std::fprintf(stderr, "tessamo-bridge: %s\n", message.toLocal8Bit().constData());
        return 2;
    case Bridge::ParseResult::Run:
        break;
    }
    for (const QString &warning : options.warnings)
        std::fprintf(stderr, "tessamo-bridge: warning: %s\n", warning.toLocal8Bit().constData());

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("tessamo-bridge: socketpair");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A broker that closes on us must not end the program.
    ::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Bridge::Metrics> metrics;
    if (!options.metrics.isEmpty()) {
        metrics = std::make_unique<Bridge::Metrics>();
        QString error;
        if (!metrics->listen(options.metrics, &error)) {
            std::fprintf(stderr, "tessamo-bridge: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    std::unique_ptr<Bridge::MqttLink> mqtt;
    if (options.useMqtt)
        mqtt = std::make_unique<Bridge::MqttLink>(options.mqtt);

    Bridge::BridgeService service(options, mqtt.get(), metrics.get());
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        stopNotifier.setEnabled(false);
        Bridge::say(QStringLiteral("stopping"));
        service.shutdown();
        if (mqtt && mqtt->connectInFlight()) {
            // The ports are released and nothing was connected: end here, not after the
            // hanging connect.
            std::fflush(stderr);
            ::_exit(0);
        }
        app.quit();
    });
    Bridge::say(QStringLiteral("bridge %1 started, polling every %2 s")
                    .arg(options.bridgeId)
                    .arg(options.intervalMs / 1000.0));
    if (mqtt)
        mqtt->start();
    service.start();
    return app.exec();
}
