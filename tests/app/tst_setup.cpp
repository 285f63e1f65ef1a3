// setup.sh's package step as a process, on a PATH of the test's own: which Debian packages
// are installed, who the user is, whether sudo exists and which services run are the
// test's stand-ins, and apt-get, sudo and systemctl only note how they were called. Nothing
// is installed.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The few tools the script needs before it builds, and nothing else.
bool linkTools(const QString &dir, std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        const QString real = QStandardPaths::findExecutable(tool);
        if (real.isEmpty() || !QFile::link(real, dir + "/" + tool)) {
            qWarning("no %s to link", tool);
            return false;
        }
    }
    return true;
}

QStringList linesOf(const QByteArray &text)
{
    return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class tst_Setup : public QObject
{
    Q_OBJECT

private slots:
    void missingPackages_data();
    void missingPackages();
    void noDisplay();
    void services_data();
    void services();
};

void tst_Setup::missingPackages_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<bool>("hasSudo");
    QTest::addColumn<QString>("apt"); // how apt-get was called, or empty
    QTest::addColumn<QString>("sudo"); // how sudo was called, or empty
    QTest::addColumn<QStringList>("said"); // on standard error, in order

    // The stand-ins for apt-get and sudo fail, which ends the script right there.
    QTest::newRow("root: apt-get itself")
        << 0 << false << "update -qq" << QString() << QStringList();
    QTest::newRow("a user with sudo: through sudo")
        << 1000 << true << QString() << "apt-get update -qq" << QStringList();
    QTest::newRow("a user without sudo: told what to do")
        << 1000 << false << QString() << QString()
        << QStringList({"missing Debian packages: cmake ninja-build",
                        "install them as root, then run ./setup.sh run again:",
                        "  su -c 'apt-get update && apt-get install --no-install-recommends "
                        "cmake ninja-build"});
}

void tst_Setup::missingPackages()
{
    QFETCH(int, uid);
    QFETCH(bool, hasSudo);
    QFETCH(QString, apt);
    QFETCH(QString, sudo);
    QFETCH(QStringList, said);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString calls = bin.filePath("calls");
    // Every package is installed but the first two.
    QVERIFY(writeScript(bin.filePath("dpkg-query"),
                        "case \"$3\" in cmake|ninja-build) exit 1;; esac\n"
                        "echo 'install ok installed'"));
    QVERIFY(writeScript(bin.filePath("id"), "echo " + QByteArray::number(uid)));
    QVERIFY(writeScript(bin.filePath("apt-get"),
                        "echo \"apt-get $*\" >> '" + calls.toUtf8() + "'; exit 1"));
    if (hasSudo)
        QVERIFY(writeScript(bin.filePath("sudo"),
                            "echo \"sudo $*\" >> '" + calls.toUtf8() + "'; exit 1"));
    QVERIFY(linkTools(bin.path(), {"bash", "dirname", "grep", "cat", "nproc", "mktemp", "rm"}));

    QProcess setup;
    QProcessEnvironment env;
    env.insert("PATH", bin.path());
    env.insert("DISPLAY", ":0");
    env.insert("TMPDIR", bin.path());
    setup.setProcessEnvironment(env);
    setup.setWorkingDirectory(TESSAMO_SOURCE_DIR);
    setup.start("/bin/bash", {"./setup.sh", "run"});
    QVERIFY(setup.waitForFinished(60000));
    QCOMPARE(setup.exitStatus(), QProcess::NormalExit);
    QCOMPARE(setup.exitCode(), 1);

    QFile noted(calls);
    const QStringList made = noted.open(QIODevice::ReadOnly)
        ? QString::fromUtf8(noted.readAll()).split('\n', Qt::SkipEmptyParts)
        : QStringList();
    QStringList expected;
    if (!apt.isEmpty())
        expected << "apt-get " + apt;
    if (!sudo.isEmpty())
        expected << "sudo " + sudo;
    QCOMPARE(made, expected);

    const QStringList errors
        = QString::fromUtf8(setup.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    if (said.isEmpty()) {
        QVERIFY(errors.isEmpty() || !errors.first().startsWith("missing"));
    } else {
        QCOMPARE(errors.mid(0, 2), said.mid(0, 2));
        QVERIFY2(errors.value(2).startsWith(said[2]), qPrintable(errors.value(2)));
    }
    QVERIFY(!QString::fromUtf8(setup.readAllStandardOutput()).contains("sudo: command not found"));
}

// ./setup.sh run where no window can be shown ends before it installs or builds anything.
void tst_Setup::noDisplay()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString calls = bin.filePath("calls");
    for (const char *tool : {"dpkg-query", "apt-get", "sudo", "cmake"})
        QVERIFY(writeScript(bin.filePath(tool),
                            QByteArray("echo ") + tool + " >> '" + calls.toUtf8() + "'; exit 1"));
    QVERIFY(linkTools(bin.path(), {"bash", "dirname"}));

    QProcess setup;
    QProcessEnvironment env;
    env.insert("PATH", bin.path());
    setup.setProcessEnvironment(env);
    setup.setWorkingDirectory(TESSAMO_SOURCE_DIR);
    setup.start("/bin/bash", {"./setup.sh", "run"});
    QVERIFY(setup.waitForFinished(60000));
    QCOMPARE(setup.exitCode(), 1);
    QCOMPARE(linesOf(setup.readAllStandardError()),
             QStringList("./setup.sh run: no display to show the window on (DISPLAY is not set): "
                         "run it from a desktop session, over ssh -X, or as xvfb-run ./setup.sh "
                         "run"));
    QVERIFY(!QFile::exists(calls));
}

void tst_Setup::services_data()
{
    QTest::addColumn<bool>("installs"); // whether apt-get install succeeds
    QTest::addColumn<QStringList>("systemctl"); // how it was called to change something
    QTest::addColumn<QString>("said"); // the last line on standard output
    QTest::addColumn<int>("exitCode");

    // Before the run: an ssh server, enabled and running. The run brings mosquitto (its broker
    // started), prometheus (enabled, not running: a machine not booted with systemd) and a
    // dependency with a unit that is not enabled at all.
    QTest::newRow("the new packages' services, and no other")
        << true
        << QStringList({"systemctl disable --quiet mosquitto.service prometheus.service",
                        "systemctl stop mosquitto.service"})
        << "disabled and stopped what the new packages started: mosquitto.service "
           "prometheus.service (the tests start their own)"
        << 3;
    QTest::newRow("nothing installed: nothing touched")
        << false << QStringList() << "installing: mosquitto prometheus" << 1;
}

void tst_Setup::services()
{
    QFETCH(bool, installs);
    QFETCH(QStringList, systemctl);
    QFETCH(QString, said);
    QFETCH(int, exitCode);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QByteArray dir = bin.path().toUtf8();
    const QByteArray calls = dir + "/calls";
    // The packages installed, one a line; the run's two test packages are not among them.
    QFile installed(bin.filePath("installed"));
    QVERIFY(installed.open(QIODevice::WriteOnly));
    installed.write("openssh-server\n");
    installed.close();
    QVERIFY(writeScript(
        bin.filePath("dpkg-query"),
        "db='" + dir
            + "/installed'\n"
              "case \"$1 $3\" in\n"
              "'-W mosquitto'|'-W prometheus') grep -qx \"$3\" \"$db\" || exit 1;;\n"
              "'-W '*) ;;\n"
              "esac\n"
              "case \"$1\" in\n"
              "-L) case \"$2\" in\n"
              "    openssh-server) echo /lib/systemd/system/ssh.service;;\n"
              "    mosquitto) echo /etc/mosquitto; echo "
              "/lib/systemd/system/mosquitto.service;;\n"
              "    prometheus) echo /usr/lib/systemd/system/prometheus.service;;\n"
              "    libhelper) echo /lib/systemd/system/helper.service;;\n"
              "    esac;;\n"
              "-W) if [ $# -eq 3 ]; then echo 'install ok installed'; else\n"
              "    while read -r p; do echo \"$p install ok installed\"; done < \"$db\";"
              " fi;;\n"
              "esac"));
    QVERIFY(writeScript(bin.filePath("id"), "echo 0"));
    // dpkg's chatter, and the packages with their dependency marked installed.
    QVERIFY(writeScript(
        bin.filePath("apt-get"),
        "for i in 1 2 3 4 5; do echo \"Unpacking package $i ...\"; done\n"
        "[ \"$1\" = update ] && exit 0\n"
            + QByteArray(installs ? "" : "echo 'E: Unable to fetch some archives' >&2; exit 100\n")
            + "printf 'mosquitto\\nprometheus\\nlibhelper\\n' >> '" + dir + "/installed'"));
    QVERIFY(writeScript(bin.filePath("systemctl"),
                        "case \"$1 $2\" in\n"
                        "'is-enabled ssh.service'|'is-enabled mosquitto.service'|"
                        "'is-enabled prometheus.service') echo enabled;;\n"
                        "'is-enabled '*) echo static;;\n"
                        "'is-active --quiet') case \"$3\" in ssh.service|mosquitto.service) "
                        "exit 0;; *) exit 3;; esac;;\n"
                        "*) echo \"systemctl $*\" >> '"
                            + calls
                            + "';;\n"
                              "esac"));
    // The build step ends the run: the package step is what is tested.
    QVERIFY(writeScript(bin.filePath("cmake"), "exit 3"));
    QVERIFY(linkTools(bin.path(),
                      {"bash", "dirname", "grep", "cat", "nproc", "mktemp", "rm", "comm", "sort",
                       "cut", "basename"}));

    QProcess setup;
    QProcessEnvironment env;
    env.insert("PATH", bin.path());
    env.insert("TMPDIR", bin.path());
    setup.setProcessEnvironment(env);
    setup.setWorkingDirectory(TESSAMO_SOURCE_DIR);
    setup.start("/bin/bash", {"./setup.sh", "test"});
    QVERIFY(setup.waitForFinished(60000));
    const QStringList out = linesOf(setup.readAllStandardOutput());
    const QStringList err = linesOf(setup.readAllStandardError());
    QCOMPARE(setup.exitCode(), exitCode);

    QFile noted(calls);
    const QStringList made
        = noted.open(QIODevice::ReadOnly) ? linesOf(noted.readAll()) : QStringList();
    QCOMPARE(made, systemctl);
    QCOMPARE(out.value(out.size() - 1), said);
    // apt-get's output is kept out of sight unless it failed, and then shown whole.
    QVERIFY2(!out.join('\n').contains("Unpacking"), qPrintable(out.join('\n')));
    if (installs) {
        QCOMPARE(err, QStringList());
    } else {
        QCOMPARE(err.count("Unpacking package 1 ..."), 2);
        QVERIFY(err.contains("E: Unable to fetch some archives"));
        QVERIFY2(err.last().startsWith("installing failed (the output above is kept in "),
                 qPrintable(err.last()));
    }
}

QTEST_GUILESS_MAIN(tst_Setup)
#include "tst_setup.moc"
