// The patch agent's CRC-16: polynomial 0x1021 taken most significant bit first, register
// starting at 0, each byte shifted in at the low end ("123456789" -> 0xBEEF, "abc" -> 0x1EE4).
// It differs from the download agent's XMODEM CRC: this CRC of M followed by two zero bytes
// equals XMODEM of M.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Continues `crc` over the bytes; 0 starts a new CRC.
std::uint16_t Crc16Buffer(const void* bytes, std::size_t length, std::uint16_t crc = 0);

// The CRC-16 of a whole file (read in blocks). Throws Win32Error when the file cannot be read.
std::uint16_t Crc16File(const std::string& path);
