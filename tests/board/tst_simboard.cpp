// The simulated module over real pseudo-terminals, with a QSerialPort client on the slave
// side (or a bare master fd when the module serves a device it was given).

#include "board/packmodel.h"
#include "board/simboard.h"
#include "harness/boardclient.h"
#include "harness/procstats.h"
#include "harness/recordtext.h"
#include "link/ports/portholder.h"
#include "tests/board/packchecks.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/ioctl.h>

using LinkFrame::Message;
using LinkFrame::StatusRecord;
using ParamTable::ConfigRecord;

// Lets a Fault travel in a QVariant, which addColumn<SimBoard::Fault>() and QFETCH in
// faultyAnswers need.
Q_DECLARE_METATYPE(SimBoard::Fault)

namespace {

constexpr int fourCellStatusLength = 33; // 25 + 2 * 4
// An upper bound, not a delay: the waits that use it return as soon as their condition holds.
// exchange() may spend it twice, once for the board's signal and once for the bytes to reach the
// client.
constexpr int answerTimeoutMs = 2000;

// A write the board takes. It differs from the board's own configuration in every field
// but the type, so that a write kept in part shows.
ConfigRecord validConfig()
{
    // The values go in by position, so they depend on the member order of ConfigRecord. Each lies
    // inside the ranges that writeJudgement_data() probes, which is why a row there that changes
    // one field is judged on that field alone.
    return {1, 5, 42, 650, -100, 10000, 3000, 6000, 200, 2900, 4250};
}

// For checks that need just the kind of message, or that expect the codec to drop the bytes.
// Unlike accepted(), it logs nothing on a mismatch.
LinkFrame::Evaluation evaluate(const QByteArray &bytes)
{
    return LinkFrame::evaluateBurst(bytes);
}

// The values of an answer only once the codec accepted it as the message expected: an
// answer it drops, one with a bad checksum among them, has no values to compare.
[[nodiscard]] bool accepted(const QByteArray &bytes, Message expected, LinkFrame::Evaluation *e)
{
    *e = LinkFrame::evaluateBurst(bytes);
    // By this point *e is filled whether or not the kind matches, so a caller has to heed the
    // returned bool before it trusts the values.
    if (e->message == expected)
        return true;
    // A failed QVERIFY in the caller prints little more than its expression; this line puts the
    // actual bytes in the log as well.
    qWarning("expected message %d, the codec made %d of %s", int(expected), int(e->message),
             bytes.toHex(' ').constData());
    return false;
}

// *status is assigned even when the answer is not accepted, hence the nodiscard: the compiler
// warns if a caller compares the record without looking at the result.
[[nodiscard]] bool decodedStatus(const QByteArray &bytes, StatusRecord *status)
{
    LinkFrame::Evaluation e;
    const bool ok = accepted(bytes, Message::StatusResponse, &e);
    *status = e.status;
    return ok;
}

[[nodiscard]] bool decodedConfig(const QByteArray &bytes, ConfigRecord *config)
{
    LinkFrame::Evaluation e;
    const bool ok = accepted(bytes, Message::ConfigResponse, &e);
    *config = e.config;
    return ok;
}

// The bool says whether the bytes were a sound acknowledgement; whether the board took the write
// is in *result, 0 for taken and another value for refused.
[[nodiscard]] bool writeResult(const QByteArray &bytes, int *result)
{
    LinkFrame::Evaluation e;
    const bool ok = accepted(bytes, Message::WriteAck, &e);
    *result = e.writeResult;
    return ok;
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each row of its _data() function.
// Every row therefore starts with a new board and client, and no fault, counter or stored
// configuration carries over from the row before.
class tst_SimBoard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersEveryRequest_data();
    void answersEveryRequest();
    void statusIsPlausible();
    void statusDrifts();
    void cellCount_data();
    void cellCount();
    void configWriteIsKept();
    void liveAnswersFollowThePack();
    void writeJudgement_data();
    void writeJudgement();
    void forcedWriteResult_data();
    void forcedWriteResult();
    void silentFault();
    void ignoredWrites();
    void babbleFault();
    void storeInstead();
    void faultyAnswers_data();
    void faultyAnswers();
    void splitFault_data();
    void splitFault();
    void resyncsOnJunk_data();
    void resyncsOnJunk();
    void lastCloseLetsThePortGo();
    void vanishAndReappear();
    void vanishCyclesLeaveNoDescriptors();
    void lockedNumberIsPassedOver_data();
    void lockedNumberIsPassedOver();
    void attachServesDevice();

private:
    // Sends a request and waits for the whole answer the board reports it sent.
    bool exchange(const QByteArray &request);

    SimBoard *board = nullptr;
    // Owned by the fixture, like the board. A test that deletes the client must set it to null or
    // assign a new one before anything can return early, since cleanup() deletes whatever the
    // pointer holds.
    BoardClient *client = nullptr;
};

void tst_SimBoard::init()
{
    board = new SimBoard;
    QVERIFY(board->start());
    QVERIFY(board->isRunning());
    QVERIFY(board->portName().startsWith(QLatin1String("/dev/pts/")));
    // The port name exists only once the board has started, so the client has to come second.
    client = new BoardClient(board->portName());
    QVERIFY2(client->open(), qPrintable(client->port.errorString()));
}

void tst_SimBoard::cleanup()
{
    // The client goes first, so its port closes while the board still exists. The pointers are
    // cleared because a later init() may fail before it assigns them, and cleanup() would then
    // delete the old objects again.
    delete client;
    client = nullptr;
    delete board;
    board = nullptr;
}

bool tst_SimBoard::exchange(const QByteArray &request)
{
    // The spy must exist before the request goes out, or an early answer would be missed. A board
    // that does not complete an answer makes this function fail after the timeout, so tests of
    // silence or babble call client->send() directly.
    QSignalSpy sent(board, &SimBoard::answerSent);
    client->send(request);
    if (!sent.wait(answerTimeoutMs))
        return false;
    // The length comes from what the board says it sent, not from a table, so answers lengthened
    // by a fault are awaited in full too: a four-cell status with three trailing bytes gives 36.
    const int expected = sent.first().first().toByteArray().size();
    // Waits for at least the expected size and then demands exactly that size, so surplus bytes
    // fail the exchange instead of passing unnoticed. Repeated exchanges depend on received
    // starting empty with each send().
    return QTest::qWaitFor([&] { return client->received.size() >= expected; }, answerTimeoutMs)
        && client->received.size() == expected;
}

void tst_SimBoard::answersEveryRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<Message>("message");
    QTest::addColumn<int>("length");

    QTest::newRow("status") << LinkFrame::statusRequest() << Message::StatusResponse
                            << fourCellStatusLength;
    QTest::newRow("config read") << LinkFrame::configReadRequest() << Message::ConfigResponse << 28;
    QTest::newRow("config write") << LinkFrame::configWrite(validConfig()) << Message::WriteAck
                                  << 9;
}

void tst_SimBoard::answersEveryRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(Message, message);
    QFETCH(int, length);

    // These spies are separate from the one inside exchange(), which is gone when it returns. They
    // have to be in place before the exchange.
    QSignalSpy seen(board, &SimBoard::requestReceived);
    QSignalSpy sent(board, &SimBoard::answerSent);
    QVERIFY(exchange(request));
    QCOMPARE(client->received.size(), length);
    QCOMPARE(evaluate(client->received).message, message);
    // One request gives one signal, carrying the complete frame, however the bytes were split on
    // the line.
    QCOMPARE(seen.count(), 1);
    QCOMPARE(seen.first().first().toByteArray(), request);
    QCOMPARE(sent.first().first().toByteArray(), client->received);
    QCOMPARE(board->requestsSeen(), 1);
    QCOMPARE(board->answersSent(), 1);
    QCOMPARE(board->lastRequest(), request);
}

void tst_SimBoard::statusIsPlausible()
{
    QVERIFY(exchange(LinkFrame::statusRequest()));
    StatusRecord s;
    QVERIFY(decodedStatus(client->received, &s));
    QCOMPARE(int(s.cellCount), 4);
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(s.cellMv[size_t(i)] >= 3600 && s.cellMv[size_t(i)] <= 3800,
                 qPrintable(QString::number(s.cellMv[size_t(i)])));
        sum += s.cellMv[size_t(i)];
    }
    QCOMPARE(int(s.totalMv), sum);
    // The pack voltage may equal the sum of the cells or lie up to 99 mV below it, but not above
    // it.
    QVERIFY(s.packMv <= s.totalMv && s.totalMv - s.packMv < 100);
    QVERIFY(s.currentMa < 0);
    // Also protects the division below: a remaining capacity above zero that does not exceed the
    // actual capacity means the divisor is above zero.
    QVERIFY(s.remainingCapacityMah > 0 && s.remainingCapacityMah <= s.actualCapacityMah);
    // Integer division, so the percentage is cut off and not rounded: 4700 of 9600 mAh is 48.9
    // percent and must be reported as 48.
    QCOMPARE(int(s.stateOfCharge), s.remainingCapacityMah * 100 / s.actualCapacityMah);
    QCOMPARE(s.cycleCount, board->config().cycleCount);
    QVERIFY(s.temperatureDeci > 0 && s.temperatureDeci < 450);
    QCOMPARE(int(board->config().cellCount), 4);
    QCOMPARE(int(board->config().batteryType), 1);
}

void tst_SimBoard::statusDrifts()
{
    QList<StatusRecord> answers;
    for (int round = 0; round < 20; ++round) {
        // Taken before the request, this is the record the next answer has to carry. Reading
        // status() must therefore not advance the drift itself, or the comparison below would
        // fail.
        const StatusRecord announced = board->status();
        QVERIFY(exchange(LinkFrame::statusRequest()));
        StatusRecord answer;
        QVERIFY(decodedStatus(client->received, &answer));
        answers.append(answer);
        QCOMPARE(answers.last(), announced);
    }
    bool moved = false;
    for (int k = 1; k < answers.size(); ++k) {
        const StatusRecord &s = answers[k];
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            const int step = s.cellMv[size_t(i)] - answers[k - 1].cellMv[size_t(i)];
            QVERIFY2(qAbs(step) <= 3, qPrintable(QStringLiteral("step %1").arg(step)));
            // A tighter rule than the step limit alone: 20 answers have 19 steps between them, and
            // 19 steps of 3 mV in one direction would reach 57 mV. The drift has to stay near its
            // start.
            QVERIFY(qAbs(s.cellMv[size_t(i)] - answers[0].cellMv[size_t(i)]) <= 50);
            sum += s.cellMv[size_t(i)];
            // Collected over all cells and rounds, because a single step may well be zero; one
            // change anywhere in the run is enough.
            moved = moved || step != 0;
        }
        QCOMPARE(int(s.totalMv), sum);
        // The drop between the cell sum and the pack voltage stays constant while the cells drift,
        // so both values have to move together.
        QCOMPARE(s.totalMv - s.packMv, answers[0].totalMv - answers[0].packMv);
    }
    QVERIFY(moved);

    board->setDrift(false);
    QVERIFY(exchange(LinkFrame::statusRequest()));
    // Both answers compared here are requested after the drift was turned off. Comparing with the
    // last answer of the loop would be wrong, as a step may have been taken after that one. The
    // copy is needed because the next exchange replaces received.
    const QByteArray first = client->received;
    QVERIFY(exchange(LinkFrame::statusRequest()));
    QCOMPARE(client->received, first);
}

void tst_SimBoard::cellCount_data()
{
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("length");

    // The length is 25 bytes plus two per cell, so 27, 31 and 37. One and six are the ends of the
    // range a configuration write may ask for.
    QTest::newRow("1") << 1 << 27;
    QTest::newRow("3") << 3 << 31;
    QTest::newRow("6") << 6 << 37;
}

void tst_SimBoard::cellCount()
{
    QFETCH(int, cells);
    QFETCH(int, length);

    board->setCellCount(cells);
    QVERIFY(exchange(LinkFrame::statusRequest()));
    QCOMPARE(client->received.size(), length);
    StatusRecord s;
    QVERIFY(decodedStatus(client->received, &s));
    QCOMPARE(int(s.cellCount), cells);
    int sum = 0;
    for (int i = 0; i < cells; ++i)
        sum += s.cellMv[size_t(i)];
    QCOMPARE(int(s.totalMv), sum);

    // The new count has to show in the configuration as well as in the status, since a client may
    // read either one first.
    QVERIFY(exchange(LinkFrame::configReadRequest()));
    ConfigRecord config;
    QVERIFY(decodedConfig(client->received, &config));
    QCOMPARE(int(config.cellCount), cells);
}

void tst_SimBoard::configWriteIsKept()
{
    ConfigRecord c = validConfig();
    // The type and the over-voltage limit have to change together: the 4250 mV of validConfig() is
    // beyond the 3750 mV allowed for type 2, and the write would be refused.
    c.batteryType = 2;
    c.cellCount = 6;
    c.cycleCount = 999;
    c.overVoltageMv = 3650;
    QSignalSpy written(board, &SimBoard::configWritten);

    QVERIFY(exchange(LinkFrame::configWrite(c)));
    // Compared with literal bytes, not with a frame built by LinkFrame, so that an error shared by
    // the board and the codec cannot hide itself.
    QCOMPARE(client->received.toHex(' '), QByteArray("fe ef 04 44 05 06 00 e4 c1"));
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.first().at(0).value<ConfigRecord>(), c);
    // The second argument of the signal is the result code that went into the acknowledgement.
    QCOMPARE(written.first().at(1).value<quint8>(), quint8(0));
    QCOMPARE(board->config(), c);

    // config() above looked inside the board; this reads the record back over the line, which also
    // covers how the board encodes it.
    QVERIFY(exchange(LinkFrame::configReadRequest()));
    ConfigRecord readBack;
    QVERIFY(decodedConfig(client->received, &readBack));
    QCOMPARE(readBack, c);

    // The pack follows: six iron-phosphate cells and the new cycle count.
    QVERIFY(exchange(LinkFrame::statusRequest()));
    StatusRecord s;
    QVERIFY(decodedStatus(client->received, &s));
    QCOMPARE(int(s.cellCount), 6);
    QCOMPARE(int(s.cycleCount), 999);
    // This band does not overlap the 3600 to 3800 mV that statusIsPlausible() expects of the type
    // 1 pack, so passing it shows that the cell voltages really changed with the type.
    for (int i = 0; i < 6; ++i)
        QVERIFY(s.cellMv[size_t(i)] > 3100 && s.cellMv[size_t(i)] < 3400);
}

// Every cell of a live answer near its chemistry's resting voltage for the answer's own
// state of charge; the spread between cells and the drop across them stay within this.
static void verifyOnCurve(const StatusRecord &s, quint8 type)
{
    // packFault() returns a text, empty when nothing is wrong. A failing QVERIFY in here leaves
    // just this helper: the failure is recorded, but the calling test runs on.
    const QString fault = packFault(s, type);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(s.packMv < s.totalMv);
}

void tst_SimBoard::liveAnswersFollowThePack()
{
    board->setLive(true);
    QVERIFY(board->isLive());
    QVERIFY(exchange(LinkFrame::statusRequest()));
    StatusRecord first;
    QVERIFY(decodedStatus(client->received, &first));
    QCOMPARE(int(first.cellCount), 4);
    QVERIFY(first.currentMa < 0);
    QCOMPARE(int(first.actualCapacityMah), 9600);
    verifyOnCurve(first, 1);

    bool moved = false;
    // A live answer need not differ from the one before it, so the test allows 20 rounds and stops
    // at the first record that differs in any field.
    for (int round = 0; round < 20 && !moved; ++round) {
        QVERIFY(exchange(LinkFrame::statusRequest()));
        StatusRecord now;
        QVERIFY(decodedStatus(client->received, &now));
        moved = now != first;
    }
    QVERIFY(moved);

    // An accepted write makes another pack of the same charge: three iron-phosphate cells
    // of twice the capacity.
    ConfigRecord c = validConfig();
    // Type, cell count and over-voltage limit are chosen so that the write is valid as a whole;
    // 3650 mV would be refused for type 1.
    c.batteryType = 2;
    c.cellCount = 3;
    c.overVoltageMv = 3650;
    QVERIFY(exchange(LinkFrame::configWrite(c)));
    int result = -1;
    QVERIFY(writeResult(client->received, &result));
    QCOMPARE(result, 0);
    QVERIFY(exchange(LinkFrame::statusRequest()));
    StatusRecord changed;
    QVERIFY(decodedStatus(client->received, &changed));
    QCOMPARE(int(changed.cellCount), 3);
    // The write asks for 10000 steps of 2 mAh, or 20000 mAh; the expected 19200 is 96 percent of
    // that and twice the 9600 of the first pack.
    QCOMPARE(int(changed.actualCapacityMah), 19200);
    // The state of charge is a whole percentage, so the same charge worked out against another
    // capacity may land one percent away.
    QVERIFY(qAbs(changed.stateOfCharge - first.stateOfCharge) <= 1);
    QCOMPARE(changed.cycleCount, c.cycleCount);
    verifyOnCurve(changed, 2);
    // Still the status answer decoded above, as nothing was sent since: 25 + 2 * 3 = 31 bytes.
    QCOMPARE(client->received.size(), 31);

    // A refused write changes nothing.
    c.batteryType = 1;
    // Nine cells are out of range, and the 3650 mV left over from the write above does not suit
    // type 1 either. The pack must keep both its three cells and its type 2 curve.
    c.cellCount = 9;
    QVERIFY(exchange(LinkFrame::configWrite(c)));
    QVERIFY(exchange(LinkFrame::statusRequest()));
    StatusRecord kept;
    QVERIFY(decodedStatus(client->received, &kept));
    QCOMPARE(int(kept.cellCount), 3);
    verifyOnCurve(kept, 2);
}

void tst_SimBoard::writeJudgement_data()
{
    QTest::addColumn<ConfigRecord>("record");
    QTest::addColumn<int>("result");

    // Each row changes its own copy of the valid record. The rows come in pairs around a limit,
    // and the limits themselves are allowed: 5000 cycles give 0, 5001 give 1.
    const auto row = [](const char *name, int result, auto change) {
        ConfigRecord c = validConfig();
        change(c);
        QTest::newRow(name) << c << result;
    };
    row("valid", 0, [](ConfigRecord &) {});
    row("type 0", 1, [](ConfigRecord &c) { c.batteryType = 0; });
    row("type 3", 1, [](ConfigRecord &c) { c.batteryType = 3; });
    row("cells 0", 1, [](ConfigRecord &c) { c.cellCount = 0; });
    row("cells 1", 0, [](ConfigRecord &c) { c.cellCount = 1; });
    row("cells 6", 0, [](ConfigRecord &c) { c.cellCount = 6; });
    row("cells 7", 1, [](ConfigRecord &c) { c.cellCount = 7; });
    row("cycles 5000", 0, [](ConfigRecord &c) { c.cycleCount = 5000; });
    row("cycles 5001", 1, [](ConfigRecord &c) { c.cycleCount = 5001; });
    row("upper 550", 0, [](ConfigRecord &c) { c.tempUpperDeci = 550; });
    row("upper 549", 1, [](ConfigRecord &c) { c.tempUpperDeci = 549; });
    row("upper 750", 0, [](ConfigRecord &c) { c.tempUpperDeci = 750; });
    row("upper 751", 1, [](ConfigRecord &c) { c.tempUpperDeci = 751; });
    row("lower -400", 0, [](ConfigRecord &c) { c.tempLowerDeci = -400; });
    row("lower -401", 1, [](ConfigRecord &c) { c.tempLowerDeci = -401; });
    row("lower 0", 0, [](ConfigRecord &c) { c.tempLowerDeci = 0; });
    row("lower 1", 1, [](ConfigRecord &c) { c.tempLowerDeci = 1; });
    // Zero is a legal design capacity, unlike zero cells or a charge current below 50.
    row("design 0", 0, [](ConfigRecord &c) { c.designCapacity2mAh = 0; });
    row("design 31000", 0, [](ConfigRecord &c) { c.designCapacity2mAh = 31000; });
    row("design 31001", 1, [](ConfigRecord &c) { c.designCapacity2mAh = 31001; });
    row("charge 49", 1, [](ConfigRecord &c) { c.chargeMax2mA = 49; });
    row("charge 50", 0, [](ConfigRecord &c) { c.chargeMax2mA = 50; });
    row("charge 25001", 1, [](ConfigRecord &c) { c.chargeMax2mA = 25001; });
    row("discharge 49", 1, [](ConfigRecord &c) { c.dischargeMax2mA = 49; });
    row("discharge 25000", 0, [](ConfigRecord &c) { c.dischargeMax2mA = 25000; });
    row("discharge 25001", 1, [](ConfigRecord &c) { c.dischargeMax2mA = 25001; });
    row("cut-off 2500", 0, [](ConfigRecord &c) { c.chargeCutoff2mA = 2500; });
    row("cut-off 2501", 1, [](ConfigRecord &c) { c.chargeCutoff2mA = 2501; });
    row("under 1999", 1, [](ConfigRecord &c) { c.underVoltageMv = 1999; });
    row("under 2000", 0, [](ConfigRecord &c) { c.underVoltageMv = 2000; });
    row("under 3200", 0, [](ConfigRecord &c) { c.underVoltageMv = 3200; });
    row("under 3201", 1, [](ConfigRecord &c) { c.underVoltageMv = 3201; });
    row("ternary over 3999", 1, [](ConfigRecord &c) { c.overVoltageMv = 3999; });
    row("ternary over 4000", 0, [](ConfigRecord &c) { c.overVoltageMv = 4000; });
    row("ternary over 4450", 0, [](ConfigRecord &c) { c.overVoltageMv = 4450; });
    row("ternary over 4451", 1, [](ConfigRecord &c) { c.overVoltageMv = 4451; });
    // This limit would be fine for type 2. The row shows that the over-voltage range is picked by
    // the battery type and is not one range covering both.
    row("ternary over 3650", 1, [](ConfigRecord &c) { c.overVoltageMv = 3650; });
    // Sets the limit along with the type, because the 4250 mV of the base record is out of range
    // for type 2 and every such row would be refused for that reason. The last row checks exactly
    // this case.
    const auto phosphate = [&row](const char *name, int result, int overMv) {
        row(name, result, [overMv](ConfigRecord &c) {
            c.batteryType = 2;
            c.overVoltageMv = quint16(overMv);
        });
    };
    phosphate("phosphate over 3499", 1, 3499);
    phosphate("phosphate over 3500", 0, 3500);
    phosphate("phosphate over 3750", 0, 3750);
    phosphate("phosphate over 3751", 1, 3751);
    phosphate("phosphate over 4250", 1, 4250);
}

void tst_SimBoard::writeJudgement()
{
    QFETCH(ConfigRecord, record);
    QFETCH(int, result);

    // Has to be copied before the write, since an accepted one replaces the board's configuration.
    const ConfigRecord before = board->config();
    QVERIFY(exchange(LinkFrame::configWrite(record)));
    int answered = -1;
    QVERIFY(writeResult(client->received, &answered));
    QCOMPARE(answered, result);
    // Checks the whole record in both cases: an accepted write is kept to the last field, and a
    // refused one leaves no part of itself behind.
    QCOMPARE(board->config(), result == 0 ? record : before);
}

void tst_SimBoard::forcedWriteResult_data()
{
    QTest::addColumn<int>("forced");
    QTest::addColumn<bool>("inRange");

    // The three rows cover a forced refusal of a good record, a forced acceptance of a bad one,
    // and the largest value a one-byte result can hold.
    QTest::newRow("refuse a valid write") << 7 << true;
    QTest::newRow("accept an invalid write") << 0 << false;
    QTest::newRow("refuse with 255") << 255 << true;
}

void tst_SimBoard::forcedWriteResult()
{
    QFETCH(int, forced);
    QFETCH(bool, inRange);

    ConfigRecord c = validConfig();
    if (!inRange)
        c.cellCount = 9;
    const ConfigRecord before = board->config();
    board->setWriteResult(forced);
    QVERIFY(exchange(LinkFrame::configWrite(c)));
    int result = -1;
    QVERIFY(writeResult(client->received, &result));
    QCOMPARE(result, forced);
    // What is stored follows the forced code and not the ranges: with 0 forced, even the record
    // with nine cells is kept, and with 7 or 255 a valid one is dropped.
    QCOMPARE(board->config(), forced == 0 ? c : before);

    // Back to judging by the ranges.
    board->setWriteResult(-1);
    QVERIFY(exchange(LinkFrame::configWrite(c)));
    QVERIFY(writeResult(client->received, &result));
    QCOMPARE(result, inRange ? 0 : 1);
}

void tst_SimBoard::silentFault()
{
    board->setFault(SimBoard::Fault::Silent);
    QCOMPARE(board->fault(), SimBoard::Fault::Silent);
    const ConfigRecord before = board->config();
    QSignalSpy ready(&client->port, &QSerialPort::readyRead);

    client->send(LinkFrame::configWrite(validConfig()));
    // Waiting for the request to be counted makes the silence mean something: the board has read
    // the write and still says nothing.
    QTRY_COMPARE(board->requestsSeen(), 1);
    // wait() notices just the signals that arrive while it runs. Bytes that came during the wait
    // for the counter would escape it, which is why received is checked as well.
    QVERIFY(!ready.wait(300));
    QVERIFY(client->received.isEmpty());
    QCOMPARE(board->answersSent(), 0);
    // A silent board does not apply the write behind the client's back either.
    QCOMPARE(board->config(), before);

    board->setFault(SimBoard::Fault::None);
    QVERIFY(exchange(LinkFrame::statusRequest()));
    QCOMPARE(evaluate(client->received).message, Message::StatusResponse);
}

void tst_SimBoard::ignoredWrites()
{
    board->setIgnoreWrites(true);
    const ConfigRecord before = board->config();
    QSignalSpy written(board, &SimBoard::configWritten);
    QSignalSpy ready(&client->port, &QSerialPort::readyRead);

    ConfigRecord c = validConfig();
    // If the two records were equal, the checks that the configuration is unchanged would prove
    // nothing.
    QVERIFY(c != before);
    client->send(LinkFrame::configWrite(c));
    QTRY_COMPARE(board->requestsSeen(), 1);
    // An ignored write is still counted and remembered as a request; what is missing is the
    // answer, the signal and the change of configuration.
    QCOMPARE(board->lastRequest(), LinkFrame::configWrite(c));
    QVERIFY(!ready.wait(300));
    QCOMPARE(board->answersSent(), 0);
    QCOMPARE(written.count(), 0);
    QVERIFY(board->config() == before);

    // Reads are still answered while writes go unanswered.
    QVERIFY(exchange(LinkFrame::configReadRequest()));
    QCOMPARE(evaluate(client->received).message, Message::ConfigResponse);

    board->setIgnoreWrites(false);
    QVERIFY(exchange(LinkFrame::configWrite(c)));
    int result = -1;
    QVERIFY(writeResult(client->received, &result));
    QCOMPARE(result, 0);
    QVERIFY(board->config() == c);
}

void tst_SimBoard::babbleFault()
{
    board->setFault(SimBoard::Fault::Babble);
    client->send(LinkFrame::statusRequest());
    QTRY_COMPARE(board->requestsSeen(), 1);
    // Far more than a burst may hold, and it goes on with no further request. (The pause
    // between its writes is a 5 ms timer's; a loaded machine may stretch it, so it is not
    // measured here.)
    for (int round = 0; round < 2; ++round) {
        // Clearing in each round means the second one needs more than 396 new bytes, so a single
        // long burst cannot satisfy both.
        client->received.clear();
        QVERIFY(QTest::qWaitFor([&] { return client->received.size() > 4 * 99; }, answerTimeoutMs));
        QCOMPARE(LinkFrame::evaluateBurst(client->received.left(99)).message, Message::None);
    }
    QCOMPARE(board->requestsSeen(), 1);
    // Babble does not count as an answer, and answerSent cannot be used to wait for it.
    QCOMPARE(board->answersSent(), 0);

    // Changing the fault ends it: the line falls quiet, and answers come again.
    board->setFault(SimBoard::Fault::None);
    QSignalSpy ready(&client->port, &QSerialPort::readyRead);
    QElapsedTimer quiet;
    quiet.start();
    // Bytes already on their way may still arrive after the fault is changed. The loop takes them
    // in until 200 ms pass without a read, and fails if that has not happened within the two
    // seconds. Without it, leftovers could mix with the next answer.
    while (ready.wait(200))
        QVERIFY(quiet.elapsed() < answerTimeoutMs);
    QVERIFY(exchange(LinkFrame::statusRequest()));
    QCOMPARE(evaluate(client->received).message, Message::StatusResponse);
}

void tst_SimBoard::storeInstead()
{
    ConfigRecord other = validConfig();
    other.cycleCount = 7;
    board->setStoreInstead(other);
    QSignalSpy written(board, &SimBoard::configWritten);

    QVERIFY(exchange(LinkFrame::configWrite(validConfig())));
    int result = -1;
    QVERIFY(writeResult(client->received, &result));
    QCOMPARE(result, 0);
    // The signal carries the record the client wrote, while the board keeps the replacement. The
    // client sees an ordinary success and can discover the difference only by reading back.
    QCOMPARE(written.first().at(0).value<ConfigRecord>(), validConfig());
    QCOMPARE(board->config(), other);
    QVERIFY(exchange(LinkFrame::configReadRequest()));
    ConfigRecord readBack;
    QVERIFY(decodedConfig(client->received, &readBack));
    QCOMPARE(readBack, other);

    // A refused write keeps nothing, the replacement included.
    ConfigRecord refused = validConfig();
    refused.cellCount = 9;
    // Differs from the stored record in the cycle count, 42 against 7, so a replacement kept by
    // mistake would show.
    board->setStoreInstead(validConfig());
    QVERIFY(exchange(LinkFrame::configWrite(refused)));
    QVERIFY(writeResult(client->received, &result));
    QCOMPARE(result, 1);
    QCOMPARE(board->config(), other);
}

void tst_SimBoard::faultyAnswers_data()
{
    QTest::addColumn<SimBoard::Fault>("fault");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::addColumn<Message>("message"); // what the tool's acceptance makes of it

    const QByteArray status = LinkFrame::statusRequest();
    const QByteArray config = LinkFrame::configReadRequest();
    const QByteArray write = LinkFrame::configWrite(validConfig());
    QTest::newRow("bad checksum, status")
        << SimBoard::Fault::BadChecksum << status << fourCellStatusLength << Message::None;
    QTest::newRow("bad checksum, config")
        << SimBoard::Fault::BadChecksum << config << 28 << Message::None;
    QTest::newRow("bad checksum, ack")
        << SimBoard::Fault::BadChecksum << write << 9 << Message::None;
    // The expected messages are not uniform: with bytes after the frame, the codec drops a status
    // answer but still accepts a configuration or an acknowledgement. The same split holds for the
    // answers sent twice.
    QTest::newRow("trailing, status")
        << SimBoard::Fault::Trailing << status << fourCellStatusLength + 3 << Message::None;
    QTest::newRow("trailing, config")
        << SimBoard::Fault::Trailing << config << 31 << Message::ConfigResponse;
    QTest::newRow("trailing, ack") << SimBoard::Fault::Trailing << write << 12 << Message::WriteAck;
    QTest::newRow("garbage, status")
        << SimBoard::Fault::Garbage << status << fourCellStatusLength << Message::None;
    QTest::newRow("garbage, config") << SimBoard::Fault::Garbage << config << 28 << Message::None;
    QTest::newRow("twice, status")
        << SimBoard::Fault::Twice << status << 2 * fourCellStatusLength << Message::None;
    QTest::newRow("twice, config")
        << SimBoard::Fault::Twice << config << 56 << Message::ConfigResponse;
    QTest::newRow("twice, ack") << SimBoard::Fault::Twice << write << 18 << Message::WriteAck;
}

void tst_SimBoard::faultyAnswers()
{
    QFETCH(SimBoard::Fault, fault);
    QFETCH(QByteArray, request);
    QFETCH(int, length);
    QFETCH(Message, message);

    // With the drift on, two status answers could differ for reasons that have nothing to do with
    // the fault.
    board->setDrift(false);
    // What a sound board would have answered.
    QVERIFY(exchange(request));
    const QByteArray sound = client->received;
    QVERIFY(evaluate(sound).message != Message::None);

    board->setFault(fault);
    const QByteArray trailing = QByteArray::fromHex("A5C3E1");
    // Set for each row, though it matters just for the Trailing fault, whose lengths in the table
    // are the sound ones plus these three bytes.
    board->setTrailingBytes(trailing);
    QVERIFY(exchange(request));
    const QByteArray got = client->received;
    QCOMPARE(got.size(), length);
    QCOMPARE(evaluate(got).message, message);

    switch (fault) {
    case SimBoard::Fault::BadChecksum:
        QCOMPARE(got.left(length - 2), sound.left(length - 2));
        // The checksum is the last two bytes, and both have to be wrong. Everything before them
        // must match the sound answer, for a status bytes 0 to 30.
        QVERIFY(got[length - 2] != sound[length - 2] && got[length - 1] != sound[length - 1]);
        break;
    case SimBoard::Fault::Trailing:
        QCOMPARE(got, sound + trailing);
        break;
    case SimBoard::Fault::Garbage:
        QVERIFY(got != sound);
        // Without the header byte in front, the answer does not even look like the start of a
        // frame. The cast matters where char is signed, as 0xFE would then compare as -2.
        QVERIFY(quint8(got[0]) != 0xFE);
        break;
    case SimBoard::Fault::Twice:
        QCOMPARE(got, sound + sound);
        break;
    // A row added for another fault has to bring its own check; it cannot pass on length and
    // message alone.
    default:
        QFAIL("no check for this fault");
    }
}

void tst_SimBoard::splitFault_data()
{
    QTest::addColumn<int>("gapMs");

    QTest::newRow("20 ms, inside the quiet gap") << 20;
    QTest::newRow("300 ms, past the quiet gap") << 300;
}

void tst_SimBoard::splitFault()
{
    QFETCH(int, gapMs);

    board->setDrift(false);
    QVERIFY(exchange(LinkFrame::statusRequest()));
    const QByteArray sound = client->received;

    board->setFault(SimBoard::Fault::Split);
    board->setSplitGapMs(gapMs);
    QCOMPARE(board->splitGapMs(), gapMs);
    QSignalSpy sent(board, &SimBoard::answerSent);
    // Whether each read came after the rest of the answer went out.
    qint64 restSentAtMs = -1;
    connect(board, &SimBoard::answerSent, this, [&] { restSentAtMs = client->clock.elapsed(); });
    QList<bool> readAfterRest;
    // Adds one entry per read, in step with the chunks the client records, so the first entry here
    // belongs to client->chunks.first().
    connect(&client->port, &QSerialPort::readyRead, this,
            [&] { readAfterRest << (restSentAtMs >= 0); });
    client->send(LinkFrame::statusRequest());
    // The gap is added to the timeout because the second piece is held back by that long on
    // purpose.
    QTRY_COMPARE_WITH_TIMEOUT(client->received.size(), sound.size(), gapMs + answerTimeoutMs);
    QCOMPARE(client->received, sound);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().first().toByteArray(), sound);

    // The rest went out no sooner than the gap after the request (the client's clock starts
    // before the request is written; a loaded machine only stretches this).
    QVERIFY2(restSentAtMs >= gapMs, qPrintable(QString::number(restSentAtMs)));
    // A first read made before the rest went out holds the first piece, whole and alone
    // (on a loaded machine the client may read only after both are on the line). The
    // client's own handler of the same signal recorded that read as its first chunk.
    if (!readAfterRest.first())
        QCOMPARE(client->chunks.first().bytes, sound.left(sound.size() / 2));
    else
        qInfo("the first read came after the whole answer was on the line: whether the first "
              "piece goes out alone was not judged");
}

void tst_SimBoard::resyncsOnJunk_data()
{
    QTest::addColumn<QByteArray>("junk");

    QTest::newRow("noise") << QByteArray::fromHex("0011FF7E");
    QTest::newRow("lone header byte") << QByteArray::fromHex("FE");
    QTest::newRow("header only") << QByteArray::fromHex("FEEF");
    QTest::newRow("request with a bad checksum") << QByteArray::fromHex("FEEF033301020000");
    QTest::newRow("impossible length") << QByteArray::fromHex("FEEF01");
    // Promises 85 bytes that never come; only the quiet line lets it go.
    QTest::newRow("long frame that never completes") << QByteArray::fromHex("FEEF50");
}

void tst_SimBoard::resyncsOnJunk()
{
    QFETCH(QByteArray, junk);

    // Junk and request go out in one send, with no pause between them, so the board has to find
    // the request inside the same run of bytes.
    QVERIFY(exchange(junk + LinkFrame::statusRequest()));
    QCOMPARE(evaluate(client->received).message, Message::StatusResponse);
    // Junk is not counted as a request, and lastRequest() returns the frame without the bytes in
    // front of it.
    QCOMPARE(board->requestsSeen(), 1);
    QCOMPARE(board->lastRequest(), LinkFrame::statusRequest());
}

// As a real port after its last user goes: what that user left unread is not the next
// one's. (That exclusive use ends too is seen as an ordinary user, in the CLI's tests.)
void tst_SimBoard::lastCloseLetsThePortGo()
{
    delete client;
    client = nullptr;
    // Gives the board a chance to notice that the client has gone before the port is opened again.
    QCoreApplication::processEvents();

    const QByteArray path = QFile::encodeName(board->portName());
    // A plain descriptor is used because it can be closed with input still unread. O_NOCTTY keeps
    // the terminal from becoming the controlling one of the test process.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QVERIFY(::ioctl(fd, TIOCEXCL) == 0);
    const QByteArray request = LinkFrame::statusRequest();
    QCOMPARE(::write(fd, request.constData(), size_t(request.size())), ssize_t(request.size()));
    int waiting = 0;
    // FIONREAD tells how many bytes are waiting without taking them, so the complete status answer
    // is known to be in the queue when the descriptor is closed.
    QTRY_VERIFY(::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 33);
    ::close(fd); // exclusive still, and nothing read
    // Lets the board handle this last close before the next client opens the port.
    QCoreApplication::processEvents();

    // Another kind of request, so that the status answer left behind cannot pass for it.
    client = new BoardClient(board->portName());
    QVERIFY2(client->open(), qPrintable(client->port.errorString()));
    client->send(LinkFrame::configReadRequest());
    QTRY_VERIFY(client->received.size() >= LinkFrame::ConfigFrameLength);
    // An answer left over from the previous user would add its 33 bytes to the 28 expected here.
    QCOMPARE(client->received.size(), LinkFrame::ConfigFrameLength);
    ConfigRecord config;
    QVERIFY(decodedConfig(client->received, &config));
}

void tst_SimBoard::vanishAndReappear()
{
    const QString oldName = board->portName();
    QVERIFY(exchange(LinkFrame::statusRequest()));

    // Vanishing with half an answer on its way sends nothing more.
    board->setFault(SimBoard::Fault::Split);
    // The long gap leaves time to pull the board away between the two pieces.
    board->setSplitGapMs(300);
    client->send(LinkFrame::statusRequest());
    QTRY_VERIFY(!client->received.isEmpty());
    board->vanish();
    QVERIFY(!board->isRunning());
    QTRY_VERIFY(!client->errors.isEmpty());
    QCOMPARE(client->errors.first(), QSerialPort::ResourceError);
    // The one answer counted is from the first exchange. The half-sent one is not counted, then or
    // later.
    QCOMPARE(board->answersSent(), 1);

    board->setFault(SimBoard::Fault::None);
    QVERIFY(board->reappear());
    QVERIFY(board->isRunning());
    // Here the old client still has the old port open. vanishCyclesLeaveNoDescriptors() deletes
    // its client first and expects a new name all the same.
    QVERIFY(board->portName() != oldName);
    delete client;
    client = new BoardClient(board->portName());
    QVERIFY2(client->open(), qPrintable(client->port.errorString()));
    QVERIFY(exchange(LinkFrame::configReadRequest()));
    QCOMPARE(evaluate(client->received).message, Message::ConfigResponse);
}

void tst_SimBoard::vanishCyclesLeaveNoDescriptors()
{
    // A failing check inside the lambda returns from the lambda alone, so the callers ask
    // currentTestFailed() after each cycle. A cycle ends with a client open, the same state it
    // began in, which makes descriptor counts taken between cycles comparable.
    const auto cycle = [this] {
        QVERIFY(exchange(LinkFrame::statusRequest()));
        board->vanish();
        QTRY_VERIFY(!client->errors.isEmpty());
        delete client;
        client = nullptr;
        const QString oldName = board->portName();
        QVERIFY(board->reappear());
        QVERIFY(board->portName() != oldName);
        client = new BoardClient(board->portName());
        QVERIFY2(client->open(), qPrintable(client->port.errorString()));
    };
    cycle(); // let Qt make whatever it makes once
    if (QTest::currentTestFailed())
        return;
    const int before = procstats::openFds();
    for (int i = 0; i < 50; ++i) {
        cycle();
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("cycle %1").arg(i)));
    }
    // Exact equality after 50 cycles: one descriptor lost per cycle would show as 50 too many.
    QCOMPARE(procstats::openFds(), before);
}

void tst_SimBoard::lockedNumberIsPassedOver_data()
{
    QTest::addColumn<bool>("stale"); // the process the lock file names is gone
    QTest::addColumn<bool>("folderLocked"); // the folder of the lock file is not ours to change
    QTest::addColumn<bool>("comingBack"); // reappear() instead of a new board's start()

    QTest::newRow("stale lock, new board") << true << false << false;
    QTest::newRow("stale lock, board coming back") << true << false << true;
    QTest::newRow("stale lock of another, new board") << true << true << false;
    QTest::newRow("live lock, new board") << false << false << false;
    QTest::newRow("live lock, board coming back") << false << false << true;
}

// A number a client could not lock is not served: a live process's lock file names it, or
// a stale one that this user may not remove. A stale one it may remove goes. The numbers
// passed over are let go.
void tst_SimBoard::lockedNumberIsPassedOver()
{
    QFETCH(bool, stale);
    QFETCH(bool, folderLocked);
    QFETCH(bool, comingBack);

    // The last place a lock file is looked for, and one this test may write.
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // Kept apart from the value, because an unset variable and an empty one both read as an empty
    // array but have to be restored differently.
    const bool hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(locks.path()));
    const QFile::Permissions open = QFile::permissions(locks.path());
    // Runs on every way out, a failed QVERIFY included. It is declared after the temporary folder
    // and so runs before that is destroyed, which gives the folder its write permission back in
    // time for its files to be removed.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(locks.path(), open);
        if (hadTmpdir)
            qputenv("TMPDIR", tmpdir);
        else
            qunsetenv("TMPDIR");
    });
    // A process id above any the kernel hands out stands for a client that was killed.
    const QByteArray lock = QByteArray::number(stale ? 4194305 : QCoreApplication::applicationPid())
        + "\ntst\nhost\n";
    // Turns a device path into the lock file's name: /dev/pts/7 loses its first five characters,
    // the slash becomes an underscore, and the result is LCK..pts_7.
    const auto lockPath = [&](const QString &pty) {
        return QFileInfo(locks.filePath("LCK.." + pty.mid(5).replace('/', '_'))).absoluteFilePath();
    };
    const auto makeLock = [&](const QString &pty) {
        QFile file(lockPath(pty));
        return file.open(QIODevice::WriteOnly) && file.write(lock) == lock.size();
    };

    // The number the kernel hands out next, unless another process takes it meanwhile.
    auto probe = std::make_unique<PtyMaster>();
    QVERIFY(probe->isOpen());
    const QString locked = probe->slavePath;
    // Confirms below that lockFiles() really looks in the redirected folder; otherwise the test
    // could pass without a lock ever being seen.
    QVERIFY(makeLock(locked));
    // (A killed client's stale lock may name that number in the system's lock folder too.)
    QVERIFY(lockFiles(locked).contains(QFileInfo(lockPath(locked)).canonicalFilePath()));
    if (stale && !folderLocked) {
        // Whichever number the board gets, a stale lock names it.
        int highest = 0;
        // Device nodes are listed only with the System filter. A name that is not a number, such
        // as ptmx, converts to 0 and does no harm.
        for (const QString &entry : QDir("/dev/pts").entryList(QDir::System | QDir::NoDotAndDotDot))
            highest = std::max(highest, entry.toInt());
        for (int n = 0; n <= highest + 100; ++n)
            QVERIFY(makeLock(QStringLiteral("/dev/pts/%1").arg(n)));
    }
    // Read and search without write: the lock can be seen and opened, but not removed from the
    // folder.
    if (folderLocked)
        QVERIFY(QFile::setPermissions(locks.path(), QFile::ReadOwner | QFile::ExeOwner));
    // Root may remove the file all the same.
    const bool removable
        = stale && ::access(QFile::encodeName(locks.path()).constData(), W_OK) == 0;

    // Created in every row but started only for a new board. It exists before the descriptors are
    // counted, so just what start() opens adds to the figure.
    SimBoard fresh;
    SimBoard *served = comingBack ? board : &fresh;
    delete client;
    client = nullptr;
    const int fdsBefore = procstats::openFds();
    // Frees the number right before the board asks for one, so that the kernel is likely to offer
    // the locked number first.
    probe.reset();
    if (comingBack) {
        board->vanish();
        QVERIFY(board->reappear());
    } else {
        QVERIFY(fresh.start());
    }
    // Holds either way: the board removed the stale lock of its number, or moved on to a number
    // without one.
    QVERIFY(lockFiles(served->portName()).isEmpty());
    if (!removable) {
        QVERIFY2(served->portName() != locked, qPrintable(locked));
        // A lock that may not be removed, a live one included, has to survive untouched.
        QVERIFY(QFile::exists(lockPath(locked)));
    }
    // The probe's master went; a board serves with three: master, slave and the watch on it.
    QCOMPARE(procstats::openFds(), fdsBefore - 1 + (comingBack ? 0 : 3));

    client = new BoardClient(served->portName());
    QVERIFY2(client->open(), qPrintable(client->port.errorString()));
    // exchange() cannot be used, since it listens to the fixture's board and the one answering may
    // be the fresh one.
    client->send(LinkFrame::statusRequest());
    QTRY_VERIFY(client->received.size() >= fourCellStatusLength);
    StatusRecord status;
    QVERIFY(decodedStatus(client->received, &status));
}

void tst_SimBoard::attachServesDevice()
{
    delete client;
    client = nullptr;
    // The roles are turned round: the test holds the master side and the board opens the slave as
    // if it were a real device.
    PtyMaster master;
    QVERIFY(master.isOpen());
    QVERIFY(board->attach(master.slavePath));
    QCOMPARE(board->portName(), master.slavePath);

    QVERIFY(master.write(LinkFrame::configReadRequest()));
    // drain() gathers what has arrived into received and returns it, so calling it again and again
    // adds up an answer that comes in pieces.
    QTRY_VERIFY(master.drain().size() >= 28);
    QCOMPARE(evaluate(master.received).message, Message::ConfigResponse);

    master.received.clear();
    const QByteArray raw = QByteArray::fromHex("FEEF0A0B0C");
    // The bytes go out as they are, with no request before them and no framing or checksum added.
    board->sendRaw(raw);
    QTRY_COMPARE(master.drain(), raw);

    // The far end going away stops the board.
    QSignalSpy lost(board, &SimBoard::deviceLost);
    // Closing the master hangs up the slave, which is how the loss of a real device looks to the
    // board.
    master.close();
    QVERIFY(lost.wait(answerTimeoutMs));
    QVERIFY(!board->isRunning());
}

// Runs the tests under a QCoreApplication: the event loop that ports, timers and signal waits
// need, but no display.
QTEST_GUILESS_MAIN(tst_SimBoard)
#include "tst_simboard.moc"
