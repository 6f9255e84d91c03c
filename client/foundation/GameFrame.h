// The game server's TCP frame, apart from the socket that carries it.
//
// Mode 0 (plain), L + 3 bytes: sequence byte, u16 L, payload (its type byte replaced through
// the key's substitution row when the direction's counter is not 0).
// Mode 1 (masked), L + 7 bytes: sequence byte, u16 L ^ word mask, payload scrambled with the
// counter as seed, CRC-32 of the plain payload with the counter as start value (big-endian).
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kFrameModePlain = 0;
inline constexpr std::uint32_t kFrameModeMasked = 1;
inline constexpr std::uint32_t kMaxFramePayload = 0xFFFF;

// Head size of a mode (the bytes that must be there before the length is known): 3 or 7.
std::uint32_t FrameHeadSize(std::uint32_t mode);

// Total frame size for a payload of n bytes (0 for an unknown mode).
std::uint32_t FrameSize(std::uint32_t mode, std::uint32_t n);

// The frame size announced by a head of at least FrameHeadSize(mode) bytes.
std::uint32_t FrameSizeFromHead(std::uint32_t mode, const std::uint8_t* head);

// Keys select a row of the substitution tables; a key outside them is never used.
bool IsValidFrameKey(std::uint32_t key);

// Writes the frame for the payload behind its sequence byte (frame[0] is left to the caller).
// False, with nothing defined written, for an unknown mode, an invalid key, or a payload that is
// empty or longer than kMaxFramePayload.
bool EncodeFrame(std::uint32_t mode, std::uint32_t key, std::uint32_t counter,
                 const std::uint8_t* payload, std::uint32_t n, std::uint8_t* frame);

// Decodes a whole frame of frame_size bytes into payload_out (frame_size - head bytes, at most
// 0xFFFF). False for an empty payload, a CRC mismatch, an unknown mode or an invalid key.
bool DecodeFrame(std::uint32_t mode, std::uint32_t key, std::uint32_t counter,
                 const std::uint8_t* frame, std::uint32_t frame_size, std::uint8_t* payload_out);

// Sequence bytes: with a step of 0 the base's low byte, else the low byte of
// (counter + base) ^ (adjust + key).
std::uint8_t SequenceByte(std::uint32_t counter, std::uint32_t base, std::uint32_t adjust,
                          std::uint32_t key, std::uint32_t step);
// The key that makes `seq` the sequence byte for (counter, base, adjust): 0..255.
std::uint32_t KeyFromSequenceByte(std::uint32_t counter, std::uint32_t base, std::uint32_t adjust,
                                  std::uint8_t seq);
