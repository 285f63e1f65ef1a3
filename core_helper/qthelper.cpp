#include "qthelper.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QFile>
#include <QFont>
#include <QLoggingCategory>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QTextCodec>
#include <QTextStream>
#include <QWidget>

namespace screen_state {
// Written by prepareApplication(), read by screenRects().
bool use96Dpi = false;
} // namespace screen_state

void QtHelper::prepareApplication(bool desktopSettingsAware, bool use96Dpi, bool keepWarnings)
{
    QGuiApplication::setDesktopSettingsAware(desktopSettingsAware);
    screen_state::use96Dpi = use96Dpi;
    if (use96Dpi) {
        qputenv("QT_FONT_DPI", "96");
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    }
    if (!keepWarnings) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.critical=false\n*.warning=false"));
    }
}

void QtHelper::setAppFont(int pixelSize)
{
    QFont font;
    font.setFamily(QStringLiteral("MicroSoft Yahei"));
    font.setPixelSize(pixelSize);
    QApplication::setFont(font);
}

void QtHelper::setLocaleCodec(bool utf8)
{
    QTextCodec *codec = QTextCodec::codecForName("utf-8");
    if (utf8) {
        QTextCodec::setCodecForLocale(codec);
    }
}

QString QtHelper::readStyleText(const QString &path)
{
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        return QString();
    }
    // The stream decodes with the locale codec, which start-up has made UTF-8 by now.
    QTextStream in(&file);
    QStringList words;
    while (!in.atEnd()) {
        QString word;
        in >> word;
        words << word;
    }
    return words.join(QLatin1Char('\n')).trimmed();
}

void QtHelper::loadStyleSheet(const QString &path)
{
    const QString text = readStyleText(path);
    if (text.isEmpty()) {
        return;
    }
    // The sheet opens with "QPalette{background:#RRGGBB;}": the colour is found by position.
    const QColor color(text.mid(20, 7));
    if (color.isValid()) {
        QApplication::setPalette(QPalette(color));
    }
    qApp->setStyleSheet(text);
}

QRect QtHelper::scaledRect(const QRect &rect, double factor)
{
    return QRect(
        rect.topLeft(),
        QSize(static_cast<int>(rect.width() * factor), static_cast<int>(rect.height() * factor)));
}

QList<QRect> QtHelper::screenRects(bool available, bool wholeDesktop)
{
    QList<QRect> rects;
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        QRect rect;
        if (wholeDesktop) {
            rect = available ? screen->availableVirtualGeometry() : screen->virtualGeometry();
        } else {
            rect = available ? screen->availableGeometry() : screen->geometry();
        }
        const double factor = screen_state::use96Dpi ? screen->devicePixelRatio() : 1.0;
        rects << scaledRect(rect, factor);
    }
    return rects;
}

int QtHelper::cursorScreenIndex()
{
    const QList<QRect> rects = screenRects(false, false);
    for (int i = 0; i < rects.size(); ++i) {
        if (rects.at(i).contains(QCursor::pos())) {
            return i;
        }
    }
    return 0;
}

QRect QtHelper::cursorScreenRect(bool available, bool wholeDesktop)
{
    const int index = cursorScreenIndex();
    return screenRects(available, wholeDesktop).value(index);
}

QPoint QtHelper::centeredTopLeft(const QSize &size, const QRect &area)
{
    return QPoint(area.left() + (area.width() / 2 - size.width() / 2),
                  area.top() + (area.height() / 2 - size.height() / 2));
}

void QtHelper::centerOnScreen(QWidget *widget)
{
    widget->move(centeredTopLeft(widget->size(), cursorScreenRect(true, false)));
}

void QtHelper::makeFrameless(QWidget *widget, bool tool, bool stayOnTop, bool minMaxButtons)
{
    widget->setProperty("form", true);
    widget->setProperty("canMove", true);
    widget->setWindowFlags(Qt::FramelessWindowHint);
    if (tool) {
        widget->setWindowFlags(widget->windowFlags() | Qt::Tool);
    }
    if (stayOnTop) {
        widget->setWindowFlags(widget->windowFlags() | Qt::WindowStaysOnTopHint);
    }
    if (minMaxButtons) {
        widget->setWindowFlags(widget->windowFlags() | Qt::WindowSystemMenuHint
                               | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    }
}
