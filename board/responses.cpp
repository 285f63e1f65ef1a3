/*
 * Builds the payloads of the board's answers and passes them to frame() with their command and
 * sub-command. Two-byte values go high byte first.
 */
#include "board/responses.h"

#include <algorithm>

namespace LinkFrame {

QByteArray statusResponse(const StatusRecord &record)
{
    const int cells = std::min<int>(record.cellCount, MaxCells);
    // Everything after the header and before the checksum; offsets are the frame's.
    QByteArray payload(statusFrameLength(record.cellCount) - HeaderLength - ChecksumLength, '\0');
    const auto put = [&payload](int offset, quint16 value) {
        payload[offset - HeaderLength] = char(value >> 8);
        payload[offset - HeaderLength + 1] = char(value & 0xFF);
    };
    // The count goes out as the record has it, even where fewer voltages are filled in below.
    payload[0] = char(record.cellCount);
    for (int i = 0; i < cells; ++i)
        put(cellVoltageAt(i), record.cellMv[size_t(i)]);
    // The remaining fields follow in the order forEachStatusField() visits them. A negative value
    // goes out in two's complement: -1250 becomes FB 1E.
    int at = statusFieldsAt(record.cellCount);
    forEachStatusField(record, [&](const auto &field) {
        put(at, quint16(field));
        at += 2;
    });
    return frame(CommandRead, SubStatus, payload);
}

QByteArray configResponse(const ParamTable::ConfigRecord &record)
{
    return frame(CommandRead, SubConfig, configPayload(record));
}

QByteArray writeAck(quint8 result)
{
    return frame(CommandWrite, SubConfigWrite, QByteArray(1, char(result)));
}

} // namespace LinkFrame
