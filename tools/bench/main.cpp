// tessamo-bench: tessamo's start-up, peak memory and CPU while searching, measured on the
// real program against a bare dialog, on an X server of the bench's own and headless; the
// link's figures (a board plugged in while searching, each status answer's last byte to
// its decoding and painting, CPU while polling) from the window in a child process. Each
// goal of the tool is printed beside its figure at the end.

#include "link/portlisting.h"
#include "link/stdstreams.h"
#include "tests/support/procstats.h"
#include "tests/support/xvfbserver.h"
#include "tools/bench/linkrun.h"
#include "tools/bench/plotrun.h"
#include "tools/bench/stats.h"
#include "tools/bench/watched.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QThread>

#include <cstdio>

using namespace bench;

namespace {

void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct Options
{
    int runs = 9;
    int searchSeconds = 30;
    int pollSeconds = 60;
    QString tessamo;
    QString dialog;
    QString plot;
};

// A program beside the bench, as installed (all in bin/), or where the build put it.
QString program(const QString &given, const QString &name, const QString &built)
{
    if (!given.isEmpty())
        return QFileInfo(given).absoluteFilePath();
    const QString beside = QCoreApplication::applicationDirPath() + "/" + name;
    return QFileInfo(beside).isExecutable() ? beside : built;
}

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Measures tessamo against a bare dialog and prints each "
                                     "goal beside its figure.");
    parser.addHelpOption();
    const QCommandLineOption runs("runs", "Start-ups of each program per platform (9).", "n", "9");
    const QCommandLineOption search("search-seconds", "CPU measured searching (30).", "s", "30");
    const QCommandLineOption poll("poll-seconds", "Polling measured (60).", "s", "60");
    const QCommandLineOption tessamo("tessamo", "The tessamo program to measure.", "path");
    const QCommandLineOption dialog("dialog", "The bare dialog program.", "path");
    parser.addOptions({runs, search, poll, tessamo, dialog});
    parser.process(app);
    Options options;
    options.runs = std::max(1, parser.value(runs).toInt());
    options.searchSeconds = std::max(5, parser.value(search).toInt());
    options.pollSeconds = std::max(10, parser.value(poll).toInt());
    options.tessamo = program(parser.value(tessamo), "tessamo", TESSAMO_BUILT_BINARY);
    options.dialog = program(parser.value(dialog), "tessamo-bench-dialog", TESSAMO_BUILT_DIALOG);
    options.plot = program(QString(), "tessamo-plot", TESSAMO_BUILT_PLOT);
    return options;
}

// The children see Qt's defaults: nothing of the caller's Qt settings, and each platform
// chosen here.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_XCB_GL_INTEGRATION", "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN",
                             "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    return env;
}

struct StartupFigures
{
    QVector<double> toolMs, dialogMs, toolMb, dialogMb;
    QVector<double> roundRatios; // start-up, tessamo over the dialog of the same round
    double timeRatio() const { return median(toolMs) / median(dialogMs); }
    double memoryRatio() const { return median(toolMb) / median(dialogMb); }
    bool ok() const { return !toolMs.isEmpty() && !dialogMs.isEmpty(); }
};

// Interleaved, so that a drift of the machine's speed touches both alike; the first round
// warms the page cache and is not counted.
StartupFigures measureStartup(const Options &options, const Platform &platform, Messages &messages)
{
    StartupFigures figures;
    for (int round = 0; round <= options.runs; ++round) {
        const Startup tool = startOnce(options.tessamo, platform, messages);
        const Startup dialog = startOnce(options.dialog, platform, messages);
        if (!tool.ok || !dialog.ok)
            out(QString("error: a start-up on %1 failed (tessamo %2, dialog %3)")
                    .arg(platform.name, tool.ok ? "ok" : "failed", dialog.ok ? "ok" : "failed"));
        if (round == 0)
            continue;
        if (tool.ok) {
            figures.toolMs << tool.firstFrameMs;
            figures.toolMb << tool.peakMb;
        }
        if (dialog.ok) {
            figures.dialogMs << dialog.firstFrameMs;
            figures.dialogMb << dialog.peakMb;
        }
        if (tool.ok && dialog.ok)
            figures.roundRatios << tool.firstFrameMs / dialog.firstFrameMs;
    }
    return figures;
}

void printStartup(const Platform &platform, const StartupFigures &f, int runs)
{
    out(QString("start-up to the first painted window, %1 (%2 runs each, after a warm-up):")
            .arg(platform.name)
            .arg(runs));
    out(QString("  tessamo      %1 ms").arg(spread(f.toolMs, 1)));
    out(QString("  bare dialog  %1 ms").arg(spread(f.dialogMs, 1)));
    out(QString("  ratio of medians %1 (round by round: %2)")
            .arg(f.timeRatio(), 0, 'f', 2)
            .arg(spread(f.roundRatios, 2)));
    out(QString("peak resident memory (VmHWM a second after the first frame), %1:")
            .arg(platform.name));
    out(QString("  tessamo      %1 MB").arg(spread(f.toolMb, 1)));
    out(QString("  bare dialog  %1 MB").arg(spread(f.dialogMb, 1)));
    out(QString("  ratio of medians %1").arg(f.memoryRatio(), 0, 'f', 2));
}

// What one search pass costs in listing the ports, here, each way.
void printListingCost()
{
    const auto cpuMsOf = [](const std::function<void()> &pass) {
        const int passes = 20;
        const double cpu0 = procstats::cpuSeconds();
        for (int i = 0; i < passes; ++i)
            pass();
        return (procstats::cpuSeconds() - cpu0) * 1000 / passes;
    };
    int listed = 0;
    const double full = cpuMsOf([&] { listed = QSerialPortInfo::availablePorts().size(); });
    const double print = cpuMsOf([] { PortListing::fingerprint("/sys"); });
    systemPorts();
    const double reused = cpuMsOf([] { systemPorts(); });
    out(QString("one search pass's port listing here (%1 ports): Qt's availablePorts() %2 ms "
                "CPU; the sysfs fingerprint %3 ms; a pass that reuses the listing %4 ms")
            .arg(listed)
            .arg(full, 0, 'f', 3)
            .arg(print, 0, 'f', 3)
            .arg(reused, 0, 'f', 3));
}

void printLink(const LinkRun &run)
{
    out(QString("a board plugged in while searching: linked %1 ms later, on pass %2 after the "
                "plug-in (passes every 1000 ms); %3 port listings in all")
            .arg(run.linkMs, 0, 'f', 0)
            .arg(run.passesUntilLink)
            .arg(run.listings));
    out(QString("last byte of a StatusResponse (%1 bytes, pseudo-terminal) to (%2 answers):")
            .arg(run.frameBytes)
            .arg(run.decodedMs.size()));
    out(QString("  decoded  %1 ms").arg(spread(run.decodedMs, 1)));
    out(QString("  painted  %1 ms").arg(spread(run.paintedMs, 1)));
    out("  decoded, by 1 ms:");
    for (const QString &line : histogram(run.decodedMs, 1.0, "ms"))
        out("  " + line);
    out(QString("CPU while polling a linked board on the status page (%1 s): %2 s/min")
            .arg(run.pollSeconds)
            .arg(run.cpuPerMinute, 0, 'f', 3));
}

void goal(const QString &what, const QString &target, const QString &now, bool met)
{
    out(QString("  %1 %2 %3 %4")
            .arg(what, -48)
            .arg(target, -24)
            .arg(now, -30)
            .arg(met ? "met" : "NOT MET"));
}

QString cpuModel()
{
    QFile file("/proc/cpuinfo");
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return "unknown CPU";
}

struct Results
{
    QVector<QPair<Platform, StartupFigures>> startups;
    CpuRun search;
    QString searchPlatform;
    LinkRun link;
    PlotRun plot;
};

void printGoals(const Results &r)
{
    out("goals, this run:");
    for (const auto &[platform, f] : r.startups) {
        const double limit = platform.name == "headless" ? 3.0 : 1.0;
        goal("start-up to the first painted window, " + platform.name,
             QString("<= %1x bare dialog").arg(limit, 0, 'f', 1),
             QString("%1x (%2 / %3 ms)")
                 .arg(f.timeRatio(), 0, 'f', 2)
                 .arg(median(f.toolMs), 0, 'f', 1)
                 .arg(median(f.dialogMs), 0, 'f', 1),
             f.ok() && f.timeRatio() <= limit);
        if (platform.name != "headless")
            goal("peak resident memory, " + platform.name, "<= 0.6x bare dialog",
                 QString("%1x (%2 / %3 MB)")
                     .arg(f.memoryRatio(), 0, 'f', 2)
                     .arg(median(f.toolMb), 0, 'f', 1)
                     .arg(median(f.dialogMb), 0, 'f', 1),
                 f.ok() && f.memoryRatio() <= 0.6);
    }
    goal("CPU while searching, no board (" + r.searchPlatform + ")", "<= 0.100 s/min",
         QString("%1 s/min").arg(r.search.perMinute(), 0, 'f', 3),
         r.search.ok && r.search.perMinute() <= 0.1);
    goal("a board plugged in is found", "on the first pass after",
         QString("on pass %1").arg(r.link.passesUntilLink), r.link.passesUntilLink == 1);
    const QVector<double> &d = r.link.decodedMs;
    const double shortest = d.isEmpty() ? 0 : *std::min_element(d.begin(), d.end());
    goal("no frame ends before 100 ms of silence", "shortest >= 100 ms",
         QString("shortest %1 ms").arg(shortest, 0, 'f', 1), r.link.ok && shortest >= 100);
    goal("last byte -> decoded, p90", "<= 102 ms",
         QString("%1 ms").arg(percentile(d, 0.9), 0, 'f', 1),
         r.link.ok && percentile(d, 0.9) <= 102);
    const PlotRun &p = r.plot;
    goal("tessamo-plot, a day's log to PNG, median", "<= 2.0 s",
         QString("%1 s").arg(median(p.pngSeconds), 0, 'f', 2), p.ok && median(p.pngSeconds) <= 2);
    goal("tessamo-plot, its peak memory, largest", "<= 150 MB",
         QString("%1 MB").arg(p.pngPeakMb.isEmpty()
                                  ? 0.0
                                  : *std::max_element(p.pngPeakMb.begin(), p.pngPeakMb.end()),
                              0, 'f', 1),
         p.ok && *std::max_element(p.pngPeakMb.begin(), p.pngPeakMb.end()) <= 150);
    goal("tessamo-plot, a day's log to SVG", "< 2 MB",
         QString("%1 MB").arg(p.svgBytes / 1e6, 0, 'f', 2), p.ok && p.svgBytes < 2000000);
}

} // namespace

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--child")
            return linkChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    out(QString("tessamo-bench: Qt %1, %2 (%3 CPUs)")
            .arg(qVersion(), cpuModel())
            .arg(QThread::idealThreadCount()));
    out("measuring " + options.tessamo + " against " + options.dialog);
    if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        out("note: QT_XCB_GL_INTEGRATION is not passed on; both programs start with Qt's defaults");

    XvfbServer xvfb;
    QVector<Platform> platforms;
    if (xvfb.start()) {
        platforms << Platform {"Xvfb", cleanEnvironment()};
        platforms.last().env.insert("DISPLAY", QString::fromLatin1(xvfb.display()));
    } else {
        out("note: Xvfb did not start; headless figures only");
    }
    platforms << Platform {"headless", cleanEnvironment()};
    platforms.last().env.insert("QT_QPA_PLATFORM", "offscreen");

    Messages messages;
    Results results;
    printListingCost();
    for (const Platform &platform : platforms) {
        results.startups.append({platform, measureStartup(options, platform, messages)});
        printStartup(platform, results.startups.last().second, options.runs);
    }
    results.searchPlatform = platforms.first().name;
    results.search
        = cpuOf(options.tessamo, platforms.first(), 3000, options.searchSeconds, messages);
    out(QString("CPU while searching with no board, tessamo on %1 (%2 s): %3 s/min")
            .arg(results.searchPlatform)
            .arg(options.searchSeconds)
            .arg(results.search.perMinute(), 0, 'f', 3));
    results.link = runLink(QCoreApplication::applicationFilePath(), platforms.last().env,
                           options.pollSeconds, messages);
    if (!results.link.ok)
        out("error: the link run failed: " + results.link.error);
    printLink(results.link);
    results.plot = runPlot(options.plot, options.runs);
    if (results.plot.ok)
        out(QString("tessamo-plot on a day's log (43,200 rows at 2 s), %1 runs: PNG %2 s, peak "
                    "%3 MB; SVG %4 MB, PDF %5 MB")
                .arg(options.runs)
                .arg(spread(results.plot.pngSeconds, 2))
                .arg(spread(results.plot.pngPeakMb, 1))
                .arg(results.plot.svgBytes / 1e6, 0, 'f', 2)
                .arg(results.plot.pdfBytes / 1e6, 0, 'f', 2));
    else
        out("error: the plot run failed: " + results.plot.error);
    printGoals(results);
    QStringList lines;
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        lines << QString("\"%1\" x%2").arg(it.key()).arg(it.value());
    if (!lines.isEmpty())
        out("messages of the children: " + lines.join(", "));
    const bool failed = !results.search.ok || !results.link.ok || !results.plot.ok;
    return failed ? 1 : 0;
}
