#pragma once

// Shapes that several pictures share.

#include "tools/artgen/canvas.h"

namespace artgen {

// Horizontal battery: outlined body with a terminal cap on the right. Returns the inner room.
QRectF batteryOutline(QPainter &p, const QRectF &body, const QColor &c);
// The battery outline with a lightning bolt across it; `length` is the body's.
void batteryWithBolt(QPainter &p, const QColor &c, qreal length);
void filledBox(QPainter &p, const QColor &c);
// Two arcs chasing each other round a circle.
void circularArrows(QPainter &p, const QColor &c);
// Three upright cells held together by a strap.
void cellPack(QPainter &p, const QColor &c);
QPainterPath shield(const QRectF &b);
void letterV(QPainter &p, int digit, const QColor &c);
void roundSquare(QPainter &p, const QColor &c);
QPainterPath gear();
QPainterPath star(const QPointF &c, qreal outer, qreal inner);

} // namespace artgen
