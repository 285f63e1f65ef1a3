/*
 * Draws the main menu's pictures at 256 pixels on a 64-unit grid, a scale of 4, and one wide text
 * picture. The square ones call roundSquare() first and then draw on top, so the order of calls is
 * the stacking order. The text picture has no such ground and stays transparent around its
 * letters. drawMenuPictures() runs both groups, neither of which depends on the other.
 */
#include "tools/artgen/canvas.h"
#include "tools/artgen/pictures.h"
#include "tools/artgen/shapes.h"

#include <QtMath>

namespace artgen {

namespace {

void drawNavigationPictures()
{
    const QColor grey(126, 134, 140);
    render("image/main_data.png", 256, 256, 64, [grey](QPainter &p) {
        roundSquare(p, grey);
        p.setPen(roundPen(red, 4.2));
        p.drawPath(polyline({{20, 29}, {25.5, 34.5}, {35, 22}}));
        // Drawn after the tick. The ring's stroke reaches 16.25 from its centre and the handle
        // starts about 15.6 from it, so the two join without a gap.
        strokePath(p, ellipse(QPointF(28, 28), 14, 14), white, 4.5);
        p.setPen(roundPen(white, 7));
        p.drawLine(QPointF(39, 39), QPointF(50, 50));
    });

    render("image/main_help.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(38, 120, 214));
        strokePath(p, roundRect(QRectF(12, 13, 40, 38), 3), white, 3);
        fillPath(p, roundRect(QRectF(12, 13, 40, 8), 3), white);
        p.setPen(QPen(white, 2.5));
        p.drawLine(QPointF(32, 21), QPointF(32, 49));
        p.setPen(roundPen(white, 2.5));
        // Text lines at y 27, 33, 39 and 45. Long and short alternate, in opposite order on the
        // two pages: 10 units left with 7 right, then 7 with 10.
        for (int i = 0; i < 4; ++i) {
            const qreal y = 27 + i * 6;
            p.drawLine(QPointF(17, y), QPointF(i % 2 ? 24 : 27, y));
            p.drawLine(QPointF(37, y), QPointF(i % 2 ? 47 : 44, y));
        }
    });

    render("image/main_config.png", 256, 256, 64, [grey](QPainter &p) {
        roundSquare(p, grey);
        fillPath(p, gear(), white);
    });
}

void drawOtherImages()
{
    render("image/main_company.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(214, 48, 49));
        strokePath(p, ellipse(QPointF(32, 32), 19, 19), white, 3);
        fillPath(p, star(QPointF(32, 33), 13, 5.5), white);
    });

    render("image/main_main.png", 256, 256, 64, [](QPainter &p) {
        const QColor c(39, 174, 96);
        roundSquare(p, c);
        fillPath(p, shield(QRectF(15, 10, 34, 44)), white);
        // The tick takes a slightly darker shade of the ground colour, so it follows when `c` is
        // changed.
        p.setPen(roundPen(c.darker(110), 4));
        p.drawPath(polyline({{24, 32}, {30, 38}, {41, 25}}));
    });

    render("image/main_about.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(93, 173, 226));
        // The parts are merged into one outline, because overlapping subpaths would leave holes
        // under the path's default odd-even fill. Both outer circles and the bar end at y 44,
        // which gives the flat base.
        QPainterPath cloud = ellipse(QPointF(24, 35), 9, 9);
        cloud = cloud.united(ellipse(QPointF(35, 28), 12, 12));
        cloud = cloud.united(ellipse(QPointF(45, 36), 8, 8));
        cloud = cloud.united(roundRect(QRectF(15, 34, 38, 10), 5));
        fillPath(p, cloud, white);
    });

    render("image/main_exit.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(146, 27, 27));
        p.setPen(roundPen(white, 4.5));
        p.setBrush(Qt::NoBrush);
        // Angles are sixteenths of a degree, counter-clockwise from three o'clock. Starting at 125
        // and sweeping 290 ends at 55, leaving a 70-degree gap at the top for the vertical line.
        p.drawArc(QRectF(15, 16, 34, 34), 125 * 16, 290 * 16);
        p.drawLine(QPointF(32, 12), QPointF(32, 31));
    });

    render("image/main_person.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(46, 134, 222));
        fillPath(p, ellipse(QPointF(32, 23), 9.5, 9.5), white);
        QPainterPath shoulders;
        // The curves meet at (32, 35) with level control points on both sides, so there is no
        // kink. The head ends at y 32.5, leaving a gap of 2.5.
        shoulders.moveTo(13, 52);
        shoulders.cubicTo(13, 38, 22, 35, 32, 35);
        shoulders.cubicTo(42, 35, 51, 38, 51, 52);
        shoulders.closeSubpath();
        fillPath(p, shoulders, white);
    });

    // The 40 units span the height, the smaller side, so the scale is 1 and the text box keeps a
    // margin of 6 on all sides. The last argument of textIn() picks the Chinese font.
    render("image/bg_novideo.png", 120, 40, 40, [](QPainter &p) {
        // 40 units high, 120 wide
        fillPath(p,
                 textIn(QString::fromUtf8("\u6682\u65e0\u89c6\u9891"), QRectF(6, 6, 108, 28), true),
                 QColor(58, 142, 230));
    });
}

} // namespace

void drawMenuPictures()
{
    drawNavigationPictures();
    drawOtherImages();
}

} // namespace artgen
