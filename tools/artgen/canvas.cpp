/*
 * Renders one picture at a time: render() gives a scaled painter to a drawing callback, encodes
 * the finished image with pngFile() and writes it below the output directory. The path helpers
 * return outlines in design units, which fillPath() and strokePath() put on the painter. Font
 * families, output directory and failure count are shared by the whole file, so loadFonts() and
 * setOutputDirectory() have to run before the first picture that needs them. A picture that cannot
 * be written is reported and counted, and the run goes on.
 */
#include "tools/artgen/canvas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QTransform>

#include <array>
#include <cstdio>

namespace artgen {

namespace {

const char *const latinFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char *const chineseFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

QString latinFamily;
QString chineseFamily;
QString outDir;
int failureCount = 0;

// Table-driven CRC-32 in its reflected form, the checksum PNG chunks carry: the register starts as
// all ones and is inverted at the end. The text "123456789" gives CBF43926, and empty input gives
// 0.
quint32 crc32(const QByteArray &bytes)
{
    // Built once, on the first call. Each entry is a byte value after eight shift steps, so the
    // loop below advances a whole byte per lookup.
    static const auto table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG integers have the most significant byte first: 40 is appended as 00 00 00 28.
void appendBigEndian(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// A chunk is length, type, data and checksum. The length counts the data alone while the checksum
// covers type and data, hence the joined copy. `type` must have four readable bytes.
void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    appendBigEndian(out, quint32(data.size()));
    out.append(typed);
    appendBigEndian(out, crc32(typed));
}

// The PNG is written here rather than by QImageWriter, whose libpng picks a filter for each
// row: its Paeth rows made undoing the filters half the cost of decoding a picture, which the
// tool pays for every picture at start-up. Unfiltered rows of flat artwork like this also
// compress smaller. Eight-bit RGBA with the image's resolution, as before.
QByteArray pngFile(const QImage &argb)
{
    QByteArray header;
    appendBigEndian(header, quint32(argb.width()));
    appendBigEndian(header, quint32(argb.height()));
    // The explicit length keeps the zero bytes, at which a plain string append would stop.
    header.append("\x08\x06\x00\x00\x00", 5); // depth 8, RGBA, deflate, no filter, no interlace
    QByteArray resolution;
    appendBigEndian(resolution, quint32(argb.dotsPerMeterX()));
    appendBigEndian(resolution, quint32(argb.dotsPerMeterY()));
    resolution.append(char(1)); // per metre

    QByteArray rows;
    // Four bytes per pixel plus one filter byte per row: 40 by 40 pixels need (160 + 1) * 40 =
    // 6440 bytes.
    rows.reserve((argb.width() * 4 + 1) * argb.height());
    for (int y = 0; y < argb.height(); ++y) {
        rows.append(char(0)); // filter type None
        // Reading the row as QRgb needs 32-bit pixels, and PNG wants colours not multiplied by
        // alpha; render() converts to ARGB32 for both reasons.
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const char pixel[4] = {char(qRed(line[x])), char(qGreen(line[x])), char(qBlue(line[x])),
                                   char(qAlpha(line[x]))};
            rows.append(pixel, 4);
        }
    }

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The order matters: IHDR comes first, pHYs has to precede IDAT, and IEND closes the file.
    appendChunk(png, "IHDR", header);
    appendChunk(png, "pHYs", resolution);
    appendChunk(png, "IDAT", qCompress(rows, 9).mid(4)); // qCompress puts the length first
    appendChunk(png, "IEND", QByteArray());
    return png;
}

// A font that fails to load has no families, so one test covers missing and unreadable files. Of a
// collection with several families the first is taken.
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
    // Both fonts are tried before the test, so one run reports both when both are missing.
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
    // A new QImage has undefined pixels, so it must be cleared before drawing.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is converted and encoded.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // 256 pixels on 64 units scale by 4; a 120 by 40 picture on 40 units scales by 1 and is
        // 120 units wide.
        p.scale(qMin(width, height) / units, qMin(width, height) / units);
        draw(p);
    }
    const QString file = outDir + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    const QByteArray png = pngFile(image.convertToFormat(QImage::Format_ARGB32));
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file),
                     qPrintable(out.errorString()));
        ++failureCount;
    }
}

QPen roundPen(const QColor &c, qreal width)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Clears the brush, as drawPath() would also fill with one left by an earlier fill. Like
// fillPath(), it leaves its pen and brush set on the painter.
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
    // Only a working size, as the outline is rescaled below.
    font.setPixelSize(100);
    QPainterPath raw;
    raw.addText(0, 0, font, text);
    const QRectF bounds = raw.boundingRect();
    // The smaller ratio keeps the proportions and fits both sides: an outline of 50 by 100 in a
    // box of 30 by 34 scales by 0.34 to 17 by 34. The text must have an outline with width and
    // height, since both are divisors.
    const qreal scale = qMin(box.width() / bounds.width(), box.height() / bounds.height());
    // The transform called last applies first: the outline's centre moves to the origin, is scaled
    // there, then moves to the box's centre.
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    return t.map(raw);
}

QPainterPath bolt(const QRectF &b)
{
    // Takes fractions of the box, so the bolt stretches with it.
    auto at = [&](qreal x, qreal y) {
        return QPointF(b.left() + x * b.width(), b.top() + y * b.height());
    };
    return polyline({at(0.38, 0.0), at(0.80, 0.0), at(0.58, 0.38), at(0.86, 0.38), at(0.26, 1.0),
                     at(0.44, 0.56), at(0.16, 0.56)},
                    true);
}

QPainterPath arrowHead(const QPointF &tip, qreal dx, qreal dy, qreal length, qreal halfWidth)
{
    // `side` is the direction turned by a quarter. Tip (46, 14), direction (0, -1), length 10 and
    // half width 7 give base corners (53, 24) and (39, 24).
    const QPointF back(tip.x() - dx * length, tip.y() - dy * length);
    const QPointF side(-dy * halfWidth, dx * halfWidth);
    return polyline({tip, back + side, back - side}, true);
}

void verticalArrow(QPainter &p, qreal x, qreal top, qreal bottom, int dir, const QColor &c)
{
    const qreal tipY = dir < 0 ? top : bottom;
    const qreal tailY = dir < 0 ? bottom : top;
    p.setPen(QPen(c, 4.5, Qt::SolidLine, Qt::FlatCap));
    // The shaft stops 8 units short of the tip, 2 units inside the 10-unit head, so no gap shows
    // and its flat end stays hidden.
    p.drawLine(QPointF(x, tailY), QPointF(x, tipY - dir * 8));
    fillPath(p, arrowHead(QPointF(x, tipY), 0, dir, 10, 7), c);
}

} // namespace artgen
