#include "tools/soak/soakrun.h"

#include "tools/soak/report.h"

#include <QGuiApplication>
#include <QRegularExpression>

#include <cstdio>

namespace soak {

SoakRun::SoakRun(const Options &options, MessageCapture &messages, QObject *parent)
    : QObject(parent)
    , capture(messages)
    , ctx(options)
    , memory(ctx)
    , judge(ctx, [this] { return takeMessages().droppedResults; })
    , script(ctx, judge)
{ }

SoakRun::~SoakRun() = default;

void SoakRun::tick()
{
    const qint64 t = ctx.now();
    if (lastTickAt >= 0) {
        ctx.found.longestTickGap = std::max(ctx.found.longestTickGap, t - lastTickAt);
        // Ticks come every 10 ms in whatever loop runs; a long silence is a hang.
        if (t - lastTickAt > 2000)
            ctx.error(QString("the event loop stalled for %1 ms").arg(t - lastTickAt));
    }
    lastTickAt = t;

    takeMessages();
    judge.tick(t);
    memory.tick(t);
    if (ctx.options.progressSeconds > 0 && t >= nextProgressAt) {
        nextProgressAt = t + ctx.options.progressSeconds * 1000;
        printProgress(ctx, memory);
    }
}

const MessageCounts &SoakRun::takeMessages()
{
    static const QRegularExpression checksums(QStringLiteral("^\\d+ \\d+$"));
    MessageCounts &counts = ctx.found.messages;
    for (const QString &text : capture.messages(QtDebugMsg)) {
        if (text.contains(QLatin1String("no write outstanding")))
            ++counts.droppedResults;
        else if (checksums.match(text).hasMatch())
            ++counts.checksumLines;
        else
            ++counts.otherDebug;
    }
    for (QtMsgType type : {QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
        for (const QString &text : capture.messages(type)) {
            if (counts.others[text]++ == 0)
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    }
    capture.clear();
    return counts;
}

void SoakRun::judgeBox(const SeenBox &box)
{
    // The box's log line came just before it.
    judge.tick(ctx.now());
    if (box.title != QStringLiteral("提示") || box.hasParent
        || box.buttons != QStringList {QStringLiteral("Ok")})
        ctx.error(QString("message box \"%1\" has title \"%2\", a parent or other buttons")
                      .arg(box.text.trimmed(), box.title));
    judge.onBox(box.text);
}

int SoakRun::run()
{
    ctx.view = std::make_unique<SoakWindow>(ctx.board, [this] { return ctx.now(); });
    SimBoard &board = ctx.board;
    connect(&board, &SimBoard::requestReceived, this,
            [this](const QByteArray &frame) { judge.onRequest(frame); });
    connect(&board, &SimBoard::answerSent, this,
            [this](const QByteArray &bytes) { judge.onAnswer(bytes); });
    connect(
        &board, &SimBoard::configWritten, this,
        [this](const LinkFrame::ConfigRecord &, quint8 result) { judge.onWriteJudged(result); });
    boxes = std::make_unique<ModalBoxCloser>();
    boxes->keepSeen = false;
    boxes->onBox = [this](const SeenBox &box) {
        judgeBox(box);
    };
    observer.setInterval(10);
    connect(&observer, &QTimer::timeout, this, &SoakRun::tick);
    observer.start();

    printLine(QString("tessamo-soak: %1 min against a simulated module, seed %2, platform %3")
                  .arg(ctx.options.minutes)
                  .arg(ctx.options.seed)
                  .arg(QGuiApplication::platformName()));

    if (script.warmUp()) {
        if (!memory.waitQuiet())
            printLine("Qt's pooled threads are still running: descriptors compared anyway");
        memory.takeBaseline();
        ctx.loopStartAt = ctx.now();
        ctx.deadlineMs = ctx.loopStartAt + qint64(ctx.options.minutes * 60000);
        script.runCycles();
        if (!ctx.aborted) {
            script.finish();
            // Ports and timers let go of during the run are deleted once control is back here.
            ctx.pause(200);
            memory.waitQuiet();
        }
    } else {
        ctx.aborted = true;
    }

    judge.finalChecks();
    memory.takeEnd();
    if (!ctx.aborted)
        memory.accountForLogs();
    observer.stop();
    printReport(ctx, memory);
    return passed(ctx, memory) ? 0 : 1;
}

} // namespace soak
