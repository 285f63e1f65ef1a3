#pragma once

// The application's look from a style sheet file: the window's and the operator's window's
// one way in. Qt Widgets only, so that programs other than the main window share it.

#include <QString>

namespace StyleSheet {

// The file's whitespace-separated words joined by line feeds; empty if it can't be opened.
QString readText(const QString &path);
// Application palette (from the colour at characters 20..26) and style sheet; an empty or
// unreadable file changes nothing, an invalid colour leaves the palette alone.
void load(const QString &path);

} // namespace StyleSheet
