/*
 * Draws the style sheet's small grey marks at 40 by 40 pixels on a 40-unit grid, so one unit is
 * one pixel. Radio buttons and check boxes are drawn twice by one loop, which changes only the
 * colour and the file name's ending. The directional arrows come from a table of unit vectors and
 * the calendar arrows from a sign, so each shape is described once. render() runs its callback
 * before returning, which lets the direction loop capture its locals by reference.
 */
#include "tools/artgen/canvas.h"
#include "tools/artgen/pictures.h"

namespace artgen {

void drawIndicators()
{
    const QColor light(220, 220, 220);
    const QColor dim(110, 110, 110);
    const QString dir = "qss/blacksoft/";

    for (bool disabled : {false, true}) {
        const QColor c = disabled ? dim : light;
        const QString tail = disabled ? "_disable.png" : ".png";
        // Radius 15 plus half the pen reaches 16.75 from the centre, leaving 3.25 units clear at
        // the edge.
        render(dir + "radiobutton_unchecked" + tail, 40, 40, 40,
               [c](QPainter &p) { strokePath(p, ellipse(QPointF(20, 20), 15, 15), c, 3.5); });
        render(dir + "radiobutton_checked" + tail, 40, 40, 40, [c](QPainter &p) {
            strokePath(p, ellipse(QPointF(20, 20), 15, 15), c, 3.5);
            fillPath(p, ellipse(QPointF(20, 20), 7.5, 7.5), c);
        });
        render(dir + "checkbox_unchecked" + tail, 40, 40, 40,
               [c](QPainter &p) { strokePath(p, roundRect(QRectF(5, 5, 30, 30), 5), c, 3.5); });
        render(dir + "checkbox_checked" + tail, 40, 40, 40, [c](QPainter &p) {
            strokePath(p, roundRect(QRectF(5, 5, 30, 30), 5), c, 3.5);
            strokePath(p, polyline({{11.5, 20.5}, {17.5, 26.5}, {28.5, 13.5}}), c, 4.2);
        });
        render(dir + "checkbox_parcial" + tail, 40, 40, 40, [c](QPainter &p) {
            strokePath(p, roundRect(QRectF(5, 5, 30, 30), 5), c, 3.5);
            fillPath(p, roundRect(QRectF(12.5, 12.5, 15, 15), 2), c);
        });
    }

    // One of dx and dy is zero and the other is 1 or -1, as arrowHead() expects. y grows
    // downwards, so "top" is -1.
    struct Way
    {
        const char *name;
        qreal dx, dy;
    };
    const Way ways[] = {{"top", 0, -1}, {"bottom", 0, 1}, {"left", -1, 0}, {"right", 1, 0}};
    for (const Way &w : ways) {
        // For "top" the tip is (20, 12) and the base runs from (7, 27) to (33, 27).
        render(dir + "add_" + w.name + ".png", 40, 40, 40, [&](QPainter &p) {
            fillPath(p, arrowHead(QPointF(20 + w.dx * 8, 20 + w.dy * 8), w.dx, w.dy, 15, 13),
                     light);
        });
        render(dir + "arrow_" + w.name + ".png", 40, 40, 40, [&](QPainter &p) {
            // An open chevron with the tip listed second, so the bend gets a round join. "top"
            // goes from (30, 25) over (20, 15) to (10, 25).
            const QPointF tip(20 + w.dx * 5, 20 + w.dy * 5);
            const QPointF back(tip.x() - w.dx * 10, tip.y() - w.dy * 10);
            const QPointF side(-w.dy * 10, w.dx * 10);
            strokePath(p, polyline({back + side, tip, back - side}), light, 4.5);
        });
    }

    render(dir + "branch_open.png", 40, 40, 40, [light](QPainter &p) {
        p.setPen(roundPen(light, 4.5));
        p.drawLine(QPointF(9, 20), QPointF(31, 20));
        p.drawLine(QPointF(20, 9), QPointF(20, 31));
    });
    render(dir + "branch_close.png", 40, 40, 40, [light](QPainter &p) {
        p.setPen(roundPen(light, 4.5));
        p.drawLine(QPointF(9, 20), QPointF(31, 20));
    });
    render(dir + "menu_checked.png", 40, 40, 40, [light](QPainter &p) {
        strokePath(p, polyline({{8, 21}, {16, 29}, {32, 11}}), light, 5);
    });
    for (qreal side : {-1.0, 1.0}) {
        render(dir + (side < 0 ? "calendar_prevmonth.png" : "calendar_nextmonth.png"), 40, 40, 40,
               [light, side](QPainter &p) {
                   // `side` mirrors the arrow about x = 20: -1 runs the shaft from 32 to 8 and
                   // puts the head's point at (8, 20).
                   p.setPen(roundPen(light, 4.5));
                   p.setBrush(Qt::NoBrush);
                   p.drawLine(QPointF(20 - side * 12, 20), QPointF(20 + side * 12, 20));
                   p.drawPath(
                       polyline({{20 + side * 2, 11}, {20 + side * 12, 20}, {20 + side * 2, 29}}));
               });
    }
}

} // namespace artgen
