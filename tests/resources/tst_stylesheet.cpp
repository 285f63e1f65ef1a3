// The dark style sheet: its text, its rules, and what widgets look like once start-up applies it.

#include "core_helper/qthelper.h"
#include "harness/messagecapture.h"

#include <memory>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

namespace {

// Tests the dark style sheet on two levels. The text tests read the resource and check its form,
// its rule order and its digest, using the copy that initTestCase() keeps for the run. The widget
// tests apply the sheet through QtHelper, render real widgets into images and compare single
// pixels and palette colours. Messages are captured throughout, so a sheet that Qt fails to parse
// shows up as a complaint. The sheet belongs to the whole application, so cleanup() takes it off
// again after each test.
const char *const sheetPath = ":/qss/blacksoft.css";
const QString normalGradient = QStringLiteral(
    "qlineargradient(spread:pad,x1:0,y1:0,x2:0,y2:1,stop:0 #484848,stop:1 #383838)");
const QString darkGradient = QStringLiteral(
    "qlineargradient(spread:pad,x1:0,y1:0,x2:0,y2:1,stop:0 #646464,stop:1 #525252)");
// Selector list shared by two rules of the sheet. lateEditorRuleFollowsTheBaseRule() compares
// whole lines, so the order of the names and the missing blanks matter.
const QString editors = QStringLiteral(
    "QLineEdit,QTextEdit,QPlainTextEdit,QSpinBox,QDoubleSpinBox,QComboBox,QDateEdit,QTimeEdit,"
    "QDateTimeEdit");

// Picks out the messages that concern style sheets, in either wording and any case. Other messages
// are ignored, so an unrelated warning does not fail a test.
QStringList parseComplaints(const QStringList &messages)
{
    QStringList found;
    for (const QString &m : messages) {
        if (m.contains("Could not parse", Qt::CaseInsensitive)
            || m.contains("stylesheet", Qt::CaseInsensitive))
            found << m;
    }
    return found;
}

QColor pixel(const QImage &image, const QPoint &p)
{
    return image.pixelColor(p);
}

// Both limits are included and all three channels must be equal: with 0x44 to 0x48, #464646 passes
// and #464647 does not.
bool isGreyBetween(const QColor &c, int low, int high)
{
    return c.red() == c.green() && c.green() == c.blue() && c.red() >= low && c.red() <= high;
}

} // namespace

class tst_StyleSheet : public QObject
{
    Q_OBJECT

    QString raw; // the file as written
    // The raw text split at line feeds. As the file ends with one, the last element is an empty
    // string.
    QStringList lines;
    std::unique_ptr<MessageCapture> capture; // the whole run's messages, passed on to Qt Test

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void firstLineCarriesThePanelColour();
    void plainAsciiWithLineFeeds();
    void endsWithTheThemeColours();
    void urlsNameIndicatorPictures();
    void quotedValuesHaveNoBlank();
    void sheetIsTheFixedText();
    void lateEditorRuleFollowsTheBaseRule();

    void parseWarningsAreCaught();
    void wordJoinedSheetParsesWithoutWarning();
    void startupPalette();
    void widgetsTurnDark_data();
    void widgetsTurnDark();
    void framelessWindowGetsItsBorder();
    void topNavigationButtonShowsAccentWhenChecked();
};

void tst_StyleSheet::initTestCase()
{
    QFile f(sheetPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Latin-1 turns each byte into one character, so positions in the text equal byte offsets in
    // the file.
    raw = QString::fromLatin1(f.readAll());
    lines = raw.split('\n');
    // Stops the run early on an empty or cut-off sheet. Later tests also rely on there being
    // enough lines to take the last eight.
    QVERIFY(lines.size() > 100);
    // start-up order: the locale codec first, then the sheet
    QtHelper::setLocaleCodec(true);
    capture = std::make_unique<MessageCapture>(MessageCapture::PassOn::Yes);
}

void tst_StyleSheet::cleanupTestCase()
{
    // Ends the capture before the test object itself is destroyed. Resetting does nothing if
    // initTestCase() returned before creating it.
    capture.reset();
}

void tst_StyleSheet::cleanup()
{
    // The sheet goes first and the messages second, so anything logged while it is removed does
    // not reach the next test.
    qApp->setStyleSheet(QString());
    capture->clear();
}

// The colour has a fixed place: "QPalette{background:" is 20 characters long, so the seven
// characters of the colour start at offset 20. Text put in front of it would shift it.
void tst_StyleSheet::firstLineCarriesThePanelColour()
{
    QCOMPARE(lines.first(), QString("QPalette{background:#444444;}*{outline:0px;color:#DCDCDC;}"));
    QCOMPARE(raw.mid(20, 7), QString("#444444")); // characters 21 to 27, counted from 1
    // With no blank in the line there is nothing for the word joining to change, so the offset is
    // the same before and after it.
    QVERIFY(!lines.first().contains(QRegularExpression("\\s")));
    // start-up reads the colour from the word-joined text at the same place
    QCOMPARE(QtHelper::readStyleText(sheetPath).mid(20, 7), QString("#444444"));
}

void tst_StyleSheet::plainAsciiWithLineFeeds()
{
    QFile f(sheetPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    for (int i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and fail the range test.
        // Tabs and carriage returns fail as well.
        const uchar c = uchar(bytes.at(i));
        QVERIFY2(c == '\n' || (c >= 0x20 && c < 0x7F),
                 qPrintable(QString("byte %1 at offset %2").arg(c).arg(i)));
    }
    QVERIFY(bytes.endsWith('\n'));
}

void tst_StyleSheet::endsWithTheThemeColours()
{
    const QStringList expected = {"/*TextColor:#DCDCDC*/",      "/*PanelColor:#444444*/",
                                  "/*BorderColor:#242424*/",    "/*NormalColorStart:#484848*/",
                                  "/*NormalColorEnd:#383838*/", "/*DarkColorStart:#646464*/",
                                  "/*DarkColorEnd:#525252*/",   "/*HighColor:#AAAAAA*/"};
    QStringList tail = lines;
    QCOMPARE(tail.takeLast(), QString()); // the final line feed
    QCOMPARE(tail.mid(tail.size() - expected.size()), expected);
}

void tst_StyleSheet::urlsNameIndicatorPictures()
{
    QRegularExpression url("url\\(([^)]*)\\)");
    auto it = url.globalMatch(raw);
    // A set, so a picture used by several rules counts once towards the total below.
    QSet<QString> names;
    while (it.hasNext()) {
        // next() moves the iterator on, so it is called once per round and its result kept.
        const QString path = it.next().captured(1);
        QVERIFY2(path.startsWith(":/qss/blacksoft/") && path.endsWith(".png"), qPrintable(path));
        const QImage picture(path);
        QVERIFY2(!picture.isNull(), qPrintable(path + " does not resolve"));
        QCOMPARE(picture.size(), QSize(40, 40));
        names << path;
    }
    // every indicator family is in use: radio, check, spin and combo arrows, branches, calendar
    QVERIFY(names.size() >= 20);
}

// Word joining replaces blanks with line feeds, as wordJoinedSheetParsesWithoutWarning() shows. A
// blank inside quotes would change the value itself.
void tst_StyleSheet::quotedValuesHaveNoBlank()
{
    QRegularExpression quoted("\"([^\"]*)\"");
    auto it = quoted.globalMatch(raw);
    int count = 0;
    while (it.hasNext()) {
        const QString value = it.next().captured(1);
        QVERIFY2(!value.contains(QRegularExpression("\\s")), qPrintable(value));
        ++count;
    }
    QVERIFY(count > 10);
    // The pattern pairs quotes from the start of the text. With an odd number, one pair would be
    // out of step and the loop would have looked at text between values.
    QCOMPARE(raw.count('"') % 2, 0);
}

void tst_StyleSheet::sheetIsTheFixedText()
{
    // The sheet's text is fixed as a whole: every rule, its order and the colour comments
    // bind the look. One digest guards all of it, so an edit is always a deliberate one;
    // what the rules do to real widgets is checked below.
    QFile f(sheetPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Covers each byte, including the final line feed. toHex() writes lower-case digits, so the
    // expected value must be lower case too.
    QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex(),
             QByteArray("cb55584ccb14b5866c6e38c2f4f9d61b4e421068345d19343630a86282785e87"));
}

void tst_StyleSheet::lateEditorRuleFollowsTheBaseRule()
{
    // both have the same weight, so only the order gives editors their panel background
    const int base
        = lines.indexOf(editors
                        + "{border:1px solid #242424;border-radius:3px;padding:2px;background:none;"
                          "selection-background-color:#AAAAAA;selection-color:#FFFFFF;}");
    // indexOf() gives -1 for a line that is not there. The chain of comparisons below catches that
    // as well: -1 is never greater than the index before it.
    const int late = lines.indexOf(editors + "{background:#444444;}");
    const int disabled = lines.indexOf(QRegularExpression("^\\*:disabled,.*"));
    QVERIFY(base > 0);
    QVERIFY(disabled > base);
    QVERIFY(late > disabled);
}

void tst_StyleSheet::parseWarningsAreCaught()
{
    // the detector itself: a broken sheet must be reported
    qApp->setStyleSheet("QLineEdit{color:#DCDCDC;");
    QLineEdit edit;
    // Makes the widget take up its style without being shown, which is when the unclosed rule is
    // noticed. If capturing broke, the next test would pass with an empty list; this one would
    // fail.
    edit.ensurePolished();
    QVERIFY2(!parseComplaints(capture->messages()).isEmpty(),
             qPrintable(capture->messages().join('\n')));
}

void tst_StyleSheet::wordJoinedSheetParsesWithoutWarning()
{
    QtHelper::loadStyleSheet(sheetPath);
    const QString applied = qApp->styleSheet();
    QVERIFY(applied.startsWith("QPalette{background:#444444;}"));
    QVERIFY(!applied.contains(' '));
    // Words of a value are kept apart by line feeds, which the parser accepts as white space.
    QVERIFY(applied.contains("border:1px\nsolid\n#242424"));

    QLineEdit edit;
    QPushButton button("OK");
    QTextBrowser browser;
    QComboBox combo;
    // The list type is spelled out because the four pointers have different types and none could
    // be deduced.
    for (QWidget *w : std::initializer_list<QWidget *> {&edit, &button, &browser, &combo})
        w->grab(); // polishing parses the sheet
    const QStringList complaints = parseComplaints(capture->messages());
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join('\n')));
}

// Looks at the application's palette, not at a styled widget: loading the sheet must also set
// these two roles to the colour in its first line.
void tst_StyleSheet::startupPalette()
{
    QtHelper::loadStyleSheet(sheetPath);
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#444444"));
    QCOMPARE(QApplication::palette().color(QPalette::Button), QColor("#444444"));
}

void tst_StyleSheet::widgetsTurnDark_data()
{
    QTest::addColumn<QString>("kind");
    // Low and high are the same where the ground is one flat colour. The enabled push button has a
    // gradient, so its sample may lie anywhere between the two ends.
    QTest::addColumn<QColor>("backgroundLow");
    QTest::addColumn<QColor>("backgroundHigh");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QColor>("text");

    const QColor panel("#444444");
    const QColor border("#242424");
    const QColor light("#DCDCDC");
    QTest::newRow("line edit") << "lineedit" << panel << panel << border << light;
    QTest::newRow("read-only line edit")
        << "readonly" << QColor("#484848") << QColor("#484848") << border << light;
    QTest::newRow("push button") << "button" << QColor("#383838") << QColor("#484848") << border
                                 << light;
    QTest::newRow("disabled push button")
        << "disabled" << panel << panel << QColor("#484848") << QColor("#242424");
    QTest::newRow("combo box") << "combo" << panel << panel << border << light;
    QTest::newRow("text browser") << "browser" << panel << panel << border << light;
}

void tst_StyleSheet::widgetsTurnDark()
{
    QFETCH(QString, kind);
    QFETCH(QColor, backgroundLow);
    QFETCH(QColor, backgroundHigh);
    QFETCH(QColor, border);
    QFETCH(QColor, text);

    QtHelper::loadStyleSheet(sheetPath);
    const QString sample = "MMMM";
    // Owns the widget, which has no parent, so it is also freed when a failed check returns early.
    std::unique_ptr<QWidget> widget;
    QPoint inside;
    // Buttons take their text colour from ButtonText, the other kinds from Text.
    QPalette::ColorRole role = QPalette::Text;
    if (kind == "lineedit" || kind == "readonly") {
        auto *edit = new QLineEdit(sample);
        edit->setReadOnly(kind == "readonly");
        edit->resize(160, 30);
        widget.reset(edit);
        // Each sample point lies on bare background: here to the right of the short text, for the
        // button to its left, for the combo box between text and arrow, and for the browser below
        // the single line.
        inside = QPoint(145, 15);
    } else if (kind == "button" || kind == "disabled") {
        auto *button = new QPushButton(sample);
        button->setEnabled(kind == "button");
        button->resize(160, 34);
        widget.reset(button);
        inside = QPoint(8, 17);
        role = QPalette::ButtonText;
    } else if (kind == "combo") {
        auto *combo = new QComboBox;
        combo->addItem(sample);
        combo->resize(160, 30);
        widget.reset(combo);
        inside = QPoint(110, 15);
    } else {
        auto *browser = new QTextBrowser;
        browser->setPlainText(sample);
        browser->resize(200, 100);
        widget.reset(browser);
        inside = QPoint(100, 85);
    }
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const QImage shot = widget->grab().toImage();
    const int h = shot.height();

    const QColor bg = pixel(shot, inside);
    QVERIFY2(isGreyBetween(bg, backgroundLow.red(), backgroundHigh.red()), qPrintable(bg.name()));
    // Half way down the edge, clear of the rounded corners, where the border colour blends with
    // what lies behind. For a 160 x 30 widget these are the points (0, 15) and (159, 15).
    QCOMPARE(pixel(shot, QPoint(0, h / 2)).name(), border.name());
    QCOMPARE(pixel(shot, QPoint(shot.width() - 1, h / 2)).name(), border.name());
    QCOMPARE(widget->palette().color(role).name(), text.name());

    // A disabled button is left out because its text is #242424, darker than its ground.
    if (widget->isEnabled()) {
        // the text itself is drawn light on the dark ground
        int brightest = 0;
        // Searches the whole picture, since the place of the letters depends on the font.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < shot.width(); ++x)
                brightest = qMax(brightest, pixel(shot, QPoint(x, y)).lightness());
        // The limit 0xC0 lies below the text colour 0xDC to allow for smoothed letter edges, yet
        // far above the ground at 0x44.
        QVERIFY2(brightest >= 0xC0, qPrintable(QString::number(brightest)));
    }
}

void tst_StyleSheet::framelessWindowGetsItsBorder()
{
    QtHelper::loadStyleSheet(sheetPath);
    QDialog window;
    // Set before the window is first shown: Qt evaluates property selectors when it polishes a
    // widget, and a later change would need another polish.
    window.setProperty("form", true);
    window.resize(200, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grab().toImage();
    QCOMPARE(pixel(shot, QPoint(0, 60)).name(), QString("#242424"));
    QCOMPARE(pixel(shot, QPoint(100, 0)).name(), QString("#242424"));
    QCOMPARE(pixel(shot, QPoint(100, 60)).name(), QString("#444444"));
}

void tst_StyleSheet::topNavigationButtonShowsAccentWhenChecked()
{
    QtHelper::loadStyleSheet(sheetPath);
    QWidget strip;
    // Set on the parent before anything is shown, so that rules selecting by this property can
    // reach the buttons inside it.
    strip.setProperty("nav", "top");
    auto *layout = new QHBoxLayout(&strip);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *plain = new QToolButton;
    auto *checked = new QToolButton;
    for (QToolButton *b : {plain, checked}) {
        b->setCheckable(true);
        // as in the title bar: fixed width, the height of the strip
        b->setFixedWidth(80);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // The layout sits on the strip, so the buttons become the strip's children and are deleted
        // with it.
        layout->addWidget(b);
    }
    checked->setChecked(true);
    strip.resize(160, 50);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));

    const QImage off = plain->grab().toImage();
    const QImage on = checked->grab().toImage();
    // The rows checked below count on this height: 48 and 49 are the last two of 50.
    QCOMPARE(on.size(), QSize(80, 50));
    // unchecked: the normal gradient from top to bottom, no border
    QVERIFY(isGreyBetween(pixel(off, QPoint(40, 2)), 0x44, 0x48));
    // The gradient falls from 0x48 to 0x38 over 50 rows, so row 48 should be about 0x39. The small
    // range leaves room for rounding.
    QVERIFY(isGreyBetween(pixel(off, QPoint(40, 48)), 0x38, 0x3C));
    QVERIFY(isGreyBetween(pixel(off, QPoint(40, 49)), 0x38, 0x3C));
    // checked: the dark gradient above a 2 px accent underline
    QVERIFY(isGreyBetween(pixel(on, QPoint(40, 2)), 0x60, 0x64));
    // Both rows of the underline are checked; the same rows of the unchecked button are still
    // gradient.
    QCOMPARE(pixel(on, QPoint(40, 48)).name(), QString("#aaaaaa"));
    QCOMPARE(pixel(on, QPoint(40, 49)).name(), QString("#aaaaaa"));
    // Just above the underline the dark gradient has almost reached its end colour 0x52.
    QVERIFY(isGreyBetween(pixel(on, QPoint(40, 45)), 0x52, 0x56));
}

QTEST_MAIN(tst_StyleSheet)
#include "tst_stylesheet.moc"
