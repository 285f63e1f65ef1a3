// The real window against a simulated battery module on a pseudo-terminal, for anyone
// without a board; or, with --port, against a given serial device or pseudo-terminal (or a
// symbolic link to one) that is listed as if it carried the board's USB identifiers.

#include "board/boardports.h"
#include "board/simboard.h"
#include "core_helper/stopsignals.h"
#include "form/frmmain.h"
#include "form/windowstartup.h"
#include "link/process/stdstreams.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <cstdlib>

namespace {

struct DemoOptions
{
    QString port; // empty: a simulated module of our own
    int cells = 4;
    int batteryType = 1;
};

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("tessamo-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
}

[[noreturn]] void refuse(const QString &message)
{
    QTextStream(stderr) << "tessamo-demo: " << message << Qt::endl;
    std::exit(2);
}

int numberOption(const QCommandLineParser &parser, const QString &name, int low, int high)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        refuse(
            QStringLiteral("--%1 wants a whole number from %2 to %3").arg(name).arg(low).arg(high));
    return value;
}

DemoOptions parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The tessamo window against a live simulated battery module on a pseudo-terminal, or "
        "against the serial device given with --port."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("port"),
         QStringLiteral("Attach to this serial device or pseudo-terminal instead of a simulated "
                        "module. A symbolic link (tessamo-board --link) is followed anew on "
                        "every search, so a board that comes back elsewhere is found again."),
         QStringLiteral("path")},
        {QStringLiteral("cells"), QStringLiteral("Cells in series of the simulated pack (1-6)."),
         QStringLiteral("count"), QStringLiteral("4")},
        {QStringLiteral("type"),
         QStringLiteral("Battery type of the simulated pack: 1 ternary lithium (default), 2 "
                        "lithium iron phosphate."),
         QStringLiteral("n"), QStringLiteral("1")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    DemoOptions options;
    options.port = parser.value(QStringLiteral("port"));
    options.cells = numberOption(parser, QStringLiteral("cells"), 1, LinkFrame::MaxCells);
    options.batteryType = numberOption(parser, QStringLiteral("type"), 1, 2);
    return options;
}

// A live pack on a pseudo-terminal of its own.
bool startBoard(SimBoard &board, const DemoOptions &options)
{
    board.setConfig(SimBoard::defaultConfig(quint8(options.batteryType)));
    board.setCellCount(options.cells);
    board.setLive(true);
    return board.start();
}

} // namespace

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    catchStopSignalsForWindow();
    // --help and --version are answered before the GUI application exists, which would want
    // a display. The rest waits for it, since it takes Qt's own options (-platform ...) out.
    if (WindowStartup::asksOnlyForText(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameTheProgram();
        parseOptions(app); // prints and ends the program
        return 0;
    }
    if (!WindowStartup::findDisplay("tessamo-demo", argc, argv))
        return 1;

    WindowStartup::prepareApplication();
    QApplication app(argc, argv);
    nameTheProgram();
    const DemoOptions options = parseOptions(app);
    WindowStartup::configureApplication();

    QTextStream out(stdout);
    SimBoard board;
    PortSource source;
    if (!options.port.isEmpty()) {
        source = boardAtPath(options.port);
        out << "attaching to " << options.port << Qt::endl;
    } else {
        if (!startBoard(board, options)) {
            QTextStream(stderr) << "cannot open a pseudo-terminal" << Qt::endl;
            return 1;
        }
        source = boardLikePortSource(
            [&board] { return board.isRunning() ? board.portName() : QString(); });
        out << "simulated module on " << board.portName() << Qt::endl;
    }

    const std::unique_ptr<frmMain> window = WindowStartup::showWindow(source);
    closeOnStopSignals(window.get());
    return app.exec();
}
