#pragma once

// Several Qwt plots on one page, rendered by Qwt's renderer onto one painter: PNG, SVG or
// PDF. Plots stacked in a column share the left and right edges of their canvases, so that
// one time is at the same place in each.

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QwtPlot;

namespace Plot {

enum class Format { Png, Svg, Pdf };

// By the file's extension, case aside.
std::optional<Format> formatOf(const QString &file);

// Colours that readers with any common kind of colour blindness tell apart (Okabe and Ito),
// without the yellow that white paper swallows.
QColor paletteColour(int index);

class Figure
{
public:
    Figure();
    ~Figure();

    // A plot owned by the figure, at `place` given in fractions of the page; plots of the
    // same `column` have their canvases aligned.
    QwtPlot *addPlot(const QRectF &place, int column = 0);

    // Above every plot, across the page.
    void setTitle(const QString &title);

    void paint(QPainter *painter, const QRectF &page);

    // Written whole or not at all; false with the reason in `error`.
    bool write(Format format, const QSize &size, const QString &file, const QString &title,
               QString &error);

private:
    struct Placed
    {
        std::unique_ptr<QwtPlot> plot;
        QRectF place;
        int column = 0;
    };
    void align(const QVector<QRectF> &rects);

    std::vector<Placed> m_plots;
    QString m_title;
};

} // namespace Plot
