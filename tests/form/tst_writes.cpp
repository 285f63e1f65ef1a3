// Parameter write results through the window against the simulated module: a result
// counts only for a write that is waiting for one, a write the board never answers is
// reported as refused, and a lost link ends the wait quietly.

#include "harness/frames.h"
#include "harness/linkedwindow.h"
#include "harness/messagecapture.h"
#include "harness/modalboxes.h"
#include "harness/procstats.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>

using Access = FrmMainTestAccess;

namespace {

const QString Accepted = "参数设置成功！\r\n";
const QString Refused = "参数设置失败,请重新设置！\r\n";
const QString AcceptedLine = "参数设置成功";
const QString RefusedLine = "参数设置失败";
constexpr int ResultWaitMs = 3000;
// A loaded machine may run the window's timers late, never early.
constexpr int SlackMs = 1500;

QString dropLine(int result)
{
    return QString("write result %1 with no write outstanding: dropped").arg(result);
}

} // namespace

class tst_Writes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unsolicitedResultIsDropped_data();
    void unsolicitedResultIsDropped();
    void copyOfAResultFindsNothingToAnswer_data();
    void copyOfAResultFindsNothingToAnswer();
    void silentBoardIsReportedAfterThreeSeconds();
    void eachWriteWaitsForItsOwnResult();
    void lossEndsTheWaitWithoutABox();
    void floodOfResultsOpensNoBoxAndHoldsMemoryFlat();

private:
    // The window's debug lines for results it dropped: one each, once it has judged them.
    QStringList drops() const
    {
        return messages->messages(QtDebugMsg).filter("no write outstanding");
    }
    QString log() const { return fixture->log("writeBrowser"); }
    // Presses the write button and waits until the write is on the board's side.
    bool write();

    std::unique_ptr<LinkedWindow> fixture;
    SimBoard *board = nullptr;
    std::unique_ptr<ModalBoxCloser> boxes;
    std::unique_ptr<MessageCapture> messages;
};

void tst_Writes::init()
{
    fixture = std::make_unique<LinkedWindow>();
    board = fixture->addBoard();
    QVERIFY(fixture->linkNow());
    fixture->showPage("btnConfig");
    // A configuration read enables writing; the board's defaults pass every check.
    fixture->click("readParaButton");
    QTRY_VERIFY(log().contains("配置读取成功"));
    QVERIFY(fixture->child<QPushButton>("setParaButton")->isEnabled());
    messages = std::make_unique<MessageCapture>(MessageCapture::PassOn::Yes);
}

void tst_Writes::cleanup()
{
    boxes.reset();
    messages.reset();
    fixture.reset();
    rxBuffer.clear();
}

bool tst_Writes::write()
{
    const int before = board->requestsSeen();
    fixture->click("setParaButton");
    return QTest::qWaitFor([&] { return board->requestsSeen() > before; }, 1000)
        && quint8(board->lastRequest()[3]) == 0x44;
}

void tst_Writes::unsolicitedResultIsDropped_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("result");

    QTest::newRow("accepted") << frames::writeAck(0) << 0;
    QTest::newRow("refused") << frames::writeAck(1) << 1;
    // The receiver does not look at a result's sub-command.
    QTest::newRow("sub-command 00 00") << frames::writeAck(0, 0x0000) << 0;
    QTest::newRow("sound first 9 of 12 bytes")
        << frames::writeAck(0) + QByteArray::fromHex("A1B2C3") << 0;
}

void tst_Writes::unsolicitedResultIsDropped()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, result);
    boxes = std::make_unique<ModalBoxCloser>();

    board->sendRaw(frame);
    QTRY_COMPARE(drops(), QStringList {dropLine(result)});
    QVERIFY(boxes->seen.isEmpty());
    QVERIFY(!log().contains(AcceptedLine));
    QVERIFY(!log().contains(RefusedLine));

    // Nothing was held over for the next write: it gets its own result, once.
    QVERIFY(write());
    QTRY_COMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].text, Accepted);
    QCOMPARE(boxes->seen[0].title, QString("提示"));
    QCOMPARE(log().count(AcceptedLine), 1);
}

void tst_Writes::copyOfAResultFindsNothingToAnswer_data()
{
    QTest::addColumn<bool>("underTheBox");
    QTest::newRow("copy while the box is open") << true;
    QTest::newRow("copy after the box is closed") << false;
}

void tst_Writes::copyOfAResultFindsNothingToAnswer()
{
    QFETCH(bool, underTheBox);

    // The first box is held open until the copy has been evaluated under it; any other box
    // is closed at once, so that a fault shows as a second box instead of a hang.
    QList<QString> seen;
    bool firstSeen = false;
    QPointer<QMessageBox> first; // null again once that box is gone
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!firstSeen) {
            firstSeen = true;
            first = box;
            seen << box->text();
            if (underTheBox)
                board->sendRaw(frames::writeAck(0));
            else
                box->button(QMessageBox::Ok)->click();
        } else if (box != first) {
            seen << box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (!drops().isEmpty() || seen.size() > 1) {
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start(5);

    QVERIFY(write());
    QTRY_VERIFY(firstSeen);
    if (!underTheBox) {
        QTRY_VERIFY(!QApplication::activeModalWidget());
        board->sendRaw(frames::writeAck(0));
    }
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE(drops(), QStringList {dropLine(0)});
    QCOMPARE(seen, QList<QString>({Accepted}));
    QCOMPARE(log().count(AcceptedLine), 1);
}

void tst_Writes::silentBoardIsReportedAfterThreeSeconds()
{
    boxes = std::make_unique<ModalBoxCloser>();
    board->setFault(SimBoard::Fault::Silent);
    const QString cycles = fixture->child<QLineEdit>("cycleCntEdit")->text();

    QElapsedTimer clock;
    qint64 lineAt = -1;
    connect(fixture->child<QTextBrowser>("writeBrowser"), &QTextBrowser::textChanged, this, [&] {
        if (lineAt < 0 && log().contains(RefusedLine))
            lineAt = clock.elapsed();
    });
    clock.start();
    QVERIFY(write());
    QVERIFY(QTest::qWaitFor([&] { return !boxes->seen.isEmpty(); }, ResultWaitMs + SlackMs));
    const qint64 boxAt = clock.elapsed();

    // The line comes first, then the box; neither before the three seconds are up.
    QVERIFY2(lineAt >= ResultWaitMs, qPrintable(QString("line at %1 ms").arg(lineAt)));
    QVERIFY2(boxAt < ResultWaitMs + SlackMs, qPrintable(QString("box at %1 ms").arg(boxAt)));
    QCOMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].text, Refused);
    QCOMPARE(boxes->seen[0].title, QString("提示"));
    QCOMPARE(boxes->seen[0].buttons, QStringList {"Ok"});
    QVERIFY(!boxes->seen[0].hasParent);
    QCOMPARE(log().split('\n').mid(2), QStringList({"设置电池组参数中,请等待...", RefusedLine}));
    // As for a refusal: the editors keep their values, writing stays possible.
    QCOMPARE(fixture->child<QLineEdit>("cycleCntEdit")->text(), cycles);
    QVERIFY(fixture->child<QPushButton>("setParaButton")->isEnabled());

    // The wait is over: a result that comes late answers nothing.
    board->setFault(SimBoard::Fault::None);
    board->sendRaw(frames::writeAck(0));
    QTRY_COMPARE(drops(), QStringList {dropLine(0)});
    QCOMPARE(boxes->seen.size(), 1);
    QVERIFY(!log().contains(AcceptedLine));
}

void tst_Writes::eachWriteWaitsForItsOwnResult()
{
    boxes = std::make_unique<ModalBoxCloser>();
    board->setIgnoreWrites(true);
    QElapsedTimer clock;
    QList<qint64> linesAt; // when each result line appeared
    connect(fixture->child<QTextBrowser>("writeBrowser"), &QTextBrowser::textChanged, this, [&] {
        const int lines = log().count(AcceptedLine) + log().count(RefusedLine);
        while (linesAt.size() < lines)
            linesAt << clock.elapsed();
    });

    clock.start();
    QVERIFY(write());
    QVERIFY(!QTest::qWaitFor([&] { return !boxes->seen.isEmpty(); }, 1000));
    const qint64 secondAt = clock.elapsed();
    QVERIFY(write());
    // One result for two writes: it answers the first, the second keeps waiting.
    board->sendRaw(frames::writeAck(0));
    QTRY_COMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].text, Accepted);
    QVERIFY(QTest::qWaitFor([&] { return boxes->seen.size() == 2; },
                            int(secondAt + ResultWaitMs + SlackMs - clock.elapsed())));
    QCOMPARE(boxes->seen[1].text, Refused);
    QCOMPARE(linesAt.size(), 2);
    QVERIFY2(
        linesAt[1] >= secondAt + ResultWaitMs,
        qPrintable(QString("second write %1 ms, refusal %2 ms").arg(secondAt).arg(linesAt[1])));
    QStringList results;
    for (const QString &line : log().split('\n')) {
        if (line == AcceptedLine || line == RefusedLine)
            results << line;
    }
    QCOMPARE(results, QStringList({AcceptedLine, RefusedLine}));
}

void tst_Writes::lossEndsTheWaitWithoutABox()
{
    boxes = std::make_unique<ModalBoxCloser>();
    board->setIgnoreWrites(true);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(write());
    board->vanish();
    QTRY_VERIFY(!fixture->linkUp());
    const QString afterLoss = log();

    const auto reported = [&] {
        return !boxes->seen.isEmpty() || log() != afterLoss;
    };
    QVERIFY(!QTest::qWaitFor(reported, int(ResultWaitMs + SlackMs - clock.elapsed())));

    // A result that turns up on the next link belongs to no write of it.
    QVERIFY(board->reappear());
    QVERIFY(fixture->linkNow());
    board->sendRaw(frames::writeAck(0));
    QTRY_COMPARE(drops(), QStringList {dropLine(0)});
    QVERIFY(!reported());
}

void tst_Writes::floodOfResultsOpensNoBoxAndHoldsMemoryFlat()
{
    // No closer: boxes that stacked up would stay open until the flood is over.
    constexpr int Results = 80;
    constexpr int WarmUp = 10;
    int sent = 0;
    int quietTicks = 0;
    int mostBoxes = 0;
    qint64 heapAtWarmUp = 0;
    qint64 rssAtWarmUp = 0;
    qint64 heapAtEnd = 0;
    qint64 rssAtEnd = 0;
    const auto openBoxes = [] {
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox *>(w) && w->isVisible();
        return open;
    };

    QTimer *idleAtStart = Access::rxIdleTimer(*fixture->window);
    QTimer flood;
    flood.setTimerType(Qt::PreciseTimer);
    // Each result is a burst of its own: well over the quiet gap apart.
    connect(&flood, &QTimer::timeout, this, [&] {
        mostBoxes = std::max(mostBoxes, openBoxes());
        if (sent == WarmUp) {
            heapAtWarmUp = procstats::heapInUse();
            rssAtWarmUp = procstats::statusKb("VmRSS");
        }
        if (sent < Results) {
            board->sendRaw(frames::writeAck(sent % 2));
            ++sent;
            return;
        }
        // Stacked boxes end the flood at once; otherwise the last burst is judged first.
        QTimer *idle = Access::rxIdleTimer(*fixture->window);
        if (++quietTicks < 3 && openBoxes() == 0)
            return;
        if (openBoxes() == 0 && (!rxBuffer.isEmpty() || idle->isActive()))
            return;
        flood.stop();
        heapAtEnd = procstats::heapInUse();
        rssAtEnd = procstats::statusKb("VmRSS");
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                box->reject();
        }
    });
    flood.start(120);
    QVERIFY(QTest::qWaitFor([&] { return !flood.isActive(); }, Results * 400));

    QCOMPARE(mostBoxes, 0);
    // Each burst is judged and dropped with its line; a stall on a loaded machine may
    // merge two results into one burst, still a sound result.
    QVERIFY2(drops().size() > Results / 2 && drops().size() <= Results,
             qPrintable(QString("%1 results dropped of %2 sent; linked %3, same idle timer %4")
                            .arg(drops().size())
                            .arg(sent)
                            .arg(fixture->linkUp())
                            .arg(Access::rxIdleTimer(*fixture->window) == idleAtStart)));
    QVERIFY(!log().contains(AcceptedLine));
    QVERIFY(!log().contains(RefusedLine));
    const qint64 heapGrowth = heapAtEnd - heapAtWarmUp;
    const qint64 rssGrowthKb = rssAtEnd - rssAtWarmUp;
    QVERIFY2(heapGrowth < 256 * 1024,
             qPrintable(QString("heap grew %1 kB over %2 results")
                            .arg(heapGrowth / 1024)
                            .arg(Results - WarmUp)));
    QVERIFY2(rssGrowthKb < 2048,
             qPrintable(QString("resident memory grew %1 kB").arg(rssGrowthKb)));
}

QTEST_MAIN(tst_Writes)
#include "tst_writes.moc"
