// config get, set, save and load.

#include "tools/cli/commands.h"
#include "tools/cli/configedit.h"
#include "tools/cli/format.h"
#include "tools/cli/session.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace Cli {

namespace {

int refuse(Context &context, const QStringList &errors, const QString &consequence)
{
    for (const QString &e : errors)
        complain(context, e);
    complain(context, consequence);
    return ExitUsage;
}

int refuseInput(Context &context, const QStringList &errors)
{
    return refuse(context, errors, QStringLiteral("nothing was sent"));
}

int writeAndVerify(Context &context, const Options &options, LinkSession &session,
                   const WritePlan &plan)
{
    const LinkFrame::ConfigRecord &sent = plan.judgement.record;
    LinkFrame::Evaluation ack;
    if (const int code
        = ask(context, options, session, LinkFrame::configWrite(sent), LinkFrame::Message::WriteAck,
              ack, QStringLiteral("; the write may or may not have been kept")))
        return code;
    if (ack.writeResult != 0) {
        complain(
            context,
            QStringLiteral("the board refused the parameters (result %1)").arg(ack.writeResult));
        return ExitRefused;
    }
    LinkFrame::Evaluation readBack;
    if (const int code = ask(context, options, session, LinkFrame::configReadRequest(),
                             LinkFrame::Message::ConfigResponse, readBack))
        return code;
    const QStringList differences = compareReadBack(sent, readBack.config);
    if (!differences.isEmpty()) {
        complain(context, QStringLiteral("the board took the write, but reads back otherwise:"));
        for (const QString &d : differences)
            complain(context, d);
        return ExitReadBack;
    }
    writeOut(
        context,
        QStringLiteral("written and read back: %1 %2 as sent\n")
            .arg(plan.changes.size())
            .arg(plan.changes.size() == 1 ? QStringLiteral("change") : QStringLiteral("changes")));
    return ExitDone;
}

// Opens the board and reads its configuration; 0 or the exit code after a message.
int openAndRead(Context &context, const Options &options, LinkSession &session,
                LinkFrame::ConfigRecord &config)
{
    if (const int code = openBoard(context, options, session, false))
        return code;
    LinkFrame::Evaluation answer;
    const int code = ask(context, options, session, LinkFrame::configReadRequest(),
                         LinkFrame::Message::ConfigResponse, answer);
    config = answer.config;
    return code;
}

// What config set and config load share once their keys are known to be whole numbers.
int applyAssignments(Context &context, const Options &options, const QList<Assignment> &given)
{
    LinkSession session;
    LinkFrame::ConfigRecord current;
    if (const int code = openAndRead(context, options, session, current))
        return code;
    const WritePlan plan = planWrite(current, given);
    if (!plan.judgement.passed())
        return refuse(context, plan.failures, QStringLiteral("no write was sent"));
    const QStringList lines = changeLines(plan);
    if (!lines.isEmpty())
        writeOut(context, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    if (plan.changes.isEmpty()) {
        writeOut(context, QStringLiteral("nothing to change: the board holds these values\n"));
        return ExitDone;
    }
    if (options.dryRun) {
        writeOut(context, QStringLiteral("dry run: nothing sent\n"));
        return ExitDone;
    }
    return writeAndVerify(context, options, session, plan);
}

} // namespace

int configGet(Context &context, const Options &options)
{
    LinkSession session;
    LinkFrame::ConfigRecord config;
    if (const int code = openAndRead(context, options, session, config))
        return code;
    writeOut(context,
             options.json ? QString::fromUtf8(QJsonDocument(configJson(config)).toJson())
                          : configText(config));
    return ExitDone;
}

int configSet(Context &context, const Options &options)
{
    const Assignments parsed = parseAssignments(options.assignments);
    if (!parsed.errors.isEmpty())
        return refuseInput(context, parsed.errors);
    return applyAssignments(context, options, parsed.items);
}

int configSave(Context &context, const Options &options)
{
    const bool toStdout = options.file == QLatin1String("-");
    // Opened first: a file that cannot be written is known before the board is asked.
    QSaveFile file(options.file);
    if (!toStdout && !file.open(QIODevice::WriteOnly)) {
        complain(context,
                 QStringLiteral("cannot write %1: %2").arg(options.file, file.errorString()));
        return ExitUsage;
    }
    LinkSession session;
    LinkFrame::ConfigRecord config;
    if (const int code = openAndRead(context, options, session, config))
        return code;
    const QByteArray json = QJsonDocument(configJson(config)).toJson();
    if (toStdout) {
        writeOut(context, QString::fromUtf8(json));
        return ExitDone;
    }
    if (file.write(json) != json.size() || !file.commit()) {
        complain(context,
                 QStringLiteral("cannot write %1: %2").arg(options.file, file.errorString()));
        return ExitUsage;
    }
    return ExitDone;
}

int configLoad(Context &context, const Options &options)
{
    QFile file(options.file);
    const bool opened = options.file == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                           : file.open(QIODevice::ReadOnly);
    if (!opened) {
        complain(context,
                 QStringLiteral("cannot read %1: %2").arg(options.file, file.errorString()));
        return ExitUsage;
    }
    const Assignments parsed = parseConfigFile(file.readAll(), options.file);
    if (!parsed.errors.isEmpty())
        return refuseInput(context, parsed.errors);
    return applyAssignments(context, options, parsed.items);
}

} // namespace Cli
