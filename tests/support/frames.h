#pragma once

// Frames assembled byte by byte, the way the board's documentation lays them out, with
// a plain bitwise CRC: independent of the codec under test.

#include <QByteArray>
#include <QVector>

namespace frames {

inline quint16 bitwiseCrc16Modbus(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// Appends the checksum in Modbus RTU order: low byte first.
inline QByteArray sealed(QByteArray body)
{
    const quint16 crc = bitwiseCrc16Modbus(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

inline void put16(QByteArray &bytes, int value)
{
    bytes.append(char((value >> 8) & 0xFF));
    bytes.append(char(value & 0xFF));
}

struct Status
{
    int cellCount = 4;
    QVector<int> cellsMv {3701, 3702, 3703, 3704};
    int totalMv = 14810;
    int packMv = 14800;
    int currentMa = -1500;
    int actualMah = 9800;
    int remainingMah = 7350;
    int cycles = 123;
    int soc = 75;
    int tempDeci = 253;
    int padTo = 27; // the board pads short status frames to this length
};

inline QByteArray statusResponse(const Status &s)
{
    QByteArray body("\xFE\xEF\x00\x33\x01\x02", 6);
    body.append(char(s.cellCount));
    for (int mv : s.cellsMv)
        put16(body, mv);
    for (int field : {s.totalMv, s.packMv, s.currentMa, s.actualMah, s.remainingMah, s.cycles,
                      s.soc, s.tempDeci})
        put16(body, field);
    while (body.size() + 2 < s.padTo)
        body.append('\0');
    body[2] = char(body.size() - 3);
    return sealed(body);
}

struct Config
{
    int type = 1;
    int cells = 4;
    int cycles = 123;
    int tempUpDeci = 600;
    int tempDownDeci = -200;
    int capacity2mAh = 5000;
    int chargeMax2mA = 2500;
    int dischargeMax2mA = 5000;
    int cutoff2mA = 100;
    int underMv = 2800;
    int overMv = 4200;
};

// The 20-byte record between the sub-command and the checksum.
inline QByteArray configRecord(const Config &c)
{
    QByteArray record;
    record.append(char(c.type));
    record.append(char(c.cells));
    for (int field : {c.cycles, c.tempUpDeci, c.tempDownDeci, c.capacity2mAh, c.chargeMax2mA,
                      c.dischargeMax2mA, c.cutoff2mA, c.underMv, c.overMv})
        put16(record, field);
    return record;
}

inline QByteArray configResponse(const Config &c)
{
    return sealed(QByteArray("\xFE\xEF\x17\x33\x03\x04", 6) + configRecord(c));
}

inline QByteArray configWrite(const Config &c)
{
    return sealed(QByteArray("\xFE\xEF\x17\x44\x05\x06", 6) + configRecord(c));
}

inline QByteArray writeAck(int result)
{
    return sealed(QByteArray("\xFE\xEF\x04\x44\x05\x06", 6) + QByteArray(1, char(result)));
}

} // namespace frames
