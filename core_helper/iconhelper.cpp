/*
 * Draws icons from symbol fonts: a glyph code becomes either text in a widget's font or a pixmap
 * painted in a given colour. Calls that take a glyph create the four font helpers on first use,
 * choose one by the forced selection or by the code's range, and hand it the work. Each helper has
 * one QFont whose pixel size changes with use and carries over to later calls. Styling buttons
 * also gives their container a style sheet and records each button with four ready pixmaps, from
 * which the event filter and the toggled slot swap icons.
 */
#include "core_helper/iconhelper.h"

#include <QAbstractButton>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

IconHelper *IconHelper::iconfontHelper = nullptr;
IconHelper *IconHelper::fontAwesomeHelper = nullptr;
IconHelper *IconHelper::fontAwesome6Helper = nullptr;
IconHelper *IconHelper::weatherHelper = nullptr;
bool IconHelper::instancesCreated = false;
// Negative means the helper is chosen by glyph code; zero or more forces one font for every lookup
// in helperForGlyph().
int IconHelper::fontSelection = -1;

namespace {

// A glyph is drawn as one UTF-16 code unit: the low 16 bits of its code.
QString glyphText(int glyph)
{
    // The cast keeps a single code unit, so 0x1F015 is drawn as U+F015.
    return QString(QChar(ushort(uint(glyph) & 0xFFFFu)));
}

} // namespace

// QFontDatabase needs the GUI application object, so no helper may be created before it exists. If
// the family is not found, the helper keeps the default QFont and still works, but its glyphs come
// from whatever font the system substitutes.
IconHelper::IconHelper(const QString &fontFile, const QString &fontName, QObject *parent)
    : QObject(parent), font(QFont())
{
    QFontDatabase fontDb;
    if (QFile(fontFile).exists()) {
        const int fontId = QFontDatabase::addApplicationFont(fontFile);
        // A failed load gives the id -1, for which the family list is empty, so this one check
        // covers it. A file that does not exist is passed over without a message.
        const QStringList loaded = QFontDatabase::applicationFontFamilies(fontId);
        if (loaded.isEmpty())
            qDebug() << QString("load %1 error").arg(fontName);
    }

    // The family list decides, not the load: an installed font of that family serves as
    // well, and a file providing some other family does not.
    if (fontDb.families().contains(fontName, Qt::CaseSensitive)) {
        font = QFont(fontName);
        font.setHintingPreference(QFont::PreferNoHinting);
    }
}

QFont IconHelper::iconFont() const
{
    return font;
}

// The size is set on the helper's own font, even when the label is null, and stays there for later
// calls. The label gets a copy, so labels set earlier keep their size. QFont ignores a size of
// zero or less, which leaves the previous one in force.
void IconHelper::applyGlyph(QLabel *label, int glyph, int pixelSize)
{
    font.setPixelSize(pixelSize);
    if (!label)
        return;
    label->setFont(font);
    label->setText(glyphText(glyph));
}

void IconHelper::applyGlyph(QAbstractButton *button, int glyph, int pixelSize)
{
    font.setPixelSize(pixelSize);
    if (!button)
        return;
    button->setFont(font);
    button->setText(glyphText(glyph));
}

void IconHelper::ensureInstances()
{
    if (instancesCreated)
        return;
    // Set first, so that anything reached while constructing returns at once.
    instancesCreated = true;

    if (!iconfontHelper)
        iconfontHelper = new IconHelper(":/font/iconfont.ttf", "iconfont", nullptr);
    if (!fontAwesomeHelper)
        fontAwesomeHelper
            = new IconHelper(":/font/fontawesome-webfont.ttf", "FontAwesome", nullptr);
    if (!fontAwesome6Helper)
        fontAwesome6Helper
            = new IconHelper(":/font/fa-regular-400.ttf", "Font Awesome 6 Pro Regular", nullptr);
    if (!weatherHelper)
        weatherHelper
            = new IconHelper(":/font/pe-icon-set-weather.ttf", "pe-icon-set-weather", nullptr);
}

// Affects later lookups only; icons and fonts already given to widgets stay as they are. A value
// above 3 selects FontAwesome.
void IconHelper::setFontSelection(int selection)
{
    fontSelection = selection;
}

// Returns a copy that carries the pixel size last set on this helper, so a caller that needs a
// certain size sets it on the copy.
QFont IconHelper::iconfontFont()
{
    ensureInstances();
    return iconfontHelper->font;
}

QFont IconHelper::fontAwesomeFont()
{
    ensureInstances();
    return fontAwesomeHelper->font;
}

QFont IconHelper::fontAwesome6Font()
{
    ensureInstances();
    return fontAwesome6Helper->font;
}

QFont IconHelper::weatherFont()
{
    ensureInstances();
    return weatherHelper->font;
}

// Hands out the pointer as it stands, without calling ensureInstances(), so the result is null
// until the helpers have been created.
IconHelper *IconHelper::instance(Instance which)
{
    switch (which) {
    case Iconfont:
        return iconfontHelper;
    case FontAwesome:
        return fontAwesomeHelper;
    case FontAwesome6:
        return fontAwesome6Helper;
    case Weather:
        return weatherHelper;
    }
    return nullptr;
}

// Does not return null, because ensureInstances() runs first and each branch names one of its
// helpers; callers use the result unchecked. Without a forced selection only two fonts are in
// play: 0xE6FF lies in the first range and goes to iconfont, 0xF015 lies in none and goes to
// FontAwesome. The other two fonts are reached here only through setFontSelection().
IconHelper *IconHelper::helperForGlyph(int glyph)
{
    ensureInstances();

    if (fontSelection >= 0) {
        switch (fontSelection) {
        case 0:
            return iconfontHelper;
        case 1:
            return fontAwesomeHelper;
        case 2:
            return fontAwesome6Helper;
        case 3:
            return weatherHelper;
        default:
            return fontAwesomeHelper;
        }
    }

    // Code points of the iconfont font; U+EC00 belongs to it, and so (by these ranges) do
    // the weather font's U+E900..U+E9CF.
    const quint32 code = quint32(glyph);
    const bool inIconfont = (code >= 0xE501u && code <= 0xE793u)
        || (code >= 0xE8D5u && code <= 0xEA5Du) || (code >= 0xEB00u && code <= 0xEC00u);
    return inIconfont ? iconfontHelper : fontAwesomeHelper;
}

void IconHelper::setGlyph(QLabel *label, int glyph, int pixelSize)
{
    helperForGlyph(glyph)->applyGlyph(label, glyph, pixelSize);
}

void IconHelper::setGlyph(QAbstractButton *button, int glyph, int pixelSize)
{
    helperForGlyph(glyph)->applyGlyph(button, glyph, pixelSize);
}

namespace {

// Puts the border on the side named by position and pads the opposite side by twice its width. For
// "top" and 3 this gives border-width:3px 0px 0px 0px, padding-top:3px and padding-bottom:6px. An
// unknown position gives an empty fragment, and the rules that include it then set no border width
// or padding of their own.
QString borderFragment(const QString &position, unsigned int width)
{
    QString fragment;
    if (position == "top")
        fragment = "border-width:%1px 0px 0px 0px;padding-top:%1px;padding-bottom:%2px;";
    else if (position == "right")
        fragment = "border-width:0px %1px 0px 0px;padding-right:%1px;padding-left:%2px;";
    else if (position == "bottom")
        fragment = "border-width:0px 0px %1px 0px;padding-bottom:%1px;padding-top:%2px;";
    else if (position == "left")
        fragment = "border-width:0px 0px 0px %1px;padding-left:%1px;padding-right:%2px;";
    else
        return QString();
    return fragment.arg(width).arg(2 * width);
}

// The sheet for a container named containerName. Colours and the position are the caller's
// text, so every rule is filled in one pass: a "%2" inside them stays as it is.
QString navStyleSheet(const QString &containerName, const NavButtonStyle &style)
{
    const QString border = borderFragment(style.position, style.borderWidth);
    // The rules with [flag] match only buttons below a widget whose "flag" property equals
    // style.position. Being more specific, they win over the plain QWidget>QAbstractButton rules
    // further down for the same state.
    const QString stateRule = "QWidget[flag=\"%1\"] QAbstractButton:%6{border-style:solid;"
                              "%2border-color:%3;color:%4;background:%5;}";

    QStringList rules;
    // With a default border, the resting button already has the border's width, painted in its own
    // background colour, so the coloured one can appear on hover without shifting the content.
    if (style.defaultBorder)
        rules << QString("QWidget[flag=\"%1\"] QAbstractButton{border-style:solid;"
                         "border-radius:0px;%2border-color:%3;color:%4;background:%5;}")
                     .arg(style.position, border, style.normalBackground, style.normalText,
                          style.normalBackground);
    else
        rules << QString("QWidget[flag=\"%1\"] QAbstractButton{border-style:none;"
                         "border-radius:0px;padding:5px;color:%2;background:%3;}")
                     .arg(style.position, style.normalText, style.normalBackground);
    rules << stateRule.arg(style.position, border, style.borderColor, style.hoverText,
                           style.hoverBackground, "hover");
    rules << stateRule.arg(style.position, border, style.borderColor, style.pressedText,
                           style.pressedBackground, "pressed");
    // Comes after hover and pressed because, among equally specific rules, the last one wins: a
    // checked button keeps its checked colours under the mouse, just as eventFilter() keeps its
    // checked pixmap.
    rules << stateRule.arg(style.position, border, style.borderColor, style.checkedText,
                           style.checkedBackground, "checked");
    // Matches by object name, so the container must have its name before it is styled.
    rules << QString("QWidget#%1{background:%2;}").arg(containerName, style.normalBackground);
    rules << QString("QWidget>QAbstractButton{border-width:0px;background-color:%1;color:%2;}")
                 .arg(style.normalBackground, style.normalText);
    rules << QString("QWidget>QAbstractButton:hover{background-color:%1;color:%2;}")
                 .arg(style.hoverBackground, style.hoverText);
    rules << QString("QWidget>QAbstractButton:pressed{background-color:%1;color:%2;}")
                 .arg(style.pressedBackground, style.pressedText);
    rules << QString("QWidget>QAbstractButton:checked{background-color:%1;color:%2;}")
                 .arg(style.checkedBackground, style.checkedText);
    if (style.buttonMinWidth != 0)
        rules << QString("QWidget>QAbstractButton{min-width:%1px;}").arg(style.buttonMinWidth);
    if (style.buttonMinHeight != 0)
        rules << QString("QWidget>QAbstractButton{min-height:%1px;}").arg(style.buttonMinHeight);
    return rules.join(QString());
}

// A QList of a derived pointer type does not convert to a QList of the base type, so the pointers
// are copied one by one. Null entries pass through, and applyButtonStyles() then rejects the whole
// list.
template<typename Button>
QList<QAbstractButton *> abstractButtons(const QList<Button *> &buttons)
{
    QList<QAbstractButton *> list;
    list.reserve(buttons.size());
    for (Button *button : buttons)
        list.append(button);
    return list;
}

} // namespace

QPixmap IconHelper::makeGlyphPixmap(const QColor &color, int glyph, unsigned int pixelSize,
                                    unsigned int width, unsigned int height, int flags)
{
    QPixmap pixmap(static_cast<int>(width), static_cast<int>(height));
    // A size of 0 keeps the size the helper's font already has.
    if (pixelSize > 0)
        font.setPixelSize(int(pixelSize));
    // A width or height of 0 makes a null pixmap, which cannot be painted on and is returned as it
    // is.
    if (pixmap.isNull())
        return pixmap;
    // A new pixmap's content is undefined until it is filled; transparency lets the button's
    // background show around the glyph.
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(color);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), flags, glyphText(glyph));
    painter.end();
    return pixmap;
}

// Sets the icon once and does not record the button. If the button was also styled by
// applyButtonStyles(), the next hover, press or toggle replaces this icon.
void IconHelper::applyButtonGlyphIcon(QAbstractButton *button, const QColor &color, int glyph,
                                      unsigned int pixelSize, unsigned int width,
                                      unsigned int height, int flags)
{
    if (!button)
        return;
    button->setIcon(QIcon(makeGlyphPixmap(color, glyph, pixelSize, width, height, flags)));
}

void IconHelper::applyButtonStyles(QWidget *container, const QList<QAbstractButton *> &list,
                                   const QList<int> &glyphs, const NavButtonStyle &style)
{
    // Everything is checked before anything is changed, so a refused call leaves the container and
    // its buttons with their former style. Each button needs a glyph at the same index.
    if (!container || list.isEmpty() || glyphs.isEmpty() || list.size() != glyphs.size()
        || list.contains(nullptr))
        return;

    container->setStyleSheet(navStyleSheet(container->objectName(), style));

    // Restyling replaces a button's entry rather than adding a second one.
    for (QAbstractButton *button : list) {
        const int index = buttons.indexOf(button);
        if (index < 0)
            continue;
        // Without this, a button styled twice would have two connections and run the slot twice
        // per toggle. The five removals use one index, since buttons and the pixmap lists must
        // stay aligned.
        disconnect(button, SIGNAL(toggled(bool)), this, SLOT(toggled(bool)));
        button->removeEventFilter(this);
        buttons.removeAt(index);
        normalPixmaps.removeAt(index);
        hoverPixmaps.removeAt(index);
        pressedPixmaps.removeAt(index);
        checkedPixmaps.removeAt(index);
    }

    const int align = Qt::AlignHCenter | Qt::AlignVCenter;
    const QSize iconSize(int(style.iconWidth), int(style.iconHeight));
    int lastChecked = -1;
    for (int i = 0; i < list.size(); ++i) {
        QAbstractButton *button = list.at(i);
        const int glyph = glyphs.at(i);
        // All four states are painted here, so that events only swap finished pixmaps. The colour
        // text serves both QColor and the style sheet, so it must be in a form both accept, such
        // as #RRGGBB or a colour name.
        const QPixmap normal = makeGlyphPixmap(QColor(style.normalText), glyph, style.iconPixelSize,
                                               style.iconWidth, style.iconHeight, align);
        const QPixmap hover = makeGlyphPixmap(QColor(style.hoverText), glyph, style.iconPixelSize,
                                              style.iconWidth, style.iconHeight, align);
        const QPixmap pressed
            = makeGlyphPixmap(QColor(style.pressedText), glyph, style.iconPixelSize,
                              style.iconWidth, style.iconHeight, align);
        const QPixmap checked
            = makeGlyphPixmap(QColor(style.checkedText), glyph, style.iconPixelSize,
                              style.iconWidth, style.iconHeight, align);

        // The loop gives every button its normal icon, checked or not. The index is kept so that
        // the signal goes out only after all buttons are recorded and connected, when the slot can
        // find its pixmaps.
        if (button->isChecked())
            lastChecked = i;
        button->setIcon(QIcon(normal));
        button->setIconSize(iconSize);
        button->installEventFilter(this);
        connect(button, SIGNAL(toggled(bool)), this, SLOT(toggled(bool)));

        buttons.append(button);
        normalPixmaps.append(normal);
        hoverPixmaps.append(hover);
        pressedPixmaps.append(pressed);
        checkedPixmaps.append(checked);
    }

    // Emitting the button's own signal lets the toggled slot (and anyone else listening)
    // see the checked state.
    if (lastChecked >= 0)
        QMetaObject::invokeMethod(list.at(lastChecked), "toggled", Q_ARG(bool, true));
}

// Lists the buttons this helper styled, not those of the other helpers. A restyled button moves to
// the end.
QList<QAbstractButton *> IconHelper::styledButtons() const
{
    return buttons;
}

QPixmap IconHelper::glyphPixmap(const QColor &color, int glyph, unsigned int pixelSize,
                                unsigned int width, unsigned int height, int flags)
{
    return helperForGlyph(glyph)->makeGlyphPixmap(color, glyph, pixelSize, width, height, flags);
}

void IconHelper::setButtonGlyphIcon(QAbstractButton *button, const QColor &color, int glyph,
                                    unsigned int pixelSize, unsigned int width, unsigned int height,
                                    int flags)
{
    helperForGlyph(glyph)->applyButtonGlyphIcon(button, color, glyph, pixelSize, width, height,
                                                flags);
}

// The first glyph decides the helper for the whole list. With automatic choice, a list starting
// with 0xE6FF has its 0xF015 drawn from iconfont too.
void IconHelper::styleButtons(QWidget *container, const QList<QAbstractButton *> &buttons,
                              const QList<int> &glyphs, const NavButtonStyle &style)
{
    if (glyphs.isEmpty())
        return;
    helperForGlyph(glyphs.first())->applyButtonStyles(container, buttons, glyphs, style);
}

void IconHelper::styleButtons(QWidget *container, const QList<QPushButton *> &buttons,
                              const QList<int> &glyphs, const NavButtonStyle &style)
{
    styleButtons(container, abstractButtons(buttons), glyphs, style);
}

void IconHelper::styleButtons(QWidget *container, const QList<QToolButton *> &buttons,
                              const QList<int> &glyphs, const NavButtonStyle &style)
{
    styleButtons(container, abstractButtons(buttons), glyphs, style);
}

// Only changes icons and passes each event on, so the button still handles its clicks. On a press
// the button has not toggled yet: an unchecked one shows its pressed pixmap, which stays until a
// toggle, Enter or Leave replaces it.
bool IconHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched && watched->inherits("QAbstractButton")) {
        QAbstractButton *button = static_cast<QAbstractButton *>(watched);
        const int index = buttons.indexOf(button);
        if (index >= 0) {
            const bool checked = button->isChecked();
            // Stays null for events that should leave the icon alone, such as a press of the right
            // button.
            const QList<QPixmap> *pixmaps = nullptr;
            switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                    pixmaps = checked ? &checkedPixmaps : &pressedPixmaps;
                break;
            case QEvent::Enter:
                pixmaps = checked ? &checkedPixmaps : &hoverPixmaps;
                break;
            case QEvent::Leave:
                pixmaps = checked ? &checkedPixmaps : &normalPixmaps;
                break;
            default:
                break;
            }
            if (pixmaps)
                button->setIcon(QIcon(pixmaps->at(index)));
        }
    }
    return QObject::eventFilter(watched, event);
}

void IconHelper::toggled(bool checked)
{
    // The button is known only through sender(), so a plain call from outside a signal finds no
    // entry and does nothing.
    const int index = buttons.indexOf(qobject_cast<QAbstractButton *>(sender()));
    if (index < 0)
        return;
    buttons.at(index)->setIcon(QIcon(checked ? checkedPixmaps.at(index) : normalPixmaps.at(index)));
}
