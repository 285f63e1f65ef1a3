/*
 * Tests the QtHelper functions that compute on values alone: text, checksums, number formats,
 * random draws, colours, rectangles and images. A _data slot fills a table with inputs and
 * expected results, and the slot of the same name runs once per row. Tests that loop over random
 * draws seed std::rand() first and draw often enough for every possible value to turn up, so they
 * notice a range that is too narrow as well as one that is too wide. No test depends on the result
 * of another, so they can run in any order.
 */
#include "core_helper/qthelper.h"

#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cstdlib>

class tst_QtHelperText : public QObject
{
    Q_OBJECT

private slots:
    void xorTextRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::newRow("ascii, key 127") << "Hello, world! 0123" << 127;
        QTest::newRow("ascii, key 0") << "plain" << 0;
        // A lambda called on the spot builds the text. The character with code 85 encodes to 0
        // under this key, so the encoded text has a null character in the middle that must survive
        // the way back.
        QTest::newRow("all codes below 128, key 85") << [] {
            QString all;
            for (int c = 1; c < 128; ++c) {
                all += QChar(c);
            }
            return all;
        }() << 85;
        QTest::newRow("empty") << QString() << 42;
    }
    // Applying the same key twice restores the text: 'H' is 0x48, 0x48 ^ 0x7f = 0x37, and 0x37 ^
    // 0x7f = 0x48. The rows stay below code 128 because higher codes are changed for good, as
    // xorTextRules() shows.
    void xorTextRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        const QString once = QtHelper::xorText(text, quint8(key));
        // Key 0 and an empty text leave nothing to change, so the encoded text equals the original
        // there.
        if (key != 0 && !text.isEmpty()) {
            QVERIFY(once != text);
        }
        QCOMPARE(QtHelper::xorText(once, quint8(key)), text);
    }

    void xorTextRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("A ^ 1") << "A" << 1 << "@";
        // The key 200 is replaced by 127, not masked: 0x41 ^ 0x7f = 0x3e, which is '>'.
        QTest::newRow("key above 127 counts as 127") << "A" << 200 << QString(QChar(0x41 ^ 0x7f));
        // Only the text between the parentheses is encoded: A (0x41) becomes @ (0x40) and B (0x42)
        // becomes C (0x43).
        QTest::newRow("@String wrapper removed") << "@String(AB)" << 1 << "@C";
        // Such a character does not fit into one byte and is taken as 0, so the result is the key
        // itself: 0 ^ 5 = 5.
        QTest::newRow("character above 255 counts as 0")
            << QString::fromUtf8("中") << 5 << QString(QChar(5));
        // 0xC8 ^ 1 = 0xC9 is read as a signed byte and widened to 0xFFC9. A second pass would take
        // that as 0 by the rule above, so the original cannot be restored.
        QTest::newRow("result of 128 and up sign-extended")
            << QString(QChar(0xC8)) << 1 << QString(QChar(0xFFC9));
        // The smallest result that is sign-extended: 0xFF ^ 0x7F = 0x80.
        QTest::newRow("0x80 becomes 0xFF80")
            << QString(QChar(0xFF)) << 127 << QString(QChar(0xFF80));
    }
    void xorTextRules()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, expected);
        QCOMPARE(QtHelper::xorText(text, quint8(key)), expected);
    }

    void checksums_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("xorValue");
        QTest::addColumn<int>("sumValue");
        QTest::newRow("empty") << QByteArray() << 0 << 0;
        QTest::newRow("one byte") << QByteArray("\x5a", 1) << 0x5a << 0x5a;
        // The sum is 0x111, of which the low byte 0x11 remains. The lengths are given explicitly,
        // so a zero byte in a new row would not cut the data short.
        QTest::newRow("sum wraps") << QByteArray("\xff\x02\x10", 3) << (0xff ^ 0x02 ^ 0x10) << 0x11;
        QTest::newRow("pair cancels in xor") << QByteArray("\x33\x33", 2) << 0 << 0x66;
    }
    void checksums()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, xorValue);
        QFETCH(int, sumValue);
        // As int, a mismatch is reported as a number and not as a character.
        QCOMPARE(int(QtHelper::xorChecksum(data)), xorValue);
        QCOMPARE(int(QtHelper::sumChecksum(data)), sumValue);
    }

    void shortenText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<bool>("dropSuffix");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QString>("expected");
        // A text of exactly maxLength characters is left alone.
        QTest::newRow("short enough") << "abcdef" << 6 << 2 << 2 << false << "..."
                                      << "abcdef";
        // maxLength decides only whether to shorten, not how long the result is: 2 + 3 + 3 = 8
        // characters here, one more than the original.
        QTest::newRow("shortened") << "abcdefg" << 6 << 2 << 3 << false << "..."
                                   << "ab...efg";
        // Only the part from the last dot on is dropped. The remaining "report.final" has 12
        // characters, which just fits.
        QTest::newRow("suffix dropped, then fits")
            << "report.final.txt" << 12 << 3 << 3 << true << "~"
            << "report.final";
        // Without its suffix the name still has 16 characters, more than 8, so it becomes the
        // first four, the middle text and the last four.
        QTest::newRow("suffix dropped, then shortened")
            << "a-very-long-name.csv" << 8 << 4 << 4 << true << "**"
            << "a-ve**name";
        QTest::newRow("suffix kept") << "name.csv" << 5 << 2 << 3 << false << "-"
                                     << "na-csv";
        // With no dot, dropping the suffix changes nothing. The middle text "%1" must come through
        // as it is and not act as a placeholder for QString::arg().
        QTest::newRow("no dot to drop") << "abcdefgh" << 4 << 1 << 1 << true << "%1"
                                        << "a%1h";
    }
    void shortenText()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(bool, dropSuffix);
        QFETCH(QString, middle);
        QFETCH(QString, expected);
        QCOMPARE(QtHelper::shortenText(text, maxLength, left, right, dropSuffix, middle), expected);
    }

    // Minutes are not carried over into hours, so they can exceed 59 and take three digits.
    // Milliseconds are cut off, not rounded: 59999 stays at 59 seconds.
    void formatMinutes_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("65 s") << qint64(65000) << "01:05";
        QTest::newRow("partial second dropped") << qint64(59999) << "00:59";
        QTest::newRow("one hour") << qint64(3600000) << "60:00";
        QTest::newRow("125 min") << qint64(125) * 60000 << "125:00";
    }
    void formatMinutes()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        QCOMPARE(QtHelper::formatMinutes(ms), expected);
    }

    void formatByteSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        const qint64 k = 1024;
        QTest::newRow("0") << qint64(0) << "0.00 bytes";
        QTest::newRow("100") << qint64(100) << "100.00 bytes";
        QTest::newRow("1023") << qint64(1023) << "1023.00 bytes";
        QTest::newRow("1024") << k << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        // The unit is chosen before rounding: 1048575 bytes are still below 1 MB, but 1023.999 KB
        // prints as 1024.00.
        QTest::newRow("just under 1 MB") << k * k - 1 << "1024.00 KB";
        // Multiplying before dividing keeps the integer arithmetic exact.
        QTest::newRow("2.25 MB") << k * k * 9 / 4 << "2.25 MB";
        QTest::newRow("3 GB") << 3 * k * k * k << "3.00 GB";
        QTest::newRow("5.5 TB") << 11 * k * k * k * k / 2 << "5.50 TB";
        // TB is the largest unit, so the number simply goes on growing: 3 * 1024 = 3072.
        QTest::newRow("beyond TB") << 3 * k * k * k * k * k << "3072.00 TB";
    }
    void formatByteSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(QtHelper::formatByteSize(bytes), expected);
    }

    void plainUuid()
    {
        // Lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, without the braces that
        // QUuid::toString() adds by default.
        const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        const QString a = QtHelper::plainUuid();
        const QString b = QtHelper::plainUuid();
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY2(form.match(b).hasMatch(), qPrintable(b));
        QVERIFY(a != b);
    }

    // The expected values follow toMin + (value - fromMin) * (toMax - toMin) / (fromMax - fromMin)
    // in integers. For the offset ranges that is 100 + 5 * 100 / 10 = 150, for the reversed target
    // 100 + 25 * -100 / 100 = 75.
    void mapValue_data()
    {
        QTest::addColumn<int>("fromMin");
        QTest::addColumn<int>("fromMax");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("toMin");
        QTest::addColumn<int>("toMax");
        QTest::addColumn<int>("expected");
        QTest::newRow("middle") << 0 << 100 << 50 << 0 << 1000 << 500;
        QTest::newRow("truncated") << 0 << 3 << 1 << 0 << 10 << 3;
        QTest::newRow("offset ranges") << 10 << 20 << 15 << 100 << 200 << 150;
        QTest::newRow("reversed target") << 0 << 100 << 25 << 100 << 0 << 75;
        QTest::newRow("negative source") << -10 << 10 << 0 << 0 << 100 << 50;
        // The value is not clamped to the source range. -1 * 10 / 3 is cut toward zero, to -3 and
        // not -4.
        QTest::newRow("below the range, toward zero") << 0 << 3 << -1 << 0 << 10 << -3;
        // The product is 10000000000, too large for a 32-bit int, although both operands and the
        // result fit.
        QTest::newRow("no overflow in the product")
            << 0 << 100000 << 100000 << 0 << 100000 << 100000;
        // Source minimum and maximum are equal, which would mean a division by zero; toMin is
        // returned instead, whatever the value.
        QTest::newRow("empty source range") << 5 << 5 << 7 << 3 << 9 << 3;
    }
    void mapValue()
    {
        QFETCH(int, fromMin);
        QFETCH(int, fromMax);
        QFETCH(int, value);
        QFETCH(int, toMin);
        QFETCH(int, toMax);
        QFETCH(int, expected);
        QCOMPARE(QtHelper::mapValue(fromMin, fromMax, value, toMin, toMax), expected);
    }

    // withMin and withMax say whether the ends 3 and 6 may be drawn themselves; "possible" lists
    // every value that may and must occur.
    void randomInt_data()
    {
        QTest::addColumn<bool>("withMin");
        QTest::addColumn<bool>("withMax");
        QTest::addColumn<QList<int>>("possible");
        QTest::newRow("both ends") << true << true << QList<int> {3, 4, 5, 6};
        QTest::newRow("min only") << true << false << QList<int> {3, 4, 5};
        QTest::newRow("max only") << false << true << QList<int> {4, 5, 6};
        QTest::newRow("neither") << false << false << QList<int> {4, 5};
    }
    void randomInt()
    {
        QFETCH(bool, withMin);
        QFETCH(bool, withMax);
        QFETCH(QList<int>, possible);
        // The fixed seed makes the draws repeatable with a given C library. With at most four
        // possible values, 2000 draws practically cannot miss one.
        std::srand(12345);
        QSet<int> seen;
        for (int i = 0; i < 2000; ++i) {
            const double value = QtHelper::randomInt(3, 6, withMin, withMax);
            // The function returns a double, but its value has to be a whole number.
            QCOMPARE(value, double(int(value)));
            QVERIFY2(possible.contains(int(value)), qPrintable(QString::number(value)));
            seen.insert(int(value));
        }
        // Every allowed value turns up, so the bounds are not narrower than asked either.
        QCOMPARE(seen, QSet<int>(possible.begin(), possible.end()));
    }

    // If no integer is allowed, the result is the lowest one after the minimum has been left out
    // where asked: 4 for 4 to 4 without the maximum, 4 + 1 = 5 for 4 to 5 without either end. The
    // last line is not empty: 7 is its only value.
    void randomIntEmptyRange()
    {
        QCOMPARE(QtHelper::randomInt(4, 4, true, false), 4.0);
        QCOMPARE(QtHelper::randomInt(4, 5, false, false), 5.0);
        QCOMPARE(QtHelper::randomInt(7, 7, true, true), 7.0);
    }

    void randomFloatAndPoints()
    {
        std::srand(777);
        QSet<int> hundredths;
        for (int i = 0; i < 2000; ++i) {
            // The distance is laid upwards from the first argument, even when the second is
            // smaller. The fraction goes from 0.00 to 0.99, so the values run from 2 to 2 + 0.99 *
            // 5 = 6.95; the 1e-4 allows for float rounding.
            const float v = QtHelper::randomFloat(2.0f, -3.0f); // |b - a| = 5
            QVERIFY(v >= 2.0f && v <= 2.0f + 0.99f * 5.0f + 1e-4f);
            // Turns the value back into its fraction in hundredths, so that the distinct steps can
            // be counted: 0 to 99, which makes 100.
            hundredths.insert(qRound((v - 2.0f) / 5.0f * 100.0f));
        }
        QCOMPARE(hundredths.size(), 100);

        // The limits below fit an area at (10, -20), 100 wide and 8 high, of which the first tenth
        // is left out. x starts at 10 + 0.1 * 100 = 20 and spans 90, y starts at -20 + 0.1 * 8 =
        // -19.2 and spans 7.2.
        const QStringList points = QtHelper::randomPoints(50, 10.0f, -20.0f, 100.0f, 8.0f);
        QCOMPARE(points.size(), 50);
        const QRegularExpression form(QStringLiteral("^(-?\\d+\\.\\d{8}),(-?\\d+\\.\\d{8})$"));
        for (const QString &point : points) {
            const QRegularExpressionMatch m = form.match(point);
            QVERIFY2(m.hasMatch(), qPrintable(point));
            const double px = m.captured(1).toDouble();
            const double py = m.captured(2).toDouble();
            QVERIFY2(px >= 20.0 && px <= 20.0 + 0.99 * 90.0 + 1e-3, qPrintable(point));
            QVERIFY2(py >= -19.2 && py <= -19.2 + 0.99 * 7.2 + 1e-3, qPrintable(point));
        }
    }

    // The comparison includes the order of the names, and colorTable() is checked to have the same
    // colour at index 2. The names are lower case because QColor::name() returns them that way,
    // which the lookup in the loop relies on.
    void colors()
    {
        const QStringList expected {"#00b0b4", "#0071c1", "#ffc000", "#486795", "#b95756",
                                    "#00b17d", "#d64d54", "#47a4e9", "#22a3a9", "#3b7b9c",
                                    "#a279c5", "#48caf5", "#009679", "#6f09b0", "#faaa14"};
        QCOMPARE(QtHelper::colorNames(), expected);
        QCOMPARE(QtHelper::colorTable().size(), 15);
        QCOMPARE(QtHelper::colorTable().at(2), QColor(0xff, 0xc0, 0x00));
        std::srand(1);
        QSet<QString> drawn;
        // With 15 colours, 600 draws make it practically certain that each one appears.
        for (int i = 0; i < 600; ++i) {
            const QColor c = QtHelper::randomColor();
            QVERIFY(expected.contains(c.name()));
            drawn.insert(c.name());
        }
        QCOMPARE(drawn.size(), 15);
    }

    // In mode 0 the size is kept if it fits and is otherwise scaled down in proportion; in mode 1
    // it is always scaled to fit, which may enlarge it. The rows for 2 and -1 ignore the size and
    // fill the inner area.
    void centeredRect_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<int>("border");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("expected");
        const QRect area(10, 20, 200, 100); // centre (109, 69)
        QTest::newRow("0: fits, kept") << QSize(50, 30) << area << 0 << 0 << QRect(85, 55, 50, 30);
        QTest::newRow("0: too wide, fitted")
            << QSize(400, 100) << area << 0 << 0 << QRect(10, 45, 200, 50);
        // The border comes off width and height once, leaving 190 x 90. As 195 no longer fits, the
        // size shrinks to 190 wide and 50 * 190 / 195 = 48.7, cut to 48, high.
        QTest::newRow("0: fits only without border")
            << QSize(195, 50) << area << 10 << 0 << QRect(15, 46, 190, 48);
        QTest::newRow("1: small one grows")
            << QSize(50, 50) << area << 0 << 1 << QRect(60, 20, 100, 100);
        // A border of 20 leaves 180 x 80, which is 10 less on each side, so the square grows to
        // 80.
        QTest::newRow("1: border taken once per side")
            << QSize(50, 50) << area << 20 << 1 << QRect(70, 30, 80, 80);
        QTest::newRow("2: inner size")
            << QSize(50, 50) << area << 10 << 2 << QRect(15, 25, 190, 90);
        QTest::newRow("-1: inner size too") << QSize(1, 1) << area << 0 << -1 << area;
    }
    void centeredRect()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(int, border);
        QFETCH(int, mode);
        QFETCH(QRect, expected);
        const QRect result = QtHelper::centeredRect(size, area, border, mode);
        QCOMPARE(result, expected);
        // Holds for every row, since the result is centred on the whole area and the border is
        // shared by opposite sides.
        QCOMPARE(result.center(), area.center());
    }

    void scaleImage_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("0: fits, untouched")
            << QSize(50, 20) << QSize(100, 100) << 0 << QSize(50, 20);
        QTest::newRow("0: too big, fitted")
            << QSize(200, 100) << QSize(100, 100) << 0 << QSize(100, 50);
        // The height sets the scale: 40 * 100 / 300 = 13.3, cut to 13.
        QTest::newRow("0: too tall, fitted")
            << QSize(40, 300) << QSize(100, 100) << 0 << QSize(13, 100);
        QTest::newRow("1: small one grows")
            << QSize(50, 20) << QSize(100, 100) << 1 << QSize(100, 40);
        QTest::newRow("2: exact size") << QSize(50, 20) << QSize(100, 100) << 2 << QSize(100, 100);
        // Mode 7 behaves like mode 2: the image gets exactly the target size and its proportions
        // are ignored.
        QTest::newRow("7: exact size") << QSize(200, 100) << QSize(30, 60) << 7 << QSize(30, 60);
    }
    void scaleImage()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(int, mode);
        QFETCH(QSize, expected);
        QImage image(source, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The key changes when the pixel data is replaced or modified. An equal key afterwards
        // shows that an image that fits was neither scaled nor copied.
        const qint64 before = image.cacheKey();
        QtHelper::scaleImage(image, target, mode, false);
        QCOMPARE(image.size(), expected);
        QCOMPARE(image.pixelColor(expected.width() / 2, expected.height() / 2), QColor(Qt::red));
        if (expected == source) {
            QCOMPARE(image.cacheKey(), before);
        }
    }

    // Fast scaling repeats pixels; smooth scaling blends the black-white border.
    void scaleImageTransformation_data()
    {
        QTest::addColumn<bool>("fast");
        QTest::addColumn<bool>("blended");
        QTest::newRow("fast") << true << false;
        QTest::newRow("smooth") << false << true;
    }
    void scaleImageTransformation()
    {
        QFETCH(bool, fast);
        QFETCH(bool, blended);
        // One black and one white pixel, so any other value after scaling can only come from
        // blending.
        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(0, 0, 0));
        image.setPixel(1, 0, qRgb(255, 255, 255));
        // Mode 2 is needed to stretch the width alone; keeping the proportions would not give 8 x
        // 1.
        QtHelper::scaleImage(image, QSize(8, 1), 2, fast);
        QCOMPARE(image.size(), QSize(8, 1));
        bool grey = false;
        for (int x = 0; x < 8; ++x) {
            // Black, white and their blends have equal colour channels, so looking at red is
            // enough.
            const int v = qRed(image.pixel(x, 0));
            grey = grey || (v != 0 && v != 255);
        }
        QCOMPARE(grey, blended);
    }
};

QTEST_MAIN(tst_QtHelperText)
#include "tst_qthelper_text.moc"
