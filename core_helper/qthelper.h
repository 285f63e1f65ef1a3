#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// Static toolbox of the application: process-level settings, screens and frameless windows.
class QtHelper
{
public:
    QtHelper() = delete;

    // Process-level settings; call before the QApplication object exists. use96Dpi forces
    // 96 DPI fonts and makes screenRects() report device pixels; keepWarnings=false silences
    // warning and critical messages of every logging category.
    static void prepareApplication(bool desktopSettingsAware, bool use96Dpi, bool keepWarnings);
    // Application default font: "MicroSoft Yahei" at pixelSize pixels.
    static void setAppFont(int pixelSize);
    // Makes UTF-8 the locale codec when utf8 is true; false changes nothing.
    static void setLocaleCodec(bool utf8);
    // The file's whitespace-separated words joined by line feeds; empty if it can't be opened.
    static QString readStyleText(const QString &path);
    // Application palette (from the colour at characters 20..26) and style sheet; an empty
    // or unreadable file changes nothing, an invalid colour leaves the palette alone.
    static void loadStyleSheet(const QString &path);

    // One rectangle per screen in QGuiApplication::screens() order: geometry, available
    // geometry or their virtual-desktop forms; sizes scaled by the device pixel ratio
    // when 96 DPI mode is on.
    static QList<QRect> screenRects(bool available, bool wholeDesktop);
    // Index of the first screen rectangle holding the cursor, 0 when none does.
    static int cursorScreenIndex();
    // screenRects(available, wholeDesktop) of the screen under the cursor.
    static QRect cursorScreenRect(bool available, bool wholeDesktop);
    // Moves the widget to the centre of the available area of the screen under the cursor.
    static void centerOnScreen(QWidget *widget);
    // Top-left corner that centres size in area, with truncating integer halves.
    static QPoint centeredTopLeft(const QSize &size, const QRect &area);
    // rect with its width and height multiplied by factor (truncated), top-left kept.
    static QRect scaledRect(const QRect &rect, double factor);

    // Frameless set-up: sets "form" and "canMove", replaces the window flags by
    // FramelessWindowHint, then adds Tool, WindowStaysOnTopHint and the system-menu,
    // minimise and maximise hints as asked.
    static void makeFrameless(QWidget *widget, bool tool, bool stayOnTop, bool minMaxButtons);
};
