/*
 * Helper methods for a Qt widgets program: start-up, screen geometry, frameless windows, dialogs,
 * files, processes and small conversions. prepareApplication() has to run before the application
 * object is created and leaves a flag that scales the rectangles of screenRects(), on which
 * cursorScreenIndex(), cursorScreenRect() and the centring methods build. applyDefaults() belongs
 * after that object exists and calls the single set-up steps in order. Message boxes go through
 * runBox(), file pickers through prepareFileDialog() and runFileDialog(). The application
 * directory, base name and local addresses are kept in function-local statics after the first
 * non-empty answer.
 */
#include "core_helper/qthelper.h"
#include "core_helper/stylesheet.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QNetworkProxyFactory>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QStringList>
#include <QTableView>
#include <QTextCodec>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <cstdlib>

// Used by the program: start-up, the screen under the cursor and the frameless set-up.

namespace screen_state {
// Written by prepareApplication(), read by screenRects().
bool use96Dpi = false;
} // namespace screen_state

// Call before the application object is constructed: Qt reads the desktop setting, the font DPI
// variable and the 96 DPI attribute while it starts, so a later call comes too late for them.
void QtHelper::prepareApplication(bool desktopSettingsAware, bool use96Dpi, bool keepWarnings)
{
    QGuiApplication::setDesktopSettingsAware(desktopSettingsAware);
    // Stored whatever its value, because screenRects() multiplies sizes by the device pixel ratio
    // only while this is true.
    screen_state::use96Dpi = use96Dpi;
    if (use96Dpi) {
        qputenv("QT_FONT_DPI", "96");
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    }
    if (!keepWarnings) {
        // The two rules cover every logging category and need the line break between them. Debug
        // output, such as that of addFont() and checkIniFile(), still appears.
        QLoggingCategory::setFilterRules(QStringLiteral("*.critical=false\n*.warning=false"));
    }
}

// The size is in pixels, so the text does not grow with the screen's DPI as a point size would.
// Where the family is not installed, Qt substitutes another font.
void QtHelper::setAppFont(int pixelSize)
{
    QFont font;
    font.setFamily(QStringLiteral("MicroSoft Yahei"));
    font.setPixelSize(pixelSize);
    QApplication::setFont(font);
}

// With utf8 false the system's own codec stays. The locale codec is also what
// QString::fromLocal8Bit() decodes with, so this choice affects how command output, /proc entries
// and INI lines are read further down.
void QtHelper::setLocaleCodec(bool utf8)
{
    QTextCodec *codec = QTextCodec::codecForName("utf-8");
    if (utf8) {
        QTextCodec::setCodecForLocale(codec);
    }
}

QString QtHelper::readStyleText(const QString &path)
{
    return StyleSheet::readText(path);
}

void QtHelper::loadStyleSheet(const QString &path)
{
    StyleSheet::load(path);
}

// Only the size is scaled; the top-left corner stays where it is and fractions are cut off. For
// example, 1537 x 865 at factor 1.25 becomes 1921 x 1081.
QRect QtHelper::scaledRect(const QRect &rect, double factor)
{
    return QRect(
        rect.topLeft(),
        QSize(static_cast<int>(rect.width() * factor), static_cast<int>(rect.height() * factor)));
}

// Gives one rectangle per screen in the order of QGuiApplication::screens(), so an index found in
// one call fits the list of another call with different arguments, as cursorScreenRect() relies
// on.
QList<QRect> QtHelper::screenRects(bool available, bool wholeDesktop)
{
    QList<QRect> rects;
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        QRect rect;
        // The virtual geometry spans all screens of the desktop, yet the list still gets one entry
        // per screen so that indexes keep their meaning.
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

// Uses the full geometry rather than the available one, so a cursor resting on a task bar still
// finds its screen. The first match wins; 0 is returned when no rectangle holds the cursor, which
// includes an empty list.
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

// The index always comes from the plain full-screen list, whatever kind of rectangle is asked for.
// value() yields a null rectangle instead of failing when there are no screens.
QRect QtHelper::cursorScreenRect(bool available, bool wholeDesktop)
{
    const int index = cursorScreenIndex();
    return screenRects(available, wholeDesktop).value(index);
}

// Both halves are cut to whole numbers separately: 801 x 601 in a 1920 x 1080 area at the origin
// gives 960 - 400 = 560 and 540 - 300 = 240. A size larger than the area gives a corner outside
// it, for instance 960 - 1000 = -40 for a width of 2000.
QPoint QtHelper::centeredTopLeft(const QSize &size, const QRect &area)
{
    return QPoint(area.left() + (area.width() / 2 - size.width() / 2),
                  area.top() + (area.height() / 2 - size.height() / 2));
}

// Works from the widget's present size, so resize it first; a later resize leaves it off centre.
// The available area leaves out task bars and docks.
void QtHelper::centerOnScreen(QWidget *widget)
{
    widget->move(centeredTopLeft(widget->size(), cursorScreenRect(true, false)));
}

// Call before the widget is shown, since setWindowFlags() hides a visible widget.
void QtHelper::makeFrameless(QWidget *widget, bool tool, bool stayOnTop, bool minMaxButtons)
{
    widget->setProperty("form", true);
    widget->setProperty("canMove", true);
    // This call replaces all earlier flags, type flags included. The steps below therefore combine
    // windowFlags() with their own flag; passing the new flag alone would lose the frameless hint.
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

// ---------------------------------------------------------------------------------------------
// The carried catalogue begins here: kept and tested, not called by the program.

namespace {

// Position in this list, not the code itself, indexes the labels and colours below. The three
// lists must keep equal length and order, or appendMessage() reads the wrong entry or runs past
// the end.
const QList<int> messageTypeCodes {0, 1, 2, 3, 4};
const QStringList messageTypeLabels {
    QStringLiteral("发送"), QStringLiteral("接收"), QStringLiteral("解析"),
    QStringLiteral("错误"), QStringLiteral("提示"),
};
const QStringList messageTypeColors {
    QStringLiteral("#3BA372"), QStringLiteral("#EE6668"), QStringLiteral("#9861B4"),
    QStringLiteral("#FA8359"), QStringLiteral("#22A3A9"),
};
// While true, appendMessage() takes carriage returns and line feeds out of the text, so that one
// message fills one paragraph and its count stays in step with the display.
const bool stripLineBreaks = true;

// Both length limits are inclusive. The comparison with '0' and '9' is deliberate in effect:
// QChar::isDigit() would also accept digits of other scripts, which changeSystemClock() must not
// pass on to a command.
bool isAsciiDigits(const QString &text, int minLength, int maxLength)
{
    if (text.size() < minLength || text.size() > maxLength) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// Blocks until the box is closed and returns the StandardButton value, so callers compare with
// QMessageBox::Yes. Closing the window or pressing Escape counts as No in a question, and as Yes
// when that is the sole button.
int runBox(QMessageBox::Icon icon, const QString &title, const QString &text, bool question)
{
    QMessageBox box(icon, title, text,
                    question ? QMessageBox::Yes | QMessageBox::No
                             : QMessageBox::StandardButtons(QMessageBox::Yes));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("确 定"));
    // button() returns null for a button the box does not have, so No may be renamed only when it
    // was added.
    if (question) {
        box.button(QMessageBox::No)->setText(QStringLiteral("取 消"));
    }
    return box.exec();
}

// The runner changeSystemClock() uses when the caller passes none. It reports nothing back: a
// program that does not start, fails or runs too long looks the same to the caller as one that
// succeeded.
void startAndFeed(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        return;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    // Gives the child its end of input. A command interpreter reading from standard input would
    // otherwise wait for more and never end by itself.
    process.closeWriteChannel();
    // The child gets one second to finish; close() then kills it if it is still running.
    process.waitForFinished(1000);
    process.close();
}

#ifndef Q_OS_WIN
// Desktop-entry Exec quoting: reserved characters escaped inside double quotes, then the
// backslashes doubled by the string escape rule, and literal percent signs doubled.
QString quoteExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // The order matters: this doubles the backslashes added by the loop as well as those from the
    // argument. A dollar sign therefore ends up behind two backslashes, and a single backslash
    // becomes four.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Looks at each process twice: by the kernel's short name, then by the file name of its first
// command-line argument. The match is exact and case-sensitive, and the calling process is not
// left out.
bool processRuns(const QString &name)
{
    // comm holds at most 15 characters of the name.
    const QString shortName = name.left(15);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        // Process directories are named by their number; the other directories of /proc are passed
        // over.
        if (!numeric) {
            continue;
        }
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        // The length test keeps a longer name from matching on its first 15 characters alone. Such
        // names are decided by the command line below.
        if (comm.open(QFile::ReadOnly)
            && QString::fromLocal8Bit(comm.readAll()).trimmed() == shortName && name.size() <= 15) {
            return true;
        }
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmdline.open(QFile::ReadOnly)) {
            // Arguments in cmdline are separated by null bytes, so the first piece is the program
            // as it was started. It is empty for kernel threads, which the next test skips.
            const QByteArray first = cmdline.readAll().split('\0').value(0);
            if (!first.isEmpty() && QFileInfo(QString::fromLocal8Bit(first)).fileName() == name) {
                return true;
            }
        }
    }
    return false;
}
#endif

} // namespace

// Needs the application object, because the style, the translators and the application directory
// are all taken from it.
void QtHelper::applyDefaults(bool utf8Codec, bool fusionStyle, int fontPixelSize)
{
    askMobilePermissions();
    seedRandom();
    setLocaleCodec(utf8Codec);
    setAppFont(fontPixelSize);
    if (fusionStyle) {
        useFusionStyle();
    }
    // Qt searches translators in the reverse order of installation, so for a text found in several
    // of them the file loaded last wins.
    loadTranslation(QStringLiteral(":/qm/widgets.qm"));
    loadTranslation(QStringLiteral(":/qm/qt_zh_CN.qm"));
    loadTranslation(QStringLiteral(":/qm/designer_zh_CN.qm"));
    // Connections that rely on the default proxy no longer pick up the proxy configured in the
    // system.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // Relative paths used from here on start at the program's directory, whatever directory it was
    // launched from.
    QDir::setCurrent(appDirectory());
}

void QtHelper::useFusionStyle()
{
    qApp->setStyle(QStringLiteral("Fusion"));
    QPalette palette;
    // Without a colour group, setBrush() covers active, inactive and disabled alike, so the window
    // background does not change with the focus.
    palette.setBrush(QPalette::Window, QBrush(QColor(QStringLiteral("#F0F0F0"))));
    QApplication::setPalette(palette);
}

// A missing or unloadable file is skipped without a message. installTranslator() does not take
// ownership, so the translator is made a child of qApp and lives as long as the application does.
void QtHelper::loadTranslation(const QString &path)
{
    if (!QFile::exists(path)) {
        return;
    }
    auto *translator = new QTranslator(qApp);
    if (translator->load(path)) {
        qApp->installTranslator(translator);
    } else {
        delete translator;
    }
}

void QtHelper::askMobilePermissions()
{
#ifdef Q_OS_ANDROID
    // Which of them the application needs on a phone is not settled; nothing is asked yet.
    static const QStringList permissions {
        QStringLiteral("android.permission.CALL_PHONE"),
        QStringLiteral("android.permission.SEND_SMS"),
        QStringLiteral("android.permission.CAMERA"),
        QStringLiteral("android.permission.READ_EXTERNAL_STORAGE"),
        QStringLiteral("android.permission.WRITE_EXTERNAL_STORAGE"),
        QStringLiteral("android.permission.ACCESS_COARSE_LOCATION"),
        QStringLiteral("android.permission.BLUETOOTH"),
        QStringLiteral("android.permission.BLUETOOTH_SCAN"),
        QStringLiteral("android.permission.BLUETOOTH_CONNECT"),
        QStringLiteral("android.permission.BLUETOOTH_ADVERTISE"),
    };
    Q_UNUSED(permissions)
#endif
}

// The seed is the position within the current minute: 12 s and 345 ms give 12345, and the range is
// 0 to 59999. Two starts that hit the same millisecond of a minute get the same random sequence.
// randomFloat(), randomInt() and randomColor() draw from it.
void QtHelper::seedRandom()
{
    const QTime now = QTime::currentTime();
    std::srand(static_cast<unsigned>(now.msec() + now.second() * 1000));
}

// Qt knows the path only once the application object exists. An earlier call gets an empty string,
// which is not kept, so the next call asks again.
QString QtHelper::appDirectory()
{
    static QString directory;
    if (directory.isEmpty()) {
        directory = QCoreApplication::applicationDirPath();
    }
    return directory;
}

// Takes the file name up to its first dot, so "tool.v2.exe" gives "tool". ensureSingleInstance()
// uses the result as its shared memory key, so renaming the program file also changes that key.
QString QtHelper::appBaseName()
{
    static QString name;
    if (name.isEmpty()) {
        name = QFileInfo(QCoreApplication::applicationFilePath())
                   .fileName()
                   .section(QLatin1Char('.'), 0, 0);
        // Android library names carry the processor type: "libdemo_arm64-v8a.so" is first cut to
        // "libdemo_arm64-v8a" and then to "libdemo".
        name.remove(QStringLiteral("_armeabi-v7a"));
        name.remove(QStringLiteral("_arm64-v8a"));
    }
    return name;
}

// Blocking stops the whole thread, event handling included. Otherwise a local event loop runs for
// the time given, and user input, timers and slots go on, so the caller must cope with being
// entered again before this returns. Zero and negative times return at once.
void QtHelper::sleepFor(int ms, bool blocking)
{
    if (ms < 1) {
        return;
    }
    if (blocking) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, SLOT(quit()));
    loop.exec();
}

// Returns only if this process holds the shared memory; otherwise it tells the user and ends the
// program. It takes at least a second on the first call.
void QtHelper::ensureSingleInstance()
{
    static bool held = false;
    // Needed for repeated calls: create() fails on a segment this process already holds, and the
    // program would take itself for a second instance.
    if (held) {
        return;
    }
    // Give an instance that is just ending the time to let go.
    sleepFor(1000, true);
    static QSharedMemory memory(appBaseName()); // detached, and so released, at exit
#ifndef Q_OS_WIN
    // A segment left behind by a crashed instance disappears when its last user detaches.
    if (memory.attach()) {
        memory.detach();
    }
#endif
    // One byte is enough, as only the existence of the segment matters. Any failure of create() is
    // taken to mean that another instance is running.
    if (!memory.create(1)) {
        showError(QStringLiteral("程序已运行, 软件将自动关闭!"));
        // Ends the process from here, so the objects local to main() are not destroyed.
        std::exit(0);
    }
    held = true;
}

// The registry serves on Windows, a desktop entry in the user's autostart directory elsewhere.
// Failures are not reported; the name must be the same for switching on and off, since it selects
// the entry.
void QtHelper::setRunAtStartup(const QString &name, const QString &programPath, bool on)
{
#ifdef Q_OS_WIN
    // This key applies to all users of the machine, and writing to it normally takes administrator
    // rights.
    QSettings registry(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
        QSettings::NativeFormat);
    registry.setValue(name, on ? QDir::toNativeSeparators(programPath) : QString());
#else
    // Builds a file name from the entry name: everything but ASCII letters, digits, dot,
    // underscore and hyphen turns into an underscore, so "My App" gives "My_App" and a slash
    // cannot lead into another directory. Names that differ only in replaced characters share one
    // file.
    QString fileName;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('-');
        fileName += plain ? c : QLatin1Char('_');
    }
    // An empty name has no file to write, and a leading dot would make a hidden one.
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.'))) {
        return;
    }
    for (const QChar c : programPath + name) {
        if (c.category() == QChar::Other_Control) {
            return; // a line break would end the entry's value
        }
    }
    const QString directory
        = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart");
    if (!QDir().mkpath(directory)) {
        return;
    }
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\n");
    entry += QStringLiteral("Name=%1\n")
                 .arg(QString(name).replace(QLatin1Char('\\'), QLatin1String("\\\\")));
    entry += QStringLiteral("Exec=%1\n").arg(quoteExecArgument(programPath));
    // Switching off rewrites the file instead of deleting it. Under the desktop entry rules
    // Hidden=true makes the entry count as absent, and the user's file also overrides a
    // system-wide entry with the same file name.
    entry
        += QStringLiteral("Hidden=%1\n").arg(on ? QStringLiteral("false") : QStringLiteral("true"));
    entry += QStringLiteral("X-GNOME-Autostart-enabled=%1\n")
                 .arg(on ? QStringLiteral("true") : QStringLiteral("false"));
    // QSaveFile writes to a temporary file that replaces the real one on commit(). Without the
    // commit, or after a failed write, the earlier entry stays as it was.
    QSaveFile file(directory + QLatin1Char('/') + fileName + QStringLiteral(".desktop"));
    if (file.open(QFile::WriteOnly)) {
        file.write(entry.toUtf8());
        file.commit();
    }
#endif
}

// The application name identifies the entry, so set it before the first call and keep it
// unchanged; with another name, switching off would not reach the entry made earlier.
void QtHelper::setAppRunAtStartup(bool on)
{
    setRunAtStartup(QCoreApplication::applicationName(), QCoreApplication::applicationFilePath(),
                    on);
}

void QtHelper::makeDirectory(const QString &path)
{
    QString target = path;
    if (target.startsWith(QLatin1String("./"))) {
        target.remove(QLatin1Char('.'));
        target = appDirectory() + target;
    }
    // A path that neither starts with a slash nor contains ":/" counts as relative to the program,
    // not to the current directory: "log" becomes the application directory plus "/log", while
    // "C:/log" stays as given.
    if (!target.startsWith(QLatin1Char('/')) && !target.contains(QLatin1String(":/"))) {
        target = appDirectory() + QLatin1Char('/') + target;
    }
    QDir directory(target);
    if (!directory.exists()) {
        // Creates missing parent directories too. The result is dropped, so a caller that depends
        // on the directory has to check for it.
        directory.mkpath(target);
    }
}

// Works from argv alone and so can be used before the application object exists, unlike
// appDirectory(). The directory is as typed at the start: "bin/tool.v2" gives "bin" and "tool",
// and a bare "tool" gives "." as its directory.
void QtHelper::splitProgramPath(char *argv[], QString &directory, QString &baseName)
{
    if (!argv || !argv[0]) {
        directory.clear();
        baseName.clear();
        return;
    }
    const QFileInfo info(QString::fromLocal8Bit(argv[0]));
    directory = info.path();
    baseName = info.baseName();
}

// Reads plain lines and knows no sections: the first line starting with key decides, in whichever
// section it stands. A file that cannot be opened and a key that is not found both give a null
// string.
QString QtHelper::readIniValue(const QString &fileName, const QString &key)
{
    QFile file(fileName);
    if (!file.open(QFile::ReadOnly | QFile::Text)) {
        return QString();
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (line.startsWith(key)) {
            line.remove(QLatin1Char('\n'));
            line = line.trimmed();
            // Takes the text after the last equals sign. With no such sign lastIndexOf() gives -1,
            // mid() starts at 0 and the whole line is returned.
            return line.mid(line.lastIndexOf(QLatin1Char('=')) + 1);
        }
    }
    return QString();
}

QString QtHelper::readProgramIniValue(char *argv[], const QString &key, const QString &prefix,
                                      const QString &name)
{
    QString directory;
    QString baseName;
    splitProgramPath(argv, directory, baseName);
    if (!name.isEmpty()) {
        baseName = name;
    }
    // For argv[0] "/opt/app/tool" and prefix "conf_" this reads "/opt/app/conf_tool.ini". The
    // arg() overload with several strings fills all places in one pass, so a percent sign in the
    // path is not taken for a placeholder.
    return readIniValue(QStringLiteral("%1/%2%3.ini").arg(directory, prefix, baseName), key);
}

// Fails for a missing or empty file and at the first line that has a key but nothing after its
// single equals sign. Lines without that sign, such as section headings and comments, pass, and so
// do lines with more than one.
bool QtHelper::checkIniFile(const QString &fileName)
{
    QFile file(fileName);
    if (file.size() == 0 || !file.open(QFile::ReadOnly)) {
        return false;
    }
    while (!file.atEnd()) {
        QString line = QString::fromLocal8Bit(file.readLine());
        // The file is not opened in text mode, so line endings are still there; left in place they
        // would make an empty value look filled.
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        const QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() == 2 && parts.at(1).isEmpty()) {
            qDebug().noquote() << QTime::currentTime().toString(QStringLiteral("HH:mm:ss zzz"))
                               << "ini node no value" << QStringLiteral("\"%1\"").arg(parts.at(0));
            return false;
        }
    }
    return true;
}

// The file is loaded only when the family is unknown, so repeated calls do not add it again. The
// result is a default QFont if the family is still missing under exactly that name.
QFont QtHelper::addFont(const QString &fontFile, const QString &family)
{
    if (!QFontDatabase().families().contains(family)) {
        const int id = QFontDatabase::addApplicationFont(fontFile);
        // addApplicationFont() returns -1 on failure, and that id has no families, so one test
        // covers both an unreadable file and one without usable fonts.
        if (QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            qDebug() << QString("load %1 error").arg(family);
        }
    }
    QFont font;
    if (QFontDatabase().families().contains(family)) {
        font = QFont(family);
        font.setHintingPreference(QFont::PreferNoHinting);
    }
    return font;
}

void QtHelper::offerToOpenFile(const QString &fileName, const QString &message)
{
    if (!QFile::exists(fileName)) {
        return;
    }
    if (askQuestion(message + QStringLiteral("成功, 确定现在就打开吗?")) != QMessageBox::Yes) {
        return;
    }
#ifdef Q_OS_WIN
    QDesktopServices::openUrl(QUrl(QStringLiteral("file:///%1").arg(fileName)));
#else
    // fromLocalFile() encodes characters such as '#' that would otherwise have a meaning in a URL.
    // The path is made absolute first, since a file URL has no current directory to start from.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
#endif
}

// Blocks for up to timeoutMs, plus a second if the program has to be killed. Whatever was printed
// by then is returned, so a timeout can give partial output, and a program that does not start
// gives an empty string.
QString QtHelper::runCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    process.waitForFinished(timeoutMs);
    QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    // Line breaks vanish without a blank in their place: lines "ab" and "cd" become "abcd". Blanks
    // that already stood at a line's end survive as one, so columns padded with blanks stay apart.
    output.remove(QLatin1Char('\r'));
    output.remove(QLatin1Char('\n'));
    return output.simplified().trimmed();
}

bool QtHelper::graphicsStatusOk()
{
#ifdef Q_OS_WIN
    const QString output
        = runCommand(QStringLiteral("wmic"),
                     {QStringLiteral("path"), QStringLiteral("win32_VideoController"),
                      QStringLiteral("get"), QStringLiteral("name,Status")},
                     1000);
    // Only the word "Error" counts against the graphics card. Empty output, as after a failed or
    // timed-out command, therefore also gives true.
    return !output.contains(QStringLiteral("Error"));
#else
    return true;
#endif
}

// Searches the machine's model name, with case, for known virtual products. If the model cannot be
// read the text is empty and the answer is false.
bool QtHelper::runsInVirtualMachine()
{
#ifdef Q_OS_WIN
    const QString model = runCommand(
        QStringLiteral("wmic"),
        {QStringLiteral("computersystem"), QStringLiteral("get"), QStringLiteral("Model")}, 1000);
#else
    QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
    const QString model
        = file.open(QFile::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
#endif
    return model.contains(QStringLiteral("VMware")) || model.contains(QStringLiteral("VirtualBox"))
        || model.contains(QStringLiteral("Alibaba"));
}

void QtHelper::startProgramOnce(const QString &directory, const QString &name, bool exeSuffix)
{
    const QString path = QStringLiteral("%1/%2%3").arg(
        directory, name, exeSuffix ? QStringLiteral(".exe") : QString());
#ifdef Q_OS_WIN
    QProcess tasks;
    tasks.start(QStringLiteral("tasklist"), QStringList());
    // This looks for name anywhere in the task list, so a longer process name that contains it
    // also counts as running. If the list cannot be had within 30 seconds, the program is started.
    if (tasks.waitForFinished(30000)
        && QString::fromLocal8Bit(tasks.readAllStandardOutput()).contains(name)) {
        return;
    }
#else
    if (processRuns(name)) {
        return;
    }
#endif
    // QProcess quotes the program itself, so a path with blanks goes as it is.
    QProcess::startDetached(path, QStringList(), directory);
    QDir::setCurrent(appDirectory());
}

// Returns false only for malformed fields; true means the commands were handed to the runner, not
// that the clock changed, which usually takes administrator rights. Ranges are not checked here,
// so month 13 gets as far as the command. A caller can pass its own runner to receive the commands
// instead of having them executed.
bool QtHelper::changeSystemClock(const QString &year, const QString &month, const QString &day,
                                 const QString &hour, const QString &minute, const QString &second,
                                 const CommandRunner &runner)
{
    // These checks come before any text is built: with digits alone, no field can bring a line
    // break or an option into the commands below.
    if (!isAsciiDigits(year, 4, 4) || !isAsciiDigits(month, 1, 2) || !isAsciiDigits(day, 1, 2)
        || !isAsciiDigits(hour, 1, 2) || !isAsciiDigits(minute, 1, 2)
        || !isAsciiDigits(second, 1, 2)) {
        return false;
    }
    const CommandRunner run = runner ? runner : CommandRunner(startAndFeed);
#ifdef Q_OS_WIN
    run(QStringLiteral("cmd"), QStringList(),
        QStringLiteral("date %1-%2-%3\n").arg(year, month, day).toLatin1());
    run(QStringLiteral("cmd"), QStringList(),
        QStringLiteral("time %1:%2:%3.00\n").arg(hour, minute, second).toLatin1());
#else
    // The date program reads its argument by position, so one-digit fields must be padded.
    const auto two = [](const QString &value) {
        return value.rightJustified(2, QLatin1Char('0'));
    };
    // The order is month, day, hour, minute, year, then seconds after a dot: 2024, 3, 5, 7, 8, 9
    // gives "030507082024.09".
    run(QStringLiteral("date"),
        {two(month) + two(day) + two(hour) + two(minute) + year + QLatin1Char('.') + two(second)},
        QByteArray());
#endif
    return true;
}

void QtHelper::showInfo(const QString &text)
{
    runBox(QMessageBox::Information, QStringLiteral("提示"), text, false);
}

void QtHelper::showError(const QString &text)
{
    runBox(QMessageBox::Critical, QStringLiteral("错误"), text, false);
}

int QtHelper::askQuestion(const QString &text)
{
    return runBox(QMessageBox::Question, QStringLiteral("询问"), text, true);
}

// Only type 2 has an answer to return. The other types give 0, which equals neither Yes nor No,
// and an unknown type shows nothing.
int QtHelper::showMessage(const QString &text, int type)
{
    switch (type) {
    case 0:
        showInfo(text);
        break;
    case 1:
        showError(text);
        break;
    case 2:
        return askQuestion(text);
    default:
        break;
    }
    return 0;
}

// Shared by the three pickers, which add their own filter, mode and file name afterwards. The
// labels are set one by one and so do not follow the system's language.
void QtHelper::prepareFileDialog(QFileDialog *dialog, const QString &title,
                                 const QString &acceptLabel, const QString &directory, bool native,
                                 int width, int height)
{
    dialog->setWindowTitle(title);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消(&C)"));
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("查看"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("名称"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("类型"));
    if (!directory.isEmpty()) {
        dialog->setDirectory(directory);
    }
    // Both values must be positive; one alone does not fix the size.
    if (width > 0 && height > 0) {
        dialog->setFixedSize(width, height);
    }
    dialog->setOption(QFileDialog::DontUseNativeDialog, !native);
}

QString QtHelper::runFileDialog(QFileDialog *dialog)
{
    if (dialog->exec() != QDialog::Accepted) {
        return QString();
    }
    QString file = dialog->selectedFiles().value(0);
    // Only the name counts: a dot in a directory name is no suffix.
    if (file.isEmpty() || QFileInfo(file).fileName().contains(QLatin1Char('.'))) {
        return file;
    }
    const QString filter = dialog->selectedNameFilter();
    // A filter such as "All (*)" names no suffix to add.
    if (!filter.contains(QLatin1String("*."))) {
        return file;
    }
    // For a filter without brackets lastIndexOf() gives -1, so the whole text serves as the
    // patterns and a plain "*.txt" works too.
    QString patterns = filter.mid(filter.lastIndexOf(QLatin1Char('(')) + 1);
    if (patterns.endsWith(QLatin1Char(')'))) {
        patterns.chop(1);
    }
    if (patterns.contains(QLatin1String("*.*"))) {
        return file;
    }
    QString suffix = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    if (suffix.startsWith(QLatin1Char('*'))) {
        suffix.remove(0, 1);
    }
    return file + suffix;
}

// The file mode stays at Qt's default, which accepts names of files that do not exist, so check
// the returned path before reading from it.
QString QtHelper::pickOpenFile(const QString &filter, const QString &directory,
                               const QString &fileName, bool native, int width, int height)
{
    QFileDialog dialog;
    prepareFileDialog(&dialog, QStringLiteral("打开文件"), QStringLiteral("选择(&S)"), directory,
                      native, width, height);
    if (!filter.isEmpty()) {
        dialog.setNameFilter(filter);
    }
    // Comes after the directory has been set, because a relative name is taken within it.
    dialog.selectFile(fileName);
    return runFileDialog(&dialog);
}

QString QtHelper::pickSaveFile(const QString &filter, const QString &directory,
                               const QString &fileName, bool native, int width, int height)
{
    QFileDialog dialog;
    // Before the labels: changing the mode rebuilds the buttons.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    prepareFileDialog(&dialog, QStringLiteral("保存文件"), QStringLiteral("保存(&S)"), directory,
                      native, width, height);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowStaysOnTopHint);
    if (!filter.isEmpty()) {
        dialog.setNameFilter(filter);
    }
    dialog.selectFile(fileName);
    return runFileDialog(&dialog);
}

QString QtHelper::pickDirectory(const QString &directory, bool native, int width, int height)
{
    QFileDialog dialog;
    prepareFileDialog(&dialog, QStringLiteral("选择目录"), QStringLiteral("选择(&S)"), directory,
                      native, width, height);
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // Has an effect only in directory mode, which the line above selects.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return runFileDialog(&dialog);
}

// Appends one coloured, time-stamped line and returns it, or returns a null string when nothing
// was appended. The count belongs to the caller, who must pass the same variable each time for the
// limit to work.
QString QtHelper::appendMessage(QTextEdit *textEdit, int type, const QString &text, int maxLines,
                                int &count, bool clear, bool pause)
{
    // Tested before pause, so the display can be cleared while it is paused.
    if (clear) {
        textEdit->clear();
        count = 0;
        return QString();
    }
    if (pause) {
        return QString();
    }
    if (count >= maxLines) {
        textEdit->clear();
        count = 0;
    }
    QString label;
    const int index = messageTypeCodes.indexOf(type);
    // An unknown type is still shown, with an empty label and in the colour of the text before it.
    if (index >= 0) {
        label = messageTypeLabels.at(index);
        textEdit->setTextColor(QColor(messageTypeColors.at(index)));
    }
    QString body = text;
    if (stripLineBreaks) {
        body.remove(QLatin1Char('\r'));
        body.remove(QLatin1Char('\n'));
    }
    // All three places are filled in one pass, so a "%1" inside the message text stays as it is.
    const QString line
        = QStringLiteral("时间[%1] %2: %3")
              .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss zzz")), label, body);
    textEdit->append(line);
    ++count;
    return line;
}

void QtHelper::setupTableView(QTableView *tableView, int rowHeight, bool showRowHeader,
                              bool editable, bool stretchLast)
{
    tableView->setProperty("model", true);
    tableView->setWordWrap(false);
    tableView->setTextElideMode(Qt::ElideNone);
    tableView->setAlternatingRowColors(false);
    tableView->verticalHeader()->setVisible(showRowHeader);
    QHeaderView *header = tableView->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(stretchLast);
    // Lets columns be narrowed down to nothing; otherwise the style's minimum width would apply.
    header->setMinimumSectionSize(0);
    header->setFixedHeight(rowHeight);
    header->setSectionsClickable(false);
    // Row heights come from the vertical header even while it is hidden, so this works whatever
    // showRowHeader is.
    tableView->verticalHeader()->setDefaultSectionSize(rowHeight);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // When editable, a cell opens its editor as soon as it becomes the current one, not just on a
    // double click.
    tableView->setEditTriggers(
        editable ? QAbstractItemView::EditTriggers(QAbstractItemView::CurrentChanged
                                                   | QAbstractItemView::DoubleClicked)
                 : QAbstractItemView::NoEditTriggers);
}

// Applying it twice with the same key restores ASCII text: 'A' (65) with key 5 gives 68, 'D', and
// 'D' gives 'A' again. This does not hold for other characters, for the reasons noted below.
QString QtHelper::xorText(const QString &text, quint8 key)
{
    // Keys of 128 and more all act as 127, so the key never touches the top bit and ASCII input
    // gives ASCII output.
    if (key & 0x80) {
        key = 127;
    }
    QString source = text;
    if (source.startsWith(QLatin1String("@String"))) {
        // Drops the eight characters of the prefix with its bracket and the closing one:
        // "@String(abc)" has 12 characters, so 3 are taken from position 8, "abc".
        source = source.mid(8, source.size() - 9);
    }
    QString result;
    result.reserve(source.size());
    for (const QChar c : source) {
        // Characters above 255 count as 0, so each of them turns into the key itself.
        const quint8 code = c.unicode() > 255 ? 0 : static_cast<quint8>(c.unicode());
        // The detour through signed types extends the sign: 0xE9 with key 0x10 gives 0xF9, which
        // becomes the character 0xFFF9.
        const auto value = static_cast<qint8>(static_cast<quint8>(key ^ code));
        result += QChar(static_cast<ushort>(static_cast<qint16>(value)));
    }
    return result;
}

quint8 QtHelper::xorChecksum(const QByteArray &data)
{
    quint8 value = 0;
    for (const char byte : data) {
        value ^= static_cast<quint8>(byte);
    }
    return value;
}

// The sum wraps at 256: 0xFF and 0x02 give 0x01. Bytes are read as unsigned because plain char may
// be signed. Empty data gives 0, as in xorChecksum().
quint8 QtHelper::sumChecksum(const QByteArray &data)
{
    quint8 value = 0;
    for (const char byte : data) {
        value = static_cast<quint8>(value + static_cast<quint8>(byte));
    }
    return value;
}

// The suffix goes first and the length is judged afterwards. "holiday.picture.png" is cut to
// "holiday.picture", 15 characters; with maxLength 8, three characters from each end and "..."
// between, the result is "hol...ure". The new length follows from the counts and the middle text,
// not from maxLength.
QString QtHelper::shortenText(const QString &text, int maxLength, int leftCount, int rightCount,
                              bool dropSuffix, const QString &middle)
{
    QString result = text;
    if (dropSuffix && result.contains(QLatin1Char('.'))) {
        result.truncate(result.lastIndexOf(QLatin1Char('.')));
    }
    if (result.size() > maxLength) {
        result = QStringLiteral("%1%2%3").arg(result.left(leftCount), middle,
                                              result.right(rightCount));
    }
    return result;
}

// Minutes do not wrap into hours: 3725000 ms gives "62:05". Parts of a second are cut off.
QString QtHelper::formatMinutes(qint64 ms)
{
    const qint64 minutes = ms / 60000;
    const qint64 seconds = (ms / 1000) % 60;
    return QStringLiteral("%1:%2")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

// The timer must have been started; 1234 ms gives "1.234".
QString QtHelper::elapsedSeconds(const QElapsedTimer &timer)
{
    return QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 3);
}

// Each step names the next unit and divides by 1024 until the number is below 1024: 1536 gives
// "1.50 KB", 1023 gives "1023.00 bytes". The units end at TB, so larger numbers simply grow there.
QString QtHelper::formatByteSize(qint64 bytes)
{
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double number = static_cast<double>(bytes);
    QString unit = QStringLiteral("bytes");
    for (const char *next : units) {
        if (number < 1024.0) {
            break;
        }
        unit = QLatin1String(next);
        number /= 1024.0;
    }
    return QStringLiteral("%1 %2").arg(number, 0, 'f', 2).arg(unit);
}

// Only the braces are removed; the hyphens stay, which leaves 36 characters.
QString QtHelper::plainUuid()
{
    QString text = QUuid::createUuid().toString();
    text.remove(QLatin1Char('{'));
    text.remove(QLatin1Char('}'));
    return text;
}

// Maps linearly and cuts fractions: 5 from 0..10 to 0..255 gives 1275 / 10 = 127. The value is not
// limited to the source range, so 12 gives 306. Equal source ends would divide by zero and give
// toMin instead.
int QtHelper::mapValue(int fromMin, int fromMax, int value, int toMin, int toMax)
{
    if (fromMax == fromMin) {
        return toMin;
    }
    // The product is formed in 64 bits, since two ordinary int differences can overflow 32 when
    // multiplied.
    const qint64 scaled
        = static_cast<qint64>(value - fromMin) * (toMax - toMin) / (fromMax - fromMin);
    return static_cast<int>(toMin + scaled);
}

// Has a hundred possible steps, and the far end is not among them: from 1 to 3 the results run
// from 1.00 to about 2.98.
float QtHelper::randomFloat(float a, float b)
{
    const int r = std::rand();
    return a + static_cast<float>(r % 100) / 100.0f * std::abs(b - a);
}

// Gives whole numbers despite the return type. For 1 and 5: both ends included draw from 1..5,
// only the lower from 1..4, only the upper from 2..5, neither from 2..4.
double QtHelper::randomInt(int min, int max, bool withMin, bool withMax)
{
    const int low = withMin ? min : min + 1;
    int span = max - min;
    if (withMin && withMax) {
        span += 1;
    } else if (!withMin && !withMax) {
        span -= 1;
    }
    // Nothing is left to draw from, and a modulo by zero would crash, so the lower bound is
    // returned.
    if (span <= 0) {
        return low;
    }
    return low + std::rand() % span;
}

// Offsets start at a tenth of the range, so points keep a distance from x and y: rangeX 10 adds
// between 1 and about 9.91. A count of zero or less gives an empty list.
QStringList QtHelper::randomPoints(int count, float x, float y, float rangeX, float rangeY)
{
    QStringList points;
    for (int i = 0; i < count; ++i) {
        const float px = x + randomFloat(rangeX / 10, rangeX);
        const float py = y + randomFloat(rangeY / 10, rangeY);
        points << QStringLiteral("%1,%2").arg(QString::number(px, 'f', 8),
                                              QString::number(py, 'f', 8));
    }
    return points;
}

QList<QColor> QtHelper::colorTable()
{
    static QList<QColor> colors;
    if (colors.isEmpty()) {
        const char *const names[] = {"#00B0B4", "#0071C1", "#FFC000", "#486795", "#B95756",
                                     "#00B17D", "#D64D54", "#47A4E9", "#22A3A9", "#3B7B9C",
                                     "#A279C5", "#48CAF5", "#009679", "#6F09B0", "#FAAA14"};
        for (const char *name : names) {
            colors << QColor(QLatin1String(name));
        }
    }
    return colors;
}

QColor QtHelper::randomColor()
{
    const QList<QColor> colors = colorTable();
    return colors.at(std::rand() % colors.size());
}

// QColor::name() writes lower-case digits, so "#00B0B4" comes back as "#00b0b4"; compare without
// case.
QStringList QtHelper::colorNames()
{
    QStringList names;
    const QList<QColor> colors = colorTable();
    for (const QColor &color : colors) {
        names << color.name();
    }
    return names;
}

// The first non-empty answer is kept for the life of the process, so later network changes do not
// show. An empty answer is not kept and the next call looks again.
QStringList QtHelper::localIPv4Addresses()
{
    static QStringList addresses;
    if (addresses.isEmpty()) {
        const QNetworkInterface::InterfaceFlags wanted = QNetworkInterface::IsUp
            | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast
            | QNetworkInterface::CanMulticast;
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &interface : interfaces) {
            const QString name = interface.humanReadableName().toLower();
            if (name.startsWith(QLatin1String("vmware network adapter"))
                || name.startsWith(QLatin1String("npcap loopback adapter"))) {
                continue;
            }
            // The flags must match exactly. Loopback and point-to-point interfaces carry a further
            // flag and drop out here.
            if (interface.flags() != wanted) {
                continue;
            }
            const auto entries = interface.addressEntries();
            for (const QNetworkAddressEntry &entry : entries) {
                const QHostAddress ip = entry.ip();
                if (ip.protocol() == QAbstractSocket::IPv4Protocol
                    && ip.toString() != QLatin1String("127.0.0.1")) {
                    addresses << ip.toString();
                }
            }
        }
    }
    return addresses;
}

void QtHelper::fillAddressBox(QComboBox *box, const QString &address, bool withLoopback)
{
    QStringList list;
    if (withLoopback) {
        list << QStringLiteral("127.0.0.1");
    }
    list << localIPv4Addresses();
    if (!list.isEmpty() && !list.contains(address)) {
        list[0] = address;
    }
    // Adds to whatever the box holds, while the index set next counts within the new list, so the
    // box should be empty on entry.
    box->addItems(list);
    box->setCurrentIndex(qMax(0, list.indexOf(address)));
    if (box->isEditable()) {
        box->lineEdit()->setText(address);
    }
}

// 96 DPI counts as 1.0, so 144 gives 1.5. A negative index means the screen under the cursor, and
// an index past the end falls back to the primary screen.
float QtHelper::screenScale(int screenIndex)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const int index = screenIndex < 0 ? cursorScreenIndex() : screenIndex;
    QScreen *screen = screens.value(index, QGuiApplication::primaryScreen());
    return static_cast<float>(screen->logicalDotsPerInchX() / 96.0);
}

// Like the height and size below, this describes the available area of the screen under the cursor
// at the moment of the call, so the answer can change as the cursor moves.
int QtHelper::screenWidth()
{
    return cursorScreenRect(true, false).width();
}

int QtHelper::screenHeight()
{
    return cursorScreenRect(true, false).height();
}

QSize QtHelper::screenSize()
{
    return cursorScreenRect(true, false).size();
}

// Moves the caller's rectangle in place, keeping its size, and returns the screen area it was
// centred in.
QRect QtHelper::centerRectOnScreen(QRect &rect, bool available)
{
    const QRect screen = cursorScreenRect(available, false);
    rect.moveTopLeft(centeredTopLeft(rect.size(), screen));
    return screen;
}

void QtHelper::showCenteredOrMaximized(QWidget *widget)
{
    centerOnScreen(widget);
    widget->show();
    // A widget needs 20 px to spare in width and 50 px in height: in a 1920 x 1040 area 1900 x 990
    // still stays normal, while a width of 1901 is maximized.
    const bool roomy
        = screenWidth() - widget->width() >= 20 && screenHeight() - widget->height() >= 50;
    if (!roomy) {
        // Queued so that it runs from the event loop, after show() has taken effect. If the widget
        // is destroyed before that, Qt drops the call.
        QMetaObject::invokeMethod(widget, "showMaximized", Qt::QueuedConnection);
    }
}

// The border is taken off once per dimension, so 10 leaves 5 on each side. Mode 0 shrinks but
// never enlarges, mode 1 fits either way, any other mode fills the area without regard to
// proportions. For example, 200 x 100 in a 110 x 110 area with border 10 becomes 100 x 50 in modes
// 0 and 1.
QRect QtHelper::centeredRect(const QSize &size, const QRect &area, int border, int mode)
{
    const QSize inner(area.width() - border, area.height() - border);
    QSize result;
    if (mode == 0) {
        const bool fits = size.width() <= inner.width() && size.height() <= inner.height();
        result = fits ? size : size.scaled(inner, Qt::KeepAspectRatio);
    } else if (mode == 1) {
        result = size.scaled(inner, Qt::KeepAspectRatio);
    } else {
        result = inner;
    }
    QRect rect(QPoint(0, 0), result);
    rect.moveCenter(area.center());
    return rect;
}

// Replaces the caller's image, with the same mode numbers as centeredRect().
void QtHelper::scaleImage(QImage &image, const QSize &size, int mode, bool fast)
{
    const Qt::TransformationMode transform
        = fast ? Qt::FastTransformation : Qt::SmoothTransformation;
    if (mode == 0) {
        // One side being too large is enough: 400 x 100 for a size of 200 x 200 becomes 200 x 50.
        // An image that already fits keeps its pixels untouched.
        if (image.width() > size.width() || image.height() > size.height()) {
            image = image.scaled(size, Qt::KeepAspectRatio, transform);
        }
    } else if (mode == 1) {
        image = image.scaled(size, Qt::KeepAspectRatio, transform);
    } else {
        image = image.scaled(size, Qt::IgnoreAspectRatio, transform);
    }
}
