// The stream scrambler shared with the game server.
//
// Encoding: mask = seed ^ SCRAMBLE_START; out[0] = in[0] ^ mask; for every further word the
// mask drops by SCRAMBLE_STEP and out[i] = in[i-1] ^ in[i] ^ mask. Trailing bytes are XORed
// with the low bytes of the last plain word (of the starting mask when there is no whole word).
// Source and destination may be the same buffer.
#include "PacketField.h"

#include <protocol/gamesrv.h>

namespace {

std::uint32_t load_le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void store_le(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

template <bool Encode>
void run(std::uint32_t seed, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n) {
    const std::uint32_t words = n / 4;
    std::uint32_t mask = seed ^ proto::gamesrv::SCRAMBLE_START;
    std::uint32_t prev = 0;
    for (std::uint32_t i = 0; i < words; ++i) {
        const std::uint32_t in = load_le(src + 4 * i);
        if (i != 0) mask -= proto::gamesrv::SCRAMBLE_STEP;
        const std::uint32_t out = in ^ mask ^ (i != 0 ? prev : 0);
        store_le(dst + 4 * i, out);
        prev = Encode ? in : out;  // the chain runs over the plain words
    }
    const std::uint32_t tail = words != 0 ? prev : (seed ^ proto::gamesrv::SCRAMBLE_START);
    for (std::uint32_t j = 0; j < n % 4; ++j)
        dst[4 * words + j] = src[4 * words + j] ^ std::uint8_t(tail >> (8 * j));
}

}  // namespace

void ScrambleBytes(std::uint32_t seed, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n) {
    run<true>(seed, src, dst, n);
}

void UnscrambleBytes(std::uint32_t seed, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n) {
    run<false>(seed, src, dst, n);
}
