// Bounded copies of narrow (CP949) and UTF-16 text, conversions between the two, digit tests.
// The messenger keeps fixed-size character arrays in its records and sends UTF-16 on the wire;
// these helpers are the only place where text changes form.
#pragma once

#include <cstddef>

// Copies at most len - 1 bytes and always terminates at dst[len - 1], zero-filling the rest.
// len 0 copies the whole text without bound (the caller vouches for the buffer).
char* SafeStrCopy(char* dst, const char* src, std::size_t len);
char16_t* SafeWStrCopy(char16_t* dst, const char16_t* src, std::size_t len);

// Converts terminated UTF-16 into CP949 in a buffer of len bytes: at most len - 1 bytes of output
// (never half of a double-byte character), then a terminator. len 0 bounds the output by twice
// the source length. A null src leaves dst untouched; text that does not convert gives "".
char* WideToAnsi(char* dst, const char16_t* src, std::size_t len);
// Converts terminated CP949 into UTF-16 in a buffer of len characters (len 0: bounded by the
// source length in bytes). Same rules as above.
char16_t* AnsiToWide(char16_t* dst, const char* src, std::size_t len);

// True when every character before the terminator (or the first len, when len is not 0) is an
// ASCII digit and there are at most 256 of them. The empty text is a digit string.
bool IsDigitString(const char* text, std::size_t len);
bool IsDigitStringW(const char16_t* text, std::size_t len);
