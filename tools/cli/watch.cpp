// watch: a status row per answer, every interval, through losses of the board, until a
// number of rows or a stop request.

#include "record/statusformat.h"
#include "tools/cli/commands.h"
#include "tools/cli/format.h"
#include "tools/cli/logfile.h"
#include "tools/cli/session.h"
#include "tools/cli/stop.h"

#include <QElapsedTimer>
#include <QEventLoop>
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
    int writeRow(const LinkFrame::StatusRecord &status);
    int pollOnce();

    Context &m_context;
    const Options &m_options;
    LinkSession m_session;
    LogFile m_csv;
    int m_rows = 0;
};

int Watch::openCsv()
{
    if (m_options.csvFile.isEmpty())
        return ExitDone;
    QString error;
    const LogFile::Opened opened = m_csv.open(
        m_options.csvFile, Record::csvHeader().join(QLatin1Char(',')).toUtf8(),
        [this] { return stopped(); }, error);
    switch (opened) {
    case LogFile::Opened::Ok:
    case LogFile::Opened::Stopped: // run() sees the stop and ends as after any other
        return ExitDone;
    case LogFile::Opened::Foreign:
        // A log of the same columns is continued; anything else is left alone.
        complain(m_context,
                 QStringLiteral("%1 exists and is not a log of these columns; "
                                "choose another file")
                     .arg(m_options.csvFile));
        return ExitUsage;
    case LogFile::Opened::Failed:
        complain(m_context, QStringLiteral("cannot write %1: %2").arg(m_options.csvFile, error));
        return ExitUsage;
    case LogFile::Opened::WriteFailed:
        break;
    }
    complain(m_context, QStringLiteral("cannot write %1: %2").arg(m_options.csvFile, error));
    return ExitLink;
}

void Watch::say(const QString &message)
{
    complain(m_context,
             QStringLiteral("%1 %2").arg(Record::isoTime(QDateTime::currentDateTime()), message));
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

// Standard output first, then the log; a row that cannot be written whole ends the watch.
int Watch::writeRow(const LinkFrame::StatusRecord &status)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString csv = Record::csvRow(now, status) + QLatin1Char('\n');
    QString shown = csv;
    if (m_options.json) {
        const QJsonObject row = Record::statusJson(now, status);
        shown = QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))
            + QLatin1Char('\n');
    }
    // A stop that comes while the row waits for room ends the watch as any stop does.
    if (const int code = writeOut(m_context, shown, QString()))
        return stopped() ? ExitDone : code;
    if (m_csv.isOpen()) {
        const IoOutcome o = m_csv.writeRow(csv.toUtf8(), [this] { return stopped(); });
        if (o.stopped)
            return ExitDone;
        if (!o.ok) {
            complain(m_context,
                     QStringLiteral("cannot write %1: %2; the log ends with its last whole row")
                         .arg(m_options.csvFile, o.error));
            return ExitLink;
        }
    }
    ++m_rows;
    return ExitDone;
}

int Watch::pollOnce()
{
    const ExchangeResult e = m_session.exchange(
        LinkFrame::statusRequest(), LinkFrame::Message::StatusResponse, m_options.timeoutMs);
    if (e.ok())
        return writeRow(e.evaluation.status);
    if (e.problem == ExchangeProblem::Lost) {
        m_session.close();
        say(e.message + QStringLiteral("; looking for the board again"));
    } else if (e.problem != ExchangeProblem::Cancelled) {
        say(e.message);
    }
    return ExitDone;
}

int Watch::run()
{
    if (const int code = openCsv())
        return code;
    if (stopped())
        return ExitDone;
    if (const int code = openBoard(m_context, m_options, m_session, false))
        return stopped() ? ExitDone : code;
    if (!m_options.json) {
        if (const int code
            = writeOut(m_context, Record::csvHeader().join(QLatin1Char(',')) + QLatin1Char('\n'),
                       QString()))
            return stopped() ? ExitDone : code;
    }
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
        if (const int code = pollOnce())
            return code;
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
