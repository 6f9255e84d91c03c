/*
 * Copies, converts and checks terminated text in caller-supplied buffers. The narrow and UTF-16
 * versions of the copy and the digit test share one template each, while the two conversions go
 * through the plat layer into a temporary string and then cut that to the buffer. Throughout, a
 * length of 0 means that the caller gives no limit.
 */
#include "TextUtil.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "plat/text.h"

namespace {

constexpr std::size_t kMaxDigits = 256;

std::size_t WideLength(const char16_t* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

template <typename Char>
Char* BoundedCopy(Char* dst, const Char* src, std::size_t len) {
    // Unbounded form: the terminator is copied too, because the loop tests a character only after
    // storing it.
    if (len == 0) {
        std::size_t i = 0;
        do {
            dst[i] = src[i];
        } while (src[i++] != 0);
        return dst;
    }
    std::size_t i = 0;
    // Stopping at i + 1 < len keeps one place for the terminator; with len 4, "abcdef" becomes
    // "abc" and a zero.
    for (; i + 1 < len && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < len; ++i) dst[i] = 0;
    return dst;
}

template <typename Char>
bool DigitsOnly(const Char* text, std::size_t len) {
    std::size_t count = 0;
    for (std::size_t i = 0; (len == 0 || i < len) && text[i] != 0; ++i) {
        if (text[i] < Char('0') || text[i] > Char('9')) return false;
        // The 256th digit still passes and the 257th fails, which also bounds the scan when len is
        // 0.
        if (++count > kMaxDigits) return false;
    }
    return true;
}

}  // namespace

char* SafeStrCopy(char* dst, const char* src, std::size_t len) { return BoundedCopy(dst, src, len); }

char16_t* SafeWStrCopy(char16_t* dst, const char16_t* src, std::size_t len) {
    return BoundedCopy(dst, src, len);
}

char* WideToAnsi(char* dst, const char16_t* src, std::size_t len) {
    if (!src) return dst;
    const std::size_t n = WideLength(src);
    const std::size_t cap = len == 0 ? 2 * n + 1 : len;
    std::optional<std::string> text = plat::Utf16ToCp949(std::u16string_view(src, n));
    if (!text) {
        dst[0] = 0;
        return dst;
    }
    // Cut at a character boundary: a double-byte character is kept whole or not at all.
    std::size_t keep = 0;
    while (keep < text->size()) {
        const std::size_t step =
            plat::IsLeadByte(static_cast<std::uint8_t>((*text)[keep])) ? 2 : 1;
        // With len 4 and two double-byte characters, the first gives keep 2; the second would need
        // 4 bytes where 3 are free, so it is dropped. The second test drops a lead byte that has
        // no trail byte.
        if (keep + step > cap - 1 || keep + step > text->size()) break;
        keep += step;
    }
    std::memcpy(dst, text->data(), keep);
    dst[keep] = 0;
    return dst;
}

char16_t* AnsiToWide(char16_t* dst, const char* src, std::size_t len) {
    if (!src) return dst;
    const std::size_t n = std::strlen(src);
    const std::size_t cap = len == 0 ? n + 1 : len;
    std::optional<std::u16string> text = plat::Cp949ToUtf16(std::string_view(src, n));
    if (!text) {
        dst[0] = 0;
        return dst;
    }
    const std::size_t keep = text->size() < cap - 1 ? text->size() : cap - 1;
    std::memcpy(dst, text->data(), keep * sizeof(char16_t));
    dst[keep] = 0;
    return dst;
}

bool IsDigitString(const char* text, std::size_t len) { return DigitsOnly(text, len); }

bool IsDigitStringW(const char16_t* text, std::size_t len) { return DigitsOnly(text, len); }
