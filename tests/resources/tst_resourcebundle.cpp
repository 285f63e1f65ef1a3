// The compiled-in bundle: every picture, font and catalogue under its path, in its format.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QResource>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>

namespace {

// Checks the resources compiled into the program: which files exist, how they are stored, and
// whether they decode to the expected pictures, fonts and translations. The _data slots build the
// rows, partly from the two path tables, and Qt Test runs the slot of the same name once per row.
// Raw bytes come through readResource(); small parsers for PNG rows and font name records then
// look at details that Qt's own loaders do not report. Decoded pictures are classed by colour, and
// the values here double as indexes into the counters of dominantHue() and the names in hueName(),
// so their order matters.
enum class Hue { Grey, Red, Orange, Yellow, Green, Cyan, Blue, Purple };

// The cast value indexes the array without a range check, so the names must stay in the order of
// the enum and a new hue needs a name here. The strings are static, so the returned pointer stays
// valid.
const char *hueName(Hue h)
{
    static const char *const names[]
        = {"grey", "red", "orange", "yellow", "green", "cyan", "blue", "purple"};
    return names[static_cast<int>(h)];
}

// One expected picture. The sizes are in pixels and are compared twice, with the PNG header and
// with the decoded image.
struct Picture
{
    const char *path;
    int width;
    int height;
    Hue hue; // the colour most of the drawn pixels have
};

// Each row is a test case of pictures() and, through allPaths(), also an expected directory entry.
// A picture added to or removed from the bundle therefore needs the same change here. Names are
// compared letter for letter, including case, as with V5.png and v6.png.
const Picture bundlePictures[] = {
    {":/image/main_data.png", 256, 256, Hue::Grey},
    {":/image/main_help.png", 256, 256, Hue::Blue},
    {":/image/main_config.png", 256, 256, Hue::Grey},
    {":/image/main_company.png", 256, 256, Hue::Red},
    {":/image/main_main.png", 256, 256, Hue::Green},
    {":/image/main_about.png", 256, 256, Hue::Blue},
    {":/image/main_exit.png", 256, 256, Hue::Red},
    {":/image/main_person.png", 256, 256, Hue::Blue},
    {":/image/bg_novideo.png", 120, 40, Hue::Blue},
    {":/mypic/disconnect.png", 256, 256, Hue::Red},
    {":/mypic/connect.png", 256, 256, Hue::Green},
    {":/mypic/voltage.png", 64, 64, Hue::Orange},
    {":/mypic/pack.png", 64, 64, Hue::Orange},
    {":/mypic/batVol.png", 64, 64, Hue::Orange},
    {":/mypic/totalCapcity.png", 64, 64, Hue::Orange},
    {":/mypic/remainCapcity.png", 64, 64, Hue::Orange},
    {":/mypic/cycleCnt.png", 64, 64, Hue::Orange},
    {":/mypic/batPercent.png", 64, 64, Hue::Orange},
    {":/mypic/batTemperature.png", 64, 64, Hue::Orange},
    {":/mypic/cellnum.png", 64, 64, Hue::Orange},
    {":/mypic/V1.png", 64, 64, Hue::Orange},
    {":/mypic/V2.png", 64, 64, Hue::Orange},
    {":/mypic/V3.png", 64, 64, Hue::Orange},
    {":/mypic/V4.png", 64, 64, Hue::Orange},
    {":/mypic/V5.png", 64, 64, Hue::Orange},
    {":/mypic/v6.png", 64, 64, Hue::Orange},
    {":/mypic/cellnum2.png", 64, 64, Hue::Green},
    {":/mypic/setCycle.png", 64, 64, Hue::Green},
    {":/mypic/tempRange.png", 64, 64, Hue::Green},
    {":/mypic/designCapcity.png", 64, 64, Hue::Green},
    {":/mypic/chargeMax.png", 64, 64, Hue::Green},
    {":/mypic/dischargeMax.png", 64, 64, Hue::Green},
    {":/mypic/shudownMax.png", 68, 64, Hue::Green},
    {":/mypic/batType.png", 64, 64, Hue::Green},
    {":/mypic/overVol.png", 64, 64, Hue::Green},
    {":/mypic/blowVol.png", 64, 64, Hue::Green},
    {":/mypic/1.png", 64, 64, Hue::Orange},
    {":/mypic/vol.png", 64, 64, Hue::Orange},
    {":/qss/blacksoft/radiobutton_checked.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/radiobutton_unchecked.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/radiobutton_checked_disable.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/radiobutton_unchecked_disable.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/checkbox_checked.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/checkbox_unchecked.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/checkbox_parcial.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/checkbox_checked_disable.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/checkbox_unchecked_disable.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/checkbox_parcial_disable.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/add_top.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/add_bottom.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/add_left.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/add_right.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/arrow_top.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/arrow_bottom.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/arrow_left.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/arrow_right.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/branch_open.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/branch_close.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/menu_checked.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/calendar_prevmonth.png", 40, 40, Hue::Grey},
    {":/qss/blacksoft/calendar_nextmonth.png", 40, 40, Hue::Grey},
};

// Has a name of its own because onlyTheStyleSheetIsCompressed() treats this one path differently
// from the rest.
const char *const styleSheetPath = ":/qss/blacksoft.css";
// Files without a size or hue to check. They take part in the directory and compression tests only
// through this list; the font and catalogue rows spell their paths again.
const char *const otherFiles[] = {styleSheetPath,        ":/qm/qt_zh_CN.qm",
                                  ":/qm/widgets.qm",     ":/font/fontawesome-webfont.ttf",
                                  ":/font/iconfont.ttf", ":/font/pe-icon-set-weather.ttf"};

// Joins both tables, so the directory and compression tests work from one list. The order is that
// of the tables, not sorted; callers that compare lists sort them first.
QStringList allPaths()
{
    QStringList paths;
    for (const Picture &p : bundlePictures)
        paths << QString::fromLatin1(p.path);
    for (const char *p : otherFiles)
        paths << QString::fromLatin1(p);
    return paths;
}

// Sorts a colour into one of eight classes by its HSV hue in degrees. Each test relies on the ones
// before it having returned, so the limits must stay in rising order. For example, hue 30 passes
// the red test and is Orange, while 350 wraps round to Red.
Hue hueOf(const QColor &c)
{
    // Must come before the hue tests: a colour without saturation has hue -1 in Qt, which the next
    // test would take for Red. Pale tints below a quarter saturation count as grey too.
    if (c.hsvSaturationF() < 0.25)
        return Hue::Grey;
    const int h = c.hsvHue();
    if (h < 15 || h >= 340)
        return Hue::Red;
    if (h < 45)
        return Hue::Orange;
    if (h < 70)
        return Hue::Yellow;
    if (h < 170)
        return Hue::Green;
    if (h < 195)
        return Hue::Cyan;
    if (h < 260)
        return Hue::Blue;
    return Hue::Purple;
}

// The hue shared by most clearly drawn pixels, and how much of the picture is drawn at all.
Hue dominantHue(const QImage &image, double *coverage)
{
    // One counter per Hue value; a ninth hue would need a larger array.
    int counts[8] = {};
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Leaves out transparent pixels and the soft, half-transparent edges, whose colour
            // says little about the drawing.
            if (c.alpha() < 200)
                continue;
            ++drawn;
            ++counts[static_cast<int>(hueOf(c))];
        }
    }
    *coverage = double(drawn) / (image.width() * image.height());
    // The distance from the start of the array is the hue's number. On a tie the earlier hue wins,
    // and with nothing drawn the result is Grey, so callers need to look at the coverage as well.
    return static_cast<Hue>(std::max_element(std::begin(counts), std::end(counts)) - counts);
}

// A missing file and an empty one both give an empty array; callers test for that before using the
// bytes.
QByteArray readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Name record `id` of an sfnt 'name' table, from a Windows Unicode entry.
QString fontName(const QByteArray &table, quint16 id)
{
    const auto *d = reinterpret_cast<const uchar *>(table.constData());
    // The table header takes six bytes, and both reads below lie inside it.
    if (table.size() < 6)
        return QString();
    const int count = qFromBigEndian<quint16>(d + 2);
    const int strings = qFromBigEndian<quint16>(d + 4);
    // Records are 12 bytes each and start after the 6-byte header, so the first ends at byte 18.
    // The size test stops the loop when the table is shorter than its record count claims.
    for (int i = 0; i < count && 6 + (i + 1) * 12 <= table.size(); ++i) {
        const uchar *rec = d + 6 + i * 12;
        // Platform 3 is Windows. The language is not looked at, so the first Windows record with
        // this id decides the result.
        if (qFromBigEndian<quint16>(rec) != 3 || qFromBigEndian<quint16>(rec + 6) != id)
            continue;
        const int length = qFromBigEndian<quint16>(rec + 8);
        // The record's offset counts from the start of the string area, which the header places
        // relative to the table.
        const int offset = strings + qFromBigEndian<quint16>(rec + 10);
        if (offset + length > table.size())
            return QString();
        QString s;
        // The text is big-endian UTF-16, two bytes per unit. The test on k + 1 drops a trailing
        // odd byte rather than reading past the string.
        for (int k = 0; k + 1 < length; k += 2)
            s += QChar(qFromBigEndian<quint16>(d + offset + k));
        return s;
    }
    return QString();
}

// The filter type of each row of an 8-bit RGBA PNG (empty if its image data do not inflate).
QByteArray rowFilters(const QByteArray &png, const QSize &size)
{
    QByteArray deflated;
    // Walks the chunks after the 8-byte signature. Each has 12 bytes around its data: length, type
    // and, behind the data, a checksum, which is not verified here.
    for (int at = 8; at + 12 <= png.size();) {
        const auto *chunk = reinterpret_cast<const uchar *>(png.constData()) + at;
        const int length = int(qFromBigEndian<quint32>(chunk));
        // A PNG may split its compressed stream over several IDAT chunks at arbitrary places, so
        // the parts have to be joined before inflating.
        if (png.mid(at + 4, 4) == "IDAT")
            deflated += png.mid(at + 8, length);
        at += 12 + length;
    }
    // Four bytes per pixel plus the filter byte in front of each row. A 64 x 64 picture gives a
    // stride of 257 and 257 * 64 = 16448 bytes in all. The formula holds only for 8-bit RGBA,
    // which pictures() confirms first.
    const int stride = size.width() * 4 + 1;
    QByteArray expected(4, 0);
    // qUncompress() wants the expected size as four big-endian bytes ahead of the zlib data, which
    // a PNG does not contain.
    qToBigEndian<quint32>(quint32(stride * size.height()), expected.data());
    const QByteArray rows = qUncompress(expected + deflated);
    // Also catches a failed inflate, which gives an empty array. Past this point reading the first
    // byte of each row stays within the data.
    if (rows.size() != stride * size.height())
        return QByteArray();
    QByteArray filters;
    for (int y = 0; y < size.height(); ++y)
        filters += rows.at(y * stride);
    return filters;
}

} // namespace

// Keeps no fields, so the tests hand nothing to one another. A slot ending in _data is not a test
// itself but fills the table for the slot it is named after.
class tst_ResourceBundle : public QObject
{
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void collectionsHoldExactlyTheListedFiles_data();
    void collectionsHoldExactlyTheListedFiles();
    void onlyTheStyleSheetIsCompressed_data();
    void onlyTheStyleSheetIsCompressed();
    void fonts_data();
    void fonts();
    void fontAwesomeDrawsTheWindowGlyphs();
    void fontAwesome6IsNotBundled();
    void catalogues_data();
    void catalogues();
};

void tst_ResourceBundle::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // The hue travels as a plain int and is cast back in pictures(), so the enum needs no metatype
    // registration.
    QTest::addColumn<int>("hue");
    for (const Picture &p : bundlePictures)
        QTest::newRow(p.path) << QString::fromLatin1(p.path) << QSize(p.width, p.height)
                              << static_cast<int>(p.hue);
}

void tst_ResourceBundle::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(int, hue);

    const QByteArray png = readResource(path);
    QVERIFY2(!png.isEmpty(), qPrintable(path + " is missing"));

    // PNG header: signature, then IHDR with width, height, bit depth 8, colour type 6 (RGBA)
    QVERIFY(png.size() > 33);
    // The length is given explicitly for the comparison of all eight signature bytes.
    QCOMPARE(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    // The IHDR data start at byte 16, after the signature, the chunk length and the chunk type.
    // Width and height take four bytes each, which puts bit depth at index 8 and colour type at
    // index 9.
    const auto *ihdr = reinterpret_cast<const uchar *>(png.constData()) + 16;
    QCOMPARE(int(qFromBigEndian<quint32>(ihdr)), size.width());
    QCOMPARE(int(qFromBigEndian<quint32>(ihdr + 4)), size.height());
    QCOMPARE(int(ihdr[8]), 8);
    QCOMPARE(int(ihdr[9]), 6);
    // Unfiltered rows: undoing per-row filters (Paeth above all) was half of what decoding
    // these pictures cost the window at start-up. A generator that lets libpng choose
    // filters again fails here.
    QCOMPARE(rowFilters(png, size), QByteArray(size.height(), '\0'));

    const QImage image = QImage::fromData(png, "PNG");
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // The pictures are drawn on a transparent ground, so a corner that is not fully clear points
    // to a filled background.
    const QPoint corners[] = {{0, 0},
                              {size.width() - 1, 0},
                              {0, size.height() - 1},
                              {size.width() - 1, size.height() - 1}};
    for (const QPoint &c : corners)
        QCOMPARE(image.pixelColor(c).alpha(), 0);

    double coverage = 0;
    const Hue found = dominantHue(image, &coverage);
    // Rejects pictures that are nearly blank or nearly solid. It comes before the hue check
    // because a blank picture would be reported as Grey.
    QVERIFY2(coverage > 0.03 && coverage < 0.97,
             qPrintable(QString("drawn share %1").arg(coverage)));
    // Comparing names instead of numbers makes a failure readable, such as "red" against "orange".
    QCOMPARE(hueName(found), hueName(static_cast<Hue>(hue)));
}

void tst_ResourceBundle::collectionsHoldExactlyTheListedFiles_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QStringList>("files");
    QMap<QString, QStringList> byDir;
    for (const QString &path : allPaths()) {
        // Splits at the last slash: ":/qss/blacksoft/add_top.png" becomes the directory
        // ":/qss/blacksoft" and the file "add_top.png".
        const int slash = path.lastIndexOf('/');
        byDir[path.left(slash)] << path.mid(slash + 1);
    }
    // QMap keeps its keys sorted, so they can be compared with a sorted literal list. A path in a
    // new directory fails here until that directory is added.
    QCOMPARE(byDir.keys(),
             QStringList({":/font", ":/image", ":/mypic", ":/qm", ":/qss", ":/qss/blacksoft"}));
    for (auto it = byDir.begin(); it != byDir.end(); ++it) {
        QStringList files = it.value();
        files.sort();
        QTest::newRow(qPrintable(it.key())) << it.key() << files;
    }
}

void tst_ResourceBundle::collectionsHoldExactlyTheListedFiles()
{
    QFETCH(QString, dir);
    QFETCH(QStringList, files);
    // Lists plain files only, without descending, so ":/qss" yields the style sheet but not its
    // blacksoft subdirectory.
    QStringList found = QDir(dir).entryList(QDir::Files, QDir::Name);
    // Sorted again with the same method as the expected list, because QDir's name order may treat
    // upper and lower case differently.
    found.sort();
    QCOMPARE(found, files);
}

void tst_ResourceBundle::onlyTheStyleSheetIsCompressed_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &path : allPaths())
        QTest::newRow(qPrintable(path)) << path;
}

void tst_ResourceBundle::onlyTheStyleSheetIsCompressed()
{
    QFETCH(QString, path);
    const QResource res(path);
    QVERIFY(res.isValid());
    const QByteArray content = readResource(path);
    // QFile hands out the unpacked bytes, while size() below is the stored length; the two differ
    // only for a compressed entry.
    QCOMPARE(res.uncompressedSize(), qint64(content.size()));
    if (path == QLatin1String(styleSheetPath)) {
        QCOMPARE(res.compressionAlgorithm(), QResource::ZlibCompression);
        // Asks for a real saving: the stored form must be under a third of the text.
        QVERIFY(res.size() < content.size() / 3);
    } else {
        QCOMPARE(res.compressionAlgorithm(), QResource::NoCompression);
        QCOMPARE(res.size(), qint64(content.size()));
    }
}

void tst_ResourceBundle::fonts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("family");
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    // Counts only code points in the private use area, the range that fonts() scans.
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<uint>>("required");

    // icon glyphs sit in the private use area; FontAwesome has ten more below it
    QTest::newRow("FontAwesome") << ":/font/fontawesome-webfont.ttf"
                                 << "FontAwesome" << 0xF000u << 0xF500u << 694
                                 << QList<uint> {0xF000, 0xF00D, 0xF068, 0xF240};
    QTest::newRow("iconfont") << ":/font/iconfont.ttf"
                              << "iconfont" << 0xE501u << 0xEB24u << 503
                              << QList<uint> {0xE501, 0xE793, 0xE7A7, 0xE81F, 0xE8D5,
                                              0xEA5D, 0xEAC4, 0xEB00, 0xEB24};
    // This font has no gaps: 0xE9CF - 0xE900 + 1 = 0xD0, so every code in the range is required to
    // have an outline.
    QList<uint> weather;
    for (uint c = 0xE900; c <= 0xE9CF; ++c)
        weather << c;
    QTest::newRow("weather") << ":/font/pe-icon-set-weather.ttf"
                             << "pe-icon-set-weather" << 0xE900u << 0xE9CFu << 0xD0 << weather;
}

void tst_ResourceBundle::fonts()
{
    QFETCH(QString, path);
    QFETCH(QString, family);
    QFETCH(uint, first);
    QFETCH(uint, last);
    QFETCH(int, count);
    QFETCH(QList<uint>, required);

    const QByteArray data = readResource(path);
    QVERIFY2(!data.isEmpty(), qPrintable(path));
    const int id = QFontDatabase::addApplicationFontFromData(data);
    // Qt returns -1 when it cannot load the data as a font.
    QVERIFY(id >= 0);
    QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList(family));

    const QRawFont raw(data, 32);
    QVERIFY(raw.isValid());
    QCOMPARE(raw.familyName(), family);
    // Both start outside the scanned range, so the first supported character replaces them.
    uint lowest = 0x10000, highest = 0;
    int supported = 0;
    for (uint c = 0xE000; c <= 0xF8FF; ++c) {
        if (!raw.supportsCharacter(c))
            continue;
        ++supported;
        lowest = qMin(lowest, c);
        highest = qMax(highest, c);
    }
    QCOMPARE(supported, count);
    QCOMPARE(lowest, first);
    QCOMPARE(highest, last);
    // A character can be mapped and still draw nothing, hence the check for an outline as well as
    // for a single glyph.
    for (uint c : required) {
        QVERIFY2(raw.supportsCharacter(c), qPrintable(QString::number(c, 16)));
        const QVector<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(c)));
        QCOMPARE(glyphs.size(), 1);
        QVERIFY2(!raw.pathForGlyph(glyphs.first()).isEmpty(), qPrintable(QString::number(c, 16)));
    }
}

void tst_ResourceBundle::fontAwesomeDrawsTheWindowGlyphs()
{
    const QByteArray data = readResource(":/font/fontawesome-webfont.ttf");
    const QRawFont raw(data, 100);
    QVERIFY(raw.isValid());
    // Name id 5 holds the version text. Only its start is compared, since more may follow the
    // number.
    QVERIFY(fontName(raw.fontTable("name"), 5).startsWith("Version 4.7.0"));

    // A code without exactly one glyph gives an empty rectangle. Its zero width and height then
    // fail the strict comparisons below, so no separate check is needed.
    const auto outline = [&raw](uint code) {
        const QVector<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(code)));
        return glyphs.size() == 1 ? raw.pathForGlyph(glyphs.first()).boundingRect() : QRectF();
    };
    // title icon: a battery lying on its side; window buttons: a flat bar and a square cross
    const QRectF battery = outline(0xF240);
    const QRectF minus = outline(0xF068);
    const QRectF cross = outline(0xF00D);
    // The checks compare proportions, so they do not depend on the size of 100 chosen above.
    QVERIFY(battery.width() > 1.5 * battery.height());
    QVERIFY(minus.width() > 3 * minus.height());
    QVERIFY(qAbs(cross.width() - cross.height()) < 0.1 * cross.width());
    QVERIFY(cross.height() > 3 * minus.height());
}

void tst_ResourceBundle::fontAwesome6IsNotBundled()
{
    QVERIFY(!QFile::exists(":/font/fa-regular-400.ttf"));
    // Shows that the font directory is there at all; without it the first check would also pass on
    // an empty bundle.
    QVERIFY(QFile::exists(":/font/fontawesome-webfont.ttf"));
}

void tst_ResourceBundle::catalogues_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");

    // The ampersand marks the shortcut key and is part of the lookup key, so the source has to
    // match to the letter.
    const struct
    {
        const char *source, *translation;
    } editMenu[] = {{"&Undo", "撤销(&U)"},  {"&Redo", "重做(&R)"},
                    {"Cu&t", "剪切(&T)"},   {"&Copy", "复制(&C)"},
                    {"&Paste", "粘贴(&P)"}, {"Delete", "删除"},
                    {"Select All", "全选"}, {"Copy &Link Location", "复制链接地址(&L)"}};
    for (const auto &m : editMenu)
        QTest::addRow("widgets %s", m.source) << ":/qm/widgets.qm"
                                              << "QWidgetTextControl" << QString::fromUtf8(m.source)
                                              << QString::fromUtf8(m.translation);

    // texts of Debian's Qt catalogues, from the base module and from one merged beside it
    QTest::newRow("qt OK") << ":/qm/qt_zh_CN.qm"
                           << "QPlatformTheme"
                           << "OK" << QString::fromUtf8("确定");
    QTest::newRow("qt Yes") << ":/qm/qt_zh_CN.qm"
                            << "QPlatformTheme"
                            << "&Yes" << QString::fromUtf8("是(&Y)");
    QTest::newRow("qt multimedia")
        << ":/qm/qt_zh_CN.qm"
        << "QMultimediaDeclarativeModule"
        << "CameraFocus is provided by Camera" << QString::fromUtf8("CameraFocus 由 Camera 提供");
    // A text the catalogue does not know must come back empty, not as the source text.
    QTest::newRow("qt unknown text") << ":/qm/qt_zh_CN.qm"
                                     << "QPlatformTheme"
                                     << "no such text here" << QString();
}

void tst_ResourceBundle::catalogues()
{
    QFETCH(QString, path);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);

    QTranslator translator;
    QVERIFY2(translator.load(path), qPrintable(path));
    QVERIFY(!translator.isEmpty());
    // The language is recorded in the catalogue itself, so this does not depend on the file name.
    QCOMPARE(translator.language(), QString("zh_CN"));
    // Asks the translator directly without installing it, so other tests are unaffected. The
    // source texts are plain ASCII and survive the conversion by qPrintable().
    QCOMPARE(translator.translate(qPrintable(context), qPrintable(source)), translation);
}

// Supplies main() with the application object that the font classes need. The moc output is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_ResourceBundle)
#include "tst_resourcebundle.moc"
