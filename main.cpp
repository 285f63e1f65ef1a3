#include "core_helper/appinit.h"
#include "core_helper/qthelper.h"
#include "form/frmmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QtHelper::prepareApplication(false, false, true);
    QApplication a(argc, argv);
    AppInit::instance()->start();

    QtHelper::setAppFont(12);
    QtHelper::setLocaleCodec(true);
    QtHelper::loadStyleSheet(":/qss/blacksoft.css");

    auto *w = new frmMain;
    w->resize(800, 600);
    QtHelper::centerOnScreen(w);
    w->show();

    const int result = a.exec();
    delete w;
    return result;
}
