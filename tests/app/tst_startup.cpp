// The window programs started where they cannot show a window: one line that says what is
// missing and what to do, and exit code 1, instead of Qt's abort; --help and --version
// answer without a display.

#include <QLibraryInfo>
#include <QProcess>
#include <QtTest>

namespace {

// What one program run left behind. The defaults stand for a run that did not end in time or did
// not start: exit code -1 and normalExit false are values no test here accepts, so such a run
// fails its test instead of passing for a silent one.
struct Run
{
    int exitCode = -1;
    bool normalExit = false;
    QStringList out;
    QStringList err;
};

// Runs a program to its end, for at most 30 s, with exactly the environment given. Both streams
// are read after the end and cut into lines.
Run runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        // The second wait reaps the killed child, so that the QProcess is not destroyed while the
        // program still runs.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    // Skipping the empty parts drops the piece after the final newline: "a\n" gives one line, and
    // no output gives an empty list, which equals QStringList().
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// No display of any kind and no platform chosen: what a shell over ssh without -X has.
QProcessEnvironment withoutDisplay()
{
    // The rest of the environment stays, PATH among it, since the programs and the shell in
    // textOnly() still need it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    return env;
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void noDisplay_data();
    void noDisplay();
    void textOnly_data();
    void textOnly();
};

void tst_Startup::noDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display"); // empty: not set
    QTest::addColumn<QString>("wayland"); // WAYLAND_DISPLAY, empty: not set
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty: not set
    QTest::addColumn<QString>("said");

    const QString todo = "start it from a desktop session, over ssh -X, or as xvfb-run ";
    const QString none = ": no display to show the window on (DISPLAY is not set): ";
    // A display number no X server here listens on.
    const QString gone = "unix:9731";
    // Spells out the display of gone once more, so the two have to change together.
    const QString refused = ": cannot connect to the X display unix:9731: ";
    struct Program
    {
        QString path;
        QString name;
        QStringList args; // what it needs to get as far as its window
    };
    for (const auto &[program, name, args] :
         {Program {TESSAMO_BINARY, "tessamo", {}},
          Program {TESSAMO_DEMO_PROGRAM, "tessamo-demo", {}},
          Program {TESSAMO_STATION_PROGRAM, "tessamo-station", {"profile.json"}}}) {
        QTest::addRow("%s, no display", qPrintable(name))
            << program << name << args << QString() << QString() << QString()
            << name + none + todo + name;
        QTest::addRow("%s, a display nobody serves", qPrintable(name))
            << program << name << args << gone << QString() << QString()
            << name + refused + todo + name;
        // Asking for xcb by name must not lead past the check: the line is the same as with no
        // platform chosen.
        QTest::addRow("%s, X chosen, no display", qPrintable(name))
            << program << name << args << QString() << QString() << "xcb"
            << name + none + todo + name;
        QTest::addRow("%s, Wayland without Qt's Wayland platform", qPrintable(name))
            << program << name << args << QString() << "wayland-0" << QString()
            << name
                + ": no display to show the window on (DISPLAY is not set; for Wayland, Qt "
                  "needs the package qtwayland5): "
                + todo + name;
    }
}

void tst_Startup::noDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, platform);
    QFETCH(QString, said);

    // The Wayland row expects the hint to install a package, which only holds where the plugin
    // file is missing.
    if (!wayland.isEmpty()
        && QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                             + "/platforms/libqwayland-generic.so"))
        QSKIP("Qt's Wayland platform is installed here: Qt takes that session itself");
    // The three variables are already gone from this environment, so an empty column leaves its
    // variable unset rather than set to nothing.
    QProcessEnvironment env = withoutDisplay();
    if (!wayland.isEmpty())
        env.insert("WAYLAND_DISPLAY", wayland);
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    const Run run = runProgram(program, args, env);
    // Comes before the text so that an abort or a timeout is reported as such.
    QVERIFY2(run.normalExit, "the program did not end by itself");
    // Compares the whole of standard error: one further line, such as a warning from Qt, fails the
    // row.
    QCOMPARE(run.err, QStringList(said));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QStringList());
}

void tst_Startup::textOnly_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("firstLine");

    // Taken from the build, so the expected lines follow the project's version by themselves.
    const QString version = QStringLiteral(PROJECT_VERSION_TEXT);
    QTest::newRow("tessamo --version") << TESSAMO_BINARY << "--version"
                                       << "tessamo " + version;
    QTest::newRow("tessamo -v") << TESSAMO_BINARY << "-v"
                                << "tessamo " + version;
    QTest::newRow("tessamo --help") << TESSAMO_BINARY << "--help"
                                    << "Usage: tessamo [options]";
    QTest::newRow("tessamo -h") << TESSAMO_BINARY << "-h"
                                << "Usage: tessamo [options]";
    QTest::newRow("tessamo-demo --version") << TESSAMO_DEMO_PROGRAM << "--version"
                                            << "tessamo-demo " + version;
}

void tst_Startup::textOnly()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, firstLine);

    // Started by its name from PATH, as a user would, so the usage line names it so.
    QProcessEnvironment env = withoutDisplay();
    const QFileInfo binary(program);
    env.insert("PATH", binary.absolutePath() + ":" + env.value("PATH"));
    // The shell receives the file name as $0 and the option as $1, and exec puts the program in
    // the shell's place, so exit code and output are the program's own. Its folder stands first in
    // PATH, ahead of an installed program of the same name.
    const Run run
        = runProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\"", binary.fileName(), option}, env);
    QVERIFY(run.normalExit);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QStringList());
    QCOMPARE(run.out.value(0), firstLine);
    // Only "--help" and "-h" contain an h, so just the help rows are searched for the list of
    // options.
    if (option.contains('h'))
        QVERIFY2(run.out.join('\n').contains("--version"), qPrintable(run.out.join('\n')));
}

// Runs on a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
