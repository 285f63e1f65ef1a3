#pragma once

// How a program starts the window, in the order start-up needs, split where the
// application object is made:
//
//   WindowStartup::findDisplay(name, argc, argv)   or end with 1: the window has nowhere to go
//   WindowStartup::prepareApplication();   before the QApplication exists
//   QApplication app(argc, argv);
//   WindowStartup::configureApplication(); its event filter, font, codec and style sheet
//   auto window = WindowStartup::showWindow(ports);   made, sized, centred, shown
//
// The tessamo program, the demo, the bench's child, the soak and the tests' windows all
// start this way, so they show the window as it is shipped.

#include "core_helper/displaycheck.h"
#include "link/ports/portsource.h"

#include <QSize>

#include <memory>

class frmMain;
class QWidget;

namespace WindowStartup {

// The size the window is made with; its layout's minimum may make it larger.
constexpr QSize StartSize {800, 600};

// Process-level settings that the QApplication reads when it is made.
void prepareApplication();
// The application's settings, which widgets made afterwards take up: the style sheet comes
// before the window, so the window is not restyled once built.
void configureApplication();

// Sizes the window to StartSize, centres it on the screen under the cursor, then keeps its
// top-left corner inside that screen's free area (a window larger than the area would
// otherwise have its title bar out of reach). Anything else about where the window goes
// belongs here too.
void placeWindow(QWidget &window);
// The window, made with `ports` as its discovery's source (the system's serial ports when
// empty), placed and shown.
std::unique_ptr<frmMain> showWindow(PortSource ports = PortSource());

} // namespace WindowStartup
