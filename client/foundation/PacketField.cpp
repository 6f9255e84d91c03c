/*
 * Reads and writes integers byte by byte, so neither the host's byte order nor the alignment of
 * the pointer matters. The masked forms XOR the value with a constant and go through the plain
 * ones; as XOR undoes itself, the same mask serves both directions.
 */
#include "PacketField.h"

#include <cstring>

#include <protocol/gamesrv.h>

namespace gs = proto::gamesrv;

void PokeByte(std::uint8_t* p, std::uint8_t v) { p[0] = v; }

void PokeWord(std::uint8_t* p, std::uint16_t v) {
    // High byte first: 0x1234 is stored as 12 34.
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void PokeDWord(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint8_t PeekByte(const std::uint8_t* p) { return p[0]; }

std::uint16_t PeekWord(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t PeekDWord(const std::uint8_t* p) {
    // Widened before the shift, so that a top byte of 0x80 or more does not run into an int's sign
    // bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void PokeMaskedByte(std::uint8_t* p, std::uint8_t v) { PokeByte(p, v ^ gs::FIELD_MASK_BYTE); }
void PokeMaskedWord(std::uint8_t* p, std::uint16_t v) { PokeWord(p, v ^ gs::FIELD_MASK_WORD); }
void PokeMaskedDWord(std::uint8_t* p, std::uint32_t v) { PokeDWord(p, v ^ gs::FIELD_MASK_DWORD); }
std::uint8_t PeekMaskedByte(const std::uint8_t* p) { return PeekByte(p) ^ gs::FIELD_MASK_BYTE; }
std::uint16_t PeekMaskedWord(const std::uint8_t* p) { return PeekWord(p) ^ gs::FIELD_MASK_WORD; }
std::uint32_t PeekMaskedDWord(const std::uint8_t* p) { return PeekDWord(p) ^ gs::FIELD_MASK_DWORD; }

void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n) {
    // memmove allows overlapping buffers; the test keeps null pointers with a zero length away
    // from it.
    if (n != 0) std::memmove(dst, src, n);
}
