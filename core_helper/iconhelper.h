#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QEvent;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

// Look of a strip of navigation buttons styled by IconHelper::styleButtons(). The defaults
// follow the application's dark theme: grey text on the panel colour, white glyphs on a
// darker ground with a 3 px light-grey accent bar on the left when hovered, pressed or
// checked, and 15 px glyphs in 20 x 20 icons. Colours take any form QColor::setNamedColor()
// and the style-sheet parser both accept.
struct NavButtonStyle
{
    // Side of the accent border: "top", "right", "bottom" or "left", exactly so; any other
    // text gives no border widths. Also the value of the container's "flag" property that
    // the state rules select on.
    QString position = "left";
    // true: the normal state keeps a border of the same width in the normal background, so
    // nothing moves on hover; false: no border and 5 px padding.
    bool defaultBorder = false;
    unsigned int buttonMinWidth = 0; // px; 0 = no rule
    unsigned int buttonMinHeight = 0; // px; 0 = no rule
    unsigned int iconPixelSize = 15; // glyph size inside the icons
    unsigned int iconWidth = 20; // icon pixmap width, also the buttons' icon width
    unsigned int iconHeight = 20; // icon pixmap height, also the buttons' icon height
    unsigned int borderWidth = 3; // accent border, px
    QString borderColor = "#AAAAAA"; // accent border when hovered, pressed or checked
    QString normalBackground = "#444444"; // also the container's background
    QString normalText = "#DCDCDC";
    QString hoverBackground = "#525252";
    QString hoverText = "#FFFFFF";
    QString pressedBackground = "#383838";
    QString pressedText = "#FFFFFF";
    QString checkedBackground = "#646464";
    QString checkedText = "#FFFFFF";
};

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

    // A width x height pixmap, transparent but for glyph (its low 16 bits) drawn antialiased
    // in color with this helper's font at pixelSize, placed by the Qt::Alignment flags within
    // the whole pixmap. The size stays on the helper's font. A zero width or height gives a
    // null pixmap; a zero pixelSize keeps the font's current size.
    QPixmap makeGlyphPixmap(const QColor &color, int glyph, unsigned int pixelSize,
                            unsigned int width, unsigned int height, int flags = Qt::AlignCenter);

    // Sets makeGlyphPixmap() of the same arguments as the button's icon. Null buttons are
    // ignored.
    void applyButtonGlyphIcon(QAbstractButton *button, const QColor &color, int glyph,
                              unsigned int pixelSize, unsigned int width, unsigned int height,
                              int flags = Qt::AlignCenter);

    // Turns the buttons into a navigation strip drawn with this helper's font; buttons[i]
    // gets glyphs[i]. Does nothing when the lists are empty, differ in length or hold a null
    // pointer, or when container is null.
    //
    // The container gets a generated style sheet of its own (its earlier sheet is replaced):
    // state rules selected by the "flag" property, which the caller sets to style.position
    // on the container or an ancestor; a background rule for the container by object name,
    // so give it one; and rules for its direct child buttons that apply in any case.
    //
    // Each button gets four icons of its glyph, in the normal, hover, pressed and checked
    // text colours. This helper filters the buttons' enter, leave and left-press events and
    // follows their toggled(bool) signal to swap the icons; it never consumes an event.
    // Buttons this helper styled before are taken over with the new look; each stays
    // registered until styled again (a destroyed button's entry is never dereferenced).
    // If some buttons are checked, the last of them emits toggled(true) so that it shows
    // the checked icon.
    void applyButtonStyles(QWidget *container, const QList<QAbstractButton *> &buttons,
                           const QList<int> &glyphs,
                           const NavButtonStyle &style = NavButtonStyle());

    // The buttons this helper has styled and not let go of, in styling order.
    QList<QAbstractButton *> styledButtons() const;

    // The same three operations on helperForGlyph() of the glyph, or of the first glyph of
    // the list; an empty glyph list does nothing.
    static QPixmap glyphPixmap(const QColor &color, int glyph, unsigned int pixelSize,
                               unsigned int width, unsigned int height,
                               int flags = Qt::AlignCenter);
    static void setButtonGlyphIcon(QAbstractButton *button, const QColor &color, int glyph,
                                   unsigned int pixelSize, unsigned int width, unsigned int height,
                                   int flags = Qt::AlignCenter);
    static void styleButtons(QWidget *container, const QList<QAbstractButton *> &buttons,
                             const QList<int> &glyphs,
                             const NavButtonStyle &style = NavButtonStyle());
    static void styleButtons(QWidget *container, const QList<QPushButton *> &buttons,
                             const QList<int> &glyphs,
                             const NavButtonStyle &style = NavButtonStyle());
    static void styleButtons(QWidget *container, const QList<QToolButton *> &buttons,
                             const QList<int> &glyphs,
                             const NavButtonStyle &style = NavButtonStyle());

    // On a styled button: left press shows the pressed icon, enter the hover icon, leave the
    // normal icon, or the checked icon for all three while the button is checked. Other
    // events and buttons are left alone. Always returns QObject::eventFilter()'s result.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // From a styled button's toggled(bool): the checked icon when checked, else the normal
    // one. Senders this helper did not style are ignored.
    void toggled(bool checked);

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
