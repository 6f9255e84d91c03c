/*
 * Feeds hand-built server packets, chat commands, mouse messages and clock steps to a recording
 * game stage, then checks the room model, the play manager and what the stage put out. Receive
 * hands over a packet whose first byte is its type, and the recorded lists of sent packets, chat
 * lines, notices, peer calls and music show the reaction. These lists grow during a test, so many
 * tests clear them after SeatTwo puts the local player in slot 0 and Bravo7 in slot 1. Recorded
 * packets are read back field by field, so the order of the reads is itself part of the check.
 */
#include "game_fixture.h"
#include "plat/video.h"

using namespace game_test;


// ---- players, master, teams -----------------------------------------------------------------

TEST_F(GameTest, PlayerPacketSeatsUsersMapsTheLocalSlotAndAnnouncesInOrange) {
    // The two entries differ in their last two arguments: this one becomes local player 0 without
    // a chat line, the next one is somebody else and is announced.
    Receive(PlayerEnters(2, kMe, "alpha", 1, 0));
    Receive(PlayerEnters(4, kOther, "Bravo7", 0, 1));
    ASSERT_NE(room.GetUser(2), nullptr);
    EXPECT_EQ(room.m_anLocalSlot[0], 2);
    EXPECT_TRUE(room.IsLocalSlot(2));
    EXPECT_FALSE(room.IsLocalSlot(4));
    const CUser* other = room.GetUser(4);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetName(), "Bravo7");
    EXPECT_EQ(other->m_dwSerial, kOther);
    EXPECT_EQ(other->m_nLevel, 17);
    EXPECT_EQ(other->m_anDecoration[0], 1);
    EXPECT_EQ(other->m_anDecoration[4], 5);
    EXPECT_EQ(other->m_anBallStyle[0], -1);
    EXPECT_EQ(room.m_aSlots[4].m_nTeam, 0);
    EXPECT_TRUE(play.m_afActive[4]);
    // Only the announced entry shows a line, in the orange of the room.
    ASSERT_EQ(stage.lines.size(), 1u);
    EXPECT_EQ(stage.lines[0].text, K(" Bravo7님이 참가하셨습니다.\n"));
    EXPECT_EQ(stage.lines[0].color, Make565Color(255, 152, 0));
}

TEST_F(GameTest, PlayerPacketKeepsEveryValueInItsOwnField) {
    Bytes b;
    // Neighbouring fields get different values so that a swapped pair would show. 0xFFFFFFFE is
    // stored as a signed 32-bit amount and comes back as -2.
    b.u8(81).u8(3).u32(kOther).u8(0).u8(0).u8(0).str("Bravo7").u8(9).u16(17).u16(0x1234).u32(70000).u32(0xFFFFFFFE)
        .u16(0xBEEF);
    // On the wire the twelve ball styles come before the five decorations, the reverse of the
    // argument order of CUser::Fill.
    for (int i = 0; i < 12; ++i) b.u32(static_cast<std::uint32_t>(100 + i));
    for (int i = 0; i < 5; ++i) b.u32(static_cast<std::uint32_t>(i + 1));
    b.u16(0).u16(0);
    Receive(b);
    const CUser* user = room.GetUser(3);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->m_nGrade, 9);
    EXPECT_EQ(user->m_nLevel, 17);
    EXPECT_EQ(user->m_dwWordB, 0x1234u);
    EXPECT_EQ(user->m_nExperience, 70000);
    EXPECT_EQ(user->m_nMoney, -2);
    EXPECT_EQ(user->m_dwWordC, 0xBEEFu);
    EXPECT_EQ(user->m_anBallStyle[0], 100);
    EXPECT_EQ(user->m_anBallStyle[11], 111);
    EXPECT_EQ(user->m_anDecoration[4], 5);
}

TEST_F(GameTest, JoinAndLeaveLinesTakeTheOrangeOfTheDisplaysLayout) {
    // With SDL's dummy driver the display can be created on a machine without a screen. It has to
    // be set before SDL starts its video part.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const struct {
        plat::PixelFormat format;
        // The same orange 255, 152, 0 packed two ways. Rgb565 gives 31, 38, 0, which is 0xF800 +
        // 0x04C0 = 0xFCC0; Rgb555 gives 31, 19, 0, which is 0x7C00 + 0x0260 = 0x7E60.
        std::uint16_t orange;
    } cases[] = {{plat::PixelFormat::Rgb565, 0xFCC0}, {plat::PixelFormat::Rgb555, 0x7E60}};
    for (const auto& c : cases) {
        // The format is chosen before the display is created, so each pass works on a display of
        // its own layout.
        plat::SetDisplayPixelFormat(c.format);
        CGraph graph;
        ASSERT_EQ(graph.Create(nullptr, 800, 600, 16, 0, 0), 0);
        stage.lines.clear();
        Receive(PlayerEnters(4, kOther, "Bravo7", 0, 1));
        Receive(Bytes().u8(82).u8(4).u32(kOther).u8(10).u8(0));
        ASSERT_EQ(stage.lines.size(), 2u);
        EXPECT_EQ(stage.lines[0].color, c.orange) << "join";
        EXPECT_EQ(stage.lines[1].color, c.orange) << "leave";
    }
    // The pixel format is shared by the whole process. Without this the last case, Rgb555, would
    // still be set for later tests that expect the 565 orange.
    plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
}

TEST(UserRecord, FillCopiesTheArraysOnlyWhenGiven) {
    CUser user;
    const std::int32_t decorations[CUser::kDecorations] = {1, 2, 3, 4, 5};
    user.Fill(7, "alpha", 1, 2, 3, 4, 5, 6, decorations, nullptr);
    EXPECT_EQ(user.GetName(), "alpha");
    EXPECT_EQ(user.m_dwSerial, 7u);
    EXPECT_EQ(user.m_nGrade, 1);
    EXPECT_EQ(user.m_nLevel, 2);
    EXPECT_EQ(user.m_dwWordB, 3u);
    EXPECT_EQ(user.m_nExperience, 4);
    EXPECT_EQ(user.m_nMoney, 5);
    EXPECT_EQ(user.m_dwWordC, 6u);
    EXPECT_EQ(user.m_anDecoration[2], 3);
    // A null style array leaves the entries as a new user has them, here -1.
    EXPECT_EQ(user.m_anBallStyle[5], -1);
    const std::int32_t styles[CUser::kBallStyles] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    user.Fill(8, "bravo", 0, 0, 0, 0, 0, 0, nullptr, styles);
    // The null decorations of the second call keep the 3 stored by the first one.
    EXPECT_EQ(user.m_anDecoration[2], 3);
    EXPECT_EQ(user.m_anBallStyle[5], 5);
    // The plain values have no such exception: zeros overwrite the 3 and the 6 of the first call.
    EXPECT_EQ(user.m_dwWordB, 0u);
    EXPECT_EQ(user.m_dwWordC, 0u);
}

TEST_F(GameTest, SlotsOutsideTheRoomAreRefusedByEveryHandler) {
    // The room has slots 0 to 5, so 6 is the first number past the end and 255 the largest a byte
    // can hold.
    Receive(PlayerEnters(6, kOther, "Bravo7"));
    Receive(PlayerEnters(255, kOther, "Bravo7"));
    for (int s = 0; s < 6; ++s) EXPECT_EQ(room.GetUser(s), nullptr);
    Receive(Bytes().u8(82).u8(9).u32(kOther).u8(10).u8(0));
    Receive(Bytes().u8(83).u8(200).u8(1));
    Receive(Bytes().u8(85).u8(7));
    // -1 stands for no master, and a refused slot number must not replace it.
    EXPECT_EQ(room.m_nMasterSlot, -1);
    Receive(Bytes().u8(134).u8(12));
    Receive(Bytes().u8(84).u8(0).u8(9).u32(1).u16(2).u32(3).u16(4).u32(5).u16(6));
    // A refused slot also leaves no trace outside the model: no peer link is touched and no line
    // is shown.
    EXPECT_TRUE(stage.peer.empty());
    EXPECT_TRUE(stage.lines.empty());
}

TEST_F(GameTest, TruncatedPlayerPacketSeatsNobody) {
    Bytes b = PlayerEnters(1, kOther, "Bravo7");
    // The slot and the name stand near the front of the packet, but they must not be acted on
    // until the rest has been read, or a half-filled user would stay in the slot.
    b.b.resize(b.b.size() - 30);
    Receive(b);
    EXPECT_EQ(room.GetUser(1), nullptr);
}

TEST_F(GameTest, LeavePacketAnnouncesUnlessQuietAndFreesOnlyAMatchingUser) {
    SeatTwo();
    Receive(Bytes().u8(82).u8(1).u32(kOther + 1).u8(10).u8(1));  // wrong user: stays
    EXPECT_NE(room.GetUser(1), nullptr);
    EXPECT_TRUE(stage.lines.empty());
    // The last byte is 1 in the silent packet above and 0 here, where the line appears. The serial
    // now matches the user in the slot, so the slot is freed.
    Receive(Bytes().u8(82).u8(1).u32(kOther).u8(10).u8(0));
    EXPECT_EQ(room.GetUser(1), nullptr);
    // The freed slot ends with the team value 10, the same number that the packet carries after
    // the serial.
    EXPECT_EQ(room.m_aSlots[1].m_nTeam, 10);
    ASSERT_EQ(stage.lines.size(), 1u);
    EXPECT_EQ(stage.lines[0].text, K(" Bravo7님이 퇴장하셨습니다.\n"));
    ASSERT_EQ(stage.peer.size(), 1u);
    // A departure also resets the peer link of the slot and, as checked below, switches its board
    // off, so a later player does not inherit either.
    EXPECT_EQ(stage.peer[0].what, "reset");
    EXPECT_EQ(stage.peer[0].slot, 1u);
    EXPECT_FALSE(play.m_afActive[1]);
}

TEST_F(GameTest, MastershipEnablesAndWithdrawsTheMasterButtons) {
    SeatTwo(true);
    EXPECT_TRUE(stage.StartButton().IsEnabled());
    EXPECT_TRUE(stage.MapButton().IsEnabled());
    // Mastership moves to slot 1, which is not local, so the buttons that the local player had as
    // master go off.
    Receive(Bytes().u8(85).u8(1));
    EXPECT_FALSE(stage.StartButton().IsEnabled());
    EXPECT_FALSE(stage.MapButton().IsEnabled());
}

TEST_F(GameTest, TeamPacketSetsTheTeamAndTeamRequestsFollowTheRules) {
    SeatTwo();
    Receive(Bytes().u8(83).u8(0).u8(1));
    EXPECT_EQ(room.m_aSlots[0].m_nTeam, 1);
    stage.sent.clear();
    // The first argument is the number of a local player, not a slot: 1 is refused below although
    // slot 1 is taken. Teams run from 0 to 3.
    stage.RequestTeam(0, 1);  // already that team
    stage.RequestTeam(0, 4);  // no such team
    stage.RequestTeam(1, 2);  // no second local player
    EXPECT_TRUE(stage.sent.empty());
    stage.RequestTeam(0, 2);
    ASSERT_EQ(stage.sent.size(), 1u);
    Sent& s = stage.sent[0];
    EXPECT_EQ(s.type(), 76u);
    // Packet type 76 has two uses, told apart by this first byte: 0 asks for a team, while 1 opens
    // or closes a slot.
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_EQ(s.u8(), 2u);
    EXPECT_TRUE(s.end());
}

TEST(TeamWindow, IconRectanglesIncludeTheirEdgesAndNothingBetween) {
    struct Case {
        // The points sit on and just past the borders. The first icon covers x 4 to 28 and the
        // last 103 to 127, both ends included, and the rows run from y 23 to 46. So 127, 46 is
        // team 3, while 127, 47 is -1, no team.
        int x, y, team;
    } cases[] = {{4, 23, 0}, {28, 46, 0}, {29, 30, -1}, {33, 23, 1}, {62, 40, 2}, {87, 40, -1},
                 {103, 23, 3}, {127, 46, 3}, {127, 47, -1}, {10, 22, -1}};
    for (const Case& c : cases) EXPECT_EQ(CGameStage::CTeamSelectWnd::TeamAt(c.x, c.y), c.team) << c.x << "," << c.y;
}

// ---- start ----------------------------------------------------------------------------------

TEST_F(GameTest, StartRequestNeedsTheEnabledButtonAndTheWaitingState) {
    stage.RequestStart();  // nobody is master yet: the button is off
    EXPECT_TRUE(stage.sent.empty());
    SeatTwo();
    // Drops whatever seating the players has sent, so the counts below cover the start request
    // alone.
    stage.sent.clear();
    stage.RequestStart();
    ASSERT_EQ(stage.sent.size(), 1u);
    // Types are numbered separately for each direction: a sent 82 asks for the start, a received
    // 82 reports a player leaving.
    EXPECT_EQ(stage.sent[0].type(), 82u);
    EXPECT_EQ(stage.sent[0].u16(), 0x0102u);
    // The buttons go off as soon as the request is out, not when the answer arrives, so an
    // impatient second click cannot send it twice.
    EXPECT_FALSE(stage.StartButton().IsEnabled());
    EXPECT_FALSE(stage.TrainingButton(0).IsEnabled());
    stage.RequestStart();  // disabled now
    EXPECT_EQ(stage.sent.size(), 1u);
}

TEST_F(GameTest, StartRefusalsShowTheirNoticeAndEnableTheButtonsAgain) {
    // Indexed by the refusal code minus one, as code 0 in the same packet means that the match
    // starts.
    const std::string texts[] = {
        K(" 선택할 수 없는 맵이 선택되어 있습니다. 맵을 다시 선택해 주세요."),
        K(" 게임을 시작하려면 두 명 이상의 유저가 있어야 합니다."),
        K(" 모든 사람이 같은 팀으로 선택되어 있군요. 개인전을 선택하거나, 팀을 나누어 주세요."),
        K(" 팀이 맞지 않아 게임을 시작할 수 없습니다. 각 팀별 인원수를 똑같이 맞춰 주시기 바랍니다."),
        K(" 아직 모든 유저가 게임 시작할 준비가 되지 않았습니다"),
    };
    SeatTwo();
    for (unsigned r = 1; r <= 5; ++r) {
        stage.notices.clear();
        // From the second pass on, this works because the refusal before it enabled the button
        // again; a button left off would swallow the request.
        stage.RequestStart();
        EXPECT_FALSE(stage.StartButton().IsEnabled());
        Receive(Bytes().u8(91).u8(r));
        ASSERT_EQ(stage.notices.size(), 1u) << r;
        EXPECT_EQ(stage.notices[0], texts[r - 1]);
        EXPECT_TRUE(stage.StartButton().IsEnabled());
        EXPECT_TRUE(stage.TrainingButton(1).IsEnabled());
    }
}

TEST_F(GameTest, StartStoresTheMatchValuesBeginsTheRoundAndDisablesTheButtons) {
    SeatTwo();
    // After the code 0 come the map, the map seed 777 and the match seed 4242, then one more
    // 16-bit value. Different seeds show that the two are not mixed up.
    Receive(Bytes().u8(91).u8(0).u32(0).u16(777).u16(4242).u16(0));
    EXPECT_EQ(room.m_nMatchMap, 0);
    EXPECT_EQ(room.m_nMapSeed, 777);
    EXPECT_EQ(room.m_nMatchSeed, 4242);
    EXPECT_EQ(room.m_aSlots[0].m_nSlotState, VyRoomInfo::kStatePlaying);
    EXPECT_EQ(room.m_aSlots[1].m_nSlotState, VyRoomInfo::kStatePlaying);
    EXPECT_EQ(play.m_nMatchState, VyPlayManager::kPlaying);
    EXPECT_FALSE(stage.StartButton().IsEnabled());
    EXPECT_FALSE(stage.MapButton().IsEnabled());
    EXPECT_TRUE(stage.notices.empty());
    // The cursor switch is recorded once per change: true when the round starts, and a false
    // follows when its result arrives.
    EXPECT_EQ(stage.cursorHide, (std::vector<bool>{true}));
    // During the round the master's clicks and "/start" do nothing.
    stage.sent.clear();
    stage.OnChatCommand("/start");
    EXPECT_TRUE(stage.sent.empty());
}

TEST_F(GameTest, BackToWaitingEnablesTheMasterButtonsAndPlaysTheWaitingMusic) {
    SeatTwo();
    Receive(Bytes().u8(91).u8(0).u32(0).u16(1).u16(2).u16(0));
    // The round's result (nobody listed) lets the cursor stay again.
    Receive(Bytes().u8(126).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0));
    EXPECT_EQ(stage.cursorHide, (std::vector<bool>{true, false}));
    // The list may already hold earlier tracks, so it is emptied to tie the waiting music to the
    // packet that follows.
    stage.music.clear();
    Receive(Bytes().u8(127).u32(0).u8(0));
    EXPECT_TRUE(stage.StartButton().IsEnabled());
    EXPECT_TRUE(stage.MapButton().IsEnabled());
    EXPECT_EQ(play.m_nMatchState, VyPlayManager::kWaiting);
    // A fatal check, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(stage.music.empty());
    EXPECT_EQ(stage.music.back(), "Mp3/Wait");
}

TEST_F(GameTest, RoundStatePacketTakesOnlyKnownStates) {
    Receive(Bytes().u8(86).u8(2));
    EXPECT_EQ(play.m_nMatchState, 2);
    // An unknown state is ignored and does not fall back to a default: the 2 from before stays.
    Receive(Bytes().u8(86).u8(9));
    EXPECT_EQ(play.m_nMatchState, 2);
}

// ---- room settings ------------------------------------------------------------------------

TEST_F(GameTest, RoomInformationAndTitleAreStored) {
    // Of the three bytes after the title, the second is the items flag and the third the option,
    // hence 0 and 1 below.
    Receive(Bytes().u8(129).u16(7).u16(10123).u32(0xCAFEBABE).str("fun room").u8(1).u8(0).u8(1));
    EXPECT_EQ(room.m_wRoomIndex, 7);
    EXPECT_EQ(room.m_wRoomNumber, 10123);
    EXPECT_EQ(room.m_dwRoomKey, 0xCAFEBABEu);
    EXPECT_EQ(room.m_strTitle, "fun room");
    EXPECT_EQ(room.m_fItems, 0);
    EXPECT_EQ(room.m_nOption, 1);
    Receive(Bytes().u8(90).str("other"));
    EXPECT_EQ(room.m_strTitle, "other");
}

TEST_F(GameTest, MapSettingsKindOneStoresAllFourValues) {
    // Kind 1 carries the chosen map, the match map, the items flag and the option. The two maps
    // are separate fields, so they get different numbers here.
    Receive(Bytes().u8(95).u8(1).u32(3).u32(4).u8(0).u8(1));
    EXPECT_EQ(room.m_nChosenMap, 3);
    EXPECT_EQ(room.m_nMatchMap, 4);
    EXPECT_EQ(room.m_fItems, 0);
    EXPECT_EQ(room.m_nOption, 1);
    // Kind 0 (the master browsing) leaves the chosen map alone.
    SeatTwo();
    // Kind 0 carries a map and nothing else. The chosen map stays 3 and does not become 9.
    Receive(Bytes().u8(95).u8(0).u32(9));
    EXPECT_EQ(room.m_nChosenMap, 3);
}

TEST_F(GameTest, GroupScoresTakeMissingAsZeroAndNegativeAsZero) {
    SeatTwo();
    Bytes b;
    // Kind 0 starts with the round value, then has one entry for each of nine groups: a presence
    // byte, followed by a score only if that byte is 1.
    b.u8(87).u8(0).u32(5);
    for (int g = 0; g < 9; ++g) {
        // Group 1 is absent and group 2 holds 0xFFFFFFF0, which is -16 as a signed number. Both
        // must read as 0, and the groups after the short entry must still line up, so group 8
        // gives 108.
        if (g == 1) b.u8(0);
        else b.u8(1).u32(g == 2 ? 0xFFFFFFF0u : static_cast<std::uint32_t>(100 + g));
    }
    Receive(b);
    EXPECT_EQ(room.GetGroupScore(0), 100);
    EXPECT_EQ(room.GetGroupScore(1), 0);
    EXPECT_EQ(room.GetGroupScore(2), 0);
    EXPECT_EQ(room.GetGroupScore(8), 108);
}

TEST_F(GameTest, GroupScoresKeepTheRoundValueOfKindZeroOnly) {
    SeatTwo();
    Bytes b;
    b.u8(87).u8(0).u32(0x01020304);
    for (int g = 0; g < 9; ++g) b.u8(0);
    Receive(b);
    EXPECT_EQ(room.m_dwRoundValue, 0x01020304u);
    // Kind 1 also has a 32-bit value in this place, but 77 must not replace the round value.
    Receive(Bytes().u8(87).u8(1).u32(77));
    EXPECT_EQ(room.m_dwRoundValue, 0x01020304u);
    room.Reset();
    EXPECT_EQ(room.m_dwRoundValue, 0u);
}

// ---- peer links ---------------------------------------------------------------------------

TEST_F(GameTest, PeerAddressesGoToTheLinksOfOtherPlayersOnly) {
    SeatTwo();
    Bytes b;
    // Kind 1 is a table of all six slots: a presence byte each and, where it is 1, three endpoints
    // of a 32-bit address and a 16-bit port. Kind 0, used further down, names a single slot
    // instead.
    b.u8(84).u8(1);
    for (unsigned s = 0; s < 6; ++s) {
        if (s == 0 || s == 1 || s == 3) {
            b.u8(1);
            // Address and port encode slot and endpoint. For slot 1, the first address is
            // 0x0A000000 + 16 = 0x0A000010 and the third port is 5000 + 10 + 2 = 5012.
            for (unsigned c = 0; c < 3; ++c) b.u32(0x0A000000u + s * 16 + c).u16(static_cast<unsigned>(5000 + s * 10 + c));
        } else {
            b.u8(0);
        }
    }
    Receive(b);
    std::vector<std::string> what;
    for (const PeerCall& c : stage.peer) what.push_back(c.what + std::to_string(c.slot));
    // The own slot comes first in the packet but last in the calls: the links of the others get
    // their endpoints, then the own slot is reported separately. Absent slots cause no call.
    EXPECT_EQ(what, (std::vector<std::string>{"endpoints1", "endpoints3", "own0"}));
    const PeerCall& c = stage.peer[0];
    EXPECT_EQ(c.endpoints[0].nAddress, 0x0A000010u);
    EXPECT_EQ(c.endpoints[2].nPort, 5012);
    EXPECT_EQ(c.own, kMe);
    EXPECT_EQ(c.peer, kOther);
    EXPECT_EQ(stage.peer[1].peer, 0u);  // nobody seated in slot 3 yet

    stage.peer.clear();
    Receive(Bytes().u8(84).u8(0).u8(0).u32(1).u16(2).u32(3).u16(4).u32(5).u16(6));  // own slot: nothing set
    ASSERT_EQ(stage.peer.size(), 1u);
    EXPECT_EQ(stage.peer[0].what, "own");
    // Type 134 switches the link of a slot to relayed traffic.
    Receive(Bytes().u8(134).u8(1));
    EXPECT_EQ(stage.peer.back().what, "relayed");
    EXPECT_EQ(stage.peer.back().slot, 1u);
}

TEST_F(GameTest, RegistrationRecordMatchesTheHandWrittenBytes) {
    stage.addresses[0] = 0xC0A80105;  // 192.168.1.5
    // A zero address blanks its port as well: the last six expected bytes are all zero although a
    // port is set.
    stage.addresses[1] = 0;
    stage.port = 0x9C41;
    // 1 byte kind, 4 serial, 2 room id, 4 room key and two times 6 for address and port make 23.
    // Numbers go out with the high byte first, so serial 1001 is 00 00 03 E9.
    std::uint8_t out[23];
    stage.MakeRegistration(out);
    const std::uint8_t expected[23] = {0x02, 0x00, 0x00, 0x03, 0xE9,  // kind, serial 1001
                                       0x01, 0x02,                    // room id
                                       0xA1, 0xB2, 0xC3, 0xD4,        // room key
                                       0xC0, 0xA8, 0x01, 0x05, 0x9C, 0x41,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 23), std::vector<std::uint8_t>(expected, expected + 23));
}

TEST_F(GameTest, RegistrationsRepeatOncePerSecondUpToFifteen) {
    stage.SendRegistration();
    stage.Update();
    // SendRegistration has already sent the first one; an update at the same clock time adds none.
    EXPECT_EQ(stage.GetRegistrationCount(), 1);
    for (int i = 0; i < 40; ++i) {
        // Each step is just over the one second that must pass. Fourteen of the forty steps send,
        // which with the first makes fifteen, and the rest find the limit reached.
        stage.now += 1001;
        stage.Update();
    }
    EXPECT_EQ(stage.GetRegistrationCount(), 15);
    EXPECT_EQ(stage.toServer.size(), 15u);
    EXPECT_EQ(stage.toServer[0].size(), 23u);
}

TEST_F(GameTest, ARegistrationFollowsOnlyMoreThanASecondAfterThePreviousOne) {
    stage.SendRegistration();
    // Exactly 1000 ms is still too early; the one millisecond added below makes it 1001 and lets
    // the second one out.
    stage.now += 1000;
    stage.Update();
    EXPECT_EQ(stage.GetRegistrationCount(), 1);
    stage.now += 1;
    stage.Update();
    EXPECT_EQ(stage.GetRegistrationCount(), 2);
}

TEST_F(GameTest, PeerMessagesFromLocalOrUnknownSlotsAreDropped) {
    SeatTwo();
    const std::uint8_t junk[4] = {1, 2, 3, 4};
    stage.OnPeerMessage(junk, sizeof junk, 0);   // our own slot
    stage.OnPeerMessage(junk, sizeof junk, -1);  // no link
    stage.OnPeerMessage(junk, sizeof junk, 11);
    stage.OnPeerMessage(junk, sizeof junk, 1);  // a real link, a malformed message: no crash
    // Nothing is recorded for dropped messages, so the test passes when all four calls have
    // returned.
    SUCCEED();
}

TEST_F(GameTest, ADatagramOfThePeerLinkOfItsSlotReleasesThatBoardsTicksAndNoOtherDoes) {
    SeatTwo();
    Receive(Bytes().u8(91).u8(0).u32(0).u16(777).u16(4242).u16(0));
    ASSERT_EQ(play.m_nMatchState, VyPlayManager::kPlaying);
    const VyPlayField& board = play.Board(1);
    auto send = [&](std::uint16_t last, std::int32_t linkSlot) {
        // The last two bytes are the tick number, high byte first: 30 is sent as 0, 30.
        const std::uint8_t tick[] = {1, 0, 1, std::uint8_t(last >> 8), std::uint8_t(last)};
        CReceivedPacketBase packet;
        packet.SetData(tick, sizeof tick);
        CUdpSender sender;
        sender.nSlot = linkSlot;
        stage.OnUdpPacket(packet, sender);
    };
    // The two sends that must fail come first, because once tick 30 is released on the board it
    // could no longer show that they were ignored.
    send(30, -1);  // read from the transport: no peer link
    EXPECT_FALSE(board.m_ReleasedTicks.Contains(30));
    send(30, 2);  // the link of another slot
    EXPECT_FALSE(board.m_ReleasedTicks.Contains(30));
    send(30, 1);
    EXPECT_TRUE(board.m_ReleasedTicks.Contains(30));
}

// ---- dispatch -----------------------------------------------------------------------------

TEST_F(GameTest, SwallowedAndPassedOnTypes) {
    // These two types have no effect that is checked; they just have to be taken without trouble.
    Receive(Bytes().u8(96).u8(1));
    Receive(Bytes().u8(131).u16(1).u8(0));
    // 30 is a system text of the chat stage, reached through the room.
    Receive(Bytes().u8(30).str("hello"));
    EXPECT_NE(stage.AllText().find("hello"), std::string::npos);
}

// ---- kick vote and room commands ----------------------------------------------------------

TEST_F(GameTest, KickByClickAsksThenSendsAndThreeRefusalsBlockFurtherRequests) {
    SeatTwo();
    stage.sent.clear();
    stage.RequestKick(1);
    ASSERT_EQ(stage.sent.size(), 1u);
    Sent& s = stage.sent[0];
    EXPECT_EQ(s.type(), 79u);
    // A kick request goes through the throttle, which can hold it back while another request is
    // pending.
    EXPECT_TRUE(s.throttled);
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(U32(s), kOther);
    // Result code 3 is a failed vote. The count is kept under the lower-case name, so the BRAVO7
    // in the middle adds to the same entry and the total is 3.
    for (int i = 0; i < 3; ++i) Receive(Bytes().u8(89).u8(3).str(i == 1 ? "BRAVO7" : "bravo7"));
    EXPECT_EQ(stage.KickRefusals().at("bravo7"), 3);
    stage.sent.clear();
    stage.notices.clear();
    stage.RequestKick(1);
    EXPECT_TRUE(stage.sent.empty());
    ASSERT_EQ(stage.notices.size(), 1u);
    EXPECT_EQ(stage.notices[0], K(" 더 이상 강퇴요청을 하실 수 없습니다."));
    // "/ban " does not look at the count.
    stage.OnChatCommand("/ban bravo7");
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 79u);
}

// Two failed votes still let the master ask again; the third blocks.
TEST_F(GameTest, KickRequestsAreBlockedFromTheThirdRefusalOn) {
    SeatTwo();
    for (int i = 0; i < 2; ++i) Receive(Bytes().u8(89).u8(3).str("bravo7"));
    stage.sent.clear();
    stage.RequestKick(1);
    EXPECT_EQ(stage.sent.size(), 1u);
    Receive(Bytes().u8(89).u8(3).str("bravo7"));
    stage.sent.clear();
    stage.RequestKick(1);
    EXPECT_TRUE(stage.sent.empty());
}

TEST_F(GameTest, KickDeclinedOrThrottledIsNotSent) {
    SeatTwo();
    stage.sent.clear();
    stage.yes = 0;
    stage.RequestKick(1);
    EXPECT_TRUE(stage.sent.empty());
    stage.yes = 1;
    // The question is answered with yes again, so the throttle alone stops this request.
    stage.throttleOk = false;
    stage.RequestKick(1);
    EXPECT_TRUE(stage.sent.empty());
    // The text is the throttle's line and nothing more, which also shows that declining the
    // question is silent.
    EXPECT_EQ(stage.AllText(), K(" 다른 요청을 처리 중 입니다. 잠시 기다려 주세요.\n"));
}

TEST_F(GameTest, VoteQuestionIsAnsweredAndAStrangerGetsNo) {
    SeatTwo(false);
    stage.sent.clear();
    Receive(Bytes().u8(88).u32(kOther).str("Bravo7"));
    // Serial 999 belongs to nobody in the room. The player is not asked, and the answer 0 goes out
    // at once.
    Receive(Bytes().u8(88).u32(999).str("ghost"));
    ASSERT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(stage.asked, (std::vector<std::string>{"Bravo7"}));
    Sent& a = stage.sent[0];
    EXPECT_EQ(a.type(), 80u);
    // The answer repeats the serial from the question, then gives 1 for yes or 0 for no.
    EXPECT_EQ(U32(a), kOther);
    EXPECT_EQ(a.u8(), 1u);
    Sent& b = stage.sent[1];
    EXPECT_EQ(U32(b), 999u);
    EXPECT_EQ(b.u8(), 0u);
}

TEST_F(GameTest, KickResultsShowTheirLinesAndKickedPlayersLeave) {
    SeatTwo(false);
    Receive(Bytes().u8(89).u8(2).str("Bravo7"));
    EXPECT_EQ(stage.AllText(), K(" 과반수의 동의로 Bravo7님을 퇴장시킵니다.\n"));
    Receive(Bytes().u8(89).u8(3).str("Bravo7"));  // not master: no refusal counted
    EXPECT_TRUE(stage.KickRefusals().empty());
    stage.sent.clear();
    // Code 5 comes without a name and means the local player. The stage then leaves as if by
    // choice, with leave packet 67 and one lobby request.
    Receive(Bytes().u8(89).u8(5));
    EXPECT_TRUE(stage.IsLeaving());
    EXPECT_EQ(stage.lobbyRequests, 1);
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 67u);
    EXPECT_EQ(room.GetUser(0), nullptr);  // room model reset
}

TEST_F(GameTest, RoomCommandsFollowTheirRules) {
    SeatTwo(false);
    stage.sent.clear();
    // Both commands belong to the master, so each yields its own line and no packet. The capital
    // letters show that the case of a command does not matter.
    stage.OnChatCommand("/rt new title");
    stage.OnChatCommand("/BAN bravo7");
    EXPECT_TRUE(stage.sent.empty());
    EXPECT_EQ(stage.AllText(), K(" 방장만이 사용할 수 있는 명령입니다.\n") + K(" 방장만이 사용할 수 있는 명령입니다.\n"));
    stage.lines.clear();
    // Inviting is open to players who are not master; the own name is refused with a different
    // line.
    stage.OnChatCommand("/in alpha");
    EXPECT_EQ(stage.AllText(), K(" 자기 자신을 초대할 수는 없습니다.\n"));
    stage.OnChatCommand("/in Zed99");
    ASSERT_EQ(stage.sent.size(), 1u);
    Sent& inv = stage.sent[0];
    EXPECT_EQ(inv.type(), 29u);
    // The invitation names the room by id and key before the invited player's name. They are the
    // same two values that the registration record carries.
    EXPECT_EQ(inv.u16(), 0x0102u);
    EXPECT_EQ(U32(inv), 0xA1B2C3D4u);
    EXPECT_EQ(inv.str(), "Zed99");
    ASSERT_EQ(stage.notices.size(), 1u);
}

TEST_F(GameTest, TitleCommandCutsLongTitles) {
    SeatTwo(true);
    stage.sent.clear();
    // The limit and the cut differ by one: 22 bytes pass whole, but 23 are cut to 21, not to 22.
    // An empty title is refused with a line.
    stage.OnChatCommand("/rt " + std::string(23, 'a'));
    stage.OnChatCommand("/rt " + std::string(22, 'b'));
    stage.OnChatCommand("/rt ");
    ASSERT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(stage.sent[0].str(), std::string(21, 'a'));
    EXPECT_EQ(stage.sent[1].str(), std::string(22, 'b'));
    EXPECT_EQ(stage.AllText(), K(" 유효한 방제목이 아닙니다.\n"));
}

// Every room command that names a user checks the id first (4 to 12 bytes).
TEST_F(GameTest, RoomCommandsRefuseInvalidIds) {
    SeatTwo(true);
    // Ids of 3 and 13 bytes lie just outside the range on either side. The last line shows that
    // the Korean form of the command has the same check.
    for (const std::string& line :
         {std::string("/in abc"), std::string("/in abcdefghijklm"), std::string("/ban abc"),
          std::string("/BAN abcdefghijklm"), K("/초대 x")}) {
        stage.sent.clear();
        stage.lines.clear();
        stage.notices.clear();
        stage.OnChatCommand(line);
        EXPECT_TRUE(stage.sent.empty()) << line;
        EXPECT_TRUE(stage.notices.empty()) << line;
        EXPECT_EQ(stage.AllText(), K(" 입력된 유저 아이디는 유효하지 않습니다.\n")) << line;
    }
}

// The title typed with the room command goes out word-filtered; the cut to 21 bytes applies to
// the filtered text (a 23-byte line with a 4-byte word becomes 21 bytes and is sent whole).
TEST_F(GameTest, TitleCommandSendsTheWordFilteredTitle) {
    SeatTwo(true);
    stage.sent.clear();
    stage.OnChatCommand("/rt you idiot");
    stage.OnChatCommand(K("/방제 바보") + std::string(19, 'a'));
    ASSERT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(stage.sent[0].type(), 81u);
    EXPECT_EQ(stage.sent[0].str(), "you *****");
    // The number of stars is not always the number of bytes: the English word keeps its length,
    // the four-byte Korean word shrinks to two. This is why filtering before or after the cut
    // gives different titles.
    EXPECT_EQ(stage.sent[1].str(), "**" + std::string(19, 'a'));
}

TEST_F(GameTest, StartCommandIsTheWholeLineInAnyCase) {
    SeatTwo(true);
    stage.sent.clear();
    stage.OnChatCommand("/start now");
    EXPECT_TRUE(stage.sent.empty());
    stage.OnChatCommand("/START");
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 82u);
}

TEST_F(GameTest, ExitCommandLeavesForTheLobby) {
    stage.OnCommand(CGameStage::kIdExit);
    EXPECT_EQ(stage.lobbyRequests, 1);
    EXPECT_EQ(stage.SentTypes(), (std::vector<unsigned>{67}));
}

TEST_F(GameTest, ServerMoveToTheLobbyLeavesTheRoomModelEmptyWithoutALeavePacket) {
    SeatTwo();
    stage.sent.clear();
    // Here the server itself moves the player, so no packet 67 goes back, unlike with the exit
    // command. The room model is emptied all the same.
    Receive(Bytes().u8(64));
    EXPECT_EQ(stage.lobbyRequests, 1);
    EXPECT_EQ(room.GetUser(1), nullptr);
    EXPECT_EQ(room.m_nMasterSlot, -1);
    EXPECT_TRUE(stage.sent.empty());
}

TEST_F(GameTest, MapDialogSendsAChangedChoiceAndOtherwiseRestoresTheRoomMap) {
    SeatTwo(true);
    // The room's current choice is map 2 with items on; a dialog result counts as a change only
    // when measured against these values.
    room.m_nChosenMap = 2;
    room.m_fItems = 1;
    room.m_nOption = 1;
    struct Case {
        std::uint32_t result;
        std::int32_t map;
        bool items;
        std::vector<unsigned> expected;  // kind byte, map, [items, 1]
    } cases[] = {
        {DLG_OK, 5, false, {1, 5, 0, 1}},
        {DLG_OK, 2, true, {0, 2}},   // nothing changed: the others are told the room map again
        {1, 7, true, {0, 2}},        // cancelled
    };
    for (const Case& c : cases) {
        stage.sent.clear();
        stage.mapResult = c.result;
        stage.mapChoice = c.map;
        stage.itemChoice = c.items;
        stage.OnCommand(CGameStage::kIdSelectMap);
        ASSERT_EQ(stage.sent.size(), 1u);
        Sent& s = stage.sent[0];
        EXPECT_EQ(s.type(), 78u);
        // Kind 1 announces a new choice and has two more bytes, items and 1. Kind 0 stops after
        // the map, here always the room's map 2: the cancelled dialog's 7 must not leak out.
        std::vector<unsigned> got{s.u8(), U32(s)};
        if (got[0] == 1) {
            got.push_back(s.u8());
            got.push_back(s.u8());
        }
        EXPECT_TRUE(s.end());
        EXPECT_EQ(got, c.expected);
    }
    // A player who is not the master has no map button.
    Receive(Bytes().u8(85).u8(1));
    stage.sent.clear();
    stage.OnCommand(CGameStage::kIdSelectMap);
    EXPECT_TRUE(stage.sent.empty());
}

TEST_F(GameTest, TeamWindowClicksAskForTeamsAndTheBlinkRestartsOnANewIcon) {
    SeatTwo();
    auto& team = stage.TeamWindow();
    stage.sent.clear();
    // Mouse messages are the Windows numbers: 512 is a move, 513 left button down, 516 right
    // button down. The left button speaks for local player 0, the right one for a second local
    // player.
    team.OnMouse(513, 35, 30, 0);  // left on team 1: local player 0
    team.OnMouse(516, 35, 30, 0);  // right: no second local player
    team.OnMouse(513, 30, 30, 0);  // between icons
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 76u);
    team.OnMouse(512, 5, 25, 0);
    // Seven idle calls carry the blink past its first phase, so the restart on the next icon can
    // be seen.
    for (int i = 0; i < 7; ++i) team.OnIdle();
    EXPECT_EQ(team.HighlightFrame(), 4);  // second phase after 6 idle calls
    team.OnMouse(512, 64, 25, 0);         // team 2: starts again at phase 0
    EXPECT_EQ(team.HighlightFrame(), 13);
    // This message ends the hover, and -1 means that no icon is under the mouse.
    team.OnMouse(1026, 0, 0, 0);
    EXPECT_EQ(team.m_nHover, -1);
}

// ---- the game's links ------------------------------------------------------------------------

#include "GameLinks.h"

TEST_F(GameTest, TheGameLinksReadTheBoardsDecorationAndShowOutOfRangeSlotsInAnUntitledBox) {
    // Fills the shared link object with the game's functions; the calls through it below depend on
    // that.
    InstallGameLinks();
    VyGameLink& link = GetVyGameLink();
    SeatTwo();
    // The slot state is set before the board finishes, so the decoration checked below is that of
    // a finished board with this result. Slot 4, where nothing was played, gives 0.
    room.m_aSlots[1].m_nSlotState = 6;  // a result other than a win
    play.Board(1).Finish();
    EXPECT_EQ(link.GetSlotDecoState(1), 3);
    EXPECT_EQ(link.GetSlotDecoState(4), 0);
    // Without a screen the platform's message box is a line on stderr, without a caption.
    testing::internal::CaptureStderr();
    // Slot 7 is outside the room: the result is 0, and the number goes to a message box, which is
    // the first line of the captured text.
    EXPECT_EQ(link.GetSlotDecoState(7), 0);
    link.ShowMessageBox("Critical Error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "7\nCritical Error\n");
}
