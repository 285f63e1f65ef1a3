#pragma once

// The artwork generator's drawing kit: one picture rendered on a design grid and scaled to its
// pixel size, the theme's colours, and the path helpers every picture is made of. Text becomes
// outlines from font files named by path, so the output depends only on this code, Qt and those
// font files.

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <functional>
#include <initializer_list>

namespace artgen {

inline const QColor orange(243, 140, 28);
inline const QColor green(46, 184, 92);
inline const QColor red(222, 44, 44);
inline const QColor white(255, 255, 255);

// Loads the two font files the pictures' text is drawn from; false if either is missing.
bool loadFonts();
// Where render() writes, and how many pictures could not be written so far.
void setOutputDirectory(const QString &dir);
int failures();

using Draw = std::function<void(QPainter &)>;
void render(const QString &path, int width, int height, qreal units, const Draw &draw);

QPen roundPen(const QColor &c, qreal width);
void strokePath(QPainter &p, const QPainterPath &path, const QColor &c, qreal width);
void fillPath(QPainter &p, const QPainterPath &path, const QColor &c);
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false);
QPainterPath roundRect(const QRectF &r, qreal radius);
QPainterPath ellipse(const QPointF &centre, qreal rx, qreal ry);
// Outline of a text, scaled uniformly to fit the box and centred in it.
QPainterPath textIn(const QString &text, const QRectF &box, bool chinese = false);
// A lightning bolt inside the box.
QPainterPath bolt(const QRectF &b);
// Solid triangle: apex direction given by dx, dy (one of them zero).
QPainterPath arrowHead(const QPointF &tip, qreal dx, qreal dy, qreal length, qreal halfWidth);
// Thick arrow with shaft and head, pointing up (dir = -1) or down (dir = +1).
void verticalArrow(QPainter &p, qreal x, qreal top, qreal bottom, int dir, const QColor &c);

} // namespace artgen
