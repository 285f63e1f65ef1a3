// tessamo-cli: the board's status, a status log and its parameters from the command line,
// for scripts and production lines. The commands live in the tessamo_cli library.

#include "link/stdstreams.h"
#include "tools/cli/commands.h"
#include "tools/cli/stop.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>

#include <cstdio>

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessamo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAMO_VERSION));

    QFile outFile;
    QFile errFile;
    outFile.open(stdout, QIODevice::WriteOnly);
    errFile.open(stderr, QIODevice::WriteOnly);
    QTextStream out(&outFile);
    QTextStream err(&errFile);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");

    Cli::StopRequest stop;
    Cli::installStopSignals(&stop);

    Cli::Context context;
    context.out = &out;
    context.err = &err;
    context.stop = &stop;
    return Cli::run(app.arguments().mid(1), context);
}
