// The parent of the link figures: the sysfs tree and the simulated module, plugged in while
// the child searches, and every status answer's last byte on the line.

#include "tools/bench/linkrun.h"

#include "board/responses.h"
#include "board/simboard.h"
#include "harness/sysfstree.h"
#include "link/wire/statustable.h"
#include "tools/bench/stats.h"

#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace bench {

namespace {

constexpr int PlugInAfterMs = 2500; // a few passes of searching first

// Each status answer carries a total voltage of its own, so that its paint is told apart;
// its last byte's moment is kept by that text.
void trackAnswers(SimBoard &board, QMap<QString, qint64> &answeredAt)
{
    QObject::connect(&board, &SimBoard::requestReceived, [&board](const QByteArray &frame) {
        const quint16 sub = LinkFrame::subCommandOf(frame);
        if (quint8(frame[LinkFrame::CommandAt]) != LinkFrame::CommandRead
            || sub != LinkFrame::SubStatus)
            return;
        static int answerNo = 0;
        LinkFrame::StatusRecord record = board.status();
        record.totalMv = quint16(14000 + ++answerNo);
        board.setStatus(record);
    });
    QObject::connect(&board, &SimBoard::answerSent, [&answeredAt](const QByteArray &bytes) {
        const qint64 now = monotonicNs();
        const int at = LinkFrame::statusFieldsAt(quint8(bytes[LinkFrame::HeaderLength]));
        const int totalMv = quint8(bytes[at]) << 8 | quint8(bytes[at + 1]);
        answeredAt[StatusTable::displayText(StatusTable::Field::TotalVoltage, totalMv)] = now;
    });
}

// Runs the child to its end, serving the board meanwhile; its printed lines.
QStringList runChild(QProcess &child, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return {"error=the child did not finish"};
    }
    return QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

void readLines(const QStringList &lines, qint64 plugNs, const QMap<QString, qint64> &answeredAt,
               LinkRun &run)
{
    QVector<qint64> decodedAt;
    QMap<QString, QString> values;
    qint64 linkedAt = 0;
    int passes = 0;
    for (const QString &line : lines) {
        const QStringList parts = line.split(' ');
        const qint64 at = parts.value(1).toLongLong();
        if (parts[0] == "pass" && at > plugNs)
            ++passes;
        else if (parts[0] == "linked")
            linkedAt = at;
        else if (parts[0] == "decoded")
            decodedAt << at;
        else if (parts[0] == "paint" && answeredAt.contains(parts.value(2)))
            run.paintedMs << (at - answeredAt[parts.value(2)]) / 1e6;
        else if (line.contains('='))
            values[line.section('=', 0, 0)] = line.section('=', 1);
    }
    run.error = values.value("error");
    run.listings = values.value("listings").toInt();
    run.passesUntilLink = linkedAt ? passes : -1;
    run.linkMs = linkedAt ? (linkedAt - plugNs) / 1e6 : 0;
    const double wall = values.value("wall_s").toDouble();
    run.cpuPerMinute = wall > 0 ? values.value("cpu_s").toDouble() / wall * 60 : 0;
    // Answers and decodings pair up in order: one answer in flight at a time.
    QVector<qint64> sent = answeredAt.values().toVector();
    std::sort(sent.begin(), sent.end());
    for (int i = 0; i < std::min(sent.size(), decodedAt.size()); ++i)
        run.decodedMs << (decodedAt[i] - sent[i]) / 1e6;
    run.ok = run.error.isEmpty() && linkedAt && wall > 0 && !run.decodedMs.isEmpty();
}

} // namespace

LinkRun runLink(const QString &self, const QProcessEnvironment &env, int pollSeconds,
                QMap<QString, int> &messages)
{
    LinkRun run;
    run.pollSeconds = pollSeconds;
    SysfsTree tree;
    tree.addPlatformTty("ttyS0");
    SimBoard board;
    board.setDrift(false);
    run.frameBytes = LinkFrame::statusResponse(board.status()).size();
    QMap<QString, qint64> answeredAt;
    trackAnswers(board, answeredAt);

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(
        self,
        {"--child", "link", "--sysfs", tree.root(), "--seconds", QString::number(pollSeconds)});
    qint64 plugNs = 0;
    QTimer plugIn;
    plugIn.setSingleShot(true);
    QObject::connect(&plugIn, &QTimer::timeout, [&] {
        // The port first, then the device in sysfs, as the kernel has them ready.
        QFile port(tree.root() + "/board-port");
        if (!board.start() || !port.open(QIODevice::WriteOnly))
            qFatal("tessamo-bench: cannot plug the simulated module in");
        port.write(board.portName().toUtf8());
        port.close();
        plugNs = monotonicNs();
        tree.addPlatformTty("ttyS1");
    });
    plugIn.start(PlugInAfterMs);
    const QStringList lines = runChild(child, (pollSeconds + 40) * 1000);
    for (const QByteArray &line : child.readAllStandardError().split('\n')) {
        if (!line.trimmed().isEmpty())
            ++messages[QString::fromUtf8(line.trimmed())];
    }
    readLines(lines, plugNs, answeredAt, run);
    return run;
}

} // namespace bench
