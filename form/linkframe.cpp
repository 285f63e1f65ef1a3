/*
 * Builds the frames that pass between the tool and the board, and checks and decodes the ones
 * received. Each builder lays out a zeroed frame with its header and command, fills in field
 * values if it has any, and seals it with the CRC as the last step. On the receiving side
 * evaluateBurst recognises a burst, copies its counted bytes into a fixed working copy and
 * compares checksums; the decoders then read fields from such a copy at the offsets the builders
 * used. The functions share no mutable state.
 */
#include "linkframe.h"

#include <algorithm>

namespace {

// Byte tables of the Modbus reference CRC (reflected polynomial 0xA001); crcHigh feeds the
// running byte that goes on the wire first.
constexpr std::array<quint8, 256> crcHigh = {
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
};
// Supplies the new second byte of the running CRC. It is looked up with the same index as crcHigh,
// so the entries of the two tables must stay paired.
constexpr std::array<quint8, 256> crcLow = {
    0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2, 0xC6, 0x06, 0x07, 0xC7, 0x05, 0xC5, 0xC4, 0x04,
    0xCC, 0x0C, 0x0D, 0xCD, 0x0F, 0xCF, 0xCE, 0x0E, 0x0A, 0xCA, 0xCB, 0x0B, 0xC9, 0x09, 0x08, 0xC8,
    0xD8, 0x18, 0x19, 0xD9, 0x1B, 0xDB, 0xDA, 0x1A, 0x1E, 0xDE, 0xDF, 0x1F, 0xDD, 0x1D, 0x1C, 0xDC,
    0x14, 0xD4, 0xD5, 0x15, 0xD7, 0x17, 0x16, 0xD6, 0xD2, 0x12, 0x13, 0xD3, 0x11, 0xD1, 0xD0, 0x10,
    0xF0, 0x30, 0x31, 0xF1, 0x33, 0xF3, 0xF2, 0x32, 0x36, 0xF6, 0xF7, 0x37, 0xF5, 0x35, 0x34, 0xF4,
    0x3C, 0xFC, 0xFD, 0x3D, 0xFF, 0x3F, 0x3E, 0xFE, 0xFA, 0x3A, 0x3B, 0xFB, 0x39, 0xF9, 0xF8, 0x38,
    0x28, 0xE8, 0xE9, 0x29, 0xEB, 0x2B, 0x2A, 0xEA, 0xEE, 0x2E, 0x2F, 0xEF, 0x2D, 0xED, 0xEC, 0x2C,
    0xE4, 0x24, 0x25, 0xE5, 0x27, 0xE7, 0xE6, 0x26, 0x22, 0xE2, 0xE3, 0x23, 0xE1, 0x21, 0x20, 0xE0,
    0xA0, 0x60, 0x61, 0xA1, 0x63, 0xA3, 0xA2, 0x62, 0x66, 0xA6, 0xA7, 0x67, 0xA5, 0x65, 0x64, 0xA4,
    0x6C, 0xAC, 0xAD, 0x6D, 0xAF, 0x6F, 0x6E, 0xAE, 0xAA, 0x6A, 0x6B, 0xAB, 0x69, 0xA9, 0xA8, 0x68,
    0x78, 0xB8, 0xB9, 0x79, 0xBB, 0x7B, 0x7A, 0xBA, 0xBE, 0x7E, 0x7F, 0xBF, 0x7D, 0xBD, 0xBC, 0x7C,
    0xB4, 0x74, 0x75, 0xB5, 0x77, 0xB7, 0xB6, 0x76, 0x72, 0xB2, 0xB3, 0x73, 0xB1, 0x71, 0x70, 0xB0,
    0x50, 0x90, 0x91, 0x51, 0x93, 0x53, 0x52, 0x92, 0x96, 0x56, 0x57, 0x97, 0x55, 0x95, 0x94, 0x54,
    0x9C, 0x5C, 0x5D, 0x9D, 0x5F, 0x9F, 0x9E, 0x5E, 0x5A, 0x9A, 0x9B, 0x5B, 0x99, 0x59, 0x58, 0x98,
    0x88, 0x48, 0x49, 0x89, 0x4B, 0x8B, 0x8A, 0x4A, 0x4E, 0x8E, 0x8F, 0x4F, 0x8D, 0x4D, 0x4C, 0x8C,
    0x44, 0x84, 0x85, 0x45, 0x87, 0x47, 0x46, 0x86, 0x82, 0x42, 0x43, 0x83, 0x41, 0x81, 0x80, 0x40,
};

// High byte first: 0x1234 is stored as 0x12, then 0x34. The caller keeps offset + 1 inside the
// frame.
void putU16(QByteArray &frame, int offset, quint16 value)
{
    frame[offset] = char(value >> 8);
    frame[offset + 1] = char(value & 0xFF);
}

// Must be the last step of building, since the CRC covers everything before the final two bytes,
// header included; a field changed afterwards would no longer match it.
void putChecksum(QByteArray &frame)
{
    const int length = frame.size();
    const quint16 crc
        = crc16Modbus(reinterpret_cast<const quint8 *>(frame.constData()), quint16(length - 2));
    putU16(frame, length - 2, crc);
}

// FE EF, length byte (L - 5), command, sub-command; the rest zero.
QByteArray frameSkeleton(int length, quint8 command, quint16 sub)
{
    QByteArray frame(length, '\0');
    frame[0] = char(LinkFrame::Header0);
    frame[1] = char(LinkFrame::Header1);
    // The five bytes left out are the two header bytes, this length byte and the two checksum
    // bytes.
    frame[2] = char(length - 5);
    frame[3] = char(command);
    putU16(frame, 4, sub);
    return frame;
}

// The write and the read answer share this layout, which decodeConfig mirrors: an offset changed
// here must change there too. The last value fills bytes 24 and 25.
void putConfig(QByteArray &frame, const LinkFrame::ConfigRecord &r)
{
    frame[6] = char(r.batteryType);
    frame[7] = char(r.cellCount);
    putU16(frame, 8, r.cycleCount);
    // Negative temperatures travel as two's complement: -50 goes out as 0xFFCE, and readS16 turns
    // it back into -50.
    putU16(frame, 10, quint16(r.tempUpperDeci));
    putU16(frame, 12, quint16(r.tempLowerDeci));
    putU16(frame, 14, r.designCapacity2mAh);
    putU16(frame, 16, r.chargeMax2mA);
    putU16(frame, 18, r.dischargeMax2mA);
    putU16(frame, 20, r.chargeCutoff2mA);
    putU16(frame, 22, r.underVoltageMv);
    putU16(frame, 24, r.overVoltageMv);
}

// Has no range test, unlike readU16; evaluateBurst passes counted - 2, which lies within the bytes
// it has just copied.
quint16 checksumAt(const LinkFrame::WorkingCopy &copy, int offset)
{
    return quint16(copy[offset] << 8 | copy[offset + 1]);
}

} // namespace

// Table-driven CRC with both running bytes starting at 0xFF, so empty input gives 0xFFFF. For the
// single byte 0x00 the index is 0xFF, first becomes 0xFF ^ 0x40 = 0xBF and second 0x40, giving
// 0xBF40. The byte that is sent first sits in the high half, which lets putU16 store the result in
// wire order.
quint16 crc16Modbus(const quint8 *data, quint16 length)
{
    quint8 first = 0xFF;
    quint8 second = 0xFF;
    for (quint16 i = 0; i < length; ++i) {
        const quint8 index = first ^ data[i];
        // Needs the old second, so it has to run before second is replaced.
        first = second ^ crcHigh[index];
        second = crcLow[index];
    }
    return quint16(first << 8 | second);
}

namespace LinkFrame {

// A value that does not lie wholly inside the copy reads as 0, which the caller cannot tell from a
// real zero.
quint16 readU16(const WorkingCopy &copy, int offset)
{
    if (offset < 0 || offset + 1 >= int(copy.size()))
        return 0;
    return quint16(copy[offset] << 8 | copy[offset + 1]);
}

qint16 readS16(const WorkingCopy &copy, int offset)
{
    return qint16(readU16(copy, offset));
}

// A field added to the record must be added here as well, or records differing only in that field
// compare equal.
bool ConfigRecord::operator==(const ConfigRecord &o) const
{
    return batteryType == o.batteryType && cellCount == o.cellCount && cycleCount == o.cycleCount
        && tempUpperDeci == o.tempUpperDeci && tempLowerDeci == o.tempLowerDeci
        && designCapacity2mAh == o.designCapacity2mAh && chargeMax2mA == o.chargeMax2mA
        && dischargeMax2mA == o.dischargeMax2mA && chargeCutoff2mA == o.chargeCutoff2mA
        && underVoltageMv == o.underVoltageMv && overVoltageMv == o.overVoltageMv;
}

// cellMv is compared as a whole, so entries past cellCount matter too.
bool StatusRecord::operator==(const StatusRecord &o) const
{
    return cellCount == o.cellCount && cellMv == o.cellMv && totalMv == o.totalMv
        && packMv == o.packMv && currentMa == o.currentMa
        && actualCapacityMah == o.actualCapacityMah
        && remainingCapacityMah == o.remainingCapacityMah && cycleCount == o.cycleCount
        && stateOfCharge == o.stateOfCharge && temperatureDeci == o.temperatureDeci;
}

// A request carries no values; anything between the sub-command and the checksum stays zero.
QByteArray statusRequest()
{
    QByteArray frame = frameSkeleton(RequestLength, CommandRead, SubStatus);
    putChecksum(frame);
    return frame;
}

QByteArray configReadRequest()
{
    QByteArray frame = frameSkeleton(RequestLength, CommandRead, SubConfig);
    putChecksum(frame);
    return frame;
}

// Sends the complete record, so the caller must fill in the fields it does not mean to change too.
// Values go out as they stand, without scaling or a range check.
QByteArray configWrite(const ConfigRecord &record)
{
    QByteArray frame = frameSkeleton(ConfigFrameLength, CommandWrite, SubConfigWrite);
    putConfig(frame, record);
    putChecksum(frame);
    return frame;
}

QByteArray statusResponse(const StatusRecord &record)
{
    const int cells = std::min<int>(record.cellCount, MaxCells);
    // The 25 is 7 bytes ahead of the cells, 16 for the eight values after them and 2 for the
    // checksum. Four cells give 33 bytes. Short frames are padded with zeros to StatusMinLength,
    // below which evaluateBurst does not take a status answer.
    const int length = std::max(25 + 2 * cells, StatusMinLength);
    QByteArray frame = frameSkeleton(length, CommandRead, SubStatus);
    // The count goes out uncapped even when fewer cells follow; decodeStatus applies the same cap,
    // so both sides agree on where the totals start.
    frame[6] = char(record.cellCount);
    for (int i = 0; i < cells; ++i)
        putU16(frame, 7 + 2 * i, record.cellMv[size_t(i)]);
    const int p = 7 + 2 * cells;
    putU16(frame, p, record.totalMv);
    putU16(frame, p + 2, record.packMv);
    putU16(frame, p + 4, quint16(record.currentMa));
    putU16(frame, p + 6, record.actualCapacityMah);
    putU16(frame, p + 8, record.remainingCapacityMah);
    putU16(frame, p + 10, record.cycleCount);
    putU16(frame, p + 12, record.stateOfCharge);
    putU16(frame, p + 14, quint16(record.temperatureDeci));
    putChecksum(frame);
    return frame;
}

QByteArray configResponse(const ConfigRecord &record)
{
    QByteArray frame = frameSkeleton(ConfigFrameLength, CommandRead, SubConfig);
    putConfig(frame, record);
    putChecksum(frame);
    return frame;
}

QByteArray writeAck(quint8 result)
{
    QByteArray frame = frameSkeleton(WriteAckLength, CommandWrite, SubConfigWrite);
    frame[6] = char(result);
    putChecksum(frame);
    return frame;
}

// Checks neither command nor checksum, so the copy should come from an evaluation whose message is
// StatusResponse. With four cells the voltages fill bytes 7 to 14 and the totals start at p = 15.
// A count above MaxCells is kept in the record, but only MaxCells voltages are read.
StatusRecord decodeStatus(const WorkingCopy &copy)
{
    StatusRecord r;
    r.cellCount = copy[6];
    const int cells = std::min<int>(r.cellCount, MaxCells);
    for (int i = 0; i < cells; ++i)
        r.cellMv[size_t(i)] = readU16(copy, 7 + 2 * i);
    const int p = 7 + 2 * cells;
    r.totalMv = readU16(copy, p);
    r.packMv = readU16(copy, p + 2);
    r.currentMa = readS16(copy, p + 4);
    r.actualCapacityMah = readU16(copy, p + 6);
    r.remainingCapacityMah = readU16(copy, p + 8);
    r.cycleCount = readU16(copy, p + 10);
    r.stateOfCharge = readU16(copy, p + 12);
    r.temperatureDeci = readS16(copy, p + 14);
    return r;
}

ConfigRecord decodeConfig(const WorkingCopy &copy)
{
    ConfigRecord r;
    r.batteryType = copy[6];
    r.cellCount = copy[7];
    r.cycleCount = readU16(copy, 8);
    r.tempUpperDeci = readS16(copy, 10);
    r.tempLowerDeci = readS16(copy, 12);
    r.designCapacity2mAh = readU16(copy, 14);
    r.chargeMax2mA = readU16(copy, 16);
    r.dischargeMax2mA = readU16(copy, 18);
    r.chargeCutoff2mA = readU16(copy, 20);
    r.underVoltageMv = readU16(copy, 22);
    r.overVoltageMv = readU16(copy, 24);
    return r;
}

// A burst is judged as one frame starting at its first byte; there is no search for a header
// further in, so stray bytes in front lose the whole burst. Early returns leave the evaluation as
// constructed.
Evaluation evaluateBurst(const QByteArray &burst)
{
    Evaluation e;
    const int length = burst.size();
    if (length < MinBurstLength || length > MaxBurstLength)
        return e;
    const auto *bytes = reinterpret_cast<const quint8 *>(burst.constData());
    if (bytes[0] != Header0 || bytes[1] != Header1)
        return e;

    // How many bytes count for the message, where its checksum sits, and what it is.
    int counted = 0;
    Message candidate = Message::None;
    const quint8 command = bytes[3];
    const quint16 sub = quint16(bytes[4] << 8 | bytes[5]);
    if (command == CommandRead && sub == SubStatus && length >= StatusMinLength) {
        // The status length varies, so the whole burst counts and the checksum is sought in its
        // last two bytes. The other two messages have fixed lengths, and bytes after them are
        // ignored.
        counted = length;
        candidate = Message::StatusResponse;
    } else if (command == CommandRead && sub == SubConfig && length >= ConfigFrameLength) {
        counted = ConfigFrameLength;
        candidate = Message::ConfigResponse;
    } else if (command == CommandWrite && length >= WriteAckLength) {
        counted = WriteAckLength;
        candidate = Message::WriteAck;
    } else {
        return e;
    }

    // Relies on the working copy holding at least MaxBurstLength bytes, the most that counted can
    // reach.
    std::copy(bytes, bytes + counted, e.copy.begin());
    e.receivedChecksum = checksumAt(e.copy, counted - 2);
    e.computedChecksum = crc16Modbus(e.copy.data(), quint16(counted - 2));
    // Set before the comparison, so it is also true for a configuration answer whose checksum
    // fails.
    e.configChecksumTested = candidate == Message::ConfigResponse;
    // On a mismatch the message is not set, but both checksums stay in the result for the caller.
    if (e.receivedChecksum == e.computedChecksum)
        e.message = candidate;
    return e;
}

} // namespace LinkFrame
