// Bounded copies, CP949 <-> UTF-16 conversions (expected bytes from Python's cp949 codec) and
// digit tests.
#include "TextUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SafeStrCopy, BoundsTerminatesAndZeroFills) {
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(SafeStrCopy(buf, "abc", 8), buf);
    // All eight bytes are compared, so the zeros behind the text count; the explicit length keeps
    // std::string from stopping at the first one.
    EXPECT_EQ(std::string(buf, 8), std::string("abc\0\0\0\0\0", 8));

    std::memset(buf, 'X', sizeof buf);
    SafeStrCopy(buf, "abcdefghij", 8);
    EXPECT_EQ(std::string(buf, 8), std::string("abcdefg\0", 8));

    std::memset(buf, 'X', sizeof buf);
    // Room for the terminator alone. The X behind it shows that the zero fill keeps to the bound
    // too.
    SafeStrCopy(buf, "abc", 1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'X');

    // With 0 the caller answers for the room: "whole" needs six of the eight bytes.
    SafeStrCopy(buf, "whole", 0);  // unbounded form
    EXPECT_STREQ(buf, "whole");
}

TEST(SafeStrCopy, WideTextCountsCharacters) {
    // The bound is four characters, not bytes: three are copied and the terminator takes the last
    // place.
    char16_t buf[4];
    SafeWStrCopy(buf, u"\xAC00\xB098\xB2E4\xB77C", 4);
    EXPECT_EQ(std::u16string(buf), u"\xAC00\xB098\xB2E4");
    SafeWStrCopy(buf, u"x", 1);
    EXPECT_EQ(buf[0], u'\0');
}

TEST(WideToAnsi, ConvertsToCp949AndNeverSplitsACharacter) {
    // "가나다" is b0a1 b3aa b4d9 in CP949 (Python: '가나다'.encode('cp949')).
    const char16_t* ganada = u"\xAC00\xB098\xB2E4";
    struct Case {
        // Size of the destination in bytes, terminator included. With 4 there are three bytes of
        // room, which is one two-byte character and a byte left unused.
        std::size_t len;
        const char* expected;
    } cases[] = {
        {0, "\xb0\xa1\xb3\xaa\xb4\xd9"},  // bound: twice the characters
        {7, "\xb0\xa1\xb3\xaa\xb4\xd9"},
        {6, "\xb0\xa1\xb3\xaa"},  // 5 bytes of room: the third character does not fit whole
        {4, "\xb0\xa1"},
        {2, ""},
        {1, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        WideToAnsi(buf, ganada, c.len);
        EXPECT_STREQ(buf, c.expected) << "len " << c.len;
    }
    char buf[8];
    // The literal is split because B is a hex digit and would be read as part of the escape before
    // it.
    WideToAnsi(buf, u"A\xAC00" u"B", 8);
    EXPECT_STREQ(buf, "A\xb0\xa1" "B");

    std::strcpy(buf, "keep");
    // A null source leaves the destination as it was, unlike text that cannot be converted, which
    // empties it.
    WideToAnsi(buf, nullptr, 8);
    EXPECT_STREQ(buf, "keep");
    WideToAnsi(buf, u"\x263A", 8);  // no CP949 form: empty text
    EXPECT_STREQ(buf, "");
}

TEST(AnsiToWide, ConvertsFromCp949WithinTheBound) {
    char16_t buf[8];
    AnsiToWide(buf, "\xb8\xde\xbd\xc3\xc1\xf6", 8);  // "메시지"
    EXPECT_EQ(std::u16string(buf), u"\xBA54\xC2DC\xC9C0");
    // Three places hold two characters and the terminator.
    AnsiToWide(buf, "\xb8\xde\xbd\xc3\xc1\xf6", 3);
    EXPECT_EQ(std::u16string(buf), u"\xBA54\xC2DC");
    // Here 0 means no bound, so the buffer must be large enough for the whole text.
    AnsiToWide(buf, "abc", 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    AnsiToWide(buf, "\xff\xff", 8);  // not CP949
    EXPECT_EQ(buf[0], u'\0');
    buf[0] = u'k';
    AnsiToWide(buf, nullptr, 8);
    EXPECT_EQ(buf[0], u'k');
}

TEST(IsDigitString, AcceptsUpTo256Digits) {
    // The longest accepted text and one digit more. A length of 0 tests up to the terminator,
    // while 3 makes "123a" pass on its first three characters.
    const std::string d256(256, '7'), d257(257, '7');
    struct Case {
        std::string text;
        std::size_t len;
        bool expected;
    } cases[] = {
        {"", 0, true},     {"0123456789", 0, true}, {d256, 0, true}, {d257, 0, false},
        {"12a", 0, false}, {"123a", 3, true},       {"12 ", 0, false}, {"-1", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDigitString(c.text.c_str(), c.len), c.expected) << c.text.size() << " " << c.text.substr(0, 8);
        // Widening byte by byte is right because the cases are plain ASCII.
        std::u16string wide(c.text.begin(), c.text.end());
        EXPECT_EQ(IsDigitStringW(wide.c_str(), c.len), c.expected);
    }
    EXPECT_FALSE(IsDigitStringW(u"\xFF11", 0));  // a full-width digit is not an ASCII digit
}

}  // namespace
