/*
 * Clamps only a window's top-left corner to the free screen area, so its right and bottom edges
 * may still overhang.
 */
#include "core_helper/screenclamp.h"

#include "core_helper/qthelper.h"

#include <QWidget>

#include <algorithm>

QPoint topLeftInside(const QPoint &topLeft, const QRect &area)
{
    // An empty QRect has right() < left() or bottom() < top(), bounds std::clamp must not get.
    if (area.isEmpty())
        return topLeft;
    return QPoint(std::clamp(topLeft.x(), area.left(), area.right()),
                  std::clamp(topLeft.y(), area.top(), area.bottom()));
}

void keepTopLeftOnScreen(QWidget *window)
{
    // The area centerOnScreen centres on.
    const QRect area = QtHelper::cursorScreenRect(true, false);
    const QPoint kept = topLeftInside(window->pos(), area);
    if (kept != window->pos())
        window->move(kept);
}
