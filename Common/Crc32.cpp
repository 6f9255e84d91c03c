#include "Common/Crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VY_CRC32_CLMUL 1
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

// table[0] is the byte table; table[k] advances a byte that lies k bytes before the end of an
// 8-byte step, so eight bytes cost eight independent look-ups instead of a chain of eight.
struct Crc32Tables {
    std::uint32_t table[8][256];

    Crc32Tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t v = i << 24;
            for (int bit = 0; bit < 8; ++bit) v = (v & 0x80000000u) ? (v << 1) ^ kPolynomial : v << 1;
            table[0][i] = v;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                table[k][i] = (table[k - 1][i] << 8) ^ table[0][table[k - 1][i] >> 24];
    }
};

const Crc32Tables& Tables() {
    static const Crc32Tables tables;
    return tables;
}

inline std::uint32_t LoadBigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t Crc32Tables8(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    const auto& t = Tables().table;
    while (n >= 8) {
        const std::uint32_t a = crc ^ LoadBigEndian32(p);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}

#ifdef VY_CRC32_CLMUL

// x^k mod P, the constants that move a 64-bit half of a block forward by k bits.
constexpr std::uint64_t XPowMod(unsigned k) {
    std::uint64_t v = 1;
    for (unsigned i = 0; i < k; ++i) {
        v <<= 1;
        if (v & (1ull << 32)) v ^= (1ull << 32) | kPolynomial;
    }
    return v;
}

// Carry-less multiplication folding. A 16-byte block is read as a 128-bit polynomial with its
// first byte highest (the CRC takes bits most significant first), X = Xhi*x^64 + Xlo. Moving X
// forward by d bits keeps it congruent mod P: X*x^d = Xhi*(x^(d+64) mod P) + Xlo*(x^d mod P),
// two 64x32-bit products that fit in 128 bits. Four blocks are folded side by side, then
// combined; the 16-byte remainder and the tail go through the table.
constexpr std::size_t kClmulMinLength = 128;

__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const unsigned char* p, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) std::uint32_t Crc32Clmul(std::uint32_t crc, const unsigned char* p,
                                                                 std::size_t n) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(XPowMod(512 + 64)), static_cast<long long>(XPowMod(512)));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(XPowMod(128 + 64)), static_cast<long long>(XPowMod(128)));

    // The start value acts on the first four message bytes.
    __m128i a0 = _mm_xor_si128(Load(p + 0, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i a1 = Load(p + 16, reverse);
    __m128i a2 = Load(p + 32, reverse);
    __m128i a3 = Load(p + 48, reverse);
    p += 64;
    n -= 64;
    while (n >= 64) {
        a0 = _mm_xor_si128(Fold(a0, k512), Load(p + 0, reverse));
        a1 = _mm_xor_si128(Fold(a1, k512), Load(p + 16, reverse));
        a2 = _mm_xor_si128(Fold(a2, k512), Load(p + 32, reverse));
        a3 = _mm_xor_si128(Fold(a3, k512), Load(p + 48, reverse));
        p += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(Fold(a0, k128), a1);
    x = _mm_xor_si128(Fold(x, k128), a2);
    x = _mm_xor_si128(Fold(x, k128), a3);
    while (n >= 16) {
        x = _mm_xor_si128(Fold(x, k128), Load(p + 0, reverse));
        p += 16;
        n -= 16;
    }
    // X*x^32 mod P is the byte loop's state after X's sixteen bytes from start value 0.
    alignas(16) unsigned char rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
    return Crc32Tables8(Crc32Tables8(0, rest, sizeof rest), p, n);
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return have;
}

#endif

}  // namespace

void BuildCrc32Table() { Tables(); }

std::uint32_t Crc32(std::uint32_t nStart, const void* pData, std::size_t nLength) {
    const auto* p = static_cast<const unsigned char*>(pData);
#ifdef VY_CRC32_CLMUL
    if (nLength >= kClmulMinLength && HaveClmul()) return Crc32Clmul(nStart, p, nLength);
#endif
    return Crc32Tables8(nStart, p, nLength);
}
