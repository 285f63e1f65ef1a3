/*
 * Reads an SVG file in one forward pass and sorts its elements into lists that can be searched and
 * measured. readSvg() keeps a stack with one drawing state per open element, so that an element
 * inherits the colours, font size and transform of those around it. The helpers in svgpicture turn
 * attribute text into a matrix or points, and each position is mapped through the current
 * transform before it is stored. The result is either a whole picture or nothing.
 */
#pragma once

// What an SVG written by Qt's generator draws, in page coordinates: the texts with their
// baselines, the lines and outlines with their colours, the filled rectangles.

#include <QColor>
#include <QFile>
#include <QPointF>
#include <QRegularExpression>
#include <QTransform>
#include <QVector>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>

struct SvgText
{
    QString text;
    QPointF at; // start of the baseline
    double size = 0; // font size in page units
    QColor fill;
};

struct SvgLine
{
    // For a path these are the number pairs of its data in order, so control points of curves
    // count as points and separate subpaths run on in one list.
    QVector<QPointF> points;
    QColor stroke;
};

struct SvgRect
{
    QRectF rect;
    QColor fill;
    double opacity = 1;
};

struct SvgPicture
{
    QVector<SvgText> texts;
    QVector<SvgLine> lines; // polylines and paths
    QVector<SvgRect> rects;
    int images = 0;

    // Returns the first text in document order that matches exactly, or null. The pointer leads
    // into texts and holds only while that list is unchanged.
    const SvgText *text(const QString &content) const
    {
        for (const SvgText &t : texts)
            if (t.text == content)
                return &t;
        return nullptr;
    }
};

namespace svgpicture {

// Anything other than a matrix of six numbers gives the identity.
inline QTransform matrix(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("matrix\\(([^)]*)\\)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return QTransform();
    const QStringList v = m.captured(1).split(QLatin1Char(','));
    if (v.size() != 6)
        return QTransform();
    // SVG and QTransform list the six in the same order, the shift last: matrix(2,0,0,2,10,20)
    // takes (5,5) to (20,30).
    return QTransform(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(),
                      v[4].toDouble(), v[5].toDouble());
}

inline QVector<QPointF> numbers(const QString &text)
{
    // Letters, commas and spaces merely separate, so "M10,20 L30.5,-4" gives (10,20) and
    // (30.5,-4).
    static const QRegularExpression number(QStringLiteral("-?[0-9.]+(e-?[0-9]+)?"));
    QVector<double> values;
    auto it = number.globalMatch(text);
    while (it.hasNext())
        values.append(it.next().captured(0).toDouble());
    QVector<QPointF> points;
    // A last number without a partner is dropped.
    for (int i = 0; i + 1 < values.size(); i += 2)
        points.append(QPointF(values[i], values[i + 1]));
    return points;
}

} // namespace svgpicture

inline std::optional<SvgPicture> readSvg(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    SvgPicture picture;
    QXmlStreamReader xml(&file);
    struct State
    {
        QTransform transform;
        QColor stroke;
        QColor fill;
        double fillOpacity = 1;
        double fontSize = 0;
    };
    // The bottom entry belongs to no element; it gives the root something to inherit from.
    QVector<State> stack {State()};
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            stack.removeLast();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        State state = stack.last();
        // The matrix replaces the inherited one and is not multiplied with it.
        if (a.hasAttribute(QStringLiteral("transform")))
            state.transform = svgpicture::matrix(a.value(QStringLiteral("transform")).toString());
        if (a.hasAttribute(QStringLiteral("stroke")))
            state.stroke = QColor(a.value(QStringLiteral("stroke")).toString());
        // "none" is no colour name, so it yields an invalid QColor, which tells an unfilled shape
        // from a filled one.
        if (a.hasAttribute(QStringLiteral("fill")))
            state.fill = QColor(a.value(QStringLiteral("fill")).toString());
        if (a.hasAttribute(QStringLiteral("fill-opacity")))
            state.fillOpacity = a.value(QStringLiteral("fill-opacity")).toDouble();
        if (a.hasAttribute(QStringLiteral("font-size")))
            state.fontSize = a.value(QStringLiteral("font-size")).toDouble();
        // Pushed for elements that are not collected too, because each end element pops one state.
        stack.append(state);
        const QStringRef name = xml.name();
        if (name == QLatin1String("text")) {
            const QPointF at(a.value(QStringLiteral("x")).toDouble(),
                             a.value(QStringLiteral("y")).toDouble());
            // The determinant is the factor for areas, so its root is the one for lengths:
            // doubling both axes gives 4, hence 2, and a font size of 10 becomes 20. The absolute
            // value allows for mirrored axes.
            const double scale = std::sqrt(std::abs(state.transform.determinant()));
            SvgText t {QString(), state.transform.map(at), state.fontSize * scale, state.fill};
            // A child element inside the text raises a reader error, and the whole read then
            // returns nothing.
            t.text = xml.readElementText();
            stack.removeLast(); // readElementText consumed the end element
            picture.texts.append(t);
        } else if (name == QLatin1String("polyline") || name == QLatin1String("path")) {
            const QString data = a.value(name == QLatin1String("path") ? QStringLiteral("d")
                                                                       : QStringLiteral("points"))
                                     .toString();
            SvgLine line {svgpicture::numbers(data), state.stroke};
            for (QPointF &p : line.points)
                p = state.transform.map(p);
            picture.lines.append(line);
        } else if (name == QLatin1String("rect")) {
            const QRectF r(a.value(QStringLiteral("x")).toDouble(),
                           a.value(QStringLiteral("y")).toDouble(),
                           a.value(QStringLiteral("width")).toDouble(),
                           a.value(QStringLiteral("height")).toDouble());
            // Under a rotation mapRect() gives the upright box around the turned rectangle.
            picture.rects.append({state.transform.mapRect(r), state.fill, state.fillOpacity});
        } else if (name == QLatin1String("image")) {
            ++picture.images;
        }
    }
    // Malformed or cut-off XML also ends the loop, so without this check a partial picture would
    // pass for a complete one.
    if (xml.hasError())
        return std::nullopt;
    return picture;
}
