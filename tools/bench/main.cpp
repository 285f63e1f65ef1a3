// tessamo-bench: start-up, answer-to-screen latency, idle and polling CPU, and peak memory of
// the tool, each from one run. The window always runs in a child process (this program
// re-executed), so that what is measured is the window alone; the simulated module it
// talks to lives in the parent, as a real board lives outside the tool.

#include "board/boardports.h"
#include "board/responses.h"
#include "board/simboard.h"
#include "core_helper/appinit.h"
#include "core_helper/qthelper.h"
#include "form/frmmain.h"
#include "procstats.h"
#include "tools/bench/firstframe.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextStream>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// ---------------------------------------------------------------- children

// The start-up of main.cpp, step for step, up to the window being shown; `step` is told
// when each is done.
std::unique_ptr<frmMain> startLikeTessamo(PortSource source,
                                          const std::function<void(const char *)> &step = {})
{
    const auto done = [&](const char *name) {
        if (step)
            step(name);
    };
    AppInit::instance()->start();
    done("drag filter");
    QtHelper::setAppFont(12);
    done("application font");
    QtHelper::setLocaleCodec(true);
    done("text codec");
    QtHelper::loadStyleSheet(":/qss/blacksoft.css");
    done("style sheet");
    auto window = std::make_unique<frmMain>();
    done("window built");
    if (source)
        window->setPortSource(std::move(source));
    window->resize(800, 600);
    QtHelper::centerOnScreen(window.get());
    return window;
}

template<class T>
T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(name);
    if (!found)
        qFatal("tessamo-bench: the window has no %s", name);
    return found;
}

// The first painted frame after spawn, then the peak resident set a second later.
int startupChild(QApplication &app, qint64 spawnedAt, qint64 appMadeAt)
{
    out(QString("step:application object=%1").arg(appMadeAt - spawnedAt));
    auto window = startLikeTessamo(nullptr, [&](const char *name) {
        out(QString("step:%1=%2").arg(name).arg(bench::monotonicNs() - spawnedAt));
    });
    new bench::FirstFrame(window.get(), [&](qint64 ns) {
        out(QString("first_frame_ns=%1").arg(ns - spawnedAt));
        QTimer::singleShot(1000, &app, [&] {
            out(QString("hwm_kb=%1").arg(procstats::statusKb("VmHWM")));
            app.quit();
        });
    });
    window->show();
    return app.exec();
}

// CPU of `seconds` of the running window, after `settleMs` for start-up to fade.
void measureCpu(QApplication &app, int settleMs, int seconds)
{
    QTimer::singleShot(settleMs, &app, [&app, seconds] {
        const double cpu0 = procstats::cpuSeconds();
        const qint64 wall0 = bench::monotonicNs();
        QTimer::singleShot(seconds * 1000, &app, [&app, cpu0, wall0] {
            out(QString("cpu_s=%1").arg(procstats::cpuSeconds() - cpu0, 0, 'f', 4));
            out(QString("wall_s=%1").arg((bench::monotonicNs() - wall0) / 1e9, 0, 'f', 4));
            app.quit();
        });
    });
}

// Searching: the system's serial ports, as tessamo looks at them, with no board among them.
int searchChild(QApplication &app, int seconds)
{
    auto window = startLikeTessamo(systemPorts);
    window->show();
    measureCpu(app, 2000, seconds);
    return app.exec();
}

// Remembers every text the label is painted with, and when.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QLabel *watched) : QObject(watched), label(watched)
    {
        label->installEventFilter(this);
    }
    QStringList lines;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && label->text() != lastText) {
            lastText = label->text();
            lines << QString("paint %1 %2").arg(bench::monotonicNs()).arg(lastText);
        }
        return false;
    }

private:
    QLabel *label;
    QString lastText;
};

// Polling: linked to the board on `port`, status reading on and the status page shown.
int pollChild(QApplication &app, const QString &port, int seconds)
{
    auto window = startLikeTessamo(boardLikePortSource([port] { return port; }));
    auto *paints = new PaintLog(child<QLabel>(window.get(), "totalVollabel"));
    QStringList decoded;
    QObject::connect(child<QTextBrowser>(window.get(), "readPageBrowser"), &QTextEdit::textChanged,
                     [&] {
                         auto *log = child<QTextBrowser>(window.get(), "readPageBrowser");
                         if (log->document()->lastBlock().text() == QStringLiteral("读取成功"))
                             decoded << QString("decoded %1").arg(bench::monotonicNs());
                     });
    window->show();

    QLabel *linkText = child<QLabel>(window.get(), "connect_word_label");
    QTimer waitLink;
    QObject::connect(&waitLink, &QTimer::timeout, [&] {
        if (linkText->text() != QStringLiteral("设备已经连接成功"))
            return;
        waitLink.stop(); // nothing of ours runs while the window is measured
        child<QToolButton>(window.get(), "btnHelp")->click();
        child<QPushButton>(window.get(), "readButton")->click();
        measureCpu(app, 2000, seconds);
    });
    waitLink.start(20);
    QTimer::singleShot(5000, &app, [&] {
        if (waitLink.isActive()) {
            out("error=no link within 5 s");
            app.exit(1);
        }
    });
    const int result = app.exec();
    for (const QString &line : paints->lines + decoded)
        out(line);
    return result;
}

int runChild(int argc, char *argv[])
{
    QtHelper::prepareApplication(false, false, true);
    QApplication app(argc, argv);
    const qint64 appMadeAt = bench::monotonicNs();
    QCommandLineParser parser;
    const QCommandLineOption childOption("child", "", "mode");
    const QCommandLineOption spawnOption("spawned-at", "", "ns");
    const QCommandLineOption secondsOption("seconds", "", "s", "30");
    const QCommandLineOption portOption("port", "", "path");
    parser.addOptions({childOption, spawnOption, secondsOption, portOption});
    parser.process(app);
    const QString mode = parser.value(childOption);
    const int seconds = parser.value(secondsOption).toInt();
    if (mode == "startup")
        return startupChild(app, parser.value(spawnOption).toLongLong(), appMadeAt);
    if (mode == "search")
        return searchChild(app, seconds);
    if (mode == "poll")
        return pollChild(app, parser.value(portOption), seconds);
    return 2;
}

// ---------------------------------------------------------------- parent

struct ChildResult
{
    bool ok = false;
    QMap<QString, QString> values;
    QStringList lines;
};

// Runs a child to its end while this process's event loop keeps serving the board.
QMap<QString, int> childMessages; // stderr lines of the children, printed once at the end

ChildResult runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    loop.exec();
    ChildResult result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (const QByteArray &raw : process.readAllStandardError().split('\n')) {
        if (!raw.trimmed().isEmpty())
            ++childMessages[QString::fromUtf8(raw.trimmed())];
    }
    for (const QByteArray &raw : process.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        result.lines << line;
        const int eq = line.indexOf('=');
        if (eq > 0 && !line.startsWith("paint ") && !line.startsWith("decoded "))
            result.values[line.left(eq)] = line.mid(eq + 1);
    }
    return result;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(QVector<double> values, int decimals)
{
    if (values.isEmpty())
        return "none";
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[int(q * (values.size() - 1) + 0.5)];
    };
    return QString("median %1, min %2, p10 %3, p90 %4, max %5")
        .arg(median(values), 0, 'f', decimals)
        .arg(values.first(), 0, 'f', decimals)
        .arg(at(0.1), 0, 'f', decimals)
        .arg(at(0.9), 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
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

int runParent(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Measures tessamo's start-up, status latency, CPU use and peak memory.");
    parser.addHelpOption();
    const QCommandLineOption runsOption("runs", "Start-ups of each program (default 7).", "n", "7");
    const QCommandLineOption searchOption("search-seconds",
                                          "CPU measured while searching (default 30).", "s", "30");
    const QCommandLineOption pollOption(
        "poll-seconds", "CPU and latency measured while polling (default 40).", "s", "40");
    parser.addOptions({runsOption, searchOption, pollOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int searchSeconds = std::max(5, parser.value(searchOption).toInt());
    const int pollSeconds = std::max(5, parser.value(pollOption).toInt());

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString platform = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        ? QString("xcb on DISPLAY=%1").arg(qEnvironmentVariable("DISPLAY"))
        : qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString self = QCoreApplication::applicationFilePath();
    const QString dialog = QFileInfo(self).absolutePath() + "/tessamo-bench-dialog";
    out(QString("tessamo-bench: Qt %1, platform %2, %3 (%4 CPUs)")
            .arg(qVersion(), platform, cpuModel())
            .arg(QThread::idealThreadCount()));
    bool failed = false;

    // ---- start-up and peak memory ----
    QVector<double> toolMs, dialogMs, toolKb, dialogKb;
    QMap<QString, QVector<double>> stepMs;
    QStringList stepOrder;
    for (int i = 0; i < runs + 1; ++i) {
        for (int which = 0; which < 2; ++which) {
            const QString spawned = QString::number(bench::monotonicNs());
            const ChildResult r = which == 0
                ? runProgram(self, {"--child", "startup", "--spawned-at", spawned}, 20000)
                : runProgram(dialog, {spawned}, 20000);
            if (!r.ok || !r.values.contains("first_frame_ns")) {
                out(QString("error: %1 start-up run failed")
                        .arg(which == 0 ? "tessamo" : "dialog"));
                failed = true;
                continue;
            }
            if (i == 0)
                continue; // the first round warms the page cache
            (which == 0 ? toolMs : dialogMs) << r.values["first_frame_ns"].toDouble() / 1e6;
            (which == 0 ? toolKb : dialogKb) << r.values["hwm_kb"].toDouble();
            for (const QString &line : r.lines) {
                if (!line.startsWith("step:"))
                    continue;
                const QString name = line.mid(5, line.indexOf('=') - 5);
                if (!stepOrder.contains(name))
                    stepOrder << name;
                stepMs[name] << r.values[line.left(line.indexOf('='))].toDouble() / 1e6;
            }
        }
    }
    out(QString("start-up to the first painted window (%1 runs each, after one warm-up round):")
            .arg(runs));
    out(QString("  tessamo      %1 ms").arg(spread(toolMs, 1)));
    out(QString("  bare dialog  %1 ms").arg(spread(dialogMs, 1)));
    out(QString("  ratio of medians %1").arg(median(toolMs) / median(dialogMs), 0, 'f', 2));
    QStringList steps;
    for (const QString &name : stepOrder)
        steps << QString("%1 %2").arg(name).arg(median(stepMs[name]), 0, 'f', 1);
    out("  tessamo's steps, median ms after spawn: " + steps.join(", ")
        + QString(", first frame %1").arg(median(toolMs), 0, 'f', 1));

    // ---- CPU while searching ----
    const ChildResult search
        = runProgram(self, {"--child", "search", "--seconds", QString::number(searchSeconds)},
                     (searchSeconds + 20) * 1000);
    double searchPerMinute = 0;
    if (search.ok && search.values.contains("cpu_s")) {
        searchPerMinute
            = search.values["cpu_s"].toDouble() / search.values["wall_s"].toDouble() * 60.0;
    } else {
        out("error: the search run failed");
        failed = true;
    }

    // What one discovery pass costs of that: the system's ports listed as tessamo lists them.
    const int listings = 20;
    const double listCpu0 = procstats::cpuSeconds();
    const qint64 listWall0 = bench::monotonicNs();
    int portsListed = 0;
    for (int i = 0; i < listings; ++i)
        portsListed = systemPorts().size();
    const double listCpuMs = (procstats::cpuSeconds() - listCpu0) * 1000 / listings;
    const double listWallMs = (bench::monotonicNs() - listWall0) / 1e6 / listings;

    // ---- polling: CPU, and each answer's last byte to its painted value ----
    SimBoard board;
    board.setDrift(false);
    if (!board.start()) {
        out("error: cannot open a pseudo-terminal");
        return 1;
    }
    int answerNo = 0;
    QMap<QString, qint64> answeredAt; // the total voltage's text -> last byte on the line
    QObject::connect(&board, &SimBoard::requestReceived, [&](const QByteArray &frame) {
        if (quint8(frame[3]) != LinkFrame::CommandRead || quint8(frame[5]) != 0x02)
            return;
        // Every answer carries a total voltage of its own, so its paint can be told apart.
        LinkFrame::StatusRecord record = board.status();
        record.totalMv = quint16(14000 + ++answerNo);
        board.setStatus(record);
    });
    QObject::connect(&board, &SimBoard::answerSent, [&](const QByteArray &bytes) {
        const qint64 now = bench::monotonicNs();
        const int cells = std::min<int>(quint8(bytes[6]), LinkFrame::MaxCells);
        const int totalMv = quint8(bytes[7 + 2 * cells]) << 8 | quint8(bytes[8 + 2 * cells]);
        answeredAt[QString::asprintf("%.3fV", totalMv / 1000.0)] = now;
    });
    const int frameBytes = LinkFrame::statusResponse(board.status()).size();
    const ChildResult poll = runProgram(
        self,
        {"--child", "poll", "--port", board.portName(), "--seconds", QString::number(pollSeconds)},
        (pollSeconds + 30) * 1000);
    double pollPerMinute = 0;
    QVector<double> paintMs, decodeMs;
    if (poll.ok && poll.values.contains("cpu_s")) {
        pollPerMinute = poll.values["cpu_s"].toDouble() / poll.values["wall_s"].toDouble() * 60.0;
        QVector<qint64> decodedAt;
        for (const QString &line : poll.lines) {
            const QStringList parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "paint" && answeredAt.contains(parts[2]))
                paintMs << (parts[1].toLongLong() - answeredAt[parts[2]]) / 1e6;
            if (parts.size() == 2 && parts[0] == "decoded")
                decodedAt << parts[1].toLongLong();
        }
        // Answers and decodings pair up in order: one answer in flight at a time.
        QVector<qint64> sent = answeredAt.values().toVector();
        std::sort(sent.begin(), sent.end());
        for (int i = 0; i < std::min(sent.size(), decodedAt.size()); ++i)
            decodeMs << (decodedAt[i] - sent[i]) / 1e6;
    } else {
        out("error: the polling run failed");
        failed = true;
    }
    const double wireMs = frameBytes * 10 / 115200.0 * 1000;
    out(QString("last byte of a StatusResponse to the status labels painted (%1 answers of %2 "
                "bytes over a pseudo-terminal):")
            .arg(paintMs.size())
            .arg(frameBytes));
    out(QString("  painted  %1 ms").arg(spread(paintMs, 1)));
    out(QString("  decoded  %1 ms").arg(spread(decodeMs, 1)));
    out(QString("  floor: the 100 ms quiet gap (never ended sooner) + %1 ms on a 115200 8N1 "
                "wire (none on the pty)")
            .arg(wireMs, 0, 'f', 1));
    out("CPU time per minute (user + sys):");
    out(QString("  searching, no board (%1 s):            %2 s/min (%3% of one CPU)")
            .arg(searchSeconds)
            .arg(searchPerMinute, 0, 'f', 3)
            .arg(searchPerMinute / 60 * 100, 0, 'f', 2));
    out(QString("  one listing of the system's serial ports (%1 found), as each search pass "
                "makes it: %2 ms CPU, %3 ms wall")
            .arg(portsListed)
            .arg(listCpuMs, 0, 'f', 2)
            .arg(listWallMs, 0, 'f', 2));
    out(QString("  polling a linked board, status page (%1 s): %2 s/min (%3% of one CPU)")
            .arg(pollSeconds)
            .arg(pollPerMinute, 0, 'f', 3)
            .arg(pollPerMinute / 60 * 100, 0, 'f', 2));
    out("peak resident memory (VmHWM, a second after the first frame):");
    out(QString("  tessamo      %1 MB").arg(median(toolKb) / 1024, 0, 'f', 1));
    out(QString("  bare dialog  %1 MB").arg(median(dialogKb) / 1024, 0, 'f', 1));
    out(QString("  ratio %1").arg(median(toolKb) / median(dialogKb), 0, 'f', 2));
    if (!childMessages.isEmpty()) {
        QStringList lines;
        for (auto it = childMessages.cbegin(); it != childMessages.cend(); ++it)
            lines << QString("\"%1\" x%2").arg(it.key()).arg(it.value());
        out("messages of the children: " + lines.join(", "));
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--child")
            return runChild(argc, argv);
    }
    return runParent(argc, argv);
}
