#include "tools/bench/clirun.h"

#include "tools/bench/stats.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace bench {

namespace {

constexpr int waitMs = 20000;

// A simulated module of its own process, so that the bench may block while it answers.
struct Board
{
    explicit Board(const QString &program)
    {
        process.start(program, {"--no-drift"});
        if (process.waitForReadyRead(waitMs))
            path = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~Board()
    {
        process.terminate();
        if (!process.waitForFinished(waitMs))
            process.kill();
    }
    QProcess process;
    QString path;
};

// Wall time of one run, start to exit; a negative figure when it failed.
double timeOf(const QString &program, const QStringList &args)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(waitMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

// From the start of a station to its `lines`-th line on standard output; it is then
// stopped.
double timeToLines(const QString &cli, const QStringList &args, int lines)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(cli, args);
    int seen = 0;
    double at = -1;
    while (seen < lines && process.waitForReadyRead(waitMs)) {
        while (process.canReadLine()) {
            if (process.readLine().startsWith("PASS"))
                ++seen;
        }
        if (seen >= lines)
            at = clock.nsecsElapsed() / 1e6;
    }
    process.terminate();
    if (!process.waitForFinished(waitMs))
        process.kill();
    return at;
}

// Two profiles whose golden cycle counts differ, taken in turn, so that every cycle
// writes.
QString writeProfile(const QTemporaryDir &dir, int cycles)
{
    const QString path = dir.filePath(QStringLiteral("profile-%1.json").arg(cycles));
    QFile file(path);
    const QJsonObject profile {{"station", "bench"},
                               {"golden", QJsonObject {{"cycles", cycles}}},
                               {"checks", QJsonObject {{"max_rest_current_ma", 2000}}}};
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(profile).toJson()) <= 0)
        return QString();
    return path;
}

} // namespace

CliRun runCli(const QString &cli, const QString &boardProgram, int runs)
{
    CliRun r;
    QTemporaryDir dir;
    const QString profiles[2] = {writeProfile(dir, 1), writeProfile(dir, 2)};
    std::vector<std::unique_ptr<Board>> boards;
    for (int i = 0; i < 16; ++i) {
        boards.push_back(std::make_unique<Board>(boardProgram));
        if (boards.back()->path.isEmpty()) {
            r.error = "a simulated module did not start";
            return r;
        }
    }
    const QString one = boards.front()->path;
    QStringList sixteen;
    for (const auto &b : boards)
        sixteen << "--port" << b->path;

    // Interleaved, so that a drift of the machine's speed touches all alike; the first
    // round warms the page cache and is not counted.
    for (int round = 0; round <= runs; ++round) {
        const QString &profile = profiles[round % 2];
        const double version = timeOf(cli, {"--version"});
        const double status = timeOf(cli, {"status", "--port", one});
        const double cycle = timeOf(cli, {"station", profile, "--once", "--port", one});
        const double single
            = timeToLines(cli, {"station", profiles[(round + 1) % 2], "--port", one}, 1);
        const double all = timeToLines(cli, QStringList {"station", profile} + sixteen, 16);
        if (version < 0 || status < 0 || cycle < 0 || single < 0 || all < 0) {
            r.error = QString("a run failed (version %1, status %2, cycle %3, one board %4, "
                              "sixteen %5)")
                          .arg(version)
                          .arg(status)
                          .arg(cycle)
                          .arg(single)
                          .arg(all);
            return r;
        }
        if (round == 0)
            continue;
        r.versionMs << version;
        r.statusMs << status;
        r.cycleMs << cycle;
        r.oneBoardMs << single;
        r.sixteenMs << all;
    }
    r.ok = true;
    return r;
}

} // namespace bench
