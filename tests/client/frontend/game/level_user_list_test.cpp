/*
 * Checks the experience table, the level lookup and the icon frames against fixed numbers, then
 * drives the user list with hand-made packets. Page builds an answer's body, Deliver puts the type
 * byte before it and passes it to the list, and TestUserList collects what the list sends. No
 * server is needed, and requests and answers can come in whatever order a test wants.
 */
#include <gtest/gtest.h>
#include <protocol/gamesrv.h>

#include "CLevelIconEffector.h"
#include "CSendPacket.h"
#include "CUserList.h"
#include "packet_bytes.h"

// ---- level icons ----------------------------------------------------------------------------

TEST(LevelTable, LandmarksOfTheExperienceTable) {
    // Entry i is the experience at which level i + 1 begins. With a = 3000 and b = 4500, level 16
    // needs 10 * 3000 + 4 * 4500 + c = 55200, so c is 7200.
    const auto& t = LevelExperienceTable();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 3000);        // level 2
    EXPECT_EQ(t[2], 6000);        // a, a
    EXPECT_EQ(t[3], 10500);       // then b
    EXPECT_EQ(t[15], 55200);      // level 16: 10 a + 4 b + c
    EXPECT_EQ(t[449], 13815000);  // level 450
    for (int i = 1; i < kMaxLevel; ++i) EXPECT_GT(t[i], t[i - 1]) << i;
    // The two steps that break their block's pattern.
    EXPECT_EQ(t[224] - t[223], 78400);
    // The step into level 226 is far smaller than the one before it, so the steps do not grow
    // throughout; only the totals do.
    EXPECT_EQ(t[225] - t[224], 15000);
    EXPECT_EQ(t[449] - t[448], 392000);
}

// A level holds from its own entry up to one below the next: 7500 lies between 6000 and 10500, so
// it is level 3. Negative values give level 1, and values beyond the last entry stay at 450.
TEST(LevelTable, LookupAtTheEdges) {
    struct Case {
        std::int32_t exp, level;
    } cases[] = {{-5, 1},      {0, 1},       {2999, 1},         {3000, 2},         {7500, 3},
                 {10499, 3},   {10500, 4},   {55199, 15},       {55200, 16},       {13814999, 449},
                 {13815000, 450}, {2000000000, 450}};
    for (const Case& c : cases) EXPECT_EQ(LevelFromExperience(c.exp), c.level) << c.exp;
}

// With i = level - 1, the frames up to level 225 are shape 3 + i % 15 / 3, mark i % 3 and ground 8
// + i / 15. Level 225 has i = 224: 3 + 4 = 7, 2 and 8 + 14 = 22. From level 226 the bases are 26,
// 23 and 16, so level 450 gives 30, 25 and 45.
TEST(LevelIcon, FramesOfALevelAndClamping) {
    struct Case {
        std::int32_t level, shape, mark, ground;
    } cases[] = {
        {1, 3, 0, 8},     {0, 3, 0, 8},      {-7, 3, 0, 8},     {2, 3, 1, 8},      {4, 4, 0, 8},
        {16, 3, 0, 9},    {225, 7, 2, 22},   {226, 26, 23, 31}, {450, 30, 25, 45}, {999, 30, 25, 45},
    };
    for (const Case& c : cases) {
        const LevelIconFrames f = LevelIconFramesOf(c.level);
        EXPECT_EQ(f.nShape, c.shape) << c.level;
        EXPECT_EQ(f.nMark, c.mark) << c.level;
        EXPECT_EQ(f.nGround, c.ground) << c.level;
    }
}

// ---- user list ------------------------------------------------------------------------------

namespace {

class TestUserList : public CUserList {
public:
    std::vector<std::vector<std::uint8_t>> sent;

protected:
    void Send(CSendPacket& packet) override {
        // Copies the bytes written so far, so they can be read after the packet is gone.
        sent.emplace_back(packet.GetPayload(), packet.GetPayload() + packet.GetPosition());
    }
};

Bytes Page(unsigned page, std::initializer_list<std::string> names) {
    Bytes b;
    b.u16(page).u8(static_cast<unsigned>(names.size()));
    unsigned n = 0;
    for (const std::string& name : names) {
        // n counts from 1, so list entry 1 carries attribute 2, level 102 and extra 14.
        ++n;
        b.str(name).u8(n).u16(100 + n).u32(0x01020300 + n).u16(7 * n);
    }
    return b;
}

void Deliver(CUserList& list, const Bytes& b) {
    Bytes full;
    full.u8(67).raw(b.b);
    CReceivedPacketBase packet;
    MakePacket(packet, full);
    // Skips the type byte; OnPage starts reading at the page number.
    packet.SetPosition(1);
    list.OnPage(packet);
}

}  // namespace

TEST(UserList, RequestsFollowPageAndPendingRules) {
    TestUserList list;
    // The argument is a step from the current page: back from page 0 sends nothing, while back
    // from page 1 is allowed at the end.
    EXPECT_EQ(list.RequestPage(-1), 0);
    EXPECT_TRUE(list.sent.empty());
    EXPECT_EQ(list.RequestPage(1), 1);
    ASSERT_EQ(list.sent.size(), 1u);
    const auto& s = list.sent[0];
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0] ^ proto::gamesrv::FIELD_MASK_BYTE, 68);
    // The page number goes out high byte first and masked.
    EXPECT_EQ(((s[1] << 8 | s[2]) ^ proto::gamesrv::FIELD_MASK_WORD) & 0xFFFF, 1);
    EXPECT_EQ(list.RequestPage(1), 0);  // pending
    EXPECT_EQ(list.sent.size(), 1u);
    Deliver(list, Page(1, {"a1"}));
    EXPECT_FALSE(list.IsPending());
    EXPECT_EQ(list.GetPage(), 1);
    EXPECT_EQ(list.RequestPage(-1), 1);
}

TEST(UserList, ShorterAnswerClearsTheRestAndUnaskedAnswersAreTaken) {
    TestUserList list;
    Deliver(list, Page(3, {"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"}));
    EXPECT_EQ(list.GetPage(), 3);
    EXPECT_TRUE(list.GetEntry(9).fValid);
    Deliver(list, Page(4, {"Kim", "Lee"}));
    EXPECT_EQ(list.GetPage(), 4);
    const UserListEntry& e = list.GetEntry(1);
    EXPECT_STREQ(e.szName, "Lee");
    EXPECT_EQ(e.byAttribute, 2);
    EXPECT_EQ(e.nLevel, 102);
    EXPECT_EQ(e.dwValue, 0x01020302u);
    EXPECT_EQ(e.wExtra, 14);
    EXPECT_TRUE(e.fValid);
    for (int i = 2; i < 10; ++i) {
        EXPECT_FALSE(list.GetEntry(i).fValid) << i;
        EXPECT_STREQ(list.GetEntry(i).szName, "") << i;
    }
}

TEST(UserList, OversizedAnswersAreCutNotOverrun) {
    TestUserList list;
    Deliver(list, Page(0, {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11",
                           "abcdefghijklmnopqrstuvwxyz"}));
    EXPECT_STREQ(list.GetEntry(9).szName, "n9");
    Deliver(list, Page(0, {"abcdefghijklmnopqrstuvwxyz"}));
    EXPECT_STREQ(list.GetEntry(0).szName, "abcdefghijklmno");
    // A page cut short keeps what arrived whole.
    Bytes b = Page(2, {"one", "two"});
    // Takes the 9 bytes of numbers behind "two" and 3 bytes of its text, while the count still
    // says 2.
    b.b.resize(b.b.size() - 12);
    Deliver(list, b);
    EXPECT_STREQ(list.GetEntry(0).szName, "one");
    EXPECT_EQ(list.GetPage(), 2);
}
