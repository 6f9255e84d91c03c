/*
 * Formats and traces text, converts and checks CP949 strings, tests rights words and intersects
 * rectangles. The formatting functions meet in StrFormatV, which measures, then writes; the trace
 * functions pass their arguments through TraceLine to it and on to the debugger output.
 * SimpleFileOut stands apart with a fixed stack buffer and a file of limited size. The functions
 * keep no state in memory between calls, so no order of calls is needed.
 */
#include "Common/Utility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/debug.h"
#include "plat/error.h"
#include "plat/fs.h"
#include "plat/text.h"
#include "plat/thread.h"

namespace {

void TraceLine(const char* pszMark, const char* pszFormat, va_list args) {
    std::string line;
    // The thread id is padded on the right to eight columns, so the marks line up: id 42 gives
    // "42", six spaces of padding, a space, the mark and a space.
    StrFormat(line, "%-8d %s ", static_cast<int>(plat::CurrentThreadId()), pszMark);
    std::string message;
    StrFormatV(message, pszFormat, args);
    line += message;
    line += "\r\n";
    plat::DebugOutput(line);
}

// Masks of the action codes 0 to 27 for a rights word that is not negative.
constexpr std::int32_t kRightMasks[28] = {
    0x8FF, 0x87B, 0x00B, 0x00B, 0x82B, 0x003, 0x00B,  // 0-6
    0x00B, 0x700, 0x600, 0x400, 0x600, 0x500, 0x400,  // 7-13
    0x400, 0x83B, 0x833, 0x823, 0x833, 0x821, 0x833,  // 14-20
    0x833, 0x823, 0x823, 0x820, 0x020, 0x8E0, 0x800,  // 21-27
};

constexpr unsigned char kHangulLeadFirst = 0xB0;   // "가" is 0xB0 0xA1
constexpr unsigned char kHangulLeadLast = 0xC8;    // "힝" is 0xC8 0xFE
constexpr unsigned char kHangulTrailFirst = 0xA1;
constexpr unsigned char kHangulTrailLast = 0xFE;
constexpr std::size_t kUserIdMin = 4;
// Counted in bytes, so twelve letters or six Hangul syllables. ParseLeadingId relies on it too:
// its 13-byte buffer is this plus the terminator, and the two must change together.
constexpr std::size_t kUserIdMax = 12;

}  // namespace

void StrFormatV(std::string& out, const char* pszFormat, va_list args) {
    // The length comes from the formatter itself: a bound worked out from the format by hand
    // misses conversions it does not know and overflows.
    va_list measure;
    // A va_list can be walked only once, and the arguments are needed twice: the copy serves the
    // measuring pass, the original the writing pass.
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, measure);
    va_end(measure);
    // An empty result and a formatting error (negative) both end as an empty string.
    if (n <= 0) {
        out.clear();
        return;
    }
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), pszFormat, args);
    // The text is built in a separate buffer and assigned last, so an argument may point into out
    // itself, as in appending to a string by formatting it.
    out.assign(buf.data(), static_cast<std::size_t>(n));
}

void StrFormat(std::string& out, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    StrFormatV(out, pszFormat, args);
    va_end(args);
}

std::string StrFormat(const char* pszFormat, ...) {
    std::string out;
    va_list args;
    va_start(args, pszFormat);
    StrFormatV(out, pszFormat, args);
    va_end(args);
    return out;
}

void GetLastErrorText(std::string& out) {
    // The code is read before anything else, since later calls could replace the thread's last
    // error.
    const std::uint32_t code = plat::LastErrorCode();
    StrFormat(out, "%u:%s", code, plat::ErrorText(code).c_str());
}

int MbToWide(char16_t* pWide, int nWideCapacity, const char* pszText, int nBytes) {
    if (!pWide || nWideCapacity <= 0) return 0;
    if (!pszText || nBytes == 0 || nBytes < -1) {
        pWide[0] = 0;
        return 0;
    }
    const std::size_t len = nBytes == -1 ? std::strlen(pszText) + 1 : static_cast<std::size_t>(nBytes);
    const std::u16string wide = plat::Cp949ToUtf16Lenient(std::string_view(pszText, len));
    // Room is always left for the terminator, so a long text is cut, never written past the end.
    const std::size_t room = static_cast<std::size_t>(nWideCapacity) - (nBytes > 0 ? 1 : 0);
    // With a capacity of 4 and "abcdef", a count of 6 leaves room for 3: "abc" and a terminator,
    // returning 3. A count of -1 has room for 4; the fourth unit is then overwritten by the
    // terminator, and 4 is returned.
    std::size_t n = std::min(wide.size(), room);
    std::copy_n(wide.data(), n, pWide);
    if (nBytes > 0) {
        pWide[n] = 0;
    } else if (n < wide.size()) {
        pWide[n - 1] = 0;  // the cut text still ends in a terminator
    }
    return static_cast<int>(n);
}

void StrLowerDBCS(char* pszDest, const char* pszSrc) {
    while (*pszSrc) {
        const unsigned char c = static_cast<unsigned char>(*pszSrc);
        // The second byte of a CP949 character can lie in the range "A" to "Z"; lowering it would
        // turn the character into another one, so the pair is copied whole.
        if (plat::IsLeadByte(c)) {
            *pszDest++ = *pszSrc++;
            // A lead byte with nothing after it ends the loop here, before the terminator could be
            // taken for its second byte and skipped.
            if (!*pszSrc) break;
            *pszDest++ = *pszSrc++;
            continue;
        }
        *pszDest++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        ++pszSrc;
    }
    *pszDest = '\0';
}

bool IsValidUserId(const char* pszId) {
    if (!pszId) return false;
    const std::size_t len = std::strlen(pszId);
    if (len < kUserIdMin || len > kUserIdMax) return false;
    for (std::size_t i = 0; i < len;) {
        const unsigned char c = static_cast<unsigned char>(pszId[i]);
        if (c < 0x80) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum) return false;
            ++i;
            continue;
        }
        // A lead byte at the very end has no partner, so the id is refused.
        if (i + 1 >= len) return false;
        // Both bytes are checked: a pair like 0xB1 0x27 is not a syllable but hides an apostrophe.
        const unsigned char t = static_cast<unsigned char>(pszId[i + 1]);
        if (c < kHangulLeadFirst || c > kHangulLeadLast || t < kHangulTrailFirst || t > kHangulTrailLast)
            return false;
        i += 2;
    }
    return true;
}

bool ParseLeadingId(char (&szOut)[13], const char* pszText) {
    std::memset(szOut, 0, sizeof szOut);
    if (!pszText) return false;
    const char* sep = std::strpbrk(pszText, ", :\t\n");
    // Text without a separator is refused even when short: "abc" fails, "abc:1" gives "abc". A
    // separator in first place succeeds with an empty id.
    if (!sep) return false;
    const std::size_t len = static_cast<std::size_t>(sep - pszText);
    if (len > kUserIdMax) return false;
    std::memcpy(szOut, pszText, len);
    szOut[len] = '\0';
    return true;
}

void TraceInfo(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    TraceLine("*", pszFormat, args);
    va_end(args);
}

void TraceError(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    TraceLine("!", pszFormat, args);
    va_end(args);
}

constexpr const char* kSimpleFileOut = "SimpleFileOut.txt";

void SimpleFileOut(const char* pszFormat, ...) {
    char buf[512];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(buf, sizeof buf, pszFormat, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, which may exceed the buffer; 600
    // becomes 511, the bytes really stored.
    const std::size_t len = std::min(static_cast<std::size_t>(n), sizeof buf - 1);
    // Every failed datagram send appends here: once the file would pass its limit it starts
    // afresh, so that a long run with a dead network cannot fill the disk.
    const std::string_view text(buf, len);
    const auto size = plat::FileSize(kSimpleFileOut);
    if (size && *size + len > kSimpleFileOutLimit)
        plat::WriteFile(kSimpleFileOut, text);
    else
        plat::AppendFile(kSimpleFileOut, text);
}

// The result is the matching bits, not 0 or 1: action 8 (mask 0x700) with rights 0x100 gives
// 0x100, action 10 (mask 0x400) gives 0. Codes outside the range in use give 0. Compare with zero
// rather than test for greater: a negative word with action 31 returns a negative number.
std::int32_t HasRight(std::int32_t nAction, std::int32_t nRights) {
    std::uint32_t mask = 0;
    if (nRights < 0) {
        if (nAction >= 0 && nAction < 32) mask = 1u << nAction;
    } else if (nAction >= 0 && nAction < static_cast<std::int32_t>(std::size(kRightMasks))) {
        mask = static_cast<std::uint32_t>(kRightMasks[nAction]);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(nRights) & mask);
}

void RectIntersect(CRect& rc, const CRect& other) {
    const std::int64_t left = std::max<std::int64_t>(rc.x, other.x);
    const std::int64_t top = std::max<std::int64_t>(rc.y, other.y);
    // Edges are summed in 64 bits because x plus width can exceed the 32-bit range.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{rc.x} + rc.width, std::int64_t{other.x} + other.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{rc.y} + rc.height, std::int64_t{other.y} + other.height);
    // Rectangles that merely touch count as apart, and so does one with a zero or negative size.
    if (right <= left || bottom <= top) {
        rc = CRect{0, 0, 0, 0};
        return;
    }
    // The narrowing loses nothing: the corner comes from one of the inputs and the size is no
    // larger than either. {0,0,10,10} with {6,4,10,10} gives {6,4,4,6}.
    rc = CRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
               static_cast<std::int32_t>(bottom - top)};
}
