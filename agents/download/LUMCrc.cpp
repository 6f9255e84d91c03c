#include "LUMCrc.h"

#include <array>
#include <cstring>

#include <zlib.h>
#ifdef LUM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUM_CRC16_CLMUL 1
#endif

namespace lum {
namespace {

constexpr std::uint32_t kPolynomial = 0x1021;

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight bytes
// are folded in with eight independent look-ups instead of a chain of eight.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Crc16Tables MakeCrc16Tables() {
    Crc16Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1);
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}

constexpr Crc16Tables kCrc16 = MakeCrc16Tables();

// Continues crc over n bytes.
std::uint16_t Crc16Tables8(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    for (; n >= 8; n -= 8, p += 8) {
        crc = kCrc16[7][(crc >> 8) ^ p[0]] ^ kCrc16[6][(crc & 0xFF) ^ p[1]] ^ kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^
              kCrc16[3][p[4]] ^ kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]];
    }
    for (; n; --n, ++p) crc = ((crc << 8) & 0xFFFF) ^ kCrc16[0][(crc >> 8) ^ *p];
    return static_cast<std::uint16_t>(crc);
}

#ifdef LUM_CRC16_CLMUL

// x^k mod P: the constant that moves a 64-bit half of a block k bits forward.
constexpr std::uint64_t XPowMod(unsigned k) {
    std::uint64_t v = 1;
    for (unsigned i = 0; i < k; ++i) {
        v <<= 1;
        if (v & 0x10000) v ^= 0x10000 | kPolynomial;
    }
    return v;
}

// Carry-less multiplication folding. The CRC of M (start 0, no final XOR) is M*x^16 mod P, with
// M read as a polynomial whose first byte is highest. A 16-byte block is loaded byte-reversed
// so that it is such a polynomial, X = Xhi*x^64 + Xlo; moving X forward by d bits keeps it
// congruent mod P as Xhi*(x^(d+64) mod P) + Xlo*(x^d mod P), two 64x16-bit products that fit in
// 128 bits. Four blocks are folded side by side (the multiplier's latency is hidden), then
// combined; the 16-byte remainder, congruent to the whole prefix, and the tail go through the
// table, which continues from it.
constexpr std::size_t kFoldMinLength = 64;
constexpr std::uint64_t kX128 = XPowMod(128), kX192 = XPowMod(128 + 64);
constexpr std::uint64_t kX512 = XPowMod(512), kX576 = XPowMod(512 + 64);

__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const std::uint8_t* p, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// n >= kFoldMinLength.
__attribute__((target("pclmul,ssse3"))) std::uint16_t Crc16Clmul(const std::uint8_t* p, std::size_t n) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kX576), static_cast<long long>(kX512));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kX192), static_cast<long long>(kX128));
    __m128i a0 = Load(p + 0, reverse);
    __m128i a1 = Load(p + 16, reverse);
    __m128i a2 = Load(p + 32, reverse);
    __m128i a3 = Load(p + 48, reverse);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        a0 = _mm_xor_si128(Fold(a0, k512), Load(p + 0, reverse));
        a1 = _mm_xor_si128(Fold(a1, k512), Load(p + 16, reverse));
        a2 = _mm_xor_si128(Fold(a2, k512), Load(p + 32, reverse));
        a3 = _mm_xor_si128(Fold(a3, k512), Load(p + 48, reverse));
    }
    __m128i x = _mm_xor_si128(Fold(a0, k128), a1);
    x = _mm_xor_si128(Fold(x, k128), a2);
    x = _mm_xor_si128(Fold(x, k128), a3);
    for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(Fold(x, k128), Load(p, reverse));
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
    return Crc16Tables8(Crc16Tables8(0, rest, sizeof rest), p, n);
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return have;
}

#endif

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> data) {
#ifdef LUM_CRC16_CLMUL
    if (data.size() >= kFoldMinLength && HaveClmul()) return Crc16Clmul(data.data(), data.size());
#endif
    return Crc16Tables8(0, data.data(), data.size());
}

std::uint16_t Crc16ByteWise(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0;
    for (std::uint8_t b : data) crc = ((crc << 8) & 0xFFFF) ^ kCrc16[0][(crc >> 8) ^ b];
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t Crc16Sliced(std::span<const std::uint8_t> data) { return Crc16Tables8(0, data.data(), data.size()); }

bool Crc16Folds() {
#ifdef LUM_CRC16_CLMUL
    return HaveClmul();
#else
    return false;
#endif
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
#ifdef LUM_HAVE_LIBDEFLATE
    // The same CRC as zlib's (and continued the same way), folded by carry-less multiplication.
    return libdeflate_crc32(crc, data.data(), data.size());
#else
    // zlib takes a uInt length; feed very large spans in pieces.
    while (!data.empty()) {
        std::size_t n = data.size() > 0x40000000u ? 0x40000000u : data.size();
        crc = static_cast<std::uint32_t>(::crc32(crc, data.data(), static_cast<uInt>(n)));
        data = data.subspan(n);
    }
    return crc;
#endif
}

}  // namespace lum
