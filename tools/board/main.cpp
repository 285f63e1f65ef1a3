// tessamo-board: a simulated battery module on a pseudo-terminal (or a serial device), for
// working on the tool without a board. Every path it serves goes to stdout, one line each.

#include "board/simboard.h"
#include "link/process/stdstreams.h"
#include "link/process/stopsignals.h"
#include "tools/board/figuresfile.h"
#include "tools/board/options.h"
#include "tools/board/report.h"
#include "tools/board/session.h"

#include <QCoreApplication>

#include <csignal>

#include <memory>

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessamo-board"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
    const BoardOptions options = parseBoardOptions(app);

    SimBoard board;
    configureBoard(board, options);
    std::unique_ptr<FiguresFile> figures;
    if (!options.figures.isEmpty()) {
        figures = std::make_unique<FiguresFile>(board, options.figures);
        QString error;
        if (!figures->load(&error))
            die(error);
    }
    if (options.verbose)
        logRequests(board);
    // Before serving: a signal from then on must not leave the link behind.
    // Ends the event loop instead of the process, so the pseudo-terminals and links go.
    deliverStopSignals(
        &app, [] { QCoreApplication::quit(); }, {SIGINT, SIGTERM, SIGHUP}, SecondSignal::Delivered);
    BoardSession session(board, options);
    if (!session.start())
        return 1;
    return app.exec();
}
