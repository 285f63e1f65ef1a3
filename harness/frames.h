#pragma once

// Frames assembled byte by byte, the way the board's documentation lays them out, with a
// plain bitwise CRC: independent of the codec under test. Only the codec's plain record
// types are borrowed, as the values to lay out; every offset, field order and checksum is
// spelled here again. Header-only and Qt Core only, so that the tests, the soak and the
// fuzz target (a clang build of its own) can all include it.

#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QList>

#include <cstddef>

namespace frames {

// CRC-16/MODBUS, one bit at a time.
inline quint16 bitwiseCrc16Modbus(const quint8 *data, size_t size)
{
    quint16 crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

inline quint16 bitwiseCrc16Modbus(const QByteArray &bytes)
{
    return bitwiseCrc16Modbus(reinterpret_cast<const quint8 *>(bytes.constData()),
                              size_t(bytes.size()));
}

// The checksum as its two bytes travel, read as one word with the first byte high: the
// CRC with its bytes swapped.
inline quint16 wireChecksum(const QByteArray &bytes)
{
    const quint16 crc = bitwiseCrc16Modbus(bytes);
    return quint16((crc << 8) | (crc >> 8));
}

// Whether the two bytes after the first `length` are their checksum, low byte first. The
// caller makes sure that `data` holds length + 2 bytes.
inline bool checksumFollows(const quint8 *data, size_t length)
{
    const quint16 crc = bitwiseCrc16Modbus(data, length);
    return data[length] == (crc & 0xFF) && data[length + 1] == (crc >> 8);
}

// Appends the checksum in Modbus RTU order: low byte first.
inline QByteArray sealed(QByteArray body)
{
    const quint16 crc = bitwiseCrc16Modbus(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

// Two-byte fields travel high byte first.
inline void put16(QByteArray &bytes, int value)
{
    bytes.append(char((value >> 8) & 0xFF));
    bytes.append(char(value & 0xFF));
}

inline int u16At(const QByteArray &bytes, int offset)
{
    return quint8(bytes.at(offset)) << 8 | quint8(bytes.at(offset + 1));
}

inline int s16At(const QByteArray &bytes, int offset)
{
    return qint16(quint16(u16At(bytes, offset)));
}

// --- status answers: FE EF, length, 33 01 02, cell count, cell voltages, eight fields ---

// The count byte, the voltages given and the fixed fields given, as they travel.
inline QByteArray statusBody(int cellCount, const QList<int> &cellsMv, const QList<int> &fields)
{
    QByteArray body(1, char(cellCount));
    for (int mv : cellsMv)
        put16(body, mv);
    for (int field : fields)
        put16(body, field);
    return body;
}

// A status frame around `body`, zero-padded ahead of the checksum to `padTo` bytes, its
// length byte counting everything after itself and the command.
inline QByteArray statusFrame(const QByteArray &body, int padTo = 0)
{
    QByteArray frame = QByteArray("\xFE\xEF\x00\x33\x01\x02", 6) + body;
    while (frame.size() + 2 < padTo)
        frame.append('\0');
    frame[2] = char(frame.size() + 2 - 5);
    return sealed(frame);
}

// A status record from its cell count, the voltages that travel (six at most) and its
// fixed fields in travelling order: total, PACK, current, actual capacity, remaining
// capacity, cycles, state of charge, temperature. Fields not given are zero.
inline LinkFrame::StatusRecord statusRecord(int cellCount, const QList<int> &cellsMv,
                                            const QList<int> &fields)
{
    LinkFrame::StatusRecord s;
    s.cellCount = quint8(cellCount);
    for (int i = 0; i < cellsMv.size() && i < 6; ++i)
        s.cellMv[size_t(i)] = quint16(cellsMv.at(i));
    s.totalMv = quint16(fields.value(0));
    s.packMv = quint16(fields.value(1));
    s.currentMa = qint16(fields.value(2));
    s.actualCapacityMah = quint16(fields.value(3));
    s.remainingCapacityMah = quint16(fields.value(4));
    s.cycleCount = quint16(fields.value(5));
    s.stateOfCharge = quint16(fields.value(6));
    s.temperatureDeci = qint16(fields.value(7));
    return s;
}

// The board's answer for a record: min(n, 6) voltages travel, padded to 27 bytes.
inline QByteArray statusResponse(const LinkFrame::StatusRecord &s)
{
    QList<int> cells;
    for (int i = 0; i < s.cellCount && i < 6; ++i)
        cells << s.cellMv[size_t(i)];
    const QList<int> fields {s.totalMv,
                             s.packMv,
                             s.currentMa,
                             s.actualCapacityMah,
                             s.remainingCapacityMah,
                             s.cycleCount,
                             s.stateOfCharge,
                             s.temperatureDeci};
    return statusFrame(statusBody(s.cellCount, cells, fields), 27);
}

// --- configuration: the 20-byte record at offsets 6..25 of a response or a write ---

inline QByteArray configRecord(const ParamTable::ConfigRecord &c)
{
    QByteArray record;
    record.append(char(c.batteryType));
    record.append(char(c.cellCount));
    for (int field : {int(c.cycleCount), int(c.tempUpperDeci), int(c.tempLowerDeci),
                      int(c.designCapacity2mAh), int(c.chargeMax2mA), int(c.dischargeMax2mA),
                      int(c.chargeCutoff2mA), int(c.underVoltageMv), int(c.overVoltageMv)})
        put16(record, field);
    return record;
}

inline QByteArray configResponse(const ParamTable::ConfigRecord &c)
{
    return sealed(QByteArray("\xFE\xEF\x17\x33\x03\x04", 6) + configRecord(c));
}

inline QByteArray configWrite(const ParamTable::ConfigRecord &c)
{
    return sealed(QByteArray("\xFE\xEF\x17\x44\x05\x06", 6) + configRecord(c));
}

// The board's answer to a write: 0 took the parameters. The sub-command is not examined
// by the tool, so a test may give another.
inline QByteArray writeAck(int result, int sub = 0x0506)
{
    QByteArray body("\xFE\xEF\x04\x44", 4);
    put16(body, sub);
    body.append(char(result));
    return sealed(body);
}

} // namespace frames
