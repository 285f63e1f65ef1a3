/*
 * Draws the orange status pictures, the green parameter pictures and the two connection pictures,
 * all on a 64-unit grid. Shapes used in both colours, such as batteryWithBolt() and
 * circularArrows(), take the colour as an argument. Where only a letter or a direction differs, a
 * local function returns the callback that render() then runs. Fills come before the marks laid
 * over them, since later calls cover earlier ones. Only the connection pictures are 256 pixels, a
 * scale of 4; the others have one pixel per unit.
 */
#include "tools/artgen/canvas.h"
#include "tools/artgen/pictures.h"
#include "tools/artgen/shapes.h"

#include <QtMath>

namespace artgen {

void drawStatusPictures()
{
    const auto letterBox = [](const QColor &c, const QString &letter) {
        // Copies the colour and letter, because the outer function's parameters are gone by the
        // time render() calls this.
        return [c, letter](QPainter &p) {
            filledBox(p, c);
            fillPath(p, textIn(letter, QRectF(17, 15, 30, 34)), white);
        };
    };
    render("mypic/voltage.png", 64, 64, 64, letterBox(orange, "V"));
    render("mypic/batVol.png", 64, 64, 64, letterBox(orange, "A"));

    render("mypic/pack.png", 64, 64, 64, [](QPainter &p) {
        // The two terminals end at y 21 and the body starts at 18, so their rounded lower corners
        // vanish into it.
        fillPath(p, roundRect(QRectF(11, 12, 12, 9), 2), orange);
        fillPath(p, roundRect(QRectF(41, 12, 12, 9), 2), orange);
        fillPath(p, roundRect(QRectF(4, 18, 56, 36), 5), orange);
        p.setPen(QPen(white, 4, Qt::SolidLine, Qt::FlatCap));
        // The plus is centred on x 17 and the minus on 47, each directly below its terminal.
        p.drawLine(QPointF(11, 30), QPointF(23, 30));
        p.drawLine(QPointF(17, 24), QPointF(17, 36));
        p.drawLine(QPointF(41, 30), QPointF(53, 30));
        fillPath(p, bolt(QRectF(25, 25, 14, 25)), white);
    });

    render("mypic/totalCapcity.png", 64, 64, 64,
           [](QPainter &p) { batteryWithBolt(p, orange, 50); });

    render("mypic/remainCapcity.png", 64, 64, 64, [](QPainter &p) {
        // The fill is measured from the rectangle batteryOutline() returns, so it stays at half
        // when the outline is changed.
        const QRectF room = batteryOutline(p, QRectF(4, 16, 50, 32), orange);
        fillPath(p, roundRect(QRectF(room.left(), room.top(), room.width() / 2, room.height()), 2),
                 orange);
    });

    render("mypic/batPercent.png", 64, 64, 64, [](QPainter &p) {
        const QRectF room = batteryOutline(p, QRectF(4, 16, 50, 32), orange);
        // Takes 6 units off the left and right and 1 off the top and bottom; textIn() then fits
        // the sign into what is left.
        fillPath(p, textIn("%", room.adjusted(6, 1, -6, -1)), orange);
    });

    render("mypic/batTemperature.png", 64, 64, 64, [](QPainter &p) {
        const QRectF room = batteryOutline(p, QRectF(4, 16, 50, 32), orange);
        fillPath(p, textIn(QString::fromUtf8("\u00b0C"), room.adjusted(3, 1, -3, -1)), orange);
    });

    render("mypic/cycleCnt.png", 64, 64, 64, [](QPainter &p) { circularArrows(p, orange); });
    render("mypic/cellnum.png", 64, 64, 64, [](QPainter &p) { cellPack(p, orange); });

    for (int digit = 1; digit <= 6; ++digit) {
        // the sixth has a lower-case name
        const QString name = QString(digit == 6 ? "mypic/v%1.png" : "mypic/V%1.png").arg(digit);
        render(name, 64, 64, 64, [digit](QPainter &p) { letterV(p, digit, orange); });
    }

    render("mypic/1.png", 64, 64, 64, [](QPainter &p) {
        // Each battery is 22 high, so they span 7 to 29 and 35 to 57 with 6 units between them.
        for (qreal y : {7.0, 35.0}) {
            const QRectF room = batteryOutline(p, QRectF(5, y, 48, 22), orange);
            fillPath(
                p, roundRect(QRectF(room.left(), room.top(), room.width() * 0.7, room.height()), 1),
                orange);
        }
    });

    render("mypic/vol.png", 64, 64, 64, [](QPainter &p) {
        // The cap ends at y 10, inside the case's top stroke, which covers 6.75 to 11.25, so the
        // two join.
        fillPath(p, roundRect(QRectF(26, 4, 12, 6), 1.5), orange);
        strokePath(p, roundRect(QRectF(16, 9, 32, 51), 5), orange, 4.5);
        fillPath(p, textIn("V", QRectF(22, 14, 20, 18)), orange);
        // Bars start at 36, 43.5 and 51. The last ends at 56, just above the case's inner edge at
        // 57.75.
        for (int i = 0; i < 3; ++i)
            fillPath(p, roundRect(QRectF(22, 36 + i * 7.5, 20, 5), 1), orange);
    });
}

// The first picture is 68 by 64, but the scale follows the smaller side and stays 1. The 4 extra
// pixels are thus 4 extra units, matched by passing 54 instead of 50 to batteryWithBolt().
void drawParameterPictures()
{
    // 68 px wide: the same picture as the total capacity with a longer body
    render("mypic/shudownMax.png", 68, 64, 64, [](QPainter &p) { batteryWithBolt(p, green, 54); });

    render("mypic/setCycle.png", 64, 64, 64, [](QPainter &p) { circularArrows(p, green); });
    render("mypic/cellnum2.png", 64, 64, 64, [](QPainter &p) { cellPack(p, green); });

    render("mypic/tempRange.png", 64, 64, 64, [](QPainter &p) {
        // Tube and bulb are united so that the stroke follows their common outer edge; stroked
        // apart, they would show lines where they overlap.
        QPainterPath glass
            = roundRect(QRectF(22, 4, 16, 44), 8).united(ellipse(QPointF(30, 49), 11, 11));
        strokePath(p, glass, green, 4);
        fillPath(p, ellipse(QPointF(30, 49), 6.5, 6.5), green);
        // The column reaches down to y 48, inside the filled spot that starts at 42.5, so the two
        // read as one.
        fillPath(p, roundRect(QRectF(27, 18, 6, 30), 3), green);
        p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
        // Scale marks at y 10, 18, 26 and 34, alternately 11 and 6 units long.
        for (int i = 0; i < 4; ++i) {
            const qreal y = 10 + i * 8;
            p.drawLine(QPointF(43, y), QPointF(i % 2 ? 49 : 54, y));
        }
    });

    render("mypic/designCapcity.png", 64, 64, 64, [](QPainter &p) {
        // A closed diamond 52 wide and 24 high with its top corner at `y`.
        const auto layer = [](qreal y) {
            return polyline({{32, y}, {58, y + 12}, {32, y + 24}, {6, y + 12}}, true);
        };
        fillPath(p, layer(8), green);
        p.setPen(roundPen(green, 4.5));
        // fillPath() has left a green brush, and drawPath() would fill the open V shapes with it.
        // Only the front edges of the two lower layers are drawn.
        p.setBrush(Qt::NoBrush);
        for (qreal y : {30.0, 40.0})
            p.drawPath(polyline({{8, y}, {32, y + 11}, {56, y}}));
    });

    render("mypic/chargeMax.png", 64, 64, 64, [](QPainter &p) {
        filledBox(p, green);
        fillPath(p, textIn("A", QRectF(11, 17, 26, 30)), white);
        verticalArrow(p, 46, 14, 50, -1, white);
    });

    render("mypic/dischargeMax.png", 64, 64, 64, [](QPainter &p) {
        filledBox(p, green);
        fillPath(p, textIn("A", QRectF(11, 17, 26, 30)), white);
        fillPath(p, bolt(QRectF(38, 14, 16, 36)), white);
    });

    render("mypic/batType.png", 64, 64, 64, [](QPainter &p) {
        fillPath(p, roundRect(QRectF(26, 5, 12, 7), 2), green);
        QPainterPath body = roundRect(QRectF(17, 10, 30, 50), 6);
        fillPath(p, body, green);
        p.setPen(QPen(white.darker(104), 2.5));
        p.setBrush(Qt::NoBrush);
        // Sweeping 180 degrees from nine o'clock passes through the bottom, so this is the lower
        // half of a flat ellipse: it starts and ends at y 18 and dips to 22. The next arc repeats
        // it 32 units lower.
        p.drawArc(QRectF(17, 14, 30, 8), 180 * 16, 180 * 16);
        p.drawArc(QRectF(17, 46, 30, 8), 180 * 16, 180 * 16);
        p.setPen(QPen(white, 3.5, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(26, 34), QPointF(38, 34));
        p.drawLine(QPointF(32, 28), QPointF(32, 40));
    });

    // `dir` goes straight to verticalArrow(), so -1 gives overVol an arrow pointing up and +1
    // gives blowVol one pointing down.
    const auto shieldV = [](int dir) {
        return [dir](QPainter &p) {
            fillPath(p, shield(QRectF(7, 4, 50, 56)), green);
            fillPath(p, textIn("V", QRectF(14, 16, 22, 24)), white);
            verticalArrow(p, 44, 14, 42, dir, white);
        };
    };
    render("mypic/overVol.png", 64, 64, 64, shieldV(-1));
    render("mypic/blowVol.png", 64, 64, 64, shieldV(+1));
}

// A USB trident when linked, a broken chain when not.
void drawConnectionPictures()
{
    render("mypic/connect.png", 256, 256, 64, [](QPainter &p) {
        p.setPen(roundPen(green, 3.6));
        p.setBrush(Qt::NoBrush);
        // The lines come first, so the triangle, ball, circle and square can sit on their ends.
        p.drawLine(QPointF(32, 12), QPointF(32, 49));
        p.drawPath(polyline({{32, 41}, {19, 31}, {19, 24}}));
        p.drawPath(polyline({{32, 35}, {45, 26}, {45, 20}}));
        fillPath(p, polyline({{32, 3}, {38.5, 13.5}, {25.5, 13.5}}, true), green);
        fillPath(p, ellipse(QPointF(32, 53.5), 6.5, 6.5), green);
        fillPath(p, ellipse(QPointF(19, 21), 4, 4), green);
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawRect(QRectF(41, 12, 8, 8));
    });

    render("mypic/disconnect.png", 256, 256, 64, [](QPainter &p) {
        // Each link is drawn around the origin, then turned and moved to its centre. The centres
        // are about 39.6 apart on the links' own axis and a link is 30 long, so 9.6 remains
        // between them, less 5 for the strokes.
        for (const QPointF &c : {QPointF(18, 46), QPointF(46, 18)}) {
            // Without save and restore the second link would be placed relative to the first one's
            // shift and rotation.
            p.save();
            p.translate(c);
            p.rotate(-45);
            strokePath(p, roundRect(QRectF(-15, -7.5, 30, 15), 7.5), red, 5);
            p.restore();
        }
        // the crack between the two halves
        p.setPen(roundPen(red, 2.6));
        const QPointF mid(32, 32);
        const qreal s = 1 / qSqrt(2);
        for (int side : {-1, 1}) {
            for (qreal tilt : {-0.55, 0.0, 0.55}) {
                // `side` points across the chain and `tilt` leans the stroke along it, giving a
                // fan of three on each side. With side 1 and tilt 0 the stroke runs from about
                // (36.9, 36.9) to (40.5, 40.5). The tilted ones are some 14 percent longer, as
                // `dir` is not normalised.
                const QPointF dir(s * side + tilt * s, s * side - tilt * s);
                p.drawLine(mid + dir * 7, mid + dir * 12);
            }
        }
    });
}

} // namespace artgen
