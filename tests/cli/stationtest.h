#pragma once

// What the station tests share: tessamo-cli station run as a process beside simulated
// modules of this process, its lines as they come, its report read back.

#include "harness/programs.h"
#include "tests/cli/clitest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

class StationProcess
{
public:
    explicit StationProcess(const QStringList &args)
    {
        process.start(QStringLiteral(TESSAMO_CLI_PROGRAM), QStringList {"station"} + args);
    }
    ~StationProcess() { stopProgram(process, 5000); }

    // Lines on standard output so far.
    QStringList lines()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        QStringList all = out.split('\n');
        all.removeLast(); // what follows the last newline
        return all;
    }
    bool waitForLines(int count, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return lines().size() >= count; }, timeoutMs);
    }
    void signal(int sig) { ::kill(pid_t(process.processId()), sig); }
    // The exit code once it has ended by itself, -1 if it did not in time or crashed.
    int exitCode(int timeoutMs = 15000)
    {
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString err()
    {
        errText += QString::fromUtf8(process.readAllStandardError());
        return errText;
    }

    QProcess process;
    QString out;
    QString errText;
};

// Every line of a report, parsed; a line that is no JSON object is a null object and fails
// the caller's checks.
inline QList<QJsonObject> reportLines(const QString &path, bool *whole = nullptr)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray bytes = file.readAll();
    if (whole)
        *whole = bytes.isEmpty() || bytes.endsWith('\n');
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        lines << (doc.isObject() ? doc.object() : QJsonObject());
    }
    return lines;
}

// The example profile of the manual, with the checks given.
inline QByteArray profileJson(const QJsonObject &checks = {},
                              const QJsonObject &golden = QJsonObject {{"battery_type", 1},
                                                                       {"cells", 4},
                                                                       {"over_voltage_mv", 4150},
                                                                       {"under_voltage_mv", 2800},
                                                                       {"cycles", 0}})
{
    return QJsonDocument(
               QJsonObject {{"station", "line-2"}, {"golden", golden}, {"checks", checks}})
        .toJson();
}

// A board at rest that holds the example profile's golden configuration.
inline void makeGolden(SimBoard &board)
{
    ParamTable::ConfigRecord c = SimBoard::defaultConfig();
    c.overVoltageMv = 4150;
    c.underVoltageMv = 2800;
    c.cycleCount = 0;
    board.setConfig(c);
    LinkFrame::StatusRecord s = board.status();
    s.currentMa = 0;
    board.setStatus(s);
}
