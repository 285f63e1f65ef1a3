// tessamo-station: the line operator's window over the station's engine.

#include "core_helper/displaycheck.h"
#include "link/ports/portsource.h"
#include "link/process/stopsignals.h"
#include "tools/cli/stationwindow/stationwindow.h"

#include <QApplication>
#include <QFile>
#include <QTranslator>

#include <csignal>
#include <cstdio>

// Parses the command line, looks for a display and runs the station window until it closes. Each
// stage needs the one before it: wrong words or a missing display end the process before
// QApplication exists, and the translator goes in before the window, whose constructor already
// translates its texts. The exit code is 0 after help, 2 for bad arguments, 1 without a display,
// else the event loop's.
int main(int argc, char *argv[])
{
    // Before anything else: a stop sent right after the start is not lost.
    catchStopSignals({SIGTERM, SIGINT}, SecondSignal::Delivered);
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    const Cli::OwnParse<Station::WindowArgs> parsed = Station::parseWindowArguments(words);
    // Help is looked at first, as the parser can report it together with an error from a later
    // word.
    if (parsed.help) {
        std::fputs(qPrintable(Station::windowUsage()), stdout);
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "tessamo-station: %s\n%s", qPrintable(parsed.error),
                     qPrintable(Station::windowUsage()));
        return 2;
    }
    if (!WindowStartup::findDisplay("tessamo-station", argc, argv))
        return 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessamo-station"));
    QTranslator translator;
    if (Station::chooseLanguage(parsed.args.language) == QLatin1String("en")
        && translator.load(QStringLiteral(":/station/station_en.qm")))
        QApplication::installTranslator(&translator);
    Station::applyLook();

    Station::StationWindow window(parsed.args, systemPorts);
    // A stop signal takes the same way as the window's close button, so boards under way finish
    // first.
    deliverStopSignals(
        &window, [&window] { window.close(); }, {SIGTERM, SIGINT}, SecondSignal::Delivered);
    QObject::connect(&window, &Station::StationWindow::closingStarted, [](int running) {
        std::fprintf(stderr,
                     "tessamo-station: closing: %d board(s) in progress finish first (a second "
                     "close ends at once)\n",
                     running);
    });
    window.resize(1280, 800);
    if (parsed.args.fullscreen)
        window.showFullScreen();
    else
        window.show();
    // On false the window stays open with the reasons on it, so the event loop runs either way.
    window.start();
    return app.exec();
}
