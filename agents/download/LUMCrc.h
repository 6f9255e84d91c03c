// Checksums of the download agent: CRC-16/XMODEM over packet payloads and the reflected
// CRC-32 (zlib's) that identifies every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lum {

// Polynomial 0x1021, most significant bit first, start 0, no final XOR; empty input gives 0.
std::uint16_t Crc16(std::span<const std::uint8_t> data);

// Continues `crc` over `data` (start with 0). Check value of "123456789": 0xCBF43926.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace lum
