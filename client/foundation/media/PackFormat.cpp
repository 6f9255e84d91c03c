/*
 * Turns the scrambled bytes of a pack into plain ones, reads the index table out of them and
 * defines the name order of that table. An index passes through UnscrambleIndex before ParseIndex,
 * which checks the bounds of the records and compares neighbouring names with CompareNames. The
 * counted and the terminated comparison both fold case through FoldDoubleByte and must give the
 * same order, or a table found in order by one would be searched wrongly with the other.
 * Scramblers and unscramblers chain on the plain words, so the two sides of a pair must change
 * together. No state is kept between calls.
 */
#include "PackFormat.h"

#include <protocol/packs.h>

#include <algorithm>
#include <cstring>

namespace PackFormat {
namespace {

namespace pk = proto::packs;

bool IsLeadByte(std::uint8_t b) { return b >= 0x81 && b <= 0xFE; }

// Double-byte characters of CP949 that have an upper-case form in the code page: full-width
// Latin, small Roman numerals, Greek, a few Latin letters of the symbol rows and Cyrillic.
struct FoldRange {
    // Both bounds belong to the range, and delta leads from the small to the capital form: 0xA3E1
    // - 32 is 0xA3C1, 0xA5A1 + 15 is 0xA5B0.
    std::uint16_t first;
    std::uint16_t last;
    std::int32_t delta;
};
constexpr FoldRange kFoldRanges[] = {
    {0xA3E1, 0xA3FA, -32},   // full-width a-z
    {0xA5A1, 0xA5AA, 15},    // small Roman numerals i-x
    {0xA5E1, 0xA5F8, -32},   // Greek small letters
    {0xA9A1, 0xA9A1, -256},  // ae
    {0xA9A3, 0xA9A3, -257},  // d with stroke
    {0xA9A4, 0xA9A4, -256},  // eth
    {0xA9A6, 0xA9A6, -256},  // h with stroke
    {0xA9A8, 0xA9AB, -256},  // l with middle dot, l with stroke, o with stroke, oe
    {0xA9AD, 0xA9AF, -256},  // thorn, t with stroke, eng
    {0xACD1, 0xACF1, -48},   // Cyrillic small letters
};

// Reads the unit at i and moves i past it; the caller ensures i < len. A lead byte in last place
// has no trail byte, so it counts as a single byte and nothing beyond len is read.
std::uint32_t NextUnit(const std::uint8_t* s, std::size_t len, std::size_t& i) {
    std::uint8_t b = s[i];
    if (IsLeadByte(b) && i + 1 < len) {
        std::uint32_t unit = FoldDoubleByte(b * 256u + s[i + 1]);
        i += 2;
        return unit;
    }
    ++i;
    return (b >= 'A' && b <= 'Z') ? b + 32u : b;
}

std::uint32_t Load32(const std::uint8_t* p) {
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The product wraps modulo 2^32, alike in both directions. For i = 0 it is 0, so the callers lose
// nothing by skipping the first word.
std::uint32_t Term(std::uint32_t i) { return i * i * (i + pk::ENTRY_OFFSET_A) * (i + pk::ENTRY_OFFSET_B); }

// Handles the 1 to 3 bytes behind the last whole word: with len = 10, bytes 8 and 9 are XORed with
// the lowest and the second byte of r. Both directions pass the last plain word (or the key) as r,
// so one function serves both.
void Tail(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t r) {
    for (std::size_t j = 0; j < len % 4; ++j) {
        std::size_t at = len / 4 * 4 + j;
        dst[at] = static_cast<std::uint8_t>(src[at] ^ (r >> (8 * j)));
    }
}

}  // namespace

std::uint32_t FoldDoubleByte(std::uint32_t unit) {
    for (const FoldRange& r : kFoldRanges) {
        if (unit >= r.first && unit <= r.last) return static_cast<std::uint32_t>(static_cast<std::int32_t>(unit) + r.delta);
    }
    return unit;
}

int CompareNames(const char* a, std::size_t aLen, const char* b, std::size_t bLen) {
    auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    std::size_t i = 0, j = 0;
    while (i < aLen && j < bLen) {
        std::uint32_t ua = NextUnit(pa, aLen, i);
        std::uint32_t ub = NextUnit(pb, bLen, j);
        // Single bytes give units below 256 and double-byte characters units from 0x8100 up, so
        // the latter sort behind. "B" against "a" compares 98 with 97 and yields 1.
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    if (i < aLen) return 1;
    if (j < bLen) return -1;
    return 0;
}

int CompareNames(const char* a, const char* b) {
    auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    for (;;) {
        // Plain bytes that are equal and no lead byte: the common case, decided byte by byte.
        while (*pa && *pa == *pb && !IsLeadByte(*pa)) {
            // Stopping at lead bytes keeps the pointers on character boundaries. A trail byte can
            // be an ASCII letter: 0x8141 and 0x8161 would compare equal if their second bytes were
            // folded as A and a.
            ++pa;
            ++pb;
        }
        // At least one name has ended: "ab" against "abc" gives 0 - 1 = -1, two ended names give
        // 0.
        if (!*pa || !*pb) return (*pa != 0) - (*pb != 0);
        std::uint32_t ua, ub;
        // Without the test of pa[1], a lead byte right before the terminator would carry the
        // pointer past the end of the name.
        if (IsLeadByte(*pa) && pa[1]) {
            ua = FoldDoubleByte(pa[0] * 256u + pa[1]);
            pa += 2;
        } else {
            ua = (*pa >= 'A' && *pa <= 'Z') ? *pa + 32u : *pa;
            ++pa;
        }
        if (IsLeadByte(*pb) && pb[1]) {
            ub = FoldDoubleByte(pb[0] * 256u + pb[1]);
            pb += 2;
        } else {
            ub = (*pb >= 'A' && *pb <= 'Z') ? *pb + 32u : *pb;
            ++pb;
        }
        if (ua != ub) return ua < ub ? -1 : 1;
    }
}

int CompareNames(const std::string& a, const std::string& b) {
    return CompareNames(a.data(), a.size(), b.data(), b.size());
}

void UnscrambleIndex(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key) {
    std::uint32_t prev = key;
    for (std::size_t i = 0; i < len / 4; ++i) {
        // prev is the plain word just produced and the mask of the next one. With key 5 the words
        // 4 and 3 become 5 ^ 4 = 1 and 1 ^ 3 = 2. Each word is loaded before its place is written,
        // so src and dst may be the same buffer.
        prev ^= Load32(src + 4 * i);
        Store32(dst + 4 * i, prev);
    }
    Tail(src, dst, len, prev);
}

void UnscrambleEntry(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key) {
    std::uint32_t prev = key;
    for (std::size_t i = 0; i < len / 4; ++i) {
        std::uint32_t o = Load32(src + 4 * i) ^ prev ^ pk::ENTRY_MASK;
        if (i) o ^= Term(static_cast<std::uint32_t>(i));
        Store32(dst + 4 * i, o);
        prev = o;
    }
    Tail(src, dst, len, prev);
}

void ScrambleIndex(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key) {
    std::uint32_t prev = key;
    for (std::size_t i = 0; i < len / 4; ++i) {
        std::uint32_t o = Load32(src + 4 * i);
        Store32(dst + 4 * i, o ^ prev);
        // The chain goes on with the plain word, not the stored one, because that is what the
        // unscrambler has at this point. With key 5 the words 1 and 2 become 4 and 3.
        prev = o;
    }
    Tail(src, dst, len, prev);
}

void ScrambleEntry(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key) {
    std::uint32_t prev = key;
    for (std::size_t i = 0; i < len / 4; ++i) {
        std::uint32_t o = Load32(src + 4 * i);
        std::uint32_t w = o ^ prev ^ pk::ENTRY_MASK;
        if (i) w ^= Term(static_cast<std::uint32_t>(i));
        Store32(dst + 4 * i, w);
        prev = o;
    }
    Tail(src, dst, len, prev);
}

bool ParseIndex(const std::uint8_t* plain, std::size_t len, std::uint64_t dataSize, Index& out,
                std::string& why) {
    out = Index{};
    std::size_t pos = 0;
    auto read32 = [&](std::uint32_t& v) {
        // pos never exceeds len, so the difference cannot wrap.
        if (len - pos < 4) return false;
        v = Load32(plain + pos);
        pos += 4;
        return true;
    };
    std::uint32_t first = 0, count = 0;
    if (!read32(first)) {
        why = "index shorter than its header";
        return false;
    }
    // A nonzero first word is itself the entry count of a version 0 index; 0 announces a version
    // word and a count after it.
    if (first != 0) {
        out.version = 0;
        count = first;
    } else {
        if (!read32(out.version) || !read32(count)) {
            why = "index shorter than its header";
            return false;
        }
        if (out.version != pk::INDEX_VERSION_15) {
            why = "unknown index version " + std::to_string(out.version);
            return false;
        }
    }
    // Every record takes at least this much: the reservation follows what the file can hold,
    // never a forged count.
    const std::size_t fixed = out.version == 0 ? 16 : 20;
    // With 100 bytes left in a version 0 index, a count of 1000000 reserves only 100 / 16 = 6
    // records.
    out.records.reserve(std::min<std::size_t>(count, (len - pos) / fixed));
    std::size_t unordered = 0, repeated = 0, outside = 0, withNul = 0;
    std::string firstUnordered, firstRepeated, firstOutside;
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint32_t nameLen = 0;
        if (!read32(nameLen)) {
            out.remarks.push_back("index ends after " + std::to_string(n) + " of " + std::to_string(count) +
                                " entries; the entries it holds are kept");
            break;
        }
        if (nameLen < 1 || nameLen > pk::NAME_LENGTH_MAX) {
            why = "entry " + std::to_string(n) + " has a name of " + std::to_string(nameLen) + " bytes";
            // Without a valid name length the start of the next record is unknown, so the records
            // already read are given up too.
            out.records.clear();
            out.remarks.clear();
            return false;
        }
        // fixed includes the name length word already read, hence the 4. This check covers the
        // whole rest of the record, so the reads below cannot fail and their results are ignored.
        if (len - pos < nameLen + fixed - 4) {
            out.remarks.push_back("index ends inside entry " + std::to_string(n) + " of " + std::to_string(count) +
                                "; the entries before it are kept");
            break;
        }
        IndexRecord rec;
        const char* name = reinterpret_cast<const char*>(plain + pos);
        rec.name.assign(name, ::strnlen(name, nameLen));
        if (rec.name.size() != nameLen) ++withNul;
        pos += nameLen;
        read32(rec.offset);
        read32(rec.size);
        read32(rec.key);
        if (out.version != 0) read32(rec.check);
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32
        // bits and pass.
        if (static_cast<std::uint64_t>(rec.offset) + rec.size > dataSize) {
            rec.readable = false;
            if (!outside++) firstOutside = rec.name;
        }
        if (!out.records.empty()) {
            // Only direct neighbours are compared: in a, b, a the last name counts as out of
            // order, not as repeated. Unreadable records take part, since they keep their place in
            // the table.
            const int cmp = CompareNames(out.records.back().name, rec.name);
            if (cmp > 0 && !unordered++) firstUnordered = rec.name;
            if (cmp == 0 && !repeated++) firstRepeated = rec.name;
        }
        out.records.push_back(std::move(rec));
    }
    if (unordered) {
        out.remarks.push_back(std::to_string(unordered) + " entries out of order (first \"" + firstUnordered +
                            "\"); a lookup may miss them");
    }
    if (repeated) {
        out.remarks.push_back(std::to_string(repeated) + " entries repeat the name before them (first \"" +
                            firstRepeated + "\"); a lookup finds one of them");
    }
    if (outside) {
        out.remarks.push_back(std::to_string(outside) + " entries lie outside the data file (first \"" + firstOutside +
                            "\"); they are left out");
    }
    if (withNul) {
        out.remarks.push_back(std::to_string(withNul) +
                              " entry names hold a NUL byte; each is known by the bytes before it");
    }
    return true;
}

}  // namespace PackFormat
