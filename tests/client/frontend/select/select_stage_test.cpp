/*
 * Drives the server selection stage through its public calls, while TestStage replaces its outward
 * calls by logs. A test fills the channel list, SelectTab arranges one tab's channels into pages
 * of 13, and EnterChannel applies the entry rules and either gives a notice or sends packet 6.
 * That sets the entry state from 0 to 1; the server's answer then sets it back to 0 or on to 2.
 * For players whose adult state is unconfirmed a web check comes first: OnIdle relays the page's
 * answer in packet 39, and the confirmations in packet 32 start the entry again. The stage shares
 * the players, levels, list and context of the fixture, so changing them changes what it decides.
 */
#include "CSelectServerStage.h"

#include <gtest/gtest.h>
#include <protocol/gamesrv.h>

#include <memory>
#include <string>
#include <vector>

#include "CChannelList.h"
#include "CLocalPlayerInfo.h"
#include "CSendPacket.h"
#include "Common/ClientShare/ShareContext.h"
#include "packet_bytes.h"
#include "plat/text.h"
#include "plat/winmsg.h"

namespace gs = proto::gamesrv;

namespace {

// A sent game packet read back field by field (the client masks every integer it sends).
struct SentReader {
    std::vector<std::uint8_t> b;
    // The read position belongs to the copy, so a test that copies a reader starts from the first
    // byte. Reading past the end throws through at() instead of giving a false value.
    std::size_t pos = 0;
    unsigned u8() { return b.at(pos++) ^ gs::FIELD_MASK_BYTE; }
    unsigned u16() {
        const unsigned v = static_cast<unsigned>(b.at(pos) << 8 | b.at(pos + 1));
        pos += 2;
        return (v ^ gs::FIELD_MASK_WORD) & 0xFFFF;
    }
    std::uint32_t u32() {
        const std::uint32_t v = static_cast<std::uint32_t>(u16raw()) << 16 | u16raw();
        return v ^ gs::FIELD_MASK_DWORD;
    }
    std::string str() {
        // The length in front of the text is masked like other integers, but the characters are
        // taken as they are.
        const unsigned n = u16();
        std::string s(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
        pos += n;
        return s;
    }
    // True once the whole packet has been read, which proves that no extra field was sent.
    bool end() const { return pos == b.size(); }

private:
    // Reads a big-endian word without removing a mask, because the caller removes the mask from
    // the complete double word.
    unsigned u16raw() {
        const unsigned v = static_cast<unsigned>(b.at(pos) << 8 | b.at(pos + 1));
        pos += 2;
        return v;
    }
};

class FakeWeb : public IMemberWeb {
public:
    std::vector<std::string> urls;
    std::vector<std::string> answers;  // one per request, in order
    bool busy = false;
    bool Start(const std::string& strUrl) override {
        urls.push_back(strUrl);
        return true;
    }
    bool IsBusy() const override { return busy; }
    std::string GetAnswer() const override {
        // The answer goes with the number of requests started: after the second Start it is
        // answers[1]. Requests beyond the prepared answers get an empty text.
        return urls.size() <= answers.size() ? answers[urls.size() - 1] : std::string();
    }
};

class TestStage : public CSelectServerStage {
public:
    std::vector<std::string> notices;  // "key X", "text X", "level N X"
    std::vector<SentReader> sent;
    std::vector<std::string> events;
    // The stage's clock in milliseconds; it stands still until a test moves it.
    std::uint32_t now = 100000;
    // Channel -1 matches no channel, so at first the stage counts as not connected to any.
    std::uint8_t connectedGame = 0;
    std::int32_t connectedChannel = -1;
    // False makes the move to the game server fail.
    bool moveOk = true;

protected:
    // Key notices are recorded by their key and not by a translated text, so the tests do not
    // depend on a language.
    void Notice(const std::string& s, bool fKey) override { notices.push_back((fKey ? "key " : "text ") + s); }
    void LevelNotice(const std::string& s, int nLevel) override {
        notices.push_back("level " + std::to_string(nLevel) + " " + s);
    }
    // The added %d shows that the stage fills in the limit: LowerLevelOnly with limit 9 arrives as
    // "LowerLevelOnly 9".
    std::string LookupText(const std::string& strKey) override { return strKey + " %d"; }
    void Send(CSendPacketBase& packet) override {
        SentReader r;
        // The payload is copied up to the write position because the log outlives the caller's
        // packet.
        r.b.assign(packet.GetPayload(), packet.GetPayload() + packet.GetPosition());
        sent.push_back(r);
    }
    void EndClient(const std::string& strKey) override { events.push_back("end " + strKey); }
    bool MoveToServer(std::uint8_t g, std::uint16_t c, std::uint32_t a, std::uint16_t p) override {
        events.push_back("move " + std::to_string(g) + " " + std::to_string(c) + " " + std::to_string(a) + " " +
                         std::to_string(p));
        return moveOk;
    }
    void RedirectThroughLauncher(std::uint8_t g, std::uint16_t c, std::uint32_t a, std::uint16_t p) override {
        events.push_back("redirect " + std::to_string(g) + " " + std::to_string(c) + " " + std::to_string(a) + " " +
                         std::to_string(p));
    }
    void ReturnToConnectedLobby() override { events.push_back("lobby"); }
    std::uint32_t Now() const override { return now; }
    bool IsConnectedTo(std::uint8_t g, std::int32_t c) const override {
        // The channel is its number within the game, not its index in the list.
        return g == connectedGame && c == connectedChannel;
    }
    bool IsChannelListRequested() const override { return true; }
};

// The defaults describe a channel that the default player may enter: 10 of 200 users, no special
// kind, the fixture's game 50, and the free tab 1. A test names just the fields it cares about,
// and designated initializers must follow the order of declaration.
struct Channel {
    std::int32_t users = 10;
    std::int32_t max = 200;
    std::int32_t limit = 0;
    int kind = 0;
    int game = 50;
    int community = 0;
    int flags = 0;
    int group = 1;
};

// The shared objects are declared before the stage, so they exist when it is built and are
// destroyed after it.
class StageTest : public ::testing::Test {
protected:
    CShareContext share;
    CLocalPlayerInfo players;
    CLevelRecord levels;
    CChannelList list;
    TestStage stage;
    FakeWeb* web = nullptr;

    void SetUp() override {
        // Must agree with the default game in Channel, or the tabs would show none of the test
        // channels.
        share.SetGameId(50);
        share.SetMemberCheckUrl("http://127.0.0.1/check");
        OnePlayer();
        auto w = std::make_unique<FakeWeb>();
        // The raw pointer is taken before ownership moves away; it lets a test prepare answers and
        // look at addresses.
        web = w.get();
        SetMemberWeb(std::move(w));
    }
    void TearDown() override { SetMemberWeb(nullptr); }

    void OnePlayer(int level = 10, int grade = 0) {
        players.SetCount(1);
        players.SetIdPassword(0, "alpha", "");
        // Adult state 0 is an adult, 1 is not, and 2 is not yet confirmed. The default player is
        // therefore refused by adults-only channels, and female state 1 is refused by women-only
        // channels in the same way.
        players.SetAdultState(0, 1);
        players.SetFemaleState(0, 1);
        levels.m_aEntries[0].wLevel = static_cast<std::uint16_t>(level);
        levels.m_aEntries[0].wGrade = static_cast<std::uint16_t>(grade);
    }
    // Sets no grades, so a test that depends on them has to write them itself.
    void TwoPlayers(int level0, int level1) {
        players.SetCount(2);
        players.SetIdPassword(0, "alpha", "");
        players.SetIdPassword(1, "beta", "");
        for (int i = 0; i < 2; ++i) {
            players.SetAdultState(i, 1);
            players.SetFemaleState(i, 1);
        }
        levels.m_aEntries[0].wLevel = static_cast<std::uint16_t>(level0);
        levels.m_aEntries[1].wLevel = static_cast<std::uint16_t>(level1);
    }
    void SetList(const std::vector<Channel>& channels) {
        // The count goes first because the entries are then written by index.
        list.SetCount(static_cast<int>(channels.size()));
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const Channel& c = channels[i];
            list.SetEntry(static_cast<int>(i), "ch" + std::to_string(i), c.users, c.max, c.limit,
                          static_cast<std::uint8_t>(c.kind), static_cast<std::uint8_t>(c.game),
                          static_cast<std::uint16_t>(c.community), static_cast<std::uint8_t>(c.flags),
                          static_cast<std::uint8_t>(c.group));
        }
    }
    std::vector<int> Page() const {
        std::vector<int> v;
        // Collects the list index at each position of the tab until the first -1. It covers all
        // pages, not just the 13 visible rows, so the order across page borders can be compared.
        for (int p = 0; p < CSelectServerStage::kPositions && stage.MapAt(p) != -1; ++p) v.push_back(stage.MapAt(p));
        return v;
    }
    // Unlike the list's own handlers, the stage gets the packet with its type byte and picks the
    // handler itself.
    void Packet(const Bytes& bytes) {
        CReceivedPacketBase packet;
        MakePacket(packet, bytes);
        stage.OnPacket(packet);
    }
    void Key(std::uint32_t vk) { stage.OnKey(plat::WM_KEYDOWN, vk, 0); }
};

// ---- tabs and pages ---------------------------------------------------------------------------

TEST_F(StageTest, ATabShowsItsGroupOfThisGameInListOrder) {
    // Index 1 and index 4 belong to other tabs and index 2 to another game, which leaves 0 and 3.
    // Rows are numbered on the page, so row 1 is list index 3.
    SetList({{.group = 1}, {.group = 0}, {.game = 10, .group = 1}, {.group = 1}, {.group = 2}});
    stage.SelectTab(1);
    EXPECT_EQ(Page(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(stage.IsRowEnabled(1));
    EXPECT_FALSE(stage.IsRowEnabled(2));
    EXPECT_FALSE(stage.IsNextEnabled());
    // Choosing a tab selects nothing, and without a selection Enter stays off.
    EXPECT_EQ(stage.GetSelection(), -1);
    EXPECT_FALSE(stage.IsEnterEnabled());
}

TEST_F(StageTest, AdultsOnlyChannelsComeFirstOnEachPageOnlyForAnAdultPlayer) {
    std::vector<Channel> channels(16);
    for (int i : {2, 5, 14}) channels[i].flags = 1;
    SetList(channels);
    stage.SelectTab(1);
    EXPECT_EQ(Page(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    players.SetAdultState(0, 0);
    // The order is worked out when a tab is selected, so it must be selected again after the
    // player changes. Channels 2 and 5 go to the front of the first page, but 14 goes only to the
    // front of the second: the sorting does not move a channel across a page border.
    stage.SelectTab(1);
    EXPECT_EQ(Page(), (std::vector<int>{2, 5, 0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 14, 13, 15}));
}

TEST_F(StageTest, TheCommunityPassMovesTheirOwnCommunityForward) {
    struct Case {
        int common;
        std::vector<int> communities;
        std::vector<int> order;
    } cases[] = {
        {0, {3, 0, 4}, {1, 0, 2}},
        {3, {0, 3}, {1, 0}},
        {3, {5, 3, 0, 3}, {1, 3, 0, 2}},
        {3, {0, 5}, {1, 0}},
        {3, {0x13, 0}, {0, 1}},  // only the low four bits name the community
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.common);
        std::vector<Channel> channels;
        for (int m : c.communities) channels.push_back({.community = m});
        SetList(channels);
        // Has to be set before SelectTab, which reads it while arranging the channels.
        players.SetCommunity(0, static_cast<std::uint8_t>(c.common));
        stage.SelectTab(1);
        EXPECT_EQ(Page(), c.order);
    }
}

TEST_F(StageTest, FourteenChannelsMakeTwoPagesAndDownCrossesToTheSecond) {
    // A page has 13 rows, so the fourteenth channel stands alone at position 13.
    SetList(std::vector<Channel>(14));
    stage.SelectTab(1);
    EXPECT_TRUE(stage.IsNextEnabled());
    EXPECT_FALSE(stage.IsPrevEnabled());
    // 40 is the virtual key Down and 38 is Up. The first press goes from no selection to position
    // 0, so 13 presses end on position 12, the last row of the page.
    for (int i = 0; i < 13; ++i) Key(40);
    EXPECT_EQ(stage.GetSelection(), 12);
    Key(40);
    EXPECT_EQ(stage.GetFirstPosition(), 13);
    EXPECT_EQ(stage.GetSelection(), 13);
    EXPECT_TRUE(stage.IsRowEnabled(0));
    EXPECT_FALSE(stage.IsRowEnabled(1));
    EXPECT_TRUE(stage.IsPrevEnabled());
    EXPECT_FALSE(stage.IsNextEnabled());
    Key(38);  // Up from the first row of a page goes back a page
    EXPECT_EQ(stage.GetFirstPosition(), 0);
    EXPECT_EQ(stage.GetSelection(), 12);
}

TEST_F(StageTest, TheWheelTurnsPagesOnePerNotch) {
    SetList(std::vector<Channel>(40));
    stage.SelectTab(1);
    // 0x020A is the mouse wheel message, with the signed distance in the high word and 120 for
    // each notch. -240 is two notches down, so the page start goes from 0 to 26.
    stage.OnMouse(0x020A, 0, 0, static_cast<std::uint32_t>(static_cast<std::uint16_t>(-240)) << 16);
    EXPECT_EQ(stage.GetFirstPosition(), 26);
    stage.OnMouse(0x020A, 0, 0, 120u << 16);
    EXPECT_EQ(stage.GetFirstPosition(), 13);
    stage.OnMouse(0x020A, 0, 0, 119u << 16);  // less than a notch
    EXPECT_EQ(stage.GetFirstPosition(), 13);
}

TEST_F(StageTest, TheStartPageIsTheFirstFullPageAtMostSixtyPercentFull) {
    struct Case {
        const char* name;
        std::vector<int> pageUsers;  // users per channel on each page (max 100 each)
        int lastPageChannels;
        int startPosition;
    } cases[] = {
        {"first page light", {50, 50}, 13, 0},
        {"second page light", {70, 60}, 13, 13},
        {"all loaded: the lowest", {95, 80, 90}, 13, 13},
        {"all full: the first", {100, 100}, 13, 0},
        {"a short last page is not a choice", {90, 0}, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Channel> channels;
        for (std::size_t p = 0; p < c.pageUsers.size(); ++p) {
            // Only the last page may be short; the pages before it need 13 channels so that the
            // next one begins at a page border.
            const int n = p + 1 == c.pageUsers.size() ? c.lastPageChannels : 13;
            for (int i = 0; i < n; ++i) channels.push_back({.users = c.pageUsers[p], .max = 100});
        }
        SetList(channels);
        stage.SelectTab(1);
        EXPECT_EQ(stage.GetFirstPosition(), c.startPosition);
    }
}

// Ladder channels that the entry rules refuse to the local player do not weigh on the start page:
// the first page, light without them, is chosen.
TEST_F(StageTest, RefusedLadderChannelsDoNotWeighOnTheStartPage) {
    // The first page has seven channels at 50 percent and six full ladder channels. Counted
    // together that is 950 of 1300, about 73 percent, and the second page at 55 would win; without
    // the refused ones it is 50 percent and the first page stays.
    std::vector<Channel> channels;
    for (int i = 0; i < 13; ++i) {
        if (i < 7) channels.push_back({.users = 50, .max = 100});
        else channels.push_back({.users = 100, .max = 100, .kind = 51});  // grade 1 only: refused
    }
    for (int i = 0; i < 13; ++i) channels.push_back({.users = 55, .max = 100});
    SetList(channels);
    stage.SelectTab(1);
    EXPECT_EQ(stage.GetFirstPosition(), 0);
}

TEST_F(StageTest, TheDefaultTabFollowsTheLevelChannels) {
    struct Case {
        const char* name;
        int players;
        std::vector<Channel> channels;
        int tab;
        int grade = 0;  // of every local player
    } cases[] = {
        {"nothing matches: free tab", 1, {{.kind = 0}}, 1},
        {"a lower-level channel above the level", 1, {{.limit = 20, .kind = 1, .group = 0}}, 0},
        {"a lower-level channel below the level", 1, {{.limit = 5, .kind = 1, .group = 0}}, 1},
        {"a lower-level channel at the level", 1, {{.limit = 10, .kind = 1, .group = 0}}, 0},
        {"an upper-level channel", 1, {{.limit = 5, .kind = 99, .group = 3}}, 3},
        {"an upper-level channel at the level", 1, {{.limit = 10, .kind = 99, .group = 3}}, 3},
        {"an upper-level channel above the level", 1, {{.limit = 11, .kind = 99, .group = 3}}, 1},
        {"an upper-level channel without a count", 1, {{.users = -1, .limit = 5, .kind = 99, .group = 3}}, 1},
        {"two players: one too low for upper", 2, {{.limit = 12, .kind = 99, .group = 3}}, 1},
        {"two players: other games do not count", 2, {{.limit = 5, .kind = 99, .game = 10, .group = 3}}, 1},
        {"two players: lower-level at the higher level", 2, {{.limit = 15, .kind = 1, .group = 0}}, 0},
        {"two players: lower-level between the levels", 2, {{.limit = 14, .kind = 1, .group = 0}}, 1},
        {"a ladder channel without a grade", 1, {{.limit = 5, .kind = 50, .group = 2}}, 1},
        {"a ladder channel with a grade", 1, {{.limit = 5, .kind = 50, .group = 2}}, 2, 1},
        {"two players of one grade: ladder", 2, {{.limit = 5, .kind = 50, .group = 2}}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.players == 1) OnePlayer(10);
        else TwoPlayers(10, 15);
        // Comes after OnePlayer, which would set the first grade back to 0. Both entries are
        // written, so no grade is left from the case before.
        levels.m_aEntries[0].wGrade = levels.m_aEntries[1].wGrade = static_cast<std::uint16_t>(c.grade);
        SetList(c.channels);
        stage.ChooseDefaultTab();
        EXPECT_EQ(stage.GetCurrentTab(), c.tab);
    }
}

TEST_F(StageTest, ClickingARowSelectsAndASecondClickEnters) {
    SetList({{}, {}});
    stage.SelectTab(1);
    // Row commands start at 1000, so 1001 is the second row.
    stage.OnCommand(1001);
    EXPECT_EQ(stage.GetSelection(), 1);
    EXPECT_TRUE(stage.IsEnterEnabled());
    EXPECT_TRUE(stage.sent.empty());
    stage.OnCommand(1001);
    ASSERT_EQ(stage.sent.size(), 1u);
    stage.OnCommand(1005);  // an empty row
    // Clicking an empty row clears the selection instead of keeping the old one.
    EXPECT_EQ(stage.GetSelection(), -1);
}

// ---- entry rules --------------------------------------------------------------------------------

struct RuleCase {
    // The defaults from communities on describe players without a special standing, so a case
    // lists fields only as far as its rule needs them.
    const char* name;
    Channel channel;
    std::vector<int> levels;   // one or two players
    std::vector<int> grades;
    std::string expect;        // a notice, or "enter"
    std::vector<int> communities = {0, 0};
    std::vector<int> adult = {1, 1};
    std::vector<int> female = {1, 1};
    std::vector<std::string> members = {"", ""};
    // One value for all players of the case; the same holds for premium and rights.
    std::uint32_t tickets = 1;
    std::uint16_t premium = 0;
    std::int32_t rights = 0;
};

TEST_F(StageTest, EntryRules) {
    // Limits are inclusive on both sides: a channel with 200 of 200 users can still be entered.
    // Kind 53 wants grade 3 exactly, from every player. For kinds 67 and 68 the limit is a grade
    // and not a level, so level 0 does not matter. Community 0x0300 has nothing in its low four
    // bits and is open to all. The operator case breaks several rules at once and still enters.
    const RuleCase cases[] = {
        {"ordinary", {}, {10}, {0}, "enter"},
        {"at its maximum", {.users = 200, .max = 200}, {10}, {0}, "enter"},
        {"above its maximum", {.users = 201, .max = 200}, {10}, {0}, "key TooManyUser"},
        {"lower level, too high", {.limit = 9, .kind = 1}, {10}, {0}, "level 9 LowerLevelOnly 9"},
        {"lower level, one of two too high", {.limit = 10, .kind = 1}, {10, 11}, {0, 0}, "level 10 LowerLevelOnly 10"},
        {"lower level, at the limit", {.limit = 10, .kind = 1}, {10}, {0}, "enter"},
        {"upper level, too low", {.limit = 11, .kind = 99}, {10}, {0}, "level 11 UpperLevelOnly 11"},
        {"upper level, at the limit", {.limit = 10, .kind = 99}, {10}, {0}, "enter"},
        {"ladder, level too low", {.limit = 20, .kind = 53}, {10}, {3},
         "level 20   래더 채널에 입장하기 위해서는\n 레벨    이상 되어야 합니다."},
        {"ladder, wrong grade", {.limit = 5, .kind = 53}, {10}, {2}, "text 단수가 맞지 않아서 입장할 수 없습니다."},
        {"ladder, grade of one of two wrong", {.limit = 5, .kind = 53}, {10, 10}, {3, 4},
         "text 단수가 맞지 않아서 입장할 수 없습니다."},
        {"ladder, right grade", {.limit = 5, .kind = 53}, {10}, {3}, "enter"},
        {"practice low, grade above", {.limit = 2, .kind = 67}, {1}, {3},
         "text   이 래더 연습 채널에 입장하기 위해서는 2단 이하가 되어야 합니다."},
        {"practice low, any level", {.limit = 2, .kind = 67}, {0}, {2}, "enter"},
        {"practice high, grade below", {.limit = 4, .kind = 68}, {10}, {3},
         "text   이 래더 연습 채널에 입장하기 위해서는 4단 이상이 되어야 합니다."},
        {"practice open", {.limit = 50, .kind = 69}, {0}, {0}, "enter"},
        {"guild without tickets", {.kind = 77}, {10}, {0}, "key GuildUserOnly", {0, 0}, {1, 1}, {1, 1}, {"", ""}, 0},
        {"guild", {.kind = 77}, {10}, {0}, "enter"},
        {"chat channel without a member id", {.kind = 128}, {10}, {0},
         "text  채팅/교환채널에는 TalveraClub을 등록한 사용자만 들어갈 수 있습니다. My Info에서 TalveraClub을 "
         "등록하세요!"},
        {"chat channel", {.kind = 128}, {10}, {0}, "enter", {0, 0}, {1, 1}, {1, 1}, {"m1@hollowfair.net", ""}},
        {"premium without premium", {.kind = 41}, {10}, {0}, "key PremiumRecommend"},
        {"premium", {.kind = 41}, {10}, {0}, "enter", {0, 0}, {1, 1}, {1, 1}, {"", ""}, 1, 16},
        {"community of another", {.community = 3}, {10, 10}, {0, 0}, "key MustMatchCommunity", {3, 4}},
        {"community of both", {.community = 3}, {10, 10}, {0, 0}, "enter", {3, 3}},
        {"community in the high byte only", {.community = 0x0300}, {10}, {0}, "enter", {4}},
        {"adults only, one of two adult", {.flags = 1}, {10, 10}, {0, 0}, "enter", {0, 0}, {0, 1}},
        {"adults only, refused", {.flags = 1}, {10}, {0}, "key AdultOnlyCh"},
        {"women only, refused", {.flags = 2}, {10}, {0}, "key FemaleOnlyCh"},
        {"adults only, unconfirmed without a usable member id", {.flags = 1}, {10}, {0}, "key TalvClubRegNotice",
         {0, 0}, {2, 1}, {1, 1}, {"abc@hollowfair.net", ""}},
        {"operator right 0 passes every rule", {.users = 500, .max = 200, .limit = 99, .kind = 99, .flags = 3},
         {1}, {0}, "enter", {0, 0}, {1, 1}, {1, 1}, {"", ""}, 1, 0, static_cast<std::int32_t>(0x80000001)},
        {"unknown count", {.users = -1}, {10}, {0}, "nothing"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.levels.size());
        players.SetCount(n);
        for (int i = 0; i < n; ++i) {
            levels.m_aEntries[i].wLevel = static_cast<std::uint16_t>(c.levels[i]);
            levels.m_aEntries[i].wGrade = static_cast<std::uint16_t>(c.grades[i]);
            players.SetCommunity(i, static_cast<std::uint8_t>(c.communities[i]));
            players.SetAdultState(i, static_cast<std::uint8_t>(c.adult[i]));
            players.SetFemaleState(i, static_cast<std::uint8_t>(c.female[i]));
            players.SetMemberMail(i, c.members[i]);
            players.SetLoginTicket(i, c.tickets);
            players.SetPremiumGames(i, c.premium);
            players.m_dwRights[i] = static_cast<std::uint32_t>(c.rights);
        }
        // This summary flag is stored apart from the tickets, so it has to be set to agree with
        // them.
        players.SetAllTicketsValid(c.tickets != 0);
        // An ordinary channel stands in front, so the tested one has index and number 1 and cannot
        // be confused with a default of 0.
        SetList({{}, c.channel});
        // Each case gets a new stage, because a stage whose request is unanswered sends no second
        // one.
        TestStage fresh;
        fresh.EnterChannel(1);
        if (c.expect == "enter") {
            EXPECT_TRUE(fresh.notices.empty()) << fresh.notices.front();
            ASSERT_EQ(fresh.sent.size(), 1u);
            SentReader r = fresh.sent[0];
            EXPECT_EQ(r.u8(), 6u);
            EXPECT_EQ(r.u8(), 50u);
            EXPECT_EQ(r.u32(), 1u);  // index 1 is the second channel of game 50
            EXPECT_EQ(r.u16(), 0u);  // no installed version known
            EXPECT_TRUE(r.end());
            // State 1 means that a request is out. A refusal leaves the state at 0, so another
            // channel can be tried.
            EXPECT_EQ(fresh.GetEntryState(), 1);
        } else if (c.expect == "nothing") {
            // A count of -1 means the number of users is not known yet; the stage then neither
            // asks the server nor explains itself.
            EXPECT_TRUE(fresh.notices.empty());
            EXPECT_TRUE(fresh.sent.empty());
        } else {
            ASSERT_EQ(fresh.notices.size(), 1u);
            // Texts of the stage's own reach the level notice as the screen shows them (CP949).
            EXPECT_EQ(fresh.notices[0], c.expect.rfind("level", 0) == 0 ? plat::Utf8ToCp949(c.expect) : c.expect);
            EXPECT_TRUE(fresh.sent.empty());
            EXPECT_EQ(fresh.GetEntryState(), 0);
        }
    }
}

TEST_F(StageTest, LadderCheckTable) {
    struct Case {
        int kind, limit, level, grade, result;
    } cases[] = {
        {50, 10, 9, 0, 1}, {50, 10, 10, 0, 0}, {55, 10, 10, 5, 0}, {55, 10, 10, 4, 3}, {59, 0, 0, 8, 3},
        {67, 3, 0, 3, 0},  {67, 3, 0, 4, 4},   {68, 3, 0, 2, 4},   {68, 3, 99, 3, 0}, {69, 9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Shows kind and level in one number: 50009 is kind 50 at level 9.
        SCOPED_TRACE(c.kind * 1000 + c.level);
        OnePlayer(c.level, c.grade);
        SetList({{.limit = c.limit, .kind = c.kind}});
        EXPECT_EQ(stage.LadderCheck(0), c.result);
    }
}

TEST_F(StageTest, EnteringTheChannelItIsOnGoesToTheLobbyWithoutARequest) {
    // Index 0 belongs to another game, so index 2 is channel 1 of game 50, the connected one.
    // Index 1 is channel 0 and needs a request, although its index equals the connected number.
    SetList({{.game = 10}, {}, {}});
    stage.connectedGame = 50;
    stage.connectedChannel = 1;
    stage.EnterChannel(2);
    EXPECT_EQ(stage.events, (std::vector<std::string>{"lobby"}));
    EXPECT_TRUE(stage.sent.empty());
    stage.EnterChannel(1);
    EXPECT_EQ(stage.sent.size(), 1u);
    // A request is out: nothing more is sent until it is answered.
    stage.EnterChannel(1);
    EXPECT_EQ(stage.sent.size(), 1u);
}

// ---- packets ------------------------------------------------------------------------------------

TEST_F(StageTest, ConnectAndRedirectFailuresShowTheirKeyAndAllowAnotherTry) {
    const std::pair<int, const char*> cases[] = {
        {0, "key ErrCannotConnect"}, {2, "key PremiumRecommend"}, {4, "key ErrVersionMisMatch"},
        {5, "key ErrServerNotActive"}};
    for (int type : {6, 7}) {
        for (const auto& [result, key] : cases) {
            SCOPED_TRACE(type * 100 + result);
            stage.notices.clear();
            // Pretends that a request is out, because an answer nobody asked for would end the
            // client instead of giving a notice.
            stage.SetEntryState(1);
            Packet(Bytes().u8(type).u8(result));
            EXPECT_EQ(stage.notices, (std::vector<std::string>{key}));
            EXPECT_EQ(stage.GetEntryState(), 0);
        }
    }
    EXPECT_TRUE(stage.events.empty());
}

// A zero port and a zero address are each enough to refuse the answer. The stage must not try to
// move, and the state returns to 0 so that the player can choose again.
TEST_F(StageTest, ASuccessWithoutAnAddressOrPortIsRefused) {
    for (int type : {6, 7}) {
        stage.notices.clear();
        stage.SetEntryState(1);
        Packet(Bytes().u8(type).u8(1).u8(50).u32(3).u32(0x7F000001).u16(0));
        EXPECT_EQ(stage.notices, (std::vector<std::string>{"key ErrCannotConnect"}));
        EXPECT_EQ(stage.GetEntryState(), 0);
        stage.SetEntryState(1);
        Packet(Bytes().u8(type).u8(3).u8(50).u32(3).u32(0).u16(9000));
        EXPECT_EQ(stage.GetEntryState(), 0);
    }
    EXPECT_TRUE(stage.events.empty());
}

TEST_F(StageTest, ConnectMovesInProcessAndRedirectGoesThroughTheLauncher) {
    stage.SetEntryState(1);
    // Only the low word of the channel field is used, so 0x00070002 becomes channel 2. The address
    // is logged in decimal: 0x7F000001 is 2130706433.
    Packet(Bytes().u8(6).u8(1).u8(50).u32(0x00070002).u32(0x7F000001).u16(4000));
    EXPECT_EQ(stage.events, (std::vector<std::string>{"move 50 2 2130706433 4000"}));
    // State 2 means that the move has been accepted and the entry is no longer waiting for an
    // answer.
    EXPECT_EQ(stage.GetEntryState(), 2);
    stage.events.clear();
    stage.SetEntryState(1);
    Packet(Bytes().u8(7).u8(6).u8(30).u32(5).u32(0x0A000001).u16(5000));
    EXPECT_EQ(stage.events, (std::vector<std::string>{"redirect 30 5 167772161 5000"}));
}

TEST_F(StageTest, AnUnaskedAnswerAFailedMoveAndGuildOnlyEndTheClient) {
    // The state is still 0 here, so this success answers no request and is treated as a broken
    // connection.
    Packet(Bytes().u8(6).u8(1).u8(50).u32(1).u32(0x7F000001).u16(4000));
    EXPECT_EQ(stage.events, (std::vector<std::string>{"end ErrDisconnect"}));
    stage.events.clear();
    stage.SetEntryState(1);
    stage.moveOk = false;
    Packet(Bytes().u8(6).u8(1).u8(50).u32(1).u32(0x7F000001).u16(4000));
    // The attempted move is logged first, so the end of the client is the last event.
    EXPECT_EQ(stage.events.back(), "end ErrDisconnectByServer");
    stage.events.clear();
    Packet(Bytes().u8(17));
    EXPECT_EQ(stage.events, (std::vector<std::string>{"end GuildUserOnly"}));
}

TEST_F(StageTest, UserCountsThatDoNotMatchTheListEndTheClientSilently) {
    Packet(Bytes().u8(13).u16(2).u16(1).u16(2));  // no list yet: ignored
    EXPECT_TRUE(stage.events.empty());
    SetList({{.users = -1}, {.users = -1}});
    // 0xFFFF is stored as -1, unknown, and is still a valid count.
    Packet(Bytes().u8(13).u16(2).u16(0xFFFF).u16(7));
    EXPECT_TRUE(stage.events.empty());
    EXPECT_EQ(list.GetUserCount(0), -1);
    EXPECT_EQ(list.GetUserCount(1), 7);
    // No tab was selected in this test, so the counts themselves must have led the stage to choose
    // a tab and fill its page.
    EXPECT_EQ(Page(), (std::vector<int>{0, 1}));
    // Three counts for two channels mean that client and server disagree about the list. The
    // client ends without a notice.
    Packet(Bytes().u8(13).u16(3).u16(1).u16(2).u16(3));
    EXPECT_EQ(stage.events, (std::vector<std::string>{"end "}));
    EXPECT_TRUE(stage.notices.empty());
}

TEST_F(StageTest, GameStatesAreStoredAndACutShortEntryIsNotRead) {
    // Each entry has six bytes: the game, its state and two words. The packet announces three but
    // ends after two bytes of the last, so game 40 keeps state 0.
    Packet(Bytes().u8(14).u8(3).u8(10).u8(2).u16(300).u16(400).u8(30).u8(1).u16(5).u16(6).u8(40).u8(9));
    EXPECT_EQ(share.GetGameState(10), 2);
    EXPECT_EQ(share.GetGameWord1(10), 300);
    EXPECT_EQ(share.GetGameWord2(30), 6);
    EXPECT_EQ(share.GetGameState(40), 0);
}

TEST_F(StageTest, BackAsksTheServerOnce) {
    stage.OnCommand(CSelectServerStage::kIdBack);
    // The second click comes before the server has answered and must not send another request.
    stage.OnCommand(CSelectServerStage::kIdBack);
    ASSERT_EQ(stage.sent.size(), 1u);
    SentReader r = stage.sent[0];
    EXPECT_EQ(r.u8(), 12u);
    EXPECT_EQ(r.u8(), 1u);
    EXPECT_EQ(r.u16(), 0u);
    EXPECT_TRUE(r.end());
}

// ---- member-service check -----------------------------------------------------------------------

class MemberCheckTest : public StageTest {
protected:
    // Leaves the players unconfirmed in front of a single adults-only channel, so entering it has
    // to start the web check. There must be a member address for each of the n players.
    void Adults(int n, std::vector<std::string> members) {
        players.SetCount(n);
        for (int i = 0; i < n; ++i) {
            players.SetAdultState(i, 2);  // not yet confirmed
            players.SetFemaleState(i, 1);
            players.SetMemberMail(i, members[i]);
        }
        SetList({{.flags = 1}});
    }
    void Idle() { stage.OnIdle(); }
};

TEST_F(MemberCheckTest, AnAnswerIsRelayedAndTheConfirmationRetriesTheEntry) {
    // Only the part before the @ is sent, with every byte encoded, so a byte above 0x7F arrives as
    // %b0.
    Adults(1, {std::string(1, static_cast<char>(0xB0)) + "abc@hollowfair.net"});
    // Behind the bar the stage takes six characters and then seven; the text before the bar and
    // the rest behind are dropped.
    web->answers = {"ok|123456ABCDEFGrest"};
    stage.EnterChannel(0);
    ASSERT_EQ(web->urls.size(), 1u);
    EXPECT_EQ(web->urls[0], "http://127.0.0.1/check?id=%b0%61%62%63");
    EXPECT_EQ(stage.GetWaitingChannel(), 0);
    // The mask has one bit for each player whose check is open, so 1 stands for player 0.
    EXPECT_EQ(stage.GetPendingMask(), 1u);
    // The entry is still waiting for the web page, so a second attempt gives a notice and starts
    // no new request.
    stage.EnterChannel(0);
    EXPECT_EQ(stage.notices, (std::vector<std::string>{"text 인증중"}));
    Idle();
    ASSERT_EQ(stage.sent.size(), 1u);
    SentReader r = stage.sent[0];
    EXPECT_EQ(r.u8(), 39u);
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_EQ(r.str(), "alpha");
    EXPECT_EQ(r.str(), "123456");
    EXPECT_EQ(r.str(), "ABCDEFG");
    EXPECT_TRUE(r.end());
    // The answer is relayed but not confirmed yet; this second waiting phase has a notice of its
    // own.
    stage.EnterChannel(0);
    EXPECT_EQ(stage.notices.back(), "text 인증중1");
    // The server confirms the player as an adult: the entry is made.
    Packet(Bytes().u8(32).u8(0).u8(0).u8(1));
    EXPECT_EQ(players.GetAdultState(0), 0);
    // The stage repeats the entry by itself after the confirmation, without another click.
    ASSERT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(stage.sent[1].u8(), 6u);
}

TEST_F(MemberCheckTest, TwoUnconfirmedPlayersAreAskedInTurn) {
    Adults(2, {"first1@hollowfair.net", "second2@hollowfair.net"});
    players.SetIdPassword(1, "beta", "");
    web->answers = {"|111111AAAAAAA", "|222222BBBBBBB"};
    stage.EnterChannel(0);
    // The first turn relays player 0's answer and starts the request for player 1; the second turn
    // relays that one. The requests do not overlap, so one web service is enough.
    Idle();
    Idle();
    ASSERT_EQ(web->urls.size(), 2u);
    EXPECT_NE(web->urls[1].find("?id=%73%65%63%6f%6e%64%32"), std::string::npos);
    ASSERT_EQ(stage.sent.size(), 2u);
    SentReader second = stage.sent[1];
    second.u8();
    EXPECT_EQ(second.u8(), 1u);
    EXPECT_EQ(second.str(), "beta");
    // Confirmations may arrive in another order than the requests. Player 1 is confirmed as an
    // adult here, but the entry waits for player 0.
    Packet(Bytes().u8(32).u8(1).u8(0).u8(1));
    EXPECT_EQ(stage.sent.size(), 2u);  // one confirmation still out
    // Player 0 turns out not to be an adult. The entry is made all the same, because one adult
    // among the local players is enough.
    Packet(Bytes().u8(32).u8(0).u8(1).u8(1));
    ASSERT_EQ(stage.sent.size(), 3u);
    EXPECT_EQ(stage.sent[2].u8(), 6u);
}

TEST_F(MemberCheckTest, UnusableAnswersFailTheCheck) {
    // The check needs a bar, 13 characters behind it and no -1 in front. The last answer has just
    // 12 characters behind the bar.
    for (const char* answer : {"", "-1|123456ABCDEFG", "no bar here", "x|123456ABCDEF"}) {
        SCOPED_TRACE(answer);
        Adults(1, {"abcd@hollowfair.net"});
        TestStage fresh;
        // FakeWeb chooses its answer by the number of addresses, so they are cleared to make this
        // request the first again.
        web->urls.clear();
        web->answers = {answer};
        fresh.EnterChannel(0);
        ASSERT_EQ(web->urls.size(), 1u);
        fresh.OnIdle();
        EXPECT_EQ(fresh.notices, (std::vector<std::string>{"key AuthenFailed"}));
        EXPECT_TRUE(fresh.sent.empty());
        // A failed check has to leave no open player and no waiting channel, or the next attempt
        // would be taken for one still running.
        EXPECT_EQ(fresh.GetPendingMask(), 0u);
        EXPECT_EQ(fresh.GetWaitingChannel(), -1);
    }
}

TEST_F(MemberCheckTest, NothingIsReadWhileTheRequestRuns) {
    Adults(1, {"abcd@hollowfair.net"});
    web->answers = {"|123456ABCDEFG"};
    web->busy = true;
    stage.EnterChannel(0);
    // The prepared answer must not be read before the request is finished, even though the fake
    // could already give it.
    Idle();
    EXPECT_TRUE(stage.sent.empty());
    web->busy = false;
    Idle();
    EXPECT_EQ(stage.sent.size(), 1u);
}

TEST_F(MemberCheckTest, ConfirmationsMissing1501MsAfterTheLastRelayFailTheCheck) {
    Adults(1, {"abcd@hollowfair.net"});
    web->answers = {"|123456ABCDEFG"};
    stage.EnterChannel(0);
    // The waiting time runs from the relay and not from the start of the request, so five seconds
    // for the page do no harm.
    stage.now += 5000;  // a slow page
    Idle();
    EXPECT_EQ(stage.sent.size(), 1u);
    // Exactly 1500 milliseconds are still in time; one more makes the check fail.
    stage.now += 1500;
    Idle();
    EXPECT_TRUE(stage.notices.empty());
    stage.now += 1;
    Idle();
    EXPECT_EQ(stage.notices, (std::vector<std::string>{"key AuthenFailed"}));
    // A late confirmation enters nothing.
    Packet(Bytes().u8(32).u8(0).u8(0).u8(1));
    // The failed check has dropped the waiting channel, so the confirmation finds no entry to
    // repeat and the relay stays the only packet sent.
    EXPECT_EQ(stage.sent.size(), 1u);
}

TEST(PercentEncode, EveryByteBecomesLowerCaseHex) {
    EXPECT_EQ(PercentEncodeAll("aZ9"), "%61%5a%39");
    const char bytes[] = {static_cast<char>(0xB0), 0};
    // The length is passed explicitly because a zero byte would otherwise end the string; it must
    // come out as %00.
    EXPECT_EQ(PercentEncodeAll(std::string(bytes, 2)), "%b0%00");
    EXPECT_EQ(PercentEncodeAll(""), "");
}

}  // namespace
