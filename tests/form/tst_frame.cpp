// The window frame without a board: construction, navigation and its poll rule,
// maximise by title-bar double-click, minimise and close.

#include "core_helper/appinit.h"
#include "core_helper/qthelper.h"
#include "core_helper/screenclamp.h"
#include "form/frmmain.h"
#include "harness/frmmain_access.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

using Access = FrmMainTestAccess;

// Runs the frame window through real Qt events and compares widget state, geometry and timers with
// fixed expectations. Each test function, and each data row of one, gets its own window: init()
// shows it and waits until it is exposed, cleanup() destroys it. Tests reach widgets by object
// name through child() and navButton(), and private state such as timers and the link through
// Access. The poll tests fake a link first, because a new window has no poll timer, and take the
// link away again before they end. The start-up and oversized-window tests build a second window
// of their own, since placement has to be checked before the first show.
class tst_Frame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructedState();
    void startUpPlacementHoldsWhenShown();
    void topLeftInside_data();
    void topLeftInside();
    void oversizedWindowKeepsItsTitleBarOnScreen_data();
    void oversizedWindowKeepsItsTitleBarOnScreen();
    void windowStyleSheet();
    void titleGlyphs();
    void navigation_data();
    void navigation();
    void unknownButtonTextKeepsPage();
    void pollRule_data();
    void pollRule();
    void reenteringStatusPageRestartsInterval();
    void navigationLeavesForeignPollTimerAlone();
    void doubleClickMaximisesAndRestores();
    void doubleClickOnButtonDoesNotMaximise();
    void minimise();
    void closeEndsEventLoop();

private:
    // Looks the widget up again in the current window on each call, so no pointer outlives
    // cleanup(). Callers pass QWidget as T where the exact class does not matter to the check.
    template<class T>
    T *child(const char *name)
    {
        return namedChild<T>(window.get(), name);
    }
    QToolButton *navButton(int page);

    std::unique_ptr<frmMain> window;
    // The search label's text, read by init() straight after the window is made.
    // constructedState() compares this copy, because the label itself may have moved on by then.
    QString searchTextAtConstruction;
};

void tst_Frame::initTestCase()
{
    AppInit::instance()->start();
}

void tst_Frame::init()
{
    window = shownWindow();
    // Before any event runs: a loaded machine may let the first search tick pass before
    // the window is exposed.
    searchTextAtConstruction = child<QLabel>("connect_word_label")->text();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_Frame::cleanup()
{
    // Destroying the window here keeps checked buttons, moved geometry and running timers from
    // leaking into the next test function or data row.
    window.reset();
}

QToolButton *tst_Frame::navButton(int page)
{
    // The index is also the page the button opens in stackedWidget, which navigation() relies on:
    // 0 connection, 1 status, 2 parameters. page must be 0, 1 or 2; it indexes the array directly.
    static const char *const names[] = {"btnData", "btnHelp", "btnConfig"};
    return child<QToolButton>(names[page]);
}

void tst_Frame::constructedState()
{
    auto *stack = child<QStackedWidget>("stackedWidget");
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(navButton(0)->isChecked());
    QVERIFY(!navButton(1)->isChecked());
    QVERIFY(!navButton(2)->isChecked());

    QCOMPARE(window->windowTitle(), QString("TessamoV1.2"));
    QCOMPARE(child<QLabel>("labTitle")->text(), QString("TessamoV1.2"));
    QCOMPARE(child<QLabel>("labTitle")->font().pixelSize(), 25);

    // Masking off the window type bits leaves only the hint flags. They are compared as one
    // number, so an extra hint fails just as a missing one does.
    QCOMPARE(int(window->windowFlags() & ~Qt::WindowType_Mask), 0xE800);
    // property() gives an invalid QVariant for a name that was never set, and that converts to
    // false or to an empty string. A missing property therefore fails these checks too.
    QCOMPARE(window->property("form").toBool(), true);
    QCOMPARE(window->property("canMove").toBool(), true);
    QCOMPARE(child<QWidget>("widgetTitle")->property("form").toString(), QString("title"));
    QCOMPARE(child<QWidget>("widgetTop")->property("nav").toString(), QString("top"));

    for (int page = 0; page < 3; ++page) {
        QToolButton *button = navButton(page);
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QCOMPARE(button->minimumWidth(), 85);
        QVERIFY(button->isCheckable());
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }

    QCOMPARE(searchTextAtConstruction, QString("等待连接..."));
    QCOMPARE(child<QLabel>("connect_icon_label")->styleSheet(),
             QString("background-image:url(:/mypic/disconnect.png)"));
    QVERIFY(!child<QPushButton>("setParaButton")->isEnabled());

    QVERIFY(!Access::linkUp(*window));
    QCOMPARE(Access::scanCount(*window), 0);
    // The port and these two timers are still null in a new window. Tests that use the poll timer
    // must call fakeLink() before they fetch it.
    QVERIFY(!Access::serialPort(*window));
    QVERIFY(!Access::rxIdleTimer(*window));
    QVERIFY(!Access::pollTimer(*window));
    QVERIFY(Access::scanTimer(*window)->isActive());
    QCOMPARE(Access::scanTimer(*window)->interval(), 1000);
    // As a child of the window the timer is deleted with it, so no search tick can reach a window
    // that is gone.
    QCOMPARE(Access::scanTimer(*window)->parent(), window.get());
}

void tst_Frame::startUpPlacementHoldsWhenShown()
{
    // As start-up does it, with its font and style sheet: resized and centred, then shown.
    // Had show() still grown the window to its layout's minimum, it would sit off centre,
    // and some window managers lose track of where a window resized that late is.
    const QFont font = QApplication::font();
    const QPalette palette = QApplication::palette();
    // Font, palette and style sheet belong to the whole application, so they are put back even
    // when a failed check returns early. The guard is declared before fresh and so runs after
    // fresh is destroyed: the window never sees the settings change back.
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(palette);
        QApplication::setFont(font);
    });
    QtHelper::setAppFont(12);
    QtHelper::loadStyleSheet(":/qss/blacksoft.css");
    // Makes sure the sheet was really loaded. Without it the layout's minimum would be worked out
    // for an unstyled window and the placement check would prove little.
    QVERIFY(!qApp->styleSheet().isEmpty());

    frmMain fresh;
    fresh.setPortSource([] { return QList<PortCandidate>(); });
    WindowStartup::placeWindow(fresh);
    const QRect placed = fresh.geometry();
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(fresh.geometry(), placed);
    // The layout's minimum was already in force: it was the size centred.
    QCOMPARE(placed.size(), fresh.minimumSize().expandedTo(QSize(800, 600)));
}

void tst_Frame::topLeftInside_data()
{
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("kept");

    // QRect's right and bottom are the last pixels inside it, one less than position plus size: 0
    // + 1280 - 1 = 1279 and 30 + 770 - 1 = 799. That is where the "past the right and bottom" row
    // must end up.
    const QRect panelled(0, 30, 1280, 770); // a top panel of 30 px
    QTest::newRow("inside stays") << QPoint(240, 100) << panelled << QPoint(240, 100);
    QTest::newRow("on the corner stays") << QPoint(0, 30) << panelled << QPoint(0, 30);
    QTest::newRow("above and left") << QPoint(-180, -170) << panelled << QPoint(0, 30);
    QTest::newRow("under the panel only") << QPoint(200, 10) << panelled << QPoint(200, 30);
    QTest::newRow("past the right and bottom")
        << QPoint(1400, 900) << panelled << QPoint(1279, 799);
    // The area need not start at zero: x = 1000 lies left of a monitor that begins at 1280, so it
    // is raised to 1280, while y = 0 is already inside.
    QTest::newRow("second monitor, left of it")
        << QPoint(1000, 0) << QRect(1280, 0, 1920, 1080) << QPoint(1280, 0);
    // A default QRect is empty and has no inside to move into, so even a negative point comes back
    // as it was.
    QTest::newRow("no area: unchanged") << QPoint(-5, -5) << QRect() << QPoint(-5, -5);
}

void tst_Frame::topLeftInside()
{
    QFETCH(QPoint, topLeft);
    QFETCH(QRect, area);
    QFETCH(QPoint, kept);
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the free function under test.
    QCOMPARE(::topLeftInside(topLeft, area), kept);
}

void tst_Frame::oversizedWindowKeepsItsTitleBarOnScreen_data()
{
    QTest::addColumn<QSize>("size");
    // The headless screen is 800 x 600: the window at its own size is already wider.
    QTest::newRow("its own size") << QSize(800, 600);
    QTest::newRow("twice its size, as with a scale factor of 2") << QSize(1640, 1200);
    QTest::newRow("taller only") << QSize(820, 900);
}

void tst_Frame::oversizedWindowKeepsItsTitleBarOnScreen()
{
    QFETCH(QSize, size);

    frmMain fresh;
    fresh.setPortSource([] { return QList<PortCandidate>(); });
    fresh.resize(size);
    QtHelper::centerOnScreen(&fresh);
    // Taken before the correction, because both the precondition and the expected position below
    // are worked out from it.
    const QPoint centred = fresh.pos();
    const QRect area = QtHelper::cursorScreenRect(true, false);
    QVERIFY(!area.isEmpty());
    // Centring alone puts a corner outside, or the row shows nothing.
    QVERIFY(centred.x() < area.left() || centred.y() < area.top());

    keepTopLeftOnScreen(&fresh);
    // Only a coordinate left of or above the area is raised; the other is kept. A 1640 x 1200
    // window centred on an 800 x 600 area at the origin has its corner at (-420, -300), which
    // becomes (0, 0).
    const QPoint expected(qMax(centred.x(), area.left()), qMax(centred.y(), area.top()));
    QCOMPARE(fresh.pos(), expected);
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    // Checked again once shown, since showing a window can still move it.
    QCOMPARE(fresh.frameGeometry().topLeft(), expected);
    QVERIFY(area.contains(fresh.frameGeometry().topLeft()));
    // The title bar's left end, where a drag would start, is on the screen.
    const QWidget *title = namedChild<QWidget>(&fresh, "widgetTitle");
    QVERIFY(area.contains(title->mapToGlobal(QPoint(1, 1))));
}

void tst_Frame::windowStyleSheet()
{
    // The literals join into one string with no line breaks or spaces between them. The whole text
    // is compared, so the order of the rules counts as well as their values.
    const QString expected = QStringLiteral(
        "QComboBox::drop-down,QDateEdit::drop-down,QTimeEdit::drop-down,"
        "QDateTimeEdit::drop-down{width:20px;}"
        "QComboBox::down-arrow,QDateEdit[calendarPopup=\"true\"]::down-arrow,"
        "QTimeEdit[calendarPopup=\"true\"]::down-arrow,"
        "QDateTimeEdit[calendarPopup=\"true\"]::down-arrow{width:10px;height:10px;right:2px;}"
        "QRadioButton::indicator{width:15px;height:15px;}"
        "QCheckBox::indicator,QGroupBox::indicator,QTreeWidget::indicator,"
        "QListWidget::indicator{width:13px;height:13px;}"
        "QScrollBar:horizontal{min-height:12px;border-radius:6px;}"
        "QScrollBar::handle:horizontal{border-radius:6px;}"
        "QScrollBar:vertical{min-width:12px;border-radius:6px;}"
        "QScrollBar::handle:vertical{border-radius:6px;}");
    QCOMPARE(window->styleSheet(), expected);
}

void tst_Frame::titleGlyphs()
{
    struct Glyph
    {
        const char *name;
        ushort code;
        int pixelSize;
    };
    const Glyph glyphs[]
        = {{"labIco", 0xF240, 35}, {"btnMenu_Min", 0xF068, 12}, {"btnMenu_Close", 0xF00D, 12}};
    // The text is read as a property so that labels and buttons can share one loop. It must be
    // exactly one character, from Unicode's private use area, which only shows as an icon in a
    // font that defines it.
    for (const Glyph &glyph : glyphs) {
        QWidget *widget = child<QWidget>(glyph.name);
        const QString text = widget->property("text").toString();
        QCOMPARE(text, QString(QChar(glyph.code)));
        QCOMPARE(widget->font().pixelSize(), glyph.pixelSize);
    }
}

void tst_Frame::navigation_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("page");

    QTest::newRow("status") << QList<int> {1} << 1;
    QTest::newRow("parameters") << QList<int> {2} << 2;
    QTest::newRow("parameters then connection") << QList<int> {2, 0} << 0;
    // A checkable button on its own would be switched off by the second click. This row makes sure
    // the button of the current page stays down.
    QTest::newRow("status clicked twice stays checked") << QList<int> {1, 1} << 1;
    QTest::newRow("connection while shown") << QList<int> {0} << 0;
}

void tst_Frame::navigation()
{
    QFETCH(QList<int>, clicks);
    QFETCH(int, page);

    for (int target : clicks)
        QTest::mouseClick(navButton(target), Qt::LeftButton);

    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), page);
    // Checks the two other buttons as well, so that exactly one is down after any sequence of
    // clicks.
    for (int other = 0; other < 3; ++other)
        QCOMPARE(navButton(other)->isChecked(), other == page);
}

void tst_Frame::unknownButtonTextKeepsPage()
{
    QTest::mouseClick(navButton(2), Qt::LeftButton);
    // Navigation goes by the button's text, not by which button it is.
    navButton(1)->setText("帮助");
    // The new text matches no page, so the stack stays on page 2 while the checked state still
    // moves to the clicked button. Starting from page 2 rather than 0 means a fall back to the
    // first page would be noticed.
    QTest::mouseClick(navButton(1), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 2);
    QVERIFY(navButton(1)->isChecked());
    QVERIFY(!navButton(2)->isChecked());

    // The reverse case: button 0 carries the status page's text and must open page 1 instead of
    // its usual page 0.
    navButton(0)->setText("状态信息");
    QTest::mouseClick(navButton(0), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
}

void tst_Frame::pollRule_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("polling");

    // Together the rows say that entering the status page starts polling only with both a link and
    // reading on, and that leaving it for either other page stops it.
    QTest::newRow("reading, linked: enter status") << true << true << 0 << 1 << true;
    QTest::newRow("reading, linked: status to connection") << true << true << 1 << 0 << false;
    QTest::newRow("reading, linked: status to parameters") << true << true << 1 << 2 << false;
    QTest::newRow("not reading: enter status") << true << false << 0 << 1 << false;
    QTest::newRow("not linked: enter status") << false << true << 2 << 1 << false;
}

void tst_Frame::pollRule()
{
    QFETCH(bool, linked);
    QFETCH(bool, reading);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, polling);

    // The starting page is entered before the link is faked, so this click cannot start polling by
    // itself.
    QTest::mouseClick(navButton(from), Qt::LeftButton);
    Access::fakeLink(*window, linked, reading);
    QTimer *poll = Access::pollTimer(*window);
    // Starting on the status page, the timer has to be started by hand to stand for polling under
    // way. Otherwise the rows that leave the page would find it stopped anyway and pass without
    // testing anything.
    if (from == 1 && linked && reading)
        poll->start(2000);

    QTest::mouseClick(navButton(to), Qt::LeftButton);
    QCOMPARE(poll->isActive(), polling);
    if (polling)
        QCOMPARE(poll->interval(), 2000);
    Access::fakeLink(*window, false, false);
}

void tst_Frame::reenteringStatusPageRestartsInterval()
{
    Access::fakeLink(*window, true, true);
    QTimer *poll = Access::pollTimer(*window);
    QTest::mouseClick(navButton(1), Qt::LeftButton);
    QVERIFY(poll->isActive());
    // Lets more than 300 ms of the 2000 ms interval run off, so that a restarted timer can be told
    // from one that simply went on.
    QVERIFY(QTest::qWaitFor([&] { return poll->remainingTime() < 1700; }, 3000));

    // Restarted by the click: whatever time passed since then is all it may have lost.
    QElapsedTimer sinceClick;
    sinceClick.start();
    QTest::mouseClick(navButton(1), Qt::LeftButton);
    QVERIFY(poll->isActive());
    const int remaining = poll->remainingTime();
    // Without a restart fewer than 1700 ms were left at the click, and fewer still now, so the
    // check fails. After a restart about 2000 ms less the elapsed time remain, which leaves some
    // 200 ms of slack. The elapsed time is read after remaining, so a slow machine only loosens
    // the limit.
    QVERIFY2(remaining > 1800 - sinceClick.elapsed(), qPrintable(QString::number(remaining)));
    Access::fakeLink(*window, false, false);
}

void tst_Frame::navigationLeavesForeignPollTimerAlone()
{
    // Reading off: a running timer (whatever started it) is neither stopped nor restarted.
    Access::fakeLink(*window, true, false);
    QTimer *poll = Access::pollTimer(*window);
    // An interval unlike the usual 2000 ms, so that a restart by the window would show in
    // interval() even though the timer is still active.
    poll->start(1234);
    // Enters the status page, leaves it, visits the parameters and enters it again, so both the
    // starting and the stopping side of the rule are tried.
    for (int page : {1, 0, 2, 1})
        QTest::mouseClick(navButton(page), Qt::LeftButton);
    QVERIFY(poll->isActive());
    QCOMPARE(poll->interval(), 1234);
    Access::fakeLink(*window, false, false);
}

void tst_Frame::doubleClickMaximisesAndRestores()
{
    QWidget *title = child<QWidget>("widgetTitle");
    window->move(40, 30);
    const QRect before = window->geometry();
    // Sends press, move and release to the window itself. The move event is built by hand so that
    // it reports the left button as held, and it carries the global position next to the local
    // one.
    auto drag = [this](QPoint from, QPoint to) {
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(window->mapToGlobal(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &move);
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, to);
    };

    // A point of the title bar that no child covers.
    const QPoint free = child<QWidget>("widgetMenu")->geometry().topLeft() - QPoint(20, -5);
    // Subtracting QPoint(20, -5) goes 20 pixels left of the menu and 5 down. If a child lay there,
    // the double-click would be aimed at a spot that belongs to that child and not to the bare
    // title bar.
    QCOMPARE(title->childAt(free), nullptr);

    QTest::mouseDClick(title, Qt::LeftButton, Qt::NoModifier, free);
    // The available area of the cursor's screen, as far as the layout's minimum width
    // allows (the offscreen screen is only 800 pixels wide).
    const QRect screen = QtHelper::cursorScreenRect(true, false);
    QCOMPARE(window->pos(), screen.topLeft());
    // The width cannot go below the layout's minimum: with a screen 800 wide and a minimum of 820
    // the window is 820 wide and reaches past the right edge, while its corner stays at the
    // screen's.
    QCOMPARE(window->width(), qMax(screen.width(), window->minimumWidth()));
    QCOMPARE(window->height(), screen.height());
    QCOMPARE(window->property("canMove").toBool(), false);

    // Maximised: the drag filter must leave it in place.
    drag(QPoint(300, 300), QPoint(350, 340));
    QCOMPARE(window->pos(), screen.topLeft());

    QTest::mouseDClick(title, Qt::LeftButton, Qt::NoModifier, free);
    QCOMPARE(window->geometry(), before);
    QCOMPARE(window->property("canMove").toBool(), true);

    // Restored: it drags again.
    drag(QPoint(300, 300), QPoint(350, 340));
    // The window must move by exactly the pointer's path, 350 - 300 = 50 across and 340 - 300 = 40
    // down: from (40, 30) to (90, 70). The same drag left the maximised window where it was.
    QCOMPARE(window->pos(), before.topLeft() + QPoint(50, 40));
}

void tst_Frame::doubleClickOnButtonDoesNotMaximise()
{
    const QRect before = window->geometry();
    // Both buttons lie inside the window, so this shows that a double-click on them is not taken
    // for one on the title bar. canMove would turn false if it were, as the maximise test shows.
    QTest::mouseDClick(navButton(1), Qt::LeftButton);
    QTest::mouseDClick(child<QPushButton>("btnMenu_Min"), Qt::LeftButton);
    QCOMPARE(window->geometry(), before);
    QCOMPARE(window->property("canMove").toBool(), true);
}

void tst_Frame::minimise()
{
    QTest::mouseClick(child<QPushButton>("btnMenu_Min"), Qt::LeftButton);
    // Polled instead of checked once, because the window system may report the new state only
    // after some events have been handled.
    QTRY_VERIFY(window->isMinimized());
}

void tst_Frame::closeEndsEventLoop()
{
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // The zero timer fires only once exec() is running. Clicking directly would close the window
    // before there was a loop to end.
    QTimer::singleShot(0, this, [this] {
        QTest::mouseClick(child<QPushButton>("btnMenu_Close"), Qt::LeftButton);
    });
    // A guard, in case the close never ends the loop.
    QTimer guard;
    guard.setSingleShot(true);
    // 99 differs from the 0 of a normal quit, so a close that leaves the loop running fails the
    // comparison after five seconds and does not hang the test.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(lastClosed.count(), 1);
    // Closing only hides the window; the unique_ptr still owns it, so it can be asked here and is
    // destroyed in cleanup().
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(tst_Frame)
#include "tst_frame.moc"
