// The wire format: checksum, builders, field readers and the acceptance of bursts. Every
// expected frame is put together here byte by byte and sealed with a plain bitwise CRC,
// so nothing is checked against the code under test.

#include "board/responses.h"
#include "frames.h"

#include <QRandomGenerator>
#include <QtTest>

using LinkFrame::ConfigRecord;
using LinkFrame::Message;
using LinkFrame::StatusRecord;

namespace {

using frames::bitwiseCrc16Modbus;
using frames::sealed;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray be16(int value)
{
    QByteArray b(2, '\0');
    b[0] = char((value >> 8) & 0xFF);
    b[1] = char(value & 0xFF);
    return b;
}

// Status body: n, the cells that travel, then the eight fixed fields.
QByteArray statusBody(int n, const QList<int> &cells, const QList<int> &fixed)
{
    QByteArray body(1, char(n));
    for (int v : cells)
        body += be16(v);
    for (int v : fixed)
        body += be16(v);
    return body;
}

QByteArray statusFrame(const QByteArray &body, int padTo = 0)
{
    QByteArray frame = hex("FEEF00330102") + body;
    while (frame.size() + 2 < padTo)
        frame.append('\0');
    frame[2] = char(frame.size() + 2 - 5);
    return sealed(frame);
}

const QList<int> fixedFields = {14800, 14785, -100, 9600, 6240, 128, 65, -20};

QByteArray configBody()
{
    return hex("0104") + be16(300) + be16(600) + be16(-200) + be16(5000) + be16(2500) + be16(5000)
        + be16(100) + be16(2800) + be16(4200);
}

QByteArray configFrame()
{
    return sealed(hex("FEEF17330304") + configBody());
}

QByteArray ackFrame(quint8 result, const char *sub = "0506")
{
    return sealed(hex("FEEF0444") + hex(sub) + QByteArray(1, char(result)));
}

QByteArray withByte(QByteArray frame, int offset, quint8 value)
{
    frame[offset] = char(value);
    return frame;
}

QByteArray spoiled(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x01);
    return frame;
}

} // namespace

class TestLinkFrame : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void checksumAgreesWithBitwise();
    void fixedRequests();
    void configWriteFrame();
    void responseBuilders();
    void acceptance_data();
    void acceptance();
    void statusFields_data();
    void statusFields();
    void builtFramesRoundTrip_data();
    void builtFramesRoundTrip();
    void readersStayInsideCopy();
};

void TestLinkFrame::checksum_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wireBytes");

    QTest::newRow("check text") << QByteArray("123456789") << hex("374B");
    QTest::newRow("no bytes") << QByteArray() << hex("FFFF");
    QTest::newRow("status request head") << hex("FEEF03330102") << hex("B008");
    QTest::newRow("config read head") << hex("FEEF03330304") << hex("316A");
    QTest::newRow("single zero") << hex("00") << hex("BF40");
}

void TestLinkFrame::checksum()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wireBytes);

    const quint16 value
        = crc16Modbus(reinterpret_cast<const quint8 *>(data.constData()), quint16(data.size()));
    // High byte first on the wire, low byte second.
    QCOMPARE(int(value >> 8), int(quint8(wireBytes[0])));
    QCOMPARE(int(value & 0xFF), int(quint8(wireBytes[1])));
    if (data == "123456789")
        QCOMPARE(quint16((value << 8) | (value >> 8)), quint16(0x4B37));
}

void TestLinkFrame::checksumAgreesWithBitwise()
{
    QRandomGenerator random(20240611);
    for (int round = 0; round < 4000; ++round) {
        QByteArray data(int(random.bounded(300)), '\0');
        for (char &c : data)
            c = char(random.bounded(256));
        const quint16 expected = bitwiseCrc16Modbus(data);
        const quint16 value
            = crc16Modbus(reinterpret_cast<const quint8 *>(data.constData()), quint16(data.size()));
        if (value != quint16((expected << 8) | (expected >> 8)))
            QFAIL(qPrintable(
                QStringLiteral("round %1, %2 bytes: %3 instead of %4")
                    .arg(round)
                    .arg(data.size())
                    .arg(value, 4, 16, QLatin1Char('0'))
                    .arg(quint16((expected << 8) | (expected >> 8)), 4, 16, QLatin1Char('0'))));
    }
}

void TestLinkFrame::fixedRequests()
{
    QCOMPARE(LinkFrame::statusRequest().toHex(), QByteArray("feef03330102b008"));
    QCOMPARE(LinkFrame::configReadRequest().toHex(), QByteArray("feef03330304316a"));
}

void TestLinkFrame::configWriteFrame()
{
    ConfigRecord r;
    r.batteryType = 2;
    r.cellCount = 6;
    r.cycleCount = 5000;
    r.tempUpperDeci = 750;
    r.tempLowerDeci = -400;
    r.designCapacity2mAh = 5000;
    r.chargeMax2mA = 25000;
    r.dischargeMax2mA = 50;
    r.chargeCutoff2mA = 2500;
    r.underVoltageMv = 2000;
    r.overVoltageMv = 3750;

    const QByteArray expected = sealed(hex("FEEF17440506"
                                           "0206"
                                           "1388"
                                           "02EE"
                                           "FE70"
                                           "1388"
                                           "61A8"
                                           "0032"
                                           "09C4"
                                           "07D0"
                                           "0EA6"));
    const QByteArray frame = LinkFrame::configWrite(r);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    QCOMPARE(frame.mid(12, 2), hex("FE70")); // -40 degC
}

void TestLinkFrame::responseBuilders()
{
    ConfigRecord c;
    c.batteryType = 1;
    c.cellCount = 4;
    c.cycleCount = 300;
    c.tempUpperDeci = 600;
    c.tempLowerDeci = -200;
    c.designCapacity2mAh = 5000;
    c.chargeMax2mA = 2500;
    c.dischargeMax2mA = 5000;
    c.chargeCutoff2mA = 100;
    c.underVoltageMv = 2800;
    c.overVoltageMv = 4200;
    QCOMPARE(LinkFrame::configResponse(c).toHex(' '), configFrame().toHex(' '));

    QCOMPARE(LinkFrame::writeAck(0).toHex(' '), ackFrame(0).toHex(' '));
    QCOMPARE(LinkFrame::writeAck(1).toHex(' '), ackFrame(1).toHex(' '));

    StatusRecord s;
    s.cellCount = 3;
    s.cellMv = {3701, 3702, 3703, 0, 0, 0};
    s.totalMv = 14800;
    s.packMv = 14785;
    s.currentMa = -100;
    s.actualCapacityMah = 9600;
    s.remainingCapacityMah = 6240;
    s.cycleCount = 128;
    s.stateOfCharge = 65;
    s.temperatureDeci = -20;
    QCOMPARE(LinkFrame::statusResponse(s).toHex(' '),
             statusFrame(statusBody(3, {3701, 3702, 3703}, fixedFields)).toHex(' '));

    // No cells: 25 bytes of content, padded with zeros ahead of the checksum.
    s.cellCount = 0;
    const QByteArray empty = statusFrame(statusBody(0, {}, fixedFields), 27);
    QCOMPARE(empty.size(), 27);
    QCOMPARE(LinkFrame::statusResponse(s).toHex(' '), empty.toHex(' '));
}

void TestLinkFrame::acceptance_data()
{
    QTest::addColumn<QByteArray>("burst");
    QTest::addColumn<Message>("message");
    QTest::addColumn<int>("counted"); // bytes the copy must hold
    QTest::addColumn<bool>("configTested");

    const QByteArray sixCells
        = statusFrame(statusBody(6, {3701, 3702, 3703, 3704, 3705, 3706}, {14800, 14785, -100}));
    QCOMPARE(sixCells.size(), 27);
    const QByteArray status3 = statusFrame(statusBody(3, {3701, 3702, 3703}, fixedFields));
    const QByteArray status99
        = statusFrame(statusBody(6, {3701, 3702, 3703, 3704, 3705, 3706}, fixedFields), 99);
    const QByteArray status100
        = statusFrame(statusBody(6, {3701, 3702, 3703, 3704, 3705, 3706}, fixedFields), 100);
    QCOMPARE(status99.size(), 99);
    QCOMPARE(status100.size(), 100);

    QTest::newRow("6 bytes") << hex("FEEF03330102") << Message::None << 0 << false;
    QTest::newRow("7 bytes, in the window, no message")
        << sealed(hex("FEEF0244FF")) << Message::None << 0 << false;
    QTest::newRow("100 bytes") << status100 << Message::None << 0 << false;
    QTest::newRow("99-byte status copied whole")
        << status99 << Message::StatusResponse << 99 << false;
    QTest::newRow("bad header") << sealed(withByte(status3.left(status3.size() - 2), 1, 0xEE))
                                << Message::None << 0 << false;
    QTest::newRow("command 0x22") << sealed(hex("FEEF17220304") + configBody()) << Message::None
                                  << 0 << false;
    QTest::newRow("0x33 with 0x0506")
        << sealed(hex("FEEF17330506") + configBody()) << Message::None << 0 << false;
    QTest::newRow("write ack of 8 bytes")
        << sealed(hex("FEEF03440506")) << Message::None << 0 << false;
    QTest::newRow("write ack of 12 bytes")
        << ackFrame(0) + hex("A1B2C3") << Message::WriteAck << 9 << false;
    QTest::newRow("write ack sub-command not examined")
        << ackFrame(1, "7788") << Message::WriteAck << 9 << false;
    QTest::newRow("write ack wrong checksum")
        << spoiled(ackFrame(0)) << Message::None << 0 << false;
    QTest::newRow("config response") << configFrame() << Message::ConfigResponse << 28 << true;
    QTest::newRow("config response of 30 bytes")
        << configFrame() + hex("5A5A") << Message::ConfigResponse << 28 << true;
    QTest::newRow("config response of 27 bytes")
        << configFrame().left(27) << Message::None << 0 << false;
    QTest::newRow("config response wrong checksum")
        << spoiled(configFrame()) << Message::None << 0 << true;
    QTest::newRow("27-byte status with six cells")
        << sixCells << Message::StatusResponse << 27 << false;
    QTest::newRow("status n=0 padded to 27") << statusFrame(statusBody(0, {}, fixedFields), 27)
                                             << Message::StatusResponse << 27 << false;
    QTest::newRow("status n=0 unpadded, 25 bytes")
        << statusFrame(statusBody(0, {}, fixedFields)) << Message::None << 0 << false;
    QTest::newRow("status n=3") << status3 << Message::StatusResponse << 31 << false;
    QTest::newRow("status n=8") << statusFrame(
        statusBody(8, {3701, 3702, 3703, 3704, 3705, 3706}, fixedFields))
                                << Message::StatusResponse << 37 << false;
    QTest::newRow("status wrong checksum") << spoiled(status3) << Message::None << 0 << false;
    QTest::newRow("status with trailing bytes")
        << status3 + hex("0011") << Message::None << 0 << false;
    QTest::newRow("status length byte disagrees")
        << sealed(withByte(status3.left(status3.size() - 2), 2, 0x50)) << Message::StatusResponse
        << 31 << false;
    QTest::newRow("config length byte disagrees")
        << sealed(withByte(configFrame().left(26), 2, 0x00)) << Message::ConfigResponse << 28
        << true;
    QTest::newRow("two config answers together")
        << configFrame() + configFrame() << Message::ConfigResponse << 28 << true;
    QTest::newRow("two status answers together")
        << status3 + status3 << Message::None << 0 << false;
}

void TestLinkFrame::acceptance()
{
    QFETCH(QByteArray, burst);
    QFETCH(Message, message);
    QFETCH(int, counted);
    QFETCH(bool, configTested);

    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(burst);
    QCOMPARE(e.message, message);
    QCOMPARE(e.configChecksumTested, configTested);
    if (message != Message::None) {
        const QByteArray copy(reinterpret_cast<const char *>(e.copy.data()), int(e.copy.size()));
        QCOMPARE(copy.left(counted).toHex(' '), burst.left(counted).toHex(' '));
        QCOMPARE(copy.mid(counted), QByteArray(int(e.copy.size()) - counted, '\0'));
    }
    if (configTested) {
        // The debug line shows both values, matched or not.
        const quint16 crc = bitwiseCrc16Modbus(burst.left(26));
        QCOMPARE(e.computedChecksum, quint16((crc << 8) | (crc >> 8)));
        QCOMPARE(e.receivedChecksum, quint16(quint8(burst[26]) << 8 | quint8(burst[27])));
        QCOMPARE(e.receivedChecksum == e.computedChecksum, message != Message::None);
    }
}

void TestLinkFrame::statusFields_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<StatusRecord>("expected");

    StatusRecord three;
    three.cellCount = 3;
    three.cellMv = {3456, 3457, 3458, 0, 0, 0};
    three.totalMv = 14800; // from offset 13
    three.packMv = 14785;
    three.currentMa = -100; // FF 9C
    three.actualCapacityMah = 9600;
    three.remainingCapacityMah = 6240;
    three.cycleCount = 128;
    three.stateOfCharge = 65;
    three.temperatureDeci = -20; // FF EC
    const QByteArray threeFrame = statusFrame(statusBody(3, {3456, 3457, 3458}, fixedFields));
    QCOMPARE(threeFrame.mid(13, 2), hex("39D0"));
    QCOMPARE(threeFrame.mid(17, 2), hex("FF9C"));
    QTest::newRow("n=3") << threeFrame << three;

    StatusRecord none = three;
    none.cellCount = 0;
    none.cellMv = {};
    const QByteArray noneFrame = statusFrame(statusBody(0, {}, fixedFields), 27);
    QCOMPARE(noneFrame.mid(7, 2), hex("39D0"));
    QTest::newRow("n=0 padded") << noneFrame << none;

    StatusRecord eight = three;
    eight.cellCount = 8;
    eight.cellMv = {3601, 3602, 3603, 3604, 3605, 3606};
    const QByteArray eightFrame
        = statusFrame(statusBody(8, {3601, 3602, 3603, 3604, 3605, 3606}, fixedFields));
    QCOMPARE(eightFrame.mid(19, 2), hex("39D0"));
    QTest::newRow("n=8 reads six cells") << eightFrame << eight;

    // Six cells in 27 bytes: total, PACK and current fit, actual capacity sits where the
    // checksum is, and everything after lies past the copy.
    const QByteArray sixFrame
        = statusFrame(statusBody(6, {3601, 3602, 3603, 3604, 3605, 3606}, {14800, 14785, -100}));
    QCOMPARE(sixFrame.size(), 27);
    StatusRecord six;
    six.cellCount = 6;
    six.cellMv = {3601, 3602, 3603, 3604, 3605, 3606};
    six.totalMv = 14800;
    six.packMv = 14785;
    six.currentMa = -100;
    six.actualCapacityMah = quint16(quint8(sixFrame[25]) << 8 | quint8(sixFrame[26]));
    QTest::newRow("27 bytes, six cells") << sixFrame << six;
}

void TestLinkFrame::statusFields()
{
    QFETCH(QByteArray, frame);
    QFETCH(StatusRecord, expected);

    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(frame);
    QCOMPARE(e.message, Message::StatusResponse);
    const StatusRecord got = LinkFrame::decodeStatus(e.copy);
    QCOMPARE(got.cellCount, expected.cellCount);
    for (int i = 0; i < LinkFrame::MaxCells; ++i)
        QCOMPARE(got.cellMv[size_t(i)], expected.cellMv[size_t(i)]);
    QCOMPARE(got.totalMv, expected.totalMv);
    QCOMPARE(got.packMv, expected.packMv);
    QCOMPARE(got.currentMa, expected.currentMa);
    QCOMPARE(got.actualCapacityMah, expected.actualCapacityMah);
    QCOMPARE(got.remainingCapacityMah, expected.remainingCapacityMah);
    QCOMPARE(got.cycleCount, expected.cycleCount);
    QCOMPARE(got.stateOfCharge, expected.stateOfCharge);
    QCOMPARE(got.temperatureDeci, expected.temperatureDeci);
}

void TestLinkFrame::builtFramesRoundTrip_data()
{
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("length");

    QTest::newRow("no cells") << 0 << 27;
    QTest::newRow("one cell") << 1 << 27;
    QTest::newRow("four cells") << 4 << 33;
    QTest::newRow("six cells") << 6 << 37;
    QTest::newRow("nine cells") << 9 << 37;
}

void TestLinkFrame::builtFramesRoundTrip()
{
    QFETCH(int, cells);
    QFETCH(int, length);

    StatusRecord s;
    s.cellCount = quint8(cells);
    for (int i = 0; i < std::min(cells, LinkFrame::MaxCells); ++i)
        s.cellMv[size_t(i)] = quint16(3300 + 111 * i);
    s.totalMv = 65535;
    s.packMv = 1;
    s.currentMa = -32768;
    s.actualCapacityMah = 40000;
    s.remainingCapacityMah = 12345;
    s.cycleCount = 777;
    s.stateOfCharge = 100;
    s.temperatureDeci = -401;
    const QByteArray frame = LinkFrame::statusResponse(s);
    QCOMPARE(frame.size(), length);
    QCOMPARE(int(quint8(frame[2])), length - 5);
    QCOMPARE(frame.right(2), sealed(frame.left(length - 2)).right(2));
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(frame);
    QCOMPARE(e.message, Message::StatusResponse);
    QVERIFY(LinkFrame::decodeStatus(e.copy) == s);

    ConfigRecord c;
    c.batteryType = 2;
    c.cellCount = quint8(cells);
    c.cycleCount = 65535;
    c.tempUpperDeci = 32767;
    c.tempLowerDeci = -32768;
    c.designCapacity2mAh = quint16(31000 + cells);
    c.chargeMax2mA = 1;
    c.dischargeMax2mA = 2;
    c.chargeCutoff2mA = 3;
    c.underVoltageMv = 4;
    c.overVoltageMv = 5;
    const LinkFrame::Evaluation ce = LinkFrame::evaluateBurst(LinkFrame::configResponse(c));
    QCOMPARE(ce.message, Message::ConfigResponse);
    QVERIFY(LinkFrame::decodeConfig(ce.copy) == c);

    // The write carries the same record at the same offsets.
    const QByteArray write = LinkFrame::configWrite(c);
    LinkFrame::WorkingCopy copy {};
    std::copy(write.cbegin(), write.cend(), copy.begin());
    QVERIFY(LinkFrame::decodeConfig(copy) == c);

    const LinkFrame::Evaluation ae = LinkFrame::evaluateBurst(LinkFrame::writeAck(quint8(cells)));
    QCOMPARE(ae.message, Message::WriteAck);
    QCOMPARE(int(ae.copy[6]), cells);
}

void TestLinkFrame::readersStayInsideCopy()
{
    LinkFrame::WorkingCopy copy;
    copy.fill(0xFF);
    QCOMPARE(LinkFrame::readU16(copy, 97), quint16(0xFFFF));
    QCOMPARE(LinkFrame::readU16(copy, 98), quint16(0));
    QCOMPARE(LinkFrame::readU16(copy, -1), quint16(0));
    QCOMPARE(LinkFrame::readS16(copy, 97), qint16(-1));
}

QTEST_APPLESS_MAIN(TestLinkFrame)
#include "tst_linkframe.moc"
