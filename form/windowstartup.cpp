#include "form/windowstartup.h"

#include "core_helper/appinit.h"
#include "core_helper/qthelper.h"
#include "core_helper/screenclamp.h"
#include "form/frmmain.h"

namespace WindowStartup {

void prepareApplication()
{
    QtHelper::prepareApplication(false, false, true);
}

void configureApplication()
{
    AppInit::instance()->start();
    QtHelper::setAppFont(12);
    QtHelper::setLocaleCodec(true);
    QtHelper::loadStyleSheet(":/qss/blacksoft.css");
}

void placeWindow(QWidget &window)
{
    // The constructor has put the layout's minimum in force, so the size centred here is
    // the size shown.
    window.resize(StartSize);
    QtHelper::centerOnScreen(&window);
    keepTopLeftOnScreen(&window);
}

std::unique_ptr<frmMain> showWindow(PortSource ports)
{
    auto window = std::make_unique<frmMain>();
    if (ports)
        window->setPortSource(std::move(ports));
    placeWindow(*window);
    window->show();
    return window;
}

} // namespace WindowStartup
