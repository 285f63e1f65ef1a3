/*
 * Puts the window, the simulated board, the judge, the script and the memory watch together and
 * runs them on one event loop. The script waits inside that loop, while a 10 ms timer keeps
 * collecting log messages, judging and measuring. Board signals and message boxes reach the judge
 * as they happen. What they all find gathers in the shared context, from which the report and exit
 * code are made.
 */
#include "tools/soak/soakrun.h"

#include "tools/soak/report.h"

#include <QGuiApplication>
#include <QRegularExpression>

#include <cstdio>

namespace soak {

// The context is declared ahead of the members that are handed it, so it is built before them and
// destroyed after them. The judge's callback collects new messages first, so the dropped count it
// gets is current.
SoakRun::SoakRun(const Options &options, MessageCapture &messages, QObject *parent)
    : QObject(parent)
    , m_capture(messages)
    , m_ctx(options)
    , m_memory(m_ctx)
    , m_judge(m_ctx, [this] { return takeMessages().droppedResults; })
    , m_script(m_ctx, m_judge)
{ }

SoakRun::~SoakRun() = default;

void SoakRun::tick()
{
    const qint64 t = m_ctx.now();
    if (m_lastTickAt >= 0) {
        m_ctx.found.longestTickGap = std::max(m_ctx.found.longestTickGap, t - m_lastTickAt);
        // Ticks come every 10 ms in whatever loop runs; a long silence is a hang.
        if (t - m_lastTickAt > 2000)
            m_ctx.error(QString("the event loop stalled for %1 ms").arg(t - m_lastTickAt));
    }
    m_lastTickAt = t;

    takeMessages();
    m_judge.tick(t);
    m_memory.tick(t);
    // The next time is set from this tick, not from the previous target, so a late tick shifts the
    // later ones and never causes a burst. With 60 seconds set, a line printed at 61000 is
    // followed at 121000 or later.
    if (m_ctx.options.progressSeconds > 0 && t >= m_nextProgressAt) {
        m_nextProgressAt = t + m_ctx.options.progressSeconds * 1000;
        printProgress(m_ctx, m_memory);
    }
}

// The counts returned are running totals for the whole run, not just the messages new since the
// last call.
const MessageCounts &SoakRun::takeMessages()
{
    static const QRegularExpression checksums(QStringLiteral("^\\d+ \\d+$"));
    MessageCounts &counts = m_ctx.found.messages;
    for (const QString &text : m_capture.messages(QtDebugMsg)) {
        if (text.contains(QLatin1String("no write outstanding")))
            ++counts.droppedResults;
        else if (checksums.match(text).hasMatch())
            ++counts.checksumLines;
        else
            ++counts.otherDebug;
    }
    for (QtMsgType type : {QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
        for (const QString &text : m_capture.messages(type)) {
            // The old count is 0 only the first time a text turns up: logged three times, it is
            // printed once and counted as 3.
            if (counts.others[text]++ == 0)
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
    }
    // Without this the same messages would be counted again at the next look, 10 ms later.
    m_capture.clear();
    return counts;
}

// A box that looks wrong is recorded as an error and still handed to the judge, which goes by its
// text.
void SoakRun::judgeBox(const SeenBox &box)
{
    // The box's log line came just before it.
    m_judge.tick(m_ctx.now());
    if (box.title != QStringLiteral("提示") || box.hasParent
        || box.buttons != QStringList {QStringLiteral("Ok")})
        m_ctx.error(QString("message box \"%1\" has title \"%2\", a parent or other buttons")
                        .arg(box.text.trimmed(), box.title));
    m_judge.onBox(box.text);
}

int SoakRun::run()
{
    m_ctx.view = std::make_unique<SoakWindow>(m_ctx.board, [this] { return m_ctx.now(); });
    SimBoard &board = m_ctx.board;
    // Connected before warmUp() starts the board, so the judge sees the very first request.
    connect(&board, &SimBoard::requestReceived, this,
            [this](const QByteArray &frame) { m_judge.onRequest(frame); });
    connect(&board, &SimBoard::answerSent, this,
            [this](const QByteArray &bytes) { m_judge.onAnswer(bytes); });
    connect(
        &board, &SimBoard::configWritten, this,
        [this](const ParamTable::ConfigRecord &, quint8 result) { m_judge.onWriteJudged(result); });
    m_boxes = std::make_unique<ModalBoxCloser>();
    m_boxes->keepSeen = false;
    m_boxes->onBox = [this](const SeenBox &box) {
        judgeBox(box);
    };
    m_observer.setInterval(10);
    connect(&m_observer, &QTimer::timeout, this, &SoakRun::tick);
    m_observer.start();

    printLine(QString("tessamo-soak: %1 min against a simulated module, seed %2, platform %3")
                  .arg(m_ctx.options.minutes)
                  .arg(m_ctx.options.seed)
                  .arg(QGuiApplication::platformName()));

    if (m_script.warmUp()) {
        if (!m_memory.waitQuiet())
            printLine("Qt's pooled threads are still running: descriptors compared anyway");
        // Baseline and deadline are both taken after the warm-up, so its first-use allocations are
        // not counted as growth and its time is not taken from the run. Ten minutes put the
        // deadline 600000 ms after this point.
        m_memory.takeBaseline();
        m_ctx.loopStartAt = m_ctx.now();
        m_ctx.deadlineMs = m_ctx.loopStartAt + qint64(m_ctx.options.minutes * 60000);
        m_script.runCycles();
        if (!m_ctx.aborted) {
            m_script.finish();
            // Ports and timers let go of during the run are deleted once control is back here.
            m_ctx.pause(200);
            m_memory.waitQuiet();
        }
    } else {
        m_ctx.aborted = true;
    }

    // Reached on every path, so a failed warm-up or an aborted run still gets its final checks and
    // its report.
    m_judge.finalChecks();
    m_memory.takeEnd();
    if (!m_ctx.aborted)
        m_memory.accountForLogs();
    m_observer.stop();
    printReport(m_ctx, m_memory);
    return passed(m_ctx, m_memory) ? 0 : 1;
}

} // namespace soak
