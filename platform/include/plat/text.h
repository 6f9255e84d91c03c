// Text in the system's ANSI code page (CP949: ASCII plus Korean double-byte characters) and
// conversions to and from UTF-16 and UTF-8.
//
// Strict conversions return std::nullopt on a byte sequence the code page does not define (or a
// UTF-16 unit it cannot represent). Lenient conversions never fail: an undefined CP949 byte becomes
// U+FFFD (the byte after a bad lead byte is looked at again on its own), and a character CP949
// cannot hold becomes "?".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// True for a byte that starts a double-byte character of the code page (0x81-0xFE).
bool IsLeadByte(std::uint8_t byte);

std::optional<std::u16string> Cp949ToUtf16(std::string_view cp949);
std::u16string Cp949ToUtf16Lenient(std::string_view cp949);

std::optional<std::string> Utf16ToCp949(std::u16string_view utf16);
std::string Utf16ToCp949Lenient(std::u16string_view utf16);

// The one converter for text written in UTF-8 source (Korean literals) into run-time CP949 bytes,
// and back for output meant for a UTF-8 terminal or log. Both are lenient.
std::string Utf8ToCp949(std::string_view utf8);
std::string Cp949ToUtf8(std::string_view cp949);

}  // namespace plat
