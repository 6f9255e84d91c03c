#include "Common/Crc32.h"

#include <cstring>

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

}  // namespace

void BuildCrc32Table() { Tables(); }

std::uint32_t Crc32(std::uint32_t nStart, const void* pData, std::size_t nLength) {
    const auto& t = Tables().table;
    const auto* p = static_cast<const unsigned char*>(pData);
    std::uint32_t crc = nStart;
    while (nLength >= 8) {
        const std::uint32_t a = crc ^ LoadBigEndian32(p);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        nLength -= 8;
    }
    while (nLength--) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}
