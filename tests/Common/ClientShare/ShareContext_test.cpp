/*
 * Writes values into a HandOffBlock at raw byte offsets and checks where CShareContext puts them
 * on load and what it writes back on save. Because the offsets are plain numbers, a shifted field
 * fails here even if load and save still agree with each other. Contexts live only inside their
 * test, since the constructor registers the object that GetInstance returns and one test expects
 * null there. The string lookup and the working directory belong to the whole process, so the
 * tests that change them put them back.
 */
#include "Common/ClientShare/ShareContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Puts the value together from single bytes, low byte first, so it depends on neither the host's
// byte order nor alignment: bytes 07 02 read as 0x0207.
std::uint16_t U16(const HandOffBlock& b, std::size_t at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&b) + at;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const HandOffBlock& b, std::size_t at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&b) + at;
    // The top byte is made unsigned before the shift; as a promoted int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint8_t* Bytes(HandOffBlock& b) { return reinterpret_cast<std::uint8_t*>(&b); }
void PutU32(HandOffBlock& b, std::size_t at, std::uint32_t v) {
    // Low byte first, matching U32: 0xD00D is stored as 0D D0 00 00.
    for (int i = 0; i < 4; ++i) Bytes(b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutU16(HandOffBlock& b, std::size_t at, std::uint16_t v) {
    Bytes(b)[at] = v & 0xFF;
    Bytes(b)[at + 1] = v >> 8;
}
// Copies the closing NUL as well and checks no field width, so the caller must pass a text that
// fits.
void PutText(HandOffBlock& b, std::size_t at, const char* s) { std::memcpy(Bytes(b) + at, s, std::strlen(s) + 1); }

// Not the same as InitHandOffBlock: the channel at 9652 stays 0 here, not -2.
HandOffBlock Zeroed() {
    HandOffBlock b;
    std::memset(&b, 0, sizeof b);
    b.byMarker = 'U';
    return b;
}

// Lists the keys in the map's own order, which for the game maps is ascending and not the order of
// loading.
template <typename Map>
std::vector<std::uint8_t> Keys(const Map& m) {
    std::vector<std::uint8_t> keys;
    for (const auto& kv : m) keys.push_back(kv.first);
    return keys;
}

TEST(HandOffBlock, NewBlockDefaults) {
    HandOffBlock b;
    // Dirty bytes first: a byte that InitHandOffBlock leaves unwritten keeps 0x5A and fails the
    // loop below.
    std::memset(&b, 0x5A, sizeof b);
    InitHandOffBlock(b);
    EXPECT_EQ(Bytes(b)[0], 'U');
    EXPECT_EQ(U32(b, 9652), 0xFFFFFFFEu);  // channel -2
    for (std::size_t i = 1; i < sizeof b; ++i) {
        if (i >= 9652 && i < 9656) continue;
        ASSERT_EQ(Bytes(b)[i], 0) << i;
    }
}

TEST(HandOffBlock, ValidOnlyWithMarkerAndCountsThatFitTheArrays) {
    // One field is changed in an otherwise fresh block, so each result depends on that field
    // alone.
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        bool valid;
    };
    const Case cases[] = {
        {"defaults", 4, 0, true},     {"two players", 4, 2, true},   {"three players", 4, 3, false},
        {"16 games", 216, 16, true},  {"17 games", 216, 17, false},  {"player index 1", 43908, 1, true},
        {"player index 2", 43908, 2, false}, {"marker", 0, 'V', false},
    };
    for (const Case& c : cases) {
        HandOffBlock b;
        InitHandOffBlock(b);
        // Offset 0 stands for the one-byte marker; the other cases are 32-bit counts or indexes.
        if (c.at == 0) Bytes(b)[0] = static_cast<std::uint8_t>(c.value);
        else PutU32(b, c.at, c.value);
        EXPECT_EQ(IsValidHandOffBlock(b), c.valid) << c.name;
    }
}

TEST(ShareContext, ConstructedEmptyWithShareValueAndLoginNumberOne) {
    // Holds only if no context from an earlier test is still alive.
    EXPECT_EQ(CShareContext::GetInstance(), nullptr);
    CShareContext share;
    EXPECT_EQ(CShareContext::GetInstance(), &share);
    EXPECT_EQ(share.m_Strings, "ClientShare");
    EXPECT_EQ(share.m_dwShareValue, 1u);
    EXPECT_EQ(share.GetLoginNumber(), 1);
    EXPECT_EQ(share.m_byShareFlag, 0);
    EXPECT_EQ(share.GetGameCount(), 0);
    EXPECT_TRUE(share.GetGameIds().empty());
}

TEST(ShareContext, LoadsTheGameTableInBlockOrderUnderItsIds) {
    HandOffBlock b = Zeroed();
    PutU32(b, 216, 2);
    // Slot 0 holds game 50 and slot 1 game 10, so the order of the block differs from the order of
    // the map keys.
    Bytes(b)[220] = 50;
    Bytes(b)[221] = 10;
    // The per-game arrays have 16 slots each. Names take 17 bytes a slot, so slot 1 starts at 253
    // and the folder codes start at 236 + 16 * 17 = 508; descriptions take 513 bytes a slot from
    // 780 on.
    PutText(b, 236, "Kestrin");
    PutText(b, 236 + 17, "Zimble");
    PutText(b, 508 + 17, "Nr");
    PutText(b, 780 + 513, "a description");
    // In the number arrays the step to slot 1 is the element size, 4 bytes for a dword and 2 for a
    // word. Offsets without an addition belong to slot 0, game 50.
    PutU32(b, 8988 + 4, 0x33);
    PutU16(b, 9052, 77);
    PutU32(b, 9084, 1);
    PutU32(b, 9180 + 4, 0xD00D);
    PutU16(b, 9244 + 2, 0x1111);
    PutU16(b, 9276, 0x2222);
    PutU32(b, 9308 + 4, 6);
    PutU32(b, 43908, 1);  // the current local player is the second

    CShareContext share;
    share.LoadFromHandOff(b);
    EXPECT_EQ(share.GetGameIds(), (std::vector<std::uint8_t>{50, 10}));
    EXPECT_EQ(share.GetGameCount(), 2);
    EXPECT_EQ(Keys(share.m_mapGameName), (std::vector<std::uint8_t>{10, 50}));
    EXPECT_EQ(Keys(share.m_mapGameState), (std::vector<std::uint8_t>{10, 50}));
    EXPECT_EQ(Keys(share.m_mapInstalledVersion), (std::vector<std::uint8_t>{10, 50}));
    EXPECT_EQ(share.GetGameName(50), "Kestrin");
    EXPECT_EQ(share.m_mapGameFolder[10], "Nr");
    EXPECT_EQ(share.m_mapGameDescription[10], "a description");
    EXPECT_EQ(share.m_mapGameExtra[10], 0x33u);
    EXPECT_EQ(share.GetInstalledVersion(50), 77);
    EXPECT_EQ(share.m_mapGameFlag[50], 1u);
    EXPECT_EQ(share.m_mapGameDword[10], 0xD00Du);
    EXPECT_EQ(share.GetGameWord1(10), 0x1111);
    EXPECT_EQ(share.GetGameWord2(50), 0x2222);
    EXPECT_EQ(share.GetGameState(10), 6);
    // Status values also go to the current player's set, and only to it.
    EXPECT_EQ(share.GetPlayerGameState(1, 10), 6);
    EXPECT_EQ(share.GetPlayerGameWord1(1, 10), 0x1111);
    EXPECT_TRUE(share.m_amapGameState[0].empty());
}

TEST(ShareContext, LoadsPlayersAndScalarsFromTheirOffsets) {
    HandOffBlock b = Zeroed();
    PutU32(b, 4, 1);
    PutText(b, 8, "solo");
    PutU32(b, 44, 4242);
    PutText(b, 76, "solo@hollowfair.net");
    PutU32(b, 43916, 0x8FF);
    PutText(b, 21, "ghost");  // beyond the count: not read
    PutU32(b, 208, 1);
    PutU32(b, 9372, 17);
    Bytes(b)[9376] = 50;
    Bytes(b)[9444] = 3;
    // Entry 49 of the dword table lies at 9448 + 196 = 9644.
    PutU32(b, 9448 + 49 * 4, 0xFEEDu);
    PutText(b, 42604, "share");
    PutText(b, 42860, "https://login.example/");
    PutText(b, 43116, "https://check.example/");
    PutU16(b, 43372, 8);
    PutText(b, 43374, "server says hi");
    // The two login values are not neighbours: the first is at 43900, the second at 43912, with
    // the server number at 43904 between them.
    PutU32(b, 43900, 7);
    PutU32(b, 43904, 12);
    PutU32(b, 43912, 2);

    CShareContext share;
    share.LoadFromHandOff(b);
    EXPECT_EQ(share.m_nPlayerCount, 1);
    EXPECT_EQ(share.m_astrPlayerId[0], "solo");
    EXPECT_EQ(share.m_astrPlayerId[1], "");
    EXPECT_EQ(share.m_adwUserSerial[0], 4242u);
    EXPECT_EQ(share.m_astrMemberMail[0], "solo@hollowfair.net");
    EXPECT_EQ(share.m_adwRights[0], 0x8FFu);
    EXPECT_EQ(share.m_fAllTicketsValid, 1u);
    EXPECT_EQ(share.m_dwShareValue, 17u);
    EXPECT_EQ(share.GetGameId(), 50);
    EXPECT_EQ(share.m_byShareFlag, 3);
    EXPECT_EQ(share.m_adwShareTable[49], 0xFEEDu);
    EXPECT_EQ(share.m_strShareText, "share");
    EXPECT_EQ(share.GetMemberLoginUrl(), "https://login.example/");
    EXPECT_EQ(share.GetMemberCheckUrl(), "https://check.example/");
    EXPECT_EQ(share.GetLoginNumber(), 8);
    EXPECT_EQ(share.GetServerMessage(), "server says hi");
    EXPECT_EQ(share.m_dwLoginByte1, 7u);
    EXPECT_EQ(share.m_dwLoginByte2, 2u);
    EXPECT_EQ(share.GetServerNumber(), 12);
}

// Load does not refuse a block that IsValidHandOffBlock would reject. 5 players become 2 and 400
// games become 16, but the player index is not cut to the nearest limit: 7 becomes 0.
TEST(ShareContext, CountsAndIndexesBeyondTheArraysAreKeptInside) {
    HandOffBlock b = Zeroed();
    PutU32(b, 4, 5);
    PutU32(b, 216, 400);
    PutU32(b, 43908, 7);
    for (int j = 0; j < 16; ++j) Bytes(b)[220 + j] = static_cast<std::uint8_t>(j + 1);
    // The 256 bytes end at 42860, where the login URL begins. Load takes all 256 characters, one
    // more than save writes back.
    std::memset(Bytes(b) + 42604, 'z', 256);  // a text without its NUL
    CShareContext share;
    share.LoadFromHandOff(b);
    EXPECT_EQ(share.m_nPlayerCount, 2);
    EXPECT_EQ(share.GetGameCount(), 16);
    EXPECT_EQ(share.GetGameIds().size(), 16u);
    EXPECT_EQ(share.GetPlayerIndex(), 0);
    EXPECT_EQ(share.m_strShareText, std::string(256, 'z'));
    share.SetGameState(3, 1);  // writes into a set that exists
    EXPECT_EQ(share.GetPlayerGameState(0, 3), 1);
}

// The word takes only the low byte of each value, the first one low and the second one high:
// 0x1234 and 0x56 give 0x34 + 0x5600 = 0x5634. The full values are kept at 43900 and 43912.
TEST(ShareContext, SaveWritesLoginBytesAsOneWordAt204) {
    struct Case {
        std::uint32_t b1, b2;
        std::uint16_t expected;
    };
    const Case cases[] = {{7, 2, 0x0207}, {0, 0, 0}, {0x1234, 0x56, 0x5634}, {0xFFFF00FF, 0x1FF, 0xFFFF}};
    for (const Case& c : cases) {
        CShareContext share;
        share.SetLoginBytes(c.b1, c.b2);
        HandOffBlock b = Zeroed();
        share.SaveToHandOff(b);
        EXPECT_EQ(U16(b, 204), c.expected) << c.b1 << " " << c.b2;
        EXPECT_EQ(U32(b, 43900), c.b1);
        EXPECT_EQ(U32(b, 43912), c.b2);
    }
}

TEST(ShareContext, SaveCutsTextsToTheirFieldsAndLeavesForeignBytesAlone) {
    CShareContext share;
    share.SetServerMessage(std::string(600, 'q'));
    share.m_strShareText = std::string(300, 's');
    // 255 characters are the longest URL that still fits its 256-byte field with the NUL, so this
    // one must not be cut.
    share.SetMemberLoginUrl(std::string(255, 'l'));
    // The last two arguments are told apart below: 1 lands in the flags at 9084, 2 in the extra
    // values at 8988.
    share.AddGame(50, std::string(20, 'n'), "Kw", std::string(600, 'd'), 1, 2);
    share.m_nPlayerCount = 1;
    share.m_astrPlayerId[0] = "abcdefghijklmnop";

    HandOffBlock b;
    // 0xEE marks bytes that save has not written; the checks for 0xEE below rely on it.
    std::memset(&b, 0xEE, sizeof b);
    share.SaveToHandOff(b);
    EXPECT_EQ(0, std::memcmp(Bytes(b) + 43374, std::string(511, 'q').c_str(), 512));  // 511 and the NUL
    EXPECT_EQ(Bytes(b)[43886], 0xEE);  // the profile values after it are not the context's
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Bytes(b) + 42604)), 255u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Bytes(b) + 42860)), 255u);
    // The last byte of a field is kept for the NUL: 17 bytes hold 16 characters of a name, 513
    // hold 512 of a description and 13 hold 12 of a player id.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Bytes(b) + 236)), 16u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Bytes(b) + 780)), 512u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Bytes(b) + 8)), 12u);
    EXPECT_EQ(U32(b, 216), 1u);
    EXPECT_EQ(Bytes(b)[220], 50);
    EXPECT_EQ(U32(b, 9084), 1u);
    EXPECT_EQ(U32(b, 8988), 2u);
    // The launcher's per-game words and its own area travel back as they came.
    EXPECT_EQ(U16(b, 9148), 0xEEEE);
    EXPECT_EQ(Bytes(b)[9668], 0xEE);
    EXPECT_EQ(Bytes(b)[9668 + 32895], 0xEE);
    // Save does not write the marker, so the block must already have it to pass
    // IsValidHandOffBlock.
    EXPECT_EQ(Bytes(b)[0], 0xEE);
}

TEST(ShareContext, RoundTripThroughTheBlockKeepsTheContext) {
    HandOffBlock b = Zeroed();
    PutU32(b, 4, 2);
    PutText(b, 8, "p1");
    PutText(b, 21, "p2");
    PutU32(b, 52 + 4, 99);
    PutU32(b, 216, 3);
    for (int j = 0; j < 3; ++j) {
        // Gives games 10, 20 and 30 with the words 5, 6, 7 and 50, 51, 52, so a swap of slots or
        // arrays would show.
        Bytes(b)[220 + j] = static_cast<std::uint8_t>(10 * (j + 1));
        PutU16(b, 9052 + 2 * j, static_cast<std::uint16_t>(j + 5));
        PutU16(b, 9276 + 2 * j, static_cast<std::uint16_t>(j + 50));
    }
    PutText(b, 43374, "msg");
    PutU32(b, 9372, 4);
    CShareContext share;
    share.LoadFromHandOff(b);
    // Starts from the same zeros and marker as the source, because save leaves some bytes
    // untouched and the comparison of whole blocks covers those too.
    HandOffBlock back = Zeroed();
    share.SaveToHandOff(back);
    EXPECT_EQ(0, std::memcmp(&b, &back, sizeof b));
}

// A setter writes twice: to the set of the player at m_nPlayerIndex and to the common map. After
// the switch to player 1 the common state becomes 3 while player 0 keeps 2.
TEST(ShareContext, StatusSettersWriteTheCurrentPlayersSetAndTheCommonOne) {
    CShareContext share;
    share.SetGameState(40, 2);
    share.SetGameWord1(40, 0x100);
    share.m_nPlayerIndex = 1;
    share.SetGameWord2(40, 0x200);
    share.SetGameState(40, 3);
    EXPECT_EQ(share.GetPlayerGameState(0, 40), 2);
    EXPECT_EQ(share.GetPlayerGameState(1, 40), 3);
    EXPECT_EQ(share.GetGameState(40), 3);
    EXPECT_EQ(share.GetPlayerGameWord1(0, 40), 0x100);
    // Player 1 had no first word set, and the value in the common map is not used in its place.
    EXPECT_EQ(share.GetPlayerGameWord1(1, 40), 0);
    EXPECT_EQ(share.GetPlayerGameWord2(1, 40), 0x200);
    EXPECT_EQ(share.GetGameWord2(40), 0x200);
    // Lookups of unknown games make an empty entry, as callers expect.
    EXPECT_EQ(share.GetInstalledVersion(77), 0);
    EXPECT_EQ(share.m_mapInstalledVersion.count(77), 1u);
    EXPECT_EQ(share.GetGameName(78), "");
    EXPECT_EQ(share.m_mapGameName.count(78), 1u);
}

TEST(ShareContext, GameDefaultsComeFromTheBuiltInTableAndTheStringTables) {
    CShareContext share;
    std::string name, folder, description;
    // The 9s and, from the second case on, the results of the case before must be overwritten; id
    // 20 therefore has to clear the texts left by game 50.
    std::uint32_t first = 9, third = 9;
    CShareContext::SetStringLookup(nullptr);
    // With no lookup installed, a game that has a description text throws instead of returning an
    // empty one.
    EXPECT_THROW(share.GetGameDefaults(10, name, folder, description, first, third), CAppException);

    std::vector<std::string> asked;
    // The lookup holds a reference to the local list and stays installed in the class, so it has
    // to be removed before this test returns.
    CShareContext::SetStringLookup([&](const std::string& category, const std::string& key) {
        asked.push_back(category + "/" + key);
        return "text of " + key;
    });
    struct Case {
        std::uint8_t id;
        const char *name, *folder, *description;
        std::uint32_t first;
    };
    const Case cases[] = {
        {10, "Zimble", "Nr", "text of NrDescription", 1}, {30, "Quillon", "Mj", "text of MjDescription", 1},
        {40, "Lopsel", "Lp", "text of LpDescription", 0}, {50, "Kestrin", "Kw", "text of KwDescription", 0},
        {20, "", "", "", 0},
    };
    for (const Case& c : cases) {
        share.GetGameDefaults(c.id, name, folder, description, first, third);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(third, 0u);
    }
    EXPECT_EQ(asked.front(), "ClientShare/NrDescription");
    // Five cases but four requests: the unknown id 20 asks for no text.
    EXPECT_EQ(asked.size(), 4u);
    CShareContext::SetStringLookup(nullptr);
}

// Clearing drops the ids, the count and what AddGame put in the name and flag maps; the state and
// the game value, which have their own setters, survive.
TEST(ShareContext, ClearGameTableKeepsTheStatusMaps) {
    CShareContext share;
    share.AddGame(10, "a", "Nr", "d", 1, 2);
    share.SetGameState(10, 4);
    share.SetGameValue(10, 5);
    share.ClearGameTable();
    EXPECT_EQ(share.GetGameCount(), 0);
    EXPECT_TRUE(share.GetGameIds().empty());
    EXPECT_TRUE(share.m_mapGameName.empty());
    EXPECT_TRUE(share.m_mapGameFlag.empty());
    EXPECT_EQ(share.GetGameState(10), 4);
    EXPECT_EQ(share.GetGameValue(10), 5u);
}

// The probe looks for "..\<code>\<code>.exe" from the client's own folder.
class ShareContextProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the change below, or TearDown could not return to the old directory.
        saved = std::filesystem::current_path();
        // Vy has to exist so that ".." leads to the installation directory; create_directories
        // accepts one that is already there.
        const auto vy = std::filesystem::path(CLIENTSHARE_INSTALL_DIR) / "Vy";
        std::filesystem::create_directories(vy);
        std::filesystem::current_path(vy);
    }
    // The working directory is shared by the whole process; left in Vy, it would change the
    // relative paths of later tests.
    void TearDown() override { std::filesystem::current_path(saved); }
    std::filesystem::path saved;
};

TEST_F(ShareContextProbe, WithoutALauncherTheFourDefaultGamesAreProbed) {
    CShareContext share;
    // Values set before the probe show afterwards which games it found with a version: those of 10
    // and 50 go from 8 and 9 to 0, the others keep 6 and 5.
    share.SetGameValue(10, 8);
    share.SetGameValue(30, 6);
    share.SetGameValue(40, 5);
    share.SetGameValue(50, 9);
    share.SetDefaults();
    EXPECT_EQ(share.GetGameIds(), (std::vector<std::uint8_t>{10, 30, 40, 50}));
    EXPECT_EQ(share.GetGameCount(), 4);
    EXPECT_EQ(share.GetGameId(), 50);
    // Unlike GetGameDefaults, which gives "Kestrin" for game 50, SetDefaults leaves the name
    // empty.
    EXPECT_EQ(share.GetGameName(50), "");
    EXPECT_EQ(share.m_mapGameFolder[30], "Mj");

    struct Case {
        std::uint8_t id;
        std::uint16_t installed;
        std::uint32_t value;
        const char* why;
    };
    // The installed version is the third part of the file version XOR the fourth: 3 XOR 4 is 7,
    // and 65535 XOR 255 is 0xFF00. A file without a version ends like a missing file, with version
    // 0 and the value kept.
    const Case cases[] = {
        {50, 7, 0, "Kw.exe 1.2.3.4: 3 XOR 4"},
        {10, 0xFF00, 0, "nr.EXE 2.0.65535.255, found whatever the case"},
        {40, 0, 5, "Lp.exe has no version resource"},
        {30, 0, 6, "no Mj.exe at all"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(share.GetInstalledVersion(c.id), c.installed) << c.why;
        EXPECT_EQ(share.GetGameValue(c.id), c.value) << c.why;
    }
}

TEST_F(ShareContextProbe, FolderCodesThatWouldLeaveTheInstallationAreNotProbed) {
    // Makes sure that the installation is there; without it the count of 1 below could not be
    // reached.
    ASSERT_TRUE(std::filesystem::exists("../Kw/Kw.exe"));
    CShareContext share;
    share.AddGame(60, "", "Kw/../Kw", "", 0, 0);
    share.AddGame(61, "", "..", "", 0, 0);
    share.AddGame(62, "", "", "", 0, 0);
    share.AddGame(50, "", "Kw", "", 0, 0);
    // A game found with a version gets the value 0, so a kept 3 shows that these were not taken as
    // installed.
    for (std::uint8_t id : {60, 61, 62}) share.SetGameValue(id, 3);
    // The return value counts the games found, not the four in the table.
    EXPECT_EQ(share.ProbeInstalledGames(), 1);
    for (std::uint8_t id : {60, 61, 62}) {
        EXPECT_EQ(share.GetInstalledVersion(id), 0) << int(id);
        EXPECT_EQ(share.GetGameValue(id), 3u) << int(id);
    }
    EXPECT_EQ(share.GetInstalledVersion(50), 7);
}

}  // namespace
