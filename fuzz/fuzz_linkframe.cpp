// Arbitrary bursts through the acceptance rules. Besides the sanitizers' own checks: the
// codec accepts exactly what the rules accept, decodes every field as the field tables
// say, and its encoders give back those fields in frames that keep their own promises.
// Bytes the rules leave free (the length byte, a write acknowledgement's sub-command,
// whatever follows the counted bytes) and the checksums that cover them are never compared
// with the input; a re-encoded frame's checksum is checked against its own bytes. The
// answers are re-encoded with the simulated module's builders, the requests with the
// codec's.

#include "board/responses.h"
#include "fuzz/require.h"
#include "harness/oracle.h"
#include "link/wire/linkframe.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const uint8_t *bytesOf(const QByteArray &frame)
{
    return reinterpret_cast<const uint8_t *>(frame.constData());
}

// `frame` starts FE EF, carries L - 5 in its length byte and seals its last two bytes.
void requireOwnFraming(const QByteArray &frame)
{
    const uint8_t *f = bytesOf(frame);
    const size_t length = size_t(frame.size());
    REQUIRE(length >= 8 && f[0] == 0xFE && f[1] == 0xEF && f[2] == length - 5);
    REQUIRE(oracle::sealedAt(f, length - 2));
}

void checkStatusEncoder(const LinkFrame::StatusRecord &s, const oracle::Image &w)
{
    const QByteArray again = LinkFrame::statusResponse(s);
    const size_t end = oracle::statusContentEnd(w);
    const size_t length = end + 2 > 27 ? end + 2 : 27;
    REQUIRE(size_t(again.size()) == length);
    requireOwnFraming(again);
    const uint8_t *a = bytesOf(again);
    for (size_t i = 0; i < end; ++i)
        REQUIRE(i == 2 || a[i] == w[i]);
    for (size_t i = end; i < length - 2; ++i)
        REQUIRE(a[i] == 0);
}

void checkConfigEncoders(const ParamTable::ConfigRecord &c, const oracle::Image &w)
{
    const QByteArray response = LinkFrame::configResponse(c);
    REQUIRE(response.size() == 28);
    requireOwnFraming(response);
    const uint8_t *r = bytesOf(response);
    for (size_t i = 0; i < 26; ++i)
        REQUIRE(i == 2 || r[i] == w[i]);

    const QByteArray write = LinkFrame::configWrite(c);
    REQUIRE(write.size() == 28);
    requireOwnFraming(write);
    const uint8_t *m = bytesOf(write);
    REQUIRE(m[3] == 0x44 && m[4] == 0x05 && m[5] == 0x06);
    for (size_t i = 6; i < 26; ++i)
        REQUIRE(m[i] == w[i]);
}

void checkAckEncoder(uint8_t result)
{
    const QByteArray ack = LinkFrame::writeAck(result);
    REQUIRE(ack.size() == 9);
    requireOwnFraming(ack);
    const uint8_t *a = bytesOf(ack);
    REQUIRE(a[3] == 0x44 && a[4] == 0x05 && a[5] == 0x06 && a[6] == result);
}

void checkRequests()
{
    static const bool checked = [] {
        REQUIRE(LinkFrame::statusRequest() == QByteArray("\xFE\xEF\x03\x33\x01\x02\xB0\x08", 8));
        REQUIRE(LinkFrame::configReadRequest()
                == QByteArray("\xFE\xEF\x03\x33\x03\x04\x31\x6A", 8));
        return true;
    }();
    (void)checked;
}

void checkBurst(const uint8_t *data, size_t size)
{
    const QByteArray burst
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(burst);

    // On the heap, on its own, so that a read past its end is an overflow the address
    // sanitizer sees rather than a read of the next member.
    const auto copy = std::make_unique<LinkFrame::WorkingCopy>(e.copy);
    for (int offset = -2; offset <= int(copy->size()) + 1; ++offset)
        (void)LinkFrame::readS16(*copy, offset);
    (void)LinkFrame::decodeStatus(*copy);
    (void)LinkFrame::decodeConfig(*copy);

    const oracle::Verdict v = oracle::judge(data, size);
    REQUIRE(oracle::kindOf(e.message) == v.accepted);
    // Ending a burst early is right only for a burst that is one whole frame.
    REQUIRE(oracle::kindOf(LinkFrame::wholeAnswer(burst)) == oracle::whole(data, size));
    REQUIRE(e.configChecksumTested == (v.candidate == oracle::Kind::Config));
    if (v.candidate == oracle::Kind::Config) {
        const uint16_t crc = oracle::crc(data, 26);
        REQUIRE(e.receivedChecksum == (data[26] << 8 | data[27]));
        REQUIRE(e.computedChecksum == ((crc & 0xFF) << 8 | crc >> 8));
    }
    if (v.accepted == oracle::Kind::None)
        return;

    // The decoders see the counted bytes and zeros after them.
    const oracle::Image w = oracle::image(data, v.counted);
    for (size_t i = 0; i < e.copy.size(); ++i)
        REQUIRE(e.copy[i] == w[i]);

    switch (v.accepted) {
    case oracle::Kind::Status: {
        const LinkFrame::StatusRecord s = LinkFrame::decodeStatus(e.copy);
        REQUIRE(oracle::fieldsOf(s) == oracle::statusFields(w));
        REQUIRE(oracle::fieldsOf(e.status) == oracle::fieldsOf(s));
        checkStatusEncoder(s, w);
        break;
    }
    case oracle::Kind::Config: {
        const ParamTable::ConfigRecord c = LinkFrame::decodeConfig(e.copy);
        REQUIRE(oracle::fieldsOf(c) == oracle::configFields(w));
        REQUIRE(oracle::fieldsOf(e.config) == oracle::fieldsOf(c));
        checkConfigEncoders(c, w);
        break;
    }
    case oracle::Kind::Ack:
        REQUIRE(e.writeResult == w[6]);
        checkAckEncoder(e.copy[6]);
        break;
    case oracle::Kind::None:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    checkRequests();
    const uint16_t crc = oracle::crc(data, size);
    REQUIRE(crc16Modbus(data, quint16(size)) == quint16((crc & 0xFF) << 8 | crc >> 8));

    checkBurst(data, size);

    // The same burst sealed where the rules look for its checksum: acceptance and the
    // decoders are reached without the fuzzer having to guess a CRC.
    const oracle::Verdict v = oracle::judge(data, size);
    if (v.candidate != oracle::Kind::None && v.accepted == oracle::Kind::None) {
        std::vector<uint8_t> sealed(data, data + size);
        oracle::seal(sealed.data(), v.checksumAt);
        checkBurst(sealed.data(), size);
    }
    return 0;
}
