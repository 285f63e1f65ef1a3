// The receive path as the window runs it, on a clock the fuzzer drives: answers and stray
// bytes arrive in pieces with gaps drawn from the input, the window's two slots are played
// as its event loop would (every read restarts the quiet-gap timer; when it fires, the
// gatherer decides whether the gap is over or the timer waits for the rest), and what is
// handed on is held to an independent account: bursts are what the quiet gaps cut, more
// than 99 bytes drop a burst whole, and exactly the bursts the rules accept are handed on,
// each decoded as the field tables say.
//
// Input: one byte of timer model (precise, or coarse and firing up to 5 % early), then
// events: an op byte (0 stray bytes, 1 status, 2 configuration, 3 write answer), its bytes
// and cuts, and the gaps.

#include "fuzz/require.h"
#include "harness/oracle.h"
#include "link/exchange/burstgatherer.h"
#include "link/wire/linkframe.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr qint64 Ms = 1000 * 1000;
constexpr qint64 GapNs = BurstGatherer::QuietGapMs * Ms;

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// Mostly well under the gap, often right around it (100 ms exactly at 160), sometimes
// far past it.
qint64 gapFrom(uint8_t b)
{
    if (b < 128)
        return qint64(b) * 750 * 1000;
    if (b < 192)
        return 95 * Ms + qint64(b - 128) * 156250;
    return 105 * Ms + qint64(b - 192) * 10 * Ms;
}

struct Piece
{
    std::vector<uint8_t> bytes; // never empty: the port signals only bytes it has read
    qint64 gapAfterNs = 0;
};

std::vector<uint8_t> answerFrom(Input &in, int kind)
{
    const uint8_t shape = in.next();
    size_t length = 0;
    size_t checksumAt = 0;
    uint8_t cells = 0;
    const size_t extra = (shape & 0x80) ? (shape & 0x7F) : 0;
    if (kind == 1) {
        cells = in.next() % 10;
        length = std::max<size_t>(25 + 2 * std::min<size_t>(cells, 6), 27) + extra;
        checksumAt = length - 2;
    } else if (kind == 2) {
        length = 28 + extra % 16;
        checksumAt = 26;
    } else {
        length = 9 + extra % 8;
        checksumAt = 7;
    }
    std::vector<uint8_t> frame(length);
    frame[0] = 0xFE;
    frame[1] = 0xEF;
    frame[2] = uint8_t(length - 5);
    frame[3] = kind == 3 ? 0x44 : 0x33;
    frame[4] = kind == 1 ? 0x01 : kind == 2 ? 0x03 : 0x05;
    frame[5] = kind == 1 ? 0x02 : kind == 2 ? 0x04 : 0x06;
    for (size_t i = 6; i < length; ++i)
        frame[i] = in.next();
    if (kind == 1)
        frame[6] = cells;
    // Bit 6 leaves the checksum as the input has it, mostly wrong.
    if (!(shape & 0x40))
        oracle::seal(frame.data(), checksumAt);
    return frame;
}

void addAnswer(Input &in, int kind, std::vector<Piece> &pieces)
{
    const std::vector<uint8_t> frame = answerFrom(in, kind);
    std::vector<size_t> cuts;
    const int count = in.next() % 4;
    for (int i = 0; i < count; ++i)
        cuts.push_back(1 + in.next() % (frame.size() - 1));
    cuts.push_back(0);
    cuts.push_back(frame.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        Piece piece;
        piece.bytes.assign(frame.begin() + long(cuts[i]), frame.begin() + long(cuts[i + 1]));
        piece.gapAfterNs = gapFrom(in.next());
        pieces.push_back(piece);
    }
}

// What left the gatherer at one evaluation, and what became of it.
struct Handed
{
    QByteArray bytes;
    bool overflowed = false;
    oracle::Kind kind = oracle::Kind::None;
    std::vector<long> fields;

    bool operator==(const Handed &o) const
    {
        return bytes == o.bytes && overflowed == o.overflowed && kind == o.kind
            && fields == o.fields;
    }
};

template<size_t N>
std::vector<long> toVector(const std::array<long, N> &a)
{
    return std::vector<long>(a.begin(), a.end());
}

Handed expectedFor(const std::vector<uint8_t> &burst)
{
    Handed h;
    const size_t kept = std::min<size_t>(burst.size(), BurstGatherer::MaxKept);
    h.bytes = QByteArray(reinterpret_cast<const char *>(burst.data()), int(kept));
    h.overflowed = burst.size() > kept;
    if (h.overflowed)
        return h;
    const oracle::Verdict v = oracle::judge(burst.data(), burst.size());
    h.kind = v.accepted;
    const oracle::Image w = oracle::image(burst.data(), v.counted);
    if (v.accepted == oracle::Kind::Status)
        h.fields = toVector(oracle::statusFields(w));
    else if (v.accepted == oracle::Kind::Config)
        h.fields = toVector(oracle::configFields(w));
    else if (v.accepted == oracle::Kind::Ack)
        h.fields = {w[6]};
    return h;
}

Handed handOn(const BurstGatherer::Burst &burst)
{
    Handed h;
    h.bytes = burst.bytes;
    h.overflowed = burst.overflowed;
    if (burst.overflowed)
        return h;
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(burst.bytes);
    h.kind = oracle::kindOf(e.message);
    switch (h.kind) {
    // What the window is handed: the records the evaluation carries.
    case oracle::Kind::Status:
        h.fields = toVector(oracle::fieldsOf(e.status));
        break;
    case oracle::Kind::Config:
        h.fields = toVector(oracle::fieldsOf(e.config));
        break;
    case oracle::Kind::Ack:
        h.fields = {e.writeResult};
        break;
    case oracle::Kind::None:
        break;
    }
    return h;
}

struct Script
{
    qint64 earlyPerMille = 0; // how early the quiet-gap timer may fire
    std::vector<Piece> pieces;
};

// A coarse timer may fire up to 5 % of its interval early; the window's precise one never
// does.
Script readScript(Input &in)
{
    Script script;
    const uint8_t model = in.next();
    const bool coarse = model & 1;
    script.earlyPerMille = coarse ? (model >> 1) % 51 : 0;
    while (in.more() && script.pieces.size() < 256) {
        const int op = in.next() % 4;
        if (op == 0) {
            Piece piece;
            piece.bytes.resize(1 + in.next() % 120);
            for (uint8_t &b : piece.bytes)
                b = in.next();
            piece.gapAfterNs = gapFrom(in.next());
            script.pieces.push_back(piece);
        } else {
            addAnswer(in, op, script.pieces);
        }
    }
    if (script.pieces.empty())
        return script;
    // A timer re-armed for the rest of the gap counts whole milliseconds, so a coarse one
    // may end a burst up to 1 ms after the gap: the account leaves that millisecond out.
    for (Piece &piece : script.pieces) {
        if (coarse && piece.gapAfterNs >= GapNs && piece.gapAfterNs < GapNs + Ms)
            piece.gapAfterNs = GapNs + Ms;
    }
    script.pieces.back().gapAfterNs = 1000 * Ms;
    return script;
}

// The account: a gap of at least the quiet gap ends a burst.
std::vector<Handed> account(const std::vector<Piece> &pieces)
{
    std::vector<Handed> expected;
    std::vector<uint8_t> burst;
    for (const Piece &piece : pieces) {
        burst.insert(burst.end(), piece.bytes.begin(), piece.bytes.end());
        if (piece.gapAfterNs >= GapNs) {
            expected.push_back(expectedFor(burst));
            burst.clear();
        }
    }
    return expected;
}

// The window's two slots on the fuzzer's clock.
std::vector<Handed> replay(const Script &script)
{
    qint64 nowNs = 0;
    QByteArray buffer;
    BurstGatherer gatherer(buffer, [&nowNs] { return nowNs; });
    bool timerActive = false;
    qint64 timerDueNs = 0;
    qint64 lastByteNs = 0;
    std::vector<Handed> handed;

    const auto startTimer = [&](int ms) {
        REQUIRE(ms > 0 && ms <= BurstGatherer::QuietGapMs);
        const qint64 intervalNs = ms * Ms;
        timerActive = true;
        timerDueNs = nowNs + intervalNs - intervalNs * script.earlyPerMille / 1000;
    };
    const auto readData = [&](const Piece &piece) { // Usart_Read_Data
        lastByteNs = nowNs;
        gatherer.append(QByteArray(reinterpret_cast<const char *>(piece.bytes.data()),
                                   int(piece.bytes.size())));
        startTimer(BurstGatherer::QuietGapMs);
        REQUIRE(buffer.size() <= BurstGatherer::MaxKept);
        REQUIRE(buffer.capacity() <= 4 * BurstGatherer::MaxKept);
    };
    const auto timerUpdate = [&] { // Usart_TimerUpdate
        timerActive = false;
        if (const int remainingMs = gatherer.remainingQuietMs()) {
            startTimer(remainingMs);
            return;
        }
        REQUIRE(nowNs - lastByteNs >= GapNs);
        handed.push_back(handOn(gatherer.take()));
        REQUIRE(buffer.isEmpty() && !gatherer.overflowed());
    };

    for (const Piece &piece : script.pieces) {
        readData(piece);
        const qint64 endNs = nowNs + piece.gapAfterNs;
        for (int fired = 0; timerActive && timerDueNs <= endNs; ++fired) {
            REQUIRE(fired < 200);
            nowNs = std::max(nowNs, timerDueNs);
            timerUpdate();
        }
        nowNs = endNs;
    }
    REQUIRE(!timerActive);
    return handed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in {data, size};
    const Script script = readScript(in);
    if (script.pieces.empty())
        return 0;
    const std::vector<Handed> expected = account(script.pieces);
    const std::vector<Handed> handed = replay(script);
    REQUIRE(handed.size() == expected.size());
    for (size_t i = 0; i < handed.size(); ++i)
        REQUIRE(handed[i] == expected[i]);
    return 0;
}
