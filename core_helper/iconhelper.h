#ifndef ICONHELPER_H
#define ICONHELPER_H

#include <QFont>
#include <QList>
#include <QObject>
#include <QPixmap>

class QAbstractButton;
class QLabel;

// Icon glyphs drawn from icon fonts. One helper object exists per icon font; the static entry
// points pick the helper that draws a given glyph code and put the glyph on a widget.
//
// All functions run on the GUI thread only; the process-wide state is not locked.
class IconHelper : public QObject
{
    Q_OBJECT

public:
    // The four process-wide helpers, numbered like the values of setFontSelection().
    enum Instance {
        Iconfont = 0,
        FontAwesome = 1,
        FontAwesome6 = 2,
        Weather = 3,
    };

    // Adds fontFile to the application font database when the file exists (logging
    // "load <fontName> error" at debug level if it yields no family), then takes a no-hinting
    // font of fontName if the font database knows that family by exactly that name, whether it
    // came from the file or from the system. Otherwise iconFont() stays a default QFont.
    IconHelper(const QString &fontFile, const QString &fontName, QObject *parent = nullptr);

    // Copy of this helper's font, with the pixel size of the last glyph drawn by it.
    QFont iconFont() const;

    // Puts glyph on the widget: this helper's font is set to pixelSize (the size stays on
    // the helper), the widget gets its own copy of the font, and its text becomes the low
    // 16 bits of glyph as one UTF-16 code unit. Null widgets are ignored.
    void applyGlyph(QLabel *label, int glyph, int pixelSize);
    void applyGlyph(QAbstractButton *button, int glyph, int pixelSize);

    // Creates the four process-wide helpers together, once; they are never destroyed.
    static void ensureInstances();

    // -1 (the default) chooses the font by glyph code; 0..3 force the matching Instance for
    // every glyph, 4 and above force FontAwesome.
    static void setFontSelection(int selection);

    // Copies of the fonts of the four helpers (creating the helpers if needed).
    static QFont iconfontFont();
    static QFont fontAwesomeFont();
    static QFont fontAwesome6Font();
    static QFont weatherFont();

    // The process-wide helper, or null while the helpers have not been created; never creates
    // them itself.
    static IconHelper *instance(Instance which);

    // The helper that draws glyph. By code, taken as unsigned 32 bits: 0xE501-0xE793,
    // 0xE8D5-0xEA5D and 0xEB00-0xEC00 (inclusive) go to Iconfont, everything else, negative
    // codes included, to FontAwesome.
    static IconHelper *helperForGlyph(int glyph);

    // applyGlyph() on helperForGlyph(glyph).
    static void setGlyph(QLabel *label, int glyph, int pixelSize);
    static void setGlyph(QAbstractButton *button, int glyph, int pixelSize);

private:
    QFont font;
    QList<QAbstractButton *> buttons;
    QList<QPixmap> normalPixmaps;
    QList<QPixmap> hoverPixmaps;
    QList<QPixmap> pressedPixmaps;
    QList<QPixmap> checkedPixmaps;

    static IconHelper *iconfontHelper;
    static IconHelper *fontAwesomeHelper;
    static IconHelper *fontAwesome6Helper;
    static IconHelper *weatherHelper;
    static bool instancesCreated;
    static int fontSelection;
};

#endif // ICONHELPER_H
