// The wire format: checksum, builders, field readers and the acceptance of bursts. Every
// expected frame is put together byte by byte by the tests' own builders (frames.h) and
// sealed with a plain bitwise CRC, so nothing is checked against the code under test.

#include "board/responses.h"
#include "board/simboard.h"
#include "harness/frames.h"
#include "harness/recordtext.h"

#include <QRandomGenerator>
#include <QtTest>

using LinkFrame::Message;
using LinkFrame::StatusRecord;
using ParamTable::ConfigRecord;

namespace {

using frames::sealed;
using frames::statusBody;
using frames::statusFrame;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Total, PACK, current, actual and remaining capacity, cycles, charge, temperature.
const QList<int> fixedFields = {14800, 14785, -100, 9600, 6240, 128, 65, -20};

// The simulated module's configuration, as a plain record to carry.
QByteArray configBody()
{
    return frames::configRecord(SimBoard::defaultConfig());
}

QByteArray configFrame()
{
    return frames::configResponse(SimBoard::defaultConfig());
}

// Works on its own copy, so the caller's frame keeps its byte. The checksum is left as it was:
// callers cut the old one off first and seal the result again, so that the changed byte alone
// decides the outcome.
QByteArray withByte(QByteArray frame, int offset, quint8 value)
{
    frame[offset] = char(value);
    return frame;
}

// Flips the lowest bit of the last byte, which is the low half of the checksum in the frames
// passed in. An XOR is certain to change the byte, where a fixed replacement could happen to be
// the right value. The frame must not be empty.
QByteArray spoiled(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x01);
    return frame;
}

} // namespace

class tst_LinkFrame : public QObject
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

void tst_LinkFrame::checksum_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wireBytes");

    QTest::newRow("check text") << QByteArray("123456789") << hex("374B");
    QTest::newRow("no bytes") << QByteArray() << hex("FFFF");
    QTest::newRow("status request head") << hex("FEEF03330102") << hex("B008");
    QTest::newRow("config read head") << hex("FEEF03330304") << hex("316A");
    QTest::newRow("single zero") << hex("00") << hex("BF40");
}

void tst_LinkFrame::checksum()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wireBytes);

    const quint16 value
        = crc16Modbus(reinterpret_cast<const quint8 *>(data.constData()), quint16(data.size()));
    // High byte first on the wire, low byte second.
    QCOMPARE(int(value >> 8), int(quint8(wireBytes[0])));
    QCOMPARE(int(value & 0xFF), int(quint8(wireBytes[1])));
    // The function returns the CRC with its bytes already in wire order. For this text that is
    // 0x374B, and swapping the halves gives 0x4B37, the check value usually quoted for
    // CRC-16/MODBUS.
    if (data == "123456789")
        QCOMPARE(quint16((value << 8) | (value >> 8)), quint16(0x4B37));
}

void tst_LinkFrame::checksumAgreesWithBitwise()
{
    // A constant seed gives the same 4000 inputs on each run, so a reported round can be reached
    // again.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 4000; ++round) {
        QByteArray data(int(random.bounded(300)), '\0');
        for (char &c : data)
            c = char(random.bounded(256));
        const quint16 expected = frames::wireChecksum(data);
        const quint16 value
            = crc16Modbus(reinterpret_cast<const quint8 *>(data.constData()), quint16(data.size()));
        if (value != expected)
            QFAIL(qPrintable(QStringLiteral("round %1, %2 bytes: %3 instead of %4")
                                 .arg(round)
                                 .arg(data.size())
                                 .arg(value, 4, 16, QLatin1Char('0'))
                                 .arg(expected, 4, 16, QLatin1Char('0'))));
    }
}

void tst_LinkFrame::fixedRequests()
{
    QCOMPARE(LinkFrame::statusRequest().toHex(), QByteArray("feef03330102b008"));
    QCOMPARE(LinkFrame::configReadRequest().toHex(), QByteArray("feef03330304316a"));
}

void tst_LinkFrame::configWriteFrame()
{
    // In the order the fields travel, each against its bytes below.
    const ConfigRecord r {2, 6, 5000, 750, -400, 5000, 25000, 50, 2500, 2000, 3750};
    // A head of 6 bytes, a record of 20 (two single bytes and nine 16-bit values) and 2 bytes of
    // checksum make 28. The length byte 0x17 is 23: the 28 less the two header bytes, the length
    // byte itself and the checksum.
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
    // 6 bytes of head, the two single bytes and two 16-bit values come before it, hence offset 12.
    // The value travels in tenths as two's complement: 65536 - 400 = 65136 = 0xFE70.
    QCOMPARE(frame.mid(12, 2), hex("FE70")); // -40 degC
    // The tests' own builder lays the record out the same way.
    QCOMPARE(frames::configWrite(r).toHex(' '), expected.toHex(' '));
}

void tst_LinkFrame::responseBuilders()
{
    QCOMPARE(LinkFrame::configResponse(SimBoard::defaultConfig()).toHex(' '),
             configFrame().toHex(' '));

    QCOMPARE(LinkFrame::writeAck(0).toHex(' '), frames::writeAck(0).toHex(' '));
    QCOMPARE(LinkFrame::writeAck(1).toHex(' '), frames::writeAck(1).toHex(' '));

    StatusRecord s = frames::statusRecord(3, {3701, 3702, 3703}, fixedFields);
    QCOMPARE(LinkFrame::statusResponse(s).toHex(' '),
             statusFrame(statusBody(3, {3701, 3702, 3703}, fixedFields)).toHex(' '));

    // No cells: 25 bytes of content, padded with zeros ahead of the checksum.
    s.cellCount = 0;
    // The record still holds its three voltages while its count is now 0. A match with a frame
    // built from an empty cell list shows that the builder goes by the count and not by what the
    // record has stored.
    const QByteArray empty = statusFrame(statusBody(0, {}, fixedFields), 27);
    QCOMPARE(empty.size(), 27);
    QCOMPARE(LinkFrame::statusResponse(s).toHex(' '), empty.toHex(' '));
}

void tst_LinkFrame::acceptance_data()
{
    QTest::addColumn<QByteArray>("burst");
    QTest::addColumn<Message>("message");
    QTest::addColumn<int>("counted"); // bytes the copy must hold
    // Tells a refusal before the config checksum was looked at from a refusal because of it: the
    // 27-byte config row expects false, the row with the spoiled checksum true, and both end in
    // None.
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
    // One byte over the longest burst the rows accept. Its checksum is right, so the length is
    // what gets it refused; the next row, one byte shorter and otherwise built alike, passes.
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
        << frames::writeAck(0) + hex("A1B2C3") << Message::WriteAck << 9 << false;
    QTest::newRow("write ack sub-command not examined")
        << frames::writeAck(1, 0x7788) << Message::WriteAck << 9 << false;
    QTest::newRow("write ack wrong checksum")
        << spoiled(frames::writeAck(0)) << Message::None << 0 << false;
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
    // 6 bytes of head, the count and eight 16-bit values make 23, and the checksum brings that to
    // 25. The same content is accepted in the row above once it is padded to 27.
    QTest::newRow("status n=0 unpadded, 25 bytes")
        << statusFrame(statusBody(0, {}, fixedFields)) << Message::None << 0 << false;
    QTest::newRow("status n=3") << status3 << Message::StatusResponse << 31 << false;
    QTest::newRow("status n=8") << statusFrame(
        statusBody(8, {3701, 3702, 3703, 3704, 3705, 3706}, fixedFields))
                                << Message::StatusResponse << 37 << false;
    QTest::newRow("status wrong checksum") << spoiled(status3) << Message::None << 0 << false;
    // A status has its checksum read from the end of the burst, as the rows padded to 27 and 99
    // bytes show. Two extra bytes shift that place, so the frame is refused, where a config
    // response or an acknowledgement with a tail is accepted.
    QTest::newRow("status with trailing bytes")
        << status3 + hex("0011") << Message::None << 0 << false;
    // Carries 0x50 = 80 where a 31-byte frame would have 31 - 5 = 26. It is accepted all the same,
    // so the length byte is covered by the checksum but not compared with the size of the burst.
    QTest::newRow("status length byte disagrees")
        << sealed(withByte(status3.left(status3.size() - 2), 2, 0x50)) << Message::StatusResponse
        << 31 << false;
    QTest::newRow("config length byte disagrees")
        << sealed(withByte(configFrame().left(26), 2, 0x00)) << Message::ConfigResponse << 28
        << true;
    QTest::newRow("two config answers together")
        << configFrame() + configFrame() << Message::ConfigResponse << 28 << true;
    // The checksum at the end is that of the second frame alone, which does not match one taken
    // over both. Config answers run together still yield the first, because their checksum sits at
    // the fixed offset 26.
    QTest::newRow("two status answers together")
        << status3 + status3 << Message::None << 0 << false;
}

void tst_LinkFrame::acceptance()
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
        // The rest must be zero: leftovers of the burst past the message could otherwise be read
        // as fields, and the 27-byte status with six cells relies on zeros for the fields beyond
        // its end.
        QCOMPARE(copy.mid(counted), QByteArray(int(e.copy.size()) - counted, '\0'));
    }
    if (configTested) {
        // The debug line shows both values, matched or not.
        QCOMPARE(e.computedChecksum, frames::wireChecksum(burst.left(26)));
        QCOMPARE(e.receivedChecksum, quint16(frames::u16At(burst, 26)));
        QCOMPARE(e.receivedChecksum == e.computedChecksum, message != Message::None);
    }
}

void tst_LinkFrame::statusFields_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<StatusRecord>("expected");

    const StatusRecord three = frames::statusRecord(3, {3456, 3457, 3458}, fixedFields);
    const QByteArray threeFrame = statusFrame(statusBody(3, {3456, 3457, 3458}, fixedFields));
    QCOMPARE(threeFrame.mid(13, 2), hex("39D0")); // total, after the third cell
    QCOMPARE(threeFrame.mid(17, 2), hex("FF9C")); // current -100
    QCOMPARE(threeFrame.mid(27, 2), hex("FFEC")); // temperature -2.0 degC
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
    // The count stays 8 as received, but six voltages travel, so the total follows at 7 + 6 * 2 =
    // 19. Going by the count would look for it at 23.
    QCOMPARE(eightFrame.mid(19, 2), hex("39D0"));
    QTest::newRow("n=8 reads six cells") << eightFrame << eight;

    // Six cells in 27 bytes: total, PACK and current fit, actual capacity sits where the
    // checksum is, and everything after lies past the copy.
    const QByteArray sixFrame
        = statusFrame(statusBody(6, {3601, 3602, 3603, 3604, 3605, 3606}, {14800, 14785, -100}));
    QCOMPARE(sixFrame.size(), 27);
    StatusRecord six
        = frames::statusRecord(6, {3601, 3602, 3603, 3604, 3605, 3606}, {14800, 14785, -100});
    // Seven bytes and six cells put the total at 19, PACK at 21, current at 23 and actual capacity
    // at 25, where the checksum of a 27-byte frame starts. The expected value is therefore taken
    // from the frame itself.
    six.actualCapacityMah = quint16(frames::u16At(sixFrame, 25));
    QTest::newRow("27 bytes, six cells") << sixFrame << six;
}

void tst_LinkFrame::statusFields()
{
    QFETCH(QByteArray, frame);
    QFETCH(StatusRecord, expected);

    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(frame);
    QCOMPARE(e.message, Message::StatusResponse);
    QCOMPARE(LinkFrame::decodeStatus(e.copy), expected);
}

void tst_LinkFrame::builtFramesRoundTrip_data()
{
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("length");

    // The length is 7 + 2 per cell + 16 + 2, with the cells capped at six and the result raised to
    // at least 27. One cell gives exactly 27, four give 33 and six give 37; no cells would give 25
    // and are padded, and nine stop at 37.
    QTest::newRow("no cells") << 0 << 27;
    QTest::newRow("one cell") << 1 << 27;
    QTest::newRow("four cells") << 4 << 33;
    QTest::newRow("six cells") << 6 << 37;
    QTest::newRow("nine cells") << 9 << 37;
}

void tst_LinkFrame::builtFramesRoundTrip()
{
    QFETCH(int, cells);
    QFETCH(int, length);

    QList<int> cellsMv;
    for (int i = 0; i < std::min(cells, LinkFrame::MaxCells); ++i)
        cellsMv << 3300 + 111 * i;
    // The ends of the 16-bit ranges, 65535 and -32768, show up a field that is read with the wrong
    // sign or cut short on the way.
    const StatusRecord s
        = frames::statusRecord(cells, cellsMv, {65535, 1, -32768, 40000, 12345, 777, 100, -401});
    const QByteArray frame = LinkFrame::statusResponse(s);
    QCOMPARE(frame.size(), length);
    QCOMPARE(int(quint8(frame[2])), length - 5);
    QCOMPARE(frame.right(2), sealed(frame.left(length - 2)).right(2));
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(frame);
    QCOMPARE(e.message, Message::StatusResponse);
    QCOMPARE(LinkFrame::decodeStatus(e.copy), s);

    const ConfigRecord c {
        2, quint8(cells), 65535, 32767, -32768, quint16(31000 + cells), 1, 2, 3, 4, 5};
    const LinkFrame::Evaluation ce = LinkFrame::evaluateBurst(LinkFrame::configResponse(c));
    QCOMPARE(ce.message, Message::ConfigResponse);
    QCOMPARE(LinkFrame::decodeConfig(ce.copy), c);

    // The write carries the same record at the same offsets.
    const QByteArray write = LinkFrame::configWrite(c);
    // A write is a request and not one of the answers evaluateBurst accepts, so its bytes go
    // straight into a copy. The braces zero that copy first, since the 28 bytes written do not
    // fill it.
    LinkFrame::WorkingCopy copy {};
    std::copy(write.cbegin(), write.cend(), copy.begin());
    QCOMPARE(LinkFrame::decodeConfig(copy), c);

    const LinkFrame::Evaluation ae = LinkFrame::evaluateBurst(LinkFrame::writeAck(quint8(cells)));
    QCOMPARE(ae.message, Message::WriteAck);
    QCOMPARE(int(ae.copy[6]), cells);
}

void tst_LinkFrame::readersStayInsideCopy()
{
    LinkFrame::WorkingCopy copy;
    // Filled with ones so that a zero can come from the bounds check alone, not from memory that
    // happened to hold zero.
    copy.fill(0xFF);
    QCOMPARE(LinkFrame::readU16(copy, 97), quint16(0xFFFF));
    // The copy's last index is 98, so a pair starting there lacks its second byte. The result is 0
    // rather than half a value such as 0xFF00.
    QCOMPARE(LinkFrame::readU16(copy, 98), quint16(0));
    QCOMPARE(LinkFrame::readU16(copy, -1), quint16(0));
    QCOMPARE(LinkFrame::readS16(copy, 97), qint16(-1));
}

QTEST_APPLESS_MAIN(tst_LinkFrame)
#include "tst_linkframe.moc"
