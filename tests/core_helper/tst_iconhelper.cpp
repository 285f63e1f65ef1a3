/*
 * Checks IconHelper, which pairs icon glyphs with fonts through four shared helpers and can also
 * be built for a font file of one's own. The tests cover when the shared helpers appear, which one
 * a glyph code selects, what setGlyph() leaves on a widget, and what happens when a font file
 * can't be used. The shared helpers, their last pixel size, the font selection and Qt's font
 * database all persist between tests. So the creation test runs first, and cleanup() resets the
 * selection after every test function and data row.
 */
#include "core_helper/iconhelper.h"
#include "harness/messagecapture.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Comes from the system's fonts-font-awesome package. initTestCase() copies it into the temporary
// directory and fails if it isn't there.
const char *const awesomeSystemFile
    = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";

// The id the font database hands out to the next application font. Adding a font and
// removing it again leaves the database as it was, so the id only moves on when someone
// else has registered fonts in between.
int nextApplicationFontId(const QString &realFont)
{
    const int id = QFontDatabase::addApplicationFont(realFont);
    QFontDatabase::removeApplicationFont(id);
    return id;
}

// Counts how often a family occurs among the application fonts with ids 0 to 63. An id without a
// font yields an empty list and adds nothing, so gaps do no harm. A result of 2 would mean that
// the same font was registered twice.
int registrationsOf(const QString &family)
{
    int count = 0;
    for (int id = 0; id < 64; ++id)
        count += QFontDatabase::applicationFontFamilies(id).count(family);
    return count;
}

// Takes an int so that loops and data rows can name a helper by number. It only looks the helper
// up: before first use the result is null.
IconHelper *helper(int which)
{
    return IconHelper::instance(IconHelper::Instance(which));
}

} // namespace

class tst_IconHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Must run first: it sees the process before any helper exists.
    void instancesCreatedOnceOnFirstUse();
    void glyphToFont_data();
    void glyphToFont();
    void fontSelectionOverrides_data();
    void fontSelectionOverrides();
    void setGlyphTextAndFont_data();
    void setGlyphTextAndFont();
    void setGlyphSizesStayWithEachWidget();
    void fontLoading_data();
    void fontLoading();

private:
    // Holds the three font files below and removes them when the test object is destroyed. The
    // strings are only paths into it.
    QTemporaryDir dir;
    QString realFont;
    QString notAFont;
    QString emptyFile;
};

void tst_IconHelper::initTestCase()
{
    QVERIFY(dir.isValid());
    realFont = dir.filePath("awesome.ttf");
    QVERIFY2(QFile::copy(awesomeSystemFile, realFont), "fonts-font-awesome is needed");

    // Two files that exist but can't be loaded as fonts, one with plain text and one with no
    // bytes. They separate a failed load from a missing file.
    notAFont = dir.filePath("notes.ttf");
    QFile text(notAFont);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("this is a text file, not a font\n");
    text.close();

    emptyFile = dir.filePath("empty.ttf");
    QFile empty(emptyFile);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
}

void tst_IconHelper::cleanup()
{
    // Back to -1, where the glyph code decides the font. Qt Test calls this even when a test
    // returned early on a failed check, so an override can't leak into the next one.
    IconHelper::setFontSelection(-1);
}

void tst_IconHelper::instancesCreatedOnceOnFirstUse()
{
    for (int which = 0; which < 4; ++which)
        QVERIFY(!helper(which));

    // Must be read before the first helper exists, because it is the baseline for counting the
    // fonts that the helpers register.
    const int idBefore = nextApplicationFontId(realFont);
    // Asking for one font is enough to create all four helpers, as the loop below checks: each is
    // non-null, distinct from the earlier ones and without a parent.
    IconHelper::iconfontFont();

    QList<IconHelper *> created;
    for (int which = 0; which < 4; ++which) {
        QVERIFY(helper(which));
        QVERIFY(!created.contains(helper(which)));
        QVERIFY(!helper(which)->parent());
        created.append(helper(which));
    }

    // Each bundled font file that exists is registered exactly once.
    const struct
    {
        const char *path;
        const char *family;
    } bundled[] = {
        {":/font/iconfont.ttf", "iconfont"},
        {":/font/fontawesome-webfont.ttf", "FontAwesome"},
        {":/font/fa-regular-400.ttf", "Font Awesome 6 Pro Regular"},
        {":/font/pe-icon-set-weather.ttf", "pe-icon-set-weather"},
    };
    // Resources absent from the build are allowed: their family must then have no registration,
    // and they don't move the id on. With two of the four present, for example, idAfter must be
    // idBefore + 2.
    int present = 0;
    for (const auto &font : bundled) {
        const bool exists = QFile::exists(font.path);
        present += exists ? 1 : 0;
        QVERIFY2(registrationsOf(font.family) == (exists ? 1 : 0), font.family);
    }
    const int idAfter = nextApplicationFontId(realFont);
    QCOMPARE(idAfter, idBefore + present);

    QLabel label;
    QPushButton button;
    // Goes through the different ways to reach the helpers several times. Neither the instances
    // nor the next font id may change, so repeated use creates and registers nothing new.
    for (int round = 0; round < 3; ++round) {
        IconHelper::ensureInstances();
        IconHelper::iconfontFont();
        IconHelper::fontAwesomeFont();
        IconHelper::fontAwesome6Font();
        IconHelper::weatherFont();
        IconHelper::helperForGlyph(0xE600);
        IconHelper::setGlyph(&label, 0xF240, 20);
        IconHelper::setGlyph(&button, 0xE600, 20);
    }
    for (int which = 0; which < 4; ++which)
        QCOMPARE(helper(which), created.at(which));
    QCOMPARE(nextApplicationFontId(realFont), idAfter);
    for (const auto &font : bundled)
        QVERIFY2(registrationsOf(font.family) == (QFile::exists(font.path) ? 1 : 0), font.family);
}

// Iconfont owns three ranges, both ends included: E501 to E793, E8D5 to EA5D and EB00 to EC00. The
// rows sit on each end and just outside it, and everything outside goes to FontAwesome.
void tst_IconHelper::glyphToFont_data()
{
    QTest::addColumn<int>("glyph");
    QTest::addColumn<int>("expected");

    const int iconfont = IconHelper::Iconfont;
    const int awesome = IconHelper::FontAwesome;
    QTest::newRow("E500 below first range") << 0xE500 << awesome;
    QTest::newRow("E501 first range start") << 0xE501 << iconfont;
    QTest::newRow("E793 first range end") << 0xE793 << iconfont;
    QTest::newRow("E794 after first range") << 0xE794 << awesome;
    QTest::newRow("E7A7 iconfont glyph outside ranges") << 0xE7A7 << awesome;
    QTest::newRow("E8D4 below second range") << 0xE8D4 << awesome;
    QTest::newRow("E8D5 second range start") << 0xE8D5 << iconfont;
    // Lies inside the second range, so without a font selection it goes to Iconfont and not to the
    // weather helper.
    QTest::newRow("E900 weather glyph") << 0xE900 << iconfont;
    QTest::newRow("EA5D second range end") << 0xEA5D << iconfont;
    QTest::newRow("EA5E after second range") << 0xEA5E << awesome;
    QTest::newRow("EAFF below third range") << 0xEAFF << awesome;
    QTest::newRow("EB00 third range start") << 0xEB00 << iconfont;
    QTest::newRow("EC00 third range end") << 0xEC00 << iconfont;
    QTest::newRow("EC01 after third range") << 0xEC01 << awesome;
    QTest::newRow("F240 battery") << 0xF240 << awesome;
    QTest::newRow("zero") << 0 << awesome;
    // The whole int is compared, not its low 16 bits. E600 alone would select Iconfont, but 1E600
    // and the negative value ending in E600 lie outside the ranges and fall back to FontAwesome.
    QTest::newRow("1E600 high bits set") << 0x1E600 << awesome;
    QTest::newRow("negative -1") << -1 << awesome;
    QTest::newRow("negative with E600 low bits") << int(0xFFFFE600u) << awesome;
}

void tst_IconHelper::glyphToFont()
{
    QFETCH(int, glyph);
    QFETCH(int, expected);
    QCOMPARE(IconHelper::helperForGlyph(glyph), helper(expected));
}

// Selections 0 to 3 each name one helper. The tested values above that, 4 and 7, fall back to
// FontAwesome.
void tst_IconHelper::fontSelectionOverrides_data()
{
    QTest::addColumn<int>("selection");
    QTest::addColumn<int>("expected");

    QTest::newRow("0 iconfont") << 0 << int(IconHelper::Iconfont);
    QTest::newRow("1 FontAwesome") << 1 << int(IconHelper::FontAwesome);
    QTest::newRow("2 FontAwesome 6") << 2 << int(IconHelper::FontAwesome6);
    QTest::newRow("3 weather") << 3 << int(IconHelper::Weather);
    QTest::newRow("4 FontAwesome") << 4 << int(IconHelper::FontAwesome);
    QTest::newRow("7 FontAwesome") << 7 << int(IconHelper::FontAwesome);
}

void tst_IconHelper::fontSelectionOverrides()
{
    QFETCH(int, selection);
    QFETCH(int, expected);

    // Mixes codes from inside and outside the Iconfont ranges with zero and a negative one, to
    // show that a selection overrides the glyph code altogether.
    const int glyphs[] = {0xE600, 0xEC00, 0xE900, 0xF240, 0, -1};
    IconHelper::setFontSelection(selection);
    for (int glyph : glyphs)
        QCOMPARE(IconHelper::helperForGlyph(glyph), helper(expected));

    QLabel label;
    // The selection changes only the font, not the text. With selection 1, E600 is drawn in
    // FontAwesome's family although its code belongs to Iconfont.
    IconHelper::setGlyph(&label, 0xE600, 17);
    QCOMPARE(label.font().family(), helper(expected)->iconFont().family());
    QCOMPARE(label.font().pixelSize(), 17);
    QCOMPARE(label.text(), QString(QChar(0xE600)));

    // Going back to -1 must restore the choice by range at once, without new helpers.
    IconHelper::setFontSelection(-1);
    QCOMPARE(IconHelper::helperForGlyph(0xE600), helper(IconHelper::Iconfont));
    QCOMPARE(IconHelper::helperForGlyph(0xF240), helper(IconHelper::FontAwesome));
}

// The font is chosen from the full int, but the text keeps only the low 16 bits: 1F240 becomes the
// single character F240, and -1 becomes FFFF.
void tst_IconHelper::setGlyphTextAndFont_data()
{
    QTest::addColumn<int>("glyph");
    QTest::addColumn<int>("codeUnit");
    QTest::addColumn<int>("expected");

    QTest::newRow("F240 battery") << 0xF240 << 0xF240 << int(IconHelper::FontAwesome);
    QTest::newRow("F00D remove") << 0xF00D << 0xF00D << int(IconHelper::FontAwesome);
    QTest::newRow("E600 iconfont") << 0xE600 << 0xE600 << int(IconHelper::Iconfont);
    QTest::newRow("1F240 low 16 bits") << 0x1F240 << 0xF240 << int(IconHelper::FontAwesome);
    QTest::newRow("-1 low 16 bits") << -1 << 0xFFFF << int(IconHelper::FontAwesome);
}

void tst_IconHelper::setGlyphTextAndFont()
{
    QFETCH(int, glyph);
    QFETCH(int, codeUnit);
    QFETCH(int, expected);

    QLabel label;
    QPushButton push;
    QToolButton tool;
    // Three sizes on one helper show that each widget keeps its own, while the helper's font is
    // left with the last one set, 23.
    IconHelper::setGlyph(&label, glyph, 21);
    IconHelper::setGlyph(&push, glyph, 22);
    IconHelper::setGlyph(&tool, glyph, 23);

    const QString text = QString(QChar(ushort(codeUnit)));
    QCOMPARE(label.text(), text);
    QCOMPARE(push.text(), text);
    QCOMPARE(tool.text(), text);

    const QFont used = helper(expected)->iconFont();
    QCOMPARE(used.pixelSize(), 23);
    const QWidget *widgets[] = {&label, &push, &tool};
    // Counts up with the loop, matching the sizes 21, 22 and 23 given to the widgets in the same
    // order.
    int size = 21;
    for (const QWidget *widget : widgets) {
        QCOMPARE(widget->font().family(), used.family());
        QCOMPARE(widget->font().hintingPreference(), used.hintingPreference());
        QCOMPARE(widget->font().pixelSize(), size++);
    }
}

// The helper's font is shared and takes on each new size, while a widget keeps the size it was
// given. The title therefore stays at 35 after two buttons have set the helper to 12.
void tst_IconHelper::setGlyphSizesStayWithEachWidget()
{
    QLabel title;
    QPushButton minimise;
    QPushButton close;

    IconHelper::setGlyph(&title, 0xF240, 35);
    QCOMPARE(title.font().pixelSize(), 35);
    QCOMPARE(IconHelper::fontAwesomeFont().pixelSize(), 35);

    IconHelper::setGlyph(&minimise, 0xF068, 12);
    IconHelper::setGlyph(&close, 0xF00D, 12);
    QCOMPARE(title.font().pixelSize(), 35);
    QCOMPARE(minimise.font().pixelSize(), 12);
    QCOMPARE(close.font().pixelSize(), 12);
    QCOMPARE(IconHelper::fontAwesomeFont().pixelSize(), 12);

    // A size set through another helper leaves this one's font alone.
    IconHelper::setGlyph(&title, 0xE600, 40);
    QCOMPARE(IconHelper::iconfontFont().pixelSize(), 40);
    QCOMPARE(IconHelper::fontAwesomeFont().pixelSize(), 12);
    QCOMPARE(close.font().pixelSize(), 12);
}

// A file that doesn't exist is passed over silently, while one that exists but fails to load logs
// a message. Whether the family is taken is a separate matter: it depends on the font database
// knowing that name, so an installed family is used even when the file is missing or broken.
void tst_IconHelper::fontLoading_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("takesFamily");

    // Some family the system knows without any file of ours.
    QString installed;
    // FontAwesome is skipped because the rows with the real font use that name; this family has to
    // be available without loading it.
    for (const QString &family : QFontDatabase().families()) {
        if (family != "FontAwesome") {
            installed = family;
            break;
        }
    }
    QVERIFY(!installed.isEmpty());

    const QString missing = dir.filePath("missing.ttf");
    const QStringList none;
    QTest::newRow("missing file, unknown family") << missing << "NoSuchIconFont" << none << false;
    QTest::newRow("missing file, installed family") << missing << installed << none << true;
    QTest::newRow("missing resource, unknown family") << ":/font/no-such-font.ttf"
                                                      << "NoSuchIconFont" << none << false;
    // The inner quotes are part of the expected message text.
    QTest::newRow("not a font, unknown family")
        << notAFont << "NoSuchIconFont" << QStringList {"\"load NoSuchIconFont error\""} << false;
    QTest::newRow("not a font, installed family")
        << notAFont << installed << QStringList {QString("\"load %1 error\"").arg(installed)}
        << true;
    QTest::newRow("empty file") << emptyFile << "Empty Icons"
                                << QStringList {"\"load Empty Icons error\""} << false;
    QTest::newRow("real font, its family") << realFont << "FontAwesome" << none << true;
    // The file loads, so nothing is logged, but the requested name isn't the one the font
    // provides. The lower case row shows that the match is case sensitive.
    QTest::newRow("real font, other family") << realFont << "Awesome Elsewhere" << none << false;
    QTest::newRow("real font, family in lower case") << realFont << "fontawesome" << none << false;
}

void tst_IconHelper::fontLoading()
{
    QFETCH(QString, file);
    QFETCH(QString, family);
    QFETCH(QStringList, messages);
    QFETCH(bool, takesFamily);

    QStringList logged;
    QFont font;
    {
        // Declared before the helper so that it is already capturing while the constructor loads
        // the file. The font and messages are copied out because both objects end with this block,
        // before the checks run.
        MessageCapture capture;
        IconHelper own(file, family);
        font = own.iconFont();
        logged = capture.messages(QtDebugMsg);
    }
    QCOMPARE(logged, messages);

    // Stays a default QFont when the family isn't taken, so the helper must then return an
    // untouched font, without the hinting preference it sets on a family it has found.
    QFont expected;
    if (takesFamily) {
        expected = QFont(family);
        expected.setHintingPreference(QFont::PreferNoHinting);
    }
    QCOMPARE(font, expected);
    QCOMPARE(font.family() == family, takesFamily);
    QCOMPARE(font.italic(), false);
}

QTEST_MAIN(tst_IconHelper)
#include "tst_iconhelper.moc"
