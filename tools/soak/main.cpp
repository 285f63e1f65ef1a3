// tessamo-soak: the real window against a misbehaving simulated module for as long as asked,
// with a report of everything it saw. Exits non-zero on any wrong or missing answer, a missed
// recovery, or open descriptors not back where they started.

#include "form/windowstartup.h"
#include "harness/messagecapture.h"
#include "link/process/stdstreams.h"
#include "link/process/stopsignals.h"
#include "tools/soak/soakrun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

[[noreturn]] void usage(const QCommandLineParser &parser, const QString &problem)
{
    std::fprintf(stderr, "tessamo-soak: %s\n\n%s", problem.toLocal8Bit().constData(),
                 parser.helpText().toLocal8Bit().constData());
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    // Runs headless unless a display is at hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's debug lines are counted, not printed; the first of each other message
    // is printed when the run first looks.
    MessageCapture messages;

    WindowStartup::prepareApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName("tessamo-soak");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Drives the tessamo window against a simulated module with faults injected.");
    parser.addHelpOption();
    const QCommandLineOption minutesOption("minutes", "Length of the run (default 15).", "minutes",
                                           "15");
    const QCommandLineOption seedOption("seed", "Seed of the random choices (default 1).", "number",
                                        "1");
    const QCommandLineOption progressOption(
        "progress", "A progress line every this many seconds, 0 for none (default 60).", "seconds",
        "60");
    parser.addOption(minutesOption);
    parser.addOption(seedOption);
    parser.addOption(progressOption);
    parser.process(app);

    soak::Options options;
    bool ok = false;
    options.minutes = parser.value(minutesOption).toDouble(&ok);
    if (!ok || options.minutes <= 0 || options.minutes > 24 * 60)
        usage(parser, "--minutes wants a length from above 0 to 1440");
    options.seed = parser.value(seedOption).toUInt(&ok);
    if (!ok)
        usage(parser, "--seed wants a whole number");
    options.progressSeconds = parser.value(progressOption).toInt(&ok);
    if (!ok || options.progressSeconds < 0)
        usage(parser, "--progress wants a whole number of seconds");

    WindowStartup::configureApplication();

    soak::SoakRun soak(options, messages);
    deliverStopSignals(
        &app, [&soak] { soak.requestStop(); }, {SIGINT, SIGTERM}, SecondSignal::Delivered,
        InterruptedCall::Returns);

    int result = 1;
    QTimer::singleShot(0, [&] {
        result = soak.run();
        app.exit(result);
    });
    app.exec();

    const soak::MessageCounts &tally = soak.takeMessages();
    std::printf("Qt messages: %d debug lines of configuration checksums, %d of dropped results, "
                "%d other",
                tally.checksumLines, tally.droppedResults, tally.otherDebug);
    for (auto it = tally.others.cbegin(); it != tally.others.cend(); ++it)
        std::printf(", \"%s\" %d", it.key().toLocal8Bit().constData(), it.value());
    std::printf("\n");
    return result;
}
