#include "core_helper/appinit.h"
#include "core_helper/qthelper.h"
#include "core_helper/screenclamp.h"
#include "core_helper/stopsignals.h"
#include "form/frmmain.h"
#include "link/stdstreams.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    // The window draws nothing with OpenGL, yet under X the platform would load the OpenGL
    // stack for it (tens of MB and ms with a software renderer). A value of the user's own,
    // even an empty one, is left as it is.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    QtHelper::prepareApplication(false, false, true);
    QApplication a(argc, argv);
    AppInit::instance()->start();

    QtHelper::setAppFont(12);
    QtHelper::setLocaleCodec(true);
    QtHelper::loadStyleSheet(":/qss/blacksoft.css");

    auto *w = new frmMain;
    w->resize(800, 600);
    QtHelper::centerOnScreen(w);
    keepTopLeftOnScreen(w);
    w->show();
    closeOnStopSignals(w);

    const int result = a.exec();
    delete w;
    return result;
}
