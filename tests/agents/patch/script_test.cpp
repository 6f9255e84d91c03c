/*
 * Checks the text and file handling around patch scripts, from splitting a line into tokens up to
 * saving and reloading a whole script. The early tests feed strings straight to the tokenizer and
 * to a single Get action. Those built on the fixture give a CPatch a temporary working directory,
 * and scripts, patch info and path lookups then resolve against it. An action's state number runs
 * through many of them, since it decides what is written back and how much space the action still
 * counts for.
 */
#include "CGetAction.h"
#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "CTokenizer.h"
#include "CommandLine.h"
#include "Errors.h"
#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

// Exclamation marks act as quotes: they keep blanks inside a token, allow an empty token, and may
// touch, so !a!!b! gives a and b. An opening quote in the middle of a word, or one left unclosed,
// fails the line.
TEST(Tokenizer, SplitsOnBlanksAndQuotes) {
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
        bool ok;
    } cases[] = {
        {"Get !a b! !c! 120 4660 -1", {"Get", "a b", "c", "120", "4660", "-1"}, true},
        {"  \tRestart  ", {"Restart"}, true},
        {"", {}, true},
        {"Erase !!", {"Erase", ""}, true},
        {"Erase !x", {"Erase"}, false},
        {"Move !a!!b!", {"Move", "a", "b"}, true},
        {"Erase ab!c", {}, false},
    };
    for (auto& c : cases) {
        std::vector<std::string> tokens;
        EXPECT_EQ(TokenizeScriptLine(c.line, tokens), c.ok) << c.line;
        // Tokens are compared only on success, so the lists in the failing rows promise nothing
        // about what is left in the output.
        if (c.ok) {
            EXPECT_EQ(tokens, c.tokens) << c.line;
        }
    }
}

// Next returns whether another token follows, not whether it delivered one. The last token arrives
// together with false, so a loop that stops on false before using the token would lose it.
// Trailing blanks do not count as more.
TEST(Tokenizer, SetAndNextReportWhetherMoreFollow) {
    CTokenizer t;
    ASSERT_TRUE(t.Set("  a !b c!  ", " ", '!'));
    std::string tok;
    EXPECT_TRUE(t.Next(tok));
    EXPECT_EQ(tok, "a");
    EXPECT_FALSE(t.Next(tok));
    EXPECT_EQ(tok, "b c");
    EXPECT_FALSE(t.Set("   ", " ", '!'));
}

TEST(GetLine, ParsesAndFormatsBackTheSameLine) {
    CGetAction get;
    ASSERT_TRUE(get.Parse("Get !a b! !c! 120 4660 -1"));
    EXPECT_EQ(get.RemotePath(), "a b");
    EXPECT_EQ(get.LocalPath(), "c");
    EXPECT_EQ(get.Size(), 120);
    EXPECT_EQ(get.Crc(), 4660u);
    EXPECT_EQ(get.GetState(), -1);
    std::string out;
    get.Format(out);
    EXPECT_EQ(out, "Get !a b! !c! 120 4660 -1\n");
}

// State -2 stands for "not given" and is left out by Format, whereas the default size and checksum
// are written out.
TEST(GetLine, MissingTrailingFieldsKeepTheirDefaults) {
    CGetAction get;
    ASSERT_TRUE(get.Parse("Get !r! !l!"));
    EXPECT_EQ(get.Size(), -1);
    EXPECT_EQ(get.Crc(), 4294967295u);
    EXPECT_EQ(get.GetState(), -2);
    std::string out;
    get.Format(out);
    EXPECT_EQ(out, "Get !r! !l! -1 4294967295\n");
}

// Covers missing paths, an empty remote path, non-numeric or negative checksum fields, an
// unaccepted state (2) and surplus tokens.
TEST(GetLine, MalformedLinesAreRefused) {
    for (const char* line : {"Get", "Get !r!", "Get !r! !l! ten", "Get !r! !l! 1 70000x", "Get !r! !l! 1 2 5",
                             "Get !r! !l! 1 2 -1 extra", "Get !r! !l! 1 -3", "Get !! !l!"}) {
        CGetAction get;
        EXPECT_FALSE(get.Parse(line)) << line;
    }
}

// With size 1000, the default state and state 20 count in full, while state 10 weighs nothing.
TEST(GetLine, WeightFollowsTheState) {
    CGetAction get;
    ASSERT_TRUE(get.Parse("Get !r! !l! 1000 1"));
    EXPECT_EQ(get.Weight(), 1000);
    std::int64_t lasting = 0, peak = 0;
    get.SpaceNeed(lasting, peak);
    EXPECT_EQ(lasting, 1000);
    EXPECT_EQ(peak, 1000);
    ASSERT_TRUE(get.Parse("Get !r! !l! 1000 1 10"));
    EXPECT_EQ(get.Weight(), 0);
    ASSERT_TRUE(get.Parse("Get !r! !l! 1000 1 20"));
    EXPECT_EQ(get.Weight(), 1000);
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override { patch_.SetWorkingDirectory(dir_.path()); }
    // Declared before patch_, so the directory object is destroyed after the CPatch that points at
    // it.
    TempDir dir_;
    CPatch patch_;
};

TEST_F(ScriptTest, LinesEndWithCrLfOrCrLfAndCommentsAndBlanksAreSkipped) {
    CPatchScript s(&patch_);
    ASSERT_TRUE(s.Parse("; comment\r\nGet !a! !b!\rGet !c! !d! 5 6 10\n\n   \r\nGet !e! !f!"));
    ASSERT_EQ(s.GetCount(), 3u);
    // The unchecked cast holds because all three parsed lines are Get actions; the count assertion
    // above guards the index.
    EXPECT_EQ(static_cast<CGetAction*>(s.GetAction(2))->LocalPath(), "f");
    EXPECT_EQ(s.FormatAll(), "Get !a! !b! -1 4294967295\nGet !c! !d! 5 6 10\nGet !e! !f! -1 4294967295\n");
}

// Parsing stops at the first bad line: the action before it is kept and the valid one after it is
// never added.
TEST_F(ScriptTest, KeywordsAreMatchedExactlyAndEarlierActionsStay) {
    CPatchScript s(&patch_);
    EXPECT_FALSE(s.Parse("Get !a! !b!\nget !c! !d!\nGet !e! !f!\n"));
    EXPECT_EQ(s.GetCount(), 1u);
    CPatchScript t(&patch_);
    EXPECT_FALSE(t.Parse("Fetch !a!\n"));
}

// The limit applies to the whole line, not the name: 1030 + 10 characters is refused, 1013 + 10 =
// 1023 passes.
TEST_F(ScriptTest, OverlongLineIsRefused) {
    CPatchScript s(&patch_);
    std::string name(1030, 'x');
    EXPECT_FALSE(s.Parse("Get !" + name + "! !b!\n"));
    CPatchScript t(&patch_);
    std::string ok(1013, 'x');
    EXPECT_TRUE(t.Parse("Get !" + ok + "! !b!\n"));  // 1023 characters exactly
}

TEST_F(ScriptTest, SaveWritesStatesAndLoadResumesThem) {
    CPatchScript s(&patch_);
    ASSERT_TRUE(s.Parse("Get !a! !b! 10 20\nGet !c! !d! 30 40 -1\n"));
    fs::create_directories(dir_ / "Patch");
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadFile(dir_ / "Patch/Script"), "Get !a! !b! 10 20\nGet !c! !d! 30 40 -1\n");
    CPatchScript r(&patch_);
    ASSERT_TRUE(r.Load());
    ASSERT_EQ(r.GetCount(), 2u);
    // The first line was saved without a state, so it comes back as the default -2.
    EXPECT_EQ(r.GetAction(0)->GetState(), -2);
    EXPECT_EQ(r.GetAction(1)->GetState(), -1);
    EXPECT_FALSE(fs::exists(dir_ / "Patch/Script.new"));
}

// A valid first line does not rescue the load when a later one has an unclosed quote.
TEST_F(ScriptTest, MissingOrBrokenScriptDoesNotLoad) {
    CPatchScript s(&patch_);
    EXPECT_FALSE(s.Load());
    WriteFile(dir_ / "Patch/Script", "Get !a! !b! 1 2 -1\nGet !unterminated\n");
    CPatchScript t(&patch_);
    EXPECT_FALSE(t.Load());
}

// The action in state -1 adds nothing, which is why 3000 is absent from the sum.
TEST_F(ScriptTest, SpaceNeedIsTheLargestRunningSumTimesOnePointTwo) {
    CPatchScript s(&patch_);
    ASSERT_TRUE(s.Parse("Get !a! !a! 1000 1\nGet !b! !b! 3000 1 -1\nGet !c! !c! 5000 1 20\n"));
    EXPECT_EQ(s.SpaceNeed(), 7200);  // (1000 + 5000) x 1.2
    // As a float, 1.2 is about 1.20000005, giving roughly 120000004.8. Floats of this magnitude
    // are 8 apart, so the product rounds to 120000008.
    CPatchScript big(&patch_);
    ASSERT_TRUE(big.Parse("Get !a! !a! 100000000 1\n"));
    // Single precision, as the scripts' authors have it: not 120000000.
    EXPECT_EQ(big.SpaceNeed(), 120000008);
    CPatchScript none(&patch_);
    EXPECT_EQ(none.SpaceNeed(), 0);
}

TEST_F(ScriptTest, PatchInfoFromThePythonWriter) {
    MakePatchInfo(dir_.path(), {"http://a.example/x", "http://b.example"}, 7, 300, "Game.exe -go", "Game.exe", "Data");
    CPatchInfo info;
    info.Load(patch_);
    EXPECT_EQ(info.m_nFirstFolder, 7);
    // 300 does not fit in one byte, so a reader that took only the low byte would fail here.
    EXPECT_EQ(info.m_nSecondFolder, 300);
    EXPECT_EQ(info.m_vServerUrls, (std::vector<std::string>{"http://a.example/x", "http://b.example"}));
    EXPECT_EQ(info.m_sCommandLine, "Game.exe -go");
    EXPECT_EQ(info.m_sProgramPath, "Game.exe");
    EXPECT_EQ(info.m_sDataPath, "Data");
    EXPECT_TRUE(info.m_sChosenUrl.empty());
}

TEST_F(ScriptTest, PatchInfoOneByteShortFailsALongerOneIsRead) {
    MakePatchInfo(dir_.path(), {"http://a"}, 1, 2, "", "", "", 67077);
    CPatchInfo info;
    try {
        info.Load(patch_);
        // Without this, a Load that wrongly succeeded would skip the catch block and pass
        // unnoticed.
        FAIL();
    } catch (Win32Error& e) {
        EXPECT_EQ(e.Code(), 0);
        EXPECT_EQ(e.Detail(), "Patch\\Info File Size Mismatch.\r\n");
    }
    MakePatchInfo(dir_.path(), {"http://a"}, 1, 2, "", "", "", 70000);
    // Reusing the same object also shows that the failed attempt leaves no extra URL behind.
    info.Load(patch_);
    EXPECT_EQ(info.m_vServerUrls.size(), 1u);
}

// Here the code is the system's errno, unlike the size mismatch, which reports 0.
TEST_F(ScriptTest, MissingPatchInfoNamesTheFile) {
    CPatchInfo info;
    try {
        info.Load(patch_);
        FAIL();
    } catch (Win32Error& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_EQ(e.Detail(), "File Name: " + (dir_ / "Patch/Info") + "\r\n");
    }
}

TEST_F(ScriptTest, FullPathsStayInsideTheWorkingDirectory) {
    fs::create_directories(dir_ / "Data");
    WriteFile(dir_ / "Data/Map.PAK", "x");
    EXPECT_EQ(patch_.GetFullPath("Patch\\Info"), dir_ / "Patch/Info");
    // Lookup ignores case and returns the spelling found on disk; names that do not exist keep the
    // spelling given.
    EXPECT_EQ(patch_.GetFullPath("data\\map.pak"), dir_ / "Data/Map.PAK");
    EXPECT_EQ(patch_.GetFullPath("./a/./b"), dir_ / "a/b");
    // The link makes out/passwd look local while leading outside, so checking the text for ".."
    // alone would not catch it.
    fs::create_symlink("/etc", dir_ / "out");
    for (const char* bad : {"..\\x", "a/../../x", "/etc/passwd", "C:\\Windows\\x.dll", "c:x", "\\\\server\\share",
                            "out/passwd", ""}) {
        EXPECT_THROW(patch_.GetFullPath(bad), Win32Error) << bad;
    }
}

// Backslashes are special only before a double quote: a pair becomes one and the quote still
// groups, while a single one makes the quote literal. Elsewhere they stay as they are, so a\b\\c
// is unchanged. Empty quotes yield one empty argument, blanks alone yield none.
TEST(CommandLine, SplitsLikeTheOriginalPlatform) {
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"Game.exe -a  b", {"Game.exe", "-a", "b"}},
        {"\"C:\\Program Files\\G.exe\" \"x y\"", {"C:\\Program Files\\G.exe", "x y"}},
        {"a\\\\\"b c\" d", {"a\\b c", "d"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\b\\\\c", {"a\\b\\\\c"}},
        {"\"\"", {""}},
        {"   ", {}},
    };
    for (auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
