// Arbitrary bursts through the acceptance rules. Besides the sanitizers' own checks, what
// is accepted must be what the rules say, and must decode and re-encode to itself.

#include "board/responses.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

quint16 bitwiseCrc(const uint8_t *data, size_t size)
{
    quint16 crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// `frame` equals the first bytes of the burst, apart from the offsets listed as free.
bool sameExcept(const QByteArray &frame, const uint8_t *data, size_t size,
                std::initializer_list<int> free, int freeFrom = -1, int freeTo = -1)
{
    if (size_t(frame.size()) > size)
        return false;
    for (int i = 0; i < frame.size(); ++i) {
        bool skip = i >= freeFrom && i < freeTo;
        for (int f : free)
            skip = skip || i == f;
        if (!skip && quint8(frame[i]) != data[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    const quint16 crc = bitwiseCrc(data, size);
    require(crc16Modbus(data, quint16(size)) == quint16((crc << 8) | (crc >> 8)));

    const QByteArray burst
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(burst);
    // On the heap, on its own, so that a read past its end is an overflow the address
    // sanitizer sees rather than a read of the next member.
    const auto copy = std::make_unique<LinkFrame::WorkingCopy>(e.copy);
    for (int offset = -2; offset <= LinkFrame::MaxBurstLength + 1; ++offset)
        (void)LinkFrame::readS16(*copy, offset);
    (void)LinkFrame::decodeStatus(*copy);
    (void)LinkFrame::decodeConfig(*copy);
    if (e.message == LinkFrame::Message::None) {
        require(!e.configChecksumTested || e.receivedChecksum != e.computedChecksum);
        return 0;
    }

    require(size >= size_t(LinkFrame::MinBurstLength) && size <= size_t(LinkFrame::MaxBurstLength));
    require(data[0] == LinkFrame::Header0 && data[1] == LinkFrame::Header1);
    const int sub = data[4] << 8 | data[5];
    switch (e.message) {
    case LinkFrame::Message::StatusResponse: {
        require(data[3] == LinkFrame::CommandRead && sub == LinkFrame::SubStatus);
        require(size >= size_t(LinkFrame::StatusMinLength));
        const quint16 own = bitwiseCrc(data, size - 2);
        require(data[size - 2] == (own & 0xFF) && data[size - 1] == (own >> 8));
        const LinkFrame::StatusRecord s = LinkFrame::decodeStatus(e.copy);
        const QByteArray again = LinkFrame::statusResponse(s);
        const int cells = s.cellCount < LinkFrame::MaxCells ? s.cellCount : LinkFrame::MaxCells;
        const int content = 23 + 2 * cells; // padding, if any, and the checksum follow
        if (size_t(again.size()) == size)
            require(sameExcept(again, data, size, {2}, content, int(size)));
        break;
    }
    case LinkFrame::Message::ConfigResponse: {
        require(data[3] == LinkFrame::CommandRead && sub == LinkFrame::SubConfig);
        require(e.configChecksumTested && e.receivedChecksum == e.computedChecksum);
        const quint16 own = bitwiseCrc(data, 26);
        require(data[26] == (own & 0xFF) && data[27] == (own >> 8));
        const QByteArray again = LinkFrame::configResponse(LinkFrame::decodeConfig(e.copy));
        // The length byte is not judged, and the checksum covers it.
        require(sameExcept(again, data, size, {2, 26, 27}));
        const QByteArray write = LinkFrame::configWrite(LinkFrame::decodeConfig(e.copy));
        require(write.mid(6, 20) == again.mid(6, 20));
        break;
    }
    case LinkFrame::Message::WriteAck: {
        require(data[3] == LinkFrame::CommandWrite && size >= size_t(LinkFrame::WriteAckLength));
        const quint16 own = bitwiseCrc(data, 7);
        require(data[7] == (own & 0xFF) && data[8] == (own >> 8));
        require(sameExcept(LinkFrame::writeAck(e.copy[6]), data, size, {2, 4, 5, 7, 8}));
        break;
    }
    case LinkFrame::Message::None:
        break;
    }

    // The copy holds the bytes that count and zeros after them.
    const size_t counted = e.message == LinkFrame::Message::StatusResponse ? size
        : e.message == LinkFrame::Message::ConfigResponse ? size_t(LinkFrame::ConfigFrameLength)
                                                          : size_t(LinkFrame::WriteAckLength);
    for (size_t i = 0; i < e.copy.size(); ++i)
        require(e.copy[i] == (i < counted ? data[i] : 0));
    return 0;
}
