/*
 * Runs one command line and turns it into an exit code. run() parses the words and calls the
 * function in the matching row of commandTable(). Commands that talk to a board go through
 * openBoard() and then ask(); data leaves through writeOut() and messages through complain().
 * These helpers report their own failures, so a caller only passes a nonzero code on. The Context
 * carries the streams, the port source and the stop request they share.
 */
#include "tools/cli/commands.h"

#include "link/ports/devicepath.h"
#include "record/statusformat.h"
#include "tools/cli/fdwrite.h"
#include "tools/cli/format.h"
#include "tools/cli/report.h"
#include "tools/cli/session.h"
#include "tools/cli/station.h"
#include "tools/cli/stop.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Cli {

namespace {

QString jsonText(const QJsonDocument &doc)
{
    // Indented JSON already ends with a newline, so callers add none.
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

} // namespace

int ports(Context &context, const Options &options)
{
    const QList<PortReport> reports = examinePorts(context.ports(), context.udevRule);
    if (options.json)
        return writeOut(context, jsonText(QJsonDocument(portsJson(reports, context.udevRule))));
    // Finding no ports is worth a message but is no failure: the exit code is still that of the
    // output. With --json the report is written without this message.
    if (reports.isEmpty())
        complain(context, QStringLiteral("the system offers no serial ports"));
    return writeOut(context, portsText(reports, context.udevRule));
}

namespace {

int statusOne(Context &context, const Options &options)
{
    LinkSession session;
    LinkFrame::Evaluation answer;
    // The last argument is handed to chooseBoard() and matters only when no --port was given.
    int code = openBoard(context, options, session, true);
    if (code == ExitDone)
        code = ask(context, options, session, LinkFrame::statusRequest(),
                   LinkFrame::Message::StatusResponse, answer);
    // openBoard() or ask() has already said what went wrong.
    if (code != ExitDone)
        return code;
    return writeOut(context,
                    options.json ? jsonText(QJsonDocument(Record::statusJson(answer.status)))
                                 : Record::statusText(answer.status));
}

// Every board named by --port, or else every attached board, one record each; a board
// that fails is named on stderr and makes the exit code its own, the others are still read.
int statusAll(Context &context, const Options &options)
{
    QStringList boards = options.ports;
    // Ports named by the user replace the search; they are not added to it.
    if (boards.isEmpty()) {
        for (const PortCandidate &board : boardsOf(context.ports()))
            boards << devicePath(board.portName);
    }
    if (boards.isEmpty()) {
        complain(context, noBoardText());
        return ExitLink;
    }
    int code = ExitDone;
    QJsonArray records;
    QStringList texts;
    for (const QString &board : boards) {
        // A stop seen between two boards ends the command at once, and the records gathered so far
        // are not printed.
        if (stopUrgent(context)) {
            complain(context, QStringLiteral("stopped") + QLatin1String(NoWriteSent));
            return ExitLink;
        }
        // Each board gets its own copy of the options with its port filled in, so openBoard()
        // opens that port instead of choosing one, and its own session, which ends with this turn
        // of the loop.
        Options one = options;
        one.port = board;
        LinkSession session;
        LinkFrame::Evaluation answer;
        int result = openBoard(context, one, session, false);
        if (result == ExitDone)
            result = ask(context, one, session, LinkFrame::statusRequest(),
                         LinkFrame::Message::StatusResponse, answer);
        if (result != ExitDone) {
            // The last failure decides the exit code. If the second of three boards fails, the
            // other two are still printed and the command returns the second one's code.
            code = result;
            continue;
        }
        QJsonObject record = Record::statusJson(answer.status);
        // With several records in one array, the port tells which board each came from.
        record.insert(QStringLiteral("port"), one.port);
        records.append(record);
        texts << Record::statusText(answer.status, one.port);
    }
    const int written = writeOut(
        context, options.json ? jsonText(QJsonDocument(records)) : texts.join(QLatin1Char('\n')));
    // Failed output outweighs a failed board; this relies on success being 0.
    return written ? written : code;
}

} // namespace

int status(Context &context, const Options &options)
{
    return options.all ? statusAll(context, options) : statusOne(context, options);
}

// A command that parsed its own words: its usage error, its help or its run.
template<typename Args>
int ownCommand(Context &context, const OwnParse<Args> &parsed, QString (*usage)(),
               int (*run)(Context &, const Args &))
{
    // An error is looked at before help, so words that do not parse give a usage error even if
    // help was asked for as well.
    if (!parsed.error.isEmpty()) {
        complain(context, parsed.error);
        return ExitUsage;
    }
    // The usage text is passed as a function, so it is built only when it is shown.
    if (parsed.help)
        return writeOut(context, usage());
    return run(context, parsed.args);
}

// The station parses its own options.
int stationCommand(Context &context, const Options &options)
{
    // The options in rest are read by the station's own parser; the common options are not passed
    // on to station().
    return ownCommand(context, parseStationArguments(options.rest), stationUsage, station);
}

// The report parses its own options: its --csv is a choice of output, not a file.
int reportCommand(Context &context, const Options &options)
{
    return ownCommand(context, parseReportArguments(options.rest), reportUsage, report);
}

// Built on the first call and kept until the program ends, so references and pointers to its rows
// stay valid.
const QList<CommandRow> &commandTable()
{
    static const QString port = QStringLiteral("port");
    static const QString timeout = QStringLiteral("timeout");
    static const QString json = QStringLiteral("json");
    static const QString dryRun = QStringLiteral("dry-run");
    // Rows are filled by position, and trailing members left out take their defaults. A member
    // added in the middle of CommandRow would shift the values after it, so new ones belong at the
    // end. Line breaks in the help texts are set by hand.
    static const QList<CommandRow> table {
        {{QStringLiteral("ports")},
         Operands::None,
         "",
         "every serial port, which are boards, and why a\nboard cannot be opened",
         {json},
         ports},
        {{QStringLiteral("status")},
         Operands::None,
         "",
         "one status read (--all: every attached board,\nor every board named by --port)",
         {json, QStringLiteral("all"), port, timeout},
         status,
         true},
        {{QStringLiteral("watch")},
         Operands::None,
         "",
         "a status row every S seconds (default 2), as CSV\nor JSON lines, until N rows or "
         "SIGINT/SIGTERM",
         {QStringLiteral("interval"), QStringLiteral("count"), QStringLiteral("csv"), json, port,
          timeout},
         watch},
        {{QStringLiteral("config"), QStringLiteral("get")},
         Operands::None,
         "",
         "the configuration, as the window's editors show it",
         {json, port, timeout},
         configGet},
        {{QStringLiteral("config"), QStringLiteral("set")},
         Operands::Assignments,
         "KEY=VALUE...",
         "check, write and read back the given parameters",
         {dryRun, port, timeout},
         configSet},
        {{QStringLiteral("config"), QStringLiteral("save")},
         Operands::OneFile,
         "FILE",
         "the configuration as JSON (- : standard output);\na file is replaced only when "
         "written whole",
         {QStringLiteral("force"), port, timeout},
         configSave},
        {{QStringLiteral("config"), QStringLiteral("load")},
         Operands::OneFile,
         "FILE",
         "check, write and read back the keys of a saved\nfile (- : standard input; at most 64 "
         "KiB)",
         {dryRun, port, timeout},
         configLoad},
        {{QStringLiteral("station")},
         Operands::Own,
         "PROFILE [OPTIONS]",
         "an end-of-line station: checks and sets up each board\nplugged in, by a profile "
         "(station --help:\nits own options); a first SIGINT/SIGTERM lets\nthe boards in "
         "progress finish",
         {},
         stationCommand,
         false,
         true},
        {{QStringLiteral("report")},
         Operands::Own,
         "FILE... [--json|--csv] [--by KEY]",
         "what station reports say per group (KEY: station,\nday, batch or part_number): "
         "yields, the failing\nchecks, each check's Cpk",
         {},
         reportCommand},
    };
    return table;
}

int writeOut(Context &context, const QString &text, const QString &stopNote)
{
    // Without an output stream there is nothing to do, and that counts as success.
    if (!context.out)
        return ExitDone;
    *context.out << text;
    // The text stream buffers, so a write error may show only after the flush; the status is
    // checked after it for that reason.
    context.out->flush();
    if (context.out->status() == QTextStream::Ok)
        return ExitDone;
    // The stream may sit on another kind of device, or on none; the cast then gives null and the
    // failure is reported as an ordinary write error.
    const auto *device = dynamic_cast<const FdDevice *>(context.out->device());
    if (device && device->wasStopped()) {
        // A null note silences the stop message, while an empty one still prints "stopped".
        if (!stopNote.isNull())
            complain(context, QStringLiteral("stopped") + stopNote);
    } else
        complain(context,
                 QStringLiteral("cannot write to standard output: %1")
                     .arg(context.out->device() ? context.out->device()->errorString()
                                                : QStringLiteral("unknown error")));
    // Once failed, the stream writes nothing more.
    context.out->resetStatus();
    // Later calls now return ExitDone at the check above, without a second message. The failure is
    // therefore returned only once, and a caller that writes repeatedly has to act on it then.
    context.out = nullptr;
    return ExitLink;
}

bool stopUrgent(const Context &context)
{
    // Without a stop request in the context, nothing is ever urgent.
    return context.stop && context.stop->isUrgent();
}

void complain(Context &context, const QString &message)
{
    // A null stream makes the shared helpers quiet, while their exit codes stay the same.
    if (!context.err)
        return;
    *context.err << QStringLiteral("tessamo-cli: ") << message << '\n';
    context.err->flush();
}

int openBoard(Context &context, const Options &options, LinkSession &session, bool offerAll)
{
    // Checked before the search and the opening, so that a stopped command does not touch another
    // port.
    if (stopUrgent(context)) {
        complain(context, QStringLiteral("stopped") + QLatin1String(NoWriteSent));
        return ExitLink;
    }
    QString port = options.port;
    // The search for a board runs only when no port was named; chooseBoard() then supplies either
    // a port or an error with its own exit code.
    if (port.isEmpty()) {
        const BoardChoice choice = chooseBoard(context.ports(), offerAll);
        if (!choice.error.isEmpty()) {
            complain(context, choice.error);
            return choice.exitCode;
        }
        port = choice.port;
    }
    // Why an open failed is worked out only to be said: a quiet retry skips the walk
    // through every process that names a port's holders.
    OpenFailure failure;
    // With no message stream the reason is not asked for, and failure keeps its initial state. The
    // text built from it below is then dropped by complain().
    if (!session.open(port, context.err ? &failure : nullptr, context.udevRule)) {
        complain(context,
                 QStringLiteral("cannot open %1: %2")
                     .arg(devicePath(port), describeOpenFailure(failure, context.udevRule)));
        return ExitLink;
    }
    // From here an urgent stop cancels the session's exchange in progress. One that came before
    // this connection is caught by ask(), which checks before it sends.
    if (context.stop)
        QObject::connect(context.stop, &StopRequest::urgent, &session, &LinkSession::cancel,
                         Qt::UniqueConnection); // a session opened again keeps one
    return ExitDone;
}

int ask(Context &context, const Options &options, LinkSession &session, const QByteArray &request,
        LinkFrame::Message expected, LinkFrame::Evaluation &answer, const QString &failureNote)
{
    // A stop that is already urgent is made into a cancelled result without sending anything, so
    // it takes the same way out as an exchange cancelled halfway.
    const ExchangeResult e = stopUrgent(context)
        ? ExchangeResult {ExchangeProblem::Cancelled, {}, QStringLiteral("stopped")}
        : session.exchange(request, expected, options.timeoutMs);
    if (!e.ok()) {
        const bool stopped = e.problem == ExchangeProblem::Cancelled;
        // A stop without a note reads "stopped; no write was sent". A caller that has sent a write
        // must pass its own note, which takes the place of that claim. Other failures with an
        // empty note show the message alone.
        complain(
            context,
            e.message
                + (stopped && failureNote.isEmpty() ? QLatin1String(NoWriteSent) : failureNote));
        return ExitLink;
    }
    // Filled only on success; after a failure the caller's answer is as it was.
    answer = e.evaluation;
    return ExitDone;
}

int run(const QStringList &arguments, Context &context)
{
    const Parsed parsed = parseArguments(arguments);
    // Errors, help and version are dealt with before options.command is used, since these can come
    // without a command. Past them the pointer must be set.
    if (!parsed.error.isEmpty()) {
        complain(context, parsed.error);
        return ExitUsage;
    }
    const Options &options = parsed.options;
    if (options.help)
        return writeOut(context, helpText());
    if (options.version)
        return writeOut(context,
                        QStringLiteral("tessamo-cli %1\n").arg(QLatin1String(TESSAMO_VERSION)));
    // Set before the command runs, so that the first stop request is already treated the way this
    // command wants it.
    if (context.stop)
        context.stop->letWorkFinish(options.command->letsWorkFinish);
    return options.command->run(context, options);
}

} // namespace Cli
