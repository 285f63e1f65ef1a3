#include "board/responses.h"

#include <algorithm>

namespace LinkFrame {

QByteArray statusResponse(const StatusRecord &record)
{
    const int cells = std::min<int>(record.cellCount, MaxCells);
    const int fieldsAt = statusFieldsAt(record.cellCount);
    // Everything after the sub-command and before the checksum.
    QByteArray payload(std::max(25 + 2 * cells, StatusMinLength) - 8, '\0');
    const auto put = [&payload](int offset, quint16 value) {
        payload[offset - 6] = char(value >> 8);
        payload[offset - 5] = char(value & 0xFF);
    };
    payload[0] = char(record.cellCount);
    for (int i = 0; i < cells; ++i)
        put(7 + 2 * i, record.cellMv[size_t(i)]);
    int at = fieldsAt;
    forEachStatusField(record, [&](const auto &field) {
        put(at, quint16(field));
        at += 2;
    });
    return frame(CommandRead, SubStatus, payload);
}

QByteArray configResponse(const ConfigRecord &record)
{
    return frame(CommandRead, SubConfig, configPayload(record));
}

QByteArray writeAck(quint8 result)
{
    return frame(CommandWrite, SubConfigWrite, QByteArray(1, char(result)));
}

} // namespace LinkFrame
