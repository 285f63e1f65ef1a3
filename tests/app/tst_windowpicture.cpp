// The README's picture of the window: tessamo-demo on an X server of the test's own, linked
// to tessamo-board answering the figures of docs/window-figures.json, on its status page
// after 读取. The committed picture must be what the window shows; after a change meant to
// alter it, TESSAMO_PAGES_WRITE=1 writes it anew (and fails, so that such a run never passes).

#include "harness/programs.h"
#include "harness/testfonts.h"
#include "harness/xclient.h"
#include "harness/xvfbserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Picture = QStringLiteral(TESSAMO_SOURCE_DIR "/docs/window.png");
const QString Figures = QStringLiteral(TESSAMO_SOURCE_DIR "/docs/window-figures.json");

// Whether the process has the terminal open: the window has linked to the board.
bool holds(qint64 pid, const QString &terminal)
{
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget() == terminal)
            return true;
    }
    return false;
}

// Who else holds the terminal by its lock file, for a failure's message.
QString lockHolder(const QString &terminal)
{
    QFile lock("/run/lock/LCK.." + terminal.mid(5).replace('/', '_'));
    if (!lock.open(QIODevice::ReadOnly))
        return QStringLiteral("no lock file");
    const QByteArray pid = lock.readAll().trimmed();
    QFile command("/proc/" + pid + "/cmdline");
    command.open(QIODevice::ReadOnly);
    return QStringLiteral("locked by process %1: %2")
        .arg(QString::fromLatin1(pid),
             QString::fromLocal8Bit(command.readAll().replace('\0', ' ')));
}

} // namespace

class tst_WindowPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusPage();

private:
    bool click(xcb_window_t window, int x, int y);

    TestFonts fonts;
    XvfbServer xvfb;
    std::unique_ptr<XClient> x;
    QTemporaryDir scratch;
};

void tst_WindowPicture::initTestCase()
{
    QVERIFY(scratch.isValid());
    QVERIFY(xvfb.start());
    x = std::make_unique<XClient>(xvfb.display());
    QVERIFY(x->isConnected());
}

// A click on the window through XTest, the pointer then put off it (no hover look).
bool tst_WindowPicture::click(xcb_window_t window, int x, int y)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromLatin1(xvfb.display()));
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool",
                  {"mousemove", "--window", QString::number(window), QString::number(x),
                   QString::number(y), "click", "1", "mousemove", "1279", "1023"});
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit
        && xdotool.exitCode() == 0;
}

void tst_WindowPicture::statusPage()
{
    const bool write = qEnvironmentVariableIsSet("TESSAMO_PAGES_WRITE");
    const QImage picture = QImage(Picture).convertToFormat(QImage::Format_RGB32);
    if (!write)
        QVERIFY2(!picture.isNull(), qPrintable("cannot read " + Picture));

    const QString link = scratch.filePath("board");
    ChildProcess board;
    board.setStandardOutputFile(QProcess::nullDevice());
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(TESSAMO_BOARD_PROGRAM, {"--figures", Figures, "--no-drift", "--link", link});
    QVERIFY(board.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).exists(), 20000);
    const QString terminal = QFileInfo(link).symLinkTarget();

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", QString::fromLatin1(xvfb.display()));
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("FONTCONFIG_FILE", QString::fromLatin1(fonts.configFile()));

    // The first status answer comes within a few hundred ms of 读取, the next poll 2 s after
    // it with another line in the page's log: a machine too busy to show the first answer
    // within that time is given another start.
    bool same = false;
    QImage shown;
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
        ChildProcess demo;
        demo.setProcessEnvironment(env);
        demo.setStandardOutputFile(QProcess::nullDevice());
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(TESSAMO_DEMO_PROGRAM, {"--port", link});
        QVERIFY(demo.waitForStarted());
        xcb_window_t window = XCB_NONE;
        QTRY_VERIFY_WITH_TIMEOUT((window = x->findWindow("TessamoV1.2")) != XCB_NONE, 20000);
        QVERIFY2(
            QTest::qWaitFor([&] { return holds(demo.processId(), terminal); }, 20000),
            qPrintable("the window has not linked to " + terminal + "; " + lockHolder(terminal)));

        QVERIFY(click(window, 348, 32)); // 状态信息
        QVERIFY(click(window, 716, 535)); // 读取
        if (write) {
            QTest::qWait(1000);
            shown = x->grab(window);
            break;
        }
        same = QTest::qWaitFor(
            [&] {
                shown = x->grab(window);
                return shown == picture;
            },
            1500);
    }
    if (write) {
        QVERIFY(shown.save(Picture));
        QFAIL(qPrintable("written: " + Picture + "; look at it before committing it"));
    }
    if (!same)
        shown.save(QDir::temp().filePath("tst_windowpicture.png"));
    QVERIFY2(same,
             "the window differs from docs/window.png; see tst_windowpicture.png in the temporary "
             "directory");
}

QTEST_GUILESS_MAIN(tst_WindowPicture)
#include "tst_windowpicture.moc"
