// The board link against the simulated module on a real pty: the verdict on each port
// error, and a port that fails during an exchange or between exchanges let go of at once,
// its lock with it, with the loss said once and again to the next request.

#include "board/simboard.h"
#include "link/exchange/boardlink.h"
#include "link/ports/porterror.h"
#include "link/ports/portholder.h"

#include <QSignalSpy>
#include <QtTest>

using LinkFrame::Message;
// Lets the error code be the type of a test data column.
Q_DECLARE_METATYPE(QSerialPort::SerialPortError)

namespace {

// The answer time given to each exchange. Waits for a result allow ten times as much, 6000 ms, so
// a slow machine does not fail them.
constexpr int timeoutMs = 600;
const QString hungUp = QStringLiteral("it hung up or was unplugged");

// Whether this process holds a lock on the port: once a pty has gone, its number may be
// another test's pty at once.
bool lockedHere(const QString &port)
{
    // A port may have several holders or none; only an entry with this process's own id counts,
    // and an empty list gives false.
    for (const PortHolder &h : lockHolders(port)) {
        if (h.pid == QCoreApplication::applicationPid())
            return true;
    }
    return false;
}

// Takes the result from the latest finished signal. The spy must hold at least one, so call this
// only after a wait has succeeded.
ExchangeResult resultOf(const QSignalSpy &spy)
{
    return spy.last().first().value<ExchangeResult>();
}

} // namespace

class tst_BoardLink : public QObject
{
    Q_OBJECT

private slots:
    void judgesPortErrors_data();
    void judgesPortErrors();
    void answersThroughTheLink();
    void lossBetweenExchangesLetsGo();
    void lossDuringAnExchangeLetsGo();
    void openFailureSaysWhy();
};

void tst_BoardLink::judgesPortErrors_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<QString>("message");

    // Stands in for the port's own error text, so a row shows whether that text or the fixed
    // wording ends up in the message.
    const QString said = QStringLiteral("what the port says");
    QTest::newRow("no error") << QSerialPort::NoError << false << QString();
    // A timeout is no loss: the verdict stays false and the message empty, as with no error at
    // all.
    QTest::newRow("timeout") << QSerialPort::TimeoutError << false << QString();
    // Resource and read errors drop the port's text for the fixed wording, giving "ttyX is gone
    // (it hung up or was unplugged)". The write, permission and unknown errors below keep what the
    // port said.
    QTest::newRow("resource") << QSerialPort::ResourceError << true
                              << QString("ttyX is gone (%1)").arg(hungUp);
    QTest::newRow("read") << QSerialPort::ReadError << true
                          << QString("ttyX is gone (%1)").arg(hungUp);
    QTest::newRow("write") << QSerialPort::WriteError << true
                           << QString("ttyX is gone (%1)").arg(said);
    QTest::newRow("permission") << QSerialPort::PermissionError << true
                                << QString("ttyX is gone (%1)").arg(said);
    QTest::newRow("unknown") << QSerialPort::UnknownError << true
                             << QString("ttyX is gone (%1)").arg(said);
}

void tst_BoardLink::judgesPortErrors()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, lost);
    QFETCH(QString, message);

    // The verdict depends on its three arguments alone, so no port or board is needed here.
    const PortErrorVerdict v
        = judgePortError(error, QStringLiteral("ttyX"), QStringLiteral("what the port says"));
    QCOMPARE(v.lost, lost);
    QCOMPARE(v.message, message);
}

void tst_BoardLink::answersThroughTheLink()
{
    SimBoard board;
    // The link is declared after the board and is therefore destroyed first, while the board's end
    // still exists.
    QVERIFY(board.start());
    BoardLink link;
    QSignalSpy finished(&link, &BoardLink::finished);
    QVERIFY(link.open(board.portName()));
    QCOMPARE(link.name(), board.portName());
    link.start(LinkFrame::configReadRequest(), Message::ConfigResponse, timeoutMs);
    // start() returns with the exchange still running; its result arrives later through finished.
    QVERIFY(link.isRunning());
    QVERIFY(finished.wait(10 * timeoutMs));
    QVERIFY(resultOf(finished).ok());
    QVERIFY(resultOf(finished).evaluation.config == board.config());
    // A finished exchange leaves the port open for the next one and records no loss.
    QVERIFY(link.isOpen());
    QVERIFY(link.lostReason().isEmpty());
}

void tst_BoardLink::lossBetweenExchangesLetsGo()
{
    SimBoard board;
    QVERIFY(board.start());
    BoardLink link;
    QSignalSpy lost(&link, &BoardLink::lost);
    QSignalSpy finished(&link, &BoardLink::finished);
    QVERIFY(link.open(board.portName()));
    // Shows that the lock is visible while the port is open; without this, the check after the
    // loss could pass for a lock never seen.
    QVERIFY(lockedHere(link.name()));

    // No exchange is running, so the loss has to be noticed by the link itself and is announced
    // through lost.
    board.vanish();
    QVERIFY(lost.wait(5000));
    const QString said = QString("%1 is gone (%2)").arg(board.portName(), hungUp);
    QCOMPARE(lost.first().first().toString(), said);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.lostReason(), said);
    // Closed, so the lock no longer says it is held.
    QVERIFY(!lockedHere(link.name()));
    // With no request outstanding there is no result to report, so finished stays silent.
    QCOMPARE(finished.count(), 0);

    // The next request is told why, from the event loop.
    link.start(LinkFrame::statusRequest(), Message::StatusResponse, timeoutMs);
    // start() does not emit finished before it returns, so a caller is never called back from
    // inside its own call.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(2000));
    QCOMPARE(resultOf(finished).problem, ExchangeProblem::Lost);
    QCOMPARE(resultOf(finished).message, said);
    // The refused request gets the stored reason through finished; lost is not emitted a second
    // time.
    QCOMPARE(lost.count(), 1);
}

void tst_BoardLink::lossDuringAnExchangeLetsGo()
{
    SimBoard board;
    QVERIFY(board.start());
    // The silent board keeps the exchange waiting, so the port disappears in the middle of it.
    board.setFault(SimBoard::Fault::Silent);
    // Queued, so that the board vanishes from the event loop and not inside its own
    // requestReceived signal.
    QObject::connect(&board, &SimBoard::requestReceived, &board, &SimBoard::vanish,
                     Qt::QueuedConnection);
    BoardLink link;
    QSignalSpy lost(&link, &BoardLink::lost);
    QSignalSpy finished(&link, &BoardLink::finished);
    QVERIFY(link.open(board.portName()));
    const QString name = link.name();
    link.start(LinkFrame::statusRequest(), Message::StatusResponse, timeoutMs);
    QVERIFY(finished.wait(10 * timeoutMs));
    // The result must be the loss and not a timeout, although no answer ever came.
    QCOMPARE(resultOf(finished).problem, ExchangeProblem::Lost);
    const QString said = QString("%1 is gone (%2)").arg(name, hungUp);
    QCOMPARE(resultOf(finished).message, said);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.lostReason(), said);
    QVERIFY(!lockedHere(name));
    // Said by the exchange, once.
    QVERIFY(!lost.wait(300));
    QCOMPARE(finished.count(), 1);
    // A request after the loss is answered with the same reason, as in the test above.
    link.start(LinkFrame::statusRequest(), Message::StatusResponse, timeoutMs);
    QVERIFY(finished.wait(2000));
    QCOMPARE(resultOf(finished).message, said);
}

void tst_BoardLink::openFailureSaysWhy()
{
    BoardLink link;
    OpenFailure failure;
    QVERIFY(!link.open(QStringLiteral("/dev/tessamo-no-such-port"), &failure));
    QCOMPARE(failure.problem, OpenProblem::Missing);
    // The name is kept even though opening failed, which lets the later message say which port is
    // meant.
    QCOMPARE(link.name(), QStringLiteral("/dev/tessamo-no-such-port"));
    QVERIFY(!link.isOpen());
    QSignalSpy finished(&link, &BoardLink::finished);
    link.start(LinkFrame::statusRequest(), Message::StatusResponse, timeoutMs);
    QVERIFY(finished.wait(2000));
    // A port that never opened gives the same problem code as a lost one; only the message, "is
    // not open" instead of "is gone", tells them apart.
    QCOMPARE(resultOf(finished).problem, ExchangeProblem::Lost);
    QCOMPARE(resultOf(finished).message, QStringLiteral("/dev/tessamo-no-such-port is not open"));
}

// No widgets are used, so a core application is enough; it still supplies the event loop that the
// signal waits need.
QTEST_GUILESS_MAIN(tst_BoardLink)
#include "tst_boardlink.moc"
