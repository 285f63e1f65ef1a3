#include "iconhelper.h"

#include <QAbstractButton>
#include <QDebug>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>

IconHelper *IconHelper::iconfontHelper = nullptr;
IconHelper *IconHelper::fontAwesomeHelper = nullptr;
IconHelper *IconHelper::fontAwesome6Helper = nullptr;
IconHelper *IconHelper::weatherHelper = nullptr;
bool IconHelper::instancesCreated = false;
int IconHelper::fontSelection = -1;

IconHelper::IconHelper(const QString &fontFile, const QString &fontName, QObject *parent)
    : QObject(parent), font(QFont())
{
    QFontDatabase fontDb;
    if (QFile(fontFile).exists()) {
        const int fontId = QFontDatabase::addApplicationFont(fontFile);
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

void IconHelper::applyGlyph(QLabel *label, int glyph, int pixelSize)
{
    font.setPixelSize(pixelSize);
    if (!label)
        return;
    label->setFont(font);
    label->setText(QString(QChar(ushort(uint(glyph) & 0xFFFFu))));
}

void IconHelper::applyGlyph(QAbstractButton *button, int glyph, int pixelSize)
{
    font.setPixelSize(pixelSize);
    if (!button)
        return;
    button->setFont(font);
    button->setText(QString(QChar(ushort(uint(glyph) & 0xFFFFu))));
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

void IconHelper::setFontSelection(int selection)
{
    fontSelection = selection;
}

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
