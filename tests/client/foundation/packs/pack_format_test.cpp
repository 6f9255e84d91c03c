// The pack format pieces on their own: unscramblers, name order, index reader.
#include "PackFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs one of the two unscramblers into a separate buffer of the same size; unscrambling never
// changes the length.
Bytes Unscramble(const Bytes& in, std::uint32_t key, bool entry) {
    Bytes out(in.size());
    (entry ? PackFormat::UnscrambleEntry : PackFormat::UnscrambleIndex)(in.data(), out.data(), in.size(), key);
    return out;
}

TEST(PackUnscrambleIndex, HandComputedVectors) {
    struct Case {
        const char* what;
        std::uint32_t key;
        Bytes in;
        Bytes out;
    };
    // Each output word is the stored word XOR the previous output word, and the first uses the key
    // instead. In the header case 0xCAFEBABE ^ key = 0, then 0x0F ^ 0 = 15, then 0x0E ^ 0x0F = 1.
    // Bytes that do not fill a word are XORed with the bytes of the last output word.
    const Case cases[] = {
        // o0 = 0x11223344 ^ key = 0x10203040; o1 = 0x55667788 ^ o0 = 0x454647C8; tail XOR C8 47.
        {"two words and two bytes", 0x01020304,
         {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xAA, 0xBB},
         {0x40, 0x30, 0x20, 0x10, 0xC8, 0x47, 0x46, 0x45, 0x62, 0xFC}},
        // No whole word: the tail uses the key's bytes, low byte first.
        {"tail only", 0xA1B2C3D4, {0x01, 0x02, 0x03}, {0xD5, 0xC1, 0xB1}},
        {"empty", 0x12345678, {}, {}},
        // A version-15 header [0][15][1] scrambled with key K reads K, 15, 14.
        {"header", 0xCAFEBABE,
         {0xBE, 0xBA, 0xFE, 0xCA, 0x0F, 0, 0, 0, 0x0E, 0, 0, 0},
         {0, 0, 0, 0, 0x0F, 0, 0, 0, 0x01, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unscramble(c.in, c.key, false), c.out) << c.what;
        // Going back from the hand-written result must give the stored bytes again, which ties the
        // scrambler to the same vectors.
        Bytes back(c.out.size());
        PackFormat::ScrambleIndex(c.out.data(), back.data(), back.size(), c.key);
        EXPECT_EQ(back, c.in) << c.what;
    }
}

TEST(PackUnscrambleEntry, InverseOfScrambleForEveryTailLength) {
    // The lengths leave tails of zero to three bytes after no word, one, two and 250 words.
    for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 11u, 1000u}) {
        Bytes plain(len);
        for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
        Bytes stored(len);
        PackFormat::ScrambleEntry(plain.data(), stored.data(), len, 0x2545F491);
        // Shorter entries are not required to differ from their scrambled form or from the index
        // scrambler's result.
        if (len >= 8) {
            EXPECT_NE(stored, plain);
            // The mask and the index term make it differ from the index scrambler.
            EXPECT_NE(Unscramble(stored, 0x2545F491, false), plain);
        }
        EXPECT_EQ(Unscramble(stored, 0x2545F491, true), plain) << len;
        // In place, as the loader may do it.
        PackFormat::UnscrambleEntry(stored.data(), stored.data(), len, 0x2545F491);
        EXPECT_EQ(stored, plain) << len;
    }
}

// CompareNames is held only to the sign of its result, so any size of number is reduced to -1, 0
// or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(PackNameOrder, CaseFoldingAndDoubleByteUnits) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The pair "\xB0" "A" is split because A is a hex digit and would otherwise be taken into the
    // escape. Its units are 0xB041 and 0xB061, which stay different as the trail byte is not
    // folded.
    const Case cases[] = {
        {"abc", "abc", 0},
        {"ABC", "abc", 0},
        {"Etc/RyLang", "etc/rylang", 0},
        {"_", "a", -1},          // 0x5F before every letter
        {"_", "A", -1},          // ... also before capitals, which compare as lower case
        {"Zeta", "alpha", 1},
        {"Beta", "alpha", 1},
        {"ab", "abc", -1},       // a name that begins a longer one comes first
        {"a/b", "a_b", -1},      // '/' 0x2F before '_'
        {"z", "\xB0\xA1", -1},   // a double-byte unit is above every single byte
        {"\xB0\xA1", "\xB0\xA2", -1},
        {"\xA3\xC1", "\xA3\xE1", 0},   // full-width A and a
        {"\xA5\xC1", "\xA5\xE1", 0},   // Greek capital and small alpha
        {"\xAC\xA1", "\xAC\xD1", 0},   // Cyrillic A and a
        {"\xA3\xC1Z", "\xA3\xE1y", 1},
        {"\xB0" "A", "\xB0" "a", -1},  // the trail byte of a double-byte character is not folded
        {"a\xB0", "a\xB0\xA1", -1},    // a lone lead byte at the end is one unit of its own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(PackFormat::CompareNames(std::string(c.a), std::string(c.b))), c.order)
            << c.a << " vs " << c.b;
        // Swapping the names must flip the sign. Sorting and binary search both depend on that.
        EXPECT_EQ(Sign(PackFormat::CompareNames(std::string(c.b), std::string(c.a))), -c.order)
            << c.b << " vs " << c.a;
        // The same pairs go through the overload for terminated strings, which must agree with the
        // one for std::string.
        EXPECT_EQ(Sign(PackFormat::CompareNames(c.a, c.b)), c.order) << c.a << " vs " << c.b << " (terminated)";
        EXPECT_EQ(Sign(PackFormat::CompareNames(c.b, c.a)), -c.order) << c.b << " vs " << c.a << " (terminated)";
    }
}

// The double-byte case table against the cp949 codec's idea of upper case.
TEST(PackNameOrder, DoubleByteFoldingMatchesPythonCodec) {
    std::string out = testing::TempDir() + "/dbcs_upper.txt";
    // The script writes one pair of decimal numbers per line, the unit and its upper case. The
    // doubled backslash reaches Python as its own newline escape.
    std::string cmd = std::string(VY_PYTHON) + " -c \"import sys; sys.path.insert(0, '" VY_SOURCE_DIR
                      "/tools'); import packbuilder as p; f = open('" + out +
                      "', 'w'); [f.write('%d %d\\n' % kv) for kv in sorted(p.DBCS_UPPER.items())]\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<std::uint32_t, std::uint32_t> expected;
    std::ifstream f(out);
    std::uint32_t from = 0, to = 0;
    while (f >> from >> to) expected[from] = to;
    // An empty table would expect every unit to fold to itself, and the test would then compare
    // against nothing.
    ASSERT_GT(expected.size(), 100u);
    // Walks the whole rectangle of lead and trail bytes, 126 by 190, including pairs that are no
    // characters. A unit missing from the table must come back unchanged.
    for (std::uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (std::uint32_t trail = 0x41; trail <= 0xFE; ++trail) {
            std::uint32_t unit = lead * 256 + trail;
            auto it = expected.find(unit);
            EXPECT_EQ(PackFormat::FoldDoubleByte(unit), it == expected.end() ? unit : it->second)
                << std::hex << unit;
        }
    }
}

// Builds the string from a list of four chars so that zero bytes are kept. 15 becomes 0F 00 00 00.
std::string Le32(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

TEST(PackIndexReader, ReadsBothVersions) {
    // Version 15: [0][15][count] then length, name, offset, size, key, check.
    std::string v15 = Le32(0) + Le32(15) + Le32(2) + Le32(2) + "Ab" + Le32(2) + Le32(3) + Le32(0) + Le32(0) +
                      Le32(1) + "c" + Le32(5) + Le32(1) + Le32(7) + Le32(9);
    PackFormat::Index index;
    std::string why;
    // The data file is given as 6 bytes long. The second record starts at 5 with size 1 and so
    // ends exactly at its limit.
    ASSERT_TRUE(PackFormat::ParseIndex(reinterpret_cast<const std::uint8_t*>(v15.data()), v15.size(), 6, index, why))
        << why;
    EXPECT_EQ(index.version, 15u);
    ASSERT_EQ(index.records.size(), 2u);
    EXPECT_EQ(index.records[0].name, "Ab");
    EXPECT_EQ(index.records[0].offset, 2u);
    EXPECT_EQ(index.records[0].size, 3u);
    EXPECT_EQ(index.records[1].name, "c");
    EXPECT_EQ(index.records[1].key, 7u);
    EXPECT_EQ(index.records[1].check, 9u);

    // Version 0: [count] then records without the check field.
    std::string v0 = Le32(1) + Le32(1) + "z" + Le32(0) + Le32(4) + Le32(3);
    // The same index object is used again, so a parse must replace the old records, not add to
    // them. A first word other than 0 is what marks the older layout: here it is the count, 1.
    ASSERT_TRUE(PackFormat::ParseIndex(reinterpret_cast<const std::uint8_t*>(v0.data()), v0.size(), 4, index, why))
        << why;
    EXPECT_EQ(index.version, 0u);
    ASSERT_EQ(index.records.size(), 1u);
    EXPECT_EQ(index.records[0].key, 3u);
    // A record without a check field reads as check 0.
    EXPECT_EQ(index.records[0].check, 0u);
}

TEST(PackIndexReader, RefusesOnlyWhatTheFormatCannotRead) {
    // Key and check are 0, as these cases concern only names and ranges.
    auto entry = [](const std::string& name, std::uint32_t off, std::uint32_t size) {
        return Le32(static_cast<std::uint32_t>(name.size())) + name + Le32(off) + Le32(size) + Le32(0) + Le32(0);
    };
    // The count is passed in separately from the records, so a case can promise more than it
    // holds.
    auto v15 = [](std::uint32_t count) { return Le32(0) + Le32(15) + Le32(count); };
    // Each index is judged against a data file of 10 bytes.
    auto parse = [](const std::string& bytes, PackFormat::Index& index, std::string& why) {
        return PackFormat::ParseIndex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 10, index,
                                      why);
    };
    struct Refused {
        const char* what;
        std::string index;
        const char* reason;
    };
    const Refused refused[] = {
        {"empty file", "", "header"},
        {"short header", Le32(0) + Le32(15), "header"},
        {"version 14", Le32(0) + Le32(14) + Le32(0), "version 14"},
        {"zero-length name", v15(2) + entry("a", 0, 1) + entry("", 0, 1), "0 bytes"},
        {"128-byte name", v15(1) + entry(std::string(128, 'n'), 0, 1), "128 bytes"},
    };
    for (const Refused& c : refused) {
        PackFormat::Index index;
        std::string why;
        EXPECT_FALSE(parse(c.index, index, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        // Records read before the fault are dropped too: the zero-length name comes second, after
        // a sound "a".
        EXPECT_TRUE(index.records.empty()) << c.what;
    }

    struct Tolerated {
        const char* what;
        std::string index;
        // A record outside the data stays in the list with readable false. A record that is cut
        // off is not listed at all.
        std::vector<std::pair<std::string, bool>> records;  // name, readable
        const char* remark;
    };
    // With 10 data bytes, 8 + 3 = 11 lies outside while 0 + 10 just fits, and 0xFFFFFFFF + 2 would
    // wrap to 1 in 32 bits. The header takes 12 bytes and a record with a one-letter name 21, so
    // cutting at 40 leaves 7 bytes of the second. "A" after "a" is a repeat because the names are
    // compared with case folded.
    const Tolerated tolerated[] = {
        {"entry past the data", v15(2) + entry("a", 8, 3) + entry("b", 0, 10), {{"a", false}, {"b", true}},
         "outside the data file"},
        {"offset wraps", v15(1) + entry("a", 0xFFFFFFFF, 2), {{"a", false}}, "outside the data file"},
        {"count larger than the index", v15(3) + entry("a", 0, 1) + entry("b", 0, 1), {{"a", true}, {"b", true}},
         "ends after 2 of 3"},
        {"cut inside a record", (v15(2) + entry("a", 0, 1) + entry("b", 0, 1)).substr(0, 40), {{"a", true}},
         "ends inside entry 1"},
        {"NUL inside a name", v15(1) + entry(std::string("a\0b", 3), 0, 1), {{"a", true}}, "NUL byte"},
        {"out of order", v15(2) + entry("b", 0, 1) + entry("a", 0, 1), {{"b", true}, {"a", true}}, "out of order"},
        {"same name twice", v15(2) + entry("a", 0, 1) + entry("A", 0, 1), {{"a", true}, {"A", true}},
         "repeat the name"},
    };
    for (const Tolerated& c : tolerated) {
        PackFormat::Index index;
        std::string why;
        ASSERT_TRUE(parse(c.index, index, why)) << c.what << ": " << why;
        ASSERT_EQ(index.records.size(), c.records.size()) << c.what;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(index.records[i].name, c.records[i].first) << c.what;
            EXPECT_EQ(index.records[i].readable, c.records[i].second) << c.what;
        }
        // Exactly one remark per case, so a repeated name is not reported as out of order as well.
        ASSERT_EQ(index.remarks.size(), 1u) << c.what;
        EXPECT_NE(index.remarks[0].find(c.remark), std::string::npos) << c.what << ": " << index.remarks[0];
    }
    // The limits themselves are fine, and a sound index has nothing to say.
    std::string ok = v15(2) + entry("a", 0, 1) + entry(std::string(127, 'n'), 6, 4);
    PackFormat::Index index;
    std::string why;
    EXPECT_TRUE(parse(ok, index, why)) << why;
    EXPECT_TRUE(index.remarks.empty());
    EXPECT_TRUE(index.records[1].readable);
}

}  // namespace
