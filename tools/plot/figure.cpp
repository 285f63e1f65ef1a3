/*
 * Lays several Qwt plots on one page and turns the page into PNG, SVG or PDF bytes. Callers add
 * plots, fill them through the returned pointers and then call render, which opens the output
 * device and hands a painter to paint. There the order matters: texts are cleaned, the heading
 * takes its strip, axes are updated, canvases are aligned, and only then are the plots drawn.
 * Cleaning and aligning alter the plots themselves, so painting is not a read-only step. The plots
 * are widgets and need a QApplication.
 */
#include "tools/plot/figure.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_renderer.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

namespace Plot {

namespace {

// Sizes are pixels at the resolution of a screen; SVG and PDF keep them as their unit.
constexpr int Dpi = 96;

} // namespace

// Only the part after the last dot counts: "log.old.PNG" gives Png, while a name without a dot or
// with another ending gives no format.
std::optional<Format> formatOf(const QString &file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return Format::Png;
    if (suffix == QLatin1String("svg"))
        return Format::Svg;
    if (suffix == QLatin1String("pdf"))
        return Format::Pdf;
    return std::nullopt;
}

// Walks the UTF-16 units and copies what may stay, so the result is never longer than the input.
QString printable(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character beyond 16 bits is two units and is kept or dropped whole: U+1F50B arrives as
        // D83D DD0B, and both are appended. The high half at the very end of the text has no
        // partner and falls through to the check for lone surrogates.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const uint code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (!QChar::isNonCharacter(code))
                kept.append(c).append(text.at(i + 1));
            ++i;
            continue;
        }
        // Tabs and line breaks are control characters too, so the words on either side of one are
        // joined without a space.
        if (c.isSurrogate() || c.isNonCharacter() || c.category() == QChar::Other_Control)
            continue;
        kept.append(c);
    }
    return kept;
}

// Indexes count from 0 and wrap after the seven colours: 7 is blue again, 9 is bluish green.
QColor paletteColour(int index)
{
    static const std::array<QColor, 7> colours {
        QColor(0x00, 0x72, 0xb2), // blue
        QColor(0xe6, 0x9f, 0x00), // orange
        QColor(0x00, 0x9e, 0x73), // bluish green
        QColor(0xd5, 0x5e, 0x00), // vermilion
        QColor(0xcc, 0x79, 0xa7), // reddish purple
        QColor(0x56, 0xb4, 0xe9), // sky blue
        QColor(0x00, 0x00, 0x00), // black
    };
    return colours[size_t(index) % colours.size()];
}

// Defined here because destroying the owned plots needs the complete QwtPlot type, which the
// header only declares.
Figure::Figure() = default;
Figure::~Figure() = default;

// The returned pointer stays good for the figure's lifetime: when the vector grows it moves the
// owning pointers, not the plots. The fixed palette keeps a dark desktop theme out of the picture.
QwtPlot *Figure::addPlot(const QRectF &place, int column)
{
    auto plot = std::make_unique<QwtPlot>();
    QPalette palette = plot->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    plot->setPalette(palette);
    plot->setAutoFillBackground(true);
    auto *canvas = new QwtPlotCanvas;
    canvas->setFrameStyle(QFrame::Box | QFrame::Plain);
    canvas->setLineWidth(1);
    canvas->setPalette(palette);
    // The plot takes ownership of the canvas, which is why it is created with a bare new.
    plot->setCanvas(canvas);
    plot->setCanvasBackground(Qt::white);
    // Puts the canvas edges at the ends of the scales, so that aligned canvases also mean aligned
    // scales.
    plot->plotLayout()->setAlignCanvasToScales(true);
    QwtPlot *raw = plot.get();
    m_plots.push_back({std::move(plot), place, column});
    return raw;
}

namespace {

// Where the renderer puts a plot's canvas, found by rendering it clipped away to nothing.
class CanvasFinder : public QwtPlotRenderer
{
public:
    // Rendering runs Qwt's full layout and then calls renderCanvas, which is overridden to note
    // the rectangle instead of drawing. The result is in the coordinates of `rect`.
    QRectF canvasOf(QwtPlot *plot, const QRectF &rect)
    {
        QImage nothing(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 96 dots per inch are 3779.5 per metre, rounded to 3780. Text is measured at the device's
        // resolution, so this must match the real outputs or the canvas found would not be the one
        // drawn.
        nothing.setDotsPerMeterX(int(Dpi / 0.0254 + 0.5));
        nothing.setDotsPerMeterY(int(Dpi / 0.0254 + 0.5));
        QPainter painter(&nothing);
        painter.setClipRect(QRect(0, 0, 0, 0));
        render(plot, &painter, rect);
        return m_canvas;
    }

protected:
    void renderCanvas(const QwtPlot *, QPainter *, const QRectF &canvasRect,
                      const QwtScaleMap *) const override
    {
        m_canvas = canvasRect;
    }

private:
    // Mutable because Qwt declares renderCanvas const, and this is its only way to hand the
    // rectangle back.
    mutable QRectF m_canvas;
};

} // namespace

// Widens the narrower vertical axes until every canvas of a column starts and ends where
// the widest axes leave room; the axes themselves do the drawing.
void Figure::align(const QVector<QRectF> &rects)
{
    std::map<int, std::vector<size_t>> columns;
    for (size_t i = 0; i < m_plots.size(); ++i)
        columns[m_plots[i].column].push_back(i);
    CanvasFinder finder;
    for (const auto &entry : columns) {
        const std::vector<size_t> &members = entry.second;
        // Widening an axis makes Qwt lay the plot out again, so the result is measured anew, at
        // most three times, and the loop ends early once no side is short.
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<double> left, right;
            for (size_t i : members) {
                const QRectF canvas = finder.canvasOf(m_plots[i].plot.get(), rects[int(i)]);
                left.push_back(canvas.left() - rects[int(i)].left());
                right.push_back(rects[int(i)].right() - canvas.right());
            }
            // With left margins of 40 and 55 the goal is 55: the first plot is 15 short and gets
            // that much more, the second stays as it is.
            const double wantLeft = *std::max_element(left.begin(), left.end());
            const double wantRight = *std::max_element(right.begin(), right.end());
            bool aligned = true;
            for (size_t k = 0; k < members.size(); ++k) {
                QwtPlot *plot = m_plots[members[k]].plot.get();
                const std::array<std::pair<int, double>, 2> sides {
                    std::make_pair(int(QwtPlot::yLeft), wantLeft - left[k]),
                    std::make_pair(int(QwtPlot::yRight), wantRight - right[k])};
                for (const auto &side : sides) {
                    // Less than half a unit counts as aligned, which also covers plots that
                    // already have the widest margin.
                    if (side.second < 0.5)
                        continue;
                    aligned = false;
                    QwtScaleDraw *draw = plot->axisScaleDraw(side.first);
                    if (!plot->axisEnabled(side.first)) {
                        // An empty axis that only holds the room.
                        plot->enableAxis(side.first);
                        draw->enableComponent(QwtAbstractScaleDraw::Backbone, false);
                        draw->enableComponent(QwtAbstractScaleDraw::Ticks, false);
                        draw->enableComponent(QwtAbstractScaleDraw::Labels, false);
                    }
                    // The extent includes a minimum set earlier, so a later pass adds to the room
                    // an earlier one gave. It is measured after the parts of an empty axis are
                    // switched off, since they would count as well.
                    const double extent = draw->extent(plot->axisWidget(side.first)->font());
                    draw->setMinimumExtent(extent + side.second);
                }
            }
            if (aligned)
                break;
        }
    }
}

// Every text as plain text (a title such as "<b>" is no markup) and printable: item and
// axis titles, marker labels.
void Figure::makeTextsPlain()
{
    // Works on a copy, so font and colour of the text survive and only its characters and format
    // are replaced.
    const auto plain = [](QwtText text) {
        text.setText(printable(text.text()), QwtText::PlainText);
        return text;
    };
    for (const Placed &p : m_plots) {
        for (QwtPlotItem *item : p.plot->itemList()) {
            item->setTitle(plain(item->title()));
            // The type tag is what makes the cast below valid; other items have no label to clean.
            if (item->rtti() == QwtPlotItem::Rtti_PlotMarker) {
                auto *marker = static_cast<QwtPlotMarker *>(item);
                marker->setLabel(plain(marker->label()));
            }
        }
        for (int axis = 0; axis < QwtPlot::axisCnt; ++axis)
            p.plot->setAxisTitle(axis, plain(p.plot->axisTitle(axis)));
        p.plot->setTitle(plain(p.plot->title()));
    }
}

// Kept as given and cleaned only when painted.
void Figure::setTitle(const QString &title)
{
    m_title = title;
}

void Figure::paint(QPainter *painter, const QRectF &whole)
{
    QRectF page = whole;
    // Must come before anything is measured: the length of titles and labels decides how much room
    // is left for the canvases.
    makeTextsPlain();
    const QString shownTitle = printable(m_title);
    if (!shownTitle.isEmpty()) {
        QwtText title(shownTitle, QwtText::PlainText);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        font.setBold(true);
        title.setFont(font);
        title.setRenderFlags(Qt::AlignCenter | Qt::TextWordWrap);
        // The factor leaves air around the heading. A text 20 high takes 32, so on a page 600 high
        // the plots share the remaining 568.
        const double height = title.heightForWidth(whole.width()) * 1.6;
        title.draw(painter, QRectF(whole.left(), whole.top(), whole.width(), height));
        page.setTop(whole.top() + height);
    }
    // Brings scales and tick labels up to date with the attached items; align measures the width
    // of those labels.
    for (const Placed &p : m_plots)
        p.plot->updateAxes();
    QVector<QRectF> rects;
    // Fractions apply to what the heading left over: with 568 units from 32 down, a place with top
    // 0.5 and height 0.5 starts at 316 and is 284 high.
    for (const Placed &p : m_plots)
        rects.append(QRectF(page.left() + p.place.left() * page.width(),
                            page.top() + p.place.top() * page.height(),
                            p.place.width() * page.width(), p.place.height() * page.height()));
    align(rects);
    QwtPlotRenderer renderer;
    for (size_t i = 0; i < m_plots.size(); ++i)
        renderer.render(m_plots[i].plot.get(), painter, rects[int(i)]);
}

// `title` goes into the SVG's or PDF's own title entry, and a PNG does not use it; the heading on
// the page comes from setTitle. After a failure `bytes` may hold part of a file, so use it only on
// true. `error` is left alone on success.
bool Figure::render(Format format, const QSize &size, const QString &title, QByteArray &bytes,
                    QString &error)
{
    bytes.clear();
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    const QRectF page(QPointF(0, 0), QSizeF(size));
    const QString shownTitle = printable(title);
    switch (format) {
    case Format::Png: {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // An image is null when the size is empty or its memory cannot be had.
        if (image.isNull()) {
            error = QStringLiteral("no memory for a picture of %1x%2 pixels")
                        .arg(size.width())
                        .arg(size.height());
            return false;
        }
        image.setDotsPerMeterX(int(Dpi / 0.0254 + 0.5));
        image.setDotsPerMeterY(int(Dpi / 0.0254 + 0.5));
        // A new image holds arbitrary pixels, and the plots need not cover the whole page.
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before the image is converted and saved.
            QPainter painter(&image);
            paint(&painter, page);
        }
        // The page is opaque, so the alpha channel is dropped from the file.
        if (!image.convertToFormat(QImage::Format_RGB32).save(&out, "PNG")) {
            error = QStringLiteral("the PNG encoder failed");
            return false;
        }
        break;
    }
    case Format::Svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&out);
        svg.setSize(size);
        svg.setViewBox(page);
        svg.setResolution(Dpi);
        // The generator writes its title as it is given: markup in it would be markup.
        svg.setTitle(shownTitle.toHtmlEscaped());
        QPainter painter(&svg);
        paint(&painter, page);
        // Ended by hand, since the destructor could not report a failure.
        if (!painter.end()) {
            error = QStringLiteral("the SVG generator failed");
            return false;
        }
        break;
    }
    case Format::Pdf: {
        QPdfWriter pdf(&out);
        pdf.setResolution(Dpi);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // The page size is given in points, 72 to the inch: 960 pixels at 96 per inch become 720
        // points. Together with the resolution and the zero margins, one painter unit stays one
        // pixel of `size`.
        pdf.setPageSize(QPageSize(QSizeF(size) * 72.0 / Dpi, QPageSize::Point));
        pdf.setTitle(shownTitle);
        pdf.setCreator(QStringLiteral("tessamo-plot"));
        QPainter painter(&pdf);
        paint(&painter, page);
        if (!painter.end()) {
            error = QStringLiteral("the PDF writer failed");
            return false;
        }
        break;
    }
    }
    return true;
}

} // namespace Plot
