// tessamo-bridge: every attached board served to MQTT (with Home Assistant discovery) and to
// Prometheus, until SIGTERM or SIGINT.

#include "link/process/stdstreams.h"
#include "link/process/stopsignals.h"
#include "tools/bridge/metrics.h"
#include "tools/bridge/mqttlink.h"
#include "tools/bridge/options.h"
#include "tools/bridge/say.h"
#include "tools/bridge/service.h"
#include "tools/bridge/stationfeed.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <utility>

// Builds everything first and starts it last, so that bad options (exit code 2) or a failed listen
// or feed start (1) end the program before polling begins. The service and the feed get raw
// pointers to the link and the metrics; being declared after them, they are destroyed before them.
int main(int argc, char *argv[])
{
    // Has to come before anything opens a descriptor: if one of 0 to 2 were closed, the next file
    // or socket would take its number and messages would be written into it.
    openMissingStdStreams();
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

    // A broker that closes on us must not end the program.
    ::signal(SIGPIPE, SIG_IGN);

    // Stays null without an address to serve on, and the service is then given a null pointer; the
    // same goes for the MQTT link below.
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
    std::unique_ptr<Bridge::StationFeed> feed;
    if (!options.stationReport.isEmpty()) {
        Bridge::StationFeedSettings settings;
        settings.report = options.stationReport;
        settings.stateDir = options.stateDir;
        settings.topics = Bridge::Topics {options.topicPrefix, options.bridgeId};
        settings.homeAssistant = options.homeAssistant;
        settings.homeAssistantPrefix = options.homeAssistantPrefix;
        settings.version = QStringLiteral(TESSAMO_VERSION);
        feed = std::make_unique<Bridge::StationFeed>(settings, mqtt.get());
        QString error;
        if (!feed->start(&error)) {
            std::fprintf(stderr, "tessamo-bridge: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    // The handler captures this and the other locals by reference; they outlive it because main()
    // stays in exec() until quit.
    bool stopping = false;
    deliverStopSignals(
        &app,
        [&] {
            // A second signal finds true here and returns, so the shutdown runs once.
            if (std::exchange(stopping, true))
                return;
            Bridge::say(QStringLiteral("stopping"));
            // Must precede the check below, since _exit() runs no destructors and flushes no
            // streams.
            service.shutdown();
            if (mqtt && mqtt->connectInFlight()) {
                // The ports are released and nothing was connected: end here, not after the
                // hanging connect.
                std::fflush(stderr);
                ::_exit(0);
            }
            // Only ends the event loop; the objects are destroyed when main() returns.
            app.quit();
        },
        {SIGTERM, SIGINT}, SecondSignal::Delivered);
    // Divides by a floating-point 1000, so 1500 ms reads 1.5 and not 1.
    Bridge::say(QStringLiteral("bridge %1 started, polling every %2 s")
                    .arg(options.bridgeId)
                    .arg(options.intervalMs / 1000.0));
    if (mqtt)
        mqtt->start();
    service.start();
    return app.exec();
}
