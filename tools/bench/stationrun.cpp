#include "tools/bench/stationrun.h"

#include "harness/procstats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <csignal>

namespace bench {

namespace {

constexpr int Slots = 4;

int linesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

StationCpu measure(const QString &program, const QStringList &args, const QString &report,
                   const QProcessEnvironment &env, int seconds)
{
    StationCpu r;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        r.error = program + " did not start";
        return r;
    }
    if (!QTest::qWaitFor([&] { return linesOf(report) >= 1; }, 30000)) {
        r.error = program + " recorded no board";
        process.kill();
        process.waitForFinished();
        return r;
    }
    const double from = procstats::cpuSeconds(process.processId());
    const int first = linesOf(report);
    QTest::qWait(seconds * 1000);
    const double to = procstats::cpuSeconds(process.processId());
    r.boards = linesOf(report) - first;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    r.cpuSeconds = to - from;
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
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    QFile file(profile);
    const QJsonObject json {{"station", "bench"},
                            {"golden", QJsonObject {{"cycles", 0}}},
                            {"checks", QJsonObject {{"max_rest_current_ma", 2000}}}};
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson()) <= 0) {
        run.cli.error = run.window.error = "no profile";
        return run;
    }
    file.close();
    std::vector<std::unique_ptr<QProcess>> boards;
    QStringList ports;
    for (int i = 0; i < Slots; ++i) {
        const QString link = dir.filePath(QStringLiteral("slot-%1").arg(i));
        boards.push_back(std::make_unique<QProcess>());
        boards.back()->setStandardOutputFile(QProcess::nullDevice());
        // Plugged in again and again: gone for a while, back under a new name.
        boards.back()->start(
            board,
            {"--link", link, "--no-drift", "--vanish-after", "1.5", "--return-after", "0.5"});
        ports << "--port" << link;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString cliReport = dir.filePath(QStringLiteral("cli.jsonl"));
    const QString windowReport = dir.filePath(QStringLiteral("window.jsonl"));
    run.cli = measure(cli, QStringList {"station", profile, "--report", cliReport} + ports,
                      cliReport, env, seconds);
    run.window = measure(window, QStringList {profile, "--report", windowReport} + ports,
                         windowReport, env, seconds);
    for (auto &b : boards) {
        b->terminate();
        if (!b->waitForFinished(5000))
            b->kill();
    }
    return run;
}

} // namespace bench
