// Draws every picture of the resource bundle. Usage: artgen <resources directory>
//
// Each picture is drawn on a design grid (64 units for icons, 40 units for the style-sheet
// indicators) and scaled to its pixel size. Text is turned into outlines from font files named
// by path, so the output depends only on this code, Qt and those two font files.

#include <cstdio>
#include <functional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

namespace {

// Both fonts are opened by absolute path, so a run needs these files at these places. main stops
// with exit code 1 if either one gives no font family.
const char *const latinFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char *const chineseFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

const QColor orange(243, 140, 28);
const QColor green(46, 184, 92);
const QColor red(222, 44, 44);
const QColor white(255, 255, 255);

// main sets these strings before the first picture is drawn. textIn reads the two families and
// render reads outDir, so neither may be called earlier.
QString latinFamily;
QString chineseFamily;
QString outDir;
// Number of pictures that could not be written. render adds to it and carries on, and main turns a
// non-zero count into exit code 1.
int failures = 0;

using Draw = std::function<void(QPainter &)>;

// Renders one picture: `units` design units across the smaller side, transparent ground.
void render(const QString &path, int width, int height, qreal units, const Draw &draw)
{
    // QPainter blends in premultiplied colour, while PNG stores straight alpha, hence the
    // conversion to ARGB32 just before writing.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this fill the undrawn parts would
    // contain garbage.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted and saved. Keep the write
        // outside it.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The smaller side sets one scale for both axes, so shapes are never stretched. A 256 x
        // 256 icon on 64 units is scaled by 4; a 68 x 64 one by 1, which leaves it 68 units wide.
        p.scale(qMin(width, height) / units, qMin(width, height) / units);
        draw(p);
    }
    const QString file = outDir + QLatin1Char('/') + path;
    // The result of mkpath is not checked here: if the directory cannot be made, the write below
    // fails and is counted.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QImageWriter writer(file, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file),
                     qPrintable(writer.errorString()));
        ++failures;
    }
}

QPen roundPen(const QColor &c, qreal width)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Strokes the outline without filling it. The brush is cleared because an earlier fillPath or
// gradient may have left one on the painter. Pen and brush stay changed afterwards, so later
// direct draw calls inherit them.
void strokePath(QPainter &p, const QPainterPath &path, const QColor &c, qreal width)
{
    p.setPen(roundPen(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Fills without a pen, so the shape keeps its exact size; a pen would add half its width all
// round. The brush stays set on the painter for whatever is drawn next.
void fillPath(QPainter &p, const QPainterPath &path, const QColor &c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}

// Joins the points in the order given. With closed set, the last point is linked back to the
// first, which gives a stroked outline a proper join there. An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &pt : points) {
        if (first)
            path.moveTo(pt);
        else
            path.lineTo(pt);
        first = false;
    }
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath roundRect(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QPainterPath ellipse(const QPointF &centre, qreal rx, qreal ry)
{
    QPainterPath path;
    path.addEllipse(centre, rx, ry);
    return path;
}

// Outline of a text, scaled uniformly to fit the box and centred in it.
QPainterPath textIn(const QString &text, const QRectF &box, bool chinese = false)
{
    QFont font(chinese ? chineseFamily : latinFamily);
    // The size is arbitrary because the outline is rescaled below; a large one keeps the glyph
    // shapes precise.
    font.setPixelSize(100);
    QPainterPath raw;
    raw.addText(0, 0, font, text);
    // These are the bounds of the drawn outline, not of the line of text, so a letter is centred
    // by its visible shape. The text must have a visible outline, since its width and height are
    // divisors in the next step.
    const QRectF bounds = raw.boundingRect();
    // The tighter direction wins. An outline of 75 x 73 in a 30 x 34 box gives min(0.40, 0.47) =
    // 0.40, so it fills the width and is centred in the height.
    const qreal scale = qMin(box.width() / bounds.width(), box.height() / bounds.height());
    // QTransform applies the last call first: the outline's centre moves to the origin, is scaled
    // there, then moves to the centre of the box. Another order would shift the text off centre.
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    return t.map(raw);
}

// A lightning bolt inside the box.
QPainterPath bolt(const QRectF &b)
{
    // Turns fractions of the box into design units, so one set of points serves every size. In the
    // box (25, 25, 14, 25) the lower tip at (0.26, 1.0) lands on (28.64, 50).
    auto at = [&](qreal x, qreal y) {
        return QPointF(b.left() + x * b.width(), b.top() + y * b.height());
    };
    // The points use x from 0.16 to 0.86, so the bolt covers the full height of its box but 70 %
    // of the width.
    return polyline({at(0.38, 0.0), at(0.80, 0.0), at(0.58, 0.38), at(0.86, 0.38), at(0.26, 1.0),
                     at(0.44, 0.56), at(0.16, 0.56)},
                    true);
}

// Solid triangle: apex direction given by dx, dy (one of them zero).
QPainterPath arrowHead(const QPointF &tip, qreal dx, qreal dy, qreal length, qreal halfWidth)
{
    // The non-zero one of dx and dy must be 1 or -1, as it is multiplied by the length. For tip
    // (46, 14), dy = -1, length 10 and half width 7, back is (46, 24) and the base corners are
    // (53, 24) and (39, 24).
    const QPointF back(tip.x() - dx * length, tip.y() - dy * length);
    const QPointF side(-dy * halfWidth, dx * halfWidth);
    return polyline({tip, back + side, back - side}, true);
}

// Thick arrow with shaft and head, pointing up (dir = -1) or down (dir = +1).
void verticalArrow(QPainter &p, qreal x, qreal top, qreal bottom, int dir, const QColor &c)
{
    // Screen y grows downwards, so an upward arrow has its tip at the smaller value, top.
    const qreal tipY = dir < 0 ? top : bottom;
    const qreal tailY = dir < 0 ? bottom : top;
    p.setPen(QPen(c, 4.5, Qt::SolidLine, Qt::FlatCap));
    // The shaft stops 8 units short of the tip while the head is 10 long, so they overlap by 2.
    // That hides the seam and keeps the flat end of the shaft inside the head.
    p.drawLine(QPointF(x, tailY), QPointF(x, tipY - dir * 8));
    fillPath(p, arrowHead(QPointF(x, tipY), 0, dir, 10, 7), c);
}

// Horizontal battery: outlined body with a terminal cap on the right. Returns the inner room.
QRectF batteryOutline(QPainter &p, const QRectF &body, const QColor &c)
{
    // The pen is centred on the edge of the body, so the line reaches 2.25 units to either side of
    // it.
    strokePath(p, roundRect(body, 6), c, 4.5);
    const qreal capH = body.height() * 0.38;
    // The cap starts 1.5 units beyond the body, still under the 2.25 of the outline, so the two
    // join without a gap. It ends 6.5 units right of the body, which callers must leave free.
    fillPath(p, roundRect(QRectF(body.right() + 1.5, body.center().y() - capH / 2, 5, capH), 1.5),
             c);
    // An inset of 5 minus the 2.25 taken by the outline leaves a clear gap of 2.75 around whatever
    // fills the room.
    return body.adjusted(5, 5, -5, -5);
}

void filledBox(QPainter &p, const QColor &c)
{
    // The gradient runs over exactly the height of the box, 6 to 58. Change both together, or the
    // shading no longer spans the box.
    QLinearGradient g(0, 6, 0, 58);
    g.setColorAt(0, c.lighter(112));
    g.setColorAt(1, c.darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(roundRect(QRectF(6, 6, 52, 52), 10));
}

// Two arcs chasing each other round a circle.
void circularArrows(QPainter &p, const QColor &c)
{
    const QPointF centre(32, 32);
    const qreal r = 20;
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    for (int half = 0; half < 2; ++half) {
        // The arcs run from 25 to 150 and from 205 to 330 degrees. The 55 degrees left between
        // them make room for the arrow heads.
        const qreal start = 25 + half * 180; // degrees, counter-clockwise from 3 o'clock
        const qreal span = 125;
        QPainterPath arc;
        // Without arcMoveTo, arcTo would first draw a straight line from the path's origin to the
        // start of the arc.
        arc.arcMoveTo(circle, start);
        arc.arcTo(circle, start, span);
        p.setPen(QPen(c, 6, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        // head at the arc's end, pointing along the direction of travel
        const qreal a = qDegreesToRadians(start + span);
        // Angles count counter-clockwise but y grows downwards, so the sine is subtracted. For the
        // first arc, a = 150 degrees gives an end near (14.7, 22).
        const QPointF end(centre.x() + r * qCos(a), centre.y() - r * qSin(a));
        // The tangent in the direction of growing angle. At 150 degrees it is (-0.5, 0.87), down
        // and to the left, which puts the tip near (10.2, 29.8).
        const QPointF along(-qSin(a), -qCos(a));
        // The radial direction, at right angles to the tangent, so the base of the head sits
        // evenly across the arc.
        const QPointF across(qCos(a), -qSin(a));
        const QPointF tip = end + along * 9;
        fillPath(p, polyline({tip, end + across * 8, end - across * 8}, true), c);
    }
}

// Three upright cells held together by a strap.
void cellPack(QPainter &p, const QColor &c)
{
    for (int i = 0; i < 3; ++i) {
        // The cells start at 9, 25 and 41 and are 14 wide, leaving gaps of 2. The terminal is 6
        // wide at an offset of 4, so it is centred, and it dips 1 unit into the cell to hide the
        // seam.
        const qreal x = 9 + i * 16;
        fillPath(p, roundRect(QRectF(x + 4, 9, 6, 5), 1.5), c);
        fillPath(p, roundRect(QRectF(x, 13, 14, 42), 4), c);
    }
    p.setPen(QPen(white, 2.5));
    p.drawLine(QPointF(7, 26), QPointF(57, 26));
    p.drawLine(QPointF(7, 42), QPointF(57, 42));
    // Drawn last so that the frame covers the ends of the white lines. Their square caps reach
    // 5.75 on the left, under the frame's edge, which spans 3 to 6.
    strokePath(p, roundRect(QRectF(4.5, 20, 55, 28), 3), c, 3);
}

// Traces the outline clockwise from the top centre to the bottom point and back up. The left half
// mirrors the right, so a factor changed on one side must be changed on the other too. All sizes
// are fractions of the box.
QPainterPath shield(const QRectF &b)
{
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
    // The disc overlaps the right arm of the V in the same colour, so they merge into one shape.
    // The digit's box is centred on the disc at (49, 47), and its 12 x 16 units suit a single
    // digit.
    fillPath(p, ellipse(QPointF(49, 47), 13, 13), c);
    fillPath(p, textIn(QString::number(digit), QRectF(43, 39, 12, 16)), white);
}

// ---- the pictures -------------------------------------------------------------------------

void drawMyPictures()
{
    // Returns a drawing function for render. Colour and letter are captured by value because the
    // function outlives this call's arguments.
    const auto letterBox = [](const QColor &c, const QString &letter) {
        return [c, letter](QPainter &p) {
            filledBox(p, c);
            fillPath(p, textIn(letter, QRectF(17, 15, 30, 34)), white);
        };
    };
    render("mypic/voltage.png", 64, 64, 64, letterBox(orange, "V"));
    render("mypic/batVol.png", 64, 64, 64, letterBox(orange, "A"));

    render("mypic/pack.png", 64, 64, 64, [](QPainter &p) {
        // The terminals reach down to 21 while the body starts at 18, so their lower rounded
        // corners vanish into it.
        fillPath(p, roundRect(QRectF(11, 12, 12, 9), 2), orange);
        fillPath(p, roundRect(QRectF(41, 12, 12, 9), 2), orange);
        fillPath(p, roundRect(QRectF(4, 18, 56, 36), 5), orange);
        p.setPen(QPen(white, 4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(11, 30), QPointF(23, 30));
        p.drawLine(QPointF(17, 24), QPointF(17, 36));
        p.drawLine(QPointF(41, 30), QPointF(53, 30));
        fillPath(p, bolt(QRectF(25, 25, 14, 25)), white);
    });

    const auto batteryWithBolt = [](const QColor &c, qreal length) {
        return [c, length](QPainter &p) {
            const QRectF room = batteryOutline(p, QRectF(4, 16, length, 32), c);
            // The bolt's box is centred in the room and 1 unit taller at each end, which still
            // leaves 1.75 units to the inner edge of the outline.
            const qreal w = 18;
            fillPath(p,
                     bolt(QRectF(room.center().x() - w / 2, room.top() - 1, w, room.height() + 2)),
                     c);
        };
    };
    render("mypic/totalCapcity.png", 64, 64, 64, batteryWithBolt(orange, 50));
    // 68 px wide: the same picture with a longer body
    render("mypic/shudownMax.png", 68, 64, 64, batteryWithBolt(green, 54));

    render("mypic/remainCapcity.png", 64, 64, 64, [](QPainter &p) {
        const QRectF room = batteryOutline(p, QRectF(4, 16, 50, 32), orange);
        fillPath(p, roundRect(QRectF(room.left(), room.top(), room.width() / 2, room.height()), 2),
                 orange);
    });

    render("mypic/batPercent.png", 64, 64, 64, [](QPainter &p) {
        const QRectF room = batteryOutline(p, QRectF(4, 16, 50, 32), orange);
        fillPath(p, textIn("%", room.adjusted(6, 1, -6, -1)), orange);
    });

    render("mypic/batTemperature.png", 64, 64, 64, [](QPainter &p) {
        const QRectF room = batteryOutline(p, QRectF(4, 16, 50, 32), orange);
        fillPath(p, textIn(QString::fromUtf8("\u00b0C"), room.adjusted(3, 1, -3, -1)), orange);
    });

    render("mypic/cycleCnt.png", 64, 64, 64, [](QPainter &p) { circularArrows(p, orange); });
    render("mypic/setCycle.png", 64, 64, 64, [](QPainter &p) { circularArrows(p, green); });
    render("mypic/cellnum.png", 64, 64, 64, [](QPainter &p) { cellPack(p, orange); });
    render("mypic/cellnum2.png", 64, 64, 64, [](QPainter &p) { cellPack(p, green); });

    for (int digit = 1; digit <= 6; ++digit) {
        // the sixth has a lower-case name
        const QString name = QString(digit == 6 ? "mypic/v%1.png" : "mypic/V%1.png").arg(digit);
        render(name, 64, 64, 64, [digit](QPainter &p) { letterV(p, digit, orange); });
    }

    render("mypic/1.png", 64, 64, 64, [](QPainter &p) {
        // With its outline, the upper battery ends at 31.25 and the lower starts at 32.75, so
        // there is little space to make either one taller.
        for (qreal y : {7.0, 35.0}) {
            const QRectF room = batteryOutline(p, QRectF(5, y, 48, 22), orange);
            fillPath(
                p, roundRect(QRectF(room.left(), room.top(), room.width() * 0.7, room.height()), 1),
                orange);
        }
    });

    render("mypic/vol.png", 64, 64, 64, [](QPainter &p) {
        // Drawn before the case, whose outline runs over the lower part of this terminal and joins
        // it to the body.
        fillPath(p, roundRect(QRectF(26, 4, 12, 6), 1.5), orange);
        strokePath(p, roundRect(QRectF(16, 9, 32, 51), 5), orange, 4.5);
        fillPath(p, textIn("V", QRectF(22, 14, 20, 18)), orange);
        for (int i = 0; i < 3; ++i)
            fillPath(p, roundRect(QRectF(22, 36 + i * 7.5, 20, 5), 1), orange);
    });

    render("mypic/tempRange.png", 64, 64, 64, [](QPainter &p) {
        // Tube and bulb are united first so that the stroke follows one outer contour; stroked
        // separately, they would show lines where they cross.
        QPainterPath glass
            = roundRect(QRectF(22, 4, 16, 44), 8).united(ellipse(QPointF(30, 49), 11, 11));
        strokePath(p, glass, green, 4);
        fillPath(p, ellipse(QPointF(30, 49), 6.5, 6.5), green);
        // The column reaches down to 48, inside the filled bulb that begins at 42.5, so the two
        // read as one body of liquid.
        fillPath(p, roundRect(QRectF(27, 18, 6, 30), 3), green);
        p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 4; ++i) {
            const qreal y = 10 + i * 8;
            // Even marks are long and odd ones short, as on a scale.
            p.drawLine(QPointF(43, y), QPointF(i % 2 ? 49 : 54, y));
        }
    });

    render("mypic/designCapcity.png", 64, 64, 64, [](QPainter &p) {
        const auto layer = [](qreal y) {
            return polyline({{32, y}, {58, y + 12}, {32, y + 24}, {6, y + 12}}, true);
        };
        fillPath(p, layer(8), green);
        p.setPen(roundPen(green, 4.5));
        // fillPath has left a green brush set. Without clearing it, the open chevrons below would
        // be filled as triangles.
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
        // drawArc counts in sixteenths of a degree. Starting at 180 and sweeping 180
        // counter-clockwise draws the lower half of the ellipse, which makes the body look round.
        p.drawArc(QRectF(17, 14, 30, 8), 180 * 16, 180 * 16);
        p.drawArc(QRectF(17, 46, 30, 8), 180 * 16, 180 * 16);
        p.setPen(QPen(white, 3.5, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(26, 34), QPointF(38, 34));
        p.drawLine(QPointF(32, 28), QPointF(32, 40));
    });

    const auto shieldV = [](int dir) {
        return [dir](QPainter &p) {
            fillPath(p, shield(QRectF(7, 4, 50, 56)), green);
            fillPath(p, textIn("V", QRectF(14, 16, 22, 24)), white);
            verticalArrow(p, 44, 14, 42, dir, white);
        };
    };
    render("mypic/overVol.png", 64, 64, 64, shieldV(-1));
    render("mypic/blowVol.png", 64, 64, 64, shieldV(+1));

    // the connection page: a USB trident when linked, a broken chain when not
    render("mypic/connect.png", 256, 256, 64, [](QPainter &p) {
        // The parts of the trident overlap in one colour so that no joint shows: the stem runs
        // from 12 to 49, the triangle's base is at 13.5 and the lower disc starts at 47.
        p.setPen(roundPen(green, 3.6));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(32, 12), QPointF(32, 49));
        p.drawPath(polyline({{32, 41}, {19, 31}, {19, 24}}));
        p.drawPath(polyline({{32, 35}, {45, 26}, {45, 20}}));
        fillPath(p, polyline({{32, 3}, {38.5, 13.5}, {25.5, 13.5}}, true), green);
        fillPath(p, ellipse(QPointF(32, 53.5), 6.5, 6.5), green);
        fillPath(p, ellipse(QPointF(19, 21), 4, 4), green);
        // The pen is switched off again so that the square stays 8 x 8, without a rounded border.
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawRect(QRectF(41, 12, 8, 8));
    });

    render("mypic/disconnect.png", 256, 256, 64, [](QPainter &p) {
        for (const QPointF &c : {QPointF(18, 46), QPointF(46, 18)}) {
            // Each link is drawn round the origin, then moved and turned onto the rising diagonal.
            // Without save and restore, the second link would add its transform to the first
            // one's.
            p.save();
            p.translate(c);
            p.rotate(-45);
            strokePath(p, roundRect(QRectF(-15, -7.5, 30, 15), 7.5), red, 5);
            p.restore();
        }
        // the crack between the two halves
        p.setPen(roundPen(red, 2.6));
        const QPointF mid(32, 32);
        // Makes the diagonal direction one unit long, so the 7 and 12 below are distances from the
        // middle of the picture.
        const qreal s = 1 / qSqrt(2);
        for (int side : {-1, 1}) {
            for (qreal tilt : {-0.55, 0.0, 0.55}) {
                // side picks one of the two directions at right angles to the chain, and tilt
                // leans the line along the chain. With side = 1 and tilt = 0 this is (0.71, 0.71),
                // down and to the right. The tilted lines come out about 14 % longer and start
                // further out.
                const QPointF dir(s * side + tilt * s, s * side - tilt * s);
                p.drawLine(mid + dir * 7, mid + dir * 12);
            }
        }
    });
}

// Shared ground of the menu icons; it must be drawn first, as it covers nearly the whole picture.
// It leaves the painter with no pen and with the gradient as brush.
void roundSquare(QPainter &p, const QColor &c)
{
    QLinearGradient g(0, 2, 0, 62);
    g.setColorAt(0, c.lighter(118));
    g.setColorAt(1, c.darker(112));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(roundRect(QRectF(2, 2, 60, 60), 13));
}

QPainterPath gear()
{
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(32, 32);
        t.rotate(i * 45);
        // Each tooth reaches from 9 to 21 units from the centre, so its inner end lies under the
        // disc of radius 15. Neighbouring teeth overlap up to about 11.8 units out, and the disc
        // covers that too once united.
        teeth.addPath(t.map(roundRect(QRectF(-4.5, -21, 9, 12), 1.5)));
    }
    QPainterPath body = ellipse(QPointF(32, 32), 15, 15).united(teeth);
    // The hole is cut after the union and really is missing from the path, so the ground shows
    // through it.
    return body.subtracted(ellipse(QPointF(32, 32), 6.5, 6.5));
}

QPainterPath star(const QPointF &c, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        // Ten points at steps of 36 degrees alternate between the two radii, giving five tips. The
        // start at -90 degrees is straight up because y grows downwards: centre (32, 33) and outer
        // radius 13 give (32, 20).
        const qreal r = i % 2 ? inner : outer;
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

void drawMenuPictures()
{
    const QColor grey(126, 134, 140);
    render("image/main_data.png", 256, 256, 64, [grey](QPainter &p) {
        roundSquare(p, grey);
        p.setPen(roundPen(red, 4.2));
        // The brush is still the gradient from roundSquare, so the area closed off by the tick is
        // filled with the same shade as the ground behind it and does not show.
        p.drawPath(polyline({{20, 29}, {25.5, 34.5}, {35, 22}}));
        strokePath(p, ellipse(QPointF(28, 28), 14, 14), white, 4.5);
        p.setPen(roundPen(white, 7));
        p.drawLine(QPointF(39, 39), QPointF(50, 50));
    });

    render("image/main_help.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(38, 120, 214));
        // The frame comes first and the solid header strip then covers its top 8 units, from 13 to
        // 21.
        strokePath(p, roundRect(QRectF(12, 13, 40, 38), 3), white, 3);
        fillPath(p, roundRect(QRectF(12, 13, 40, 8), 3), white);
        p.setPen(QPen(white, 2.5));
        p.drawLine(QPointF(32, 21), QPointF(32, 49));
        p.setPen(roundPen(white, 2.5));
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

    render("image/main_company.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(214, 48, 49));
        strokePath(p, ellipse(QPointF(32, 32), 19, 19), white, 3);
        fillPath(p, star(QPointF(32, 33), 13, 5.5), white);
    });

    render("image/main_main.png", 256, 256, 64, [](QPainter &p) {
        const QColor c(39, 174, 96);
        roundSquare(p, c);
        fillPath(p, shield(QRectF(15, 10, 34, 44)), white);
        p.setPen(roundPen(c.darker(110), 4));
        // The brush left by fillPath is white, and the tick lies wholly inside the white shield,
        // so its filled area does not show.
        p.drawPath(polyline({{24, 32}, {30, 38}, {41, 25}}));
    });

    render("image/main_about.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(93, 173, 226));
        // The circles and the rounded base are united into one path, so the cloud is filled once
        // as a single shape.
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
        // The arc starts at 125 degrees and sweeps 290 to end at 55, leaving a 70 degree gap
        // centred on the top, through which the upright bar passes.
        p.drawArc(QRectF(15, 16, 34, 34), 125 * 16, 290 * 16);
        p.drawLine(QPointF(32, 12), QPointF(32, 31));
    });

    render("image/main_person.png", 256, 256, 64, [](QPainter &p) {
        roundSquare(p, QColor(46, 134, 222));
        fillPath(p, ellipse(QPointF(32, 23), 9.5, 9.5), white);
        QPainterPath shoulders;
        shoulders.moveTo(13, 52);
        shoulders.cubicTo(13, 38, 22, 35, 32, 35);
        shoulders.cubicTo(42, 35, 51, 38, 51, 52);
        // Closing the path draws the straight lower edge from (51, 52) back to (13, 52).
        shoulders.closeSubpath();
        fillPath(p, shoulders, white);
    });

    // The smaller side is 40 pixels for 40 units, so the scale is 1 and the coordinates here are
    // pixels.
    render("image/bg_novideo.png", 120, 40, 40, [](QPainter &p) {
        // 40 units high, 120 wide
        fillPath(p,
                 textIn(QString::fromUtf8("\u6682\u65e0\u89c6\u9891"), QRectF(6, 6, 108, 28), true),
                 QColor(58, 142, 230));
    });
}

void drawIndicators()
{
    const QColor light(220, 220, 220);
    const QColor dim(110, 110, 110);
    const QString dir = "qss/blacksoft/";

    // Draws the same five shapes twice, once in each grey. The darker set has _disable in its file
    // names.
    for (bool disabled : {false, true}) {
        const QColor c = disabled ? dim : light;
        const QString tail = disabled ? "_disable.png" : ".png";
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

    // One direction of an arrow: the word used in the file names and a unit step in screen
    // coordinates, where up is dy = -1.
    struct Way
    {
        const char *name;
        qreal dx, dy;
    };
    const Way ways[] = {{"top", 0, -1}, {"bottom", 0, 1}, {"left", -1, 0}, {"right", 1, 0}};
    for (const Way &w : ways) {
        // Capturing by reference is fine here because render calls the function before it returns,
        // while w is still alive.
        render(dir + "add_" + w.name + ".png", 40, 40, 40, [&](QPainter &p) {
            // For top, the tip is at (20, 12) and the base at y = 27, running from x = 7 to 33.
            fillPath(p, arrowHead(QPointF(20 + w.dx * 8, 20 + w.dy * 8), w.dx, w.dy, 15, 13),
                     light);
        });
        render(dir + "arrow_" + w.name + ".png", 40, 40, 40, [&](QPainter &p) {
            // The open arrow is 10 deep and centred on 20. For top, it runs from (30, 25) over the
            // tip (20, 15) to (10, 25).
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
                   p.setPen(roundPen(light, 4.5));
                   p.setBrush(Qt::NoBrush);
                   // side mirrors the whole arrow about x = 20. With side = 1 the shaft runs from
                   // 8 to 32 and the head opens back to x = 22.
                   p.drawLine(QPointF(20 - side * 12, 20), QPointF(20 + side * 12, 20));
                   p.drawPath(
                       polyline({{20 + side * 2, 11}, {20 + side * 12, 20}, {20 + side * 2, 29}}));
               });
    }
}

// Registers a font file and returns the first family it contains, or an empty string after
// printing a message. A file that fails to load gives an id without families, so the one check
// covers both cases.
QString loadFamily(const char *file)
{
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::fprintf(stderr, "cannot load font %s\n", file);
        return QString();
    }
    return families.first();
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QGuiApplication, which picks its platform plugin while being constructed.
    // The offscreen platform lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts and text outlines need this object. It also removes the options Qt itself understands,
    // so argc is checked after it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: artgen <resources directory>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    // Both fonts are tried before the test below, so one run reports every font that is missing.
    latinFamily = loadFamily(latinFontFile);
    chineseFamily = loadFamily(chineseFontFile);
    if (latinFamily.isEmpty() || chineseFamily.isEmpty())
        return 1;

    // The three calls can run in any order: each picture has its own image and painter, and each
    // group writes to its own directory.
    drawMenuPictures();
    drawMyPictures();
    drawIndicators();
    // Exit codes: 0 when every picture was written, 1 for a missing font or a failed write, 2 for
    // wrong usage.
    return failures ? 1 : 0;
}
