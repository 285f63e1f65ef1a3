// tessamo-cli: the board's status, a status log and its parameters from the command line,
// for scripts and production lines. The commands live in the tessamo_cli library.

#include "link/process/stdstreams.h"
#include "tools/cli/commands.h"
#include "tools/cli/fdwrite.h"
#include "tools/cli/stop.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // The standard streams first, or the signals' socket pair would take their numbers.
    openMissingStdStreams();
    Cli::catchStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessamo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAMO_VERSION));

    Cli::StopRequest stop;
    Cli::installStopSignals(&stop);

    // Every write of data is checked and gives up on a stop; messages are written as they
    // can be.
    Cli::FdDevice outDevice(STDOUT_FILENO, [&stop] { return stop.isUrgent(); });
    Cli::FdDevice errDevice(STDERR_FILENO, nullptr);
    QTextStream out(&outDevice);
    QTextStream err(&errDevice);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");

    Cli::Context context;
    context.out = &out;
    context.err = &err;
    context.stop = &stop;
    return Cli::run(app.arguments().mid(1), context);
}
