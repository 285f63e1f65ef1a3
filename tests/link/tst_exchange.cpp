// The asynchronous exchange against the simulated module on a real pty: a whole frame ends
// early, everything else waits out the quiet gap and gets the window's verdict on the
// burst, and silence, babble and a hang-up end with their own problem.

#include "board/simboard.h"
#include "link/exchange/exchange.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

using Fault = SimBoard::Fault;
using LinkFrame::Message;
// QFETCH and the data columns carry values as QVariant, which needs these types declared to the
// meta-type system.
Q_DECLARE_METATYPE(SimBoard::Fault)
Q_DECLARE_METATYPE(ExchangeProblem)

namespace {

// Six quiet gaps of 100 ms, enough for an answer that comes in a second burst. The messages
// expected below spell out 600 ms and must change with it.
constexpr int timeoutMs = 600;

// A simulated board, the port opened on its pty and the exchange under test, wired so that a test
// sees both what the board sent and when the exchange ended. The connections capture this, so a
// Link has to stay where it was built.
struct Link
{
    Link()
    {
        // The pty's name is asked for after the board has started. Failures here use qFatal
        // because QVERIFY would return from this constructor alone and let the test go on with a
        // dead link.
        if (!board.start())
            qFatal("no pty");
        port.setPortName(board.portName());
        // A pty number is handed out again at once; a lock another test process has not yet
        // let go of for its old pty of that number is waited out.
        if (!QTest::qWaitFor([this] { return port.open(QIODevice::ReadWrite); }, 5000))
            qFatal("cannot open %s: %s", qPrintable(board.portName()),
                   qPrintable(port.errorString()));
        port.setBaudRate(115200);
        // Both values belong to the latest answerSent: the bytes are overwritten and the clock
        // starts again, so afterAnswerMs counts from the last announcement.
        QObject::connect(&board, &SimBoard::answerSent, [this](const QByteArray &bytes) {
            sent = bytes;
            sinceAnswer.start();
        });
        // With no announcement since run() began the clock is invalid and -1 is stored. The time
        // is taken before the result is appended, because a non-empty list is what run() waits
        // for.
        QObject::connect(&exchange, &LinkExchange::finished, [this](const ExchangeResult &r) {
            afterAnswerMs = sinceAnswer.isValid() ? sinceAnswer.elapsed() : -1;
            results.append(r);
        });
    }

    // Starts one exchange and waits for its end.
    ExchangeResult run(const QByteArray &request, Message expected)
    {
        // The traces of an earlier run go before the start. An old result left in the list would
        // end the wait at once and be returned as the new one.
        sinceAnswer.invalidate();
        sent.clear();
        results.clear();
        exchange.start(request, expected, timeoutMs);
        // A watchdog of 6 s, far beyond the exchange's own deadline, so it speaks when finished
        // never comes. The wait also runs the event loop that serves the board, the port and the
        // timers.
        if (!QTest::qWaitFor([this] { return !results.isEmpty(); }, 10 * timeoutMs))
            qFatal("the exchange never ended");
        return results.first();
    }

    SimBoard board;
    QSerialPort port;
    // Declared after the port it is given, so it is built later and destroyed earlier than the
    // port. The name "board" is the one the expected messages contain.
    LinkExchange exchange {&port, QStringLiteral("board")};
    QByteArray sent;
    QElapsedTimer sinceAnswer;
    qint64 afterAnswerMs = -1;
    QList<ExchangeResult> results;
};

// Picks the request that makes the board answer with the given kind. Whatever is neither a status
// nor a configuration response falls through to a configuration write, which is what WriteAck
// needs.
QByteArray requestFor(Message m)
{
    if (m == Message::StatusResponse)
        return LinkFrame::statusRequest();
    if (m == Message::ConfigResponse)
        return LinkFrame::configReadRequest();
    return LinkFrame::configWrite(SimBoard::defaultConfig());
}

} // namespace

// Every test builds its own Link, so faults, gaps and late answers set on one board cannot reach
// another test or row.
class tst_Exchange : public QObject
{
    Q_OBJECT

private slots:
    void burstsEndAsTheWindowJudges_data();
    void burstsEndAsTheWindowJudges();
    void earlyEndCanBeTurnedOff();
    void saysWhatCameInstead_data();
    void saysWhatCameInstead();
    void lateAnswersAreNotTaken();
    void bytesFromBeforeTheRequestAreDropped();
    void aBurstThatIsNoAnswerIsNotTheEnd();
    void endsWithoutAnAnswer_data();
    void endsWithoutAnAnswer();
    void cancelEndsAtOnce();
    void finishedNeverFromInsideStart();
};

void tst_Exchange::burstsEndAsTheWindowJudges_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("cells");
    QTest::addColumn<Message>("expected");
    // True where the exchange must end before the quiet gap is over. A row whose burst the window
    // rejects must say false, since the test checks that in its failure branch.
    QTest::addColumn<bool>("early");

    for (int cells = 1; cells <= LinkFrame::MaxCells; ++cells)
        QTest::addRow("status, %d cells", cells)
            << Fault::None << cells << Message::StatusResponse << true;
    QTest::newRow("configuration") << Fault::None << 4 << Message::ConfigResponse << true;
    QTest::newRow("write result") << Fault::None << 4 << Message::WriteAck << true;
    // The first piece is no whole frame; the second makes one.
    QTest::newRow("split") << Fault::Split << 4 << Message::StatusResponse << true;
    // A valid frame with more bytes in the same burst must not end early: the window's verdict is
    // on the whole burst, so the gap has to be waited out.
    QTest::newRow("trailing") << Fault::Trailing << 4 << Message::ConfigResponse << false;
    QTest::newRow("trailing status") << Fault::Trailing << 4 << Message::StatusResponse << false;
    QTest::newRow("twice") << Fault::Twice << 4 << Message::ConfigResponse << false;
    QTest::newRow("twice status") << Fault::Twice << 3 << Message::StatusResponse << false;
    QTest::newRow("garbage") << Fault::Garbage << 4 << Message::StatusResponse << false;
    QTest::newRow("bad checksum") << Fault::BadChecksum << 4 << Message::WriteAck << false;
    QTest::newRow("wrong kind") << Fault::WrongKind << 4 << Message::StatusResponse << false;
    QTest::newRow("wrong kind, configuration")
        << Fault::WrongKind << 4 << Message::ConfigResponse << false;
    QTest::newRow("leading") << Fault::Leading << 4 << Message::StatusResponse << false;
    QTest::newRow("leading, configuration")
        << Fault::Leading << 4 << Message::ConfigResponse << false;
    // Bytes a moment after a whole frame, within the early end's settle: the burst goes on.
    QTest::newRow("following") << Fault::Following << 4 << Message::StatusResponse << false;
    QTest::newRow("following, configuration")
        << Fault::Following << 4 << Message::ConfigResponse << false;
}

void tst_Exchange::burstsEndAsTheWindowJudges()
{
    QFETCH(Fault, fault);
    QFETCH(int, cells);
    QFETCH(Message, expected);
    QFETCH(bool, early);

    Link link;
    link.board.setCellCount(cells);
    // 20 ms between the pieces is well within the 100 ms gap, so both belong to one burst.
    link.board.setSplitGapMs(20);
    link.board.setFault(fault);
    const ExchangeResult r = link.run(requestFor(expected), expected);
    QVERIFY(!link.sent.isEmpty());
    // The expected verdict is not in the table. It is worked out from the bytes the board really
    // sent, so the exchange is held to the same judgement as evaluateBurst, whichever way that
    // falls.
    const LinkFrame::Evaluation window = LinkFrame::evaluateBurst(link.sent);
    QCOMPARE(r.ok(), window.message == expected);
    // With a gap of 100 ms an early end must come in under 100, and a waited one at 99 or more.
    // The one millisecond allows for elapsed() counting whole milliseconds and for the two clocks
    // not starting together.
    if (r.ok()) {
        QCOMPARE(r.evaluation.message, expected);
        QVERIFY(r.evaluation.copy == window.copy);
        // Ended early, well within the gap; or waited out at least the gap.
        if (early)
            QVERIFY2(link.afterAnswerMs < BurstGatherer::QuietGapMs,
                     qPrintable(QString::number(link.afterAnswerMs)));
        else
            QVERIFY2(link.afterAnswerMs >= BurstGatherer::QuietGapMs - 1,
                     qPrintable(QString::number(link.afterAnswerMs)));
    } else {
        // Something did arrive, so the problem is a bad answer and not a missing one.
        QCOMPARE(r.problem, ExchangeProblem::BadAnswer);
        QVERIFY2(r.message.contains("no valid"), qPrintable(r.message));
        QVERIFY(!early);
    }
}

void tst_Exchange::earlyEndCanBeTurnedOff()
{
    Link link;
    // The frame is whole and valid, so without the early end nothing but the quiet gap can finish
    // the exchange.
    link.exchange.setEarlyEnd(false);
    const ExchangeResult r = link.run(LinkFrame::statusRequest(), Message::StatusResponse);
    QVERIFY(r.ok());
    QVERIFY(link.afterAnswerMs >= BurstGatherer::QuietGapMs - 1);
}

void tst_Exchange::saysWhatCameInstead_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Message>("expected");
    QTest::addColumn<QString>("said");

    QTest::newRow("configuration for a status")
        << Fault::WrongKind << Message::StatusResponse
        << "no valid status answer from board within 600 ms (a configuration answer came "
           "instead)";
    QTest::newRow("status for a configuration")
        << Fault::WrongKind << Message::ConfigResponse
        << "no valid configuration answer from board within 600 ms (a status answer came "
           "instead)";
    // These rows fix a byte count, so they depend on the length of what the simulated board sends
    // under the two faults.
    QTest::newRow("bytes before it") << Fault::Leading << Message::StatusResponse
                                     << "within 600 ms (37 bytes that are no valid frame)";
    QTest::newRow("bytes after it") << Fault::Following << Message::StatusResponse
                                    << "(37 bytes that are no valid frame: wrong checksum)";
}

void tst_Exchange::saysWhatCameInstead()
{
    // The expected text is a fragment searched for in the message, so a row can leave out the
    // parts it is not about.
    QFETCH(Fault, fault);
    QFETCH(Message, expected);
    QFETCH(QString, said);

    Link link;
    link.board.setFault(fault);
    const ExchangeResult r = link.run(requestFor(expected), expected);
    QCOMPARE(r.problem, ExchangeProblem::BadAnswer);
    QVERIFY2(r.message.contains(said), qPrintable(r.message));
}

// Each answer comes when the next request is in: an answer of another kind is no answer.
void tst_Exchange::lateAnswersAreNotTaken()
{
    // The same Link serves all four runs, because the board carries an unsent answer from one
    // request to the next.
    Link link;
    link.board.setFault(Fault::Late);
    ExchangeResult r = link.run(LinkFrame::configReadRequest(), Message::ConfigResponse);
    QCOMPARE(r.problem, ExchangeProblem::NoAnswer);
    QVERIFY(link.sent.isEmpty());

    // This request releases the configuration answer owed to the first one, which is valid but of
    // the wrong kind.
    r = link.run(LinkFrame::statusRequest(), Message::StatusResponse);
    QCOMPARE(LinkFrame::evaluateBurst(link.sent).message, Message::ConfigResponse);
    QCOMPARE(r.problem, ExchangeProblem::BadAnswer);
    QVERIFY2(r.message.contains("(a configuration answer came instead)"), qPrintable(r.message));

    // Now the status answer owed to the second request comes, and the configuration for this one
    // is held back in turn.
    r = link.run(LinkFrame::configReadRequest(), Message::ConfigResponse);
    QCOMPARE(r.problem, ExchangeProblem::BadAnswer);
    QVERIFY2(r.message.contains("(a status answer came instead)"), qPrintable(r.message));

    // A late answer of the kind asked for cannot be told from the answer itself.
    r = link.run(LinkFrame::configReadRequest(), Message::ConfigResponse);
    // What arrived is the answer to the third request, which also asked for the configuration.
    // Kind and content match, so the exchange accepts it.
    QVERIFY(r.ok());
    QVERIFY(r.evaluation.config == link.board.config());
}

// The bytes that follow an answer come after its exchange has ended, before the next
// request: they are no part of the next answer.
void tst_Exchange::bytesFromBeforeTheRequestAreDropped()
{
    // The extra gap is 150 ms, one and a half quiet gaps, so the following bytes cannot belong to
    // the answer's burst and the exchange has already ended well.
    Link link;
    link.board.setFault(Fault::Following);
    link.board.setExtraGapMs(3 * BurstGatherer::QuietGapMs / 2);
    ExchangeResult r = link.run(LinkFrame::statusRequest(), Message::StatusResponse);
    QVERIFY2(r.ok(), qPrintable(r.message));
    // Waits until all the stray bytes lie unread in the port. Starting the next request sooner
    // would let them arrive during it, which is another case.
    QTRY_COMPARE(link.port.bytesAvailable(), qint64(link.board.trailingBytes().size()));

    link.board.setFault(Fault::None);
    r = link.run(LinkFrame::statusRequest(), Message::StatusResponse);
    QVERIFY2(r.ok(), qPrintable(r.message));
    // Comparing with the bytes of the second answer shows that the stray ones ahead of it were
    // dropped and did not spoil the burst.
    QVERIFY(r.evaluation.copy == LinkFrame::evaluateBurst(link.sent).copy);
}

// Bytes that are no frame, then the answer after a quiet gap: the second burst answers.
void tst_Exchange::aBurstThatIsNoAnswerIsNotTheEnd()
{
    // The leading bytes and the answer are 150 ms apart, so the 100 ms gap closes a first burst
    // without a frame. The exchange must go on listening, as its 600 ms are not over.
    Link link;
    link.board.setFault(Fault::Leading);
    link.board.setExtraGapMs(3 * BurstGatherer::QuietGapMs / 2);
    const ExchangeResult r = link.run(LinkFrame::configReadRequest(), Message::ConfigResponse);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QVERIFY(r.evaluation.config == link.board.config());
}

void tst_Exchange::endsWithoutAnAnswer_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("vanish");
    QTest::addColumn<ExchangeProblem>("problem");
    QTest::addColumn<QString>("said");

    QTest::newRow("silent") << Fault::Silent << false << ExchangeProblem::NoAnswer
                            << "no answer from board within 600 ms";
    QTest::newRow("babble") << Fault::Babble << false << ExchangeProblem::Babbling
                            << "without a pause of 100 ms";
    QTest::newRow("hang-up") << Fault::Silent << true << ExchangeProblem::Lost << "board is gone";
}

void tst_Exchange::endsWithoutAnAnswer()
{
    QFETCH(Fault, fault);
    QFETCH(bool, vanish);
    QFETCH(ExchangeProblem, problem);
    QFETCH(QString, said);

    Link link;
    link.board.setFault(fault);
    // Queued, so the board vanishes from the event loop after its signal has returned and not in
    // the middle of handling the request.
    if (vanish)
        QObject::connect(&link.board, &SimBoard::requestReceived, &link.board, &SimBoard::vanish,
                         Qt::QueuedConnection);
    QElapsedTimer clock;
    // Started before the request, so it covers the whole exchange. The limit below comes to 600 +
    // 200 + 500 = 1300 ms, while a hang-up must be noticed before the 600 ms deadline.
    clock.start();
    const ExchangeResult r = link.run(LinkFrame::configReadRequest(), Message::ConfigResponse);
    QCOMPARE(r.problem, problem);
    QVERIFY2(r.message.contains(said), qPrintable(r.message));
    // Within its timeout plus one quiet gap, and a margin for a loaded machine.
    QVERIFY(clock.elapsed() < timeoutMs + 2 * BurstGatherer::QuietGapMs + 500);
    if (vanish)
        QVERIFY(clock.elapsed() < timeoutMs);
}

void tst_Exchange::cancelEndsAtOnce()
{
    Link link;
    link.board.setFault(Fault::Silent);
    // The spy stands before the start, so that no signal is missed. No event loop runs between
    // cancel() and the count, so a count of 1 means that cancel() itself emits finished.
    QSignalSpy finished(&link.exchange, &LinkExchange::finished);
    link.exchange.start(LinkFrame::statusRequest(), Message::StatusResponse, timeoutMs);
    QVERIFY(link.exchange.isRunning());
    link.exchange.cancel();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<ExchangeResult>().problem, ExchangeProblem::Cancelled);
    QVERIFY(!link.exchange.isRunning());
    // Nothing further: the deadline that was set never speaks.
    QVERIFY(!finished.wait(timeoutMs + 200));
}

void tst_Exchange::finishedNeverFromInsideStart()
{
    Link link;
    // A closed port makes the exchange fail at the start, the case in which a signal from inside
    // start() would be most likely.
    link.port.close();
    QSignalSpy finished(&link.exchange, &LinkExchange::finished);
    link.exchange.start(LinkFrame::statusRequest(), Message::StatusResponse, timeoutMs);
    // No event loop has run yet, so a count of 0 shows that the failure is put off. The wait below
    // then lets it through, and a caller can finish its own bookkeeping after start() first.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(2000));
    QCOMPARE(finished.first().first().value<ExchangeResult>().problem, ExchangeProblem::Lost);
}

// No window is needed, but a core application is: the serial port, the timers and the queued calls
// depend on its event loop.
QTEST_GUILESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
