/*
 * Runs the station programs as child processes against simulated boards and works out their CPU
 * time per board and the delay until the window paints a result. runStations() keeps the boards
 * running throughout, hands the command line and the window in turn to measure(), and sums the
 * rounds. runLatency() gathers two lists on one clock, the moments report lines appeared and the
 * moments the window flushed, and pairs them after the programs have been told to stop. Both start
 * from the profile of writeProfile() and return early with an error when it could not be written.
 */
#include "tools/bench/stationrun.h"

#include "harness/procstats.h"
#include "tools/bench/stats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <csignal>

#include <sys/inotify.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int Slots = 4;

// Returns the path of the profile, or an empty string when it could not be opened or written;
// runStations() and runLatency() test for that before they start a program.
QString writeProfile(const QString &dir)
{
    const QString profile = QDir(dir).filePath(QStringLiteral("profile.json"));
    QFile file(profile);
    const QJsonObject json {{"station", "bench"},
                            {"golden", QJsonObject {{"cycles", 0}}},
                            {"checks", QJsonObject {{"max_rest_current_ma", 2000}}}};
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson()) <= 0)
        return QString();
    return profile;
}

// Counts line ends, so a line still being written is left out. A file that cannot be opened counts
// as 0 lines, which lets measure() poll before the station has created its report.
int linesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

// Takes the CPU time and the line count at both ends of a wait of `seconds` and keeps the
// differences. With 1 line at the start, 21 at the end and 3 s of CPU between them, that is 20
// boards at 150 ms each.
StationCpu measure(const QString &program, const QStringList &args, const QString &report,
                   const QProcessEnvironment &env, int seconds)
{
    StationCpu r;
    QProcess process;
    process.setProcessEnvironment(env);
    // Nobody reads the output here; without the null device QProcess would gather it in memory for
    // the whole run.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        r.error = program + " did not start";
        return r;
    }
    // The first line shows that the station is up and serving, so the cost of starting stays out
    // of the figures.
    if (!QTest::qWaitFor([&] { return linesOf(report) >= 1; }, 30000)) {
        r.error = program + " recorded no board";
        process.kill();
        process.waitForFinished();
        return r;
    }
    const double from = procstats::cpuSeconds(process.processId());
    const int first = linesOf(report);
    QTest::qWait(seconds * 1000);
    // Read before SIGTERM is sent: the figures come from the live process, and the cost of
    // shutting down must not count.
    const double to = procstats::cpuSeconds(process.processId());
    r.boards = linesOf(report) - first;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    r.cpuSeconds = to - from;
    // A negative reading is no figure, and without a single new board there is no cost per board
    // to give.
    r.ok = from >= 0 && to >= 0 && r.boards > 0;
    if (!r.ok)
        r.error = program + ": no CPU figures or no boards";
    return r;
}

} // namespace

StationRun runStations(const QString &cli, const QString &window, const QString &board, int seconds)
{
    StationRun run;
    QTemporaryDir dir;
    const QString profile = writeProfile(dir.path());
    if (profile.isEmpty()) {
        run.cli.error = run.window.error = "no profile";
        return run;
    }
    // Held by pointer because a QProcess can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<QProcess>> boards;
    QStringList ports;
    for (int i = 0; i < Slots; ++i) {
        const QString link = dir.filePath(QStringLiteral("slot-%1").arg(i));
        boards.push_back(std::make_unique<QProcess>());
        boards.back()->setStandardOutputFile(QProcess::nullDevice());
        // Plugged in again and again: gone for longer than a search pass, so that every
        // unplugging is seen and both stations meet the same boards, back under a new name.
        boards.back()->start(
            board,
            {"--link", link, "--no-drift", "--vanish-after", "1.5", "--return-after", "1.5"});
        ports << "--port" << link;
    }
    // The offscreen platform lets the window run without a display. The command line gets the same
    // environment, so that the two differ only in the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Taken in turns, a minute or so each, so that the machine's load touches both alike.
    const int rounds = std::max(1, seconds / 60);
    run.cli.ok = run.window.ok = true;
    // Sums the rounds. One failed round fails the whole sum, and the error of the first failure is
    // the one kept.
    const auto add = [](StationCpu &sum, const StationCpu &one) {
        sum.boards += one.boards;
        sum.cpuSeconds += one.cpuSeconds;
        if (!one.ok && sum.ok) {
            sum.ok = false;
            sum.error = one.error;
        }
    };
    // The length is split evenly in whole seconds: 150 s gives 2 rounds of 75 s for each program.
    // measure() returns only after its station has ended, so the two do not hold the same ports at
    // once.
    for (int round = 0; round < rounds; ++round) {
        // A new report for each round: lines left from an earlier one would pass for the first
        // board in measure() and end its wait too soon.
        const QString cliReport = dir.filePath(QStringLiteral("cli-%1.jsonl").arg(round));
        const QString windowReport = dir.filePath(QStringLiteral("window-%1.jsonl").arg(round));
        const StationCpu c
            = measure(cli, QStringList {"station", profile, "--report", cliReport} + ports,
                      cliReport, env, seconds / rounds);
        const StationCpu w
            = measure(window, QStringList {profile, "--report", windowReport} + ports, windowReport,
                      env, seconds / rounds);
        add(run.cli, c);
        add(run.window, w);
        // Only a round in which both succeeded gives a ratio: 30 ms against 20 ms per board is
        // 1.5.
        if (c.ok && w.ok && c.perBoardMs() > 0)
            run.roundRatios << w.perBoardMs() / c.perBoardMs();
    }
    for (auto &b : boards) {
        b->terminate();
        if (!b->waitForFinished(5000))
            b->kill();
    }
    return run;
}

// The port is a path in `dir` that nothing here creates, so the window starts up and finds no
// board.
QStringList idleStationArguments(const QString &dir)
{
    return {writeProfile(dir), "--port", QDir(dir).filePath(QStringLiteral("no-board"))};
}

// Waits for `boards` lines after the first, then looks up for each the next flush of the window.
StationLatency runLatency(const QString &window, const QString &board, int boards)
{
    StationLatency r;
    QTemporaryDir dir;
    const QString profile = writeProfile(dir.path());
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));
    const QString link = dir.filePath(QStringLiteral("slot"));
    // The report must exist before the window starts, as inotify can only watch a file that is
    // there.
    QFile created(report);
    if (profile.isEmpty() || !created.open(QIODevice::WriteOnly)) {
        r.error = "no profile or report";
        return r;
    }
    created.close();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0
        || ::inotify_add_watch(watch, QFile::encodeName(report).constData(), IN_MODIFY) < 0) {
        r.error = "no inotify watch on the report";
        if (watch >= 0)
            ::close(watch);
        return r;
    }
    // Each line's moment: when the bench first sees the file hold it.
    QVector<qint64> written;
    QFile reading(report);
    reading.open(QIODevice::ReadOnly);
    QByteArray seen;
    QSocketNotifier notifier(watch, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const qint64 now = monotonicNs();
        char events[4096];
        // Empties the queue of events, without blocking thanks to IN_NONBLOCK. The file is read
        // after that, so a line written in between is either read now or raises a new event.
        while (::read(watch, events, sizeof events) > 0) { }
        seen += reading.readAll();
        const int lines = int(seen.count('\n'));
        // Lines first seen together share one moment.
        while (written.size() < lines)
            written << now;
    });
    QVector<qint64> flushes;
    QByteArray pending;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "qt.widgets.painting.info=true");
    // The boot time is in seconds on the monotonic clock, the one monotonicNs() reads, so flushes
    // and lines can be compared directly.
    env.insert("QT_MESSAGE_PATTERN", "%{time boot} %{category} %{message}");
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        pending += process.readAllStandardError();
        // Takes whole lines only; a piece without its line end stays in `pending` until the rest
        // arrives.
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            // The time is padded with spaces on the left; simplified() drops them, so that the
            // first word is the time and not an empty string.
            const QByteArray line = pending.left(end).simplified();
            pending.remove(0, end + 1);
            const QList<QByteArray> words = line.split(' ');
            if (words.size() > 2 && words[1] == "qt.widgets.painting" && words[2] == "Flushing")
                flushes << qint64(words[0].toDouble() * 1e9);
        }
    });
    QProcess simulated;
    simulated.setStandardOutputFile(QProcess::nullDevice());
    simulated.start(
        board, {"--link", link, "--no-drift", "--vanish-after", "1.5", "--return-after", "1.5"});
    process.start(window, {profile, "--report", report, "--port", link});
    // Served by a loop that sleeps in poll(), so that the bench sees a line at once (a wait
    // that polls with sleeps would see it up to its sleep late). The first board is left
    // out: it is met by a window still starting.
    QEventLoop loop;
    // Connected after the handler that fills `written`, and so called after it with the new lines
    // already counted. The extra second leaves time for the flush that belongs to the last line.
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        if (written.size() > boards)
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    });
    // Without this, a window that ends early would leave the loop waiting for the full time-out of
    // 15 s per board.
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(boards * 15000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool done = written.size() > boards;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000))
        process.kill();
    simulated.terminate();
    if (!simulated.waitForFinished(5000))
        simulated.kill();
    ::close(watch);
    for (int i = 1; i < written.size(); ++i) {
        // The flushes are in order of time, as the binary search needs. For a line at 5.000 s, a
        // next flush at 5.030 s gives 30 ms, while one at 6.200 s counts as unshown.
        const auto next = std::upper_bound(flushes.begin(), flushes.end(), written[i]);
        if (next == flushes.end() || *next - written[i] > 1000000000LL)
            ++r.unshown;
        else
            r.ms << (*next - written[i]) / 1e6;
    }
    r.ok = done && !r.ms.isEmpty();
    if (!r.ok)
        r.error = QString("%1 lines, %2 flushes").arg(written.size()).arg(flushes.size());
    return r;
}

} // namespace bench
