/*
 * Tests the QtHelper functions that deal with files, fonts, translations, application-wide
 * settings and autostart entries, inside a running application. A _data slot supplies the rows for
 * the slot of the same name, and the files that a row needs are written into one temporary
 * directory shared by the whole class. initTestCase() points XDG_CONFIG_HOME into that directory,
 * and the autostart tests then look for their entries there. Some tests change process-wide state
 * such as the style, the locale codec or the current directory and leave it changed, so a new test
 * should set up whatever it relies on.
 */
#include "core_helper/qthelper.h"
#include "harness/messagecapture.h"
#include "harness/testfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>

namespace {

// Both paths belong to optional system packages. Tests that need one of the files skip when it is
// absent instead of failing.
const char fontAwesome[] = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
const char chineseCatalogue[] = "/usr/share/qt5/translations/qtbase_zh_CN.qm";

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase() before and
// cleanupTestCase() after them. Methods in the plain private section are not taken for tests.
class tst_QtHelperFiles : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; its destructor removes the directory with everything in
    // it.
    QTemporaryDir dir;
    // Directories that makeDirectory() creates beside the executable, outside dir, so they have to
    // be removed by hand. The same path is entered once per row, which does no harm: removing a
    // directory that is already gone succeeds.
    QStringList madeUnderApp;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        return writeTestFile(dir, name, content);
    }
    // Expands the placeholders in the makeDirectory() rows, which keeps the table free of
    // machine-specific paths. The parameter is a copy because replace() changes the string in
    // place.
    QString fill(QString path) const
    {
        return path.replace(QLatin1String("$APP"), QtHelper::appDirectory())
            .replace(QLatin1String("$TMP"), dir.path());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Has to happen before any autostart test runs, since those look for their entries under
        // config/autostart in dir.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    }
    void cleanupTestCase()
    {
        for (const QString &path : qAsConst(madeUnderApp)) {
            QDir(path).removeRecursively();
        }
    }

    // emptyKey is the key that the log message must name; when it is empty, no message may appear.
    // The empty file is the one row that expects false without a message.
    void checkIniFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("emptyKey");
        QTest::newRow("second line without value")
            << QByteArray("Port=COM3\nBaud=\nBits=8\n") << false << "Baud";
        QTest::newRow("CRLF, last line without value")
            << QByteArray("Port=COM3\r\nBaud=\r\n") << false << "Baud";
        QTest::newRow("all with values")
            << QByteArray("[General]\nPort=COM3\nBaud=9600\n") << true << QString();
        QTest::newRow("no equals signs")
            << QByteArray("[General]\n\njust text\n") << true << QString();
        // A line with two equals signs is not checked for a value, so both "Url=a=" and "Key=="
        // pass although nothing follows the last sign.
        QTest::newRow("two equals signs skipped")
            << QByteArray("Url=a=\nKey==\n") << true << QString();
        QTest::newRow("empty key with value") << QByteArray("=value\n") << true << QString();
        QTest::newRow("last line unterminated") << QByteArray("A=1\nB=") << false << "B";
        QTest::newRow("empty file") << QByteArray() << false << QString();
    }
    void checkIniFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, expected);
        QFETCH(QString, emptyKey);
        const QString path = writeFile("check.ini", content);
        // Has to exist before the call, or the message would be missed.
        MessageCapture catcher;
        QCOMPARE(QtHelper::checkIniFile(path), expected);
        if (emptyKey.isEmpty()) {
            QCOMPARE(catcher.messages(), QStringList());
        } else {
            QCOMPARE(catcher.messages().size(), 1);
            // The time of day changes from run to run, so only its form is checked, as in:
            // 12:34:56 789 ini node no value "Baud". The anchors rule out any text before or after
            // it.
            const QRegularExpression form(
                QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\d{3} ini node no value \"%1\"$")
                    .arg(emptyKey));
            QVERIFY2(form.match(catcher.messages().at(0)).hasMatch(),
                     qPrintable(catcher.messages().at(0)));
        }
    }

    // A missing file gives the same result as an empty one: false.
    void checkIniFileMissing()
    {
        QCOMPARE(QtHelper::checkIniFile(dir.filePath("none.ini")), false);
    }

    void readIniValue_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Name occurs twice and the Url value holds an equals sign of its own; the rows below rely
        // on both.
        const QByteArray ini(
            "[General]\nPort=COM3\nBaud=9600\nUrl=http://h/?a=b\nName=first\nName=second\n");
        QTest::newRow("first key") << ini << "Port"
                                   << "COM3";
        QTest::newRow("later key") << ini << "Baud"
                                   << "9600";
        QTest::newRow("after the last equals sign") << ini << "Url"
                                                    << "b";
        QTest::newRow("first match wins") << ini << "Name"
                                          << "first";
        // A key matches any line that begins with it: "Ba" finds "Baud=9600". As the first match
        // wins, a short key can pick up an earlier line with a longer key.
        QTest::newRow("key is a line prefix") << ini << "Ba"
                                              << "9600";
        QTest::newRow("absent key") << ini << "Parity" << QString();
        // Blanks are cut from the end of a value, as the next row shows, but not from the start of
        // a line before the key is compared.
        QTest::newRow("indented line does not begin with the key")
            << QByteArray("  Port=COM4\n") << "Port" << QString();
        QTest::newRow("CRLF and trailing blanks") << QByteArray("Port=COM5  \r\n") << "Port"
                                                  << "COM5";
        QTest::newRow("no equals sign: the whole line") << QByteArray("Port\n") << "Port"
                                                        << "Port";
    }
    void readIniValue()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(QtHelper::readIniValue(writeFile("read.ini", content), key), expected);
    }

    // The result equals that for an absent key, so a caller cannot tell the two cases apart.
    void readIniValueMissingFile()
    {
        QCOMPARE(QtHelper::readIniValue(dir.filePath("none.ini"), "Port"), QString());
    }

    // The ini file is looked for beside the program, under the prefix, the program's base name and
    // ".ini": bin/prog.x86.bin with "cfg_" leads to bin/cfg_prog.ini. A fourth argument takes the
    // place of the base name.
    void programIniValue()
    {
        writeFile("bin/cfg_prog.ini", "Port=COM7\n");
        writeFile("bin/cfg_other.ini", "Port=COM8\n");
        // argv points into this buffer, so it has to outlive the calls below. No such program is
        // created; its path is enough.
        QByteArray program = QFile::encodeName(dir.filePath("bin/prog.x86.bin"));
        char *argv[] = {program.data(), nullptr};

        QString directory;
        QString baseName;
        QtHelper::splitProgramPath(argv, directory, baseName);
        QCOMPARE(directory, dir.filePath("bin"));
        // The base name ends at the first dot, not the last, so "prog.x86.bin" gives "prog".
        QCOMPARE(baseName, QStringLiteral("prog"));

        QCOMPARE(QtHelper::readProgramIniValue(argv, "Port", "cfg_"), QStringLiteral("COM7"));
        QCOMPARE(QtHelper::readProgramIniValue(argv, "Port", "cfg_", "other"),
                 QStringLiteral("COM8"));
        // Without the prefix neither of the two files matches, which gives an empty value.
        QCOMPARE(QtHelper::readProgramIniValue(argv, "Port"), QString());
    }

    // "created" is where the directory must appear, and "absent" is where another reading of the
    // path would have put it.
    void makeDirectory_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("absent");
        // In the "./" form the dot inside the name is lost as well, so tst_mk.dots becomes
        // tst_mkdots.
        QTest::newRow("./ loses its dots, under the application") << "./tst_mk.dots/sub"
                                                                  << "$APP/tst_mkdots/sub"
                                                                  << "$APP/tst_mk.dots";
        QTest::newRow("relative, under the application") << "tst_mk_rel/a/b"
                                                         << "$APP/tst_mk_rel/a/b"
                                                         << "$TMP/tst_mk_rel";
        // "$APP$TMP" expands to the application directory followed by the whole temporary path,
        // the place where a prefixed absolute path would end up.
        QTest::newRow("absolute, as it is") << "$TMP/abs/deep/er"
                                            << "$TMP/abs/deep/er"
                                            << "$APP$TMP";
        // A path starting with a drive letter counts as absolute. Where drives do not exist it is
        // an ordinary relative path, so it lands in the current directory, which the test sets to
        // dir.
        QTest::newRow("drive form is not prefixed") << "c:/drive"
                                                    << "$TMP/c:/drive"
                                                    << "$APP/c:";
    }
    void makeDirectory()
    {
        QFETCH(QString, path);
        QFETCH(QString, created);
        QFETCH(QString, absent);
        // The current directory is dir only during the call, so that a relative path without a
        // prefix shows up there. It is restored before the checks because a failing check leaves
        // the function at once.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // Entered before the call, so the directories are removed even if a check below fails.
        madeUnderApp << fill("$APP/tst_mkdots") << fill("$APP/tst_mk_rel");

        QtHelper::makeDirectory(fill(path));
        QDir::setCurrent(previous);

        QVERIFY2(QFileInfo(fill(created)).isDir(), qPrintable(fill(created)));
        QVERIFY2(!QFileInfo::exists(fill(absent)), qPrintable(fill(absent)));
        QtHelper::makeDirectory(fill(created)); // exists already: nothing happens
        QVERIFY(QFileInfo(fill(created)).isDir());
    }

    void addFont_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("message");
        // Any family that the font database already has will do. Without fonts this is an empty
        // string, which addFont() rejects before it tests anything.
        const QString known = QFontDatabase().families().value(0);
        QTest::newRow("known family, file not needed")
            << dir.filePath("missing.ttf") << known << true << QString();
        QTest::newRow("unknown family, missing file")
            << dir.filePath("missing.ttf") << "NoSuchFamilyX" << false
            << "load NoSuchFamilyX error";
        // The file loads but does not provide the wanted family, so the default font comes back
        // and, unlike for a missing file, nothing is logged.
        QTest::newRow("file of another family")
            << QString(fontAwesome) << "NoSuchFamilyY" << false << QString();
    }
    void addFont()
    {
        QFETCH(QString, file);
        QFETCH(QString, family);
        QFETCH(bool, found);
        QFETCH(QString, message);
        QVERIFY(!family.isEmpty());
        // Skips just the row that needs the file; the others pass a path that does not exist.
        if (file == QLatin1String(fontAwesome) && !QFile::exists(file)) {
            QSKIP("fonts-font-awesome is not installed");
        }
        MessageCapture catcher;
        const QFont font = QtHelper::addFont(file, family);
        // The captured text is in double quotes, which is how QDebug prints a QString.
        QCOMPARE(catcher.messages(),
                 message.isEmpty() ? QStringList() : QStringList {'"' + message + '"'});
        if (found) {
            QCOMPARE(font.family(), family);
            QCOMPARE(font.hintingPreference(), QFont::PreferNoHinting);
        } else {
            // On failure the caller gets a font equal to a default-constructed one, so it can be
            // used without a check.
            QCOMPARE(font, QFont());
        }
    }

    void addFontLoadsFile()
    {
        if (!QFile::exists(fontAwesome)) {
            QSKIP("fonts-font-awesome is not installed");
        }
        // Register the file once to learn its family, then ask for that family.
        const QString family
            = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(fontAwesome))
                  .value(0);
        // If the file cannot be loaded, addApplicationFont() returns -1 and the list of families
        // for that id is empty.
        QVERIFY(!family.isEmpty());
        MessageCapture catcher;
        const QFont font = QtHelper::addFont(fontAwesome, family);
        QCOMPARE(catcher.messages(), QStringList());
        QCOMPARE(font.family(), family);
        QCOMPARE(font.hintingPreference(), QFont::PreferNoHinting);
    }

    void loadTranslation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("installed");
        QTest::newRow("missing") << dir.filePath("none.qm") << false;
        // This file exists but has the wrong content, so it tests a failure in loading and not in
        // finding the file.
        QTest::newRow("not a catalogue") << writeFile("bad.qm", "this is no catalogue\n") << false;
        QTest::newRow("catalogue") << QString(chineseCatalogue) << true;
    }
    void loadTranslation()
    {
        QFETCH(QString, path);
        QFETCH(bool, installed);
        if (installed && !QFile::exists(path)) {
            QSKIP("qttranslations5-l10n is not installed");
        }
        // A loaded translator is expected as a child of the application. Counting the children
        // before and after also shows that a failed load leaves no translator object behind.
        const int before = qApp->findChildren<QTranslator *>().size();
        // The text must be untranslated at the start, or the comparison after the call would prove
        // nothing.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

        QtHelper::loadTranslation(path);

        const QList<QTranslator *> translators = qApp->findChildren<QTranslator *>();
        QCOMPARE(translators.size(), before + (installed ? 1 : 0));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 installed ? QStringLiteral("取消") : QStringLiteral("Cancel"));
        // Clears all translators found, not just the new one, so that the next row starts from the
        // untranslated text again.
        qDeleteAll(translators); // a deleted translator leaves the application
    }

    void useFusionStyle()
    {
        QtHelper::useFusionStyle();
        QCOMPARE(qApp->style()->objectName(), QStringLiteral("fusion"));
        // A palette stores its colours separately for each group, so one that was set for active
        // windows alone would fail here.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(QApplication::palette().color(group, QPalette::Window),
                     QColor(0xF0, 0xF0, 0xF0));
        }
    }

    void applyDefaults()
    {
        // Every setting first gets a value that differs from the expected result, so no check can
        // pass on leftover state. The codec belongs to Qt and must not be deleted.
        QTextCodec *latin1 = QTextCodec::codecForName("ISO-8859-1");
        QTextCodec::setCodecForLocale(latin1);
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        QDir::setCurrent(dir.path());
        qApp->setStyle(QStringLiteral("Windows"));

        // With both flags off, codec and style have to stay as they were set above, while font
        // size, proxy setting and current directory change regardless.
        QtHelper::applyDefaults(false, false, 19);
        QCOMPARE(QTextCodec::codecForLocale(), latin1);
        QCOMPARE(qApp->style()->objectName(), QStringLiteral("windows"));
        QCOMPARE(QApplication::font().pixelSize(), 19);
        QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), false);
        QCOMPARE(QDir::currentPath(), QtHelper::appDirectory());

        QtHelper::applyDefaults(true, true, 12);
        QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
        QCOMPARE(qApp->style()->objectName(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::font().pixelSize(), 12);
    }

    void appNames()
    {
        QCOMPARE(QtHelper::appDirectory(), QCoreApplication::applicationDirPath());
        // This is the name of the test executable, so renaming the build target breaks the check.
        QCOMPARE(QtHelper::appBaseName(), QStringLiteral("tst_qthelper_files"));
    }

    // eventsRun says whether a pending timer fires during the wait. Only the wait with an event
    // loop lets it; the blocking wait does not, nor do waits below 1 ms, which return at once.
    void sleepFor_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<bool>("eventsRun");
        QTest::newRow("event loop") << 60 << false << true;
        QTest::newRow("blocking") << 60 << true << false;
        QTest::newRow("zero") << 0 << false << false;
        QTest::newRow("negative") << -5 << true << false;
    }
    void sleepFor()
    {
        QFETCH(int, ms);
        QFETCH(bool, blocking);
        QFETCH(bool, eventsRun);
        bool ran = false;
        // A timer of 0 ms fires as soon as events are processed, so after the call "ran" shows
        // whether the wait did that.
        QTimer::singleShot(0, this, [&ran] { ran = true; });
        QElapsedTimer clock;
        clock.start();
        QtHelper::sleepFor(ms, blocking);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(ran, eventsRun);
        // One millisecond is allowed for rounding. For -5 the lower limit becomes -1, which any
        // time meets, so the upper limit below is what tests that row.
        QVERIFY2(elapsed >= qMax(ms, 0) - 1, qPrintable(QString::number(elapsed)));
        if (ms < 1) {
            QVERIFY(elapsed < 50);
        }
        QTRY_VERIFY(ran); // leave no timer behind for the next row
    }

    void runAtStartup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "tessamo"
                               << "/opt/tessamo/bin/tessamo" << true << "tessamo.desktop"
                               << "Exec=\"/opt/tessamo/bin/tessamo\"";
        // Blanks in the name become underscores in the file name only; the Name line keeps them.
        // The blank in the program path is covered by the quotes.
        QTest::newRow("blanks") << "my tool"
                                << "/opt/My Apps/tool" << true << "my_tool.desktop"
                                << "Exec=\"/opt/My Apps/tool\"";
        // The path is escaped twice. Inside the quotes a backslash goes before each quote, dollar
        // sign, backtick and backslash; then every backslash is doubled for the desktop file's
        // string format. So a quote ends up behind two backslashes and a single backslash becomes
        // four. The percent sign is doubled because a single one starts a field code.
        QTest::newRow("reserved characters") << "odd"
                                             << "/opt/a\"b$c\\d%e`f" << true << "odd.desktop"
                                             << "Exec=\"/opt/a\\\\\"b\\\\$c\\\\\\\\d%%e\\\\`f\"";
        // Switching off still writes the entry, marked Hidden=true, and does not delete it. It has
        // the same file name as the first row, so an existing entry is rewritten here.
        QTest::newRow("off") << "tessamo"
                             << "/opt/tessamo/bin/tessamo" << false << "tessamo.desktop"
                             << "Exec=\"/opt/tessamo/bin/tessamo\"";
    }
    void runAtStartup()
    {
        QFETCH(QString, name);
        QFETCH(QString, program);
        QFETCH(bool, on);
        QFETCH(QString, file);
        QFETCH(QString, exec);
#ifdef Q_OS_WIN
        QSKIP("writes the registry on Windows");
#endif
        QtHelper::setRunAtStartup(name, program, on);
        QFile entry(dir.filePath("config/autostart/" + file));
        QVERIFY2(entry.open(QFile::ReadOnly), qPrintable(entry.fileName()));
        const QStringList lines
            = QString::fromUtf8(entry.readAll()).split('\n', Qt::SkipEmptyParts);
        // The group header has to come before the keys that belong to it.
        QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Name=" + name));
        QVERIFY2(lines.contains(exec), qPrintable(lines.join(" | ")));
        QVERIFY(lines.contains(on ? "Hidden=false" : "Hidden=true"));
        // Exactly one Exec line shows that rewriting an entry replaces the old content and does
        // not append to it.
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")).size(), 1);
    }

    // These names are empty, start with a dot or lead out of the autostart directory; the line
    // break would add a second Exec line to the entry. Each must be refused without writing a
    // file.
    void runAtStartupRefusesUnsafeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("program");
        QTest::newRow("parent directory") << "../../escape"
                                          << "/opt/x";
        QTest::newRow("hidden file name") << ".profile"
                                          << "/opt/x";
        QTest::newRow("empty name") << QString() << "/opt/x";
        QTest::newRow("line break in path") << "broken"
                                            << "/opt/x\nExec=/bin/evil";
    }
    void runAtStartupRefusesUnsafeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, program);
        const QString autostart = dir.filePath("config/autostart");
        const QStringList before = QDir(autostart).entryList(QDir::Files);
        // From config/autostart, "../../escape" leads straight into dir, so the top level of dir
        // is compared as well.
        const QStringList topBefore
            = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QtHelper::setRunAtStartup(name, program, true);
        QCOMPARE(QDir(autostart).entryList(QDir::Files), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), topBefore);
    }
};

QTEST_MAIN(tst_QtHelperFiles)
#include "tst_qthelper_files.moc"
