// The status and parameter pages as a technician sees them right after start-up: every
// widget's class, place, size constraints, font, style, text and state, and the order in
// which they were made (which is also the stacking and the Tab order).

#include "form/frmmain.h"
#include "harness/frmmain_access.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <memory>

namespace {

// Picks three things for a row: the exact class name in className(), the unconstrained size policy
// in defaultPolicy(), and the content checks in the switch of widgets(). A new kind needs all
// three.
enum class Kind { Label, Button, LineEdit, Browser, Combo };

// One row of the tables below. Rows are filled by position, so moving or inserting a field shifts
// the values of every row and helper; only the last field has a default and may be left out.
struct Expected
{
    // Serves as the object name to look up, the tag of the data row and the entry in the creation
    // order. It must point to a string literal, since copies of the row share the pointer.
    const char *name;
    Kind kind;
    // Relative to the page, the widget's direct parent. Its size is also the expected minimum and
    // maximum when fixedSize is set.
    QRect geometry;
    bool fixedSize;
    int pointSize; // 0: inherited font
    // Not looked at when pointSize is 0, because the whole font check is then replaced by a test
    // that no font was set.
    bool bold;
    QString styleSheet;
    // For a browser this is the plain text, for a combo box the current item.
    QString text;
    Qt::Alignment alignment; // checked for labels and line edits
    bool enabled = true;
};

// Style sheets are compared as plain strings, so a changed space or an added semicolon fails the
// row even if the colour stays the same.
const QString Orange = "color:rgb(255, 119, 0)";
const QString White = "color:rgb(255, 255, 255)";
const QString Green = "color:rgb(26, 250, 41)";
const QString Red = "color:rgb(255, 0, 0)";
// The alignment a QLabel has when nobody sets one; icons and hints are expected to keep it.
const Qt::Alignment LabelDefault = Qt::AlignLeft | Qt::AlignVCenter;

// The picture is checked through the style sheet, not as a pixmap: "voltage.png" expects
// background-image:url(:/mypic/voltage.png). The label itself has no text and no font of its own.
Expected icon(const char *name, int x, int y, const char *picture)
{
    return {name,
            Kind::Label,
            QRect(x, y, 64, 64),
            true,
            0,
            false,
            QString("background-image:url(:/mypic/%1)").arg(picture),
            "",
            LabelDefault};
}

Expected statusCaption(const char *name, int x, int y, const QString &text)
{
    return {name, Kind::Label, QRect(x, y, 120, 20), true, 16, true, Orange, text, Qt::AlignCenter};
}

// The "0" is the text before any reading has been shown, so these rows hold only for a freshly
// made window.
Expected statusValue(const char *name, int x, int y)
{
    return {name, Kind::Label, QRect(x, y, 120, 20), true, 16, true, White, "0", Qt::AlignCenter};
}

Expected paramCaption(const char *name, int x, int y, int width, const QString &text)
{
    return {name,  Kind::Label, QRect(x, y, width, 20), true, 16, true,
            Green, text,        Qt::AlignCenter};
}

Expected editor(const char *name, int x, int y)
{
    return {name, Kind::LineEdit, QRect(x, y, 120, 32), true, 16, true, Green,
            "0",  Qt::AlignCenter};
}

// Unlike the captions, a hint is not centred: it keeps the label's default alignment and uses 8
// points instead of 16.
Expected hint(const char *name, int x, int y, int width, const QString &text)
{
    return {name, Kind::Label, QRect(x, y, width, 20), true, 8, true, Red, text, LabelDefault};
}

// In creation order.
QVector<Expected> statusPage()
{
    // The order is part of the expectation and not quite regular: readButton and readPageBrowser
    // come between cells 4 and 5, and for cells 5 and 6 the value precedes the icon and caption.
    // Sorting the rows makes creationOrder() fail. The empty alignment of the button and the
    // browser is never compared.
    return {
        icon("label", 20, 20, "voltage.png"),
        statusCaption("label_2", 90, 20, "电池总电压"),
        statusValue("totalVollabel", 90, 60),
        icon("label_4", 230, 20, "pack.png"),
        statusCaption("label_5", 300, 20, "PACK端电压"),
        statusValue("packVollabel", 300, 60),
        icon("label_7", 440, 20, "batVol.png"),
        statusCaption("label_8", 510, 20, "实际电流"),
        statusValue("realCurlabel", 510, 60),
        icon("label_10", 620, 20, "totalCapcity.png"),
        statusCaption("label_11", 690, 20, "实际容量"),
        statusValue("realCapcitylabel", 690, 60),
        icon("label_13", 20, 110, "remainCapcity.png"),
        statusCaption("label_14", 90, 100, "剩余容量"),
        statusValue("remainCapcitylabel", 90, 140),
        icon("label_16", 230, 110, "cycleCnt.png"),
        statusCaption("label_17", 300, 100, "循环次数"),
        statusValue("cycleCntlabel", 300, 140),
        icon("label_19", 440, 100, "batPercent.png"),
        statusCaption("label_20", 510, 100, "电量百分比"),
        statusValue("powerPercentlabel", 510, 140),
        icon("label_22", 620, 110, "batTemperature.png"),
        statusCaption("label_23", 690, 100, "电池温度"),
        statusValue("batTemplabel", 690, 140),
        icon("label_25", 20, 200, "cellnum.png"),
        statusCaption("label_26", 90, 200, "串数"),
        statusValue("cellNumlabel", 90, 240),
        icon("cell1iconlabel", 230, 200, "V1.png"),
        statusCaption("cell1wordlabel", 300, 200, "串1电压"),
        statusValue("cellVol1label", 300, 240),
        icon("cell2iconlabel", 440, 200, "V2.png"),
        statusCaption("cell2wordlabel", 500, 190, "串2电压"),
        statusValue("cellVol2label", 510, 240),
        icon("cell3iconlabel", 620, 200, "V3.png"),
        statusCaption("cell3wordlabel", 690, 190, "串3电压"),
        statusValue("cellVol3label", 690, 240),
        icon("cell4iconlabel", 20, 300, "V4.png"),
        statusCaption("cell4wordlabel", 100, 300, "串4电压"),
        statusValue("cellVol4label", 90, 340),
        {"readButton", Kind::Button, QRect(650, 440, 131, 61), false, 16, true, Orange, "读取", {}},
        {"readPageBrowser", Kind::Browser, QRect(20, 400, 611, 121), false, 18, false, "", "", {}},
        statusValue("cellVol5label", 300, 340),
        icon("cell5iconlabel", 220, 300, "V5.png"),
        statusCaption("cell5wordlabel", 300, 300, "串5电压"),
        statusValue("cellVol6label", 510, 340),
        icon("cell6iconlabel", 440, 300, "v6.png"),
        statusCaption("cell6wordlabel", 520, 300, "串6电压"),
    };
}

QVector<Expected> parameterPage()
{
    // The rows that can take focus also fix the Tab order, so moving one means changing the list
    // in tabOrderFollowsCreation() too. The trailing false on setParaButton and batTypeBox marks
    // them as disabled at start, which is why Tab skips them.
    return {
        icon("label_3", 700, 170, "cellnum2.png"),
        paramCaption("label_6", 670, 240, 120, "串数"),
        icon("label_9", 10, 40, "setCycle.png"),
        paramCaption("label_12", 80, 30, 120, "循环次数"),
        icon("label_15", 220, 40, "tempRange.png"),
        paramCaption("label_18", 300, 30, 120, "温度上限"),
        icon("label_21", 0, 160, "designCapcity.png"),
        paramCaption("label_24", 70, 150, 120, "设计容量"),
        icon("label_27", 220, 160, "chargeMax.png"),
        paramCaption("label_28", 290, 150, 140, "充电最大电流"),
        icon("label_29", 430, 160, "dischargeMax.png"),
        paramCaption("label_30", 500, 150, 140, "放电最大电流"),
        icon("label_31", 10, 290, "shudownMax.png"),
        paramCaption("label_32", 80, 280, 140, "充电截止电流"),
        icon("label_33", 710, 20, "batType.png"),
        paramCaption("label_34", 670, 80, 120, "电池类型"),
        editor("cycleCntEdit", 80, 60),
        editor("tempUpEdit", 300, 60),
        editor("designCapEdit", 80, 180),
        editor("chargeMaxEdit", 290, 180),
        editor("disChargeMaxEdit", 510, 180),
        editor("chargeShutdownEdit", 80, 310),
        {"writeBrowser", Kind::Browser, QRect(20, 380, 601, 141), false, 18, true, Green, "", {}},
        {"setParaButton",
         Kind::Button,
         QRect(660, 460, 131, 41),
         false,
         16,
         true,
         Green,
         "设置参数",
         {},
         false},
        {"readParaButton",
         Kind::Button,
         QRect(660, 410, 131, 41),
         false,
         16,
         true,
         Orange,
         "读取参数",
         {}},
        hint("label_35", 680, 310, 120, "设置范围：（1-4串）"),
        hint("label_36", 60, 100, 140, "设置范围：（0-5000）"),
        hint("label_37", 290, 100, 140, "设置范围：（55-75）"),
        hint("label_38", 20, 230, 160, "设置范围：（0-62000mAh）"),
        hint("label_39", 270, 230, 160, "设置范围：（100-50000mA）"),
        hint("label_40", 480, 230, 160, "设置范围：(100-50000mA）"),
        hint("label_41", 50, 350, 140, "设置范围：（0-5000mA）"),
        {"cellNumBox", Kind::Combo, QRect(680, 270, 120, 32), true, 16, true, Green, "1串", {}},
        {"batTypeBox",
         Kind::Combo,
         QRect(650, 120, 160, 32),
         true,
         16,
         true,
         Green,
         "未知电池类型",
         {},
         false},
        icon("label_42", 430, 40, "tempRange.png"),
        editor("tempDownEdit", 500, 60),
        paramCaption("label_43", 500, 30, 120, "温度下限"),
        hint("label_44", 500, 100, 140, "设置范围：（-40-0）"),
        editor("OverVoltageEdit", 290, 310),
        editor("lowVoltageEdit", 510, 310),
        paramCaption("label_45", 500, 270, 140, "欠压保护值"),
        paramCaption("label_46", 290, 270, 140, "过压保护值"),
        hint("label_47", 510, 350, 160, "设置范围：（2000-3200mv）"),
        hint("label_48", 290, 340, 1600, "三元锂：（4000-4450mv）"),
        hint("label_49", 290, 360, 160, "磷酸铁锂：（3500-3750mv）"),
        icon("label_50", 220, 280, "overVol.png"),
        icon("label_51", 440, 280, "blowVol.png"),
    };
}

// The name is compared with the one in the widget's meta-object, so a subclass with its own
// Q_OBJECT does not pass for its base class.
const char *className(Kind kind)
{
    switch (kind) {
    case Kind::Label:
        return "QLabel";
    case Kind::Button:
        return "QPushButton";
    case Kind::LineEdit:
        return "QLineEdit";
    case Kind::Browser:
        return "QTextBrowser";
    case Kind::Combo:
        return "QComboBox";
    }
    // Reached only by a value outside the enumerators; an empty name matches no widget class, so
    // the row would fail.
    return "";
}

// What a widget of that class has when nobody constrains it.
QSizePolicy defaultPolicy(Kind kind)
{
    // The policy is read from a temporary widget instead of being written down, so it follows the
    // Qt in use. This needs a running QApplication. Only buttons and browsers have rows without a
    // fixed size; QLineEdit and QComboBox set policies of their own, so an unconstrained row of
    // either kind would need its own case.
    switch (kind) {
    case Kind::Button:
        return QPushButton().sizePolicy();
    case Kind::Browser:
        return QTextBrowser().sizePolicy();
    default:
        return QWidget().sizePolicy();
    }
}

} // namespace

// Lets a whole row travel through addColumn and QFETCH. It specialises a Qt template and so must
// stand outside the unnamed namespace, after the complete type.
Q_DECLARE_METATYPE(Expected)

class tst_Forms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void widgets_data();
    void widgets();
    void creationOrder_data();
    void creationOrder();
    void comboItems_data();
    void comboItems();
    void editorsTakeAnyText();
    void tabOrderFollowsCreation();

private:
    // Owned here and made anew for each test function and each data row, so no row sees text,
    // focus or page changes left by another.
    std::unique_ptr<frmMain> window;
};

void tst_Forms::init()
{
    window = shownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_Forms::cleanup()
{
    // Destroys the old window before the next init() runs. Assigning in init() alone would build
    // the new window while the old one still exists.
    window.reset();
}

void tst_Forms::widgets_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<Expected>("expected");
    for (const Expected &e : statusPage())
        QTest::newRow(e.name) << "page2" << e;
    for (const Expected &e : parameterPage())
        QTest::newRow(e.name) << "page3" << e;
}

void tst_Forms::widgets()
{
    QFETCH(QString, page);
    QFETCH(Expected, expected);

    QWidget *pageWidget = window->findChild<QWidget *>(page);
    QVERIFY(pageWidget);
    // Direct children only: a widget moved into a container on the page would have a geometry
    // relative to that container, and must not be accepted.
    auto *widget = pageWidget->findChild<QWidget *>(expected.name, Qt::FindDirectChildrenOnly);
    QVERIFY2(widget, expected.name);

    QCOMPARE(widget->metaObject()->className(), className(expected.kind));
    QCOMPARE(widget->geometry(), expected.geometry);
    // Visibility would depend on which page is showing; isHidden() only tells whether the widget
    // itself was hidden.
    QVERIFY(!widget->isHidden());
    // A widget counts as enabled only if its parents are too, so this also covers a disabled page.
    QCOMPARE(widget->isEnabled(), expected.enabled);
    QCOMPARE(widget->styleSheet(), expected.styleSheet);

    if (expected.fixedSize) {
        QCOMPARE(widget->minimumSize(), expected.geometry.size());
        QCOMPARE(widget->maximumSize(), expected.geometry.size());
        QCOMPARE(widget->sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    } else {
        QCOMPARE(widget->minimumSize(), QSize(0, 0));
        QCOMPARE(widget->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(widget->sizePolicy(), defaultPolicy(expected.kind));
    }

    if (expected.pointSize == 0) {
        // font() returns a resolved font even when it is inherited, so only the attribute shows
        // that none was set on the widget.
        QVERIFY(!widget->testAttribute(Qt::WA_SetFont));
    } else {
        const QFont font = widget->font();
        // This is the family asked for, not the one the system found, so the check also holds
        // where the font is not installed.
        QCOMPARE(font.family(), QString("黑体"));
        QCOMPARE(font.pointSize(), expected.pointSize);
        QCOMPARE(font.bold(), expected.bold);
        // bold() accepts a range of weights; this pins the exact one on the Qt 5 scale, where 50
        // is normal and 75 is bold.
        QCOMPARE(font.weight(), expected.bold ? 75 : 50);
    }

    // The casts below rely on the class name check above, which has already ended the function on
    // a mismatch.
    switch (expected.kind) {
    case Kind::Label: {
        auto *label = static_cast<QLabel *>(widget);
        QCOMPARE(label->text(), expected.text);
        QCOMPARE(label->alignment(), expected.alignment);
        break;
    }
    case Kind::Button:
        QCOMPARE(static_cast<QPushButton *>(widget)->text(), expected.text);
        break;
    case Kind::LineEdit: {
        auto *edit = static_cast<QLineEdit *>(widget);
        QCOMPARE(edit->text(), expected.text);
        QCOMPARE(edit->alignment(), expected.alignment);
        QVERIFY(!edit->validator());
        QCOMPARE(edit->inputMask(), QString());
        // QLineEdit's own default, meaning no length limit was set.
        QCOMPARE(edit->maxLength(), 32767);
        break;
    }
    case Kind::Browser: {
        auto *browser = static_cast<QTextBrowser *>(widget);
        QVERIFY(browser->isReadOnly());
        QCOMPARE(browser->toPlainText(), expected.text);
        break;
    }
    case Kind::Combo: {
        auto *combo = static_cast<QComboBox *>(widget);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(combo->currentText(), expected.text);
        // Left to right is also what a widget would normally inherit, so the attribute is needed
        // to show that it was set explicitly.
        QVERIFY(combo->testAttribute(Qt::WA_SetLayoutDirection));
        QCOMPARE(combo->layoutDirection(), Qt::LeftToRight);
        break;
    }
    }
}

void tst_Forms::creationOrder_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("names");
    QStringList status, parameters;
    for (const Expected &e : statusPage())
        status << e.name;
    for (const Expected &e : parameterPage())
        parameters << e.name;
    QTest::newRow("status page") << "page2" << status;
    QTest::newRow("parameter page") << "page3" << parameters;
}

// Compares the complete list, so it also catches a widget that is on the page but missing from the
// table, which widgets() cannot notice. Calling raise() or lower() on a child reorders the list as
// well.
void tst_Forms::creationOrder()
{
    QFETCH(QString, page);
    QFETCH(QStringList, names);

    // Children are kept in creation order, and that is also the stacking order.
    QStringList made;
    const QObjectList children = window->findChild<QWidget *>(page)->children();
    for (QObject *child : children) {
        // A page may also own objects that are not widgets, such as a layout; they have no place
        // in the stacking.
        if (child->isWidgetType())
            made << child->objectName();
    }
    QCOMPARE(made, names);
}

void tst_Forms::comboItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("cells") << "cellNumBox"
                           << QStringList {"1串", "2串", "3串", "4串", "5串", "6串"};
    QTest::newRow("battery type") << "batTypeBox"
                                  << QStringList {"未知电池类型", "三元锂电池", "磷酸铁锂电池"};
}

void tst_Forms::comboItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    auto *combo = window->findChild<QComboBox *>(name);
    QVERIFY(combo);
    QStringList actual;
    for (int i = 0; i < combo->count(); ++i)
        actual << combo->itemText(i);
    QCOMPARE(actual, items);
}

void tst_Forms::editorsTakeAnyText()
{
    // Opens the parameter page first, as a widget on a page that is not showing cannot take the
    // focus.
    window->findChild<QToolButton *>("btnConfig")->click();
    auto *edit = window->findChild<QLineEdit *>("cycleCntEdit");
    edit->setFocus();
    // With the initial "0" selected, the first key replaces it; otherwise it would remain in the
    // text.
    edit->selectAll();
    // The letters O, the signs and the x are what a numeric validator would refuse; all seven
    // characters must arrive unchanged.
    QTest::keyClicks(edit, "-5OOO+x");
    QCOMPARE(edit->text(), QString("-5OOO+x"));
    edit->clear();
    QCOMPARE(edit->text(), QString());
}

void tst_Forms::tabOrderFollowsCreation()
{
    window->findChild<QToolButton *>("btnConfig")->click();
    // Without an active window the application has no focus widget, and the key clicks below would
    // have no target.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *first = window->findChild<QLineEdit *>("cycleCntEdit");
    first->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), first);

    // Disabled widgets (setParaButton, batTypeBox) are passed over.
    const QStringList expected {"cycleCntEdit",  "tempUpEdit",       "designCapEdit",
                                "chargeMaxEdit", "disChargeMaxEdit", "chargeShutdownEdit",
                                "writeBrowser",  "readParaButton",   "cellNumBox",
                                "tempDownEdit",  "OverVoltageEdit",  "lowVoltageEdit"};
    QStringList visited {first->objectName()};
    // The first name is already in the list, so twelve expected names take eleven Tab presses.
    for (int step = 1; step < expected.size(); ++step) {
        // Each press goes to whichever widget has the focus now, so one wrong stop shifts the rest
        // and the final comparison shows the whole path.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

// Creates the QApplication that every widget here needs, including the temporaries in
// defaultPolicy().
QTEST_MAIN(tst_Forms)
#include "tst_forms.moc"
