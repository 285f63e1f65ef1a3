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

// `text` as a picture may hold it: without control characters and without code points
// that XML cannot carry (lone surrogates, non-characters).
QString printable(const QString &text);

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

    // The picture's file in memory; false with the reason in `error`. Every text it holds
    // is plain and printable, whoever gave it.
    bool render(Format format, const QSize &size, const QString &title, QByteArray &bytes,
                QString &error);

private:
    struct Placed
    {
        std::unique_ptr<QwtPlot> plot;
        QRectF place;
        int column = 0;
    };
    void align(const QVector<QRectF> &rects);
    void makeTextsPlain();

    std::vector<Placed> m_plots;
    QString m_title;
};

} // namespace Plot
