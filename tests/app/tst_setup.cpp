// setup.sh's package step as a process, on a PATH of the test's own: which Debian packages
// are installed, who the user is and whether sudo exists are the test's stand-ins, and
// apt-get and sudo only note how they were called. Nothing is installed.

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

} // namespace

class tst_Setup : public QObject
{
    Q_OBJECT

private slots:
    void missingPackages_data();
    void missingPackages();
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
    // The few tools the script needs before it builds, and nothing else.
    for (const char *tool : {"bash", "dirname", "grep", "cat", "nproc"}) {
        const QString real = QStandardPaths::findExecutable(tool);
        QVERIFY2(!real.isEmpty(), tool);
        QVERIFY(QFile::link(real, bin.filePath(tool)));
    }

    QProcess setup;
    QProcessEnvironment env;
    env.insert("PATH", bin.path());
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

QTEST_GUILESS_MAIN(tst_Setup)
#include "tst_setup.moc"
