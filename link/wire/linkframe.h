#pragma once

// Wire format of the battery module's serial link: FE EF, length, command, two
// sub-command bytes, payload, CRC-16/MODBUS (low byte first). Pure functions only:
// nothing here knows of ports, timers or widgets.

#include "link/wire/paramtable.h"
#include "link/wire/statusfields.h"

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

// The cell voltages a status record can hold, in mV; only min(cellCount, 6) travel.
using CellVoltages = std::array<quint16, MaxCells>;

// Status record of a StatusResponse, in wire units, one member per row of the status fields.
struct StatusRecord
{
#define TESSAMO_STATUS_MEMBER(name, member, type, ...) type member {};
    TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_MEMBER)
#undef TESSAMO_STATUS_MEMBER

    bool operator==(const StatusRecord &o) const;
    bool operator!=(const StatusRecord &o) const
    {
        return !(*this == o);
    }
};

// The bytes a record member of each way of travel stands for on the wire.
constexpr int memberBytes(StatusTable::Travel travel)
{
    return travel == StatusTable::Travel::Count ? 1
        : travel == StatusTable::Travel::Cells  ? 2 * MaxCells
                                                : 2;
}

#define TESSAMO_STATUS_WIDTH(name, member, type, travel, ...) \
    static_assert(sizeof(type) == size_t(memberBytes(StatusTable::Travel::travel)), \
                  #member " is not as wide as it travels");
TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_WIDTH)
#undef TESSAMO_STATUS_WIDTH

// The fixed fields of a status record (the words) in the order they travel after the cell
// voltages, two bytes each; the encoder and the decoder walk the same list.
template<class Record, class Visit>
void forEachStatusField(Record &r, Visit visit)
{
#define TESSAMO_STATUS_WORD(name, member, type, travel, ...) \
    if constexpr (StatusTable::Travel::travel == StatusTable::Travel::Word) \
        visit(r.member);
    TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_WORD)
#undef TESSAMO_STATUS_WORD
}

// A status payload opens with the cell count, then the cell voltages travel.
constexpr int cellVoltageAt(int index)
{
    return HeaderLength + memberBytes(StatusTable::Travel::Count)
        + memberBytes(StatusTable::Travel::Cells) / MaxCells * index;
}

// Where the fixed fields of a status record start: after min(n, 6) cell voltages.
constexpr int statusFieldsAt(int cellCount)
{
    return cellVoltageAt(cellCount < MaxCells ? cellCount : MaxCells);
}

// The fixed fields of a status record, two bytes each.
#define TESSAMO_STATUS_WORD_BYTES(name, member, type, travel, ...) \
    +(StatusTable::Travel::travel == StatusTable::Travel::Word ? 2 : 0)
constexpr int StatusFieldBytes = 0 TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_WORD_BYTES);
#undef TESSAMO_STATUS_WORD_BYTES

// A status response for n cells, padded to the shortest one the tool accepts.
constexpr int statusFrameLength(int cellCount)
{
    const int length = statusFieldsAt(cellCount) + StatusFieldBytes + ChecksumLength;
    return length < StatusMinLength ? StatusMinLength : length;
}

// The rows travel in their order: the count, the cells, then the words.
constexpr bool statusRowsInWireOrder()
{
#define TESSAMO_STATUS_TRAVEL(name, member, type, travel, ...) StatusTable::Travel::travel,
    constexpr StatusTable::Travel travels[] {TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_TRAVEL)};
#undef TESSAMO_STATUS_TRAVEL
    if (travels[0] != StatusTable::Travel::Count || travels[1] != StatusTable::Travel::Cells)
        return false;
    for (int i = 2; i < StatusTable::FieldCount; ++i) {
        if (travels[i] != StatusTable::Travel::Word)
            return false;
    }
    return true;
}
static_assert(statusRowsInWireOrder(), "the status rows are not in the order they travel");
// With one cell the rows make the shortest answer the tool accepts.
static_assert(statusFieldsAt(1) + StatusFieldBytes + ChecksumLength == StatusMinLength,
              "the status fields fill the shortest frame");

// The two sub-command bytes of a frame, as one word; 0 for bytes too short to hold them.
quint16 subCommandOf(const QByteArray &frame);
// The checksum in the last two of `length` bytes, read as crc16Modbus gives it.
quint16 carriedChecksum(const quint8 *frame, int length);

// FE EF, length byte (L - 5), command, sub-command, payload and the checksum.
QByteArray frame(quint8 command, quint16 sub, const QByteArray &payload);
// The bytes of a configuration record, as they follow the header of its frame.
QByteArray configPayload(const ParamTable::ConfigRecord &record);

// Requests, tool to board.
QByteArray statusRequest(); // FE EF 03 33 01 02 B0 08
QByteArray configReadRequest(); // FE EF 03 33 03 04 31 6A
QByteArray configWrite(const ParamTable::ConfigRecord &record); // 28 bytes, length byte 23

// Field readers over a working copy that holds an accepted frame.
StatusRecord decodeStatus(const WorkingCopy &copy);
ParamTable::ConfigRecord decodeConfig(const WorkingCopy &copy);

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
    ParamTable::ConfigRecord config;
    quint8 writeResult = 0; // 0: the board took the parameters
};

// The acceptance rules applied to one burst gathered between two quiet gaps, and the
// decoding of what they accept.
Evaluation evaluateBurst(const QByteArray &burst);

// The answer a burst is when it is exactly one frame that the rules take at its own length
// (a status answer of statusFrameLength(n) bytes for its n = 1..6 cells, a configuration answer of
// 28, a write result of 9) with a matching checksum; None for anything else, which only a quiet gap
// can end. A reader may end such a burst early: a further byte would make it another.
Message wholeAnswer(const QByteArray &burst);

} // namespace LinkFrame

// For signals and test tables that carry them.
Q_DECLARE_METATYPE(LinkFrame::StatusRecord)
Q_DECLARE_METATYPE(LinkFrame::Message)
