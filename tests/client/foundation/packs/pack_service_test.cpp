// The pack service against packs written by the Python pack builder.
#include <plat/debug.h>
#include <plat/settings.h>
#include <plat/text.h>
#include <protocol/packs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CData.h"
#include "CDataFile.h"
#include "CMemoryMappedFile.h"
#include "CPackSysMan.h"
#include "Common/CException.h"
#include "pack_fixture.h"

namespace {

// Opens generated packs through CPackSysMan and checks lookups, overriding, loading and the
// handling of damaged packs. Opening a pack unscrambles its index with the key passed in and lists
// its readable entries; Find then gives an entry's stored bytes, while CData::Load finds the same
// entry through the live service instance, unscrambles it and verifies its check value. The order
// of Open calls matters, as a name in a later pack wins over the same name in an earlier one. The
// end of the file covers the memory mapping below the service and the settings that can replace
// the index keys.
const std::uint32_t kKeyF = proto::packs::INDEX_KEY_FOUNDATION;
const std::uint32_t kKeyG = proto::packs::INDEX_KEY_GAME;
const std::uint32_t kKeyD = proto::packs::INDEX_KEY_DOWNLOAD;

// Pack names are stored as code page 949 bytes, so the UTF-8 literals have to be converted before
// they are looked up or compared.
std::string Cp(const char* utf8) { return plat::Utf8ToCp949(utf8); }

// Collects the trace lines written while it lives.
class TraceCapture {
public:
    TraceCapture() {
        plat::SetDebugSink([this](std::string_view t) { text_ += t; });
    }
    // Leaves no sink installed, so captures have to follow one another and not nest.
    ~TraceCapture() { plat::SetDebugSink({}); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

class PackServiceTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return PackFixtureDir() + "/" + name; }
    // The game pack is opened second so that its entries win over those of the first.
    void OpenStartupPacks() {
        packs_.Open(Path("Ry").c_str(), kKeyF);
        packs_.Open(Path("Kw/Kw").c_str(), kKeyG);
    }
    // Returns the bytes as the pack stores them, so a scrambled entry stays scrambled here. The
    // marker text tells a missing entry from an empty one.
    std::string Data(const char* name) {
        PackEntry e{};
        if (!packs_.Find(name, &e)) return "<missing>";
        return std::string(reinterpret_cast<const char*>(e.pData), e.dwSize);
    }
    // CData is not given packs_; it finds the service through the global instance. A failed check
    // value leaves this helper as an exception.
    std::string Load(const char* name) {
        CData data;
        if (!data.Load(name)) return "<missing>";
        return std::string(reinterpret_cast<const char*>(data.GetBuffer()), data.GetSize());
    }
    // The test framework builds a new fixture for each test, so each one starts with no pack open.
    CPackSysMan packs_;
};

TEST_F(PackServiceTest, InstanceLivesWithTheObject) {
    EXPECT_EQ(CPackSysMan::Instance(), &packs_);
    EXPECT_TRUE(CPackSysMan::HasInstance());
}

// A plain TEST, because the fixture would keep a service alive for the whole test.
TEST(PackServiceLifetime, InstanceIsNullOutsideTheObject) {
    EXPECT_FALSE(CPackSysMan::HasInstance());
    { CPackSysMan packs; EXPECT_TRUE(CPackSysMan::HasInstance()); }
    EXPECT_EQ(CPackSysMan::Instance(), nullptr);
    // Without a service the readers report failure and do not touch a null instance.
    CDataFile file("Etc/RyLang");
    EXPECT_FALSE(file.IsOpen());
    CData data;
    EXPECT_EQ(data.Load("Etc/RyLang"), 0);
}

TEST_F(PackServiceTest, FindsEntriesByNameWhateverTheCase) {
    OpenStartupPacks();
    struct Case {
        std::string asked;
        std::string stored;
    };
    const Case cases[] = {
        {"Etc/RyLang", "Etc/RyLang"},
        {"etc/rylang", "Etc/RyLang"},
        {"ETC/RYLANG", "Etc/RyLang"},
        {"_FIRST", "_first"},
        {"zeta", "Zeta"},
        {Cp("한글/그림"), Cp("한글/그림")},
        {Cp("ａｂ전각"), Cp("ＡＢ전각")},      // full-width letters fold through the code page
        {Cp("ωMEGA"), Cp("Ωmega")},           // so do Greek ones
        {std::string(127, 'X'), std::string(127, 'x')},
    };
    for (const Case& c : cases) {
        PackEntry e{};
        ASSERT_EQ(packs_.Find(c.asked.c_str(), &e), 1) << c.asked;
        // The entry carries the name as the pack spells it, not as the caller asked for it.
        EXPECT_EQ(std::string(e.szName), c.stored);
        EXPECT_EQ(packs_.HasEntry(c.asked.c_str()), 1);
    }
    EXPECT_EQ(Data(Cp("한글/그림").c_str()), Cp("한글 그림"));
    // Near misses: a prefix, one letter short, one too many, a trailing space. The search accepts
    // only whole names.
    for (const char* missing : {"", "Etc", "Etc/RyLan", "Etc/RyLangX", "Zeta ", "zz"}) {
        EXPECT_EQ(packs_.Find(missing, nullptr), 0) << missing;
    }
}

TEST_F(PackServiceTest, IndexOrderIsTheCaseFoldingOrder) {
    packs_.Open(Path("Ry").c_str(), kKeyF);
    // The builder sorted these; the order written by hand from the rule must match it.
    const std::vector<std::string> expected = {
        "_first", "alpha", "Beta", "Etc/RyLang", "Etc/RyLangUpdate", "Etc/RyLangV2", "Plain/Empty",
        "Scrambled/Corrupt", "Scrambled/Crc", "Scrambled/Empty", "Scrambled/NoCheck", "Scrambled/Plain",
        "Scrambled/Short", "Shadow/Shadow", std::string(127, 'x'), "Zeta", Cp("ＡＢ전각"), Cp("Ωmega"),
        Cp("한글/그림"),
    };
    // Stops here on a wrong count, since the loop indexes the expected list by the service's
    // count.
    ASSERT_EQ(packs_.GetEntryCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < packs_.GetEntryCount(); ++i) {
        EXPECT_EQ(std::string(packs_.GetEntryAt(i)->szName), expected[i]) << i;
        // Every entry is reachable by the binary search.
        EXPECT_EQ(packs_.HasEntry(expected[i].c_str()), 1) << i;
    }
    // Both ends out of range give null, so a caller may step until it gets one.
    EXPECT_EQ(packs_.GetEntryAt(-1), nullptr);
    EXPECT_EQ(packs_.GetEntryAt(packs_.GetEntryCount()), nullptr);
}

TEST_F(PackServiceTest, LaterPacksOverrideEarlierOnes) {
    OpenStartupPacks();
    // Only the size can be compared, as Find gives the scrambled bytes and scrambling keeps the
    // length. Load on the next line shows the text.
    EXPECT_EQ(Data("Shadow/Shadow").size(), std::strlen("shadow from Kw")) << "stored scrambled in Kw";
    EXPECT_EQ(Load("Shadow/Shadow"), "shadow from Kw");
    EXPECT_EQ(Load("Kw/Only"), "game pack entry");
    EXPECT_EQ(Load("Zeta"), "capital Z") << "entries only the older pack has stay visible";

    // Both copies are listed, the older one first.
    std::vector<int> shadows;
    for (int i = 0; i < packs_.GetEntryCount(); ++i) {
        if (std::string(packs_.GetEntryAt(i)->szName) == "Shadow/Shadow") shadows.push_back(i);
    }
    ASSERT_EQ(shadows.size(), 2u);
    // An overridden entry stays in the list with its own data. The older copy can be read directly
    // because it is stored plain; 14 is the length of the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packs_.GetEntryAt(shadows[0])->pData), 14), "shadow from Ry");

    // A downloaded pack (version 0) overrides both, whatever the case of its name.
    packs_.Open(Path("Shop1").c_str(), kKeyD);
    EXPECT_EQ(Load("Shadow/Shadow"), "shadow from Shop1");
    PackEntry e{};
    ASSERT_EQ(packs_.Find("shop/ball1", &e), 1);
    // A version 0 index has no check field, so the entry carries 0.
    EXPECT_EQ(e.dwCheck, 0u);
}

TEST_F(PackServiceTest, OpeningTheSameNameAgainDoesNothing) {
    packs_.Open(Path("Ry").c_str(), kKeyF);
    const int count = packs_.GetEntryCount();
    // The name alone decides. A second Open with another key neither reloads the pack nor drops
    // it, and one with the right key does not list its entries twice.
    packs_.Open(Path("Ry").c_str(), kKeyG);
    packs_.Open(Path("Ry").c_str(), kKeyF);
    EXPECT_EQ(packs_.GetEntryCount(), count);
}

// A wrong key turns the header into something the reader cannot accept. The pack is left out with
// a trace line, and no exception reaches the caller.
TEST_F(PackServiceTest, WrongIndexKeyRefusesThePack) {
    TraceCapture trace;
    packs_.Open(Path("Ry").c_str(), kKeyG);
    EXPECT_EQ(packs_.GetEntryCount(), 0);
    EXPECT_NE(trace.text().find("Ry.idx refused"), std::string::npos) << trace.text();
}

TEST_F(PackServiceTest, LoadsPlainAndScrambledEntries) {
    packs_.Open(Path("Ry").c_str(), kKeyF);
    // Three runs of all byte values and three more bytes make 771: 192 whole words and a tail of
    // three, so both parts of the unscrambler work on it.
    std::string table;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 256; ++i) table += static_cast<char>(i);
    }
    EXPECT_EQ(Load("Scrambled/Plain"), table + "xyz");
    std::string crc;
    // 50 times 14 characters and the final mark make 701 bytes, which leaves a tail of one.
    for (int i = 0; i < 50; ++i) crc += "checked entry ";
    EXPECT_EQ(Load("scrambled/crc"), crc + "!");
    EXPECT_EQ(Load("Scrambled/Short"), "ab");
    // An empty entry loads successfully with no bytes, which is different from the marker for a
    // missing one.
    EXPECT_EQ(Load("Scrambled/Empty"), "");
    EXPECT_EQ(Load("Plain/Empty"), "");
    EXPECT_EQ(Load("_first"), "underscore");
    EXPECT_EQ(Load("no/such/entry"), "<missing>");

    CData data;
    ASSERT_EQ(data.Load("ZETA"), 1);
    EXPECT_EQ(data.GetName(), "Zeta") << "the object takes the entry's own name";
    ASSERT_NE(data.GetBuffer(), nullptr);
    EXPECT_EQ(data.Unload(), 1);
    EXPECT_EQ(data.GetBuffer(), nullptr);
    EXPECT_EQ(data.GetSize(), 0);
    // A second Unload has nothing to release and says so with 0.
    EXPECT_EQ(data.Unload(), 0);
}

TEST_F(PackServiceTest, CorruptedEntryFailsItsCheck) {
    packs_.Open(Path("Ry").c_str(), kKeyF);
    CData data;
    try {
        data.Load("Scrambled/Corrupt");
        // Reached only if Load returns normally, so a load that passes or merely returns 0 fails
        // the test.
        FAIL() << "no exception";
    } catch (const CAppException& e) {
        EXPECT_EQ(e.GetMessage(), "Oskel-Tarrin-Vemmik's On-flow Algorithm Crashed!");
    }
    EXPECT_EQ(data.GetBuffer(), nullptr) << "no unverified bytes are kept";
    // The same object loads another entry after the exception, so a failed check must leave it in
    // a clean empty state.
    EXPECT_EQ(data.Load("Scrambled/NoCheck"), 1) << "the object stays usable";
}

TEST_F(PackServiceTest, CheckFieldRules) {
    packs_.Open(Path("checks").c_str(), kKeyF);
    struct Case {
        const char* name;
        // False covers both a 0 from Load and an exception; the cases do not tell these apart.
        bool passes;
    };
    // The value 1 is special: it lets a CRC of 0 or 1 through and refuses any other. Larger values
    // must match the CRC exactly.
    const Case cases[] = {
        {"check0", true},          // 0: no check
        {"check1crc0", true},      // 1 accepts a CRC of 0 ...
        {"check1crc1", true},      // ... and of 1
        {"check1other", false},
        {"checkexact", true},
        {"checkwrong", false},
        {"plainwithcheck", true},  // a plain entry is never checked
    };
    for (const Case& c : cases) {
        CData data;
        bool passed = false;
        try {
            passed = data.Load(c.name) == 1;
        } catch (const CAppException&) {
            passed = false;
        }
        EXPECT_EQ(passed, c.passes) << c.name;
    }
}

TEST_F(PackServiceTest, IndexesTheFormatCannotReadAreRefusedAsAWhole) {
    packs_.Open(Path("Kw/Kw").c_str(), kKeyG);
    // A good pack is opened first, so the count shows both that nothing is added and that nothing
    // already open is lost.
    const int before = packs_.GetEntryCount();
    struct Case {
        const char* pack;
        const char* reason;
    };
    // The last pack fails at its data file and not at its index. The mapping raises an exception
    // for that, which Open turns into a trace line.
    const Case cases[] = {
        {"zeroname", "0 bytes"},
        {"longname", "128 bytes"},
        {"version14", "version 14"},
        {"headeronly", "header"},
        {"emptyidd", "Can't create memory mapped file."},
    };
    for (const Case& c : cases) {
        // One capture per pack, so a reason found in the text belongs to this pack.
        TraceCapture trace;
        packs_.Open(Path(std::string("bad/") + c.pack).c_str(), kKeyF);
        EXPECT_EQ(packs_.GetEntryCount(), before) << c.pack;
        EXPECT_FALSE(packs_.HasEntry("a")) << c.pack << ": no entry of a refused index is kept";
        EXPECT_NE(trace.text().find(c.reason), std::string::npos) << c.pack << ": " << trace.text();
        EXPECT_NE(trace.text().find(" ! "), std::string::npos) << "an error trace line";
    }
    EXPECT_EQ(Load("Kw/Only"), "game pack entry") << "the packs already open are untouched";

    // Built after the loop's captures are gone. An absent pack is a normal case, unlike a damaged
    // one, so not even a trace line is expected.
    TraceCapture quiet;
    packs_.Open(Path("bad/noindex").c_str(), kKeyF);
    packs_.Open(Path("bad/nothing").c_str(), kKeyF);
    EXPECT_EQ(packs_.GetEntryCount(), before);
    EXPECT_EQ(quiet.text(), "") << "a missing pack is absent without a word";
}

// Unreadable entries are left out one by one; the rest of the pack opens.
TEST_F(PackServiceTest, OnlyTheUnreadableEntriesAreLeftOut) {
    struct Case {
        const char* pack;
        std::vector<std::string> listed;  // GetEntryAt order, names
        std::vector<std::string> missing;
        const char* trace;
    };
    // The last count is the largest 32-bit number with two records behind it, so the count cannot
    // be trusted for sizing memory or for looping without a look at the bytes left.
    const Case cases[] = {
        {"outside", {"a", "c"}, {"b"}, "1 entries lie outside the data file (first \"b\")"},
        {"offsetwrap", {"b"}, {"a"}, "outside the data file"},
        {"nulname", {"a", "b"}, {"azzz"}, "NUL byte"},
        {"truncated", {"a"}, {"b"}, "index ends inside entry 1 of 2"},
        {"truncatedname", {"a"}, {"b"}, "index ends inside entry 1 of 2"},
        {"hugecount", {"a", "b"}, {}, "index ends after 2 of 4294967295 entries"},
    };
    for (const Case& c : cases) {
        // A service of its own for each pack, since the packs reuse the names "a" and "b" and
        // would answer for one another.
        CPackSysMan packs;
        TraceCapture trace;
        packs.Open(Path(std::string("tolerated/") + c.pack).c_str(), kKeyF);
        EXPECT_NE(trace.text().find(c.trace), std::string::npos) << c.pack << ": " << trace.text();
        ASSERT_EQ(packs.GetEntryCount(), static_cast<int>(c.listed.size())) << c.pack;
        for (std::size_t i = 0; i < c.listed.size(); ++i) {
            EXPECT_EQ(packs.GetEntryAt(static_cast<int>(i))->szName, c.listed[i]) << c.pack;
            EXPECT_TRUE(packs.HasEntry(c.listed[i].c_str())) << c.pack << " " << c.listed[i];
        }
        for (const std::string& name : c.missing) EXPECT_FALSE(packs.HasEntry(name.c_str())) << c.pack << " " << name;
    }
    // The readable entries read their own bytes of "0123456789".
    CPackSysMan packs;
    packs.Open(Path("tolerated/outside").c_str(), kKeyF);
    CData data;
    ASSERT_TRUE(data.Load("c"));
    // Entry "c" still reads its own range although "b" before it was left out, so dropping a
    // record must not shift the offsets of later ones.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetBuffer()), data.GetSize()), "23");
}

// An entry left out of a newer pack does not hide the same name in an older one.
TEST_F(PackServiceTest, AnUnreadableEntryFallsBackToOlderPacks) {
    // The order matters: the pack with the readable "a" has to be the older one, or the lookup
    // would never meet the unreadable copy first.
    packs_.Open(Path("tolerated/truncated").c_str(), kKeyF);    // "a" -> "0"
    packs_.Open(Path("tolerated/offsetwrap").c_str(), kKeyF);   // "a" outside, "b" -> "12"
    EXPECT_EQ(Data("a"), "0");
    EXPECT_EQ(Data("b"), "12");
}

// Indexes written out of order or with a name twice (by the pack builder with sorting turned
// off) open whole; every lookup answers what the format's binary search answers, as the
// Python model of that search in make_fixtures.py computed it.
TEST_F(PackServiceTest, UnsortedAndDuplicatedIndexesAnswerAsTheirSearchDoes) {
    std::ifstream in(PackFixtureDir() + "/expected_lookups.txt");
    ASSERT_TRUE(in.good());
    // Each pack is opened at its first line in the file and kept for the later ones, together with
    // the trace its opening wrote.
    std::map<std::string, std::unique_ptr<CPackSysMan>> opened;
    std::map<std::string, std::string> traces;
    std::string line;
    int checked = 0, found = 0;
    while (std::getline(in, line)) {
        // A line holds the pack, the probed name and the expected bytes, split by tabs. A single
        // dash stands for a name that the search does not find.
        const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        const std::string pack = line.substr(0, t1), probe = line.substr(t1 + 1, t2 - t1 - 1),
                          want = line.substr(t2 + 1);
        auto& packs = opened[pack];
        if (!packs) {
            packs = std::make_unique<CPackSysMan>();
            // Limited to the opening, so that traces[pack] holds nothing from the lookups.
            TraceCapture trace;
            packs->Open(Path("tolerated/" + pack).c_str(), kKeyF);
            traces[pack] = trace.text();
        }
        PackEntry e{};
        const std::string got = packs->Find(probe.c_str(), &e)
                                    ? std::string(reinterpret_cast<const char*>(e.pData), e.dwSize)
                                    : "-";
        EXPECT_EQ(got, want) << pack << ": lookup of " << probe;
        ++checked;
        found += want != "-";
    }
    // These two guard against a file that is empty or holds only misses, which would let the loop
    // pass without proving much.
    EXPECT_GT(checked, 0);
    EXPECT_GT(found, 0);
    // Relies on the lookup file naming these packs: the subscript would otherwise create an empty
    // pointer.
    EXPECT_EQ(opened["unsorted"]->GetEntryCount(), 8) << "every entry is kept";
    EXPECT_STREQ(opened["unsorted"]->GetEntryAt(0)->szName, "m") << "listed in index order";
    EXPECT_EQ(opened["duplicate"]->GetEntryCount(), 6);
    EXPECT_NE(traces["unsorted"].find("entries out of order (first \"b\")"), std::string::npos) << traces["unsorted"];
    EXPECT_NE(traces["duplicate"].find("out of order"), std::string::npos) << traces["duplicate"];
    // "B" after "b" counts as the same name, and the remark gives the spelling of the later one.
    EXPECT_NE(traces["twice"].find("1 entries repeat the name before them (first \"B\")"), std::string::npos)
        << traces["twice"];
}

TEST_F(PackServiceTest, DataFileCursorReadsWithinTheEntry) {
    packs_.Open(Path("Ry").c_str(), kKeyF);
    CDataFile file("alpha");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 7u);
    EXPECT_EQ(file.GetKey(), 0u);
    // Zero-filled, so the seven bytes read are followed by a terminator when the buffer is
    // compared as a string.
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 3), 3u);
    // A read is all or nothing: with four bytes left, asking for five gives 0 and leaves the
    // cursor in place, so the exact read further down still works.
    EXPECT_EQ(file.Read(buf + 3, 5), 0u) << "one byte more than remains";
    // Adding the size to the cursor in 32 bits would give 3 + 0xFFFFFFFF = 2, which seems to lie
    // inside the entry.
    EXPECT_EQ(file.Read(buf + 3, 0xFFFFFFFFu), 0u) << "no wrap-around";
    EXPECT_EQ(file.Read(buf + 3, 4), 4u) << "exactly what remains";
    EXPECT_EQ(std::string(buf), "lower a");
    EXPECT_EQ(file.Close(), 1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Close(), 0);
    // One object can be opened again after a Close and after a failed Open.
    file.Open("nothing");
    EXPECT_FALSE(file.IsOpen());
    file.Open("Zeta");
    EXPECT_TRUE(file.IsOpen());
}

TEST(MemoryMappedFile, FailuresRaiseTheirTexts) {
    const std::string dir = PackFixtureDir();
    CMemoryMappedFile file;
    // With the flag set, a missing file gives null; without it the same file raises an exception.
    EXPECT_EQ(file.Open((dir + "/missing.idd").c_str(), true), nullptr);
    try {
        file.Open((dir + "/missing.idd").c_str(), false);
        FAIL();
    } catch (const CSysException& e) {
        // Only the start of the text is compared, because the system's own wording follows. The 2
        // is the error number for a missing file.
        EXPECT_EQ(e.GetMessage().rfind("Can't open a packing file.: (2) ", 0), 0u) << e.GetMessage();
    }
    try {
        // The flag excuses only a missing file. One that exists but is empty cannot be mapped and
        // raises an exception either way.
        file.Open((dir + "/bad/emptyidd.idd").c_str(), true);
        FAIL();
    } catch (const CSysException& e) {
        EXPECT_EQ(e.GetMessage().rfind("Can't create memory mapped file.", 0), 0u) << e.GetMessage();
    }
    // The same object maps a good file after the failures before it.
    const std::uint8_t* base = file.Open((dir + "/Ry.idd").c_str(), true);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(file.GetBase(), base);
    EXPECT_EQ(file.GetSize(), std::filesystem::file_size(dir + "/Ry.idd"));
    file.Close();
    EXPECT_EQ(file.GetBase(), nullptr);
}

class PackKeySettingsTest : public ::testing::Test {
protected:
    // Points the settings at a private folder, so the test neither reads nor changes those of the
    // user who runs it. This has to happen before the first access to the settings.
    void SetUp() override {
        dir_ = testing::TempDir() + "/vy_packkeys_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(PackKeySettingsTest, KeysDefaultToTheSharedValuesAndFollowTheSettings) {
    // These come before any value is written, while the private settings are still empty, so they
    // show the defaults. The later calls return the new values, so GetIndexKey must not keep its
    // first answer.
    EXPECT_EQ(CPackSysMan::GetIndexKey(EPackMount::Foundation), kKeyF);
    EXPECT_EQ(CPackSysMan::GetIndexKey(EPackMount::Game), kKeyG);
    EXPECT_EQ(CPackSysMan::GetIndexKey(EPackMount::Downloaded), kKeyD);
    ASSERT_TRUE(plat::settings::CreateKey(proto::packs::SETTINGS_KEY));
    ASSERT_TRUE(plat::settings::WriteString(proto::packs::SETTINGS_KEY, "GameIndexKey", "0x1234ABCD"));
    ASSERT_TRUE(plat::settings::WriteString(proto::packs::SETTINGS_KEY, "DownloadIndexKey", "77"));
    // A number followed by other characters is refused as a whole and not read as 12.
    ASSERT_TRUE(plat::settings::WriteString(proto::packs::SETTINGS_KEY, "FoundationIndexKey", "12zz"));
    EXPECT_EQ(CPackSysMan::GetIndexKey(EPackMount::Game), 0x1234ABCDu);
    EXPECT_EQ(CPackSysMan::GetIndexKey(EPackMount::Downloaded), 77u);
    EXPECT_EQ(CPackSysMan::GetIndexKey(EPackMount::Foundation), kKeyF) << "not a number: the default";
}

}  // namespace
