// tessamo-bench: tessamo's start-up, peak memory and CPU while searching, measured on the
// real program against a bare dialog, on an X server of the bench's own and headless; the
// link's figures (a board plugged in while searching, each status answer's last byte to
// its decoding and painting, CPU while polling) from the window in a child process. Each
// goal of the tool is printed beside its figure at the end.

#include "harness/procstats.h"
#include "harness/xvfbserver.h"
#include "link/ports/portlisting.h"
#include "link/process/stdstreams.h"
#include "tools/bench/bridgerun.h"
#include "tools/bench/clirun.h"
#include "tools/bench/linkrun.h"
#include "tools/bench/plotrun.h"
#include "tools/bench/reportrun.h"
#include "tools/bench/stationrun.h"
#include "tools/bench/stats.h"
#include "tools/bench/watched.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace bench;

namespace {

// Flushed line by line: stdout is fully buffered when redirected, so without the flush a run of
// many minutes would show nothing until the buffer filled, and a crash would lose the lines still
// in it.
void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// What parseOptions() makes of the command line. The numeric defaults here are overwritten there
// by the parser's own default strings, so a changed default has to be changed in both places, and
// in the help text that quotes it.
struct Options
{
    int runs = 9;
    int searchSeconds = 30;
    int pollSeconds = 60;
    bool reportOnly = false;
    QString tessamo;
    QString dialog;
    QString bridge;
    QString cli;
    QString board;
    QString plot;
    bool cliOnly = false;
    QString station;
    int stationSeconds = 600;
    bool stationOnly = false;
};

// A program beside the bench, as installed (all in bin/), or where the build put it.
QString program(const QString &given, const QString &name, const QString &built)
{
    // A path given by the caller wins and is only made absolute; nothing checks here that it
    // exists, so a wrong one shows up as a failed start later.
    if (!given.isEmpty())
        return QFileInfo(given).absoluteFilePath();
    // applicationDirPath() needs the application object, so this may run only after main() has
    // constructed it.
    const QString beside = QCoreApplication::applicationDirPath() + "/" + name;
    return QFileInfo(beside).isExecutable() ? beside : built;
}

// Values that are too small are raised to a floor rather than refused, and text that is no number
// reads as 0 and so lands on the floor too: --poll-seconds 3 gives 10, --runs abc gives 1. Program
// paths are resolved here once, so that the rest of the bench uses them as they are.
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
    const QCommandLineOption bridge("bridge", "The tessamo-bridge program to measure.", "path");
    const QCommandLineOption reportOnly(
        "report-only", "Exit 0 even when a goal is missed (exit code 3 otherwise).");
    const QCommandLineOption cliOnly("cli-only", "tessamo-cli's figures alone.");
    const QCommandLineOption stationSeconds(
        "station-seconds", "Boards plugged in again and again, per station (600).", "s", "600");
    const QCommandLineOption stationOnly(
        "station-only", "The operator's window against tessamo-cli station alone.");
    parser.addOptions({runs, search, poll, tessamo, dialog, reportOnly, cliOnly, bridge,
                       stationSeconds, stationOnly});
    // process() ends the program itself on --help or on an option it does not know, so nothing
    // after it sees a half-understood command line.
    parser.process(app);
    Options options;
    options.runs = std::max(1, parser.value(runs).toInt());
    options.searchSeconds = std::max(5, parser.value(search).toInt());
    options.pollSeconds = std::max(10, parser.value(poll).toInt());
    options.reportOnly = parser.isSet(reportOnly);
    options.tessamo = program(parser.value(tessamo), "tessamo", TESSAMO_BUILT_BINARY);
    options.dialog = program(parser.value(dialog), "tessamo-bench-dialog", TESSAMO_BUILT_DIALOG);
    options.bridge = program(parser.value(bridge), "tessamo-bridge", TESSAMO_BUILT_BRIDGE);
    // This program, like the board, plot and station below, has no option of its own: the empty
    // string makes program() look beside the bench first and then in the build tree.
    options.cli = program(QString(), "tessamo-cli", TESSAMO_BUILT_CLI);
    options.board = program(QString(), "tessamo-board", TESSAMO_BUILT_BOARD);
    options.plot = program(QString(), "tessamo-plot", TESSAMO_BUILT_PLOT);
    options.cliOnly = parser.isSet(cliOnly);
    options.station = program(QString(), "tessamo-station", TESSAMO_BUILT_STATION);
    options.stationSeconds = std::max(10, parser.value(stationSeconds).toInt());
    options.stationOnly = parser.isSet(stationOnly);
    return options;
}

// The children see Qt's defaults: nothing of the caller's Qt settings, and each platform
// chosen here.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the display variables removed as well, the result names no platform. Whoever starts a
    // window with it must first insert DISPLAY or QT_QPA_PLATFORM, as main() does for each
    // platform.
    for (const char *name : {"QT_XCB_GL_INTEGRATION", "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN",
                             "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    return env;
}

// Samples of one platform, filled by measureStartup(). The two sides are collected separately, so
// their vectors differ in length when one side failed in some round, while the round ratios come
// only from rounds in which both started. The goals use the ratio of medians; the round ratios
// show how far it moved.
struct StartupFigures
{
    QVector<double> toolMs, dialogMs, toolMb, dialogMb;
    QVector<double> roundRatios; // start-up, tessamo over the dialog of the same round
    QVector<double> roundMemoryRatios;
    // Medians, so that one slow start does not move the figure: medians of 300 ms and 150 ms give
    // 2.00 whatever the outliers were.
    double timeRatio() const { return median(toolMs) / median(dialogMs); }
    double memoryRatio() const { return median(toolMb) / median(dialogMb); }
    // One counted start on each side is enough. The goals ask this before they let a ratio decide,
    // since a median of no samples means nothing.
    bool ok() const { return !toolMs.isEmpty() && !dialogMs.isEmpty(); }
};

// Interleaved, so that a drift of the machine's speed touches both alike; the first round
// warms the page cache and is not counted.
StartupFigures measureStartup(const Options &options, const Platform &platform, Messages &messages,
                              const QString &program = QString(),
                              const QStringList &arguments = QStringList())
{
    StartupFigures figures;
    // The station's run passes its own program and arguments; without them tessamo is measured.
    const QString measured = program.isEmpty() ? options.tessamo : program;
    // Counts up to and including runs, because round 0 is the warm-up: 9 runs mean ten rounds, of
    // which nine are kept.
    for (int round = 0; round <= options.runs; ++round) {
        const Startup tool = startOnce(measured, platform, messages, arguments);
        const Startup dialog = startOnce(options.dialog, platform, messages);
        if (!tool.ok || !dialog.ok)
            out(QString("error: a start-up on %1 failed (tessamo %2, dialog %3)")
                    .arg(platform.name, tool.ok ? "ok" : "failed", dialog.ok ? "ok" : "failed"));
        // Skipped only after the failure message above, so a program that cannot start is already
        // reported in the warm-up.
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
        // A ratio needs both halves of the same round; pairing samples by index afterwards would
        // mix rounds as soon as one start had failed.
        if (tool.ok && dialog.ok) {
            figures.roundRatios << tool.firstFrameMs / dialog.firstFrameMs;
            figures.roundMemoryRatios << tool.peakMb / dialog.peakMb;
        }
    }
    return figures;
}

// Prints time first, then memory, each with both programs' spread and two views of the ratio. The
// default name is padded to 12 characters so that its figures line up with those of the bare
// dialog.
void printStartup(const Platform &platform, const StartupFigures &f, int runs,
                  const QString &name = "tessamo     ")
{
    out(QString("start-up to the first painted window, %1 (%2 runs each, after a warm-up):")
            .arg(platform.name)
            .arg(runs));
    out(QString("  %1 %2 ms").arg(name, spread(f.toolMs, 1)));
    out(QString("  bare dialog  %1 ms").arg(spread(f.dialogMs, 1)));
    out(QString("  ratio of medians %1 (round by round: %2)")
            .arg(f.timeRatio(), 0, 'f', 2)
            .arg(spread(f.roundRatios, 2)));
    out(QString("peak resident memory (VmHWM a second after the first frame), %1:")
            .arg(platform.name));
    out(QString("  %1 %2 MB").arg(name, spread(f.toolMb, 1)));
    out(QString("  bare dialog  %1 MB").arg(spread(f.dialogMb, 1)));
    out(QString("  ratio of medians %1 (round by round: %2)")
            .arg(f.memoryRatio(), 0, 'f', 2)
            .arg(spread(f.roundMemoryRatios, 2)));
}

// What one search pass costs in listing the ports, here, each way.
void printListingCost()
{
    // Averages CPU time over 20 passes, since a single pass may be too short for the clock to
    // resolve: 0.040 s of CPU over the 20 comes out as 2 ms a pass.
    const auto cpuMsOf = [](const std::function<void()> &pass) {
        const int passes = 20;
        const double cpu0 = procstats::cpuSeconds();
        for (int i = 0; i < passes; ++i)
            pass();
        return (procstats::cpuSeconds() - cpu0) * 1000 / passes;
    };
    int listed = 0;
    // The count is captured by reference and rewritten in every pass, so the last pass's number of
    // ports is the one printed.
    const double full = cpuMsOf([&] { listed = QSerialPortInfo::availablePorts().size(); });
    const double print = cpuMsOf([] { PortListing::fingerprint("/sys"); });
    // Called once untimed, so that the listing to be reused already exists; otherwise the first
    // timed pass could pay for making it and raise the average.
    systemPorts();
    const double reused = cpuMsOf([] { systemPorts(); });
    out(QString("one search pass's port listing here (%1 ports): Qt's availablePorts() %2 ms "
                "CPU; the sysfs fingerprint %3 ms; a pass that reuses the listing %4 ms")
            .arg(listed)
            .arg(full, 0, 'f', 3)
            .arg(print, 0, 'f', 3)
            .arg(reused, 0, 'f', 3));
}

// Called even after a failed link run, when fields may still hold their defaults, such as -1 for
// the pass; the error line printed before it tells the two cases apart.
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
    // The spread alone would hide two clusters; the histogram in steps of 1 ms shows how the
    // answers gather around the silence that ends a frame.
    for (const QString &line : histogram(run.decodedMs, 1.0, "ms"))
        out("  " + line);
    out(QString("CPU while polling a linked board on the status page (%1 s): %2 s/min")
            .arg(run.pollSeconds)
            .arg(run.cpuPerMinute, 0, 'f', 3));
}

// "min-max over N", how far the figure moved over its repetitions.
QString range(const QVector<double> &values, int decimals, const QString &unit = QString())
{
    // minmax_element() gives the end iterator for an empty vector, which must not be dereferenced
    // below.
    if (values.isEmpty())
        return "no samples";
    // Samples of 1.2, 1.5 and 1.3 with one decimal and the unit " ms" read "1.2-1.5 ms over 3";
    // the unit brings its own leading space.
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QString("%1-%2%3 over %4")
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals)
        .arg(unit)
        .arg(values.size());
}

// Tally handed by reference through the goal printers. A missed goal turns the exit code into 3
// unless --report-only is set, and met plus missed is the total shown at the end.
struct GoalCount
{
    int met = 0;
    int missed = 0;
};

// Prints one row and counts it. The verdict is the caller's: target is only text, so a changed
// limit has to be changed both there and in the condition passed as met.
void goal(GoalCount &count, const QString &what, const QString &target, const QString &now,
          const QString &spread, bool met)
{
    (met ? count.met : count.missed) += 1;
    // Negative widths pad on the right, which keeps the columns left-aligned; a longer text is not
    // cut but pushes the rest of its row along. "met" is padded to the length of "NOT MET" for the
    // same reason.
    out(QString("  %1 %2 %3 %4 %5")
            .arg(what, -48)
            .arg(target, -24)
            .arg(now, -30)
            .arg(met ? "met    " : "NOT MET")
            .arg(spread));
}

QString cpuModel()
{
    QFile file("/proc/cpuinfo");
    if (file.open(QIODevice::ReadOnly)) {
        // Files under /proc report a size of 0, but readAll() still reads to their end. The first
        // processor's line is taken for all of them.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    // Reached when the file cannot be opened and also on processors whose cpuinfo has no "model
    // name" line, as on many ARM systems.
    return "unknown CPU";
}

void printCli(const CliRun &run, int runs)
{
    out(QString("tessamo-cli against simulated modules, --port, no --report (%1 runs each, "
                "after a warm-up):")
            .arg(runs));
    out(QString("  --version                 %1 ms").arg(spread(run.versionMs, 1)));
    out(QString("  status                    %1 ms").arg(spread(run.statusMs, 1)));
    out(QString("  station cycle with write  %1 ms").arg(spread(run.cycleMs, 1)));
    out(QString("  station, 1st line of 1    %1 ms").arg(spread(run.oneBoardMs, 1)));
    out(QString("  station, 16th line of 16  %1 ms").arg(spread(run.sixteenMs, 1)));
}

// "1.91x (14.5 / 7.6 ms)": a ratio and the two figures it was made of.
QString ratioText(double ratio, double figure, double base, int decimals, const QString &unit)
{
    // The ratio is passed in, not worked out from the two figures, so callers must hand over
    // matching values. It is rounded for display only: 1.504 prints as 1.50x and still misses a
    // limit of 1.5, because the goals test the unrounded number.
    return QString("%1x (%2 / %3 %4)")
        .arg(ratio, 0, 'f', 2)
        .arg(figure, 0, 'f', decimals)
        .arg(base, 0, 'f', decimals)
        .arg(unit);
}

void printReport(const ReportRun &run, int runs)
{
    // Megabytes are decimal here, bytes over 1e6.
    out(QString("tessamo-cli report --by day on %1 lines of %2 boards (%3 MB) against jq -c . "
                "(%4 runs each, after a warm-up):")
            .arg(run.lines)
            .arg(ReportBoards)
            .arg(run.bytes / 1e6, 0, 'f', 1)
            .arg(runs));
    out(QString("  report  %1 s, peak %2 MB")
            .arg(spread(run.reportSeconds, 2), spread(run.reportPeakMb, 1)));
    out(QString("  jq      %1 s").arg(spread(run.jqSeconds, 2)));
}

void printReportGoals(GoalCount &count, const ReportRun &run)
{
    // With no jq samples there is nothing to divide by and the ratio is 0, which would pass the
    // limit; run.ok in the goal below keeps that from counting as met.
    const double ratio
        = run.jqSeconds.isEmpty() ? 0 : median(run.reportSeconds) / median(run.jqSeconds);
    // The largest peak and not the median, as the limit is meant for every run: peaks of 80, 95
    // and 104 MB miss the goal of 100.
    const double peakMb = run.reportPeakMb.isEmpty()
        ? 0.0
        : *std::max_element(run.reportPeakMb.begin(), run.reportPeakMb.end());
    goal(count, "tessamo-cli report / jq -c . on 100,000 lines", "<= 1.5x",
         ratioText(ratio, median(run.reportSeconds), median(run.jqSeconds), 2, "s"),
         range(run.roundRatios, 2, "x") + " rounds", run.ok && ratio <= 1.5);
    goal(count, "tessamo-cli report, its peak memory, largest", "<= 100 MB",
         QString("%1 MB").arg(peakMb, 0, 'f', 1), range(run.reportPeakMb, 1, " MB") + " runs",
         run.ok && peakMb <= 100);
}

void printCliGoals(GoalCount &count, const CliRun &run)
{
    // The time of --version stands for the bare cost of starting the program, so the limits scale
    // with the machine: with 7.6 ms for it, a status may take 19 ms and a cycle 38 ms.
    const double floor = median(run.versionMs);
    const double status = median(run.statusMs) / floor;
    const double cycle = median(run.cycleMs) / floor;
    // Measured against a single board's line instead of --version, as the question is what fifteen
    // more boards add: if one board's line takes 100 ms, the sixteenth may come at 150 ms.
    const double sixteen = median(run.sixteenMs) / median(run.oneBoardMs);
    goal(count, "tessamo-cli status / --version", "<= 2.5x",
         ratioText(status, median(run.statusMs), floor, 1, "ms"),
         range(run.statusMs, 1, " ms") + " status", run.ok && status <= 2.5);
    goal(count, "station cycle with a write / --version", "<= 5x",
         ratioText(cycle, median(run.cycleMs), floor, 1, "ms"),
         range(run.cycleMs, 1, " ms") + " cycles", run.ok && cycle <= 5);
    goal(count, "station: 16th line of 16 / 1st line of 1", "<= 1.5x",
         ratioText(sixteen, median(run.sixteenMs), median(run.oneBoardMs), 1, "ms"),
         range(run.sixteenMs, 1, " ms") + " runs of 16", run.ok && sixteen <= 1.5);
}

void printStation(const StationRun &run, int seconds)
{
    out(QString("station CPU per board, 4 boards plugged in again and again, %1 s each, in "
                "turns of a minute or so:")
            .arg(seconds));
    out(QString("  tessamo-cli station  %1 ms over %2 boards")
            .arg(run.cli.perBoardMs(), 0, 'f', 2)
            .arg(run.cli.boards));
    out(QString("  tessamo-station      %1 ms over %2 boards")
            .arg(run.window.perBoardMs(), 0, 'f', 2)
            .arg(run.window.boards));
}

// A board whose line brought no flush has no sample in ms, so the boards are the samples plus the
// unshown: 38 samples and 2 unshown print as 40 boards.
void printLatency(const StationLatency &l)
{
    out(QString("a board's report line written to the window's next flush, one slot plugged in "
                "again and again, headless (%1 boards, %2 with no flush within 1 s):")
            .arg(l.ms.size() + l.unshown)
            .arg(l.unshown));
    out(QString("  %1 ms").arg(spread(l.ms, 1)));
}

void printStationGoals(GoalCount &count, const StationRun &run, const StartupFigures &startup,
                       const StationLatency &latency)
{
    goal(count, "tessamo-station start-up, headless", "<= 3.0x bare dialog",
         ratioText(startup.timeRatio(), median(startup.toolMs), median(startup.dialogMs), 1, "ms"),
         range(startup.roundRatios, 2, "x") + " rounds",
         startup.ok() && startup.timeRatio() <= 3.0);
    const double p90 = percentile(latency.ms, 0.9);
    // Unshown boards are missing from the samples and so cannot raise the percentile; one of them
    // alone has to fail the goal.
    goal(count, "tessamo-station report line -> verdict shown, p90", "<= 50 ms",
         QString("%1 ms").arg(p90, 0, 'f', 1), range(latency.ms, 1, " ms") + " boards",
         latency.ok && latency.unshown == 0 && p90 <= 50);
    // The ratio sets the window's CPU per board against that of the command line, so it counts
    // only when both runs succeeded.
    const bool ok = run.cli.ok && run.window.ok;
    goal(count, "tessamo-station CPU per board / tessamo-cli station", "<= 1.5x",
         ratioText(run.ratio(), run.window.perBoardMs(), run.cli.perBoardMs(), 2, "ms"),
         range(run.roundRatios, 2, "x")
             + QString(" rounds, %1 and %2 boards").arg(run.window.boards).arg(run.cli.boards),
         ok && run.ratio() <= 1.5);
}

// Everything the full run measures, gathered so that printGoals() can set the goals side by side
// at the end. The startups keep the order of main()'s platforms.
struct Results
{
    QVector<QPair<Platform, StartupFigures>> startups;
    CpuRun search;
    QString searchPlatform;
    LinkRun link;
    BridgeRun bridge;
    CliRun cli;
    ReportRun report;
    PlotRun plot;
};

GoalCount printGoals(const Results &r)
{
    GoalCount count;
    out("goals, this run (last: how far the figure moved over its repetitions):");
    for (const auto &[platform, f] : r.startups) {
        // Chosen by the platform's name, which must stay the same text as in main(). Headless
        // allows three times the dialog's time, an X server only the same time; the memory goal
        // below is set for the X server alone.
        const double limit = platform.name == "headless" ? 3.0 : 1.0;
        goal(count, "start-up to the first painted window, " + platform.name,
             QString("<= %1x bare dialog").arg(limit, 0, 'f', 1),
             ratioText(f.timeRatio(), median(f.toolMs), median(f.dialogMs), 1, "ms"),
             range(f.roundRatios, 2, "x") + " rounds", f.ok() && f.timeRatio() <= limit);
        if (platform.name != "headless")
            goal(count, "peak resident memory, " + platform.name, "<= 0.6x bare dialog",
                 ratioText(f.memoryRatio(), median(f.toolMb), median(f.dialogMb), 1, "MB"),
                 range(f.roundMemoryRatios, 2, "x") + " rounds", f.ok() && f.memoryRatio() <= 0.6);
    }
    goal(count, "CPU while searching, no board (" + r.searchPlatform + ")", "<= 0.100 s/min",
         QString("%1 s/min").arg(r.search.perMinute(), 0, 'f', 3),
         range(r.search.slicesPerMinute, 3, " s/min") + " slices",
         r.search.ok && r.search.perMinute() <= 0.1);
    // Judged by the pass number alone: its default of -1, for a board never linked, counts as
    // missed like any later pass.
    goal(count, "a board plugged in is found", "on the first pass after",
         QString("on pass %1").arg(r.link.passesUntilLink), "one plug-in",
         r.link.passesUntilLink == 1);
    const QVector<double> &d = r.link.decodedMs;
    // This goal guards the lower edge and the next one the upper: a frame is to end after 100 ms
    // of silence, neither sooner nor much later. One answer decoded after 99.5 ms misses it
    // however good the others are. Without answers the shortest is 0, which misses too.
    const double shortest = d.isEmpty() ? 0 : *std::min_element(d.begin(), d.end());
    goal(count, "no frame ends before 100 ms of silence", "shortest >= 100 ms",
         QString("shortest %1 ms").arg(shortest, 0, 'f', 1), range(d, 1, " ms") + " answers",
         r.link.ok && shortest >= 100);
    goal(count, "last byte -> decoded, p90", "<= 102 ms",
         QString("%1 ms").arg(percentile(d, 0.9), 0, 'f', 1), range(d, 1, " ms") + " answers",
         r.link.ok && percentile(d, 0.9) <= 102);
    // Both figures are CPU seconds per minute for one board, the bridge's over the window's: 0.06
    // against 0.15 gives 0.40 and meets the limit. The test keeps a link run without a CPU figure
    // from dividing by zero.
    const double bridgeRatio
        = r.link.cpuPerMinute > 0 ? r.bridge.cpuPerMinute / r.link.cpuPerMinute : 0;
    goal(count, "bridge CPU per board-minute, one board at 2 s", "<= 0.5x window polling",
         ratioText(bridgeRatio, r.bridge.cpuPerMinute, r.link.cpuPerMinute, 3, "s/min"), "one run",
         r.bridge.ok && r.link.ok && bridgeRatio <= 0.5);
    printCliGoals(count, r.cli);
    printReportGoals(count, r.report);
    const PlotRun &p = r.plot;
    const double peakMb
        = p.pngPeakMb.isEmpty() ? 0.0 : *std::max_element(p.pngPeakMb.begin(), p.pngPeakMb.end());
    goal(count, "tessamo-plot, a day's log to PNG, median", "<= 2.0 s",
         QString("%1 s").arg(median(p.pngSeconds), 0, 'f', 2),
         range(p.pngSeconds, 2, " s") + " runs", p.ok && median(p.pngSeconds) <= 2);
    goal(count, "tessamo-plot, its peak memory, largest", "<= 150 MB",
         QString("%1 MB").arg(peakMb, 0, 'f', 1), range(p.pngPeakMb, 1, " MB") + " runs",
         p.ok && peakMb <= 150);
    // Compared in bytes and strictly below: 1,999,999 bytes meet the goal although the row shows
    // 2.00 MB.
    goal(count, "tessamo-plot, a day's log to SVG", "< 2 MB",
         QString("%1 MB").arg(p.svgBytes / 1e6, 0, 'f', 2), "one run",
         p.ok && p.svgBytes < 2000000);
    return count;
}

} // namespace

// Runs as the link's child, as the station's or the command line's figures alone, or in full. The
// exit code is 1 when a measurement failed, 3 when all were made but a goal was missed, and 0
// otherwise.
int main(int argc, char *argv[])
{
    // Comes before anything that opens a file: if one of descriptors 0 to 2 is closed at the
    // start, the next file opened takes its number, and out() could then print into that file.
    openMissingStdStreams();
    for (int i = 1; i < argc; ++i) {
        // Has to be settled before the application object below: a process may have only one, and
        // the child needs its own for the window. The parser does not know --child either and
        // would end the program over it.
        if (QByteArray(argv[i]) == "--child")
            return linkChild(argc, argv);
    }
    const qint64 started = monotonicNs();
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    out(QString("tessamo-bench: Qt %1, %2 (%3 CPUs)")
            .arg(qVersion(), cpuModel())
            .arg(QThread::idealThreadCount()));
    out("measuring " + options.tessamo + " against " + options.dialog);
    if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        out("note: QT_XCB_GL_INTEGRATION is not passed on; both programs start with Qt's defaults");

    if (options.stationOnly) {
        // Holds the idle station's files and is removed when this branch ends, so it must outlive
        // the start-ups that use its path.
        QTemporaryDir idle;
        Platform headless {"headless", cleanEnvironment()};
        headless.env.insert("QT_QPA_PLATFORM", "offscreen");
        Messages messages;
        const StartupFigures startup = measureStartup(options, headless, messages, options.station,
                                                      idleStationArguments(idle.path()));
        printStartup(headless, startup, options.runs, "tessamo-station");
        const StationLatency latency = runLatency(options.station, options.board, 40);
        if (!latency.ok)
            out("error: the latency run failed: " + latency.error);
        printLatency(latency);
        const StationRun run
            = runStations(options.cli, options.station, options.board, options.stationSeconds);
        for (const StationCpu *c : {&run.cli, &run.window}) {
            if (!c->ok)
                out("error: the station run failed: " + c->error);
        }
        printStation(run, options.stationSeconds);
        out("goals, this run:");
        GoalCount count;
        printStationGoals(count, run, startup, latency);
        // Checked before the goals, so a failed measurement gives 1 even with --report-only, which
        // excuses missed goals only.
        if (!run.cli.ok || !run.window.ok || !startup.ok() || !latency.ok)
            return 1;
        return count.missed > 0 && !options.reportOnly ? 3 : 0;
    }

    if (options.cliOnly) {
        const CliRun run = runCli(options.cli, options.board, options.runs);
        if (!run.ok)
            out("error: the CLI run failed: " + run.error);
        printCli(run, options.runs);
        const ReportRun report = runReport(options.cli, std::min(options.runs, 3));
        if (!report.ok)
            out("error: the report run failed: " + report.error);
        printReport(report, std::min(options.runs, 3));
        out("goals, this run:");
        GoalCount count;
        printCliGoals(count, run);
        printReportGoals(count, report);
        if (!run.ok || !report.ok)
            return 1;
        return count.missed > 0 && !options.reportOnly ? 3 : 0;
    }

    // Declared at the level of main() so that the server lives until the last child that draws on
    // it has finished.
    XvfbServer xvfb;
    QVector<Platform> platforms;
    if (xvfb.start()) {
        platforms << Platform {"Xvfb", cleanEnvironment()};
        platforms.last().env.insert("DISPLAY", QString::fromLatin1(xvfb.display()));
    } else {
        out("note: Xvfb did not start; headless figures only");
    }
    // Headless is always added, and always last. The code below relies on that order: first() is
    // the X server when there is one, last() is headless in either case.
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
    // Searching is measured on the X server if it started; the goal's row names the platform, as
    // the figure may come from headless instead.
    results.search
        = cpuOf(options.tessamo, platforms.first(), 3000, options.searchSeconds, messages);
    out(QString("CPU while searching with no board, tessamo on %1 (%2 s): %3 s/min")
            .arg(results.searchPlatform)
            .arg(options.searchSeconds)
            .arg(results.search.perMinute(), 0, 'f', 3));
    // The bench starts itself again for this, and the --child test at the top of main() leads that
    // process into linkChild().
    results.link = runLink(QCoreApplication::applicationFilePath(), platforms.last().env,
                           options.pollSeconds, messages);
    if (!results.link.ok)
        out("error: the link run failed: " + results.link.error);
    printLink(results.link);
    // Polls for as long as the link run did, so that the two CPU figures compared in the goals
    // cover equal spans.
    results.bridge = runBridge(options.bridge, options.pollSeconds);
    if (!results.bridge.ok)
        out("error: the bridge run failed: " + results.bridge.error);
    out(QString("CPU of %1 serving one board at 2 s with MQTT, discovery and metrics (%2 s, %3 "
                "polls): %4 s/min")
            .arg(options.bridge)
            .arg(results.bridge.seconds)
            .arg(results.bridge.states)
            .arg(results.bridge.cpuPerMinute, 0, 'f', 3));
    results.cli = runCli(options.cli, options.board, options.runs);
    if (!results.cli.ok)
        out("error: the CLI run failed: " + results.cli.error);
    printCli(results.cli, options.runs);
    // Each round reads some hundred megabytes twice: three rounds say enough.
    results.report = runReport(options.cli, std::min(options.runs, 3));
    if (!results.report.ok)
        out("error: the report run failed: " + results.report.error);
    printReport(results.report, std::min(options.runs, 3));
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
    const GoalCount goals = printGoals(results);
    QStringList lines;
    // The map holds each different message once with its count, so a warning repeated at every
    // start-up takes one entry here.
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        lines << QString("\"%1\" x%2").arg(it.key()).arg(it.value());
    if (!lines.isEmpty())
        out("messages of the children: " + lines.join(", "));
    out(QString("%1 of %2 goals met; %3 s in all")
            .arg(goals.met)
            .arg(goals.met + goals.missed)
            .arg((monotonicNs() - started) / 1e9, 0, 'f', 0));
    if (!results.search.ok || !results.link.ok || !results.cli.ok || !results.plot.ok
        || !results.bridge.ok || !results.report.ok)
        return 1;
    return goals.missed > 0 && !options.reportOnly ? 3 : 0;
}
