// config get, set, save and load.

#include "link/process/filereplace.h"
#include "record/configformat.h"
#include "tools/cli/boundedread.h"
#include "tools/cli/commands.h"
#include "tools/cli/format.h"
#include "tools/cli/session.h"
#include "tools/cli/stop.h"
#include "tools/cli/writeplan.h"

#include <QJsonDocument>

namespace Cli {

namespace {

// Prints each error first and the consequence last, so the closing line tells the user how far the
// command got. The fixed ExitUsage lets a caller return the result directly.
int refuse(Context &context, const QStringList &errors, const QString &consequence)
{
    for (const QString &e : errors)
        complain(context, e);
    complain(context, consequence);
    return ExitUsage;
}

// Only for input refused before a session is opened. Once applyAssignments has read the board,
// "nothing was sent" would no longer be true, so it calls refuse with its own wording.
int refuseInput(Context &context, const QStringList &errors)
{
    return refuse(context, errors, QStringLiteral("nothing was sent"));
}

// Needs a session that openAndRead has already opened. Success takes three steps: an
// acknowledgement, a zero result in it, and a second read that matches what was sent. A refusal
// and a mismatch each have an exit code of their own, so a script can tell them apart.
int writeAndVerify(Context &context, const Options &options, LinkSession &session,
                   const WritePlan &plan)
{
    // The whole planned record goes out, not just the changed fields, and the same record is what
    // the read-back is compared with.
    const ParamTable::ConfigRecord &sent = plan.record;
    LinkFrame::Evaluation ack;
    // Without an acknowledgement there is no telling whether the board kept the write, and the
    // last argument supplies the words for that case.
    if (const int code
        = ask(context, options, session, LinkFrame::configWrite(sent), LinkFrame::Message::WriteAck,
              ack, QStringLiteral("; the write went out and may or may not have been kept")))
        return code;
    // A refusal ends here, before the read-back: there is no accepted write to verify.
    if (ack.writeResult != 0) {
        complain(
            context,
            QStringLiteral("the board refused the parameters (result %1)").arg(ack.writeResult));
        return ExitRefused;
    }
    LinkFrame::Evaluation readBack;
    const QString taken = QStringLiteral("; the board took the write, but it was not read back");
    if (const int code = ask(context, options, session, LinkFrame::configReadRequest(),
                             LinkFrame::Message::ConfigResponse, readBack, taken))
        return code;
    // An empty list means the board reads back as sent. Otherwise each difference gets its own
    // line, and the exit code is a failure although the board acknowledged the write.
    const QStringList differences = compareReadBack(sent, readBack.config);
    if (!differences.isEmpty()) {
        complain(context, QStringLiteral("the board took the write, but reads back otherwise:"));
        for (const QString &d : differences)
            complain(context, d);
        return ExitReadBack;
    }
    // applyAssignments has already returned when there are no changes, so the count is at least
    // one: "1 change as sent", "3 changes as sent".
    return writeOut(
        context,
        QStringLiteral("written and read back: %1 %2 as sent\n")
            .arg(plan.changes.size())
            .arg(plan.changes.size() == 1 ? QStringLiteral("change") : QStringLiteral("changes")),
        QStringLiteral("; the write was taken and read back as sent"));
}

// Opens the board and reads its configuration; 0 or the exit code after a message.
int openAndRead(Context &context, const Options &options, LinkSession &session,
                ParamTable::ConfigRecord &config)
{
    if (const int code = openBoard(context, options, session, false))
        return code;
    LinkFrame::Evaluation answer;
    const int code = ask(context, options, session, LinkFrame::configReadRequest(),
                         LinkFrame::Message::ConfigResponse, answer);
    // This runs even when ask failed, so the caller must look at the returned code before it uses
    // config.
    config = answer.config;
    return code;
}

// What config set and config load share once their keys are known to be whole numbers.
int applyAssignments(Context &context, const Options &options, const Assignments &given)
{
    LinkSession session;
    ParamTable::ConfigRecord current;
    // The board is read before anything is decided, because decideWrite weighs the given values
    // against the current record.
    if (const int code = openAndRead(context, options, session, current))
        return code;
    const WriteDecision decision = decideWrite(current, given);
    // A read request has gone out by now, so the message denies only the write.
    if (!decision.plan)
        return refuse(context, decision.errors, QStringLiteral("no write was sent"));
    const WritePlan &plan = *decision.plan;
    const QStringList lines = changeLines(plan);
    // What is about to change is shown before the write; a write nobody could see goes
    // nowhere.
    if (!lines.isEmpty()) {
        if (const int code = writeOut(context, lines.join(QLatin1Char('\n')) + QLatin1Char('\n')))
            return code;
    }
    // Tested before the dry run, so a dry run whose values the board already holds also reports
    // that there is nothing to change.
    if (plan.changes.isEmpty())
        return writeOut(context,
                        QStringLiteral("nothing to change: the board holds these values\n"));
    // A dry run still opens the board and reads it; only the write is left out.
    if (options.dryRun)
        return writeOut(context, QStringLiteral("dry run: nothing sent\n"));
    return writeAndVerify(context, options, session, plan);
}

} // namespace

int configGet(Context &context, const Options &options)
{
    LinkSession session;
    ParamTable::ConfigRecord config;
    // The whole record is in hand before any output starts, so a failed read puts no partial
    // configuration on standard output.
    if (const int code = openAndRead(context, options, session, config))
        return code;
    return writeOut(context,
                    options.json
                        ? QString::fromUtf8(QJsonDocument(Record::configJson(config)).toJson())
                        : Record::configText(config));
}

int configSet(Context &context, const Options &options)
{
    const Assignments parsed = parseAssignments(options.assignments);
    // One bad word refuses the whole command. The good ones are not applied on their own, and the
    // board is not opened.
    if (!parsed.errors.isEmpty())
        return refuseInput(context, parsed.errors);
    return applyAssignments(context, options, parsed);
}

// Saving brackets the board read: the target is checked and the replacement begun before it, and
// the contents are committed after it. A failed read returns before the commit.
int configSave(Context &context, const Options &options)
{
    // A file name of "-" sends the JSON to standard output. No target is checked and no
    // replacement is begun, so the force option plays no part.
    const bool toStdout = options.file == QLatin1String("-");
    // The file is checked and its replacement made first: a path that cannot be saved to
    // is known before the board is asked.
    FileReplace::Replacement save;
    FileReplace::Target target;
    if (!toStdout) {
        target = FileReplace::check(options.file, options.force, QStringLiteral("config files"));
        QString error = target.error;
        // begin runs only when the check found no error. Its reason gets the "cannot save to"
        // prefix here, while an error from the check is shown as it came.
        if (error.isEmpty() && !save.begin(target, error))
            error = QStringLiteral("cannot save to %1: %2").arg(options.file, error);
        if (!error.isEmpty()) {
            complain(context, error);
            complain(context, QStringLiteral("the board was not asked"));
            return ExitUsage;
        }
    }
    LinkSession session;
    ParamTable::ConfigRecord config;
    if (const int code = openAndRead(context, options, session, config))
        return code;
    const QByteArray json = QJsonDocument(Record::configJson(config)).toJson();
    if (toStdout)
        return writeOut(context, QString::fromUtf8(json));
    QString error;
    // A failed commit has three endings: the new file is in place but may not survive a power cut,
    // an earlier file is unchanged, or no file exists. landed() is asked first because
    // target.exists describes the state before the save.
    if (!save.commit(json, error)) {
        complain(context,
                 QStringLiteral("cannot save to %1: %2; the board was read, but %3")
                     .arg(options.file, error,
                          save.landed() ? QStringLiteral("the new file may not outlast a power cut")
                              : target.exists ? QStringLiteral("the file is as it was")
                                              : QStringLiteral("no file was made")));
        return ExitLink;
    }
    return ExitDone;
}

int configLoad(Context &context, const Options &options)
{
    // The read is bounded in size and can be stopped, since the path comes from the user and may
    // name something huge or something that never ends.
    const ReadOutcome read
        = readBounded(options.file, MaxConfigBytes, [&context] { return stopUrgent(context); });
    // The outcomes are told apart in order: stopped, too large, then any other failure, the only
    // one that reports read.error. A stop is no fault of the input, so it does not exit with
    // ExitUsage.
    if (read.stopped) {
        complain(context,
                 QStringLiteral("stopped while reading %1%2")
                     .arg(options.file, QLatin1String(NoWriteSent)));
        return ExitLink;
    }
    if (read.tooLarge)
        return refuseInput(context,
                           {QStringLiteral("%1 is larger than %2 KiB, more than any "
                                           "saved configuration")
                                .arg(options.file)
                                .arg(MaxConfigBytes / 1024)});
    if (!read.ok)
        return refuseInput(context,
                           {QStringLiteral("cannot read %1: %2").arg(options.file, read.error)});
    const Assignments parsed = parseConfigFile(read.bytes, options.file);
    if (!parsed.errors.isEmpty())
        return refuseInput(context, parsed.errors);
    // From here a loaded file is handled exactly like the words of config set, including the dry
    // run and the read-back.
    return applyAssignments(context, options, parsed);
}

} // namespace Cli
