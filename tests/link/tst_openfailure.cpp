// Why a port cannot be used, from what a real open ran into: files that are no serial
// device, a missing one, a port held by a lock; and the holders beyond the lock file found
// only when asked for.

#include "board/simboard.h"
#include "link/ports/openfailure.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(OpenProblem)

class tst_OpenFailure : public QObject
{
    Q_OBJECT

private slots:
    void fromTheError_data();
    void fromTheError();
    void holdersBeyondTheLockOnlyWhenAsked();
    void sameReason();
};

// The paths hold a placeholder because the directory exists while the test function runs, not yet
// when the rows are made; fromTheError puts its real path in for DIR. DIR/gone is not created,
// which makes it the missing one.
void tst_OpenFailure::fromTheError_data()
{
    QTest::addColumn<QString>("path"); // DIR: a directory of the test's own
    QTest::addColumn<OpenProblem>("problem");
    QTest::addColumn<QString>("kind");

    QTest::newRow("/dev/null") << "/dev/null" << OpenProblem::NotSerial
                               << "a character device (mem), not a terminal";
    QTest::newRow("regular file") << "DIR/file" << OpenProblem::NotSerial << "a regular file";
    QTest::newRow("FIFO") << "DIR/fifo" << OpenProblem::NotSerial << "a FIFO";
    QTest::newRow("directory") << "DIR" << OpenProblem::NotSerial << "a directory";
    QTest::newRow("missing") << "DIR/gone" << OpenProblem::Missing << "";
}

void tst_OpenFailure::fromTheError()
{
    QFETCH(QString, path);
    QFETCH(OpenProblem, problem);
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    path.replace("DIR", dir.path());

    QSerialPort port(path);
    QVERIFY(!port.open(QIODevice::ReadWrite));
    const OpenFailure f = diagnoseOpenFailure(path, port.error(), port.errorString());
    QCOMPARE(f.problem, problem);
    QCOMPARE(f.fileKind, kind);
    QCOMPARE(f.path, path);
    // /dev/null is open in many processes; none of them makes it busy.
    QVERIFY(f.holders.isEmpty());
}

void tst_OpenFailure::holdersBeyondTheLockOnlyWhenAsked()
{
    SimBoard board;
    QVERIFY(board.start());
    // A program with the device open and no lock file, then this process with both.
    QProcess reader;
    // The process inherits the open descriptor as its standard input and sleep does not read from
    // it, so the port is held without a lock file.
    reader.setStandardInputFile(board.portName());
    reader.start("sleep", {"60"});
    QVERIFY(reader.waitForStarted());
    // Polled for up to 5 seconds, and before this process opens the port, so that the one holder
    // found is sleep.
    QVERIFY(QTest::qWaitFor([&] { return portHolders(board.portName()).size() == 1; }, 5000));
    QSerialPort holder(board.portName());
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));

    // Refused because of the lock the first QSerialPort took, even within the same process.
    QSerialPort second(board.portName());
    QVERIFY(!second.open(QIODevice::ReadWrite));
    // Classifying goes by the lock alone: it gives one holder, this process, although sleep has
    // the port open too.
    OpenFailure f = classifyOpenFailure(board.portName(), second.error(), second.errorString());
    QCOMPARE(f.problem, OpenProblem::Busy);
    QCOMPARE(f.holders.size(), 1);
    QCOMPARE(f.holders[0].pid, QCoreApplication::applicationPid());
    QVERIFY(!f.holders[0].lockFile.isEmpty());

    // Fills in f itself. The holder with the lock stays first and the one known by its descriptor
    // comes after it, an order the checks below rely on.
    findHolders(f);
    QCOMPARE(f.holders.size(), 2);
    QCOMPARE(f.holders[0].pid, QCoreApplication::applicationPid());
    QCOMPARE(f.holders[1].pid, reader.processId());
    const QString text = describeOpenFailure(f);
    QVERIFY2(text.startsWith("busy: held by process ") && text.contains("(sleep)"),
             qPrintable(text));

    // Ends sleep before its 60 seconds are up and waits for it to be gone while the board still
    // exists.
    reader.kill();
    reader.waitForFinished();
}

void tst_OpenFailure::sameReason()
{
    OpenFailure busy;
    busy.problem = OpenProblem::Busy;
    busy.path = "/dev/ttyACM0";
    busy.holders = {{4242, "minicom", "/run/lock/LCK..ttyACM0"}};
    // The :: is needed: inside the class the plain name means the test slot, which takes no
    // arguments. Each case below changes one part of a copy of busy, so a difference in that part
    // is enough by itself.
    QVERIFY(::sameReason(busy, busy));

    OpenFailure otherHolder = busy;
    otherHolder.holders[0].pid = 4343;
    QVERIFY(!::sameReason(busy, otherHolder));
    OpenFailure freed = busy;
    freed.holders.clear();
    QVERIFY(!::sameReason(busy, freed));
    OpenFailure otherWords = busy;
    otherWords.systemText = "Permission error while locking the device";
    QVERIFY(!::sameReason(busy, otherWords));
    OpenFailure notSerial = busy;
    notSerial.problem = OpenProblem::NotSerial;
    QVERIFY(!::sameReason(busy, notSerial));
}

QTEST_GUILESS_MAIN(tst_OpenFailure)
#include "tst_openfailure.moc"
