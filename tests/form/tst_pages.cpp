// What the window's pages look like, pixel for pixel, against committed pictures: the
// connection page of a window that has not found the board, and the status and parameter
// pages after a read from a simulated module with fixed values. The pictures are what the
// platform shows (read back from its window, not rendered again), so a change in how the
// window is set up that reaches the screen shows here.
//
// Headless by default; with TESSAMO_PAGES_XVFB set the test starts an X server of its own
// and runs on it (with or without the X server's OpenGL, as QT_XCB_GL_INTEGRATION says).
// TESSAMO_PAGES_WRITE=1 writes the pictures anew instead of comparing (then fails, so that
// such a run is never taken for a pass).

#include "form/windowstartup.h"
#include "harness/linkedwindow.h"
#include "harness/testfonts.h"
#include "harness/xvfbserver.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QWindow>

#include <cstdio>

using Access = FrmMainTestAccess;

namespace {

enum class Page { Connection, Status, Parameters };

LinkFrame::StatusRecord fixedStatus()
{
    LinkFrame::StatusRecord s;
    s.cellCount = 5; // the sixth row is hidden
    s.cellMv = {3701, 3699, 3712, 3688, 3705, 0};
    s.totalMv = 18505;
    s.packMv = 18490;
    s.currentMa = -1250;
    s.actualCapacityMah = 9600;
    s.remainingCapacityMah = 6240;
    s.cycleCount = 128;
    s.stateOfCharge = 65;
    s.temperatureDeci = 253;
    return s;
}

// A new board's configuration, for a pack of five cells.
ParamTable::ConfigRecord fixedConfig()
{
    ParamTable::ConfigRecord c = SimBoard::defaultConfig();
    c.cellCount = 5;
    return c;
}

// What the platform has on screen for the window.
QImage onScreen(QWidget *window)
{
    QScreen *screen = window->windowHandle()->screen();
    return screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QString differences(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QString("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    int count = 0;
    QRect box;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return QString("%1 pixels differ within %2,%3 %4x%5")
        .arg(count)
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

} // namespace

Q_DECLARE_METATYPE(Page)

class tst_Pages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pages_data();
    void pages();

private:
    void prepare(LinkedWindow &fixture, Page page);
};

void tst_Pages::initTestCase()
{
    // The pointer stays off the window: no hover look on any widget.
    if (QGuiApplication::platformName() == "xcb")
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    // As start-up makes them, in its order.
    WindowStartup::configureApplication();
}

void tst_Pages::pages_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QString>("picture");
    QTest::newRow("connection, no board yet") << Page::Connection << "connection.png";
    QTest::newRow("status after a read") << Page::Status << "status.png";
    QTest::newRow("parameters after a read") << Page::Parameters << "parameters.png";
}

void tst_Pages::prepare(LinkedWindow &fixture, Page page)
{
    frmMain &window = *fixture.window;
    // Passes run when the test says so: the waiting text must not count on its own.
    Access::scanTimer(window)->stop();
    if (page == Page::Connection)
        return;

    SimBoard *board = fixture.addBoard();
    board->setStatus(fixedStatus());
    board->setConfig(fixedConfig());
    QVERIFY(fixture.linkNow());
    Access::scanTimer(window)->stop();
    if (page == Page::Status) {
        fixture.showPage("btnHelp");
        fixture.click("readButton");
        QTRY_VERIFY(fixture.log("readPageBrowser").endsWith("读取成功"));
        Access::pollTimer(window)->stop(); // one answer shown, no further polls
    } else {
        fixture.showPage("btnConfig");
        fixture.click("readParaButton");
        QTRY_VERIFY(fixture.log("writeBrowser").endsWith("配置读取成功"));
    }
}

void tst_Pages::pages()
{
    QFETCH(Page, page);
    QFETCH(QString, picture);

    LinkedWindow fixture; // placed as start-up places it
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    prepare(fixture, page);
    if (QTest::currentTestFailed())
        return;

    const QString golden = QString(TESSAMO_GOLDEN_DIR) + "/" + picture;
    if (qEnvironmentVariableIntValue("TESSAMO_PAGES_WRITE")) {
        QTest::qWait(500); // a tool run by hand, not a check: let every paint land
        QVERIFY(onScreen(fixture.window.get()).save(golden));
        QFAIL(qPrintable("written " + golden + ": look at it, then commit it"));
    }

    const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!expected.isNull(), qPrintable("no picture " + golden));
    QImage actual;
    // Painting follows the changes through the event loop; wait for it to settle on the
    // expected picture, and show what it settled on otherwise.
    const bool same = QTest::qWaitFor(
        [&] {
            actual = onScreen(fixture.window.get());
            return actual == expected;
        },
        5000);
    if (!same) {
        const QString saved = QDir::temp().filePath(
            QString("tst_pages-%1-%2").arg(QGuiApplication::platformName(), picture));
        actual.save(saved);
        QFAIL(qPrintable(
            QString("%1 (what was shown: %2)").arg(differences(actual, expected), saved)));
    }
}

int main(int argc, char *argv[])
{
    TestFonts fonts;
    XvfbServer xvfb;
    if (qEnvironmentVariableIsSet("TESSAMO_PAGES_XVFB")) {
        if (!xvfb.start()) {
            std::fprintf(stderr, "tst_pages: Xvfb did not start\n");
            return 1;
        }
        qunsetenv("QT_QPA_PLATFORM");
        qputenv("DISPLAY", xvfb.display());
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // The committed pictures are headless ones: run so from a shell too, display or not.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    WindowStartup::prepareApplication();
    QApplication app(argc, argv);
    tst_Pages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pages.moc"
