#pragma once

// tessamo-cli's commands, run in the calling process: the program's main() hands over
// the system's ports and its standard streams, the tests their own.

#include "link/ports/portsource.h"
#include "link/wire/linkframe.h"
#include "tools/cli/options.h"
#include "tools/cli/portcheck.h"

#include <QTextStream>

namespace Cli {

constexpr const char *NoWriteSent = "; no write was sent";

class LinkSession;
class StopRequest;

struct Context
{
    PortSource portSource = systemPorts; // where boards are looked for without --port
    QTextStream *out = nullptr; // data
    QTextStream *err = nullptr; // messages
    StopRequest *stop = nullptr; // may be null
    QString udevRule = QLatin1String(DefaultUdevRule);

    // The ports to look among; none without a source.
    QList<PortCandidate> ports() const
    {
        return portSource ? portSource() : QList<PortCandidate>();
    }
};

// `arguments` without the program name; returns the exit code.
int run(const QStringList &arguments, Context &context);

// Shared by the commands.
// `text` as it is, flushed; 0, or 1 after saying why it could not be written (or that a
// stop came first, followed by `stopNote`: what went to the board; a null note: no word of
// the stop, which the command reports as it does).
int writeOut(Context &context, const QString &text,
             const QString &stopNote = QLatin1String(NoWriteSent));
// A wait of the command gives up: an urgent stop request came.
bool stopUrgent(const Context &context);
void complain(Context &context, const QString &message); // "tessamo-cli: message\n"
// Opens --port or the one free board; 0 or the exit code after a message (none when
// context.err is null).
int openBoard(Context &context, const Options &options, LinkSession &session, bool offerAll);
// One request and its answer; 0 or the exit code after a message, which `failureNote`
// ends (when empty, a stop says that no write was sent).
int ask(Context &context, const Options &options, LinkSession &session, const QByteArray &request,
        LinkFrame::Message expected, LinkFrame::Evaluation &answer,
        const QString &failureNote = QString());

// The rows of the command table.
int ports(Context &context, const Options &options);
int status(Context &context, const Options &options);
// The configuration commands (configcommands.cpp).
int configGet(Context &context, const Options &options);
int configSet(Context &context, const Options &options);
int configSave(Context &context, const Options &options);
int configLoad(Context &context, const Options &options);
// watch (watch.cpp).
int watch(Context &context, const Options &options);

} // namespace Cli
