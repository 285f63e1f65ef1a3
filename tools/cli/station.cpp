/*
 * Checks the profile and the report, then runs a station until it is stopped or, with once, until
 * one board is judged. The station waits in an event loop: the engine's signals bring warnings and
 * finished boards, and the context's stop object brings the stop requests. Both feed the same
 * counters and flags, from which the exit code is chosen. Once the loop runs, it is left through
 * end(), which takes effect a single time.
 */
#include "tools/cli/station.h"

#include "link/ports/devicepath.h"
#include "tools/cli/boardrun.h"
#include "tools/cli/commands.h"
#include "tools/cli/format.h"
#include "tools/cli/portcheck.h"
#include "tools/cli/stationengine.h"
#include "tools/cli/stationprofile.h"
#include "tools/cli/stationreport.h"
#include "tools/cli/stop.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace Cli {

namespace {

// In bytes, 65536; a file of exactly this size is still accepted.
constexpr qint64 LargestProfile = 64 * 1024;

// Turns what the engine reports into output lines, counts and an exit code. The engine decides
// when boards start; this class decides when the whole run is over, which while stopping means no
// run is active any more.
class Station : public QObject
{
    Q_OBJECT
public:
    Station(Context &context, const StationArgs &args, StationProfile profile,
            StationReport *report)
        : m_context(context)
        , m_args(args)
        , m_profile(std::move(profile))
        , m_engine(m_profile, args, context.portSource, context.udevRule, report)
    {
        connect(&m_engine, &StationEngine::warning, this,
                [this](const QString &text) { complain(m_context, text); });
        connect(&m_engine, &StationEngine::boardDone, this, &Station::boardDone);
        // The one command that lets its work finish: the first request stops new boards,
        // the second (urgent) ends the ones in progress.
        if (m_context.stop) {
            m_context.stop->letWorkFinish(true);
            connect(m_context.stop, &StopRequest::requested, this, &Station::stopRequested);
            connect(m_context.stop, &StopRequest::urgent, this, &Station::stopNow);
        }
    }
    ~Station() override
    {
        // The stop object belongs to the context and outlives the station, so its mode is put back
        // for whatever runs next.
        if (m_context.stop)
            m_context.stop->letWorkFinish(false);
    }

    int run()
    {
        // A stop that came before the signals were connected is caught by this flag; the engine is
        // then not started and no summary is said.
        if (m_context.stop && m_context.stop->isRequested())
            return ExitLink;
        // Said once the signals are the station's, so a caller may stop it from then on.
        const QString by = m_args.operatorName.isEmpty()
            ? QString()
            : QStringLiteral(" (operator %1)").arg(printable(m_args.operatorName));
        complain(m_context,
                 QStringLiteral("station %1%2: looking for boards every %3 ms")
                     .arg(printable(m_profile.station), by)
                     .arg(StationPassMs));
        sayPaths();
        m_engine.start();
        // The engine's first pass waits for the event loop, so no board can finish, and no end()
        // can ask this loop to exit, before it runs.
        return m_loop.exec();
    }

private:
    // Which device each --port path names, said once: a path read otherwise than meant
    // (sub/link is /dev/sub/link) shows before the wait.
    void sayPaths()
    {
        for (const QString &path : m_args.ports) {
            const QString device = devicePath(path);
            // Links are followed to the real device; the result is empty when nothing exists at
            // the path, which is the case told apart below.
            const QString resolved = QFileInfo(device).canonicalFilePath();
            if (resolved.isEmpty())
                complain(m_context,
                         QStringLiteral("--port %1 is %2: no such device yet; waiting for it")
                             .arg(printable(path), printable(device)));
            else
                complain(
                    m_context,
                    QStringLiteral("--port %1 is %2").arg(printable(path), printable(resolved)));
        }
    }

    static QString verdictLine(const BoardRun &run)
    {
        const FoundBoard &b = run.board();
        // A pass reads like "PASS /dev/ttyACM0 usb 1-2 serial A17 5230 ms"; a fail adds a colon
        // and the reason, and a missing serial number shows as "-".
        QString line = QStringLiteral("%1 %2").arg(
            run.passed() ? QStringLiteral("PASS") : QStringLiteral("FAIL"), b.device);
        if (!b.usbPath.isEmpty())
            line += QStringLiteral(" usb %1").arg(b.usbPath);
        line += QStringLiteral(" serial %1 %2 ms")
                    .arg(b.serialNumber.isEmpty() ? QStringLiteral("-") : printable(b.serialNumber))
                    .arg(run.durationMs());
        if (!run.passed())
            line += QStringLiteral(": ") + run.failure();
        return line;
    }

    // On disk first, then said: a board said to be done is in the report.
    void boardDone(BoardRun *run, const QJsonObject &, bool recorded, const QString &error)
    {
        ++m_boards;
        (run->passed() ? m_passed : m_failed) += 1;
        const QString line = verdictLine(*run);
        if (!recorded) {
            unrecorded(*run, line, error);
            return;
        }
        // Once the stop is urgent, standard output takes nothing more: the line is said.
        if (m_context.stop && m_context.stop->isUrgent())
            complain(m_context, line);
        else if (writeOut(m_context, line + QLatin1Char('\n')) != ExitDone) {
            // Standard output no longer takes verdicts, so the station ends without waiting: the
            // runs in progress are abandoned and their results are not reported.
            end(ExitLink, true);
            return;
        }
        if (m_args.once) {
            // Stopped before its board was done: neither verdict stands for it.
            end(m_urgent ? ExitLink : run->passed() ? ExitDone : ExitStation, false);
            return;
        }
        // The engine lowers its active count before it signals, so zero means this board was the
        // last one the stop waited for.
        if (m_stopping && m_engine.active() == 0)
            end(m_recordFailed ? ExitLink : m_failed > 0 ? ExitStation : ExitDone, false);
    }

    // A board the report could not take is named with what it was sent, and no new board
    // starts; those in progress finish and are recorded if the report takes them.
    void unrecorded(const BoardRun &run, const QString &line, const QString &error)
    {
        // The cause is said for the first lost record; later ones get just the line below, with
        // their own verdict and what was sent.
        if (!m_recordFailed)
            complain(m_context, error + QStringLiteral("; the station stops"));
        m_recordFailed = true;
        complain(m_context, QStringLiteral("not in the report: %1; %2").arg(line, run.sentText()));
        m_stopping = true;
        m_engine.stopNewBoards();
        if (m_engine.active() == 0)
            end(ExitLink, false);
    }

    void stopRequested()
    {
        m_stopping = true;
        m_engine.stopNewBoards();
        if (m_engine.active() > 0) {
            complain(m_context,
                     QStringLiteral("stopping: %1 board(s) in progress finish first "
                                    "(a second signal ends at once)")
                         .arg(m_engine.active()));
            return;
        }
        // The worst outcome wins: with 3 passed and 1 failed the code is ExitStation, but one
        // unrecorded board makes it ExitLink. With once, being here means no board was judged,
        // hence ExitLink.
        end(m_args.once          ? ExitLink
                : m_recordFailed ? ExitLink
                : m_failed > 0   ? ExitStation
                                 : ExitDone,
            false);
    }

    // At once: each unfinished board is a FAIL that says where it stood.
    void stopNow()
    {
        m_stopping = true;
        m_urgent = true;
        m_engine.stopNewBoards();
        // The list and the flag are taken before the loop, because stopping a run can finish it
        // and lower the active count on the way.
        const QList<BoardRun *> running = m_engine.runs();
        const bool unfinished = m_engine.active() > 0;
        for (BoardRun *run : running) {
            // Finished runs stay in the list until their deferred deletion, so they are skipped.
            if (!run->finished())
                run->stopNow();
            // A run that reports done from within stopNow() goes through boardDone(), which may
            // already have ended the station with its own code.
            if (m_ended)
                return;
        }
        if (!m_ended)
            end(m_args.once && unfinished ? ExitLink
                    : m_recordFailed      ? ExitLink
                    : m_failed > 0        ? ExitStation
                                          : ExitDone,
                false);
    }

    void end(int code, bool abandon)
    {
        // Several paths can ask for the end, for example the last board and an urgent stop; the
        // first one sets the exit code and says the summary.
        if (m_ended)
            return;
        m_ended = true;
        m_engine.stopNewBoards();
        if (abandon)
            m_engine.abandon();
        complain(m_context,
                 QStringLiteral("station %1: %2 board(s), %3 passed, %4 failed")
                     .arg(printable(m_profile.station))
                     .arg(m_boards)
                     .arg(m_passed)
                     .arg(m_failed));
        m_loop.exit(code);
    }

    Context &m_context;
    const StationArgs m_args;
    const StationProfile m_profile;
    // Must stay declared after m_profile: members are initialised in declaration order, and the
    // engine's constructor is given that member.
    StationEngine m_engine;
    QEventLoop m_loop;
    int m_boards = 0;
    int m_passed = 0;
    int m_failed = 0;
    bool m_stopping = false;
    bool m_urgent = false;
    // Never reset: one lost record makes the final code ExitLink, however the other boards did.
    bool m_recordFailed = false;
    bool m_ended = false;
};

// A profile is a small regular file; anything else is refused without reading on.
bool readProfile(const QString &path, QByteArray *bytes, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("profile %1 does not exist").arg(path);
        return false;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("profile %1 is not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the profile %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.read(LargestProfile + 1);
    // The read above asks for one byte beyond the limit, so a 70000-byte file arrives as 65537
    // bytes and is refused without being loaded whole.
    if (bytes->size() > LargestProfile) {
        *error = QStringLiteral("profile %1 is larger than %2 KiB")
                     .arg(path)
                     .arg(LargestProfile / 1024);
        return false;
    }
    return true;
}

} // namespace

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Covers the C0 controls, DEL and the C1 controls. An escape byte, 0x1b, becomes the four
        // characters \x1b; a real backslash is doubled below, so the two cannot be confused.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QStringList prepareStation(const StationArgs &args, StationProfile *profile, StationReport *report,
                           QString *note)
{
    // Everything is checked, and every problem said, before any port is opened and before
    // the report is touched.
    QStringList errors;
    QByteArray bytes;
    QString error;
    ProfileParse parsed;
    if (readProfile(args.profile, &bytes, &error)) {
        parsed = parseProfile(bytes, QSysInfo::machineHostName());
        for (const QString &e : qAsConst(parsed.errors))
            errors << QStringLiteral("profile %1: %2").arg(args.profile, e);
    } else {
        errors << error;
    }
    // Checked even when the profile was refused, so that one run shows the problems of both.
    if (!args.report.isEmpty() && !report->check(args.report, &error))
        errors << error;
    // Opening comes last and needs an empty error list, so a bad profile leaves the report as it
    // was.
    if (errors.isEmpty() && !args.report.isEmpty() && !report->open(&error, note))
        errors << error;
    *profile = parsed.profile;
    return errors;
}

int station(Context &context, const StationArgs &args)
{
    StationReport report;
    StationProfile profile;
    QString note;
    const QStringList errors = prepareStation(args, &profile, &report, &note);
    if (!errors.isEmpty()) {
        for (const QString &e : qAsConst(errors))
            complain(context, printable(e));
        return ExitUsage;
    }
    if (!note.isEmpty())
        complain(context, note);
    // The station gets a pointer to the local report, which is declared earlier and so destroyed
    // later; null means that no report was asked for.
    Station station(context, args, profile, args.report.isEmpty() ? nullptr : &report);
    return station.run();
}

} // namespace Cli

#include "station.moc"
