#include "canvas.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QImageWriter>
#include <QTransform>

#include <cstdio>

namespace artgen {

namespace {

const char *const latinFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char *const chineseFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

QString latinFamily;
QString chineseFamily;
QString outDir;
int failureCount = 0;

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

bool loadFonts()
{
    latinFamily = loadFamily(latinFontFile);
    chineseFamily = loadFamily(chineseFontFile);
    return !latinFamily.isEmpty() && !chineseFamily.isEmpty();
}

void setOutputDirectory(const QString &dir)
{
    outDir = dir;
}

int failures()
{
    return failureCount;
}

// `units` design units across the smaller side, transparent ground.
void render(const QString &path, int width, int height, qreal units, const Draw &draw)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(qMin(width, height) / units, qMin(width, height) / units);
        draw(p);
    }
    const QString file = outDir + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QImageWriter writer(file, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file),
                     qPrintable(writer.errorString()));
        ++failureCount;
    }
}

QPen roundPen(const QColor &c, qreal width)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void strokePath(QPainter &p, const QPainterPath &path, const QColor &c, qreal width)
{
    p.setPen(roundPen(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void fillPath(QPainter &p, const QPainterPath &path, const QColor &c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}

QPainterPath polyline(std::initializer_list<QPointF> points, bool closed)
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

QPainterPath textIn(const QString &text, const QRectF &box, bool chinese)
{
    QFont font(chinese ? chineseFamily : latinFamily);
    font.setPixelSize(100);
    QPainterPath raw;
    raw.addText(0, 0, font, text);
    const QRectF bounds = raw.boundingRect();
    const qreal scale = qMin(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    return t.map(raw);
}

QPainterPath bolt(const QRectF &b)
{
    auto at = [&](qreal x, qreal y) {
        return QPointF(b.left() + x * b.width(), b.top() + y * b.height());
    };
    return polyline({at(0.38, 0.0), at(0.80, 0.0), at(0.58, 0.38), at(0.86, 0.38), at(0.26, 1.0),
                     at(0.44, 0.56), at(0.16, 0.56)},
                    true);
}

QPainterPath arrowHead(const QPointF &tip, qreal dx, qreal dy, qreal length, qreal halfWidth)
{
    const QPointF back(tip.x() - dx * length, tip.y() - dy * length);
    const QPointF side(-dy * halfWidth, dx * halfWidth);
    return polyline({tip, back + side, back - side}, true);
}

void verticalArrow(QPainter &p, qreal x, qreal top, qreal bottom, int dir, const QColor &c)
{
    const qreal tipY = dir < 0 ? top : bottom;
    const qreal tailY = dir < 0 ? bottom : top;
    p.setPen(QPen(c, 4.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, tailY), QPointF(x, tipY - dir * 8));
    fillPath(p, arrowHead(QPointF(x, tipY), 0, dir, 10, 7), c);
}

} // namespace artgen
