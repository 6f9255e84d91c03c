#include "LUMCrc.h"

#include <array>

#include <zlib.h>

namespace lum {
namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight bytes
// are folded in with eight independent look-ups instead of a chain of eight.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Crc16Tables MakeCrc16Tables() {
    Crc16Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}

constexpr Crc16Tables kCrc16 = MakeCrc16Tables();

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    for (; n >= 8; n -= 8, p += 8) {
        crc = kCrc16[7][(crc >> 8) ^ p[0]] ^ kCrc16[6][(crc & 0xFF) ^ p[1]] ^ kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^
              kCrc16[3][p[4]] ^ kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]];
    }
    for (; n; --n, ++p) crc = ((crc << 8) & 0xFFFF) ^ kCrc16[0][(crc >> 8) ^ *p];
    return static_cast<std::uint16_t>(crc);
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
    // zlib takes a uInt length; feed very large spans in pieces.
    while (!data.empty()) {
        std::size_t n = data.size() > 0x40000000u ? 0x40000000u : data.size();
        crc = static_cast<std::uint32_t>(::crc32(crc, data.data(), static_cast<uInt>(n)));
        data = data.subspan(n);
    }
    return crc;
}

}  // namespace lum
