// String tables written by the Python fixture writer, loaded from a pack.
#include <plat/debug.h>
#include <plat/text.h>
#include <protocol/packs.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "CData.h"
#include "CPackSysMan.h"
#include "CStringMan.h"
#include "Common/CException.h"
#include "pack_fixture.h"

namespace {

// Loads string tables from a pack through CStringMan and compares what GetStringA returns or
// throws with expected CP949 bytes. SetUp opens the pack first, because the later Load calls name
// entries such as Etc/RyLang without being handed packs_. Tests then call SetLanguage, load, and
// look up, in that order, since SetLanguage empties the tables. Two tests go round the pack with
// LoadFromBuffer, to feed cut or hand-written bytes.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Literals here are UTF-8 while GetStringA gives CP949, so Korean expectations must be converted
// before comparing; plain ASCII is the same in both.
std::string Cp(const char* utf8) { return plat::Utf8ToCp949(utf8); }

class StringTableTest : public ::testing::Test {
protected:
    void SetUp() override { packs_.Open((PackFixtureDir() + "/Ry").c_str(), proto::packs::INDEX_KEY_FOUNDATION); }
    // The message of the CAppException that GetStringA raises, or "" when it returns.
    std::string Error(const std::string& cat, const std::string& key) {
        // The returned text is dropped, so "" means only that nothing was thrown, whether the
        // key's text is empty or not.
        try {
            strings_.GetStringA(cat, key);
        } catch (const CAppException& e) {
            return e.GetMessage();
        }
        return "";
    }
    CPackSysMan packs_;
    CStringMan strings_;
};

TEST_F(StringTableTest, KoreanTextsMatchThePythonCodec) {
    strings_.SetLanguage(1042, 0);
    strings_.Load("Etc/RyLang");
    std::ifstream f(PackFixtureDir() + "/expected_strings.txt");
    std::string line;
    int rows = 0;
    while (std::getline(f, line)) {
        // A row is category, key and text, each in hex, split by tabs. Hex keeps a tab or line
        // feed inside a text from breaking the row: 4F6B is "Ok".
        std::istringstream row(line);
        std::string cat, key, text;
        std::getline(row, cat, '\t');
        std::getline(row, key, '\t');
        std::getline(row, text);
        EXPECT_EQ(strings_.GetStringA(FromHex(cat), FromHex(key)), FromHex(text)) << line;
        ++rows;
    }
    // Without this count a fixture file that fails to open would pass, as the loop would never
    // run.
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(GetStringText("Common", "Ok"), Cp("확인"));
}

TEST_F(StringTableTest, LanguageChoice) {
    struct Case {
        std::uint16_t preferred, fallback;
        const char* key;
        const char* text;  // UTF-8
    };
    // TwoEnglish shows the two rules side by side: the same pair of texts gives "first" when 1033
    // is preferred and "second" when 1033 is only the fallback.
    const Case cases[] = {
        {1042, 0, "Ok", "확인"},              // preferred text after another language's
        {1042, 0, "Cancel", "취소"},          // and before it
        {1042, 0, "EnglishOnly", ""},         // no fallback: empty
        {1042, 1033, "EnglishOnly", "Only English"},
        {1042, 1033, "TwoEnglish", "second"}, // the last fallback text
        {1042, 1033, "TwoKorean", "첫째"},     // the first preferred text
        {1033, 0, "Ok", "OK"},
        {1033, 0, "TwoEnglish", "first"},
        {1033, 1042, "Lines", "a\r\nb"},
        {1041, 0, "Ok", ""},
    };
    for (const Case& c : cases) {
        strings_.SetLanguage(c.preferred, c.fallback);
        // SetLanguage has just emptied the tables, so each case must load again before it looks
        // anything up.
        strings_.Load("Etc/RyLang");
        EXPECT_EQ(strings_.GetStringA("Common", c.key), Cp(c.text)) << c.preferred << "/" << c.fallback << " " << c.key;
    }
    strings_.SetLanguage(1042, 1042);
    EXPECT_EQ(strings_.GetFallbackLanguage(), 0) << "a fallback equal to the preferred language is none";
}

TEST_F(StringTableTest, MissingCategoryAndKeyThrowTheirTexts) {
    strings_.SetLanguage(1042, 0);
    strings_.Load("Etc/RyLang");
    EXPECT_EQ(Error("Common", "Nope"), "CStringMan::GetStringA() | Can't find a specified string key.");
    EXPECT_EQ(Error("Nowhere", "Ok"), "CStringMan::GetStringA() | Can't find a specified category: Nowhere");
    EXPECT_EQ(Error("common", "Ok"), "CStringMan::GetStringA() | Can't find a specified category: common")
        << "categories compare exactly";
    // Error gives "" only when GetStringA returns, which tells an empty text from a missing key.
    EXPECT_EQ(Error("Common", "Empty"), "") << "a key without texts exists with the empty text";
}

TEST_F(StringTableTest, LaterLoadsAddAndOverwrite) {
    strings_.SetLanguage(1042, 0);
    strings_.Load("Etc/RyLang");
    strings_.Load("Etc/RyLangUpdate");  // stored scrambled in the pack
    // Within one table the first preferred text wins, but a table loaded later replaces the text
    // of an earlier one. Cancel below keeps its text from the first load.
    EXPECT_EQ(strings_.GetStringA("Common", "Ok"), Cp("좋아요"));
    EXPECT_EQ(strings_.GetStringA("Common", "Cancel"), Cp("취소"));
    EXPECT_EQ(strings_.GetStringA("Common", "New"), Cp("새것"));
    EXPECT_EQ(strings_.GetStringA("Extra", "One"), "");
    // The pair is the same as before, so it is the call itself that empties the tables, not a
    // different value.
    strings_.SetLanguage(1042, 0);
    EXPECT_NE(Error("Common", "Ok"), "") << "changing the language empties the tables";
}

TEST_F(StringTableTest, ForeignOrOtherVersionLoadsNothing) {
    strings_.SetLanguage(1042, 0);
    strings_.Load("Etc/RyLangV2");
    strings_.Load("_first");
    strings_.Load("no/such/entry");
    // The message must be about the category: had any of the three loads added "Common", the
    // complaint would be about the key or there would be none.
    EXPECT_NE(Error("Common", "Ok").find("category"), std::string::npos);
}

TEST_F(StringTableTest, TruncatedTablesAreRefusedWhole) {
    CData data;
    ASSERT_EQ(data.Load("Etc/RyLangUpdate"), 1);
    const std::vector<std::uint8_t> table(data.GetBuffer(), data.GetBuffer() + data.GetSize());
    strings_.SetLanguage(1042, 0);
    strings_.Load("Etc/RyLang");
    std::string trace;
    plat::SetDebugSink([&](std::string_view t) { trace += t; });
    // Tries each proper prefix, from 0 bytes to one short of the whole. The update would turn "Ok"
    // into another text, so a cut that was partly applied before being refused shows up at once.
    for (std::size_t cut = 0; cut < table.size(); ++cut) {
        std::vector<std::uint8_t> part(table.begin(), table.begin() + cut);
        EXPECT_FALSE(strings_.LoadFromBuffer(part.data(), part.size())) << cut;
        ASSERT_EQ(strings_.GetStringA("Common", "Ok"), Cp("확인")) << "nothing taken from a cut at " << cut;
    }
    plat::SetDebugSink({});
    EXPECT_NE(trace.find("string table refused"), std::string::npos);
    EXPECT_TRUE(strings_.LoadFromBuffer(table.data(), table.size()));
    EXPECT_EQ(strings_.GetStringA("Common", "Ok"), Cp("좋아요"));
}

TEST_F(StringTableTest, OddByteLengthUsesWholeCharactersAndSkipsAll) {
    strings_.SetLanguage(1042, 0);
    // Hand-written: one category "C", key "k" with a 3-byte Korean text (one unit and a spare
    // byte) and then an English text; key "n" after it must still be found.
    const std::uint8_t istf[] = {
        'I', 'S', 'T', 'F', 1, 9, 9, 9,    // version byte 1; the other three are not examined
        0, 0,                              // no head block
        1, 0,                              // one category
        1, 0, 'C', 2, 0,                   // "C", two keys
        1, 0, 'k', 0x12, 0x04, 3, 0, 0x00, 0xAC, 0x41, 0x09, 0x04, 0, 0, 0, 0,
        1, 0, 'n', 0x12, 0x04, 2, 0, 'x', 0, 0, 0,
    };
    ASSERT_TRUE(strings_.LoadFromBuffer(istf, sizeof istf));
    // Numbers are little-endian, so 0x12, 0x04 is 1042. The length 3 counts bytes: 00 AC forms
    // U+AC00, and the spare 0x41 adds no character.
    EXPECT_EQ(strings_.GetStringA("C", "k"), Cp("가"));
    // Skipping 2 bytes instead of 3 would take 0x41, 0x09 as the next language and put everything
    // after it out of step, so "n" would not be found.
    EXPECT_EQ(strings_.GetStringA("C", "n"), "x");
}

}  // namespace
