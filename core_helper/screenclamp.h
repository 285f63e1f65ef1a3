#pragma once

// A window larger than the screen's free area, centred, has its title bar above the screen,
// and a frameless window cannot then be moved back. Start-up calls this right after
// centring, so that the top-left corner, and with it the title bar, stays reachable.

#include <QPoint>
#include <QRect>

class QWidget;

// `topLeft` moved the least distance needed to lie inside `area`.
QPoint topLeftInside(const QPoint &topLeft, const QRect &area);

// The window's top-left corner kept inside the free area of the screen it was centred on.
void keepTopLeftOnScreen(QWidget *window);
