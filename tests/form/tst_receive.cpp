// The receive path of a linked window: answers gathered until the line is quiet for
// 100 ms, evaluated as one frame, dropped when unsound, with bounded memory.

#include "harness/frames.h"
#include "harness/linkedwindow.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QSerialPort>
#include <QSignalSpy>

using Access = FrmMainTestAccess;

Q_DECLARE_METATYPE(SimBoard::Fault)

namespace {

// A sound answer of four cells, as the simulated module gives it.
QByteArray soundStatus()
{
    return frames::statusResponse(SimBoard::defaultStatus());
}

} // namespace

class tst_Receive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void splitAnswerIsEvaluatedOnceAfterTheGap();
    void pauseJustUnderTheGapKeepsTheAnswerWhole();
    void answersCloserThanTheGap_data();
    void answersCloserThanTheGap();
    void configChecksumIsLoggedEvenWhenWrong();
    void babblingLineHoldsMemoryFlat();
    void bytesArrivingUnderAMessageBoxAreKept();
    void bytesGatheredBeforeALoss_data();
    void bytesGatheredBeforeALoss();

private:
    int evaluations() const { return evaluationSpy->count(); }
    // Waits until the window has evaluated one more quiet gap.
    bool waitForEvaluation(int timeoutMs = 10000);

    std::unique_ptr<LinkedWindow> fixture;
    SimBoard *board = nullptr;
    std::unique_ptr<QSignalSpy> evaluationSpy;
};

void tst_Receive::init()
{
    fixture = std::make_unique<LinkedWindow>();
    board = fixture->addBoard();
    QVERIFY(fixture->linkNow());
    evaluationSpy
        = std::make_unique<QSignalSpy>(Access::rxIdleTimer(*fixture->window), &QTimer::timeout);
}

void tst_Receive::cleanup()
{
    evaluationSpy.reset();
    fixture.reset();
    rxBuffer.clear();
}

bool tst_Receive::waitForEvaluation(int timeoutMs)
{
    const int before = evaluations();
    return QTest::qWaitFor([&] { return evaluations() > before; }, timeoutMs);
}

void tst_Receive::splitAnswerIsEvaluatedOnceAfterTheGap()
{
    // The board's answer in two pieces 50 ms apart. A loaded machine can make the window
    // read them a full gap apart after all; only when it did not is the outcome judged.
    board->setFault(SimBoard::Fault::Split);
    board->setSplitGapMs(50);

    QElapsedTimer clock;
    bool restSent = false;
    qint64 firstReadNs = -1;
    qint64 restReadNs = -1;
    qint64 lastByteAt = -1;
    qint64 shownAt = -1;
    connect(Access::serialPort(*fixture->window), &QSerialPort::readyRead, this, [&] {
        if (firstReadNs < 0)
            firstReadNs = clock.nsecsElapsed();
        else if (restSent && restReadNs < 0)
            restReadNs = clock.nsecsElapsed();
    });
    connect(board, &SimBoard::answerSent, this, [&] {
        restSent = true;
        lastByteAt = clock.elapsed();
    });
    connect(fixture->child<QTextBrowser>("readPageBrowser"), &QTextBrowser::textChanged, this, [&] {
        if (shownAt < 0 && fixture->log("readPageBrowser").contains("读取成功"))
            shownAt = clock.elapsed();
    });

    fixture->showPage("btnHelp");
    clock.start();
    fixture->click("readButton");
    QVERIFY(QTest::qWaitFor([&] { return restReadNs >= 0; }, 10000));
    QTRY_VERIFY(rxBuffer.isEmpty() && !Access::rxIdleTimer(*fixture->window)->isActive());

    const double apartMs = double(restReadNs - firstReadNs) / 1e6;
    if (apartMs >= 95)
        QSKIP(qPrintable(QString("the pieces were read %1 ms apart").arg(apartMs)));
    QCOMPARE(fixture->log("readPageBrowser").count("读取成功"), 1);
    QCOMPARE(fixture->text("cellNumlabel"), QString("4"));
    // Never before a full gap of silence; rounding to whole ms on both ends loses nothing.
    const qint64 gap = shownAt - lastByteAt;
    QVERIFY2(gap >= 100, qPrintable(QString("%1 ms").arg(gap)));
}

void tst_Receive::pauseJustUnderTheGapKeepsTheAnswerWhole()
{
    // A status answer in two pieces with a pause of 96..99 ms between them, which a coarse
    // timer (up to 5 % early) would cut. The pause is measured from before the first write
    // to the window's read of the second piece, so it is never less than the silence the
    // window had; a loaded machine stretches it, and only pauses that stayed under 100 ms
    // are judged. The pause is spent in a real event loop (QSignalSpy::wait), not in the
    // 10 ms steps of qWaitFor, so the window's timer fires when it is due.
    const QByteArray answer = soundStatus();
    const int firstPart = 11;
    QSerialPort *port = Access::serialPort(*fixture->window);
    QSignalSpy reads(port, &QSerialPort::readyRead);
    QElapsedTimer clock;
    clock.start();
    bool secondSent = false;
    qint64 secondReadNs = -1;
    connect(port, &QSerialPort::readyRead, this, [&] {
        if (secondSent && secondReadNs < 0)
            secondReadNs = clock.nsecsElapsed();
    });

    int judged = 0;
    QStringList pauses;
    for (int attempt = 0; attempt < 30 && judged < 8; ++attempt) {
        const int before = fixture->log("readPageBrowser").count("读取成功");
        secondSent = false;
        secondReadNs = -1;
        const qint64 firstSentNs = clock.nsecsElapsed();
        board->sendRaw(answer.left(firstPart));
        QTimer::singleShot(96 + attempt % 4, Qt::PreciseTimer, this, [&] {
            board->sendRaw(answer.mid(firstPart));
            secondSent = true;
        });
        while (secondReadNs < 0)
            QVERIFY(reads.wait(5000));
        QTRY_VERIFY(rxBuffer.isEmpty() && !Access::rxIdleTimer(*fixture->window)->isActive());

        const double pauseMs = double(secondReadNs - firstSentNs) / 1e6;
        pauses << QString::number(pauseMs, 'f', 2);
        if (pauseMs >= 100)
            continue;
        ++judged;
        QVERIFY2(fixture->log("readPageBrowser").count("读取成功") == before + 1,
                 qPrintable(QString("cut at a pause of %1 ms").arg(pauseMs)));
    }
    if (judged == 0)
        QSKIP(qPrintable("no pause stayed under 100 ms: " + pauses.join(' ')));
}

void tst_Receive::answersCloserThanTheGap_data()
{
    QTest::addColumn<SimBoard::Fault>("fault");
    QTest::addColumn<bool>("status");
    QTest::addColumn<bool>("accepted");

    // A status frame's checksum is taken from the burst's last two bytes; a configuration
    // frame's from its own first 28 bytes.
    QTest::newRow("status twice") << SimBoard::Fault::Twice << true << false;
    QTest::newRow("status with trailing bytes") << SimBoard::Fault::Trailing << true << false;
    QTest::newRow("config twice") << SimBoard::Fault::Twice << false << true;
    QTest::newRow("config with trailing bytes") << SimBoard::Fault::Trailing << false << true;
    QTest::newRow("status, wrong checksum") << SimBoard::Fault::BadChecksum << true << false;
    QTest::newRow("config, wrong checksum") << SimBoard::Fault::BadChecksum << false << false;
    QTest::newRow("garbage for status") << SimBoard::Fault::Garbage << true << false;
}

void tst_Receive::answersCloserThanTheGap()
{
    QFETCH(SimBoard::Fault, fault);
    QFETCH(bool, status);
    QFETCH(bool, accepted);

    board->setFault(fault);
    QSignalSpy answered(board, &SimBoard::answerSent);
    if (status) {
        fixture->showPage("btnHelp");
        fixture->click("readButton");
    } else {
        fixture->showPage("btnConfig");
        fixture->click("readParaButton");
    }
    QVERIFY(answered.wait(10000));
    QVERIFY(waitForEvaluation());
    QCOMPARE(evaluations(), 1);

    const QString log = fixture->log(status ? "readPageBrowser" : "writeBrowser");
    const QString success = status ? "读取成功" : "配置读取成功";
    QCOMPARE(log.count(success), accepted ? 1 : 0);
    if (status)
        QCOMPARE(fixture->text("cellNumlabel"), QString(accepted ? "4" : "0"));
    else
        QCOMPARE(fixture->child<QPushButton>("setParaButton")->isEnabled(), accepted);
    QVERIFY(rxBuffer.isEmpty());
}

void tst_Receive::configChecksumIsLoggedEvenWhenWrong()
{
    ParamTable::ConfigRecord config = SimBoard::defaultConfig();
    config.cycleCount = 4321;
    QByteArray frame = frames::configResponse(config);
    const quint16 computed = quint16(frames::u16At(frame, 26));
    frame[26] = 0x12;
    frame[27] = 0x34;

    // Received value first, then the computed one.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("%1 %2").arg(0x1234).arg(computed)));
    board->sendRaw(frame);
    QVERIFY(waitForEvaluation());
    QCOMPARE(fixture->child<QLineEdit>("cycleCntEdit")->text(), QString("0"));
    QVERIFY(!fixture->log("writeBrowser").contains("配置读取成功"));

    frame = frames::configResponse(config);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("%1 %1").arg(computed)));
    board->sendRaw(frame);
    QVERIFY(waitForEvaluation());
    QCOMPARE(fixture->child<QLineEdit>("cycleCntEdit")->text(), QString("4321"));
}

void tst_Receive::babblingLineHoldsMemoryFlat()
{
    // 16 bytes every 20 ms. The window's reads are timed too: a loaded machine can leave
    // the line quiet for the full gap after all, and only when it did not must the babble
    // have gone unevaluated.
    int largest = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastReadNs = -1;
    qint64 longestQuietNs = 0;
    bool babbling = true;
    connect(Access::serialPort(*fixture->window), &QSerialPort::readyRead, this, [&] {
        largest = qMax(largest, rxBuffer.size());
        if (babbling && lastReadNs >= 0)
            longestQuietNs = qMax(longestQuietNs, clock.nsecsElapsed() - lastReadNs);
        lastReadNs = clock.nsecsElapsed();
    });
    QTimer babble;
    babble.setTimerType(Qt::PreciseTimer);
    int sent = 0;
    connect(&babble, &QTimer::timeout, this, [&] {
        board->sendRaw(QByteArray(16, '\xA5'));
        sent += 16;
    });
    babble.start(20);
    QVERIFY(QTest::qWaitFor([&] { return sent >= 2000; }, 60000));
    babble.stop();
    babbling = false;

    QVERIFY2(largest <= 99, qPrintable(QString::number(largest)));
    // A margin for the moment between the window's own stamp and this one.
    if (longestQuietNs < 95 * 1000 * 1000)
        QCOMPARE(evaluations(), 0);
    else
        qInfo("the line was quiet for %lld ms while babbling: whether the babble went "
              "unevaluated was not judged",
              longestQuietNs / (1000 * 1000));
    QVERIFY(waitForEvaluation());
    QVERIFY(rxBuffer.isEmpty());
    QVERIFY(!fixture->log("readPageBrowser").contains("读取成功"));

    // The overflow is forgotten with the burst: the next sound answer goes through.
    board->sendRaw(soundStatus());
    QVERIFY(waitForEvaluation());
    QCOMPARE(fixture->text("cellNumlabel"), QString("4"));
}

void tst_Receive::bytesArrivingUnderAMessageBoxAreKept()
{
    // The result of a write opens a box with its own event loop. A status answer arrives
    // while it is open, and the box is closed from the read that brings its bytes (after
    // the window's own slot has gathered them), so before their quiet gap is over however
    // slow the machine.
    fixture->showPage("btnConfig");
    fixture->click("readParaButton");
    QTRY_VERIFY(fixture->child<QPushButton>("setParaButton")->isEnabled());
    bool statusSent = false;
    bool boxClosed = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible() && !statusSent) {
            board->sendRaw(soundStatus());
            statusSent = true;
        }
    });
    connect(Access::serialPort(*fixture->window), &QSerialPort::readyRead, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (statusSent && !boxClosed && box && !rxBuffer.isEmpty()) {
            box->button(QMessageBox::Ok)->click();
            boxClosed = true;
        }
    });
    watcher.start(5);

    fixture->click("setParaButton");
    QTRY_VERIFY(boxClosed);
    QTRY_VERIFY(fixture->log("readPageBrowser").contains("读取成功"));
    QCOMPARE(fixture->text("cellNumlabel"), QString("4"));
    QVERIFY(fixture->log("writeBrowser").contains("参数设置成功"));
}

void tst_Receive::bytesGatheredBeforeALoss_data()
{
    QTest::addColumn<bool>("whole");
    QTest::newRow("a whole answer") << true;
    QTest::newRow("the start of an answer") << false;
}

void tst_Receive::bytesGatheredBeforeALoss()
{
    // The board hangs up less than a quiet gap after its last byte: what it sent is judged
    // as it would have been, and none of it sticks to the next link's first answer.
    QFETCH(bool, whole);
    const QByteArray answer = soundStatus();
    const int sent = whole ? answer.size() : 10;
    board->sendRaw(answer.left(sent));
    QTRY_COMPARE(rxBuffer.size(), sent);
    board->vanish();
    QTRY_VERIFY(!fixture->linkUp());
    QTRY_VERIFY(rxBuffer.isEmpty());
    QCOMPARE(fixture->log("readPageBrowser").count("读取成功"), whole ? 1 : 0);

    QVERIFY(board->reappear());
    QVERIFY(fixture->linkNow());
    LinkFrame::StatusRecord next = SimBoard::defaultStatus();
    next.cellCount = 3;
    next.cellMv = {3301, 3302, 3303};
    board->sendRaw(frames::statusResponse(next));
    QTRY_COMPARE(fixture->log("readPageBrowser").count("读取成功"), whole ? 2 : 1);
    QCOMPARE(fixture->text("cellNumlabel"), QString("3"));
}

QTEST_MAIN(tst_Receive)
#include "tst_receive.moc"
