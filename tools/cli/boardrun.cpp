/*
 * Takes one board from its first configuration read to a pass or a failure text, without blocking.
 * ask() sets m_step and starts an exchange on m_link; the link's finished signal brings the result
 * to onAnswer(), which goes by m_step to tell what the answer is and what comes next. The
 * comparison and the verdict run locally between exchanges. m_write keeps how far the write got
 * and shapes the failure text. Both outcomes end in finish(), which closes the port and emits
 * done(). open() has to succeed before start().
 */
#include "tools/cli/boardrun.h"

#include "link/exchange/exchange.h"
#include "record/configformat.h"
#include "record/statusformat.h"
#include "tools/cli/format.h"

#include <QDateTime>

#include <utility>

namespace Cli {

using StationRecord::Write;

QString stepName(BoardStep step)
{
    switch (step) {
    case BoardStep::ReadConfig:
        return QStringLiteral("configuration read");
    case BoardStep::Compare:
        return QStringLiteral("comparison");
    case BoardStep::Write:
        return QStringLiteral("write");
    case BoardStep::ReadBack:
        return QStringLiteral("read-back");
    case BoardStep::Status:
        return QStringLiteral("status read");
    // Leaves the switch for the text below it, which also serves a value outside the enum.
    case BoardStep::Verdict:
        break;
    }
    return QStringLiteral("checks");
}

// The board is copied, but the profile is held by reference and must outlive the run.
BoardRun::BoardRun(const FoundBoard &board, const StationProfile &profile, int timeoutMs,
                   QObject *parent)
    : QObject(parent), m_board(board), m_profile(profile), m_timeoutMs(timeoutMs)
{ }

BoardRun::~BoardRun()
{
    closePort();
}

bool BoardRun::open(OpenFailure *failure, const QString &udevRule)
{
    if (!m_link.open(m_board.device, failure, udevRule))
        return false;
    // Opening again must not add a second connection, or one answer would be handled twice and
    // move the run on by two steps.
    connect(&m_link, &BoardLink::finished, this, &BoardRun::onAnswer, Qt::UniqueConnection);
    return true;
}

void BoardRun::start()
{
    // The duration counts from here, so the time spent in open() is not part of it.
    m_clock.start();
    ask(BoardStep::ReadConfig);
}

void BoardRun::stopNow()
{
    if (m_finished)
        return;
    if (m_link.isRunning()) {
        // Disconnected before the cancel, so that a result reported for the cancelled exchange
        // cannot reach onAnswer() and be taken for a failure of the step.
        m_link.disconnect(this);
        m_link.cancel();
    }
    fail(QStringLiteral("stopped at step %1 (%2)").arg(int(m_step)).arg(stepName(m_step)));
}

void BoardRun::enter(BoardStep step)
{
    // A retry enters the step it is already in and keeps its count; a new step starts again from
    // 0. Resetting on a retry too would let a silent board be asked without end.
    if (m_step != step)
        m_attempt = 0;
    m_step = step;
    emit stepStarted(step);
}

void BoardRun::ask(BoardStep step)
{
    if (m_finished)
        return;
    // Comes before the exchange starts because expected() picks the message type from m_step.
    enter(step);
    switch (step) {
    case BoardStep::ReadConfig:
    case BoardStep::ReadBack:
        m_link.start(LinkFrame::configReadRequest(), expected(), m_timeoutMs);
        break;
    case BoardStep::Write:
        // From here on it may have reached the board, whatever comes of the exchange.
        m_write = Write::Unanswered;
        m_link.start(LinkFrame::configWrite(m_plan->record), expected(), m_timeoutMs);
        break;
    case BoardStep::Status:
        m_link.start(LinkFrame::statusRequest(), expected(), m_timeoutMs);
        break;
    // These two send nothing: compare() and verdict() enter them directly.
    case BoardStep::Compare:
    case BoardStep::Verdict:
        break;
    }
}

LinkFrame::Message BoardRun::expected() const
{
    switch (m_step) {
    case BoardStep::Write:
        return LinkFrame::Message::WriteAck;
    case BoardStep::Status:
        return LinkFrame::Message::StatusResponse;
    // Both configuration reads, the first one and the read-back, wait for the same kind of
    // message.
    default:
        break;
    }
    return LinkFrame::Message::ConfigResponse;
}

// No answer within the timeout may still be one on its way: it is listened for a while
// longer (sending nothing) and taken as the answer to the request it answers. Asking
// again at once would take it for the answer to the second request, whose own answer
// would then meet the next step.
void BoardRun::listen()
{
    // Set before the link starts, so that onAnswer() can tell this wait from a request and does
    // not listen a second time.
    m_listening = true;
    m_link.start(QByteArray(), expected(), LateAnswerMs);
}

void BoardRun::onAnswer(const ExchangeResult &result)
{
    if (m_finished)
        return;
    // Read and cleared in one go: the mark belongs to this result only, and the next request gets
    // its own late wait.
    const bool listened = std::exchange(m_listening, false);
    if (!result.ok()) {
        if (result.problem == ExchangeProblem::NoAnswer && !listened) {
            listen();
            return;
        }
        // What was listened for after a timeout failed as the request did: unanswered.
        ExchangeResult failed = result;
        // Noise heard in the late wait counts as no answer, so a read can still be repeated and a
        // write stays Unanswered instead of becoming BadAnswer. A lost port or a cancel keeps its
        // own meaning, since asking again would not help there.
        if (listened && result.problem != ExchangeProblem::Lost
            && result.problem != ExchangeProblem::Cancelled)
            failed.problem = ExchangeProblem::NoAnswer;
        if (m_step == BoardStep::Write)
            writeFailed(failed);
        else
            answerFailed(failed);
        return;
    }
    const LinkFrame::Evaluation &e = result.evaluation;
    switch (m_step) {
    case BoardStep::ReadConfig:
        m_read = e.config;
        compare();
        break;
    case BoardStep::Write:
        // A nonzero result is a definite refusal, so the run ends here without a read-back.
        if (e.writeResult != 0) {
            m_write = Write::Refused;
            fail(QStringLiteral("the board refused the write (result %1)").arg(e.writeResult));
            return;
        }
        m_write = Write::Confirmed;
        ask(BoardStep::ReadBack);
        break;
    case BoardStep::ReadBack:
        readBack(e.config);
        break;
    case BoardStep::Status:
        m_status = e.status;
        verdict();
        break;
    case BoardStep::Compare:
    case BoardStep::Verdict:
        break;
    }
}

void BoardRun::answerFailed(const ExchangeResult &result)
{
    // Only silence and a bad answer are worth another request; a lost port, babbling or another
    // problem ends the run at once.
    const bool garbled = result.problem == ExchangeProblem::NoAnswer
        || result.problem == ExchangeProblem::BadAnswer;
    // A read may be asked again; a late answer to the last request has had its time.
    if (garbled && m_attempt < StationReadRetries) {
        ++m_attempt;
        ask(m_step);
        return;
    }
    // m_attempt counts repeats, so the number of requests is one more. With StationReadRetries at
    // 2, a silent board is asked at attempts 0, 1 and 2, and the text says "asked 3 times".
    const QString asked
        = garbled ? QStringLiteral(" (asked %1 times)").arg(m_attempt + 1) : QString();
    QString text;
    switch (result.problem) {
    case ExchangeProblem::NoAnswer:
        text = QStringLiteral("no answer to the %1 within %2 ms%3")
                   .arg(stepName(m_step))
                   .arg(m_timeoutMs)
                   .arg(asked);
        break;
    case ExchangeProblem::Lost:
        closePort();
        text = QStringLiteral("gone during the %1 (%2)").arg(stepName(m_step), result.message);
        break;
    case ExchangeProblem::Babbling:
        text = QStringLiteral("babbling during the %1: %2").arg(stepName(m_step), result.message);
        break;
    default:
        text = QStringLiteral("during the %1: %2%3").arg(stepName(m_step), result.message, asked);
        break;
    }
    // The read-back after a write without its result: what that write did stays unknown.
    if (!m_writeProblem.isEmpty()) {
        // The report is to name the write, where the trouble began, and not the read-back that was
        // meant to clear it up. m_writeKept stays unset, which writeState() words as "was not read
        // back".
        m_step = BoardStep::Write;
        fail(m_writeProblem);
        return;
    }
    fail(text);
}

// A write is never sent twice; when it went out without its result, the configuration is
// read back to find out what the board took.
void BoardRun::writeFailed(const ExchangeResult &result)
{
    // For silence m_write stays at Unanswered, as ask() left it. Babbling and other bad answers
    // turn it into BadAnswer. Setting m_writeProblem makes the run fail later, whatever the
    // read-back shows.
    switch (result.problem) {
    case ExchangeProblem::NoAnswer:
        m_writeProblem = QStringLiteral("no answer to the write within %1 ms").arg(m_timeoutMs);
        break;
    // With the port gone there is nothing to read back from, so the run ends here.
    case ExchangeProblem::Lost:
        closePort();
        fail(QStringLiteral("gone during the write (%1)").arg(result.message));
        return;
    case ExchangeProblem::Babbling:
        m_write = Write::BadAnswer;
        m_writeProblem = QStringLiteral("babbling during the write: %1").arg(result.message);
        break;
    default:
        m_write = Write::BadAnswer;
        m_writeProblem = QStringLiteral("during the write: %1").arg(result.message);
        break;
    }
    // Entering a new step resets m_attempt, so this read-back has its full number of retries.
    ask(BoardStep::ReadBack);
}

void BoardRun::compare()
{
    enter(BoardStep::Compare);
    m_plan = planWrite(*m_read, m_profile.golden);
    // A plan that fails its checks stops the run before anything is sent; m_write is still None.
    if (!m_plan->passed()) {
        fail(QStringLiteral("the write would not pass the checks: %1")
                 .arg(m_plan->failures.join(QStringLiteral("; "))));
        return;
    }
    // A board that already holds the golden values is still read back. m_write stays None, which
    // tells readBack() to compare with the first read.
    if (m_plan->changes.isEmpty()) {
        ask(BoardStep::ReadBack);
        return;
    }
    // Changes are due but not yet out; ask() moves this on to Unanswered just before the exchange
    // starts.
    m_write = Write::NotSent;
    ask(BoardStep::Write);
}

void BoardRun::readBack(const ParamTable::ConfigRecord &config)
{
    // Kept before it is judged, so that the record shows what the board returned even when the run
    // fails here.
    m_readBack = config;
    // After a write the board should hold the planned record; without one it should still hold
    // what was read first.
    const bool written = m_write != Write::None;
    const QStringList problems
        = compareReadBack(written ? m_plan->record : *m_read, config,
                          written ? ReadBackOf::Write : ReadBackOf::FirstRead);
    // An unconfirmed write fails the run even if the board kept it. The comparison only settles
    // whether writeState() says that the board reads back what was sent or otherwise.
    if (!m_writeProblem.isEmpty()) {
        m_writeKept = problems.isEmpty();
        m_step = BoardStep::Write;
        fail(m_writeProblem);
        return;
    }
    if (!problems.isEmpty()) {
        fail(problems.join(QStringLiteral("; ")));
        return;
    }
    ask(BoardStep::Status);
}

void BoardRun::verdict()
{
    enter(BoardStep::Verdict);
    // Both optionals are filled by now: readBack() stores its configuration before asking for the
    // status, and onAnswer() stores the status before calling here.
    m_checks = Record::runChecks(m_profile, *m_status, *m_readBack);
    QStringList failed;
    for (const Record::Check &r : qAsConst(m_checks)) {
        if (!r.passed)
            failed << r.failure;
    }
    // The failed checks are reported together, not just the first, and m_checks keeps the passed
    // ones too.
    if (!failed.isEmpty()) {
        fail(failed.join(QStringLiteral("; ")));
        return;
    }
    finish();
}

QString BoardRun::writeState() const
{
    switch (m_write) {
    case Write::None:
    case Write::NotSent:
        // No write went out in either case; the wording depends on whether the run got as far as
        // the write step. A plan refused at step 2 gives "nothing was written", a failed status
        // read at step 5 "no write went out".
        return m_step >= BoardStep::Write ? QStringLiteral("no write went out")
                                          : QStringLiteral("nothing was written");
    case Write::Refused:
        return QStringLiteral("the write went out and was refused");
    case Write::Confirmed:
        return QStringLiteral("the write went out and was confirmed");
    case Write::Unanswered:
    case Write::BadAnswer:
        break;
    }
    // No read-back was compared. An empty m_writeProblem means the run ended during the write
    // itself, by a lost port or a stop; otherwise it ended while the read-back was being tried.
    if (!m_writeKept)
        return m_writeProblem.isEmpty()
            ? QStringLiteral("the write went out, not confirmed")
            : QStringLiteral("the write went out, not confirmed, and was not read back");
    return *m_writeKept
        ? QStringLiteral("the write went out, not confirmed, and the board reads back what "
                         "was sent")
        : QStringLiteral("the write went out, not confirmed, and the board reads back "
                         "otherwise");
}

QString BoardRun::sentText() const
{
    // Also guards m_plan below, which is empty until compare() has run.
    if (m_write == Write::None || m_write == Write::NotSent)
        return QStringLiteral("no write was sent");
    QStringList changes;
    for (const Change &c : m_plan->changes)
        changes << QStringLiteral("%1 %2 -> %3")
                       .arg(QLatin1String(ParamTable::parameter(c.field).key),
                            Record::typedText(c.field, c.oldWire),
                            Record::typedText(c.field, c.newWire));
    return QStringLiteral("%1: %2").arg(writeState(), changes.join(QStringLiteral(", ")));
}

void BoardRun::fail(const QString &text)
{
    // Uses m_step and m_write as they stand, so callers set both first. A refused plan reads "step
    // 2 (comparison): the write would not pass the checks: ...; nothing was written". The text is
    // stored before finish(), because passed() depends on it once done() is emitted.
    m_failure = QStringLiteral("step %1 (%2): %3; %4")
                    .arg(int(m_step))
                    .arg(stepName(m_step), text, writeState());
    finish();
}

void BoardRun::finish()
{
    // Keeps done() to one emission per run.
    if (m_finished)
        return;
    m_finished = true;
    // The clock is not valid if the run is stopped before start(); the duration is then 0.
    m_durationMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    closePort(); // released as soon as its board is done
    emit done();
}

void BoardRun::closePort()
{
    m_link.close();
}

StationRecord::Board BoardRun::record(const QString &station) const
{
    // A value the run never reached becomes a JSON null, not an empty object.
    const auto configOrNull = [](const std::optional<ParamTable::ConfigRecord> &c) {
        return c ? QJsonValue(Record::configJson(*c)) : QJsonValue();
    };
    StationRecord::Board r;
    // The time of this call, not of the start of the run.
    r.time = Record::isoTime(QDateTime::currentDateTime());
    r.station = station;
    r.port = m_board.device;
    r.usbPath = m_board.usbPath;
    r.serialNumber = m_board.serialNumber;
    r.configRead = configOrNull(m_read);
    // Without a write the plan may not exist, and a plan refused by its checks must not be listed
    // as written.
    if (m_write != Write::None)
        r.written = m_plan->changes;
    r.write = m_write;
    r.readBack = configOrNull(m_readBack);
    r.status = m_status ? QJsonValue(Record::statusJson(*m_status)) : QJsonValue();
    r.checks = m_checks;
    r.passed = passed();
    r.failure = m_failure;
    r.durationMs = m_durationMs;
    r.version = QStringLiteral(TESSAMO_VERSION);
    return r;
}

} // namespace Cli
