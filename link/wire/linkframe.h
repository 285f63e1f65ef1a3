#pragma once

// Wire format of the battery module's serial link: FE EF, length, command, two
// sub-command bytes, payload, CRC-16/MODBUS (low byte first). Pure functions only:
// nothing here knows of ports, timers or widgets.

#include "link/wire/paramtable.h"

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

#include <array>

// CRC-16/MODBUS over `length` bytes. The high byte of the result is the first checksum
// byte on the wire, the low byte the second (the CRC value with its bytes swapped), so
// the receiver compares it with (byte[L-2] << 8 | byte[L-1]). No bytes give 0xFFFF.
quint16 crc16Modbus(const quint8 *data, quint16 length);

namespace LinkFrame {

constexpr quint8 Header0 = 0xFE;
constexpr quint8 Header1 = 0xEF;
constexpr quint8 CommandRead = 0x33;
constexpr quint8 CommandWrite = 0x44;
constexpr quint16 SubStatus = 0x0102;
constexpr quint16 SubConfig = 0x0304;
constexpr quint16 SubConfigWrite = 0x0506;

// The quiet-gap framer hands over bursts of this many bytes at most.
constexpr int MinBurstLength = 7;
constexpr int MaxBurstLength = 99;

// FE EF, the length byte, the command and two sub-command bytes; the payload follows.
constexpr int HeaderLength = 6;
constexpr int ChecksumLength = 2;
// The length byte counts the bytes after it, less the command byte and one checksum byte.
constexpr int LengthByteExcludes = 5;
// Where the header's fields sit.
constexpr int LengthByteAt = 2;
constexpr int CommandAt = 3;
constexpr int SubCommandAt = 4;

// A frame's whole length, from its length byte.
constexpr int frameLengthFrom(quint8 lengthByte)
{
    return lengthByte + LengthByteExcludes;
}

constexpr int RequestLength = 8;
constexpr int ConfigFrameLength = 28;
constexpr int WriteAckLength = 9;
constexpr int StatusMinLength = 27;
constexpr int MaxCells = 6;

static_assert(RequestLength == HeaderLength + ChecksumLength, "a request has no payload");
static_assert(ConfigFrameLength == HeaderLength + ParamTable::RecordLength + ChecksumLength,
              "a configuration frame is the record framed");

// Large enough for every burst the length window admits; bytes past the copied ones
// read as zero.
using WorkingCopy = std::array<quint8, MaxBurstLength>;

quint16 readU16(const WorkingCopy &copy, int offset);
qint16 readS16(const WorkingCopy &copy, int offset);

// The configuration record belongs to the parameter table; the codec frames its bytes.
using ConfigRecord = ParamTable::ConfigRecord;

// Status record of a StatusResponse, in wire units.
struct StatusRecord
{
    quint8 cellCount = 0; // as sent; only min(cellCount, 6) voltages travel
    std::array<quint16, MaxCells> cellMv {};
    quint16 totalMv = 0;
    quint16 packMv = 0;
    qint16 currentMa = 0;
    quint16 actualCapacityMah = 0;
    quint16 remainingCapacityMah = 0;
    quint16 cycleCount = 0;
    quint16 stateOfCharge = 0; // percent
    qint16 temperatureDeci = 0; // 0.1 degC

    bool operator==(const StatusRecord &o) const;
    bool operator!=(const StatusRecord &o) const { return !(*this == o); }
};

// The fixed fields of a status record in the order they travel after the cell voltages,
// two bytes each; the encoder and the decoder walk the same list.
template<class Record, class Visit>
void forEachStatusField(Record &r, Visit visit)
{
    visit(r.totalMv);
    visit(r.packMv);
    visit(r.currentMa);
    visit(r.actualCapacityMah);
    visit(r.remainingCapacityMah);
    visit(r.cycleCount);
    visit(r.stateOfCharge);
    visit(r.temperatureDeci);
}

// A status payload opens with the cell count, then the cell voltages travel.
constexpr int cellVoltageAt(int index)
{
    return HeaderLength + 1 + 2 * index;
}

// Where the fixed fields of a status record start: after min(n, 6) cell voltages.
constexpr int statusFieldsAt(int cellCount)
{
    return cellVoltageAt(cellCount < MaxCells ? cellCount : MaxCells);
}

// The eight fixed fields of a status record, two bytes each.
constexpr int StatusFieldBytes = 16;

// A status response for n cells, padded to the shortest one the tool accepts.
constexpr int statusFrameLength(int cellCount)
{
    const int length = statusFieldsAt(cellCount) + StatusFieldBytes + ChecksumLength;
    return length < StatusMinLength ? StatusMinLength : length;
}

// The two sub-command bytes of a frame, as one word; 0 for bytes too short to hold them.
quint16 subCommandOf(const QByteArray &frame);
// The checksum in the last two of `length` bytes, read as crc16Modbus gives it.
quint16 carriedChecksum(const quint8 *frame, int length);

// FE EF, length byte (L - 5), command, sub-command, payload and the checksum.
QByteArray frame(quint8 command, quint16 sub, const QByteArray &payload);
// The bytes of a configuration record, as they follow the header of its frame.
QByteArray configPayload(const ConfigRecord &record);

// Requests, tool to board.
QByteArray statusRequest(); // FE EF 03 33 01 02 B0 08
QByteArray configReadRequest(); // FE EF 03 33 03 04 31 6A
QByteArray configWrite(const ConfigRecord &record); // 28 bytes, length byte 23

// Field readers over a working copy that holds an accepted frame.
StatusRecord decodeStatus(const WorkingCopy &copy);
ConfigRecord decodeConfig(const WorkingCopy &copy);

enum class Message { None, StatusResponse, ConfigResponse, WriteAck };

struct Evaluation
{
    Message message = Message::None; // None: the burst is dropped
    WorkingCopy copy {}; // zero-filled, then the bytes that count for the message
    // A burst that reached the configuration checksum test carries both values, so the
    // caller can log them whether they matched or not.
    bool configChecksumTested = false;
    quint16 receivedChecksum = 0;
    quint16 computedChecksum = 0;
    // The accepted message, decoded: only the one named by `message` is filled in.
    StatusRecord status;
    ConfigRecord config;
    quint8 writeResult = 0; // 0: the board took the parameters
};

// The acceptance rules applied to one burst gathered between two quiet gaps, and the
// decoding of what they accept.
Evaluation evaluateBurst(const QByteArray &burst);

// The answer a burst is when it is exactly one frame that the rules take at its own length
// (a status answer of 25 + 2n bytes for its n = 1..6 cells, a configuration answer of 28, a
// write result of 9) with a matching checksum; None for anything else, which only a quiet
// gap can end. A reader may end such a burst early: a further byte would make it another.
Message wholeAnswer(const QByteArray &burst);

} // namespace LinkFrame

// For signals and test tables that carry them.
Q_DECLARE_METATYPE(LinkFrame::StatusRecord)
Q_DECLARE_METATYPE(LinkFrame::Message)
