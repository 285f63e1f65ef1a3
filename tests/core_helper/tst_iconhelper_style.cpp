/*
 * Tests how IconHelper draws glyph pixmaps, generates a container's style sheet and swaps button
 * icons as events and toggles arrive. The image checks work alike: a test styles buttons, may send
 * one a synthetic event, and compares the icon it then shows with a pixmap drawn in the colour of
 * the expected state. Qt Test runs the slots in declaration order and repeats a function for each
 * row of its _data partner. The helper made in initTestCase is shared and remembers the buttons it
 * styled, so one test depends on running early and others make a helper of their own.
 */
#include "core_helper/iconhelper.h"

#include <QEnterEvent>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const char *const awesomeSystemFile
    = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";

// FontAwesome 4 glyphs: battery, minus, cross.
const int battery = 0xF240;
const int minus = 0xF068;
const int cross = 0xF00D;

// QImage's equality also compares the pixel format, so both sides of a comparison go through this
// one conversion. Premultiplied storage is also what lets glyphPixmap() compare a red channel
// directly with alpha.
QImage image(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// QIcon does not scale a pixmap up, so callers pass the size the icon was drawn at and get its
// pixels back unscaled. A button without an icon yields a null image.
QImage iconImage(const QAbstractButton *button, const QSize &size)
{
    return image(button->icon().pixmap(size));
}

// Counts faint antialiased edge pixels as well as solid ones. Tests use it to make sure that a
// reference image has something in it, since two blank pixmaps would also compare equal.
int opaquePixels(const QImage &img)
{
    int count = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            count += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// Every colour its own, so that a colour taken from the wrong field shows.
NavButtonStyle firstStyle()
{
    // Position, default border and minimum sizes stay at the struct's own defaults;
    // generatedSheet() sets those fields itself.
    NavButtonStyle style;
    style.iconPixelSize = 15;
    style.iconWidth = 20;
    style.iconHeight = 20;
    style.borderWidth = 2;
    style.borderColor = "#B0B0B1";
    style.normalBackground = "#101011";
    style.normalText = "#202021";
    style.hoverBackground = "#303031";
    style.hoverText = "#404041";
    style.pressedBackground = "#505051";
    style.pressedText = "#606061";
    style.checkedBackground = "#707071";
    style.checkedText = "#808081";
    return style;
}

NavButtonStyle secondStyle()
{
    // Differs from firstStyle() in glyph size, icon size and the four text colours, which are what
    // an icon is drawn from. Backgrounds and border stay the same, so a leftover of the first
    // style shows up in the icon or in the sheet's text colours.
    NavButtonStyle style = firstStyle();
    style.iconPixelSize = 18;
    style.iconWidth = 24;
    style.iconHeight = 22;
    style.normalText = "#C01010";
    style.hoverText = "#10C010";
    style.pressedText = "#1010C0";
    style.checkedText = "#C0C010";
    return style;
}

// Records the events that reach it; installed before the helper, so it runs after it.
class EventRecorder : public QObject
{
public:
    QList<QEvent::Type> seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only the type is stored, because the event object belongs to the sender and is gone
        // after delivery. Returning false lets the event go on to the button, which
        // eventFilterTable() relies on when it checks isDown().
        seen.append(event->type());
        return false;
    }
};

// An unscoped enum, so that its values convert to the int that test rows and makeEvent() carry.
enum EventKind {
    LeftPress,
    RightPress,
    MiddlePress,
    LeftRelease,
    LeftDoubleClick,
    MouseMove,
    Enter,
    Leave,
    FocusIn,
};

// Builds a fresh event for one delivery. The caller owns it, which suits sendEvent(): that call
// delivers synchronously and does not take ownership. In the calls that pass makeEvent(...).get(),
// the temporary lives until the end of the full statement, so the pointer stays valid throughout
// the delivery.
std::unique_ptr<QEvent> makeEvent(int kind)
{
    const QPointF at(5, 5);
    switch (kind) {
    case LeftPress:
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, Qt::LeftButton,
                                             Qt::LeftButton, Qt::NoModifier);
    case RightPress:
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, Qt::RightButton,
                                             Qt::RightButton, Qt::NoModifier);
    case MiddlePress:
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, Qt::MiddleButton,
                                             Qt::MiddleButton, Qt::NoModifier);
    // The last button argument is the state after the event, so a release of the left button
    // reports no button held, while a press lists its own button there.
    case LeftRelease:
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, Qt::LeftButton,
                                             Qt::NoButton, Qt::NoModifier);
    case LeftDoubleClick:
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, at, Qt::LeftButton,
                                             Qt::LeftButton, Qt::NoModifier);
    case MouseMove:
        // With a button held, so that it is delivered without mouse tracking.
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton,
                                             Qt::NoModifier);
    case Enter:
        return std::make_unique<QEnterEvent>(at, at, at);
    case Leave:
        return std::make_unique<QEvent>(QEvent::Leave);
    // FocusIn and any value outside the enum end up here.
    default:
        return std::make_unique<QFocusEvent>(QEvent::FocusIn);
    }
}

} // namespace

class tst_IconHelperStyle : public QObject
{
    Q_OBJECT

public:
    // The icon a button is expected to show. Untouched means that the event must not have changed
    // the icon at all, so there is no colour to look up for it.
    enum State { Untouched, Normal, Hover, Pressed, Checked };

private slots:
    void initTestCase();
    void cleanupTestCase();

    void glyphPixmap_data();
    void glyphPixmap();
    void emptyPixmapSizes();
    void glyphIconsOnButtons();
    // Must stay ahead of the tests that style buttons successfully: it requires the registries of
    // the shared helper and of the process-wide ones to be empty, and those helpers keep their
    // entries from one test function to the next.
    void mismatchedListsStyleNothing_data();
    void mismatchedListsStyleNothing();
    void generatedSheet_data();
    void generatedSheet();
    void restylingReplacesEntries_data();
    void restylingReplacesEntries();
    void lastCheckedButtonShowsChecked_data();
    void lastCheckedButtonShowsChecked();
    void eventFilterTable_data();
    void eventFilterTable();
    void toggledSwapsIcons();
    void ignoresWhatItDidNotStyle();
    void staticFormsChooseHelperByFirstGlyph_data();
    void staticFormsChooseHelperByFirstGlyph();

private:
    // Draws the reference icon with the shared helper. This also serves for a second helper loaded
    // from the same font file, as in restylingReplacesEntries(), because equal font, size and
    // colour give equal pixels.
    QImage expected(const NavButtonStyle &style, State state, int glyph);

    QTemporaryDir dir;
    // Owned by the test object through its QObject parent, so cleanupTestCase() does not delete
    // it.
    IconHelper *awesome = nullptr;
    // Parent of buttons that must outlive a test function: the process-wide helpers keep
    // the pointers of what they styled.
    QWidget *keeper = nullptr;
};

void tst_IconHelperStyle::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString font = dir.filePath("awesome.ttf");
    // Without the system font nothing below can be drawn, and a failure in initTestCase() makes Qt
    // Test skip the test functions. The copy is also the file from which later tests load their
    // own helpers.
    QVERIFY2(QFile::copy(awesomeSystemFile, font), "fonts-font-awesome is needed");
    awesome = new IconHelper(font, "FontAwesome", this);
    IconHelper::ensureInstances();
    // Confirms that the copied file really was loaded under the family name the helper was asked
    // for, before any pixel comparison rests on it.
    QCOMPARE(awesome->iconFont().family(), QString("FontAwesome"));
    keeper = new QWidget;
}

void tst_IconHelperStyle::cleanupTestCase()
{
    // The widget has no parent, so it must be deleted here, while the application object still
    // exists. Its child containers and their buttons go with it. If initTestCase() failed early,
    // the pointer is still null and the delete does nothing.
    delete keeper;
}

QImage tst_IconHelperStyle::expected(const NavButtonStyle &style, State state, int glyph)
{
    QString color;
    switch (state) {
    case Normal:
        color = style.normalText;
        break;
    case Hover:
        color = style.hoverText;
        break;
    case Pressed:
        color = style.pressedText;
        break;
    case Checked:
        color = style.checkedText;
        break;
    case Untouched:
        // eventFilterTable() compares with its sentinel pixmap in this case and never asks for an
        // Untouched image.
        return QImage();
    }
    // The alignment is spelled out, so the reference does not lean on the default argument of
    // makeGlyphPixmap().
    return image(awesome->makeGlyphPixmap(QColor(color), glyph, style.iconPixelSize,
                                          style.iconWidth, style.iconHeight,
                                          Qt::AlignHCenter | Qt::AlignVCenter));
}

void tst_IconHelperStyle::glyphPixmap_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<uint>("pixelSize");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("side"); // where the glyph's centre lies: -1 left, 0 middle, 1 right

    const int middle = Qt::AlignVCenter;
    QTest::newRow("20x20 centred") << 20u << 20u << 15u << int(Qt::AlignCenter) << 0;
    // 132 is Qt::AlignCenter as a plain number: AlignHCenter (4) plus AlignVCenter (128).
    QTest::newRow("40x24 centred") << 40u << 24u << 18u << 132 << 0;
    QTest::newRow("60x20 left") << 60u << 20u << 15u << int(Qt::AlignLeft | middle) << -1;
    QTest::newRow("60x20 right") << 60u << 20u << 15u << int(Qt::AlignRight | middle) << 1;
}

void tst_IconHelperStyle::glyphPixmap()
{
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(uint, pixelSize);
    QFETCH(int, flags);
    QFETCH(int, side);

    const QPixmap pixmap
        = awesome->makeGlyphPixmap(Qt::red, battery, pixelSize, width, height, flags);
    // The pixmap has the requested size whatever the extent of the glyph inside it.
    QCOMPARE(pixmap.size(), QSize(int(width), int(height)));
    // The helper keeps the size of the last drawing in its own font, so drawing changes state that
    // iconFont() exposes.
    QCOMPARE(awesome->iconFont().pixelSize(), int(pixelSize));

    const QImage img = image(pixmap);
    // The corner has to stay transparent, which shows that the pixmap is cleared before the glyph
    // is painted and gets no background of its own.
    QVERIFY(qAlpha(img.pixel(0, 0)) == 0);
    int count = 0;
    qint64 sumX = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb pixel = img.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            // Premultiplied pen colour, antialiased edges included.
            QCOMPARE(qGreen(pixel), 0);
            QCOMPARE(qBlue(pixel), 0);
            // In premultiplied form pure red at any coverage has a red channel equal to its alpha:
            // half coverage gives about 128 for both. Together with zero green and blue, this
            // proves that the pen colour alone was used.
            QCOMPARE(qRed(pixel), qAlpha(pixel));
            ++count;
            sumX += x;
        }
    }
    // Guards the division below as well: with no pixel drawn, count would be 0.
    QVERIFY2(count > int(pixelSize), "glyph not drawn");
    // The mean x of the visible pixels tells where the glyph lies. For a width of 60, left
    // alignment needs a centre below 20 and right alignment one above 40; for the centred 20 pixel
    // row it must lie within 2 of 10.
    const double centre = double(sumX) / count;
    const double third = width / 3.0;
    switch (side) {
    case -1:
        QVERIFY(centre < third);
        break;
    case 1:
        QVERIFY(centre > 2 * third);
        break;
    default:
        QVERIFY(qAbs(centre - width / 2.0) < 2.0);
        break;
    }
}

// A zero in either dimension gives a null pixmap, not a crash or a pixmap of some fallback size.
void tst_IconHelperStyle::emptyPixmapSizes()
{
    QVERIFY(awesome->makeGlyphPixmap(Qt::red, battery, 15, 0, 20).isNull());
    QVERIFY(awesome->makeGlyphPixmap(Qt::red, battery, 15, 20, 0).isNull());
}

void tst_IconHelperStyle::glyphIconsOnButtons()
{
    const QImage red = image(awesome->makeGlyphPixmap(Qt::red, battery, 16, 24, 24));
    // Makes sure that the reference is not blank; otherwise the comparison below would also pass
    // for a button whose icon has no visible pixels.
    QVERIFY(opaquePixels(red) > 16);

    QPushButton own;
    awesome->applyButtonGlyphIcon(&own, Qt::red, battery, 16, 24, 24);
    QCOMPARE(iconImage(&own, QSize(24, 24)), red);

    // The static forms draw with the helper of the glyph.
    IconHelper *forGlyph = IconHelper::helperForGlyph(battery);
    // The static forms use a process-wide helper and not the one this test made, so their result
    // is compared with a drawing by that helper.
    QVERIFY(forGlyph != awesome);
    const QImage byHelper = image(forGlyph->makeGlyphPixmap(Qt::blue, battery, 16, 24, 24));
    QVERIFY(opaquePixels(byHelper) > 16);
    QCOMPARE(image(IconHelper::glyphPixmap(Qt::blue, battery, 16, 24, 24)), byHelper);

    QToolButton tool;
    // Blue here and red above, so that an icon from the member call cannot be mistaken for one
    // from the static call.
    IconHelper::setButtonGlyphIcon(&tool, Qt::blue, battery, 16, 24, 24);
    QCOMPARE(iconImage(&tool, QSize(24, 24)), byHelper);
}

// Rows in which styling must be refused as a whole. In the last row the lengths do match, since
// the null is appended to two real buttons and there are three glyphs, so only the null itself can
// be the reason.
void tst_IconHelperStyle::mismatchedListsStyleNothing_data()
{
    QTest::addColumn<int>("buttonCount");
    QTest::addColumn<int>("glyphCount");
    QTest::addColumn<bool>("nullButton");

    QTest::newRow("2 buttons, 3 glyphs") << 2 << 3 << false;
    QTest::newRow("3 buttons, 2 glyphs") << 3 << 2 << false;
    QTest::newRow("2 buttons, no glyphs") << 2 << 0 << false;
    QTest::newRow("no buttons, 2 glyphs") << 0 << 2 << false;
    QTest::newRow("nothing") << 0 << 0 << false;
    QTest::newRow("a null button") << 2 << 3 << true;
}

void tst_IconHelperStyle::mismatchedListsStyleNothing()
{
    QFETCH(int, buttonCount);
    QFETCH(int, glyphCount);
    QFETCH(bool, nullButton);

    QWidget container;
    container.setObjectName("navBar");
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < buttonCount; ++i) {
        auto *button = new QPushButton(&container);
        button->setCheckable(true);
        // Checked on purpose: styling would give the last checked button its checked icon, so a
        // partly applied call would be visible here too.
        button->setChecked(true);
        buttons.append(button);
    }
    if (nullButton)
        buttons.append(nullptr);
    // mid(0, n) takes the first n glyphs; n = 0 gives an empty list.
    const QList<int> glyphs = QList<int> {battery, minus, cross}.mid(0, glyphCount);
    // Remembers the button's default icon size, to prove later that it was not changed. The guard
    // is needed because first() must not be called on an empty list.
    const QSize iconSize
        = buttons.isEmpty() || !buttons.first() ? QSize() : buttons.first()->iconSize();

    awesome->applyButtonStyles(&container, buttons, glyphs, firstStyle());
    IconHelper::styleButtons(&container, buttons, glyphs, firstStyle());

    // Refusal is all or nothing: no sheet on the container, no registered button, and below no
    // icon, no new icon size and no event filter.
    QVERIFY(container.styleSheet().isEmpty());
    QVERIFY(awesome->styledButtons().isEmpty());
    for (int which = 0; which < 4; ++which)
        QVERIFY(IconHelper::instance(IconHelper::Instance(which))->styledButtons().isEmpty());
    for (QAbstractButton *button : buttons) {
        if (!button)
            continue;
        QVERIFY(button->icon().isNull());
        QCOMPARE(button->iconSize(), iconSize);
        // No filter installed: entering or pressing draws nothing.
        QCoreApplication::sendEvent(button, makeEvent(Enter).get());
        // Sent after Enter, so both events that would draw an icon on a registered, unchecked
        // button have gone by before the icon is checked again.
        QCoreApplication::sendEvent(button, makeEvent(LeftPress).get());
        QVERIFY(button->icon().isNull());
    }
}

namespace {

// The generated sheets' shared tail: container background and the child rules, with
// firstStyle()'s colours.
const QString children = "QWidget#navBar{background:#101011;}"
                         "QWidget>QAbstractButton{border-width:0px;background-color:#101011;"
                         "color:#202021;}"
                         "QWidget>QAbstractButton:hover{background-color:#303031;"
                         "color:#404041;}"
                         "QWidget>QAbstractButton:pressed{background-color:#505051;"
                         "color:#606061;}"
                         "QWidget>QAbstractButton:checked{background-color:#707071;"
                         "color:#808081;}";

// Rows for positions whose border the style keeps.
void addKeptBorderRows()
{
    // With a kept border the normal state already has the border width and padding of the other
    // states, and its border takes the normal background colour, #101011. The border is therefore
    // invisible until a state recolours it, and the content does not shift. With both minimums
    // set, the width rule comes before the height rule.
    QTest::newRow("left, kept border, both minimums")
        << "left" << true << 80u << 30u
        << "QWidget[flag=\"left\"] QAbstractButton{border-style:solid;border-radius:0px;"
           "border-width:0px 0px 0px 2px;padding-left:2px;padding-right:4px;"
           "border-color:#101011;color:#202021;background:#101011;}"
           "QWidget[flag=\"left\"] QAbstractButton:hover{border-style:solid;"
           "border-width:0px 0px 0px 2px;padding-left:2px;padding-right:4px;"
           "border-color:#B0B0B1;color:#404041;background:#303031;}"
           "QWidget[flag=\"left\"] QAbstractButton:pressed{border-style:solid;"
           "border-width:0px 0px 0px 2px;padding-left:2px;padding-right:4px;"
           "border-color:#B0B0B1;color:#606061;background:#505051;}"
           "QWidget[flag=\"left\"] QAbstractButton:checked{border-style:solid;"
           "border-width:0px 0px 0px 2px;padding-left:2px;padding-right:4px;"
           "border-color:#B0B0B1;color:#808081;background:#707071;}"
            + children
            + "QWidget>QAbstractButton{min-width:80px;}"
              "QWidget>QAbstractButton{min-height:30px;}";

    // Position names are matched by case: "TOP" is copied into the selector as given but gets
    // neither border widths nor paddings. Minimums of 0 add no rule.
    QTest::newRow("TOP in upper case has no border widths")
        << "TOP" << true << 0u << 0u
        << "QWidget[flag=\"TOP\"] QAbstractButton{border-style:solid;border-radius:0px;"
           "border-color:#101011;color:#202021;background:#101011;}"
           "QWidget[flag=\"TOP\"] QAbstractButton:hover{border-style:solid;"
           "border-color:#B0B0B1;color:#404041;background:#303031;}"
           "QWidget[flag=\"TOP\"] QAbstractButton:pressed{border-style:solid;"
           "border-color:#B0B0B1;color:#606061;background:#505051;}"
           "QWidget[flag=\"TOP\"] QAbstractButton:checked{border-style:solid;"
           "border-color:#B0B0B1;color:#808081;background:#707071;}"
            + children;

    // A minimum width of 0 is left out by itself, so the sheet ends with the height rule alone.
    // The padding order follows the position: the border's own side first, then the opposite one.
    QTest::newRow("bottom, min height only")
        << "bottom" << true << 0u << 40u
        << "QWidget[flag=\"bottom\"] QAbstractButton{border-style:solid;border-radius:0px;"
           "border-width:0px 0px 2px 0px;padding-bottom:2px;padding-top:4px;"
           "border-color:#101011;color:#202021;background:#101011;}"
           "QWidget[flag=\"bottom\"] QAbstractButton:hover{border-style:solid;"
           "border-width:0px 0px 2px 0px;padding-bottom:2px;padding-top:4px;"
           "border-color:#B0B0B1;color:#404041;background:#303031;}"
           "QWidget[flag=\"bottom\"] QAbstractButton:pressed{border-style:solid;"
           "border-width:0px 0px 2px 0px;padding-bottom:2px;padding-top:4px;"
           "border-color:#B0B0B1;color:#606061;background:#505051;}"
           "QWidget[flag=\"bottom\"] QAbstractButton:checked{border-style:solid;"
           "border-width:0px 0px 2px 0px;padding-bottom:2px;padding-top:4px;"
           "border-color:#B0B0B1;color:#808081;background:#707071;}"
            + children + "QWidget>QAbstractButton{min-height:40px;}";
}

// Rows for positions without a border of their own.
void addBorderlessRows()
{
    // Without a kept border the normal state has border-style none and an even 5px padding. The
    // border width and the uneven paddings appear only in the hover, pressed and checked rules,
    // which are the same as for a kept border.
    QTest::newRow("top, no border, no minimums")
        << "top" << false << 0u << 0u
        << "QWidget[flag=\"top\"] QAbstractButton{border-style:none;border-radius:0px;"
           "padding:5px;color:#202021;background:#101011;}"
           "QWidget[flag=\"top\"] QAbstractButton:hover{border-style:solid;"
           "border-width:2px 0px 0px 0px;padding-top:2px;padding-bottom:4px;"
           "border-color:#B0B0B1;color:#404041;background:#303031;}"
           "QWidget[flag=\"top\"] QAbstractButton:pressed{border-style:solid;"
           "border-width:2px 0px 0px 0px;padding-top:2px;padding-bottom:4px;"
           "border-color:#B0B0B1;color:#606061;background:#505051;}"
           "QWidget[flag=\"top\"] QAbstractButton:checked{border-style:solid;"
           "border-width:2px 0px 0px 0px;padding-top:2px;padding-bottom:4px;"
           "border-color:#B0B0B1;color:#808081;background:#707071;}"
            + children;

    // The counterpart of the bottom row: only the width rule is added after the shared tail.
    QTest::newRow("right, min width only")
        << "right" << false << 64u << 0u
        << "QWidget[flag=\"right\"] QAbstractButton{border-style:none;border-radius:0px;"
           "padding:5px;color:#202021;background:#101011;}"
           "QWidget[flag=\"right\"] QAbstractButton:hover{border-style:solid;"
           "border-width:0px 2px 0px 0px;padding-right:2px;padding-left:4px;"
           "border-color:#B0B0B1;color:#404041;background:#303031;}"
           "QWidget[flag=\"right\"] QAbstractButton:pressed{border-style:solid;"
           "border-width:0px 2px 0px 0px;padding-right:2px;padding-left:4px;"
           "border-color:#B0B0B1;color:#606061;background:#505051;}"
           "QWidget[flag=\"right\"] QAbstractButton:checked{border-style:solid;"
           "border-width:0px 2px 0px 0px;padding-right:2px;padding-left:4px;"
           "border-color:#B0B0B1;color:#808081;background:#707071;}"
            + children + "QWidget>QAbstractButton{min-width:64px;}";
}

} // namespace

// The sheets are compared as whole strings, so the order of rules and properties and the absence
// of blanks are part of what these rows fix. A change in the generator's wording must be made here
// too.
void tst_IconHelperStyle::generatedSheet_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<bool>("defaultBorder");
    QTest::addColumn<uint>("minWidth");
    QTest::addColumn<uint>("minHeight");
    QTest::addColumn<QString>("sheet");

    addKeptBorderRows();
    addBorderlessRows();
}

void tst_IconHelperStyle::generatedSheet()
{
    QFETCH(QString, position);
    QFETCH(bool, defaultBorder);
    QFETCH(uint, minWidth);
    QFETCH(uint, minHeight);
    QFETCH(QString, sheet);

    NavButtonStyle style = firstStyle();
    style.position = position;
    style.defaultBorder = defaultBorder;
    style.buttonMinWidth = minWidth;
    style.buttonMinHeight = minHeight;

    QWidget container;
    container.setObjectName("navBar");
    // An earlier sheet must be replaced and not extended; the full comparison below would fail if
    // any of this text survived.
    container.setStyleSheet("QWidget{color:red;}");
    // Declared after the container, so the buttons are destroyed first and remove themselves from
    // their parent. In the other order the container would try to delete objects that live on the
    // stack.
    QPushButton first(&container);
    QPushButton second(&container);
    awesome->applyButtonStyles(&container, {&first, &second}, {battery, minus}, style);

    QCOMPARE(container.styleSheet(), sheet);
    // The caller sets the selector property; the styler leaves it alone.
    QVERIFY(!container.property("flag").isValid());
    // The sheet goes on the container alone and reaches the buttons through its selectors.
    QVERIFY(first.styleSheet().isEmpty());
}

void tst_IconHelperStyle::restylingReplacesEntries_data()
{
    QTest::addColumn<QList<int>>("firstCall");
    QTest::addColumn<QList<int>>("secondCall");
    QTest::addColumn<QList<int>>("registered");

    // The numbers are indexes into the test's button array. The second call drops the old entries
    // of its own buttons and appends them in its order: {0, 1} then {1, 2} leaves 0, then adds 1
    // and 2.
    QTest::newRow("same buttons") << QList<int> {0, 1} << QList<int> {0, 1} << QList<int> {0, 1};
    QTest::newRow("same buttons reversed")
        << QList<int> {0, 1} << QList<int> {1, 0} << QList<int> {1, 0};
    QTest::newRow("one button in common")
        << QList<int> {0, 1} << QList<int> {1, 2} << QList<int> {0, 1, 2};
}

void tst_IconHelperStyle::restylingReplacesEntries()
{
    QFETCH(QList<int>, firstCall);
    QFETCH(QList<int>, secondCall);
    QFETCH(QList<int>, registered);

    // A helper of its own, because the test compares the complete list of registered buttons, and
    // the shared helper also holds those of earlier tests.
    IconHelper helper(dir.filePath("awesome.ttf"), "FontAwesome");
    QWidget container;
    container.setObjectName("navBar");
    QPushButton buttons[3];
    const auto pick = [&buttons](const QList<int> &indexes) {
        QList<QAbstractButton *> list;
        for (int index : indexes)
            list.append(&buttons[index]);
        return list;
    };

    const NavButtonStyle one = firstStyle();
    const NavButtonStyle two = secondStyle();
    const auto repeat = [](int glyph, int count) {
        QList<int> glyphs;
        while (count-- > 0)
            glyphs.append(glyph);
        return glyphs;
    };
    // Minus marks the first call and cross the second, so each icon tells which call it came from,
    // by shape as well as by colour and size.
    helper.applyButtonStyles(&container, pick(firstCall), repeat(minus, firstCall.size()), one);
    helper.applyButtonStyles(&container, pick(secondCall), repeat(cross, secondCall.size()), two);

    QCOMPARE(helper.styledButtons(), pick(registered));

    for (int index : registered) {
        // A button missing from the second call keeps the style and glyph of the first. In the
        // last row this is button 0: it still expects a 20x20 minus, while buttons 1 and 2 expect
        // a 24x22 cross.
        const bool again = secondCall.contains(index);
        const NavButtonStyle &style = again ? two : one;
        const int glyph = again ? cross : minus;
        const QSize size(int(style.iconWidth), int(style.iconHeight));
        QPushButton *button = &buttons[index];
        QCOMPARE(button->iconSize(), size);

        // From here the button goes through all its icons in turn. Each step starts from the icon
        // of the one before, so a step that did nothing would be noticed.
        QCOMPARE(iconImage(button, size), expected(style, Normal, glyph));
        QCoreApplication::sendEvent(button, makeEvent(Enter).get());
        QCOMPARE(iconImage(button, size), expected(style, Hover, glyph));
        QCoreApplication::sendEvent(button, makeEvent(LeftPress).get());
        QCOMPARE(iconImage(button, size), expected(style, Pressed, glyph));
        QCoreApplication::sendEvent(button, makeEvent(Leave).get());
        QCOMPARE(iconImage(button, size), expected(style, Normal, glyph));

        button->setCheckable(true);
        // Changes the icon through the toggled signal and not through the event filter, so the
        // signal connection has to follow the new entry too.
        button->setChecked(true);
        QCOMPARE(iconImage(button, size), expected(style, Checked, glyph));
    }
    // The two styles differ in hover text, #404041 against #10C010, so this pair shows that the
    // container's sheet comes from the second call alone, even when a button of the first call
    // remains registered.
    QVERIFY(container.styleSheet().contains("color:#10C010"));
    QVERIFY(!container.styleSheet().contains("color:#404041"));
}

void tst_IconHelperStyle::lastCheckedButtonShowsChecked_data()
{
    QTest::addColumn<QList<bool>>("checked");
    QTest::addColumn<int>("showsChecked");

    // showsChecked is the index of the one button expected to get the checked icon, or -1 for
    // none. With the first two checked it is 1: button 0 stays checked but shows its normal icon.
    QTest::newRow("first two checked") << QList<bool> {true, true, false} << 1;
    QTest::newRow("first and last checked") << QList<bool> {true, false, true} << 2;
    QTest::newRow("only the first checked") << QList<bool> {true, false, false} << 0;
    QTest::newRow("none checked") << QList<bool> {false, false, false} << -1;
}

void tst_IconHelperStyle::lastCheckedButtonShowsChecked()
{
    QFETCH(QList<bool>, checked);
    QFETCH(int, showsChecked);

    QWidget container;
    container.setObjectName("navBar");
    QList<QAbstractButton *> buttons;
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (bool on : checked) {
        auto *button = new QToolButton(&container);
        button->setCheckable(true);
        button->setChecked(on);
        buttons.append(button);
        // Created after setChecked(), so the toggle made by the setup is not counted. The spies
        // are held by shared_ptr because a QSignalSpy cannot be copied into a list.
        spies.append(std::make_shared<QSignalSpy>(button, SIGNAL(toggled(bool))));
    }
    const QList<int> glyphs {battery, minus, cross};
    const NavButtonStyle style = firstStyle();
    awesome->applyButtonStyles(&container, buttons, glyphs, style);

    const QSize size(int(style.iconWidth), int(style.iconHeight));
    for (int i = 0; i < buttons.size(); ++i) {
        const State state = i == showsChecked ? Checked : Normal;
        QCOMPARE(iconImage(buttons.at(i), size), expected(style, state, glyphs.at(i)));
        // The button's own signal carries the change, once, and only for that button.
        QCOMPARE(spies.at(i)->count(), i == showsChecked ? 1 : 0);
        if (i == showsChecked)
            QCOMPARE(spies.at(i)->first().first().toBool(), true);
        // The signal reports a change although the checked state is the same before and after, so
        // other slots connected to toggled() also see one extra call while styling runs.
        QCOMPARE(buttons.at(i)->isChecked(), checked.at(i));
    }
}

void tst_IconHelperStyle::eventFilterTable_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("state");

    // Only left press, Enter and Leave redraw the icon, and for a checked button each of them
    // draws the checked icon. The rows marked Untouched must leave the icon alone, whether the
    // button is checked or not.
    QTest::newRow("left press") << int(LeftPress) << false << int(Pressed);
    QTest::newRow("left press, checked") << int(LeftPress) << true << int(Checked);
    QTest::newRow("enter") << int(Enter) << false << int(Hover);
    QTest::newRow("enter, checked") << int(Enter) << true << int(Checked);
    QTest::newRow("leave") << int(Leave) << false << int(Normal);
    QTest::newRow("leave, checked") << int(Leave) << true << int(Checked);
    QTest::newRow("right press") << int(RightPress) << false << int(Untouched);
    QTest::newRow("right press, checked") << int(RightPress) << true << int(Untouched);
    QTest::newRow("middle press") << int(MiddlePress) << false << int(Untouched);
    QTest::newRow("left release") << int(LeftRelease) << false << int(Untouched);
    QTest::newRow("left release, checked") << int(LeftRelease) << true << int(Untouched);
    QTest::newRow("double click") << int(LeftDoubleClick) << false << int(Untouched);
    QTest::newRow("mouse move") << int(MouseMove) << false << int(Untouched);
    QTest::newRow("focus in") << int(FocusIn) << true << int(Untouched);
}

void tst_IconHelperStyle::eventFilterTable()
{
    QFETCH(int, event);
    QFETCH(bool, checked);
    QFETCH(int, state);

    QWidget container;
    container.setObjectName("navBar");
    QPushButton first(&container);
    // The second of two buttons and with a glyph of its own, so a filter that used the first entry
    // instead of looking up the receiver would draw the wrong icon.
    QPushButton button(&container);
    button.setCheckable(true);
    button.setChecked(checked);
    EventRecorder recorder;
    // Qt calls the most recently installed filter first. Since the helper installs its own during
    // styling, the recorder sees an event only if the helper let it through.
    button.installEventFilter(&recorder);

    const NavButtonStyle style = firstStyle();
    awesome->applyButtonStyles(&container, {&first, &button}, {battery, cross}, style);

    // Start from an icon none of the states draws.
    const QSize size(int(style.iconWidth), int(style.iconHeight));
    // Solid blue fills every pixel, so even a redraw of the normal icon can be told from no redraw
    // at all.
    QPixmap sentinel(size);
    sentinel.fill(Qt::blue);
    button.setIcon(QIcon(sentinel));

    std::unique_ptr<QEvent> sent = makeEvent(event);
    // Styling and setIcon() may have sent events of their own; clearing here leaves just the one
    // under test.
    recorder.seen.clear();
    QCoreApplication::sendEvent(&button, sent.get());
    QCOMPARE(recorder.seen, QList<QEvent::Type> {sent->type()});
    // A button goes down in its own press handler, so this proves that the event reached the
    // button itself and not just the filters.
    if (event == LeftPress)
        QVERIFY(button.isDown());

    const QImage shown = iconImage(&button, size);
    if (state == Untouched)
        QCOMPARE(shown, image(sentinel));
    else
        QCOMPARE(shown, expected(style, State(state), cross));
    // The neighbour's icon must not change with the event.
    QCOMPARE(iconImage(&first, size), expected(style, Normal, battery));

    // Called directly it answers as QObject does: the event goes on.
    std::unique_ptr<QEvent> again = makeEvent(event);
    QCOMPARE(awesome->eventFilter(&button, again.get()), false);
}

void tst_IconHelperStyle::toggledSwapsIcons()
{
    QWidget container;
    container.setObjectName("navBar");
    QPushButton button(&container);
    button.setCheckable(true);
    const NavButtonStyle style = firstStyle();
    awesome->applyButtonStyles(&container, {&button}, {battery}, style);

    const QSize size(int(style.iconWidth), int(style.iconHeight));
    QCOMPARE(iconImage(&button, size), expected(style, Normal, battery));
    button.setChecked(true);
    QCOMPARE(iconImage(&button, size), expected(style, Checked, battery));
    // Leave must consult the checked state: a checked button keeps its checked icon, while an
    // unchecked one would go back to normal.
    QCoreApplication::sendEvent(&button, makeEvent(Leave).get());
    QCOMPARE(iconImage(&button, size), expected(style, Checked, battery));
    button.setChecked(false);
    QCOMPARE(iconImage(&button, size), expected(style, Normal, battery));
    // After unchecking, the filter must treat the button as unchecked again and draw the hover
    // icon.
    QCoreApplication::sendEvent(&button, makeEvent(Enter).get());
    QCOMPARE(iconImage(&button, size), expected(style, Hover, battery));
}

void tst_IconHelperStyle::ignoresWhatItDidNotStyle()
{
    // A helper of its own: pointers left behind by other tests' buttons can't alias these.
    IconHelper helper(dir.filePath("awesome.ttf"), "FontAwesome");
    QWidget container;
    container.setObjectName("navBar");
    QPushButton styled(&container);
    helper.applyButtonStyles(&container, {&styled}, {battery}, firstStyle());

    QPushButton stranger;
    stranger.setCheckable(true);
    QLabel label;
    // Filter and signal are wired by hand, so the helper gets events and toggles from objects it
    // has no entry for. The label is not even a button, which covers a receiver of the wrong type.
    stranger.installEventFilter(&helper);
    label.installEventFilter(&helper);
    QVERIFY(connect(&stranger, SIGNAL(toggled(bool)), &helper, SLOT(toggled(bool))));

    const int kinds[] = {LeftPress, Enter, Leave};
    for (int kind : kinds) {
        QCoreApplication::sendEvent(&stranger, makeEvent(kind).get());
        QCoreApplication::sendEvent(&label, makeEvent(kind).get());
    }
    stranger.setChecked(true);
    // Toggling both ways exercises the slot with true and with false.
    stranger.setChecked(false);
    QVERIFY(stranger.icon().isNull());
    // Being watched must not register an object: the list still holds only the button that was
    // styled.
    QCOMPARE(helper.styledButtons(), QList<QAbstractButton *> {&styled});
}

void tst_IconHelperStyle::staticFormsChooseHelperByFirstGlyph_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("firstGlyph");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("other");

    // The instances travel through int columns and are cast back in the test, so the enum needs no
    // metatype declaration.
    const int iconfont = IconHelper::Iconfont;
    const int fontAwesome = IconHelper::FontAwesome;
    QTest::newRow("push buttons, FontAwesome glyph first")
        << "push" << battery << fontAwesome << iconfont;
    QTest::newRow("push buttons, iconfont glyph first")
        << "push" << 0xE600 << iconfont << fontAwesome;
    QTest::newRow("tool buttons, FontAwesome glyph first")
        << "tool" << battery << fontAwesome << iconfont;
    QTest::newRow("tool buttons, iconfont glyph first")
        << "tool" << 0xE600 << iconfont << fontAwesome;
    // This row also uses push buttons, but passes them as a list of QAbstractButton pointers and
    // so reaches the third overload.
    QTest::newRow("abstract buttons, iconfont glyph first")
        << "abstract" << 0xEC00 << iconfont << fontAwesome;
}

void tst_IconHelperStyle::staticFormsChooseHelperByFirstGlyph()
{
    QFETCH(QString, kind);
    QFETCH(int, firstGlyph);
    QFETCH(int, chosen);
    QFETCH(int, other);

    // A child of keeper and not a local, because the chosen process-wide helper still refers to
    // these buttons when later rows run.
    auto *container = new QWidget(keeper);
    container->setObjectName("navBar");
    QList<QPushButton *> pushes;
    QList<QToolButton *> tools;
    QList<QAbstractButton *> all;
    for (int i = 0; i < 2; ++i) {
        QAbstractButton *button;
        if (kind == "tool") {
            tools.append(new QToolButton(container));
            button = tools.last();
        } else {
            pushes.append(new QPushButton(container));
            button = pushes.last();
        }
        all.append(button);
    }

    const NavButtonStyle style = firstStyle();
    // The second glyph is minus, a FontAwesome one, in every row. In the iconfont rows the list is
    // therefore mixed, and the first glyph alone has to decide which helper is used.
    const QList<int> glyphs {firstGlyph, minus};
    // An empty glyph list does nothing in any form.
    IconHelper::styleButtons(container, all, QList<int>(), style);
    IconHelper::styleButtons(container, pushes, QList<int>(), style);
    IconHelper::styleButtons(container, tools, QList<int>(), style);
    QVERIFY(container->styleSheet().isEmpty());

    if (kind == "tool")
        IconHelper::styleButtons(container, tools, glyphs, style);
    else if (kind == "push")
        IconHelper::styleButtons(container, pushes, glyphs, style);
    else
        IconHelper::styleButtons(container, all, glyphs, style);

    IconHelper *helper = IconHelper::instance(IconHelper::Instance(chosen));
    const QList<QAbstractButton *> registered = helper->styledButtons();
    // Keeps the start index below from going negative. Earlier rows leave their buttons
    // registered, so only the last two entries belong to this row: after two rows for the same
    // helper the list holds four, and mid(2) gives the new pair.
    QVERIFY(registered.size() >= 2);
    QCOMPARE(registered.mid(registered.size() - 2), all);
    for (QAbstractButton *button : all)
        QVERIFY(
            !IconHelper::instance(IconHelper::Instance(other))->styledButtons().contains(button));

    // Same sheet as the member form makes; the icons come from the chosen helper's font.
    QWidget reference;
    reference.setObjectName("navBar");
    QPushButton a(&reference);
    QPushButton b(&reference);
    // Drawing with a different helper is fine here, because the sheet depends on the style and not
    // on the font.
    awesome->applyButtonStyles(&reference, {&a, &b}, glyphs, style);
    QCOMPARE(container->styleSheet(), reference.styleSheet());

    const QSize size(int(style.iconWidth), int(style.iconHeight));
    // Drawn with the chosen helper even when minus belongs to the other font, which shows that one
    // helper serves the whole list.
    const QImage second
        = image(helper->makeGlyphPixmap(QColor(style.normalText), minus, style.iconPixelSize,
                                        style.iconWidth, style.iconHeight, Qt::AlignCenter));
    QCOMPARE(iconImage(all.at(1), size), second);
}

// Widgets and pixmaps need a QApplication; the macro creates it before the test object. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_IconHelperStyle)
#include "tst_iconhelper_style.moc"
