/*
 * Draws pictograms at fixed coordinates in a 64-unit square and builds outlines from a box or a
 * centre. Functions that take a painter paint at once in the given colour, some with white
 * details; those that return a path leave the filling to the caller. The battery with a bolt
 * places itself in the room that the plain outline returns, and the two shaded squares share one
 * gradient helper.
 */
#include "tools/artgen/shapes.h"

#include <QLinearGradient>
#include <QTransform>
#include <QtMath>

namespace artgen {

QRectF batteryOutline(QPainter &p, const QRectF &body, const QColor &c)
{
    strokePath(p, roundRect(body, 6), c, 4.5);
    const qreal capH = body.height() * 0.38;
    // The cap is centred on the body's height and ends 6.5 units past its right edge, so the
    // caller must leave that much space beside `body`.
    fillPath(p, roundRect(QRectF(body.right() + 1.5, body.center().y() - capH / 2, 5, capH), 1.5),
             c);
    return body.adjusted(5, 5, -5, -5);
}

void batteryWithBolt(QPainter &p, const QColor &c, qreal length)
{
    // A `length` of 48 gives a room from x 9 to 47, which puts the 18-unit bolt at 19 to 37.
    const QRectF room = batteryOutline(p, QRectF(4, 16, length, 32), c);
    const qreal w = 18;
    fillPath(p, bolt(QRectF(room.center().x() - w / 2, room.top() - 1, w, room.height() + 2)), c);
}

namespace {

// A rounded square `inset` from the edges of the 64-unit drawing, lit from above.
void shadedSquare(QPainter &p, const QColor &c, qreal inset, qreal radius, int lighter, int darker)
{
    QLinearGradient g(0, inset, 0, 64 - inset);
    g.setColorAt(0, c.lighter(lighter));
    g.setColorAt(1, c.darker(darker));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(roundRect(QRectF(inset, inset, 64 - 2 * inset, 64 - 2 * inset), radius));
}

} // namespace

void filledBox(QPainter &p, const QColor &c)
{
    shadedSquare(p, c, 6, 10, 112, 108);
}

void circularArrows(QPainter &p, const QColor &c)
{
    const QPointF centre(32, 32);
    const qreal r = 20;
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    for (int half = 0; half < 2; ++half) {
        // The arcs run from 25 to 150 and from 205 to 330 degrees, which leaves gaps of 55 degrees
        // for the heads.
        const qreal start = 25 + half * 180; // degrees, counter-clockwise from 3 o'clock
        const qreal span = 125;
        QPainterPath arc;
        arc.arcMoveTo(circle, start);
        arc.arcTo(circle, start, span);
        p.setPen(QPen(c, 6, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        // head at the arc's end, pointing along the direction of travel
        const qreal a = qDegreesToRadians(start + span);
        const QPointF end(centre.x() + r * qCos(a), centre.y() - r * qSin(a));
        // Screen y grows downwards, so the sine is negated: `along` is the tangent for a growing
        // angle, `across` the radius. At 150 degrees the arc ends near (14.7, 22) and the tip
        // lands near (10.2, 29.8).
        const QPointF along(-qSin(a), -qCos(a));
        const QPointF across(qCos(a), -qSin(a));
        const QPointF tip = end + along * 9;
        fillPath(p, polyline({tip, end + across * 8, end - across * 8}, true), c);
    }
}

void cellPack(QPainter &p, const QColor &c)
{
    for (int i = 0; i < 3; ++i) {
        const qreal x = 9 + i * 16;
        fillPath(p, roundRect(QRectF(x + 4, 9, 6, 5), 1.5), c);
        fillPath(p, roundRect(QRectF(x, 13, 14, 42), 4), c);
    }
    p.setPen(QPen(white, 2.5));
    p.drawLine(QPointF(7, 26), QPointF(57, 26));
    p.drawLine(QPointF(7, 42), QPointF(57, 42));
    strokePath(p, roundRect(QRectF(4.5, 20, 55, 28), 3), c, 3);
}

QPainterPath shield(const QRectF &b)
{
    // Goes clockwise from the top centre; the left half mirrors the right half's control points in
    // reverse order, so a factor must change on both sides.
    QPainterPath path;
    const qreal cx = b.center().x();
    path.moveTo(cx, b.top());
    path.cubicTo(cx + b.width() * 0.25, b.top() + b.height() * 0.10, b.right(),
                 b.top() + b.height() * 0.08, b.right(), b.top() + b.height() * 0.12);
    path.lineTo(b.right(), b.top() + b.height() * 0.45);
    path.cubicTo(b.right(), b.top() + b.height() * 0.75, cx + b.width() * 0.2,
                 b.top() + b.height() * 0.92, cx, b.bottom());
    path.cubicTo(cx - b.width() * 0.2, b.top() + b.height() * 0.92, b.left(),
                 b.top() + b.height() * 0.75, b.left(), b.top() + b.height() * 0.45);
    path.lineTo(b.left(), b.top() + b.height() * 0.12);
    path.cubicTo(b.left(), b.top() + b.height() * 0.08, cx - b.width() * 0.25,
                 b.top() + b.height() * 0.10, cx, b.top());
    path.closeSubpath();
    return path;
}

void letterV(QPainter &p, int digit, const QColor &c)
{
    // a broad italic-free V with flat tops
    fillPath(p, polyline({{4, 8}, {17, 8}, {27, 38}, {37, 8}, {50, 8}, {33, 54}, {21, 54}}, true),
             c);
    fillPath(p, ellipse(QPointF(49, 47), 13, 13), c);
    fillPath(p, textIn(QString::number(digit), QRectF(43, 39, 12, 16)), white);
}

void roundSquare(QPainter &p, const QColor &c)
{
    shadedSquare(p, c, 2, 13, 118, 112);
}

QPainterPath gear()
{
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(32, 32);
        t.rotate(i * 45);
        teeth.addPath(t.map(roundRect(QRectF(-4.5, -21, 9, 12), 1.5)));
    }
    // The teeth reach from radius 9 to 21 and the disc to 15, so 6 units stand out. Uniting them
    // removes the overlap, which the default odd-even fill would leave as holes.
    QPainterPath body = ellipse(QPointF(32, 32), 15, 15).united(teeth);
    return body.subtracted(ellipse(QPointF(32, 32), 6.5, 6.5));
}

QPainterPath star(const QPointF &c, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? inner : outer;
        // Starts at the top and steps 36 degrees clockwise, with even points on `outer` and odd
        // ones on `inner`.
        const qreal a = qDegreesToRadians(-90 + i * 36.0);
        const QPointF pt(c.x() + r * qCos(a), c.y() + r * qSin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

} // namespace artgen
