#pragma once

// What every window program checks before its QApplication exists: whether it only prints
// text, and whether it has a display to go to. Qt Core and xcb only, so that programs other
// than the main window share it.

namespace WindowStartup {

// Whether the command line only asks for text (--help, --version), which needs no display.
bool asksOnlyForText(int argc, char *argv[]);

// Before the QApplication exists: whether the window has a display to go to. When it has
// none, one line on standard error, under the program's name, says what is missing and what
// to do; Qt itself would abort with a message that sends the user the wrong way. A platform
// chosen by the user (QT_QPA_PLATFORM, -platform) other than X is left to Qt.
bool findDisplay(const char *program, int argc, char *argv[]);

} // namespace WindowStartup
