#include "ChatText.h"

#include <cstdint>

#include "plat/text.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the first n bytes of both texts by characters; false when they differ or when n ends
// inside a double-byte character of a.
bool SamePrefix(std::string_view a, std::string_view b, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (plat::IsLeadByte(static_cast<std::uint8_t>(a[i]))) {
            if (i + 2 > n) return false;
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            i += 2;
        } else {
            if (Lower(a[i]) != Lower(b[i])) return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

bool ChatEqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SamePrefix(a, b, a.size());
}

bool ChatStartsWithNoCase(std::string_view text, std::string_view literal) {
    return text.size() >= literal.size() && SamePrefix(text, literal, literal.size());
}
