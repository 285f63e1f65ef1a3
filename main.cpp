#include "core_helper/stopsignals.h"
#include "form/frmmain.h"
#include "form/windowstartup.h"
#include "link/process/stdstreams.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    // The window draws nothing with OpenGL, yet under X the platform would load the OpenGL
    // stack for it (tens of MB and ms with a software renderer). A value of the user's own,
    // even an empty one, is left as it is.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    WindowStartup::prepareApplication();
    QApplication a(argc, argv);
    WindowStartup::configureApplication();

    const std::unique_ptr<frmMain> window = WindowStartup::showWindow();
    closeOnStopSignals(window.get());
    return a.exec();
}
