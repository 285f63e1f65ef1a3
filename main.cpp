#include "core_helper/stopsignals.h"
#include "form/frmmain.h"
#include "form/windowstartup.h"
#include "link/process/stdstreams.h"

#include <QApplication>
#include <QCommandLineParser>

namespace {

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("tessamo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
}

// Prints and ends the program for --help, --version and a command line it does not take.
void parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The maintenance window for a battery module's management board: it finds the board "
        "on USB by its identifiers (2E88:4603), shows the pack's status and reads and writes "
        "its parameters. It needs a display: a desktop session, ssh -X, or xvfb-run."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        parser.showHelp(2);
}

} // namespace

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    catchStopSignalsForWindow();
    // --help and --version need no display, so no GUI application is made for them.
    if (WindowStartup::asksOnlyForText(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameTheProgram();
        parseOptions(app);
        return 0;
    }
    if (!WindowStartup::findDisplay("tessamo", argc, argv))
        return 1;
    // The window draws nothing with OpenGL, yet under X the platform would load the OpenGL
    // stack for it (tens of MB and ms with a software renderer). A value of the user's own,
    // even an empty one, is left as it is.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    WindowStartup::prepareApplication();
    QApplication a(argc, argv);
    nameTheProgram();
    parseOptions(a);
    WindowStartup::configureApplication();

    const std::unique_ptr<frmMain> window = WindowStartup::showWindow();
    closeOnStopSignals(window.get());
    return a.exec();
}
