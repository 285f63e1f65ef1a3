// Who holds a port: found by the lock file an open QSerialPort leaves, and by the open
// descriptor of another process that took no lock.

#include "board/simboard.h"
#include "link/ports/portholder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSerialPort>
#include <QTest>

class tst_PortHolder : public QObject
{
    Q_OBJECT

private slots:
    void freePortHasNoHolder();
    void missingPortHasNoHolder();
    void lockFileNamesThisProcess();
    void descriptorOfAnotherProcess();
};

void tst_PortHolder::freePortHasNoHolder()
{
    SimBoard board;
    QVERIFY(board.start());
    QVERIFY(portHolders(board.portName()).isEmpty());
}

void tst_PortHolder::missingPortHasNoHolder()
{
    // Asked once with a full path and once with a bare name: a port that does not exist gives an
    // empty list in both forms.
    QVERIFY(portHolders("/nonexistent/ttyACM9").isEmpty());
    QVERIFY(portHolders("ttyNOSUCH7").isEmpty());
}

void tst_PortHolder::lockFileNamesThisProcess()
{
    SimBoard board;
    QVERIFY(board.start());
    QSerialPort port(board.portName());
    QVERIFY(port.open(QIODevice::ReadWrite));

    // This process holds the port by its lock file and by its open descriptor, yet it must be
    // listed once.
    const QList<PortHolder> holders = portHolders(board.portName());
    QCOMPARE(holders.size(), 1);
    QCOMPARE(holders[0].pid, QCoreApplication::applicationPid());
    QVERIFY2(holders[0].lockFile.contains("LCK.."), qPrintable(holders[0].lockFile));
    QCOMPARE(describeHolder(holders[0]),
             QString("process %1 (%2), lock file %3")
                 .arg(holders[0].pid)
                 .arg(holders[0].command, holders[0].lockFile));
    QVERIFY(!holders[0].command.isEmpty());
    // The lock file alone gives the same holder.
    const QList<PortHolder> locking = lockHolders(board.portName());
    QCOMPARE(locking.size(), 1);
    QCOMPARE(locking[0].pid, holders[0].pid);
    QCOMPARE(locking[0].lockFile, holders[0].lockFile);

    port.close();
    // close() gives up the lock file along with the descriptor, so both ways of looking come up
    // empty.
    QVERIFY(portHolders(board.portName()).isEmpty());
    QVERIFY(lockHolders(board.portName()).isEmpty());
}

void tst_PortHolder::descriptorOfAnotherProcess()
{
    SimBoard board;
    QVERIFY(board.start());
    QProcess holder;
    // sleep gets the port as its standard input: an open descriptor without a QSerialPort, and so
    // without a lock file.
    holder.setStandardInputFile(board.portName());
    holder.start("sleep", {"30"});
    QVERIFY(holder.waitForStarted());

    QList<PortHolder> holders;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each poll stores its result in the outer list, so the checks after the wait look at
            // the very answer that ended it.
            holders = portHolders(board.portName());
            return !holders.isEmpty();
        },
        5000));
    QCOMPARE(holders.size(), 1);
    QCOMPARE(holders[0].pid, holder.processId());
    QCOMPARE(holders[0].command, QString("sleep"));
    QVERIFY(holders[0].lockFile.isEmpty());
    // With no lock file the description ends after the command, without the lock file part it has
    // for a holder that took the lock.
    QCOMPARE(describeHolder(holders[0]), QString("process %1 (sleep)").arg(holder.processId()));
    QVERIFY(lockHolders(board.portName()).isEmpty()); // it took no lock

    holder.kill();
    holder.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_PortHolder)
#include "tst_portholder.moc"
