/*
 * Checks how AppInit drags widgets whose canMove property is true by filtering the application's
 * mouse events. The tests build events from global coordinates and send them to a Target, whose
 * counters show what got past the filter and whose position shows what the drag did. Qt Test runs
 * the slots in declaration order, and the order matters: the first expects no instance, the second
 * ends by calling start(), and the later ones need the filter running. Drag state outlives a test,
 * so those that begin a drag also send a release before they end.
 */
#include "core_helper/appinit.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts the mouse events that get past the application's filters.
class Target : public QWidget
{
public:
    int presses = 0;
    int releases = 0;
    int moves = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
    void mouseMoveEvent(QMouseEvent *) override { ++moves; }
};

// The local position comes from the widget's current pos(), so it still agrees with the global one
// after a drag has moved the widget: global (300, 300) on a widget at (100, 100) gives local (200,
// 200).
void send(QWidget *widget, QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    // Qt's buttons() is the state after the event, so a release reports nothing held. A move
    // reports the held button here, but NoButton as its own button.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(global - widget->pos()), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
    // sendEvent() runs the application's event filters and then the handler before it returns, so
    // callers can check counters and positions at once, and the event can live on the stack.
    QApplication::sendEvent(widget, &event);
}

void press(QWidget *w, QPoint global, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, global, button);
}
void release(QWidget *w, QPoint global, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonRelease, global, button);
}
void moveTo(QWidget *w, QPoint global)
{
    send(w, QEvent::MouseMove, global, Qt::LeftButton);
}

} // namespace

class tst_AppInit : public QObject
{
    Q_OBJECT

private slots:
    // Must run first: nothing may have created the instance yet.
    void instanceFromManyThreads()
    {
        constexpr int threadCount = 8;
        std::atomic<bool> go {false};
        // Sized up front, so each thread writes its own element without a lock and the vector
        // never reallocates under them.
        std::vector<AppInit *> seen(threadCount, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&go, &seen, i] {
                // The threads spin here until all have been started, which makes their first calls
                // to instance() overlap as much as possible.
                while (!go.load()) {
                    std::this_thread::yield();
                }
                seen[i] = AppInit::instance();
            });
        }
        go = true;
        // Joining comes before the checks for two reasons: it makes the writes to seen visible
        // here, and a failing check returns early, which must not destroy a thread that is still
        // joinable.
        for (auto &thread : threads) {
            thread.join();
        }
        AppInit *first = seen.front();
        QVERIFY(first);
        for (AppInit *p : seen) {
            QCOMPARE(p, first);
        }
        QCOMPARE(AppInit::instance(), first);
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(first->metaObject()->className(), "AppInit");
        // Created off the GUI thread, it still lives where the application's events are.
        QCOMPARE(first->thread(), qApp->thread());
    }

    void noDragBeforeStart()
    {
        Target widget;
        widget.setProperty("canMove", true);
        widget.move(100, 100);
        press(&widget, QPoint(150, 120));
        moveTo(&widget, QPoint(300, 300));
        release(&widget, QPoint(300, 300));
        QCOMPARE(widget.pos(), QPoint(100, 100));
        // With no filter active the move reaches the widget, even though it is movable and was
        // pressed.
        QCOMPARE(widget.moves, 1);

        // The drag tests below depend on this call; it comes last so that the checks above see the
        // state before it.
        AppInit::instance()->start();
    }

    void leftPressDrags()
    {
        Target widget;
        widget.setProperty("canMove", true);
        widget.setGeometry(100, 100, 200, 150);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // Read back after showing, since the window system may place the window somewhere other
        // than the requested position.
        const QPoint start = widget.pos();

        press(&widget, start + QPoint(50, 20));
        QCOMPARE(widget.pos(), start);
        QCOMPARE(widget.presses, 1);

        // The press fixed the grab point at (50, 20) inside the widget, so the new position is the
        // cursor minus that: (150, 90) gives (100, 70), and (-10, -40) gives (-60, -60).
        moveTo(&widget, start + QPoint(150, 90));
        QCOMPARE(widget.pos(), start + QPoint(100, 70));
        moveTo(&widget, start + QPoint(-10, -40));
        QCOMPARE(widget.pos(), start + QPoint(-60, -60));
        QCOMPARE(widget.moves, 0); // consumed by the filter
        QCOMPARE(widget.size(), QSize(200, 150));

        release(&widget, start + QPoint(-10, -40));
        QCOMPARE(widget.releases, 1);
        // After the release a move leaves the position alone and reaches the widget again, which
        // makes it the first one counted.
        moveTo(&widget, start + QPoint(400, 400));
        QCOMPARE(widget.pos(), start + QPoint(-60, -60));
        QCOMPARE(widget.moves, 1);
    }

    void otherButtonsStartNoDrag_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
        QTest::newRow("back") << int(Qt::BackButton);
    }
    // The button is still held during the move, so this shows that the filter goes by which button
    // was pressed, not by whether one is down.
    void otherButtonsStartNoDrag()
    {
        QFETCH(int, button);
        Target widget;
        widget.setProperty("canMove", true);
        widget.move(100, 100);
        press(&widget, QPoint(150, 120), Qt::MouseButton(button));
        moveTo(&widget, QPoint(250, 220));
        QCOMPARE(widget.pos(), QPoint(100, 100));
        QCOMPARE(widget.presses, 1);
        QCOMPARE(widget.moves, 1);
    }

    void anyReleaseEndsDrag_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }
    // The grab point is (10, 10), so the move to (120, 130) puts the widget at (110, 120). After
    // the release the second move must change nothing and be the only one counted, whichever
    // button was released.
    void anyReleaseEndsDrag()
    {
        QFETCH(int, button);
        Target widget;
        widget.setProperty("canMove", true);
        widget.move(100, 100);
        press(&widget, QPoint(110, 110));
        moveTo(&widget, QPoint(120, 130));
        QCOMPARE(widget.pos(), QPoint(110, 120));
        release(&widget, QPoint(120, 130), Qt::MouseButton(button));
        QCOMPARE(widget.releases, 1);
        moveTo(&widget, QPoint(300, 300));
        QCOMPARE(widget.pos(), QPoint(110, 120));
        QCOMPARE(widget.moves, 1);
    }

    void unmovableNeverTouched_data()
    {
        QTest::addColumn<QVariant>("canMove"); // invalid: no property at all
        QTest::addColumn<bool>("otherWindowPressed");
        QTest::newRow("no property") << QVariant() << false;
        QTest::newRow("canMove false") << QVariant(false) << false;
        QTest::newRow("canMove 0") << QVariant(0) << false;
        QTest::newRow("no property, drag pending elsewhere") << QVariant() << true;
        QTest::newRow("canMove false, drag pending elsewhere") << QVariant(false) << true;
    }
    void unmovableNeverTouched()
    {
        QFETCH(QVariant, canMove);
        QFETCH(bool, otherWindowPressed);
        Target movable;
        movable.setProperty("canMove", true);
        movable.move(500, 500);
        Target widget;
        // An invalid variant stands for a widget on which the property was never set. The check on
        // dynamicPropertyNames() below then proves that the filter doesn't add it.
        if (canMove.isValid()) {
            widget.setProperty("canMove", canMove);
        }
        widget.move(100, 100);

        // Leaves a drag pending from another window, so the moves below meet a set drag flag and
        // only the widget's own property can keep it in place.
        if (otherWindowPressed) {
            press(&movable, QPoint(510, 510));
        }
        press(&widget, QPoint(150, 120));
        moveTo(&widget, QPoint(250, 220));
        release(&widget, QPoint(250, 220));
        moveTo(&widget, QPoint(260, 230));

        QCOMPARE(widget.pos(), QPoint(100, 100));
        QCOMPARE(movable.pos(), QPoint(500, 500));
        QCOMPARE(widget.presses, 1);
        QCOMPARE(widget.releases, 1);
        QCOMPARE(widget.moves, 2);
        QCOMPARE(widget.dynamicPropertyNames().contains("canMove"), canMove.isValid());
        // Ends the drag that the last two rows leave pending, so it can't leak into the next row
        // or test.
        release(&movable, QPoint(510, 510));
    }

    // The press position and the drag flag are one pair for all windows.
    void dragStateIsShared()
    {
        Target a;
        a.setProperty("canMove", true);
        a.move(100, 100);
        Target b;
        b.setProperty("canMove", true);
        b.move(400, 300);

        press(&a, QPoint(150, 120));
        moveTo(&b, QPoint(460, 330)); // b follows a's offset (50, 20)
        QCOMPARE(b.pos(), QPoint(410, 310));
        press(&b, QPoint(420, 315)); // a new press takes over the offset
        moveTo(&b, QPoint(500, 500));
        QCOMPARE(b.pos(), QPoint(490, 495));
        QCOMPARE(a.pos(), QPoint(100, 100));
        release(&a, QPoint(0, 0)); // a release anywhere movable ends it
        moveTo(&b, QPoint(700, 700));
        QCOMPARE(b.pos(), QPoint(490, 495));
        QCOMPARE(b.moves, 1);
    }

    void movableNonWidgetPassesOn()
    {
        Target widget;
        widget.setProperty("canMove", true);
        // Starts a drag first, so the move below arrives while one is pending. The object claims
        // to be movable but has no position to change, so the filter must return false and let the
        // event through.
        press(&widget, widget.pos());
        QObject object;
        object.setProperty("canMove", true);
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCOMPARE(AppInit::instance()->eventFilter(&object, &move), false);
        release(&widget, widget.pos());
    }
};

// Supplies a main() that creates the QApplication which the widgets and qApp need.
QTEST_MAIN(tst_AppInit)
#include "tst_appinit.moc"
