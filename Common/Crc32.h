// The game client's CRC-32: polynomial 0x04C11DB7, most significant bit first, no reflection,
// no final XOR, start value given by the caller. (Not the reflected CRC-32 of zlib.)
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the table; Crc32 also builds it on first use. Safe to call more than once.
void BuildCrc32Table();

// For every byte b: crc = (crc << 8) ^ table[(crc >> 24) ^ b]. A length of 0 returns nStart.
std::uint32_t Crc32(std::uint32_t nStart, const void* pData, std::size_t nLength);
