// Checksums of the download agent: CRC-16/XMODEM over packet payloads and the reflected
// CRC-32 (zlib's) that identifies every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lum {

// Polynomial 0x1021, most significant bit first, start 0, no final XOR; empty input gives 0.
// Folded by carry-less multiplication where the processor has it, else sliced by eight.
std::uint16_t Crc16(std::span<const std::uint8_t> data);

// The forms Crc16 chooses from, which give the same results, for checks and measurements:
// byte by byte through one table, and eight bytes per step through eight tables. Crc16Folds
// tells whether Crc16 folds (a run of at least 64 bytes) on this processor.
std::uint16_t Crc16ByteWise(std::span<const std::uint8_t> data);
std::uint16_t Crc16Sliced(std::span<const std::uint8_t> data);
bool Crc16Folds();

// Continues `crc` over `data` (start with 0). Check value of "123456789": 0xCBF43926.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace lum
