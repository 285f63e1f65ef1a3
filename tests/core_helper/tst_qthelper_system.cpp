// Processes, the system clock and the single-instance guard. The guard ends the process, so
// this test has a main of its own that also plays the second instance ("--second-instance").
#include "core_helper/qthelper.h"
#include "harness/testfiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QTimer>

#include <cstdio>

namespace {

// One call to the runner that a test hands to changeSystemClock(), kept so that the commands can
// be compared instead of executed.
struct Call
{
    QString program;
    QStringList arguments;
    QByteArray input;
};

// Joins the calls into one string that fits a table column, as in "date|010203042024.05|". No
// calls give an empty string, which is what the refused rows expect.
QString describe(const QList<Call> &calls)
{
    QStringList parts;
    for (const Call &call : calls) {
        parts << call.program + '|' + call.arguments.join(' ') + '|'
                + QString::fromLatin1(call.input);
    }
    return parts.join(" ; ");
}

// Runs in the child process that singleInstance() starts, and reports through standard output.
// ensureSingleInstance() is expected to show a message box and end the process with code 0; if it
// returns instead, the extra line and the code 3 make the parent's checks fail.
int runSecondInstance(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTimer closer;
    // The box blocks inside ensureSingleInstance(), so it has to be answered from its own event
    // loop. The timer keeps polling until the active modal widget is a message box.
    QObject::connect(&closer, &QTimer::timeout, [&closer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Stopped first, so that no further tick can report or click the same box again.
            closer.stop();
            std::printf("box|%s|%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            // Output to a pipe is buffered; flushing hands the line to the parent however the
            // process ends afterwards.
            std::fflush(stdout);
            box->button(QMessageBox::Yes)->click();
        }
    });
    // Has to run before the next call, which does not return while the box is open.
    closer.start(10);
    QtHelper::ensureSingleInstance();
    std::printf("still running\n");
    return 3;
}

} // namespace

class tst_QtHelperSystem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Numbers the sentinel markers, so that a marker left by an earlier row is not taken for a new
    // one.
    int sentinelRuns = 0;

    // The marker is a relative path. Finding it in dir therefore shows both that the script ran
    // and that dir was its working directory.
    QString writeScript(const QString &name, const QString &marker)
    {
        // Writes its marker into its working directory.
        const QString path = writeTestFile(
            dir, name, QStringLiteral("#!/bin/sh\n: > \"%1\"\n").arg(marker).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QtHelper::setLocaleCodec(true);
    }

    void runCommand_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("expected");
        // The doubled backslashes leave the escapes for printf to expand. In its output line
        // breaks vanish, each run of blanks or tabs shrinks to one blank, and the ends are
        // trimmed.
        QTest::newRow("line breaks and blanks folded")
            << "printf" << QStringList {"a\\r\\n  b\\tc\\n\\n d \\n"} << 5000 << "a b c d";
        QTest::newRow("line breaks removed, not blanked")
            << "printf" << QStringList {"x\\r\\ny\\n"} << 5000 << "xy";
        // A shell would expand $HOME, split at the semicolon and run id. Here echo gets both
        // arguments untouched and puts one blank between them.
        QTest::newRow("no shell in between")
            << "echo" << QStringList {"$HOME; ls *", "`id`"} << 5000 << "$HOME; ls * `id`";
        QTest::newRow("local 8-bit text") << "echo" << QStringList {"中文"} << 5000 << "中文";
        // A program that cannot be started gives an empty string, just like one that prints
        // nothing.
        QTest::newRow("no such program") << "/nonexistent/program" << QStringList() << 5000 << "";
        // Long enough for the shell to have printed on a loaded machine; the sleep is far
        // longer still.
        QTest::newRow("late process: what came so far")
            << "sh" << QStringList {"-c", "printf early; sleep 20; printf late"} << 3000 << "early";
    }
    void runCommand()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeout);
        QFETCH(QString, expected);
        QElapsedTimer clock;
        // The limit of 15 s lies between the 3 s timeout of the late row and its 20 s sleep, so
        // waiting for the process to end would exceed it.
        clock.start();
        QCOMPARE(QtHelper::runCommand(program, arguments, timeout), expected);
        // Never waits for the late process to end.
        QVERIFY(clock.elapsed() < 15000);
    }

    void changeSystemClock_data()
    {
        QTest::addColumn<QStringList>("values"); // year, month, day, hour, minute, second
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("calls");
#ifdef Q_OS_WIN
        QTest::newRow("single digits") << QStringList {"2024", "1", "2", "3", "4", "5"} << true
                                       << "cmd||date 2024-1-2\n ; cmd||time 3:4:5.00\n";
#else
        // date takes month, day, hour, minute, year and then seconds after a dot. Single digits
        // must be padded: 2024, 1, 2, 3, 4, 5 gives 01 02 03 04 2024 .05.
        QTest::newRow("single digits")
            << QStringList {"2024", "1", "2", "3", "4", "5"} << true << "date|010203042024.05|";
        QTest::newRow("two digits") << QStringList {"2031", "12", "31", "23", "59", "09"} << true
                                    << "date|123123592031.09|";
#endif
        // A valid set of values; each refused row replaces exactly one field, so the refusal can
        // only come from that field.
        const QStringList good {"2024", "01", "02", "03", "04", "05"};
        // Field index and replacement. The year needs exactly four digits, the others one or two,
        // without signs, blanks or line breaks. The Arabic-Indic and full-width digits must fail
        // too, though QChar::isDigit() accepts them.
        const QList<QPair<int, QString>> bad {
            {0, "20a4"},
            {1, ""},
            {2, "1 2"},
            {3, ";reboot"},
            {4, "-1"},
            {5, "+1"},
            {0, "202"},
            {0, "20245"},
            {1, "012"},
            {5, "5\n"},
            {0, QString::fromUtf8("٢٠٢٤")},
            {0, QString::fromUtf8("２０２４")},
            {2, QStringLiteral("0') ; date -s '1")},
        };
        const char *const fields[] = {"year", "month", "day", "hour", "minute", "second"};
        for (const auto &entry : bad) {
            QStringList values = good;
            values[entry.first] = entry.second;
            QTest::addRow("%s \"%s\"", fields[entry.first], qPrintable(entry.second))
                << values << false << QString();
        }
    }
    void changeSystemClock()
    {
        QFETCH(QStringList, values);
        QFETCH(bool, accepted);
        QFETCH(QString, calls);
        QList<Call> seen;
        // Records the call and runs nothing, so the machine's clock is not touched.
        const auto runner = [&seen](const QString &program, const QStringList &arguments,
                                    const QByteArray &input) {
            seen << Call {program, arguments, input};
        };
        const bool result = QtHelper::changeSystemClock(values[0], values[1], values[2], values[3],
                                                        values[4], values[5], runner);
        QCOMPARE(result, accepted);
        // For refused values this also shows that no command was issued before the refusal.
        QCOMPARE(describe(seen), calls);
    }

    void startProgramOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exeSuffix");
        QTest::addColumn<bool>("running");
        // Names are looked for machine-wide, where another run of this test may start its own
        // at the same moment: ours carry the process id, short enough to stay whole in comm.
        const QString own = QString::number(QCoreApplication::applicationPid(), 36);
        // The prefix has 8 characters, and a Linux process id, at most 4194304, takes up to 5 in
        // base 36. That makes 13, within the 15 that comm can hold.
        QTest::newRow("not running") << "tp_free_" + own << false << false;
        QTest::newRow("with .exe") << "tp_exe_" + own << true << false;
        // The running program is this test itself. Its name is too long for comm, which cuts names
        // at 15 characters, so it has to be found by its command line.
        QTest::newRow("long name running (cmdline)")
            << QCoreApplication::applicationName() << false << true;
        QTest::newRow("short name running (comm)") << "sleep" << false << true;
    }
    void startProgramOnce()
    {
        QFETCH(QString, name);
        QFETCH(bool, exeSuffix);
        QFETCH(bool, running);
#ifdef Q_OS_WIN
        QSKIP("uses shell scripts");
#endif
        QProcess sleeper;
        // The only row that needs a process of its own to be found. The 30 s merely have to
        // outlast the checks.
        if (name == QLatin1String("sleep")) {
            sleeper.start("sleep", {"30"});
            QVERIFY(sleeper.waitForStarted());
        }
        const QString marker = "marker-" + name;
        // Written for the running rows too, so that a start that should not happen would leave a
        // marker.
        writeScript(name + (exeSuffix ? ".exe" : ""), marker);
        // A known starting point away from the application's directory, so the check below can
        // tell whether the call changed it.
        QDir::setCurrent(QDir::tempPath());

        QtHelper::startProgramOnce(dir.path(), name, exeSuffix);
        // Only a start leaves the application's directory current.
        QCOMPARE(QDir::currentPath(),
                 running ? QDir(QDir::tempPath()).canonicalPath() : QtHelper::appDirectory());

        if (running) {
            // A program that does start afterwards shows that this one would have had time to.
            const QString sentinel = "marker-sentinel-" + QString::number(++sentinelRuns);
            const QString sentinelName
                = "tst_probe_sentinel_" + QString::number(QCoreApplication::applicationPid());
            writeScript(sentinelName, sentinel);
            QtHelper::startProgramOnce(dir.path(), sentinelName, false);
            QTRY_VERIFY(QFile::exists(dir.filePath(sentinel)));
            QVERIFY(!QFile::exists(dir.filePath(marker)));
        } else {
            QTRY_VERIFY(QFile::exists(dir.filePath(marker)));
        }
        if (sleeper.state() != QProcess::NotRunning) {
            sleeper.kill();
            sleeper.waitForFinished();
        }
    }

    void singleInstance()
    {
        QElapsedTimer clock;
        clock.start();
        // The first call takes about a second, and the limit of 999 leaves 1 ms for rounding. This
        // process must hold the guard before the child starts, or the child would become the first
        // instance and go on.
        QtHelper::ensureSingleInstance(); // the first instance goes on
        QVERIFY(clock.elapsed() >= 999);
        clock.restart();
        QtHelper::ensureSingleInstance(); // and holds it already
        QVERIFY(clock.elapsed() < 500);

        QProcess second;
        second.start(QCoreApplication::applicationFilePath(), {"--second-instance"});
        QVERIFY(second.waitForFinished(20000));
        const QString output = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(output.contains("box|错误|程序已运行, 软件将自动关闭!"), qPrintable(output));
        QVERIFY2(!output.contains("still running"), qPrintable(output));
    }
};

// The switch is handled before any QApplication exists, as the second instance creates its own. It
// is passed an argument count of 1, which hides the switch from Qt.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--second-instance") == 0) {
            return runSecondInstance(1, argv);
        }
    }
    QApplication app(argc, argv);
    tst_QtHelperSystem test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qthelper_system.moc"
