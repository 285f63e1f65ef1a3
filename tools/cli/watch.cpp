// watch: a status row per answer, every interval, through losses of the board, until a
// number of rows or a stop request.

#include "tools/cli/commands.h"
#include "tools/cli/format.h"
#include "tools/cli/session.h"
#include "tools/cli/stop.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

namespace Cli {

namespace {

// How often a lost board is looked for; the window searches as often.
constexpr int SearchIntervalMs = 1000;

class Watch
{
public:
    Watch(Context &context, const Options &options) : m_context(context), m_options(options) { }
    int run();

private:
    bool stopped() const { return m_context.stop && m_context.stop->isRequested(); }
    int openCsv();
    bool reconnect();
    void pause(int ms);
    void say(const QString &message);
    void writeRow(const LinkFrame::StatusRecord &status);
    void pollOnce();

    Context &m_context;
    const Options &m_options;
    LinkSession m_session;
    QFile m_csv;
    int m_rows = 0;
};

int Watch::openCsv()
{
    if (m_options.csvFile.isEmpty())
        return ExitDone;
    const QString header = csvHeader().join(QLatin1Char(','));
    m_csv.setFileName(m_options.csvFile);
    // A log of the same columns is continued; anything else is left alone.
    bool continued = false;
    if (m_csv.open(QIODevice::ReadOnly)) {
        const QByteArray first = m_csv.readLine().trimmed();
        m_csv.close();
        if (!first.isEmpty() && first != header.toUtf8()) {
            complain(m_context,
                     QStringLiteral("%1 exists and is not a log of these columns; "
                                    "choose another file")
                         .arg(m_options.csvFile));
            return ExitUsage;
        }
        continued = !first.isEmpty();
    }
    if (!m_csv.open(QIODevice::WriteOnly | QIODevice::Append)) {
        complain(m_context,
                 QStringLiteral("cannot write %1: %2").arg(m_options.csvFile, m_csv.errorString()));
        return ExitUsage;
    }
    if (!continued) {
        m_csv.write(header.toUtf8() + '\n');
        m_csv.flush();
    }
    return ExitDone;
}

void Watch::say(const QString &message)
{
    complain(m_context,
             QStringLiteral("%1 %2").arg(isoTime(QDateTime::currentDateTime()), message));
}

// Waits, unless a stop request comes first.
void Watch::pause(int ms)
{
    if (ms <= 0 || stopped())
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (m_context.stop)
        QObject::connect(m_context.stop, &StopRequest::requested, &loop, &QEventLoop::quit);
    loop.exec();
}

// One quiet attempt to find the board again, by its path or by discovery: the loss has
// been told already, so why it is not back yet goes unsaid.
bool Watch::reconnect()
{
    Context quiet = m_context;
    quiet.err = nullptr;
    if (openBoard(quiet, m_options, m_session, false) != ExitDone)
        return false;
    say(QStringLiteral("the board is back on %1").arg(m_session.path()));
    return true;
}

void Watch::writeRow(const LinkFrame::StatusRecord &status)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString csv = csvRow(now, status) + QLatin1Char('\n');
    if (m_options.json) {
        QJsonObject row = statusJson(status);
        row.insert(QStringLiteral("time"), isoTime(now));
        writeOut(m_context,
                 QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))
                     + QLatin1Char('\n'));
    } else {
        writeOut(m_context, csv);
    }
    if (m_csv.isOpen()) {
        m_csv.write(csv.toUtf8());
        m_csv.flush();
    }
    ++m_rows;
}

void Watch::pollOnce()
{
    const Exchange e = m_session.exchange(LinkFrame::statusRequest(),
                                          LinkFrame::Message::StatusResponse, m_options.timeoutMs);
    if (e.ok()) {
        writeRow(e.evaluation.status);
    } else if (e.problem == LinkProblem::Lost) {
        m_session.close();
        say(e.message + QStringLiteral("; looking for the board again"));
    } else if (e.problem != LinkProblem::Cancelled) {
        say(e.message);
    }
}

int Watch::run()
{
    if (const int code = openCsv())
        return code;
    if (const int code = openBoard(m_context, m_options, m_session, false))
        return code;
    if (!m_options.json)
        writeOut(m_context, csvHeader().join(QLatin1Char(',')) + QLatin1Char('\n'));
    QElapsedTimer clock;
    clock.start();
    qint64 nextPoll = 0;
    while (!stopped() && (m_options.count == 0 || m_rows < m_options.count)) {
        if (!m_session.isOpen()) {
            // Not at once: a device that has just hung up can still be opened for a moment.
            pause(SearchIntervalMs);
            if (stopped() || !reconnect())
                continue;
            nextPoll = clock.elapsed();
        }
        pause(int(nextPoll - clock.elapsed()));
        if (stopped())
            break;
        // Fixed rate: a slow answer does not push every later poll back.
        nextPoll = std::max(nextPoll + m_options.intervalMs, clock.elapsed());
        pollOnce();
    }
    return ExitDone;
}

} // namespace

int watch(Context &context, const Options &options)
{
    Watch w(context, options);
    return w.run();
}

} // namespace Cli
