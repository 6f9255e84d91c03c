// Field codec of game packets: big-endian integers, plain or masked with the protocol's fixed
// mask of the field's width. The caller guarantees that the bytes are there.
#pragma once

#include <cstdint>

void PokeByte(std::uint8_t* p, std::uint8_t v);
void PokeWord(std::uint8_t* p, std::uint16_t v);
void PokeDWord(std::uint8_t* p, std::uint32_t v);
std::uint8_t PeekByte(const std::uint8_t* p);
std::uint16_t PeekWord(const std::uint8_t* p);
std::uint32_t PeekDWord(const std::uint8_t* p);

void PokeMaskedByte(std::uint8_t* p, std::uint8_t v);
void PokeMaskedWord(std::uint8_t* p, std::uint16_t v);
void PokeMaskedDWord(std::uint8_t* p, std::uint32_t v);
std::uint8_t PeekMaskedByte(const std::uint8_t* p);
std::uint16_t PeekMaskedWord(const std::uint8_t* p);
std::uint32_t PeekMaskedDWord(const std::uint8_t* p);

void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n);

// The stream scrambler of scrambled strings and of masked frames. The data is a run of 32-bit
// little-endian words and 0 to 3 trailing bytes; see StreamScrambler.cpp.
void ScrambleBytes(std::uint32_t seed, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n);
void UnscrambleBytes(std::uint32_t seed, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n);
