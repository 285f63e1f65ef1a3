#pragma once

// What the acceptance rules and the field tables say, written out a second time without
// the codec: the rules as a plain cascade over the bitwise CRC of frames.h, and every field
// read by its own offset and sign. The fuzz targets hold the codec to it.

#include "harness/frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oracle {

inline uint16_t crc(const uint8_t *data, size_t size)
{
    return frames::bitwiseCrc16Modbus(data, size);
}

// Low byte first on the wire.
inline bool sealedAt(const uint8_t *data, size_t checksumAt)
{
    return frames::checksumFollows(data, checksumAt);
}

inline void seal(uint8_t *data, size_t checksumAt)
{
    const uint16_t value = crc(data, checksumAt);
    data[checksumAt] = uint8_t(value & 0xFF);
    data[checksumAt + 1] = uint8_t(value >> 8);
}

enum class Kind { None, Status, Config, Ack };

struct Verdict
{
    Kind candidate = Kind::None; // what the header, command and length make of it
    Kind accepted = Kind::None; // the candidate, if its checksum holds
    size_t counted = 0; // bytes that count for the candidate
    size_t checksumAt = 0;
};

inline Verdict judge(const uint8_t *data, size_t size)
{
    Verdict v;
    if (size < 7 || size > 99 || data[0] != 0xFE || data[1] != 0xEF)
        return v;
    const unsigned sub = unsigned(data[4]) << 8 | data[5];
    if (data[3] == 0x33 && sub == 0x0102 && size >= 27) {
        v.candidate = Kind::Status;
        v.counted = size;
    } else if (data[3] == 0x33 && sub == 0x0304 && size >= 28) {
        v.candidate = Kind::Config;
        v.counted = 28;
    } else if (data[3] == 0x44 && size >= 9) {
        v.candidate = Kind::Ack;
        v.counted = 9;
    } else {
        return v;
    }
    v.checksumAt = v.counted - 2;
    if (sealedAt(data, v.checksumAt))
        v.accepted = v.candidate;
    return v;
}

// A burst that is one accepted frame and nothing more, of the length its kind has: a
// status of 25 + 2n bytes for its own n = 1..6 cells, a configuration of 28, an ack of 9.
inline Kind whole(const uint8_t *data, size_t size)
{
    const Verdict v = judge(data, size);
    if (v.accepted == Kind::None || v.counted != size)
        return Kind::None;
    if (v.accepted == Kind::Status
        && (data[6] < 1 || data[6] > 6 || size != 25 + 2 * size_t(data[6])))
        return Kind::None;
    return v.accepted;
}

// Bytes of an accepted frame as the decoders see them: the counted bytes, zeros after.
using Image = std::array<uint8_t, 128>;

inline Image image(const uint8_t *data, size_t counted)
{
    Image w {};
    for (size_t i = 0; i < counted && i < w.size(); ++i)
        w[i] = data[i];
    return w;
}

inline long u16(const Image &w, size_t at)
{
    return long(w[at]) << 8 | w[at + 1];
}

inline long s16(const Image &w, size_t at)
{
    const long u = u16(w, at);
    return u >= 0x8000 ? u - 0x10000 : u;
}

// Configuration fields in wire order: type, cells, cycles, upper and lower temperature
// limit (signed), capacity, charge and discharge maximum, cut-off, under- and over-voltage.
inline std::array<long, 11> configFields(const Image &w)
{
    return {w[6],       w[7],       u16(w, 8),  s16(w, 10), s16(w, 12), u16(w, 14),
            u16(w, 16), u16(w, 18), u16(w, 20), u16(w, 22), u16(w, 24)};
}

constexpr size_t MaxCells = 6;

inline size_t cellsCarried(const Image &w)
{
    return w[6] < MaxCells ? w[6] : MaxCells;
}

// Status fields: the count as sent, six cell voltages (zero past the ones carried), then
// total, pack, current (signed), actual and remaining capacity, cycles, charge, temperature
// (signed), from right after the last carried cell.
inline std::array<long, 15> statusFields(const Image &w)
{
    std::array<long, 15> f {};
    f[0] = w[6];
    const size_t cells = cellsCarried(w);
    for (size_t i = 0; i < cells; ++i)
        f[1 + i] = u16(w, 7 + 2 * i);
    const size_t p = 7 + 2 * cells;
    f[7] = u16(w, p);
    f[8] = u16(w, p + 2);
    f[9] = s16(w, p + 4);
    f[10] = u16(w, p + 6);
    f[11] = u16(w, p + 8);
    f[12] = u16(w, p + 10);
    f[13] = u16(w, p + 12);
    f[14] = s16(w, p + 14);
    return f;
}

// Bytes 0..end of a status frame that carry fields: header, command, sub-command, count,
// cells and the fixed fields. The length byte (2) is free; padding and checksum follow.
inline size_t statusContentEnd(const Image &w)
{
    return 23 + 2 * cellsCarried(w);
}

// A decoded record's fields in the order the readers above give them, for comparison.
inline std::array<long, 15> fieldsOf(const LinkFrame::StatusRecord &s)
{
    return {s.cellCount,  s.cellMv[0],     s.cellMv[1],         s.cellMv[2],
            s.cellMv[3],  s.cellMv[4],     s.cellMv[5],         s.totalMv,
            s.packMv,     s.currentMa,     s.actualCapacityMah, s.remainingCapacityMah,
            s.cycleCount, s.stateOfCharge, s.temperatureDeci};
}

inline std::array<long, 11> fieldsOf(const ParamTable::ConfigRecord &c)
{
    return {c.batteryType,     c.cellCount,          c.cycleCount,   c.tempUpperDeci,
            c.tempLowerDeci,   c.designCapacity2mAh, c.chargeMax2mA, c.dischargeMax2mA,
            c.chargeCutoff2mA, c.underVoltageMv,     c.overVoltageMv};
}

// The codec's verdict in the terms above.
inline Kind kindOf(LinkFrame::Message message)
{
    switch (message) {
    case LinkFrame::Message::StatusResponse:
        return Kind::Status;
    case LinkFrame::Message::ConfigResponse:
        return Kind::Config;
    case LinkFrame::Message::WriteAck:
        return Kind::Ack;
    case LinkFrame::Message::None:
        break;
    }
    return Kind::None;
}

} // namespace oracle
