// The real tessamo on a real X server under a real window manager: where it appears, how
// it follows a title-bar drag, minimise, maximise by double-click and close. Positions are
// read from the X server and input goes in through XTest, as a user's would; every wait is
// on the server's state, polled against a deadline.
//
// The manager is openbox unless TESSAMO_TEST_WM names another (metacity, marco).

#include "harness/programs.h"
#include "harness/xclient.h"
#include "harness/xvfbserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace {

// Generous: under a loaded machine X, the window manager and Qt start slowly, but every
// wait ends as soon as the server shows the state.
constexpr int StartTimeoutMs = 60000;
constexpr int StateTimeoutMs = 20000;

constexpr int PollIntervalMs = 40;

const QSize ScreenSize(1280, 800);

// Checks the server's state until condition holds or timeoutMs have passed. Each check
// starts X clients, so on a loaded machine they are kept this far apart.
template<class Condition>
bool poll(Condition condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(PollIntervalMs);
    }
    return true;
}

QString windowManager()
{
    return qEnvironmentVariable("TESSAMO_TEST_WM", QStringLiteral("openbox"));
}

// Where the form puts things, relative to the window's top-right corner: the two 30-pixel
// window buttons inside the 1-pixel border, and a point of the title bar that only the
// title spacer covers (the navigation buttons end some 480 pixels from the left edge).
QPoint minimiseButton(const QRect &window)
{
    return QPoint(window.right() - 45, window.top() + 16);
}
QPoint closeButton(const QRect &window)
{
    return QPoint(window.right() - 15, window.top() + 16);
}
QPoint freeTitlePoint(const QRect &window)
{
    return QPoint(window.right() - 120, window.top() + 24);
}

QString describe(const QRect &r)
{
    if (r.isNull())
        return QStringLiteral("not viewable");
    return QStringLiteral("%1x%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// An Xvfb server on a free display with a window manager on it. margins > 0 gives openbox
// a reserved band on the top and left edges, as a panel would.
class Desktop
{
public:
    bool start(const QString &wm, int margins, QString *error)
    {
        if (!home.isValid()) {
            *error = QStringLiteral("no temporary directory");
            return false;
        }
        for (const char *program : {"Xvfb", "xdotool", "xprop", "xwininfo"}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                *error = QStringLiteral("%1 is missing: ./setup.sh test installs it").arg(program);
                return false;
            }
        }
        if (QStandardPaths::findExecutable(wm).isEmpty()) {
            *error = QStringLiteral("the window manager %1 is missing").arg(wm);
            return false;
        }

        if (!server.start(QStringLiteral("%1x%2x24")
                              .arg(ScreenSize.width())
                              .arg(ScreenSize.height())
                              .toLatin1(),
                          StartTimeoutMs)) {
            *error = server.error();
            return false;
        }
        x = std::make_unique<XClient>(server.display());
        if (!x->isConnected()) {
            *error = QStringLiteral("no connection to the X server");
            return false;
        }

        // Nothing of the user's desktop leaks in: own configuration and runtime directories.
        env = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR",
              "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI",
              "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath("config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

        if (margins > 0 && !writeOpenboxMargins(margins, error))
            return false;

        windowManager.setProcessEnvironment(env);
        windowManager.setProcessChannelMode(QProcess::MergedChannels);
        windowManager.start(wm, {"--sm-disable"});
        // A running manager announces itself on the root window.
        if (!poll(
                [this] {
                    return !running(windowManager)
                        || run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                               .contains(QLatin1String("window id"));
                },
                StartTimeoutMs)
            || !running(windowManager)) {
            *error = wm + QStringLiteral(" did not start: ")
                + QString::fromLocal8Bit(windowManager.readAll());
            return false;
        }
        if (margins > 0 && !poll([this] { return !workArea().isNull(); }, StateTimeoutMs)) {
            *error = QStringLiteral("no work area on the root window");
            return false;
        }
        return true;
    }

    // Runs an X client to its end and gives its standard output; a null string if it fails.
    QString run(const QString &program, const QStringList &args) const
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        if (!process.waitForFinished(StateTimeoutMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished();
            return QString();
        }
        const QByteArray out = process.readAllStandardOutput();
        return QString::fromLocal8Bit(out.isNull() ? QByteArray("") : out);
    }

    bool xdotool(const QStringList &args) const { return !run("xdotool", args).isNull(); }

    // The pointer's input, as a user's hand gives it. Each is one client, so that the
    // events reach the server back to back.
    bool click(const QPoint &at) const
    {
        return xdotool(
            {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    // Pressed at from, moved half-way and on by `by`, released there.
    bool drag(const QPoint &from, const QPoint &by) const
    {
        const QPoint half = from + by / 2;
        const QPoint to = from + by;
        return xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()),
                        "mousedown", "1", "mousemove", QString::number(half.x()),
                        QString::number(half.y()), "mousemove", QString::number(to.x()),
                        QString::number(to.y()), "mouseup", "1"});
    }
    // The four button events without xdotool's pauses in between: a double-click is judged
    // by the server's times of the two presses, and on a loaded machine every pause is a
    // chance to be scheduled out past the double-click interval.
    bool doubleClick(const QPoint &at) const
    {
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown",
                        "1", "mouseup", "1", "mousedown", "1", "mouseup", "1"});
    }

    // The area that is free of panels: the manager's work area within the screen, as the
    // tool's platform reads it. Null while the manager has not published one.
    QRect workArea() const
    {
        const QString out = run("xprop", {"-root", "-notype", "_NET_WORKAREA"});
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(out);
        if (!m.hasMatch())
            return QRect();
        const QRect area(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                         m.captured(4).toInt());
        return area & QRect(QPoint(0, 0), ScreenSize);
    }

    // The window's place on the root window and its size; null unless it is viewable.
    QRect geometry(const QString &window) const
    {
        const QString out = run("xwininfo", {"-id", window});
        if (!out.contains(QLatin1String("Map State: IsViewable")))
            return QRect();
        auto field = [&out](const char *name) {
            const QRegularExpressionMatch m
                = QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"))
                      .match(out);
            return m.hasMatch() ? m.captured(1).toInt() : 0;
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                     field("Height"));
    }

    // One pixel of the window's contents as the server holds them (0xRRGGBB); -1 if they
    // cannot be read or the point is outside the window.
    qint64 pixel(const QString &window, const QPoint &at) const
    {
        bool ok = false;
        const uint id = window.toUInt(&ok, 0);
        const QImage contents = ok ? x->grab(id) : QImage();
        if (!contents.valid(at))
            return -1;
        return contents.pixel(at) & 0xffffff;
    }

    // "Normal", "Iconic" or "Withdrawn", from the ICCCM state the manager keeps.
    QString wmState(const QString &window) const
    {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("window state: (\\w+)"))
                                              .match(run("xprop", {"-id", window, "WM_STATE"}));
        return m.hasMatch() ? m.captured(1) : QString();
    }

    QProcessEnvironment env;

private:
    static bool running(const QProcess &process) { return process.state() != QProcess::NotRunning; }

    // openbox's own configuration with its margins set, where openbox looks first.
    bool writeOpenboxMargins(int margins, QString *error)
    {
        QFile system(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        if (!system.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("no /etc/xdg/openbox/rc.xml");
            return false;
        }
        QString rc = QString::fromUtf8(system.readAll());
        rc.replace(QRegularExpression(QStringLiteral("<margins>.*</margins>"),
                                      QRegularExpression::DotMatchesEverythingOption),
                   QStringLiteral("<margins><top>%1</top><bottom>0</bottom><left>%1</left>"
                                  "<right>0</right></margins>")
                       .arg(margins));
        QDir().mkpath(home.filePath("config/openbox"));
        QFile own(home.filePath("config/openbox/rc.xml"));
        if (!own.open(QIODevice::WriteOnly) || own.write(rc.toUtf8()) < 0) {
            *error = QStringLiteral("cannot write the openbox configuration");
            return false;
        }
        return true;
    }

    QTemporaryDir home;
    XvfbServer server;
    std::unique_ptr<XClient> x; // after the server, so that it disconnects first
    ChildProcess windowManager;
};

} // namespace

class tst_Wm : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void cleanupTestCase();

    void startsCentred_data();
    void startsCentred();
    void dragsFollowThePointer();
    void minimiseIconifiesAndRestoreKeepsPlace();
    void doubleClickMaximisesAndRestores_data();
    void doubleClickMaximisesAndRestores();
    void closeButtonEndsTheTool();

private:
    // Make the desktop with a panel's margins (if any) the current one, starting it on first
    // use; every test starts the tool afresh on it, until its window is viewable and drawn.
    // They fail the test on any error.
    void startDesktop(int margins = 0);
    void startTool();
    // Both; false if either failed the test, or if this manager cannot give the desktop
    // those margins, which skips the test.
    bool startToolOn(int margins);
    // Ends the tool and waits until its window is gone from the server.
    void stopTool();
    // Polls the window's geometry until it equals expected; the last one seen if never.
    QRect waitForGeometry(const QRect &expected);
    QString toolOutput() { return QString::fromLocal8Bit(tool->readAll()); }

    // One server and manager per margin, shared by the tests: starting them costs far more
    // than starting the tool.
    std::map<int, std::unique_ptr<Desktop>> desktops;
    Desktop *desktop = nullptr;
    std::unique_ptr<ChildProcess> tool;
    QString window;
};

void tst_Wm::cleanup()
{
    if (tool && !window.isEmpty())
        stopTool();
    tool.reset();
    window.clear();
}

void tst_Wm::cleanupTestCase()
{
    // The tool before its server, so that it ends cleanly.
    tool.reset();
    desktop = nullptr;
    desktops.clear();
}

// The rows of the tests that run on the whole screen and beside a panel.
static void addPanelLayouts()
{
    QTest::addColumn<int>("margins");
    QTest::newRow("whole screen") << 0;
    QTest::newRow("beside a panel") << 40;
}

bool tst_Wm::startToolOn(int margins)
{
    if (margins > 0 && windowManager() != QLatin1String("openbox")) {
        QTest::qSkip("the panel's margins are set through openbox's configuration", __FILE__,
                     __LINE__);
        return false;
    }
    startDesktop(margins);
    if (QTest::currentTestFailed())
        return false;
    startTool();
    return !QTest::currentTestFailed();
}

void tst_Wm::startDesktop(int margins)
{
    desktop = nullptr;
    std::unique_ptr<Desktop> &slot = desktops[margins];
    if (!slot) {
        auto started = std::make_unique<Desktop>();
        QString error;
        QVERIFY2(started->start(windowManager(), margins, &error), qPrintable(error));
        slot = std::move(started);
    }
    desktop = slot.get();
    // The pointer picks the screen the window is centred on; put it in a known place.
    QVERIFY(desktop->xdotool({"mousemove", QString::number(ScreenSize.width() / 2),
                              QString::number(ScreenSize.height() / 2)}));
}

void tst_Wm::startTool()
{
    QProcessEnvironment env = desktop->env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    tool = std::make_unique<ChildProcess>();
    tool->setProcessEnvironment(env);
    tool->setProcessChannelMode(QProcess::MergedChannels);
    tool->start(QStringLiteral(TESSAMO_PROGRAM), QStringList());

    window.clear();
    QVERIFY2(poll(
                 [this] {
                     if (tool->state() == QProcess::NotRunning)
                         return true;
                     const QStringList found
                         = desktop->run("xdotool", {"search", "--name", "^TessamoV1\\.2$"})
                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                     for (const QString &id : found) {
                         if (!desktop->geometry(id).isNull()) {
                             window = id;
                             return true;
                         }
                     }
                     return false;
                 },
                 StartTimeoutMs),
             "the tool's window never became viewable");
    QVERIFY2(!window.isEmpty(), qPrintable("the tool ended: " + toolOutput()));

    // The tool draws on a real server, and a user acts on a window they can see.
    const QRect at = desktop->geometry(window);
    const QPoint title = freeTitlePoint(QRect(QPoint(0, 0), at.size()));
    QVERIFY2(poll([&] { return desktop->pixel(window, title) > 0; }, StartTimeoutMs),
             "the title bar is never drawn");
}

void tst_Wm::stopTool()
{
    tool->stop();
    QVERIFY2(poll(
                 [this] {
                     return desktop->run("xwininfo", {"-id", window}).isNull();
                 },
                 StateTimeoutMs),
             "the window outlives the tool");
    window.clear();
}

QRect tst_Wm::waitForGeometry(const QRect &expected)
{
    QRect seen;
    const bool reached = poll(
        [&] {
            seen = desktop->geometry(window);
            return seen == expected;
        },
        StateTimeoutMs);
    Q_UNUSED(reached) // the caller compares what was seen, to name it
    return seen;
}

void tst_Wm::startsCentred_data()
{
    addPanelLayouts();
}

void tst_Wm::startsCentred()
{
    QFETCH(int, margins);
    if (!startToolOn(margins))
        return;

    const QRect area = desktop->workArea();
    QCOMPARE(area,
             QRect(margins, margins, ScreenSize.width() - margins, ScreenSize.height() - margins));

    // Centred for the size it really has, whatever that is, in the area free of panels.
    QRect seen;
    QRect expected;
    const bool centred = poll(
        [&] {
            seen = desktop->geometry(window);
            const QPoint topLeft(area.left() + (area.width() / 2 - seen.width() / 2),
                                 area.top() + (area.height() / 2 - seen.height() / 2));
            expected = QRect(topLeft, seen.size());
            return !seen.isNull() && seen == expected;
        },
        StateTimeoutMs);
    QVERIFY2(centred,
             qPrintable(QStringLiteral("window %1, centred would be %2")
                            .arg(describe(seen), describe(expected))));
    // The layout's minimum holds from the start: it is the size it was centred for.
    QVERIFY2(seen.width() >= 800 && seen.height() == 600, qPrintable(describe(seen)));
}

void tst_Wm::dragsFollowThePointer()
{
    startDesktop();
    if (QTest::currentTestFailed())
        return;

    // Two drags in a row, the first right after start: each moves the window by exactly
    // the pointer's way. How the first one goes has depended on how the manager's and the
    // tool's start-up interleave, so it is tried on a few starts.
    for (int start = 1; start <= 3; ++start) {
        startTool();
        if (QTest::currentTestFailed())
            return;
        QRect at = desktop->geometry(window);
        for (const QPoint distance : {QPoint(-90, 70), QPoint(130, -50)}) {
            QVERIFY(desktop->drag(freeTitlePoint(at), distance));
            const QRect expected = at.translated(distance);
            const QRect seen = waitForGeometry(expected);
            QVERIFY2(seen == expected,
                     qPrintable(QStringLiteral("start %1, dragged from %2 by (%3, %4): window "
                                               "%5, expected %6")
                                    .arg(start)
                                    .arg(describe(at))
                                    .arg(distance.x())
                                    .arg(distance.y())
                                    .arg(describe(seen), describe(expected))));
            at = seen;
        }
        stopTool();
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_Wm::minimiseIconifiesAndRestoreKeepsPlace()
{
    if (!startToolOn(0))
        return;

    const QRect before = desktop->geometry(window);
    QVERIFY(desktop->click(minimiseButton(before)));
    QTRY_COMPARE_WITH_TIMEOUT(desktop->wmState(window), QStringLiteral("Iconic"), StateTimeoutMs);
    QCOMPARE(desktop->geometry(window), QRect()); // unmapped

    // What a task bar does to bring it back.
    QVERIFY(desktop->xdotool({"windowactivate", window}));
    QTRY_COMPARE_WITH_TIMEOUT(desktop->wmState(window), QStringLiteral("Normal"), StateTimeoutMs);
    const QRect seen = waitForGeometry(before);
    QVERIFY2(seen == before,
             qPrintable(describe(seen) + " after restoring, " + describe(before) + " before"));
}

void tst_Wm::doubleClickMaximisesAndRestores_data()
{
    addPanelLayouts();
}

void tst_Wm::doubleClickMaximisesAndRestores()
{
    QFETCH(int, margins);
    if (!startToolOn(margins))
        return;

    // Somewhere else than where it started, so that restoring has a place to go back to.
    QRect before = desktop->geometry(window);
    QVERIFY(desktop->drag(freeTitlePoint(before), QPoint(-60, 30)));
    const QRect moved = waitForGeometry(before.translated(-60, 30));
    QCOMPARE(moved, before.translated(-60, 30));
    before = moved;

    const QRect area = desktop->workArea();
    QVERIFY(desktop->doubleClick(freeTitlePoint(before)));
    QRect seen = waitForGeometry(area);
    QVERIFY2(seen == area,
             qPrintable("maximised: " + describe(seen) + ", the free area " + describe(area)));

    QVERIFY(desktop->doubleClick(freeTitlePoint(area)));
    seen = waitForGeometry(before);
    QVERIFY2(seen == before,
             qPrintable("restored: " + describe(seen) + ", before maximising " + describe(before)));
}

void tst_Wm::closeButtonEndsTheTool()
{
    if (!startToolOn(0))
        return;

    QVERIFY(desktop->click(closeButton(desktop->geometry(window))));
    QVERIFY2(tool->waitForFinished(StateTimeoutMs), "the tool is still running");
    QCOMPARE(tool->exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool->exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_Wm)
#include "tst_wm.moc"
