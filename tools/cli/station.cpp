#include "tools/cli/station.h"

#include "link/exchange/exchange.h"
#include "link/ports/boardport.h"
#include "link/ports/portholder.h"
#include "link/wire/paramtable.h"
#include "record/configformat.h"
#include "record/statusformat.h"
#include "tools/cli/commands.h"
#include "tools/cli/configedit.h"
#include "tools/cli/format.h"
#include "tools/cli/portcheck.h"
#include "tools/cli/stationprofile.h"
#include "tools/cli/stationreport.h"
#include "tools/cli/stop.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QSerialPort>
#include <QSysInfo>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

using ParamTable::Field;

namespace {

constexpr qint64 LargestProfile = 64 * 1024;

// ---- one board ----------------------------------------------------------------------------

struct Target
{
    QString place;
    QString device; // what is opened: the device the port resolves to
    QString usbPath;
    QString serialNumber;
    bool busy = false;
};

enum class Step { ReadConfig = 1, Compare, Write, ReadBack, Status, Verdict };

QString stepName(Step step)
{
    switch (step) {
    case Step::ReadConfig:
        return QStringLiteral("configuration read");
    case Step::Compare:
        return QStringLiteral("comparison");
    case Step::Write:
        return QStringLiteral("write");
    case Step::ReadBack:
        return QStringLiteral("read-back");
    case Step::Status:
        return QStringLiteral("status read");
    case Step::Verdict:
        break;
    }
    return QStringLiteral("checks");
}

// Every field of a record outside the parameter table's checks, as the board holds it.
QStringList outOfRange(const ParamTable::ConfigRecord &record)
{
    QStringList lines;
    const std::optional<quint8> type = Record::batteryTypes().contains(record.batteryType)
        ? std::optional<quint8>(record.batteryType)
        : std::nullopt;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const auto range = ParamTable::limit(p.field, record.batteryType);
        if (!range)
            continue;
        const int wire = ParamTable::wireValue(record, p.field);
        if (wire < ParamTable::toWire(p.field, range->low)
            || wire > ParamTable::toWire(p.field, range->high))
            lines << QStringLiteral("%1 %2 is out of range (accepted: %3)")
                         .arg(QLatin1String(p.key), Record::typedText(p.field, wire),
                              Record::rangeText(
                                  p.field, p.field == Field::OverVoltage ? type : std::nullopt));
    }
    return lines;
}

class BoardRun : public QObject
{
    Q_OBJECT
public:
    BoardRun(const Target &target, const StationProfile &profile, int timeoutMs)
        : m_target(target), m_profile(profile), m_timeoutMs(timeoutMs)
    { }

    ~BoardRun() override { closePort(); }

    // false: not opened, `failure` says why (worked out only when asked for).
    bool open(OpenFailure *failure, const QString &udevRule)
    {
        m_port = BoardPort::open(m_target.device, this, failure, udevRule);
        if (!m_port)
            return false;
        m_exchange = new LinkExchange(m_port, m_target.device, this);
        connect(m_exchange, &LinkExchange::finished, this, &BoardRun::onAnswer);
        return true;
    }

    void start()
    {
        m_clock.start();
        ask(Step::ReadConfig);
    }

    // Ends at once: the board is a FAIL that says where it stood.
    void stopNow()
    {
        if (m_finished)
            return;
        if (m_exchange && m_exchange->isRunning()) {
            m_exchange->disconnect(this);
            m_exchange->cancel();
        }
        fail(QStringLiteral("stopped at step %1 (%2)").arg(int(m_step)).arg(stepName(m_step)));
    }

    bool finished() const { return m_finished; }
    bool passed() const { return m_failure.isEmpty(); }
    const Target &target() const { return m_target; }
    QString failure() const { return m_failure; }
    qint64 durationMs() const { return m_durationMs; }

    QJsonObject record(const QString &station) const
    {
        const auto configOrNull = [](const std::optional<ParamTable::ConfigRecord> &c) {
            return c ? QJsonValue(Record::configJson(*c)) : QJsonValue();
        };
        QJsonObject written;
        for (const Change &c : m_written)
            written.insert(QLatin1String(ParamTable::parameter(c.field).key),
                           QJsonArray {ParamTable::fromWire(c.field, c.oldWire),
                                       ParamTable::fromWire(c.field, c.newWire)});
        QJsonArray checks;
        for (const Record::CheckResult &r : m_checks) {
            QJsonObject o {{QStringLiteral("check"), r.check},
                           {QStringLiteral("value"), r.value},
                           {QStringLiteral("limit"), r.limit},
                           {QStringLiteral("passed"), r.passed}};
            if (r.cell > 0)
                o.insert(QStringLiteral("cell"), r.cell);
            checks.append(o);
        }
        const auto textOrNull = [](const QString &s) {
            return s.isEmpty() ? QJsonValue() : QJsonValue(s);
        };
        return {
            {QStringLiteral("time"), Record::isoTime(QDateTime::currentDateTime())},
            {QStringLiteral("station"), station},
            {QStringLiteral("port"), m_target.device},
            {QStringLiteral("usb_path"), textOrNull(m_target.usbPath)},
            {QStringLiteral("serial_number"), textOrNull(m_target.serialNumber)},
            {QStringLiteral("config_read"), configOrNull(m_read)},
            {QStringLiteral("written"), written},
            {QStringLiteral("read_back"), configOrNull(m_readBack)},
            {QStringLiteral("status"),
             m_status ? QJsonValue(Record::statusJson(*m_status)) : QJsonValue()},
            {QStringLiteral("checks"), checks},
            {QStringLiteral("verdict"), passed() ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
            {QStringLiteral("failure"), textOrNull(m_failure)},
            {QStringLiteral("duration_ms"), m_durationMs},
            {QStringLiteral("version"), QStringLiteral(TESSAMO_VERSION)},
        };
    }

signals:
    void done();

private:
    void ask(Step step)
    {
        if (m_step != step)
            m_attempt = 0;
        m_step = step;
        switch (step) {
        case Step::ReadConfig:
        case Step::ReadBack:
            m_exchange->start(LinkFrame::configReadRequest(), LinkFrame::Message::ConfigResponse,
                              m_timeoutMs);
            break;
        case Step::Write:
            m_writeSent = true;
            m_exchange->start(LinkFrame::configWrite(m_expected), LinkFrame::Message::WriteAck,
                              m_timeoutMs);
            break;
        case Step::Status:
            m_exchange->start(LinkFrame::statusRequest(), LinkFrame::Message::StatusResponse,
                              m_timeoutMs);
            break;
        case Step::Compare:
        case Step::Verdict:
            break;
        }
    }

    void onAnswer(const ExchangeResult &result)
    {
        if (m_finished)
            return;
        if (!result.ok()) {
            answerFailed(result);
            return;
        }
        const LinkFrame::Evaluation &e = result.evaluation;
        switch (m_step) {
        case Step::ReadConfig:
            m_read = e.config;
            compare();
            break;
        case Step::Write:
            if (e.writeResult != 0) {
                m_writeRefused = true;
                fail(QStringLiteral("the board refused the write (result %1)").arg(e.writeResult));
                return;
            }
            m_writeConfirmed = true;
            ask(Step::ReadBack);
            break;
        case Step::ReadBack:
            readBack(e.config);
            break;
        case Step::Status:
            m_status = e.status;
            verdict();
            break;
        case Step::Compare:
        case Step::Verdict:
            break;
        }
    }

    void answerFailed(const ExchangeResult &result)
    {
        const bool read = m_step != Step::Write;
        const bool garbled = result.problem == ExchangeProblem::NoAnswer
            || result.problem == ExchangeProblem::BadAnswer;
        // A read may be asked again; a write is never sent twice.
        if (read && garbled && m_attempt < StationReadRetries) {
            ++m_attempt;
            ask(m_step);
            return;
        }
        const QString asked
            = read && garbled ? QStringLiteral(" (asked %1 times)").arg(m_attempt + 1) : QString();
        switch (result.problem) {
        case ExchangeProblem::NoAnswer:
            fail(QStringLiteral("no answer to the %1 within %2 ms%3")
                     .arg(stepName(m_step))
                     .arg(m_timeoutMs)
                     .arg(asked));
            break;
        case ExchangeProblem::Lost:
            closePort();
            fail(QStringLiteral("gone during the %1 (%2)").arg(stepName(m_step), result.message));
            break;
        case ExchangeProblem::Babbling:
            fail(
                QStringLiteral("babbling during the %1: %2").arg(stepName(m_step), result.message));
            break;
        default:
            fail(
                QStringLiteral("during the %1: %2%3").arg(stepName(m_step), result.message, asked));
            break;
        }
    }

    // The golden keys against the board's, in wire units; the rest travels as read.
    void compare()
    {
        m_step = Step::Compare;
        m_expected = *m_read;
        for (const Assignment &a : m_profile.golden)
            ParamTable::setWireValue(m_expected, a.field, ParamTable::toWire(a.field, a.value));
        if (m_expected == *m_read) {
            ask(Step::ReadBack);
            return;
        }
        const WritePlan plan = planWrite(*m_read, m_profile.golden);
        QStringList problems = plan.failures;
        if (problems.isEmpty() && !ParamTable::acceptsWire(m_expected))
            problems = outOfRange(m_expected);
        if (!problems.isEmpty()) {
            fail(QStringLiteral("the write would not pass the checks: %1")
                     .arg(problems.join(QStringLiteral("; "))));
            return;
        }
        for (const ParamTable::Parameter &p : ParamTable::parameters()) {
            const int oldWire = ParamTable::wireValue(*m_read, p.field);
            const int newWire = ParamTable::wireValue(m_expected, p.field);
            if (oldWire != newWire)
                m_written << Change {p.field, oldWire, newWire, true};
        }
        ask(Step::Write);
    }

    void readBack(const ParamTable::ConfigRecord &config)
    {
        m_readBack = config;
        QStringList problems;
        for (const ParamTable::Parameter &p : ParamTable::parameters()) {
            const int want = ParamTable::wireValue(m_expected, p.field);
            const int got = ParamTable::wireValue(config, p.field);
            if (want != got)
                problems << QStringLiteral("%1 read back %2, %3 %4")
                                .arg(QLatin1String(p.key), Record::typedText(p.field, got),
                                     m_writeSent ? QStringLiteral("wrote")
                                                 : QStringLiteral("read before"),
                                     Record::typedText(p.field, want));
        }
        if (!ParamTable::acceptsWire(config))
            problems << outOfRange(config);
        if (!problems.isEmpty()) {
            fail(problems.join(QStringLiteral("; ")));
            return;
        }
        ask(Step::Status);
    }

    void verdict()
    {
        m_step = Step::Verdict;
        m_checks = Record::runChecks(m_profile, *m_status, *m_readBack);
        QStringList failed;
        for (const Record::CheckResult &r : qAsConst(m_checks)) {
            if (!r.passed)
                failed << r.failure;
        }
        if (!failed.isEmpty()) {
            fail(failed.join(QStringLiteral("; ")));
            return;
        }
        finish();
    }

    QString writeState() const
    {
        if (!m_writeSent)
            return m_step >= Step::Write ? QStringLiteral("no write went out")
                                         : QStringLiteral("nothing was written");
        if (m_writeRefused)
            return QStringLiteral("the write went out and was refused");
        return m_writeConfirmed ? QStringLiteral("the write went out and was confirmed")
                                : QStringLiteral("the write went out, not confirmed");
    }

    void fail(const QString &text)
    {
        m_failure = QStringLiteral("step %1 (%2): %3; %4")
                        .arg(int(m_step))
                        .arg(stepName(m_step), text, writeState());
        finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_durationMs = m_clock.isValid() ? m_clock.elapsed() : 0;
        closePort(); // released as soon as its board is done
        emit done();
    }

    void closePort() { BoardPort::release(this, m_port, m_exchange); }

    const Target m_target;
    const StationProfile &m_profile;
    const int m_timeoutMs;
    QSerialPort *m_port = nullptr;
    LinkExchange *m_exchange = nullptr;
    QElapsedTimer m_clock;
    Step m_step = Step::ReadConfig;
    int m_attempt = 0;
    std::optional<ParamTable::ConfigRecord> m_read;
    ParamTable::ConfigRecord m_expected;
    QList<Change> m_written;
    bool m_writeSent = false;
    bool m_writeConfirmed = false;
    bool m_writeRefused = false;
    std::optional<ParamTable::ConfigRecord> m_readBack;
    std::optional<LinkFrame::StatusRecord> m_status;
    QList<Record::CheckResult> m_checks;
    QString m_failure;
    bool m_finished = false;
    qint64 m_durationMs = 0;
};

// ---- the station --------------------------------------------------------------------------

class Station : public QObject
{
    Q_OBJECT
public:
    Station(Context &context, const StationArgs &args, StationProfile profile,
            StationReport *report)
        : m_context(context), m_args(args), m_profile(std::move(profile)), m_report(report)
    {
        m_pass.setInterval(StationPassMs);
        connect(&m_pass, &QTimer::timeout, this, &Station::pass);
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
        if (m_context.stop)
            m_context.stop->letWorkFinish(false);
    }

    int run()
    {
        if (m_context.stop && m_context.stop->isRequested())
            return ExitLink;
        // Said once the signals are the station's, so a caller may stop it from then on.
        complain(m_context,
                 QStringLiteral("station %1: looking for boards every %2 ms")
                     .arg(m_profile.station)
                     .arg(StationPassMs));
        QTimer::singleShot(0, this, &Station::pass);
        m_pass.start();
        return m_loop.exec();
    }

private:
    struct Slot
    {
        QPointer<BoardRun> run;
        bool done = false;
        bool warned = false;
    };

    QList<Target> targets() const
    {
        QList<Target> list;
        if (!m_args.ports.isEmpty()) {
            for (const QString &path : m_args.ports) {
                const QString place = pathPlace(path);
                if (!place.isEmpty())
                    list << Target {place, place.mid(4), QString(), QString(), false};
            }
            return list;
        }
        for (const PortCandidate &c : boardsOf(m_context.ports())) {
            const QString place = boardPlace(c);
            if (!place.isEmpty())
                list << Target {place, devicePath(c.portName), c.usbPath, c.serialNumber, c.busy};
        }
        return list;
    }

    void pass()
    {
        if (m_stopping)
            return;
        const QList<Target> present = targets();
        QSet<QString> places;
        for (const Target &t : present)
            places.insert(t.place);
        // A board taken away is forgotten once done: what appears there next is new.
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            if (!places.contains(it.key()) && !it->run)
                it = m_slots.erase(it);
            else
                ++it;
        }
        for (const Target &t : present) {
            if (m_stopping || (m_args.once && m_started > 0))
                return;
            Slot &slot = m_slots[t.place];
            if (slot.done || slot.run)
                continue;
            startBoard(t, slot);
        }
    }

    void startBoard(const Target &t, Slot &slot)
    {
        if (t.busy) {
            if (!slot.warned)
                complain(m_context,
                         QStringLiteral("warning: %1 is busy (held by another "
                                        "program); trying again every second")
                             .arg(t.device));
            slot.warned = true;
            return;
        }
        auto *run = new BoardRun(t, m_profile, m_args.timeoutMs);
        OpenFailure failure;
        if (!run->open(slot.warned ? nullptr : &failure, m_context.udevRule)) {
            if (!slot.warned)
                complain(m_context,
                         QStringLiteral("warning: cannot open %1: %2; trying again "
                                        "every second")
                             .arg(t.device, describeOpenFailure(failure, m_context.udevRule)));
            slot.warned = true;
            delete run;
            return;
        }
        run->setParent(this);
        slot.run = run;
        ++m_started;
        ++m_active;
        connect(run, &BoardRun::done, this, [this, run] { boardDone(run); });
        run->start();
    }

    void boardDone(BoardRun *run)
    {
        --m_active;
        ++m_boards;
        (run->passed() ? m_passed : m_failed) += 1;
        const Target &t = run->target();
        QString line = QStringLiteral("%1 %2").arg(
            run->passed() ? QStringLiteral("PASS") : QStringLiteral("FAIL"), t.device);
        if (!t.usbPath.isEmpty())
            line += QStringLiteral(" usb %1").arg(t.usbPath);
        line += QStringLiteral(" serial %1 %2 ms")
                    .arg(t.serialNumber.isEmpty() ? QStringLiteral("-") : t.serialNumber)
                    .arg(run->durationMs());
        if (!run->passed())
            line += QStringLiteral(": ") + run->failure();
        // Once the stop is urgent, standard output takes nothing more: the line is said.
        if (m_context.stop && m_context.stop->isUrgent())
            complain(m_context, line);
        else if (writeOut(m_context, line + QLatin1Char('\n')) != ExitDone) {
            end(ExitLink, true);
            return;
        }
        if (m_report) {
            QString error;
            if (!m_report->append(run->record(m_profile.station), &error)) {
                complain(m_context, error + QStringLiteral("; the station stops"));
                end(ExitLink, true);
                return;
            }
        }
        const auto slot = m_slots.find(t.place);
        if (slot != m_slots.end()) {
            slot->done = true;
            slot->run = nullptr;
        }
        run->deleteLater();
        if (m_args.once) {
            // Stopped before its board was done: neither verdict stands for it.
            end(m_urgent ? ExitLink : run->passed() ? ExitDone : ExitStation, false);
            return;
        }
        if (m_stopping && m_active == 0)
            end(m_failed > 0 ? ExitStation : ExitDone, false);
    }

    void stopRequested()
    {
        m_stopping = true;
        m_pass.stop();
        if (m_active > 0) {
            complain(m_context,
                     QStringLiteral("stopping: %1 board(s) in progress finish first "
                                    "(a second signal ends at once)")
                         .arg(m_active));
            return;
        }
        end(m_args.once ? ExitLink : m_failed > 0 ? ExitStation : ExitDone, false);
    }

    // At once: each unfinished board is a FAIL that says where it stood.
    void stopNow()
    {
        m_stopping = true;
        m_urgent = true;
        const QList<BoardRun *> running = findChildren<BoardRun *>();
        const bool unfinished = m_active > 0;
        for (BoardRun *run : running) {
            if (!run->finished())
                run->stopNow();
            if (m_ended)
                return;
        }
        if (!m_ended)
            end(m_args.once && unfinished ? ExitLink
                    : m_failed > 0        ? ExitStation
                                          : ExitDone,
                false);
    }

    void end(int code, bool abandon)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_pass.stop();
        if (abandon) {
            for (BoardRun *run : findChildren<BoardRun *>())
                run->disconnect(this);
        }
        complain(m_context,
                 QStringLiteral("station %1: %2 board(s), %3 passed, %4 failed")
                     .arg(m_profile.station)
                     .arg(m_boards)
                     .arg(m_passed)
                     .arg(m_failed));
        m_loop.exit(code);
    }

    Context &m_context;
    const StationArgs m_args;
    const StationProfile m_profile;
    StationReport *m_report;
    QTimer m_pass;
    QEventLoop m_loop;
    QHash<QString, Slot> m_slots;
    int m_started = 0;
    int m_active = 0;
    int m_boards = 0;
    int m_passed = 0;
    int m_failed = 0;
    bool m_stopping = false;
    bool m_urgent = false;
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
    if (bytes->size() > LargestProfile) {
        *error = QStringLiteral("profile %1 is larger than %2 KiB")
                     .arg(path)
                     .arg(LargestProfile / 1024);
        return false;
    }
    return true;
}

} // namespace

QString stationUsage()
{
    return QStringLiteral(
        "Usage: tessamo-cli station PROFILE [--report FILE] [--once] [--port PATH]... "
        "[--timeout MS]\n"
        "Every board found is read, written with the profile's golden keys where they differ,\n"
        "read back, checked, and recorded; a line per board on standard output.\n");
}

StationArgsParse parseStationArguments(const QStringList &words)
{
    StationArgsParse result;
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("report"), QStringLiteral("Append a JSON line per board to FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("once"), QStringLiteral("The first board found, then end.")},
        {QStringLiteral("port"), QStringLiteral("Work on this path (repeatable)."),
         QStringLiteral("PATH")},
        {QStringLiteral("timeout"), QStringLiteral("Wait at most MS for each answer."),
         QStringLiteral("MS")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    });
    if (!parser.parse(QStringList {QStringLiteral("tessamo-cli station")} + words)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        result.help = true;
        return result;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        result.error = positional.isEmpty()
            ? QStringLiteral("station wants one PROFILE")
            : QStringLiteral("unexpected argument \"%1\"").arg(positional.at(1));
        return result;
    }
    StationArgs &a = result.args;
    a.profile = positional.first();
    a.once = parser.isSet(QStringLiteral("once"));
    a.ports = parser.values(QStringLiteral("port"));
    if (parser.isSet(QStringLiteral("report"))) {
        a.report = parser.value(QStringLiteral("report"));
        if (a.report.isEmpty())
            result.error = QStringLiteral("--report wants a file name");
    }
    for (const QString &port : qAsConst(a.ports)) {
        if (port.isEmpty())
            result.error = QStringLiteral("--port wants a path");
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("timeout"));
        a.timeoutMs = text.toInt(&ok, 10);
        if (!ok || a.timeoutMs < 1 || a.timeoutMs > 600000)
            result.error
                = QStringLiteral("--timeout wants a whole number from 1 to 600000, not \"%1\"")
                      .arg(text);
    }
    return result;
}

int station(Context &context, const StationArgs &args)
{
    // Everything is checked, and every problem said, before any port is opened.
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
    StationReport report;
    QString note;
    if (!args.report.isEmpty() && !report.open(args.report, &error, &note))
        errors << error;
    if (!errors.isEmpty()) {
        for (const QString &e : qAsConst(errors))
            complain(context, e);
        return ExitUsage;
    }
    if (!note.isEmpty())
        complain(context, note);
    Station station(context, args, parsed.profile, args.report.isEmpty() ? nullptr : &report);
    return station.run();
}

} // namespace Cli

#include "station.moc"
