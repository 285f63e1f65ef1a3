#include "tools/cli/commands.h"

#include "tools/cli/format.h"
#include "tools/cli/session.h"
#include "tools/cli/station.h"
#include "tools/cli/stop.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Cli {

namespace {

QString jsonText(const QJsonDocument &doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

int ports(Context &context, const Options &options)
{
    const QList<PortReport> reports = examinePorts(context.ports(), context.udevRule);
    if (options.json) {
        writeOut(context, jsonText(QJsonDocument(portsJson(reports, context.udevRule))));
        return ExitDone;
    }
    if (reports.isEmpty())
        complain(context, QStringLiteral("the system offers no serial ports"));
    writeOut(context, portsText(reports, context.udevRule));
    return ExitDone;
}

int statusOne(Context &context, const Options &options)
{
    LinkSession session;
    LinkFrame::Evaluation answer;
    int code = openBoard(context, options, session, true);
    if (code == ExitDone)
        code = ask(context, options, session, LinkFrame::statusRequest(),
                   LinkFrame::Message::StatusResponse, answer);
    if (code != ExitDone)
        return code;
    writeOut(context,
             options.json ? jsonText(QJsonDocument(statusJson(answer.status)))
                          : statusText(answer.status));
    return ExitDone;
}

// Every attached board, one record each; a board that fails is named on stderr and makes
// the exit code 1, the others are still read.
int statusAll(Context &context, const Options &options)
{
    const QList<PortCandidate> boards = boardsOf(context.ports());
    if (boards.isEmpty()) {
        complain(context, noBoardText());
        return ExitLink;
    }
    int code = ExitDone;
    QJsonArray records;
    QStringList texts;
    for (const PortCandidate &board : boards) {
        Options one = options;
        one.port = devicePath(board.portName);
        LinkSession session;
        LinkFrame::Evaluation answer;
        int result = openBoard(context, one, session, false);
        if (result == ExitDone)
            result = ask(context, one, session, LinkFrame::statusRequest(),
                         LinkFrame::Message::StatusResponse, answer);
        if (result != ExitDone) {
            code = result;
            continue;
        }
        QJsonObject record = statusJson(answer.status);
        record.insert(QStringLiteral("port"), one.port);
        records.append(record);
        texts << statusText(answer.status, one.port);
    }
    writeOut(context,
             options.json ? jsonText(QJsonDocument(records)) : texts.join(QLatin1Char('\n')));
    return code;
}

} // namespace

void writeOut(Context &context, const QString &text)
{
    if (!context.out)
        return;
    *context.out << text;
    context.out->flush();
}

void complain(Context &context, const QString &message)
{
    if (!context.err)
        return;
    *context.err << QStringLiteral("tessamo-cli: ") << message << '\n';
    context.err->flush();
}

int openBoard(Context &context, const Options &options, LinkSession &session, bool offerAll)
{
    QString port = options.port;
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
    if (!session.open(port, context.err ? &failure : nullptr, context.udevRule)) {
        complain(context,
                 QStringLiteral("cannot open %1: %2")
                     .arg(devicePath(port), describeOpenFailure(failure, context.udevRule)));
        return ExitLink;
    }
    if (context.stop)
        QObject::connect(context.stop, &StopRequest::requested, &session, &LinkSession::cancel,
                         Qt::UniqueConnection); // a session opened again keeps one
    return ExitDone;
}

int ask(Context &context, const Options &options, LinkSession &session, const QByteArray &request,
        LinkFrame::Message expected, LinkFrame::Evaluation &answer, const QString &failureNote)
{
    const Exchange e = session.exchange(request, expected, options.timeoutMs);
    if (!e.ok()) {
        complain(context, e.message + failureNote);
        return ExitLink;
    }
    answer = e.evaluation;
    return ExitDone;
}

int run(const QStringList &arguments, Context &context)
{
    // The station reads its own words.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("station")) {
        const StationArgsParse parsed = parseStationArguments(arguments.mid(1));
        if (!parsed.error.isEmpty()) {
            complain(context, parsed.error);
            return ExitUsage;
        }
        if (parsed.help) {
            writeOut(context, stationUsage());
            return ExitDone;
        }
        return station(context, parsed.args);
    }
    const Parsed parsed = parseArguments(arguments);
    if (!parsed.error.isEmpty()) {
        complain(context, parsed.error);
        return ExitUsage;
    }
    const Options &options = parsed.options;
    switch (options.command) {
    case Command::Help:
        writeOut(context, helpText());
        return ExitDone;
    case Command::Version:
        writeOut(context, QStringLiteral("tessamo-cli %1\n").arg(QLatin1String(TESSAMO_VERSION)));
        return ExitDone;
    case Command::Ports:
        return ports(context, options);
    case Command::Status:
        return options.all ? statusAll(context, options) : statusOne(context, options);
    case Command::Watch:
        return watch(context, options);
    case Command::ConfigGet:
        return configGet(context, options);
    case Command::ConfigSet:
        return configSet(context, options);
    case Command::ConfigSave:
        return configSave(context, options);
    case Command::ConfigLoad:
        return configLoad(context, options);
    }
    return ExitUsage;
}

} // namespace Cli
