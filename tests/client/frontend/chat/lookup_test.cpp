/*
 * Drives the chat stage's user lookups from both ends. Typed commands go in and the sent packets
 * are read back; hand-built replies go in and the resulting chat lines, notices and detail dialogs
 * are compared. A reply starts with its type, 68 for user info or 69 for where, then a byte that
 * is 0 for an unregistered id and 1 before a full answer. Info supplies a complete user-info
 * answer, and the table cases change only the fields they are about.
 */
#include "chat_fixture.h"

using namespace chat_test;

namespace {

// A user-info reply with the fields a test changes.
struct Info {
    std::string id = "bob1";
    unsigned sex = 1;
    std::uint32_t wins = 3, losses = 1, progress = 5, limit = 0x7FFFFFFF;
    unsigned location = 50;
    std::uint32_t channel = 3;
    unsigned room = 0xFFFF;
    bool profile = true;
    unsigned combo = 0;
    std::uint32_t playTime = 600, hits = 1200;

    // Writes the fields in the order the stage reads them, so a field added or moved here must
    // change in the reader too. The values without a member are checked as constants: 12 is the
    // level, 99 the reserved value and 5000 the currency.
    Bytes Make() const {
        Bytes b;
        b.u8(68).u8(1).str(id).str("Bobby").u8(sex).u32(wins).u32(losses).u32(progress).u32(limit).u16(12).u32(99);
        b.u8(location).u32(channel).str("skip").u16(room).str("17");
        b.u8(profile ? 1 : 0);
        // These strings exist only when the flag before them is 1. Writing them after a 0 would
        // shift every later field.
        if (profile) b.str("p one").str("").str("hello");
        b.u8(combo);
        if (combo) b.str("ab");
        // The 4, 2 and 1 after the hits are grade totals, which the dialog divides by the number
        // of games.
        b.u32(5000).u32(playTime).u32(hits).u32(4).u32(2).u32(1);
        for (std::uint32_t d = 1; d <= 5; ++d) b.u32(d);
        return b;
    }
};

}  // namespace

TEST_F(ChatTest, RequestsShareOnePendingFlag) {
    stage.OnChatCommand("/userinfo bob1");
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 72u);
    EXPECT_EQ(stage.sent[0].str(), "bob1");
    EXPECT_TRUE(stage.IsRequestPending());
    // Refused while the first lookup is open: nothing is sent and only the waiting line appears.
    stage.OnChatCommand("/where bob1");
    EXPECT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.lines.back().text, K(" 다른 요청을 처리 중 입니다. 잠시 기다려 주세요.\n"));
    Receive(Bytes().u8(69).u8(0));  // a where reply also ends the user-info request
    EXPECT_FALSE(stage.IsRequestPending());
    EXPECT_EQ(stage.lines.back().text, K(" 등록되지 않은 유저 아이디입니다.\n"));
    stage.OnChatCommand(K("/어디 bob1"));
    ASSERT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(stage.sent[1].type(), 74u);
    EXPECT_EQ(stage.sent[1].str(), "bob1");
    stage.OnChatCommand("/whoami");  // pending: refused
    EXPECT_EQ(stage.sent.size(), 2u);
    // For user info an unknown id is reported as a notice, while the where reply above put the
    // same text in a chat line.
    Receive(Bytes().u8(68).u8(0));
    EXPECT_EQ(stage.notices.back(), K(" 등록되지 않은 유저 아이디입니다.\n"));
    stage.OnChatCommand("/whoami");
    ASSERT_EQ(stage.sent.size(), 3u);
    // The own id is filled in by the stage, since the command carries none.
    EXPECT_EQ(stage.sent[2].str(), "alpha");
    stage.lines.clear();
    // A one-letter id is refused before sending, so the count of sent packets stays at 3 to the
    // end.
    stage.OnChatCommand("/who x");
    EXPECT_EQ(stage.AllText(), K(" 입력된 유저 아이디는 유효하지 않습니다.\n"));
    stage.lines.clear();
    stage.OnChatCommand("/where x");  // the where lookup checks the id as well
    EXPECT_EQ(stage.AllText(), K(" 입력된 유저 아이디는 유효하지 않습니다.\n"));
    EXPECT_EQ(stage.sent.size(), 3u);
}

TEST_F(ChatTest, WhereReplyTexts) {
    share.AddGame(50, K("퍼즐"), "Vy", "", 0, 0);
    list.SetCount(1);
    // Gives channel 0 a name for location 50 only. The case with location 51 and the same channel
    // therefore prints empty brackets and the bare number, "[][0]".
    list.SetEntry(0, K("초보채널"), 0, 100, 0, 0, 50, 0, 0, 0);
    const std::string where = K("[퍼즐][초보채널]");
    struct Case {
        unsigned location;
        // 0xFFFF means the channel's waiting room and 0xFFFE the channel with no place given. Any
        // other value used here is a room, whose shown number comes from the reply's last string:
        // room 4 prints as 17.
        unsigned room;
        std::string text;
    } cases[] = {
        {0, 0, K(" 'bob1'님은 현재 접속 중이 아닙니다.\n")},
        {1, 0, K("'bob1'님은 로그인 서버에 접속 중입니다.\n")},
        {11, 0, K(" 'bob1'님은 Zimble 상점에 접속 중입니다.\n")},
        {21, 0, K(" 'bob1'님은 Fennick 상점에 접속 중입니다.\n")},
        {31, 0, K(" 'bob1'님은 Quillon 상점에 접속 중입니다.\n")},
        {50, 0xFFFF, K(" 'bob1'님은 ") + where + K("에 접속, 채널 대기실을 이용 중입니다.\n")},
        {50, 0xFFFE, K(" 'bob1'님은 ") + where + K("에 접속 중입니다.\n")},
        {50, 4, K(" 'bob1'님은 ") + where + K("에 접속, (17)번 방을 이용 중입니다.\n")},
        {51, 0xFFFE, K(" 'bob1'님은 [][0]에 접속 중입니다.\n")},
    };
    for (const Case& c : cases) {
        Receive(Bytes().u8(69).u8(1).str("bob1").u8(c.location).u32(0).u16(c.room).str("17"));
        EXPECT_EQ(stage.lines.back().text, c.text) << c.location;
        EXPECT_EQ(stage.lines.back().color, stage.Sys());
    }
}

TEST_F(ChatTest, UserInfoReplyFillsTheDetailDialog) {
    Receive(Info().Make());
    ASSERT_EQ(stage.details.size(), 1u);
    const CUserDetailInfo& d = stage.details[0];
    EXPECT_EQ(d.strViewedId, "bob1");
    EXPECT_EQ(d.fields.at(2000), "bob1");
    EXPECT_EQ(d.fields.at(2003), "Bobby");
    EXPECT_EQ(d.fields.at(2005), K("여자"));
    EXPECT_EQ(d.fields.at(2007), "5 / 2147483647");
    EXPECT_EQ(d.fields.at(2013), "p one");
    // The second profile string is empty, and an empty one leaves no entry at all.
    EXPECT_EQ(d.fields.count(2014), 0u);
    EXPECT_EQ(d.viewLines.at(2016), std::vector<std::string>{"hello"});
    // 3 wins in 3 + 1 games give 75.0%.
    EXPECT_EQ(d.fields.at(2019), K("3승 1패 (75.0%)"));
    EXPECT_EQ(d.fields.at(2020), "0 Combo");
    // 1200 hits in 600 seconds, which is 10 minutes, give 120.0 per minute.
    EXPECT_EQ(d.fields.at(2021), "120.0 HIT/min ");
    // Totals 4, 2 and 1 over 4 games are 1.0, 0.5 and 0.25, and the last prints as 0.2.
    EXPECT_EQ(d.fields.at(2022), "1.0/ 0.5/ 0.2 [Good/Cool/Great]");
    EXPECT_EQ(d.wLevel, 12);
    EXPECT_EQ(d.dwReserved, 99u);
    EXPECT_EQ(d.dwCurrency, 5000u);
    EXPECT_EQ(d.adwDecorations[4], 5u);
    EXPECT_TRUE(d.bWhisperEnabled);
}

// The progress text may take 20 characters. "1234567 / 2147483647" is exactly 20 and stays; one
// more digit makes 21, so the spaces are dropped, or a limit of 0x7FFFFFFF is written as
// unlimited. Zero games and zero play time must print 0.0 instead of dividing by zero, and 3000000
// wins of 4000000 games must still give 75.0%.
TEST_F(ChatTest, UserInfoTexts) {
    struct Case {
        const char* what;
        Info info;
        std::uint32_t field;
        std::string text;
    } cases[] = {
        {"no games", [] { Info i; i.wins = 0; i.losses = 0; return i; }(), 2019, K("0승 0패 ( 0.0%)")},
        {"long progress, no limit", [] { Info i; i.progress = 12345678; return i; }(), 2007, K("12345678 / 無限")},
        {"20 characters fit", [] { Info i; i.progress = 1234567; return i; }(), 2007, "1234567 / 2147483647"},
        {"long progress with limit", [] { Info i; i.progress = 12345678; i.limit = 1234567890; return i; }(), 2007,
         "12345678/1234567890"},
        {"combo", [] { Info i; i.combo = 3; return i; }(), 2020, "3 Combo[ab]            "},
        {"no play time", [] { Info i; i.playTime = 0; return i; }(), 2021, "0.0 HIT/min "},
        {"no games, no grades", [] { Info i; i.wins = 0; i.losses = 0; return i; }(), 2022,
         "0.0/ 0.0/ 0.0 [Good/Cool/Great]"},
        {"private profile", [] { Info i; i.profile = false; return i; }(), 2013, K("비공개")},
        {"man", [] { Info i; i.sex = 0; return i; }(), 2005, K("남자")},
        {"large counts", [] { Info i; i.wins = 3000000; i.losses = 1000000; return i; }(), 2019,
         K("3000000승 1000000패 (75.0%)")},
    };
    for (const Case& c : cases) {
        // Each reply opens one dialog, so the earlier one is removed to keep the count at 1.
        stage.details.clear();
        Receive(c.info.Make());
        ASSERT_EQ(stage.details.size(), 1u) << c.what;
        EXPECT_EQ(stage.details[0].fields.at(c.field), c.text) << c.what;
    }
}

// The whisper button is off when the user sits in another channel, here 4 instead of 3, and when
// the user is oneself. The own id is matched without regard to case, as "ALPHA" shows. The place
// is one entry with a line break inside, not two lines.
TEST_F(ChatTest, UserInfoLocationLinesAndWhisperButton) {
    struct Case {
        const char* what;
        Info info;
        std::string line;
        bool whisper;
    } cases[] = {
        {"shop of this game", [] { Info i; i.location = 51; return i; }(), K(" Kw 상점에 접속 중입니다."), true},
        {"login server", [] { Info i; i.location = 1; return i; }(), K(" 로그인 서버에 접속 중입니다."), true},
        {"lobby", Info(), K(" [][3]에 접속\n 채널 대기실을 이용 중입니다."), true},
        {"room", [] { Info i; i.room = 5; return i; }(), K(" [][3]에 접속\n (17)번 방을 이용 중입니다."), true},
        {"other channel", [] { Info i; i.channel = 4; return i; }(), K(" [][4]에 접속\n 채널 대기실을 이용 중입니다."),
         false},
        {"oneself", [] { Info i; i.id = "ALPHA"; return i; }(), K(" [][3]에 접속\n 채널 대기실을 이용 중입니다."), false},
    };
    for (const Case& c : cases) {
        stage.details.clear();
        Receive(c.info.Make());
        ASSERT_EQ(stage.details.size(), 1u) << c.what;
        EXPECT_EQ(stage.details[0].viewLines.at(2009), std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(stage.details[0].bWhisperEnabled, c.whisper) << c.what;
    }
}

TEST_F(ChatTest, DetailDialogWhisperResultStartsWhispering) {
    // Set before the reply arrives, because the dialog runs and returns its result while the
    // packet is handled.
    stage.detailResult = CUserDetailInfo::kResultWhisper;
    Receive(Info().Make());
    EXPECT_EQ(stage.GetWhisperTarget(), "bob1");
    EXPECT_TRUE(stage.IsWhisperButtonOn());
    EXPECT_TRUE(stage.lines.empty());
}

TEST_F(ChatTest, ShortOrOversizedRepliesAreBounded) {
    Bytes cut = Info().Make();
    // Three bytes less leaves the last of the five decorations incomplete.
    cut.b.resize(cut.b.size() - 3);
    Receive(cut);
    EXPECT_TRUE(stage.details.empty()) << "a reply cut short is not shown";
    Info big;
    big.id = std::string(40, 'x');
    Receive(big.Make());
    ASSERT_EQ(stage.details.size(), 1u);
    // The 40-byte id is cut to 12 bytes, and the rest of the reply is still read correctly.
    EXPECT_EQ(stage.details[0].strViewedId.size(), 12u);
    // Ends after the location, without channel and room, so no line may be shown.
    Receive(Bytes().u8(69).u8(1).str("bob1").u8(50));
    EXPECT_TRUE(stage.lines.empty());
}
