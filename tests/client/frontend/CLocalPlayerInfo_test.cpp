/*
 * Tests the record of up to two local players, first through its setters and queries, then against
 * the raw bytes of the hand-off block. RawBlock links the two views: a test writes values at plain
 * offsets and loads them as a HandOffBlock, or saves a block and reads it back by offset, so a
 * moved field shows even when load and save agree with each other. The registered instance and the
 * member domain are static state that outlives a test, so a test has to leave them as it found
 * them. Slots beyond the player count can be filled, and the queries must ignore them.
 */
#include "CLocalPlayerInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A hand-off block as raw bytes, written at the offsets of the launcher's layout.
struct RawBlock {
    // 43924 is the end of the last field used here: the second rights word at 43920 plus its 4
    // bytes. Block() and From() copy sizeof(HandOffBlock) bytes, so a length below the struct's
    // size would make them run past the vector.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(43924, 0);
    void U8(std::size_t at, std::uint8_t v) { bytes[at] = v; }
    // Low byte first, so 0x0110 is stored as 10 01, the order a little-endian machine expects once
    // the bytes are copied into the struct.
    void U16(std::size_t at, std::uint16_t v) {
        bytes[at] = v & 0xFF;
        bytes[at + 1] = v >> 8;
    }
    void U32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Copies the closing NUL too and checks no length: a text longer than its array runs on into
    // the next field.
    void Text(std::size_t at, const char* s) { std::memcpy(&bytes[at], s, std::strlen(s) + 1); }
    std::uint16_t GetU16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    std::uint32_t GetU32(std::size_t at) const {
        // The top byte is widened to unsigned before the shift: a byte promotes to int, and 0x80
        // or more shifted left by 24 does not fit a signed int.
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    }
    HandOffBlock Block() const {
        HandOffBlock b;
        std::memcpy(&b, bytes.data(), sizeof b);
        return b;
    }
    static RawBlock From(const HandOffBlock& b) {
        RawBlock r;
        std::memcpy(r.bytes.data(), &b, sizeof b);
        return r;
    }
};

// The two ids of a group share one bit, which doubles with each step of ten: 10 and 11 give 1, 50
// and 51 give 16. Ids outside the groups, such as 12 or 255, give 0.
TEST(GameBit, MapsGameIdGroupsToTheirPremiumBit) {
    const std::pair<int, std::uint16_t> cases[] = {{10, 1}, {11, 1}, {20, 2}, {21, 2}, {30, 4}, {31, 4}, {40, 8},
                                                   {41, 8}, {50, 16}, {51, 16}, {0, 0}, {12, 0}, {52, 0}, {255, 0}};
    for (auto [id, bit] : cases) EXPECT_EQ(GameBit(id), bit) << id;
}

TEST(LocalPlayerInfo, StartsWithNobodyAndIsTheRegisteredInstance) {
    // Holds only while no earlier test in this process has left an object alive. The inner scope
    // below ends the object's life, so that its unregistering can be seen too.
    EXPECT_EQ(CLocalPlayerInfo::GetInstance(), nullptr);
    {
        CLocalPlayerInfo info;
        EXPECT_EQ(CLocalPlayerInfo::GetInstance(), &info);
        EXPECT_EQ(info.GetCount(), 0);
        EXPECT_EQ(info.GetId(0), "");
        EXPECT_EQ(info.GetId(5), "");  // an index outside the players is harmless
    }
    EXPECT_EQ(CLocalPlayerInfo::GetInstance(), nullptr);
}

TEST(LocalPlayerInfo, CommonCommunity) {
    struct Case {
        int count;
        std::uint8_t a, b, expected;
    };
    // One player's own value counts, so the 9 in the unused slot is ignored. Two players need
    // equal values; 3 and 4 give 0. With a count of 0 the result is 0 although both slots hold 3.
    const Case cases[] = {{1, 5, 9, 5}, {2, 3, 3, 3}, {2, 3, 4, 0}, {0, 3, 3, 0}};
    for (const Case& c : cases) {
        CLocalPlayerInfo info;
        info.SetCount(c.count);
        info.SetCommunity(0, c.a);
        info.SetCommunity(1, c.b);
        EXPECT_EQ(info.GetCommonCommunity(), c.expected) << c.count << " " << int(c.a) << " " << int(c.b);
    }
}

TEST(LocalPlayerInfo, PremiumNeedsEveryPlayerToHoldIt) {
    CLocalPlayerInfo info;
    // With no players there is nobody who lacks premium, so the answer is true. AllHaveRight
    // answers false in the same situation.
    EXPECT_TRUE(info.HasPremium(40));  // nobody logged in
    info.SetCount(1);
    info.SetPremiumAll(0, 0);
    // 16 is the bit of ids 50 and 51; id 40 needs bit 8 and is refused.
    info.SetPremiumGames(0, 16);
    EXPECT_TRUE(info.HasPremium(50));
    EXPECT_TRUE(info.HasPremium(51));
    EXPECT_FALSE(info.HasPremium(40));
    info.SetCount(2);
    // Player 1 now holds premium for all games, yet 40 is still refused below, because player 0
    // has no bit 8. Adding that bit to player 0 is what lets 41 through at the end.
    info.SetPremiumAll(1, 1);
    EXPECT_TRUE(info.HasPremium(50));
    EXPECT_FALSE(info.HasPremium(40));
    info.SetPremiumGames(0, 16 | 8);
    EXPECT_TRUE(info.HasPremium(41));
}

TEST(LocalPlayerInfo, MemberIdIsTheAddressWithoutTheMemberDomain) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"someone", ""},
        {"someone@elsewhere.net", ""},
        {"someone@hollowfair.net", "someone"},
        {"@hollowfair.net", ""},
        // Holding the suffix is not enough: it must end the address.
        {"x@hollowfair.net.example", ""},
    };
    CLocalPlayerInfo info;
    info.SetCount(1);
    for (auto [mail, id] : cases) {
        info.SetMemberMail(0, mail);
        EXPECT_EQ(info.GetMemberId(0), id) << mail;
    }
    // The domain is static, so it changes for the existing object at once and would stay changed
    // for later tests. Those expect ids from the default domain, which is why it is put back at
    // the end.
    CLocalPlayerInfo::SetMemberDomain("members.test");
    info.SetMemberMail(0, "abc@members.test");
    EXPECT_EQ(info.GetMemberId(0), "abc");
    CLocalPlayerInfo::SetMemberDomain(CLocalPlayerInfo::DEFAULT_MEMBER_DOMAIN);
}

TEST(LocalPlayerInfo, AdultFemaleAndUnconfirmedStates) {
    CLocalPlayerInfo info;
    EXPECT_FALSE(info.AnyAdultConfirmed());
    info.SetCount(2);
    info.SetAdultState(0, 0);
    info.SetAdultState(1, 1);
    info.SetFemaleState(0, 1);
    info.SetFemaleState(1, 1);
    // State 0 is the one that counts as confirmed: player 0 has it for adult, while both female
    // states are 1. With player 0 moved to 2 and player 1 still at 1, the adult answer turns
    // false.
    EXPECT_TRUE(info.AnyAdultConfirmed());
    EXPECT_FALSE(info.AnyFemaleConfirmed());
    EXPECT_EQ(info.UnconfirmedMask(), 0u);
    info.SetAdultState(0, 2);
    info.SetFemaleState(1, 2);
    EXPECT_FALSE(info.AnyAdultConfirmed());
    // State 2 in either field sets the player's bit: player 0 through the adult state gives 1,
    // player 1 through the female state gives 2, together 3.
    EXPECT_EQ(info.UnconfirmedMask(), 3u);
    info.SetCount(1);  // only the players there are count
    EXPECT_EQ(info.UnconfirmedMask(), 1u);
}

TEST(LocalPlayerInfo, AllHaveRight) {
    CLocalPlayerInfo info;
    EXPECT_FALSE(info.AllHaveRight(0));
    info.SetCount(2);
    info.m_dwRights[0] = 0x800;
    info.m_dwRights[1] = 0;
    EXPECT_FALSE(info.AllHaveRight(27));  // mask 0x800
    info.m_dwRights[1] = 0x800;
    EXPECT_TRUE(info.AllHaveRight(27));
    EXPECT_FALSE(info.AllHaveRight(5));  // mask 0x003
    // A negative rights word grants action n through bit n.
    info.m_dwRights[0] = info.m_dwRights[1] = 0x80000020;
    // Bit 31 makes the word negative, and 0x20 is bit 5. So action 5 passes although the word
    // shares no bit with its mask 0x003, and action 4 fails because bit 4 is clear.
    EXPECT_TRUE(info.AllHaveRight(5));
    EXPECT_FALSE(info.AllHaveRight(4));
}

TEST(LocalPlayerInfo, FindPlayerBySerialAndById) {
    CLocalPlayerInfo info;
    info.SetCount(2);
    info.SetIdPassword(0, "Alpha", "pw");
    // CP949: two Hangul syllables (B0A1 B3AA) then "ab"; then a character whose trail byte is 'A'.
    info.SetIdPassword(1, "\xB0\xA1\xB3\xAA" "ab", "");
    info.SetUserSerial(0, 11);
    info.SetUserSerial(1, 22);
    EXPECT_EQ(info.FindPlayerBySerial(22), 1);
    EXPECT_EQ(info.FindPlayerBySerial(33), -1);

    // ASCII letters match in either case, but the whole id must match: both a shorter and a longer
    // text fail. The literals are split after the hex bytes because a following 'a' or 'A' would
    // be read as part of the escape.
    const std::pair<const char*, int> cases[] = {
        {"alpha", 0}, {"ALPHA", 0}, {"Alph", -1}, {"Alphaa", -1},
        {"\xB0\xA1\xB3\xAA" "AB", 1}, {"\xB0\xA1\xB3\xAB" "ab", -1}, {"", -1},
    };
    for (auto [id, expected] : cases) EXPECT_EQ(info.FindPlayerById(id), expected) << id;
    EXPECT_EQ(info.FindPlayerById(std::string("aLpHa")), 0);
    // The cast picks the const char* overload; the line before goes through the std::string one.
    EXPECT_EQ(info.FindPlayerById(static_cast<const char*>(nullptr)), -1);

    // The trail byte of a double-byte character is not a letter, even when it looks like one.
    info.SetIdPassword(0, "\x81\x41", "");
    EXPECT_EQ(info.FindPlayerById("\x81\x41"), 0);
    // 0x41 and 0x61 are 'A' and 'a', so a comparison that folded case byte by byte would wrongly
    // match these two characters.
    EXPECT_EQ(info.FindPlayerById("\x81\x61"), -1);
    // A player beyond the count is not there.
    info.SetCount(1);
    EXPECT_EQ(info.FindPlayerBySerial(22), -1);
}

// The two players get different values in nearly every field, so a swapped index shows as well as
// a wrong offset. The second slot lies one element further on: ids are 13 bytes apart (8 and 21),
// mails 64 (76 and 140).
TEST(LocalPlayerInfo, LoadsItsFieldsFromTheHandOffOffsets) {
    RawBlock raw;
    raw.U8(0, 'U');
    raw.U32(4, 2);
    raw.Text(8, "first");
    raw.Text(21, "second");
    raw.U32(36, 7);
    raw.U32(40, 8);
    raw.U32(44, 1001);
    raw.U32(48, 1002);
    raw.U32(52, 0xAAAA0001);
    raw.U32(56, 0xAAAA0002);
    raw.U8(60, 3);
    raw.U8(61, 4);
    raw.U32(64, 1);
    raw.U32(68, 0);
    raw.U16(72, 0x10);
    raw.U16(74, 0x08);
    raw.Text(76, "first@hollowfair.net");
    raw.Text(140, "second@hollowfair.net");
    raw.U32(208, 1);
    raw.U8(212, 0);
    raw.U8(213, 2);
    raw.U8(214, 1);
    raw.U8(215, 0);
    raw.U16(43886, 101);
    raw.U16(43888, 102);
    raw.U16(43890, 201);
    raw.U16(43892, 202);
    raw.U16(43894, 301);
    raw.U16(43896, 302);
    raw.U8(43898, 41);
    raw.U8(43899, 42);
    raw.U32(43916, 0x8FF);
    raw.U32(43920, 0x800);

    CLocalPlayerInfo info;
    info.LoadFromHandOff(raw.Block());
    ASSERT_EQ(info.GetCount(), 2);
    EXPECT_EQ(info.GetId(0), "first");
    EXPECT_EQ(info.GetId(1), "second");
    EXPECT_EQ(info.m_nAccountType[1], 8u);
    EXPECT_EQ(info.GetUserSerial(1), 1002u);
    EXPECT_EQ(info.GetLoginTicket(0), 0xAAAA0001u);
    EXPECT_EQ(info.GetCommunity(1), 4);
    EXPECT_EQ(info.GetPremiumAll(0), 1u);
    EXPECT_EQ(info.GetPremiumGames(1), 8);
    // Derived, not stored: the mail at offset 140 without the default member domain.
    EXPECT_EQ(info.GetMemberId(1), "second");
    EXPECT_EQ(info.m_fAllTicketsValid, 1u);
    EXPECT_EQ(info.GetAdultState(1), 2);
    EXPECT_EQ(info.m_byFemaleState[0], 1);
    EXPECT_EQ(info.m_wMyInfo1[1], 102);
    EXPECT_EQ(info.m_wMyInfo2[0], 201);
    EXPECT_EQ(info.m_wMyInfo3[1], 302);
    EXPECT_EQ(info.m_byMyInfo4[0], 41);
    EXPECT_EQ(info.m_dwRights[1], 0x800u);
    EXPECT_EQ(info.GetPassword(0), "");
}

TEST(LocalPlayerInfo, ACountBeyondTheArraysLoadsOnlyWhatTheBlockHolds) {
    RawBlock raw;
    raw.U8(0, 'U');
    raw.U32(4, 0x7FFFFFFF);
    raw.Text(8, "one");
    raw.Text(21, "two");
    CLocalPlayerInfo info;
    info.LoadFromHandOff(raw.Block());
    EXPECT_EQ(info.GetCount(), 2);
    EXPECT_EQ(info.GetId(1), "two");

    // An id that fills its array without a NUL stops at the array's end.
    std::memset(&raw.bytes[8], 'x', 13);
    // Byte 21, right behind the filled array, is the 't' of "two", so a read that looked for a NUL
    // would return more than 13 characters.
    info.LoadFromHandOff(raw.Block());
    EXPECT_EQ(info.GetId(0), std::string(13, 'x'));
}

TEST(LocalPlayerInfo, SavesItsFieldsAtTheHandOffOffsetsAndNothingElse) {
    CLocalPlayerInfo info;
    info.SetCount(2);
    // The array has 13 bytes and keeps one for the NUL, so 12 characters remain: "averyveryver".
    info.SetIdPassword(0, "averyveryverylongid", "secret");
    // Seven Hangul syllables, 14 bytes: cut to six (12 bytes) rather than half a character.
    info.SetIdPassword(1, "\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1", "");
    info.SetUserSerial(0, 0x11223344);
    info.SetLoginTicket(1, 0x55667788);
    info.SetCommunity(0, 9);
    info.SetPremiumGames(1, 0x1F);
    info.SetMemberMail(0, std::string(70, 'm'));
    info.SetAllTicketsValid(1);
    info.SetFemaleState(1, 2);
    info.SetMyInfo2(1, 0xBEEF);
    info.SetMyInfo4(0, 0x44);
    info.m_dwRights[1] = 0xCAFEF00D;

    HandOffBlock block;
    // With every byte set to 0xEE beforehand, a missing NUL or a write outside the players' fields
    // becomes visible.
    std::memset(&block, 0xEE, sizeof block);
    info.SaveToHandOff(block);
    const RawBlock raw = RawBlock::From(block);

    EXPECT_EQ(raw.GetU32(4), 2u);
    EXPECT_EQ(0, std::memcmp(&raw.bytes[8], "averyveryver\0", 13));
    EXPECT_EQ(0, std::memcmp(&raw.bytes[21], "\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\0", 13));
    EXPECT_EQ(raw.GetU32(44), 0x11223344u);
    EXPECT_EQ(raw.GetU32(56), 0x55667788u);
    EXPECT_EQ(raw.bytes[60], 9);
    EXPECT_EQ(raw.GetU16(74), 0x1F);
    // Built as a C string, so it also proves the NUL at offset 139: 63 of the 70 characters fit
    // into the 64 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&raw.bytes[76])), std::string(63, 'm'));
    EXPECT_EQ(raw.GetU32(208), 1u);
    EXPECT_EQ(raw.bytes[215], 2);
    EXPECT_EQ(raw.GetU16(43892), 0xBEEF);
    EXPECT_EQ(raw.bytes[43898], 0x44);
    EXPECT_EQ(raw.GetU32(43920), 0xCAFEF00Du);
    // Not the local players' fields: untouched.
    for (std::size_t at : {0u, 34u, 62u, 204u, 216u, 9372u, 9668u, 43374u, 43900u, 43908u}) {
        // Some of these are gaps between the players' fields. The ids, for example, end at 8 + 2 *
        // 13 = 34 and the next field starts at 36, so even padding must keep its 0xEE.
        EXPECT_EQ(raw.bytes[at], 0xEE) << at;
    }
    // The password never goes into the block.
    const std::string all(raw.bytes.begin(), raw.bytes.end());
    EXPECT_EQ(all.find("secret"), std::string::npos);
}

}  // namespace
