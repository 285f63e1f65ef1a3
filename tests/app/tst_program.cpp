// tessamo as a process on an X server of the test's own: it leaves the X server's OpenGL
// alone unless the user chose otherwise, its window shows the connection page exactly as
// the committed picture has it, with OpenGL or without, and the window programs start
// without a word on standard error.

#include "harness/programs.h"
#include "harness/testfonts.h"
#include "harness/xclient.h"
#include "harness/xvfbserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Whether the process has the platform's GLX integration mapped.
bool mapsGlIntegration(qint64 pid)
{
    QFile maps(QString("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqxcb-glx-integration");
}

} // namespace

class tst_Program : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void glIntegration_data();
    void glIntegration();
    void startsQuietly_data();
    void startsQuietly();

private:
    TestFonts fonts;
    XvfbServer xvfb;
    std::unique_ptr<XClient> x;
};

void tst_Program::initTestCase()
{
    QVERIFY(xvfb.start());
    x = std::make_unique<XClient>(xvfb.display());
    QVERIFY(x->isConnected());
    // Off the window, which is centred: no hover look.
    x->movePointer(1279, 1023);
}

void tst_Program::glIntegration_data()
{
    QTest::addColumn<bool>("userSetsIt");
    QTest::addColumn<QByteArray>("userValue");
    QTest::addColumn<bool>("glMapped");
    QTest::newRow("not set: off") << false << QByteArray() << false;
    QTest::newRow("set by the user: kept") << true << QByteArray("xcb_glx") << true;
    QTest::newRow("set empty by the user: Qt's own choice") << true << QByteArray() << true;
}

void tst_Program::glIntegration()
{
    QFETCH(bool, userSetsIt);
    QFETCH(QByteArray, userValue);
    QFETCH(bool, glMapped);

    const QImage golden = QImage(QString(TESSAMO_GOLDEN_DIR) + "/connection.png")
                              .convertToFormat(QImage::Format_RGB32);
    QVERIFY(!golden.isNull());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("QT_XCB_GL_INTEGRATION");
    if (userSetsIt)
        env.insert("QT_XCB_GL_INTEGRATION", QString::fromLatin1(userValue));
    env.insert("DISPLAY", QString::fromLatin1(xvfb.display()));
    env.insert("FONTCONFIG_FILE", QString::fromLatin1(fonts.configFile()));

    // The waiting text starts counting at the first discovery pass, a second after the
    // window is built; a machine too busy to show the window within that second is given
    // another start.
    bool same = false;
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
        QProcess tessamo;
        tessamo.setProcessEnvironment(env);
        tessamo.setProcessChannelMode(QProcess::ForwardedChannels);
        tessamo.start(TESSAMO_BINARY, QStringList());
        QVERIFY(tessamo.waitForStarted());

        xcb_window_t window = XCB_NONE;
        QVERIFY(QTest::qWaitFor([&] { return (window = x->findWindow("TessamoV1.2")); }, 20000));
        QCOMPARE(mapsGlIntegration(tessamo.processId()), glMapped);
        QImage shown;
        same = QTest::qWaitFor(
            [&] {
                shown = x->grab(window);
                return shown == golden;
            },
            2000);
        if (!same)
            shown.save(QDir::temp().filePath("tst_program-connection.png"));
        stopProgram(tessamo, 5000);
    }
    QVERIFY2(same,
             "the window differs from the picture; see tst_program-connection.png in the "
             "temporary directory");
}

void tst_Program::startsQuietly_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("tessamo") << TESSAMO_BINARY;
    QTest::newRow("tessamo-demo") << TESSAMO_DEMO_PROGRAM;
}

void tst_Program::startsQuietly()
{
    QFETCH(QString, program);

    // A session's runtime directory, whose absence Qt would rightly mention.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("QT_LOGGING_RULES");
    env.insert("DISPLAY", QString::fromLatin1(xvfb.display()));
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("FONTCONFIG_FILE", QString::fromLatin1(fonts.configFile()));

    QProcess started;
    started.setProcessEnvironment(env);
    started.start(program, QStringList());
    QVERIFY(started.waitForStarted());
    // The form is built and connected before the window is shown.
    QVERIFY(QTest::qWaitFor([&] { return x->findWindow("TessamoV1.2") != XCB_NONE; }, 20000));
    stopProgram(started, 5000);
    QCOMPARE(started.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(started.readAllStandardError()), QString());
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
