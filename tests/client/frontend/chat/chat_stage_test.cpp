/*
 * Drives a chat stage from both ends, typed lines through SubmitChatLine or OnChatCommand and
 * server packets through Receive, and checks the lines shown, the packets sent and the state left
 * behind. Plain typed lines pass a flood guard that works on the stage's clock and on two globals,
 * g_dwChatLastTime and g_dwChatPenalty, which the fixture resets before each test. Tests therefore
 * move stage.now by hand to choose the measured rate. Chat lines and whispers leave by the
 * throttled path, which can refuse them, while commands such as /an are sent directly.
 */
#include "chat_fixture.h"

using namespace chat_test;

TEST_F(ChatTest, ChatLineGoesOutThrottledAndIsNotEchoed) {
    stage.SubmitChatLine("hello there");
    ASSERT_EQ(stage.sent.size(), 1u);
    // A reference, because each read moves the packet's cursor. The recorder starts it at 1, past
    // the type byte, so fields must be read in wire order and end() holds only once the last one
    // is taken.
    Sent& s = stage.sent[0];
    EXPECT_EQ(s.type(), 24u);
    EXPECT_TRUE(s.throttled);
    EXPECT_EQ(s.str(), "hello there");
    EXPECT_TRUE(s.end());
    EXPECT_TRUE(stage.lines.empty());
}

// g_dwChatPenalty holds a small warning count or, during a block, the block's length in
// milliseconds. Twenty bytes in 1000 ms is above the limit of 18, so it goes from 0 to 3. Twenty
// bytes in 5000 ms is a rate of 4 and takes it down to 2. A fast line while the count is above
// zero is dropped and sets 20000.
TEST_F(ChatTest, FloodGuardWarnsThenBlocksForTheMeasuredRate) {
    const std::string line(20, 'x');
    stage.SubmitChatLine(line);  // first line: nothing measured against the start
    ASSERT_EQ(stage.sent.size(), 1u);
    stage.now += 1000;           // 20 bytes a second: rate 20
    stage.SubmitChatLine(line);
    EXPECT_EQ(g_dwChatPenalty, 3u);
    EXPECT_EQ(stage.sent.size(), 2u) << "the warned line is still sent";
    EXPECT_EQ(stage.lines.back().text, K(" 채팅창에 도배를 하는 것은 좋지 못한 행동입니다.\n"));
    EXPECT_EQ(stage.lines.back().color, stage.Sys());
    stage.now += 5000;  // slow: the counter goes down
    stage.SubmitChatLine(line);
    EXPECT_EQ(g_dwChatPenalty, 2u);
    stage.now += 1000;  // fast again while warned: blocked for 20 000 ms
    stage.SubmitChatLine(line);
    EXPECT_EQ(g_dwChatPenalty, 20000u);
    EXPECT_EQ(stage.sent.size(), 3u);
    EXPECT_EQ(stage.lines.back().text, K(" 앞으로 30초 동안은 채팅을 하실 수 없습니다.\n"));
    const std::size_t shown = stage.lines.size();
    // The line dropped at 19999 ms must not restart the block, or the one a millisecond later
    // would be refused as well.
    stage.now += 19999;
    stage.SubmitChatLine("x");
    EXPECT_EQ(stage.sent.size(), 3u) << "dropped silently during the block";
    EXPECT_EQ(stage.lines.size(), shown);
    stage.now += 1;
    stage.SubmitChatLine("x");
    EXPECT_EQ(stage.sent.size(), 4u);
    EXPECT_EQ(g_dwChatPenalty, 3u);
}

// Flooding starts above 18 bytes a second: 18 bytes one second after the previous line are not
// flooding, 19 are.
TEST_F(ChatTest, FloodingStartsAbove18BytesASecond) {
    // This opening line gives the next one a previous time 1000 ms back. Measured against the
    // reset value 0, the clock's 100000 ms would give a rate near zero.
    stage.SubmitChatLine("a");
    stage.now += 1000;
    stage.SubmitChatLine(std::string(18, 'x'));
    EXPECT_EQ(g_dwChatPenalty, 0u);
    stage.now += 1000;
    stage.SubmitChatLine(std::string(19, 'x'));
    EXPECT_EQ(g_dwChatPenalty, 3u);
    EXPECT_EQ(stage.sent.size(), 3u);
}

// With no time between the two lines there is nothing to divide by, so 50 bytes, far over the
// limit had a second passed, must go out and leave the count at 0.
TEST_F(ChatTest, SameMillisecondIsNeverFlooding) {
    stage.SubmitChatLine(std::string(50, 'a'));
    stage.SubmitChatLine(std::string(50, 'a'));
    EXPECT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(g_dwChatPenalty, 0u);
}

// Entering whisper mode is local, so its line appears although sends are refused. "hi" is then a
// whisper, and its echo must wait for the send to be accepted, or the player would see text that
// never left.
TEST_F(ChatTest, ThrottledLineIsLostWithoutTrace) {
    stage.throttleOk = false;
    stage.SubmitChatLine("/w friend1");
    stage.now += 5000;
    stage.SubmitChatLine("hi");
    EXPECT_TRUE(stage.sent.empty());
    EXPECT_EQ(stage.lines.size(), 1u);  // only the whisper-mode line
}

// A whisper packet carries the target, then the text. The stage echoes it itself under the local
// player's id, alpha, in font 7, which Enter() set in the fixture.
TEST_F(ChatTest, WhisperLineIsSentAndEchoedInYellow) {
    stage.SubmitChatLine("/w friend1");
    EXPECT_EQ(stage.GetWhisperTarget(), "friend1");
    EXPECT_TRUE(stage.IsWhisperButtonOn());
    EXPECT_EQ(stage.lines.back().text, K(" friend1님에게 귓속말을 합니다.\n"));
    stage.now += 5000;
    stage.SubmitChatLine("psst");
    ASSERT_EQ(stage.sent.size(), 1u);
    Sent& s = stage.sent[0];
    EXPECT_EQ(s.type(), 28u);
    EXPECT_EQ(s.str(), "friend1");
    EXPECT_EQ(s.str(), "psst");
    EXPECT_EQ(stage.lines.back().text, "  alpha -> friend1 : psst\n");
    EXPECT_EQ(stage.lines.back().color, g_wYellow);
    EXPECT_EQ(stage.lines.back().font, 7u);
}

// Commands are also taken as the Korean letters the same keys give on the standard two-set
// keyboard: a and n make 무, and g after them makes 뭏. /checkevent sends its type byte alone.
TEST_F(ChatTest, SlashCommandsSendTheirPackets) {
    struct Case {
        std::string text;
        unsigned type;
        std::string arg;  // "-" for no field
    } cases[] = {
        {"/an hello all", 25, "hello all"}, {"/AN x", 25, "x"},         {K("/무 공지"), 25, K("공지")},
        {"/ang hi", 26, "hi"},              {K("/뭏 hi"), 26, "hi"},    {"/sc run", 216, "run"},
        {"/kickoff bob1", 32, "bob1"},      {"/checkevent", 34, "-"},
    };
    for (const Case& c : cases) {
        stage.sent.clear();
        EXPECT_EQ(stage.OnChatCommand(c.text), 1) << c.text;
        ASSERT_EQ(stage.sent.size(), 1u) << c.text;
        Sent& s = stage.sent[0];
        EXPECT_EQ(s.type(), c.type) << c.text;
        EXPECT_FALSE(s.throttled);
        if (c.arg != "-") {
            EXPECT_EQ(s.str(), c.arg) << c.text;
        }
        EXPECT_TRUE(s.end()) << c.text;
    }
}

// /anhello fails because no space parts the name from its argument, and /nkbonus exp 0 because the
// event parser refuses a zero amount. Both get the answer of an unknown name.
TEST_F(ChatTest, UnknownAndMalformedCommandsAreAnsweredAsInvalid) {
    const std::string invalid = K(" 유효하지 않은 명령입니다.\n");
    for (const char* text : {"/anhello", "/nosuch", "/nkbonus exp 0"}) {
        stage.lines.clear();
        // Ten seconds between lines keep the rate far below the flood limit, so no warning can add
        // a second line.
        stage.now += 10000;
        stage.SubmitChatLine(text);
        ASSERT_EQ(stage.lines.size(), 1u) << text;
        EXPECT_EQ(stage.lines[0].text, invalid) << text;
    }
    EXPECT_TRUE(stage.sent.empty());
    TwoPlayers();
    stage.lines.clear();
    stage.SubmitChatLine("/whoami");
    EXPECT_EQ(stage.AllText(), invalid);
}

TEST_F(ChatTest, OperatorCommandSendsTheEventWireForm) {
    EXPECT_EQ(stage.OnChatCommand("/all off"), 1);
    ASSERT_EQ(stage.sent.size(), 1u);
    Sent& s = stage.sent[0];
    EXPECT_EQ(s.type(), 33u);
    EXPECT_EQ(s.u8(), 5u);
    EXPECT_EQ(s.u8(), 5u);
}

// Each row starts in whisper mode with friend9, so a row ending without a target proves that a
// refused id also turns the mode off. "/w" alone switches it off, while "/w " with a space is an
// invalid, empty id. The Korean rows are the same keys in the other keyboard mode: 새 is to, ㅐㄹㄹ is
// off and ㅈ is w.
TEST_F(ChatTest, WhisperCommands) {
    struct Case {
        std::string text;
        std::string line;
        bool on;
        std::string target;
    } cases[] = {
        {"/w friend1", K(" friend1님에게 귓속말을 합니다.\n"), true, "friend1"},
        {"/w ", K(" 입력된 유저 아이디는 유효하지 않습니다.\n"), false, ""},
        {"/to abc", K(" 입력된 유저 아이디는 유효하지 않습니다.\n"), false, ""},
        {"/whisper ALPHA", K(" 자기 자신에게는 귓속말을 할 수 없습니다.\n"), false, ""},
        {"/w OFF", K(" 귓속말이 해제 되었습니다.\n"), false, ""},
        {K("/새 ㅐㄹㄹ"), K(" 귓속말이 해제 되었습니다.\n"), false, ""},
        {"/w", K(" 귓속말이 해제 되었습니다.\n"), false, ""},
        {K("/ㅈ 친구하나"), K(" 친구하나님에게 귓속말을 합니다.\n"), true, K("친구하나")},
    };
    for (const Case& c : cases) {
        stage.SubmitChatLine("/w friend9");  // start from whisper mode
        stage.lines.clear();
        stage.now += 10000;
        EXPECT_EQ(stage.OnChatCommand(c.text), 1) << c.text;
        EXPECT_EQ(stage.AllText(), c.line) << c.text;
        EXPECT_EQ(stage.IsWhisperButtonOn(), c.on) << c.text;
        EXPECT_EQ(stage.GetWhisperTarget(), c.target) << c.text;
    }
}

// Relies on a fresh config having the reply on. The second command is msn typed in Korean mode and
// must flip the same setting back.
TEST_F(ChatTest, MsnFlipsAutoReply) {
    EXPECT_TRUE(config.IsAutoReply());
    stage.OnChatCommand("/MSN");
    EXPECT_FALSE(config.IsAutoReply());
    EXPECT_EQ(stage.lines.back().text, K("MSN 자동응답 기능을 껐습니다.\n"));
    stage.OnChatCommand(K("/ㅡ누"));
    EXPECT_TRUE(config.IsAutoReply());
    EXPECT_EQ(stage.lines.back().text, K("MSN 자동응답 기능을 켰습니다.\n"));
}

// The text before the first colon must name the local players; case and a space before the colon
// do not matter. With two players the line has to carry both ids, so "alpha: hi" stops being their
// own.
TEST_F(ChatTest, OwnLineTest) {
    struct Case {
        std::string line;
        bool own;
    } cases[] = {
        {"alpha: hi", true},      {"ALPHA : hi", true}, {"alphax: hi", false}, {"alpha", false},
        {"bob: alpha: hi", false}, {": hi", false},     {"alpha, alpha: x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(stage.IsOwnChatLine(c.line), c.own) << c.line;
    TwoPlayers();
    EXPECT_TRUE(stage.IsOwnChatLine("alpha, beta2: hi"));
    EXPECT_FALSE(stage.IsOwnChatLine("alpha: hi"));
}

// The longest id there is, 12 bytes, still names the speaker.
TEST_F(ChatTest, OwnLineOfATwelveByteId) {
    // The speaker's name must be compared at its full length: cut to 12 bytes, the 13-byte name
    // would match too.
    players.SetIdPassword(0, "abcdefghijkl", "");
    EXPECT_TRUE(stage.IsOwnChatLine("abcdefghijkl: hi"));
    EXPECT_FALSE(stage.IsOwnChatLine("abcdefghijklm: hi"));
}

// A filtered word becomes one star per letter, five for idiot, even in a line that has no colon
// and so no speaker. The stage adds the newline.
TEST_F(ChatTest, ReceivedChatLinesColouredAndFiltered) {
    Receive(Bytes().u8(25).str("bob1: you idiot"));
    Receive(Bytes().u8(25).str("Alpha: idiot"));
    Receive(Bytes().u8(25).str("idiot without colon"));
    ASSERT_EQ(stage.lines.size(), 3u);
    EXPECT_EQ(stage.lines[0].text, "bob1: you *****\n");
    EXPECT_EQ(stage.lines[0].color, g_wDefaultTextColor2);
    EXPECT_EQ(stage.lines[1].text, "Alpha: idiot\n") << "own lines are not filtered";
    EXPECT_EQ(stage.lines[1].color, g_wYellow);
    EXPECT_EQ(stage.lines[2].text, "***** without colon\n");
    EXPECT_EQ(stage.lines[0].font, 7u);
}

TEST_F(ChatTest, ReceivedTextIsBoundedAtACharacterBoundary) {
    // 1023 ASCII bytes then a double-byte character: the character would end past the bound.
    std::string text = "bob1: " + std::string(1017, 'a') + K("가");
    Receive(Bytes().u8(25).str(text));
    ASSERT_EQ(stage.lines.size(), 1u);
    // The 6 + 1017 bytes before the character are kept, both of its bytes go, and the added
    // newline makes 1024.
    EXPECT_EQ(stage.lines[0].text.size(), 1023u + 1);
    // A line ending in a lone lead byte loses it.
    stage.lines.clear();
    Receive(Bytes().u8(25).str(std::string("bob1: a\xB0", 8)));
    EXPECT_EQ(stage.lines.at(0).text, "bob1: a\n");
}

// Packet 27 brings a whisper and 28 the result of one sent, where 0 is a failure and 1 shows
// nothing. Muting hides both, and the muted carl does not replace bob1 as the last sender.
TEST_F(ChatTest, WhispersInAndTheirFailures) {
    Receive(Bytes().u8(27).str("bob1: stupid thing"));
    EXPECT_EQ(stage.GetLastWhisperFrom(), "bob1");
    EXPECT_EQ(stage.AllText(), "  bob1: ****** thing\n");
    stage.lines.clear();
    Receive(Bytes().u8(27).str("nobodyhasthislongid: hi"));  // no leading id of 12 bytes or less
    EXPECT_TRUE(stage.lines.empty());
    Receive(Bytes().u8(28).u8(0).str("bob1"));
    EXPECT_EQ(stage.AllText(), K(" 'bob1'님은 같은 채널에 접속해 있지 않아 귓속말을 보낼 수 없습니다.\n"));
    stage.lines.clear();
    Receive(Bytes().u8(28).u8(1).str("bob1"));
    EXPECT_TRUE(stage.lines.empty());
    config.SetMuteWhisper(true);
    Receive(Bytes().u8(27).str("carl: hi"));
    Receive(Bytes().u8(28).u8(0).str("carl"));
    EXPECT_TRUE(stage.lines.empty());
    EXPECT_EQ(stage.GetLastWhisperFrom(), "bob1");
}

// Server text must reach the line as data. Used as a printf format, %s and %n would be taken as
// conversions with no arguments behind them.
TEST_F(ChatTest, FormatCharactersFromTheServerStayText) {
    Receive(Bytes().u8(28).u8(0).str("%s%n%x"));
    Receive(Bytes().u8(30).str("100% %s sure"));
    EXPECT_NE(stage.AllText().find("'%s%n%x'"), std::string::npos);
    EXPECT_EQ(stage.lines.back().text, "100% %s sure");
}

// The line is 6 + 28 + 70 = 104 bytes, as each of the 14 Korean characters takes two. The text is
// the second of three appended pieces and breaks after 79 bytes.
TEST_F(ChatTest, LongWhisperIsWrapped) {
    std::string line = "bob1: " + K("가나다라마바사아자차카타파하") + std::string(70, 'z');
    Receive(Bytes().u8(27).str(line));
    ASSERT_EQ(stage.lines.size(), 3u);
    const std::string& shown = stage.lines[1].text;
    const std::size_t nl = shown.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(nl, 79u);
    EXPECT_EQ(shown.substr(nl, 7), "\n      ");
}

TEST(ChatWrap, NeverSplitsADoubleByteCharacter) {
    // Counts 1, 3, 5, 7, 9: the width of 8 is passed inside the fifth character, so the break
    // comes after it, never between its two bytes.
    std::string t = "a" + K("가나다라마바사");
    // The string is edited in place. The indent counts towards the width: six spaces and one
    // two-byte character already reach 8, so each continuation line here holds a single character.
    // No break follows the last one.
    CChatStage::WrapChatLine(t, 8);
    EXPECT_EQ(t, "a" + K("가나다라") + "\n      " + K("마") + "\n      " +
                     K("바") + "\n      " + K("사"));
}

TEST_F(ChatTest, SystemTextsEventListAndExperienceEvent) {
    Receive(Bytes().u8(30).str("server says"));
    EXPECT_EQ(stage.lines.back().text, "server says");
    EXPECT_EQ(stage.lines.back().color, stage.Sys());
    EXPECT_EQ(stage.lines.back().font, 2u);
    stage.lines.clear();
    // Three entries are announced: 5, 5 and a zero u32 is /all off, 7 and a u16 of 9 is /jwexp 9,
    // and kind 9 is unknown. An entry's size follows from its kind, so nothing after an unknown
    // one can be located, but the closing line is still shown.
    Receive(Bytes().u8(33).u16(3).u8(5).u8(5).u32(0).u8(7).u16(9).u8(9).u8(1));
    ASSERT_EQ(stage.lines.size(), 3u) << "an unreadable entry ends the list";
    EXPECT_EQ(stage.lines[0].text, "    /all off\n");
    EXPECT_EQ(stage.lines[1].text, "    /jwexp 9\n");
    EXPECT_EQ(stage.lines[2].text, "    --- end of events ---\n");
    stage.lines.clear();
    Receive(Bytes().u8(80).u8(1).u16(50));
    Receive(Bytes().u8(80).u8(0).str("double points"));
    Receive(Bytes().u8(80).u8(2).u16(50));
    ASSERT_EQ(stage.lines.size(), 2u);
    EXPECT_EQ(stage.lines[0].text, K("경험치 이벤트 중이므로 모든 분들에게 경험치를 50%씩 더 드립니다.\n"));
    EXPECT_EQ(stage.lines[1].text, "double points");
}

// Each packet ends before its fields do: 25 announces 10 bytes and has one, and 33 has half of its
// 16-bit count. Not even the event list's closing line may appear.
TEST_F(ChatTest, ShortPacketsShowNothing) {
    Receive(Bytes().u8(25).u16(10).u8('a'));
    Receive(Bytes().u8(27));
    Receive(Bytes().u8(28));
    Receive(Bytes().u8(30).u16(3));
    Receive(Bytes().u8(33).u8(1));
    Receive(Bytes().u8(80));
    Receive(Bytes().u8(80).u8(1).u8(1));
    EXPECT_TRUE(stage.lines.empty());
}
