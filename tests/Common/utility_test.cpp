/*
 * Checks the text, trace, file, user id, code page, rights and rectangle helpers, mostly with
 * tables of inputs and exact expected results. Output meant for the debugger is caught by a sink
 * installed for the length of a test, which keeps the pieces apart so that their sizes can be
 * checked. Korean samples are given as raw cp949 bytes, and one test ties those bytes to the
 * converter. Tests that change process-wide state, such as the sink, the working folder or the
 * clock, put it back themselves.
 */
#include "Common/Utility.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "Common/CDebugOutput.h"
#include "Common/CTimeStamp.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/text.h"
#include "plat/thread.h"

namespace {

// Bytes as Python's cp949 codec writes them ("가".encode("cp949") and so on).
const std::string kGa = "\xB0\xA1";    // 가, first syllable of the block
const std::string kHing = "\xC8\xFE";  // 힝, last syllable of the block
const std::string kNa = "\xB3\xAA";    // 나
const std::string kGag = "\x81\x41";   // 갂, an extended syllable whose trail byte is "A"

// Captures the debugger output for the lifetime of the object.
class DebugCapture {
public:
    // The sink holds a pointer to this object, so the destructor must put the old one back before
    // the pieces go away.
    DebugCapture() : m_previous(plat::SetDebugSink([this](std::string_view s) { pieces.emplace_back(s); })) {}
    ~DebugCapture() { plat::SetDebugSink(m_previous); }
    std::string All() const {
        std::string s;
        for (const auto& p : pieces) s += p;
        return s;
    }
    std::vector<std::string> pieces;

private:
    // Declared after pieces on purpose of order: members are built in declaration order, so the
    // vector exists before the sink that fills it is installed.
    plat::DebugSink m_previous;
};

TEST(StrFormat, FormatsLikePrintfWithoutALengthLimit) {
    std::string out = "old contents";
    StrFormat(out, "%d-%s-%c-%05.1f", -12, "ab", 'z', 3.14159);
    EXPECT_EQ(out, "-12-ab-z-003.1");
    const char* volatile none = nullptr;  // hidden from the compiler's own format check
    StrFormat(out, "[%s]", none);  // what the standard formatter writes for a null text
    EXPECT_EQ(out, "[(null)]");
    // 100000 characters plus the two brackets give 100002.
    const std::string big(100000, 'x');
    StrFormat(out, "<%s>", big.c_str());
    EXPECT_EQ(out.size(), 100002u);
    StrFormat(out, "%f", DBL_MAX);
    EXPECT_EQ(out.size(), 316u);  // 309 digits, the point and six decimals
    StrFormat(out, "%zu %lld %a", std::size_t{5}, -5LL, 1.0);
    EXPECT_EQ(out, "5 -5 0x1p+0");
    StrFormat(out, "%s", "");
    EXPECT_EQ(out, "");
}

TEST(DebugOutput, LongTextsReachTheDebuggerInPiecesOf510) {
    DebugCapture cap;
    CDebugOutput out;
    // 2000 bytes split into three pieces of 510 (1530) and a rest of 470.
    const std::string text(2000, 'a');
    out.WriteText(text.c_str());
    ASSERT_EQ(cap.pieces.size(), 4u);
    EXPECT_EQ(cap.pieces[0].size(), 510u);
    EXPECT_EQ(cap.pieces[1].size(), 510u);
    EXPECT_EQ(cap.pieces[2].size(), 510u);
    EXPECT_EQ(cap.pieces[3].size(), 470u);
    EXPECT_EQ(cap.All(), text);
}

TEST(DebugOutput, LineFeedsGetCarriageReturnsAndAPieceNeverSplitsThePair) {
    DebugCapture cap;
    CDebugOutput out;
    // The line feed is the 510th byte and grows to two. The first piece therefore ends up 511
    // long, one over the usual size, rather than leaving the "\n" to the next piece.
    std::string text(509, 'b');
    text += "\nc";
    out.WriteText(text.c_str());
    ASSERT_EQ(cap.pieces.size(), 2u);
    EXPECT_EQ(cap.pieces[0], std::string(509, 'b') + "\r\n");
    EXPECT_EQ(cap.pieces[1], "c");
}

TEST(DebugOutput, TypedWritersAndTheStreamForm) {
    std::ostringstream os;
    CDebugOutput out(&os);
    out.WriteText(nullptr).WriteText(" ").WriteHex(0xBEEF).WriteText(" ").WriteInt(-7).WriteText(" ");
    out.WritePointer(reinterpret_cast<void*>(0x7F00DEADBEEF)).WriteString(std::string(" s\n"));
    EXPECT_EQ(os.str(), "(NULL) 0xBEEF -7 $7F00DEADBEEF s\n");  // a stream gets the text whole
}

TEST(Trace, LinesCarryTheThreadIdAndTheirMark) {
    DebugCapture cap;
    TraceInfo("MTUDP cleaning up.\n");
    TraceError("MTUDP::TryRead() errorcode:%d", 10054);
    // The id is left-aligned and padded to 8 columns. A line feed in the message itself passes
    // unchanged, and "\r\n" is added after it, so the first line ends in "\n\r\n".
    const std::string id = StrFormat("%-8d", static_cast<int>(plat::CurrentThreadId()));
    EXPECT_EQ(cap.All(), id + " * MTUDP cleaning up.\n\r\n" + id + " ! MTUDP::TryRead() errorcode:10054\r\n");
}

TEST(SimpleFileOut, AppendsAtMost511BytesToTheFileInTheWorkingFolder) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vy_sfo_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The file name is relative, so the test moves the whole process into a fresh folder. It must
    // move back before that folder is removed.
    const fs::path old = fs::current_path();
    fs::current_path(tmpl);
    SimpleFileOut("Request to send too long udp packet");
    // Of 600 bytes 511 arrive, directly after the first text: nothing is written between two
    // calls.
    SimpleFileOut("%s", std::string(600, 'y').c_str());
    std::ifstream in("SimpleFileOut.txt", std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    fs::current_path(old);
    fs::remove_all(tmpl);
    EXPECT_EQ(body, "Request to send too long udp packet" + std::string(511, 'y'));
}

TEST(LastError, TextJoinsCodeAndSystemText) {
    plat::SetLastErrorCode(2);
    std::string out;
    GetLastErrorText(out);
    EXPECT_EQ(out, "2:No such file or directory\r\n");
}

struct IdCase {
    const char* name;
    std::string id;
    bool valid;
};

TEST(UserId, Rules) {
    // Length counts bytes, 4 to 12, so two syllables alone (4 bytes) pass. The accepted lead bytes
    // run from 0xB0 to 0xC8, the leads of the two end syllables. Some literals are split before
    // "c" because the compiler would otherwise read it as another hex digit of the escape.
    const IdCase cases[] = {
        {"three bytes", "abc", false},
        {"four letters", "abcd", true},
        {"twelve bytes", "abcdefgh1234", true},
        {"thirteen bytes", "abcdefgh12345", false},
        {"underscore", "ab_cd", false},
        {"blank", "ab cd", false},
        {"two syllables and two letters", kGa + kNa + "ab", true},
        {"first and last syllable of the block", kGa + kHing, true},
        {"ends in a lone high byte", "abcd\xB0", false},
        {"ends in 0x80", "abc\x80", false},
        {"syllable outside the block", "ab" + kGag + "c", false},
        {"lead byte below the block", "ab\xAF\xFE", false},
        {"lead byte above the block", "ab\xC9\xA1", false},
        {"pair hiding an apostrophe", "ab\xB1\x27" "c", false},
        {"pair hiding a blank", "ab\xB1\x20" "c", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUserId(c.id.c_str()), c.valid) << c.name;
    EXPECT_FALSE(IsValidUserId(nullptr));
}

TEST(UserId, SyllableBytesAreWhatTheCodePageMakesOfThem) {
    EXPECT_EQ(plat::Utf8ToCp949("가"), kGa);
    EXPECT_EQ(plat::Utf8ToCp949("힝"), kHing);
    EXPECT_EQ(plat::Utf8ToCp949("나"), kNa);
    EXPECT_EQ(plat::Utf8ToCp949("갂"), kGag);
}

struct LeadingCase {
    const char* text;
    bool ok;
    const char* id;
};

// An id needs a delimiter after it and at most 12 bytes before it: 12 letters and a comma pass, 13
// letters and a blank fail. A delimiter in first place counts as success with an empty id.
TEST(UserId, ParseLeadingId) {
    const LeadingCase cases[] = {
        {"abcdefgh rest of line", true, "abcdefgh"},
        {"abcdefgh", false, ""},
        {"abcdefghijklm next", false, ""},
        {"abcdefghijkl,x", true, "abcdefghijkl"},
        {"id:text", true, "id"},
        {"id\ttext", true, "id"},
        {"id\ntext", true, "id"},
        {" leading", true, ""},
    };
    for (const auto& c : cases) {
        char buf[13];
        // The filler shows that the function writes the terminator itself, also on failure, where
        // the buffer must hold an empty text. 13 bytes are 12 for the id and one for the
        // terminator.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(ParseLeadingId(buf, c.text), c.ok) << c.text;
        EXPECT_STREQ(buf, c.id) << c.text;
    }
}

TEST(CodePage, StrLowerDBCSLeavesDoubleByteCharactersAlone) {
    // The trail byte of kGag is 0x41, the same as "A". Lowering byte by byte would turn it into
    // 0x61 and so change the character.
    const std::string src = "ABC" + kGag + "Z" + kGa + "q";
    char dst[32];
    StrLowerDBCS(dst, src.c_str());
    EXPECT_EQ(std::string(dst), "abc" + kGag + "z" + kGa + "q");
    // The lead byte has no trail byte here; taking the terminator for one would carry the loop
    // past the end of the text.
    StrLowerDBCS(dst, "X\xB0");  // a lead byte right before the terminator
    EXPECT_EQ(std::string(dst), "x\xB0");
}

TEST(CodePage, MbToWide) {
    const std::string text = "A" + kGa + kGag;  // three characters in five bytes
    char16_t wide[8];
    // With the buffer prefilled, a zero at index 3 can only come from the call, although the
    // returned count of 3 leaves the terminator out.
    std::fill(std::begin(wide), std::end(wide), u'#');
    EXPECT_EQ(MbToWide(wide, 8, text.c_str(), 5), 3);
    EXPECT_EQ(std::u16string(wide, 4), (std::u16string{u'A', 0xAC00, 0xAC02, 0}));
    EXPECT_EQ(MbToWide(wide, 8, text.c_str(), -1), 4);  // the terminator counts
    EXPECT_EQ(wide[3], 0);
    wide[0] = u'#';
    EXPECT_EQ(MbToWide(wide, 8, text.c_str(), 0), 0);
    EXPECT_EQ(wide[0], 0);
    // Room for 3 units means two characters and the terminator, so the third character is dropped
    // and 2 is returned.
    EXPECT_EQ(MbToWide(wide, 3, text.c_str(), 5), 2);  // cut, and still terminated in the buffer
    EXPECT_EQ(std::u16string(wide, 3), (std::u16string{u'A', 0xAC00, 0}));
}

TEST(Rights, TableAndBitForms) {
    const std::int32_t masks[28] = {0x8FF, 0x87B, 0x00B, 0x00B, 0x82B, 0x003, 0x00B, 0x00B, 0x700, 0x600,
                                    0x400, 0x600, 0x500, 0x400, 0x400, 0x83B, 0x833, 0x823, 0x833, 0x821,
                                    0x833, 0x833, 0x823, 0x823, 0x820, 0x020, 0x8E0, 0x800};
    // The result is the masked bits, not 0 or 1: code 2 with the full word gives 0x00B. 0x7FFFFFFF
    // is the largest word that still selects the table, since negative ones take the other form.
    for (int code = 0; code < 28; ++code) {
        EXPECT_EQ(HasRight(code, 0x7FFFFFFF), masks[code]) << code;
        EXPECT_EQ(HasRight(code, 0x001), masks[code] & 1) << code;
    }
    EXPECT_EQ(HasRight(28, 0x7FFFFFFF), 0);
    EXPECT_EQ(HasRight(-1, 0x7FFFFFFF), 0);
    EXPECT_EQ(HasRight(3, -1), 1 << 3);  // a negative word tests the code's own bit
    EXPECT_EQ(HasRight(31, -1), static_cast<std::int32_t>(0x80000000u));
    // This word is negative too, so bit 0 is tested, and it is clear in 0x80000000.
    EXPECT_EQ(HasRight(0, static_cast<std::int32_t>(0x80000000u)), 0);
    EXPECT_EQ(HasRight(40, -1), 0);
}

TEST(Rect, Intersection) {
    // Rectangles are x, y, width, height. In the second case the right edge is -10 + 30 = 20, so
    // the overlap is 20 wide from 0. No overlap gives all zeros. In the last case x + width
    // exceeds a 32-bit int, and the result must still be right.
    struct Case {
        CRect a, b, out;
    } cases[] = {
        {{0, 0, 800, 600}, {100, 50, 200, 100}, {100, 50, 200, 100}},
        {{0, 0, 800, 600}, {-10, -20, 30, 40}, {0, 0, 20, 20}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // touching edges do not overlap
        {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},
        {{5, 5, 0, 10}, {0, 0, 100, 100}, {0, 0, 0, 0}},
        {{0x7FFFFFF0, 0, 0x7FFFFFFF, 1}, {0x7FFFFFF8, 0, 100, 1}, {0x7FFFFFF8, 0, 100, 1}},
    };
    for (const auto& c : cases) {
        CRect r = c.a;
        RectIntersect(r, c.b);
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
                  (std::vector<int>{c.out.x, c.out.y, c.out.width, c.out.height}));
    }
}

TEST(TimeStamp, TakesTheLocalTimeAtConstruction) {
    // The third value is the day of the week and the fourth the day of the month: Friday, 8 March
    // 2024.
    plat::SetFakeLocalTime({2024, 3, 5, 8, 14, 30, 15, 250});
    const CTimeStamp ts;
    // The real clock is back before the checks, so the fields must have been stored by the
    // constructor.
    plat::UseRealClock();
    EXPECT_EQ(ts.m_time.wYear, 2024);
    EXPECT_EQ(ts.m_time.wMonth, 3);
    EXPECT_EQ(ts.m_time.wDayOfWeek, 5);
    EXPECT_EQ(ts.m_time.wDay, 8);
    EXPECT_EQ(ts.m_time.wHour, 14);
    EXPECT_EQ(ts.m_time.wMinute, 30);
    EXPECT_EQ(ts.m_time.wSecond, 15);
    EXPECT_EQ(ts.m_time.wMilliseconds, 250);
}

}  // namespace
