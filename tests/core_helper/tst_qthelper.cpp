/*
 * Tests QtHelper's static functions for style sheets, window geometry, screens, window flags, font
 * and locale codec. Most functions come with a _data partner whose rows give input and expected
 * result, and the style sheet tests write their input into a temporary directory first. Several of
 * the functions change state of the whole application, such as its sheet, palette, font, locale
 * codec or the cursor position, so a test sets the starting values it relies on instead of
 * trusting what an earlier one left.
 */
#include "core_helper/qthelper.h"
#include "harness/testfiles.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QPalette>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

class tst_QtHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Returns the path of the written file, so a call can stand directly where a path is expected.
    // Rows may reuse a name, because a file is read before the next row writes it again.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        return writeTestFile(dir, name, content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QtHelper::setLocaleCodec(true);
        QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
    }

    void readStyleText_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // Each run of blanks, tabs and line breaks becomes one line break, and runs at either end
        // disappear. Single spaces inside a line turn into breaks too. The expected literals are
        // stored as QString by the row's stream operator.
        QTest::newRow("runs of blanks and breaks") << QByteArray("a   b\n\n  c\n") << "a\nb\nc";
        QTest::newRow("tabs and CRLF") << QByteArray("\tx\r\n\r\ny\tz \t") << "x\ny\nz";
        QTest::newRow("one word") << QByteArray("QLabel{color:red;}") << "QLabel{color:red;}";
        QTest::newRow("only whitespace") << QByteArray(" \n\t \r\n") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("utf-8 decoded")
            << QByteArray("QLabel{font-family:\"\xe9\xbb\x91\xe4\xbd\x93\";}\n")
            << QString::fromUtf8("QLabel{font-family:\"\xe9\xbb\x91\xe4\xbd\x93\";}");
    }
    void readStyleText()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QCOMPARE(QtHelper::readStyleText(writeFile("style.css", content)), expected);
    }

    // A file that cannot be opened reads as an empty text, the same result as for an empty file.
    void readStyleTextMissingFile()
    {
        QCOMPARE(QtHelper::readStyleText(dir.filePath("absent.css")), QString());
    }

    void loadStyleSheetLeavesAppAlone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << dir.filePath("nowhere.css");
        QTest::newRow("empty file") << writeFile("empty.css", QByteArray());
        QTest::newRow("whitespace only") << writeFile("blank.css", QByteArray("  \n\t\n"));
        // A directory exists but cannot be read as a file, so a mere check for existence would not
        // be enough.
        QTest::newRow("directory") << dir.path();
    }
    void loadStyleSheetLeavesAppAlone()
    {
        QFETCH(QString, path);
        const QColor before(Qt::darkCyan);
        qApp->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
        // A palette built from one colour uses it for both Button and Window, the two roles
        // checked below, so either one would reveal a change.
        QApplication::setPalette(QPalette(before));
        QtHelper::loadStyleSheet(path);
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel{color:red;}"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), before);
        QCOMPARE(QApplication::palette().color(QPalette::Button), before);
    }

    void loadStyleSheet_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QColor>("color"); // invalid: the palette must stay as it was
        QTest::newRow("system sheet head")
            << QByteArray("QPalette{background:#444444;}*{outline:0px;color:#DCDCDC;}\n")
            << "QPalette{background:#444444;}*{outline:0px;color:#DCDCDC;}" << QColor("#444444");
        // The palette colour is taken from a fixed place in the text. "QPalette{background:" has
        // 20 characters, so the colour is the 7 characters from index 20, here #1A2b3C.
        QTest::newRow("colour read by position")
            << QByteArray("QPalette{background:#1A2b3C;}\nQLabel {\n  color: red;\n}\n")
            << "QPalette{background:#1A2b3C;}\nQLabel\n{\ncolor:\nred;\n}"
            << QColor(0x1a, 0x2b, 0x3c);
        // The blank becomes a line break at index 20, so the 7 characters from there start with
        // the break and are no valid colour. The sheet is applied all the same.
        QTest::newRow("blank shifts the colour away")
            << QByteArray("QPalette{background: #444444;}") << "QPalette{background:\n#444444;}"
            << QColor();
        // The text has 18 characters and ends before the colour's place.
        QTest::newRow("too short for a colour")
            << QByteArray("QLabel{color:red;}") << "QLabel{color:red;}" << QColor();
    }
    void loadStyleSheet()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sheet);
        QFETCH(QColor, color);
        const QColor before(Qt::darkMagenta);
        qApp->setStyleSheet(QString());
        // A colour that none of the rows contains, so an unchanged palette can be told from a
        // newly set one.
        QApplication::setPalette(QPalette(before));

        QtHelper::loadStyleSheet(writeFile("sheet.css", content));

        QCOMPARE(qApp->styleSheet(), sheet);
        const QColor expected = color.isValid() ? color : before;
        QCOMPARE(QApplication::palette().color(QPalette::Window), expected);
        QCOMPARE(QApplication::palette().color(QPalette::Button), expected);
        // Clears the application-wide sheet again, so that widgets in later tests are not styled
        // by it.
        qApp->setStyleSheet(QString());
    }

    void centeredTopLeft_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("800x600 in 1920x1040")
            << QSize(800, 600) << QRect(0, 0, 1920, 1040) << QPoint(560, 220);
        QTest::newRow("800 wide in 1365")
            << QSize(800, 600) << QRect(0, 0, 1365, 768) << QPoint(282, 84);
        // Area and widget are halved separately as integers: 1366 / 2 - 801 / 2 = 683 - 400 = 283,
        // whereas (1366 - 801) / 2 would give 282.
        QTest::newRow("odd sizes halve separately")
            << QSize(801, 601) << QRect(0, 0, 1366, 768) << QPoint(283, 84);
        // The area's own corner is added: 1920 + 640 - 400 = 2160 and 40 + 492 - 300 = 232.
        QTest::newRow("area off the origin")
            << QSize(800, 600) << QRect(1920, 40, 1280, 984) << QPoint(2160, 232);
        QTest::newRow("area left of the origin")
            << QSize(400, 300) << QRect(-1280, 0, 1280, 1024) << QPoint(-840, 362);
        // There is no clamping: a widget larger than the area gets a position outside it, 400 -
        // 500 = -100.
        QTest::newRow("bigger than the area")
            << QSize(1000, 700) << QRect(0, 0, 800, 600) << QPoint(-100, -50);
    }
    void centeredTopLeft()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(QPoint, expected);
        QCOMPARE(QtHelper::centeredTopLeft(size, area), expected);
    }

    void centerOnScreenUsesCurrentSize()
    {
        QWidget widget;
        widget.resize(301, 199);
        // Puts the cursor on the primary screen, the one whose available area the expected
        // position is computed from.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
        QtHelper::centerOnScreen(&widget);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The odd size is halved with truncation, 301 / 2 = 150 and 199 / 2 = 99, as in
        // centeredTopLeft().
        QCOMPARE(widget.pos(),
                 QPoint(area.left() + area.width() / 2 - 150, area.top() + area.height() / 2 - 99));
        QCOMPARE(widget.size(), QSize(301, 199));
    }

    void scaledRect_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("1920x1080 at 1.5")
            << QRect(0, 0, 1920, 1080) << 1.5 << QRect(0, 0, 2880, 1620);
        // Only the size is scaled, and fractions are cut off, not rounded: 767 * 1.25 = 958.75
        // gives 958. The corner stays at (100, -50).
        QTest::newRow("truncated, corner kept")
            << QRect(100, -50, 1365, 767) << 1.25 << QRect(100, -50, 1706, 958);
        QTest::newRow("factor 1") << QRect(3, 4, 640, 480) << 1.0 << QRect(3, 4, 640, 480);
    }
    void scaledRect()
    {
        QFETCH(QRect, rect);
        QFETCH(double, factor);
        QFETCH(QRect, expected);
        QCOMPARE(QtHelper::scaledRect(rect, factor), expected);
    }

    void cursorScreen_data()
    {
        QTest::addColumn<QPoint>("cursor");
        QTest::newRow("on the screen") << QGuiApplication::primaryScreen()->geometry().center();
        // bottomRight() of a QRect is the last pixel inside it, so this point is still on the
        // screen, and the row that adds (1, 1) is the first one off it.
        QTest::newRow("bottom-right edge")
            << QGuiApplication::primaryScreen()->geometry().bottomRight();
        QTest::newRow("on no screen") << QPoint(-20000, -20000);
        QTest::newRow("just past the edge")
            << QGuiApplication::primaryScreen()->geometry().bottomRight() + QPoint(1, 1);
    }
    void cursorScreen()
    {
        QFETCH(QPoint, cursor);
        QCursor::setPos(cursor);
        // Checks that the platform really moved the cursor, also to places off the screen;
        // otherwise the rows would not test what they name.
        QCOMPARE(QCursor::pos(), cursor);
        // A cursor that is on no screen falls back to index 0.
        QCOMPARE(QtHelper::cursorScreenIndex(), 0);
        QCOMPARE(QtHelper::cursorScreenRect(true, false), QtHelper::screenRects(true, false).at(0));
        QCOMPARE(QtHelper::cursorScreenRect(false, false),
                 QGuiApplication::screens().at(0)->geometry());
    }

    void makeFrameless_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<bool>("stayOnTop");
        QTest::addColumn<bool>("minMax");
        QTest::addColumn<int>("expected");
        // The values are sums of Qt window flags: 0x800 is frameless, 0xE000 adds the system menu,
        // minimise and maximise hints, 0x40000 is stay on top and 0xB is the Tool type. The last
        // row has them all: 0x40000 + 0xE000 + 0x800 + 0xB = 0x4E80B.
        QTest::newRow("main window") << false << false << true << 0xE800;
        QTest::newRow("plain") << false << false << false << 0x800;
        QTest::newRow("tool") << true << false << false << 0x80B;
        QTest::newRow("stay on top") << false << true << false << 0x40800;
        QTest::newRow("tool on top with buttons") << true << true << true << 0x4E80B;
    }
    void makeFrameless()
    {
        QFETCH(bool, tool);
        QFETCH(bool, stayOnTop);
        QFETCH(bool, minMax);
        QFETCH(int, expected);

        // A child widget keeps exactly the flags given to it.
        QWidget parent;
        QWidget child(&parent);
        // Neither hint is part of any expected value, so the comparison shows that the old flags
        // are replaced and not added to.
        child.setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        QtHelper::makeFrameless(&child, tool, stayOnTop, minMax);
        QCOMPARE(int(child.windowFlags()), expected);
        QCOMPARE(child.property("form"), QVariant(true));
        QCOMPARE(child.property("canMove"), QVariant(true));

        // A top-level dialog loses its dialog type; Qt keeps the Window bit on any top-level.
        QDialog dialog;
        dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowContextHelpButtonHint);
        QtHelper::makeFrameless(&dialog, tool, stayOnTop, minMax);
        // Plain gives 0x800 | 0x1 = 0x801. For a tool the Window bit is already contained in 0xB,
        // so nothing changes there.
        QCOMPARE(int(dialog.windowFlags()), expected | int(Qt::Window));
        QCOMPARE(dialog.windowType(), tool ? Qt::Tool : Qt::Window);
        QCOMPARE(dialog.property("form"), QVariant(true));
        QCOMPARE(dialog.property("canMove"), QVariant(true));
    }

    void setAppFont()
    {
        QtHelper::setAppFont(17);
        // family() returns the name that was asked for, so this holds even where the font is not
        // installed.
        QCOMPARE(QApplication::font().family(), QStringLiteral("MicroSoft Yahei"));
        QCOMPARE(QApplication::font().pixelSize(), 17);
        QWidget widget;
        // Widgets created afterwards take over the application font.
        QCOMPARE(widget.font().pixelSize(), 17);
    }

    void setLocaleCodecFalseKeepsCodec()
    {
        QTextCodec *latin1 = QTextCodec::codecForName("ISO-8859-1");
        // Starts from a codec other than UTF-8, so that a call which wrongly set UTF-8 would be
        // noticed.
        QTextCodec::setCodecForLocale(latin1);
        QtHelper::setLocaleCodec(false);
        QCOMPARE(QTextCodec::codecForLocale(), latin1);
        // Also puts back the codec that initTestCase() chose for the whole run.
        QtHelper::setLocaleCodec(true);
        QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
    }
};

QTEST_MAIN(tst_QtHelper)
#include "tst_qthelper.moc"
