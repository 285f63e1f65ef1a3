#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QElapsedTimer;
class QFileDialog;
class QImage;
class QTableView;
class QTextEdit;
class QWidget;

// Static toolbox of the application: process-level settings, screens and frameless windows,
// and general helpers for files, processes, dialogs, text, numbers, colours and addresses.
// Everything runs on the GUI thread.
class QtHelper
{
public:
    QtHelper() = delete;

    // Used by the program, with the helpers they rest on: start-up (main and the tools that
    // start the window like it), the screen under the cursor and the frameless set-up.

    // --- start-up and application-wide settings ---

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
    // minimise and maximise hints as asked. Qt keeps Qt::Window on a parentless widget,
    // so (false, false, true) leaves a top-level at 0xE801 and a child at 0xE800.
    static void makeFrameless(QWidget *widget, bool tool, bool stayOnTop, bool minMaxButtons);

    // The carried catalogue begins here: kept and tested, not called by the program.

    // --- application set-up and environment ---

    // Permissions, random seed, codec, font, optional Fusion style, the ":/qm/" catalogues,
    // no system proxy, and appDirectory() as the current directory.
    static void applyDefaults(bool utf8Codec = true, bool fusionStyle = true,
                              int fontPixelSize = 12);
    // Fusion style with a light grey (#F0F0F0) window palette.
    static void useFusionStyle();
    // Installs the translation catalogue at path if it exists and loads.
    static void loadTranslation(const QString &path);
    // Does nothing on the desktop; the Android permissions it lists (phone, SMS, camera,
    // storage, location, Bluetooth) are not requested on a phone either yet.
    static void askMobilePermissions();
    // Seeds std::rand() from the current time's milliseconds and seconds.
    static void seedRandom();
    // The application's directory, computed once.
    static QString appDirectory();
    // The program file's name up to its first dot, without Android ABI suffixes; computed once.
    static QString appBaseName();
    // Waits ms milliseconds: sleeping the thread if blocking, else running a local event loop.
    static void sleepFor(int ms, bool blocking = false);
    // Ends the process (code 0) after an error box if another one holds appBaseName()'s
    // shared memory; a second call in the process that holds it does nothing.
    static void ensureSingleInstance();
    // Run-at-logon entry for programPath under name. Windows: the HKLM ...\Run value (set to
    // the empty string when off). Elsewhere: ~/.config/autostart/<name>.desktop (under
    // XDG_CONFIG_HOME), written with Hidden=true when off; names are reduced to [A-Za-z0-9._-].
    static void setRunAtStartup(const QString &name, const QString &programPath, bool on);
    // setRunAtStartup() for this application's name and file path.
    static void setAppRunAtStartup(bool on);

    // --- files and settings ---

    // Creates the directory with its parents. Relative paths lie under appDirectory(); a "./"
    // path also loses every "." ("./log.d" is appDirectory() + "/logd").
    static void makeDirectory(const QString &path);
    // Directory and base name (up to the first dot) of argv[0].
    static void splitProgramPath(char *argv[], QString &directory, QString &baseName);
    // The text after the last "=" of the first line that begins with key; empty if none.
    static QString readIniValue(const QString &fileName, const QString &key);
    // readIniValue() of "<program dir>/<prefix><name or program base name>.ini".
    static QString readProgramIniValue(char *argv[], const QString &key,
                                       const QString &prefix = QString(),
                                       const QString &name = QString());
    // False for an empty or unreadable file or a "key=" line without a value.
    static bool checkIniFile(const QString &fileName);
    // A no-hinting font of family, loading fontFile first if the family is unknown;
    // a default font if it still is.
    static QFont addFont(const QString &fontFile, const QString &family);
    // If the file exists, asks whether to open it and opens it with the desktop's handler.
    static void offerToOpenFile(const QString &fileName, const QString &message);

    // --- processes and system ---

    // Starts program with arguments (no shell), waits up to timeoutMs and returns its standard
    // output with line breaks removed and whitespace simplified; a late process is killed.
    static QString runCommand(const QString &program, const QStringList &arguments, int timeoutMs);
    // Windows: no video controller reports an error. Elsewhere: always true.
    static bool graphicsStatusOk();
    // Windows: the computer model names VMware, VirtualBox or Alibaba. Elsewhere the same
    // test on /sys/class/dmi/id/product_name (false when it can't be read).
    static bool runsInVirtualMachine();
    // Starts directory/name (".exe" appended if exeSuffix) detached in that directory unless a
    // process of that name runs (Windows: tasklist; elsewhere /proc/*/comm and cmdline);
    // afterwards appDirectory() is the current directory.
    static void startProgramOnce(const QString &directory, const QString &name, bool exeSuffix);

    // Runs one program with its arguments, writing input to its standard input.
    using CommandRunner = std::function<void(const QString &program, const QStringList &arguments,
                                             const QByteArray &input)>;
    // Sets the system clock. Every value must be ASCII digits (year four, the others one or
    // two), else nothing runs and the result is false. Windows: "date" and "time" written to
    // cmd. Elsewhere: date with the single argument MMDDhhmmCCYY.ss. runner replaces the real
    // process start (tests); the result is true when the commands were handed over.
    static bool changeSystemClock(const QString &year, const QString &month, const QString &day,
                                  const QString &hour, const QString &minute, const QString &second,
                                  const CommandRunner &runner = CommandRunner());

    // --- dialogs and message boxes ---

    // Information box "提示" with one "确 定" button.
    static void showInfo(const QString &text);
    // Critical box "错误" with one "确 定" button.
    static void showError(const QString &text);
    // Question box "询问" with "确 定" and "取 消"; QMessageBox::Yes or QMessageBox::No.
    static int askQuestion(const QString &text);
    // Type 0 showInfo, 1 showError, 2 askQuestion (its answer returned); 0 otherwise.
    static int showMessage(const QString &text, int type);
    // Title, Chinese labels, start directory, fixed size (if both positive), native or not.
    static void prepareFileDialog(QFileDialog *dialog, const QString &title,
                                  const QString &acceptLabel, const QString &directory, bool native,
                                  int width, int height);
    // Runs the dialog; the first selected file, given the selected filter's suffix if it has
    // no dot; empty unless accepted.
    static QString runFileDialog(QFileDialog *dialog);
    // "打开文件" dialog with an optional name filter and a preselected file name.
    static QString pickOpenFile(const QString &filter = QString(),
                                const QString &directory = QString(),
                                const QString &fileName = QString(), bool native = false,
                                int width = 0, int height = 0);
    // "保存文件" dialog (save mode, window-modal, on top), otherwise as pickOpenFile().
    static QString pickSaveFile(const QString &filter = QString(),
                                const QString &directory = QString(),
                                const QString &fileName = QString(), bool native = false,
                                int width = 0, int height = 0);
    // "选择目录" dialog showing directories only.
    static QString pickDirectory(const QString &directory = QString(), bool native = false,
                                 int width = 0, int height = 0);
    // Appends "时间[HH:mm:ss zzz] <label>: <text>" in the type's colour, emptying the edit first
    // when count has reached maxLines; clear empties it, pause does nothing. Returns the line.
    static QString appendMessage(QTextEdit *textEdit, int type, const QString &text, int maxLines,
                                 int &count, bool clear = false, bool pause = false);
    // Whole-row single selection, fixed row and header heights, optional row header,
    // editing and last-column stretch.
    static void setupTableView(QTableView *tableView, int rowHeight = 25,
                               bool showRowHeader = false, bool editable = false,
                               bool stretchLast = true);

    // --- text and numbers ---

    // Each character XOR key (keys of 128 and up count as 127, characters above 255 as 0,
    // results sign-extended from 8 bits); an "@String(...)" wrapper is removed first.
    static QString xorText(const QString &text, quint8 key = 127);
    // XOR of all bytes.
    static quint8 xorChecksum(const QByteArray &data);
    // Sum of all bytes modulo 256.
    static quint8 sumChecksum(const QByteArray &data);
    // First leftCount characters, middle and last rightCount characters of a text longer than
    // maxLength; dropSuffix first removes everything from the last ".".
    static QString shortenText(const QString &text, int maxLength, int leftCount, int rightCount,
                               bool dropSuffix = false,
                               const QString &middle = QStringLiteral("..."));
    // "mm:ss" of a duration in milliseconds; the minutes grow past two digits.
    static QString formatMinutes(qint64 ms);
    // Elapsed seconds with three decimals.
    static QString elapsedSeconds(const QElapsedTimer &timer);
    // "1.50 KB": bytes, KB, MB, GB or TB with two decimals.
    static QString formatByteSize(qint64 bytes);
    // A new UUID without braces.
    static QString plainUuid();
    // value mapped linearly from [fromMin, fromMax] to [toMin, toMax] in integers; toMin for
    // an empty source range.
    static int mapValue(int fromMin, int fromMax, int value, int toMin, int toMax);

    // --- random values and colours ---

    // a plus a multiple of |b - a| / 100 below |b - a|.
    static float randomFloat(float a, float b);
    // An integer between min and max with each end included or not; the lower end for an
    // empty range.
    static double randomInt(int min, int max, bool withMin = true, bool withMax = true);
    // count "x,y" strings, each coordinate offset by randomFloat(range / 10, range).
    static QStringList randomPoints(int count, float x, float y, float rangeX, float rangeY);
    // The 15 chart colours.
    static QList<QColor> colorTable();
    // A random colour of colorTable().
    static QColor randomColor();
    // colorTable() as "#rrggbb" names.
    static QStringList colorNames();

    // --- network addresses ---

    // IPv4 addresses of the up, running, broadcast and multicast interfaces, without
    // loopback and virtual adapters; computed once.
    static QStringList localIPv4Addresses();
    // Fills the box with the local addresses (after "127.0.0.1" if withLoopback) and selects
    // address, which replaces the first entry when it is missing.
    static void fillAddressBox(QComboBox *box, const QString &address, bool withLoopback = true);

    // --- screens, windows and images (the screen under the cursor) ---

    // Logical horizontal DPI / 96 of the screen (-1: under the cursor).
    static float screenScale(int screenIndex = -1);
    // Width of the available area.
    static int screenWidth();
    // Height of the available area.
    static int screenHeight();
    // Size of the available area.
    static QSize screenSize();
    // Centres rect, keeping its size, on the (available) screen area; returns that area.
    static QRect centerRectOnScreen(QRect &rect, bool available = true);
    // Centres and shows the widget, maximised (queued) unless it is 20 px narrower and 50 px
    // lower than the available area.
    static void showCenteredOrMaximized(QWidget *widget);
    // A rectangle centred in area: size if it fits (mode 0), size fitted keeping its aspect
    // (mode 1, or mode 0 when too big), or the area less border (other modes).
    static QRect centeredRect(const QSize &size, const QRect &area, int border, int mode);
    // Scales image in place like centeredRect() sizes it; fast or smooth transformation.
    static void scaleImage(QImage &image, const QSize &size, int mode, bool fast = false);
};
