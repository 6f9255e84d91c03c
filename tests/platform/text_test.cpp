#include "plat/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string RunPython(const std::string& args) {
    const std::string cmd = std::string(VY_PYTHON) + " " + VY_SOURCE_DIR "/tests/platform/cp949_table.py " + args;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

std::string Hex(std::string_view bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

TEST(Text, LeadBytesAre0x81To0xFE) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(plat::IsLeadByte(static_cast<std::uint8_t>(b)), b >= 0x81 && b <= 0xFE) << b;
}

// Every double-byte character Python's cp949 codec knows decodes to the same UTF-16 unit here
// and encodes back to the same two bytes.
TEST(Text, AgreesWithPythonCodecOnEveryDoubleByteCharacter) {
    std::istringstream table(RunPython("decode"));
    std::string pair, unit;
    int count = 0;
    while (table >> pair >> unit) {
        const auto lead = static_cast<char>(std::stoi(pair.substr(0, 2), nullptr, 16));
        const auto trail = static_cast<char>(std::stoi(pair.substr(2, 2), nullptr, 16));
        const std::string bytes{lead, trail};
        const auto expected = static_cast<char16_t>(std::stoi(unit, nullptr, 16));
        const auto wide = plat::Cp949ToUtf16(bytes);
        ASSERT_TRUE(wide.has_value()) << pair;
        ASSERT_EQ(*wide, std::u16string(1, expected)) << pair;
        const auto back = plat::Utf16ToCp949(*wide);
        ASSERT_TRUE(back.has_value()) << pair;
        ASSERT_EQ(*back, bytes) << pair;
        ++count;
    }
    EXPECT_GT(count, 17000);
}

TEST(Text, Utf8LiteralsBecomeTheBytesPythonProduces) {
    const char* samples[] = {"가", "힝", "갂", "이 게임은 DirectX 7.0이상에서만 실행됩니다.", "abc 123", ""};
    std::string args = "encode";
    for (const char* s : samples) args += " " + (std::string(s).empty() ? std::string("\"\"") : Hex(s));
    std::istringstream lines(RunPython(args));
    for (const char* s : samples) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(Hex(plat::Utf8ToCp949(s)), expected) << s;
        EXPECT_EQ(plat::Cp949ToUtf8(plat::Utf8ToCp949(s)), s);
    }
}

TEST(Text, MixedTextConvertsBothWays) {
    const std::string cp949 = "A\xB0\xA1 b\x81\x41";  // "A가 b갂"
    const auto wide = plat::Cp949ToUtf16(cp949);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, (std::u16string{u'A', 0xAC00, u' ', u'b', 0xAC02}));
    EXPECT_EQ(plat::Utf16ToCp949(*wide), cp949);
}

struct BadInput {
    const char* name;
    std::string bytes;
    std::u16string lenient;
};

TEST(Text, UndefinedBytesFailStrictlyAndBecomeReplacementsLeniently) {
    const BadInput cases[] = {
        {"lead byte at the end", "ab\xB0", u"ab\uFFFD"},
        {"lead byte before an ASCII byte outside the trail range", "\xB0" "0x", u"\uFFFD0x"},
        {"0x80 alone", "\x80z", u"\uFFFDz"},
        {"0xFF alone", "\xFFz", u"\uFFFDz"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(plat::Cp949ToUtf16(c.bytes).has_value()) << c.name;
        EXPECT_EQ(plat::Cp949ToUtf16Lenient(c.bytes), c.lenient) << c.name;
    }
}

std::string Units(std::u16string_view text) {
    std::string out;
    char b[6];
    for (char16_t u : text) {
        std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(u));
        out += (out.empty() ? "" : " ") + std::string(b);
    }
    return out.empty() ? "\"\"" : out;
}

// The converter underneath steps past some undefined pairs itself before it reports them, up to
// the end of the input; the lenient decode must neither step again (losing the next character)
// nor past the end. Checked against Python's codec with replacement.
TEST(Text, LenientDecodeAgreesWithPythonAfterUndefinedPairs) {
    const std::string samples[] = {
        "\x05\xA2\xE8" "AB",     // undefined pair, then ASCII that must survive
        "\x05\xA2\xE8",          // undefined pair at the very end
        "\xA2\xE8\xA2\xE8",      // the second byte pairs with the next lead byte
        "\xFF\xB0\xA1",          // a good pair after a bad byte
        "\xA2\xFF\xFF" "z",
        // The input the fuzzer found: the conversion read past its end.
        std::string(25, '\xFF') + "\x26\xFF\xFF\x7F\xA2\xFF\xFF\xFF\xFF\xA2" + std::string(7, '\xFF') +
            "\x05\xA2\xE8",
    };
    std::string args = "replace";
    for (const auto& s : samples) args += " " + Hex(s);
    std::istringstream lines(RunPython(args));
    for (const auto& s : samples) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(Units(plat::Cp949ToUtf16Lenient(s)), expected) << Hex(s);
        EXPECT_FALSE(plat::Cp949ToUtf16(s).has_value()) << Hex(s);
    }
}

TEST(Text, CharactersOutsideTheCodePageFailStrictlyAndBecomeQuestionMarks) {
    const std::u16string emoji = u"a\U0001F600b";  // a surrogate pair is one character
    EXPECT_FALSE(plat::Utf16ToCp949(emoji).has_value());
    EXPECT_EQ(plat::Utf16ToCp949Lenient(emoji), "a?b");
    EXPECT_EQ(plat::Utf16ToCp949Lenient(u"x\xD800"), "x?");  // lone surrogate at the end
    EXPECT_EQ(plat::Utf8ToCp949("\xFF" "a"), "?a");           // not UTF-8 at all
}

TEST(Text, EmbeddedNulBytesSurvive) {
    const std::string cp949("a\0b", 3);
    EXPECT_EQ(plat::Cp949ToUtf16(cp949), std::u16string(u"a\0b", 3));
}

}  // namespace
