/*
 * Computes a CRC-16 over memory or a whole file with a table built at compile time. The file
 * version carries the register from block to block, so the block size does not affect the result,
 * and an empty file gives 0.
 */
#include "Crc16.h"

#include "Errors.h"

#include <plat/fsops.h>

#include <array>
#include <vector>

namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        // Entry 1 starts as 0x0100, is 0x8000 after seven shifts, and the eighth gives 0x11021,
        // cut to 0x1021 below.
        for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
        t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
}

constexpr auto kTable = MakeTable();
static_assert(kTable[1] == 0x1021);

}  // namespace

std::uint16_t Crc16Buffer(const void* bytes, std::size_t length, std::uint16_t crc) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    unsigned r = crc;
    // Bits above the low 16 pile up in r, but the index mask and the final cast drop them.
    for (std::size_t i = 0; i < length; ++i) r = ((r << 8) | p[i]) ^ kTable[(r >> 8) & 0xFF];
    return static_cast<std::uint16_t>(r);
}

std::uint16_t Crc16File(const std::string& path) {
    plat::RandomAccessFile f;
    if (int e = f.Open(path, plat::RandomAccessFile::Mode::Read)) throw Win32Error(e, StrPrintf("File Name: %s", path.c_str()));
    std::vector<std::uint8_t> buf(1 << 16);
    std::uint16_t crc = 0;
    for (;;) {
        std::int64_t n = f.Read(buf);
        if (n < 0) throw Win32Error(f.LastError(), StrPrintf("File Name: %s", path.c_str()));
        if (n == 0) break;
        crc = Crc16Buffer(buf.data(), static_cast<std::size_t>(n), crc);
    }
    return crc;
}
