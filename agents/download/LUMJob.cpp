/*
 * Checks job names, builds temporary paths from them and compares them byte by byte without
 * keeping any state. The scans step over a double-byte character as one unit, so its second byte
 * is never taken for a separator or a letter.
 */
#include "LUMJob.h"

#include "plat/text.h"

namespace lum {
namespace {

bool IsLeadByte(unsigned char c) { return plat::IsLeadByte(c); }

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool IsSafeJobName(std::string_view name) {
    if (name.empty() || name.size() > kMaxJobName) return false;
    if (name.front() == '\\' || name.front() == '/') return false;
    std::size_t start = 0;
    // Runs one index past the end, where a made-up backslash closes the last folder. In "a\.." the
    // index 4 then tests the part from 2, finds ".." and refuses the name.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const bool end = i == name.size();
        const char c = end ? '\\' : name[i];
        if (c == ':' || c == '*' || c == '?' || c == '\0') return false;
        if (c == '\\' || c == '/') {
            if (name.substr(start, i - start) == "..") return false;
            start = i + 1;
        } else if (!end && IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < name.size()) {
            // The trail byte of a double-byte character can be '\\' and is no separator.
            ++i;
        }
    }
    return true;
}

std::string TempPathOf(std::string_view name) {
    std::string path = kTempFolder;
    path += '\\';
    path += name;
    return path;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (IsLeadByte(ca)) {
            // Double-byte characters compare exactly, trail byte included.
            if (ca != cb) return false;
            // A lead byte at the very end has no trail byte and compares alone. The equal lengths
            // checked above keep b[i + 1] in range.
            if (i + 1 < a.size()) {
                if (a[i + 1] != b[i + 1]) return false;
                ++i;
            }
            continue;
        }
        if (Lower(ca) != Lower(cb)) return false;
    }
    return true;
}

}  // namespace lum
