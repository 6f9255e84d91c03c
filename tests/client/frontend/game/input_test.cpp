// The game room's input and its per-step work: the master's clicks on the slots, the right click
// that looks a player up, the training buttons and the chat edit as the local boards change
// state, Enter for the match chat, F7, F12 and the training start.
#include <gtest/gtest.h>

#include <memory>

#include "VyMap.h"
#include "VyPlayField.h"
#include "VyScreenLayout.h"
#include "effect_sounds.h"
#include "game_fixture.h"

using namespace game_test;

namespace {

constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kLeftDown = 513;
constexpr std::uint32_t kLeftUp = 514;
constexpr std::uint32_t kRightUp = 517;

class GameInputTest : public GameTest {
protected:
    VyScreenLayout layout;
    // Packets the room model sent (the slot command goes out through the game link).
    std::vector<Sent> linkSent;

    void SetUp() override {
        GameTest::SetUp();
        // The room places the other players' slots after the local players' screen positions.
        GetVyGameLink().GetLocalPlayerCount = [this] { return players.GetCount(); };
        layout.Arrange(5, 24, 1);
        GetVyGameLink().SendPacket = [this](CSendPacket& p) {
            chat_test::StageRecorder r;
            r.Record(p, false);
            linkSent.push_back(r.sent[0]);
            return 0;
        };
    }
    // The centre of a rectangle of the screen position of a slot.
    static std::pair<std::int32_t, std::int32_t> Centre(const VyRect& rc) {
        return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    const VyLayoutSlot& View(std::int32_t slot) { return layout.m_aSlotRecords[room.ViewIndexOfSlot(slot)]; }
    void LeftClick(std::int32_t slot) {
        const auto [x, y] = Centre(View(slot).m_rcFrame);
        stage.OnMouse(kLeftDown, x, y, 0);
        stage.OnMouse(kLeftUp, x, y, 0);
    }
    // One step of the room, 30 ms after the last one.
    void Step() {
        stage.now += CGameStage::kStepMs;
        stage.Update();
    }
    void LocalBoard(std::int32_t state) { play.Board(room.m_anLocalSlot[0]).m_nState = state; }
};

}  // namespace

TEST_F(GameInputTest, MastersClickOnAPlayerAsksAndKicksOnAnEmptySlotSendsTheSlotCommand) {
    SeatTwo();
    stage.sent.clear();
    LeftClick(1);
    EXPECT_EQ(stage.asked, (std::vector<std::string>{"Bravo7"}));
    ASSERT_EQ(stage.sent.size(), 1u);
    Sent& kick = stage.sent[0];
    EXPECT_EQ(kick.type(), 79u);
    EXPECT_EQ(kick.u8(), 1u);
    EXPECT_EQ(U32(kick), kOther);
    EXPECT_TRUE(linkSent.empty());

    stage.asked.clear();
    LeftClick(2);
    EXPECT_TRUE(stage.asked.empty());
    EXPECT_EQ(stage.sent.size(), 1u);
    ASSERT_EQ(linkSent.size(), 1u);
    Sent& slot = linkSent[0];
    EXPECT_EQ(slot.type(), 76u);
    EXPECT_EQ(slot.u8(), 1u);  // open or close the slot
    EXPECT_EQ(slot.u8(), 2u);
    EXPECT_TRUE(slot.end());
}

TEST_F(GameInputTest, SlotClicksThatDoNothing) {
    // The own slot, a press and a release on different slots, a click outside every slot.
    SeatTwo();
    stage.sent.clear();
    LeftClick(0);
    const auto [x1, y1] = Centre(View(1).m_rcFrame);
    const auto [x2, y2] = Centre(View(2).m_rcFrame);
    stage.OnMouse(kLeftDown, x1, y1, 0);
    stage.OnMouse(kLeftUp, x2, y2, 0);
    stage.OnMouse(kLeftDown, 790, 590, 0);
    stage.OnMouse(kLeftUp, 790, 590, 0);
    EXPECT_TRUE(stage.sent.empty());
    EXPECT_TRUE(linkSent.empty());
    EXPECT_TRUE(stage.asked.empty());
}

TEST_F(GameInputTest, APressFromBeforeTheKickQuestionIsNotCompletedByAReleaseAfterIt) {
    // The master presses on an empty board; the vote question comes before the release, which
    // the question takes. A release over that board once the question is gone is no click.
    SeatTwo();
    stage.sent.clear();
    const auto [x, y] = Centre(View(2).m_rcFrame);
    stage.OnMouse(kLeftDown, x, y, 0);
    Receive(Bytes().u8(88).u32(kOther).str("Bravo7"));
    EXPECT_EQ(stage.asked, (std::vector<std::string>{"Bravo7"}));
    stage.OnMouse(kLeftUp, x, y, 0);
    EXPECT_TRUE(linkSent.empty());
    // A whole click after it still opens or closes the slot.
    LeftClick(2);
    ASSERT_EQ(linkSent.size(), 1u);
    EXPECT_EQ(linkSent[0].type(), 76u);
}

TEST_F(GameInputTest, OnlyTheMasterAndOnlyWhileWaitingClicksSlots) {
    SeatTwo(false);
    stage.sent.clear();
    LeftClick(1);
    LeftClick(2);
    EXPECT_TRUE(stage.sent.empty());
    EXPECT_TRUE(linkSent.empty());

    Receive(Bytes().u8(85).u8(0));  // master now
    Receive(Bytes().u8(91).u8(0).u32(0).u16(1).u16(2).u16(0));
    stage.sent.clear();
    LeftClick(1);
    LeftClick(2);
    EXPECT_TRUE(stage.sent.empty());
    EXPECT_TRUE(linkSent.empty());
    EXPECT_TRUE(stage.asked.empty());
}

TEST_F(GameInputTest, RightClickOnAPlayersNumberOrFrameLooksThePlayerUp) {
    SeatTwo(false);  // anybody may look a player up
    stage.sent.clear();
    const auto [ix, iy] = Centre(View(1).m_rcIndex);
    stage.OnMouse(kRightUp, ix, iy, 0);
    ASSERT_EQ(stage.sent.size(), 1u);
    EXPECT_EQ(stage.sent[0].type(), 72u);
    EXPECT_EQ(stage.sent[0].str(), "Bravo7");
    Receive(Bytes().u8(68).u8(0));  // the answer ends the request

    const auto [fx, fy] = Centre(View(0).m_rcFrame);
    stage.OnMouse(kRightUp, fx, fy, 0);
    ASSERT_EQ(stage.sent.size(), 2u);
    EXPECT_EQ(stage.sent[1].str(), "alpha");
    Receive(Bytes().u8(68).u8(0));

    // An empty slot and a left release look nobody up.
    const auto [ex, ey] = Centre(View(2).m_rcFrame);
    stage.OnMouse(kRightUp, ex, ey, 0);
    stage.OnMouse(kLeftUp, ix, iy, 0);
    EXPECT_EQ(stage.sent.size(), 2u);
}

TEST_F(GameInputTest, TrainingButtonFollowsTheLocalBoardsState) {
    SeatTwo();
    struct Case {
        std::int32_t state;
        bool enabled;
    } cases[] = {{VyPlayField::kInMatch, false},
                 {VyPlayField::kIdle, true},
                 {VyPlayField::kInMatch, false},
                 {VyPlayField::kAlone, true},
                 {VyPlayField::kFinished, true}};
    for (const Case& c : cases) {
        LocalBoard(c.state);
        Step();
        EXPECT_EQ(stage.TrainingButton(0).IsEnabled(), c.enabled) << c.state;
    }
}

TEST_F(GameInputTest, ChatEditGoesOffWhileALocalBoardPlaysAndEnterOpensTheMatchChat) {
    SeatTwo();
    Step();
    EXPECT_TRUE(stage.ChatEditOn());
    // Enter while nothing plays does not open the match chat, with the edit on, nor with it
    // still off from a board that has just gone back to idle.
    EXPECT_EQ(stage.OnKey(kKeyDown, 13, 0), 1);
    EXPECT_FALSE(stage.IsMatchChatOpen());
    LocalBoard(VyPlayField::kInMatch);
    Step();
    LocalBoard(VyPlayField::kIdle);
    stage.OnKey(kKeyDown, 13, 0);
    EXPECT_FALSE(stage.IsMatchChatOpen());
    Step();
    EXPECT_TRUE(stage.ChatEditOn());

    for (std::int32_t playing : {VyPlayField::kInMatch, VyPlayField::kAlone}) {
        LocalBoard(playing);
        Step();
        EXPECT_FALSE(stage.ChatEditOn()) << playing;
        EXPECT_FALSE(stage.IsMatchChatOpen());

        // Enter opens the match chat; Enter in the edit closes it again.
        stage.OnKey(kKeyDown, 13, 0);
        EXPECT_TRUE(stage.IsMatchChatOpen());
        EXPECT_TRUE(stage.ChatEditOn());
        Step();  // a step while the board still plays keeps it open
        EXPECT_TRUE(stage.IsMatchChatOpen());
        EXPECT_EQ(play.m_fInputOn, 0);
        stage.OnControlKey(kKeyDown, 13, 0, CGameStage::kIdChatEdit);
        EXPECT_FALSE(stage.IsMatchChatOpen());
        EXPECT_FALSE(stage.ChatEditOn());
        Step();
        EXPECT_EQ(play.m_fInputOn, 1);

        // The board stops: the edit is on again.
        LocalBoard(VyPlayField::kFinished);
        Step();
        EXPECT_TRUE(stage.ChatEditOn()) << playing;
        EXPECT_FALSE(stage.IsMatchChatOpen());
    }
}

TEST_F(GameInputTest, BoardStoppingWithTheMatchChatOpenClosesIt) {
    SeatTwo();
    LocalBoard(VyPlayField::kInMatch);
    Step();
    stage.OnKey(kKeyDown, 13, 0);
    ASSERT_TRUE(stage.IsMatchChatOpen());
    LocalBoard(VyPlayField::kIdle);
    Step();
    EXPECT_FALSE(stage.IsMatchChatOpen());
    EXPECT_TRUE(stage.ChatEditOn());
}

// F7 switches the effects off and on in the sound service itself and says so, also while the
// local board plays.
TEST_F(GameInputTest, F7SwitchesTheEffectSoundsOffAndOn) {
    config.SetEffectOn(true);
    chat_test::EffectSounds sounds;
    ASSERT_TRUE(sounds.Start(true));
    ASSERT_TRUE(sounds.Heard());
    EXPECT_EQ(stage.OnKey(kKeyDown, 118, 0), 1);
    EXPECT_FALSE(sounds.Heard());
    EXPECT_FALSE(config.IsEffectOn());
    ASSERT_FALSE(stage.lines.empty());
    EXPECT_EQ(stage.lines.back().text, K(" 효과음 Off\n"));
    SeatTwo();
    LocalBoard(VyPlayField::kInMatch);
    stage.OnKey(kKeyDown, 118, 0);
    EXPECT_TRUE(sounds.Heard());
    EXPECT_EQ(stage.lines.back().text, K(" 효과음 On*\n"));
}

TEST_F(GameInputTest, F12ShowsAndHidesTheFrameRate) {
    EXPECT_FALSE(stage.IsFpsShown());
    EXPECT_EQ(stage.OnKey(kKeyDown, 123, 0), 1);
    EXPECT_TRUE(stage.IsFpsShown());
    stage.OnKey(kKeyDown, 123, 0);
    EXPECT_FALSE(stage.IsFpsShown());
}

TEST_F(GameInputTest, TrainingStartsTheLocalBoardAloneAndSwitchesTheChatEditOff) {
    SeatTwo();
    VyMapMgr maps;
    VyMap map;
    map.m_fPlaceholder = 0;
    map.m_strTitle = "Plain";
    map.m_nWidth = 5;
    map.m_nHeight = 24;
    map.m_pCells.assign(5 * 24, 0);
    map.m_fFilled = 1;
    maps.m_aMaps.push_back(&map);
    room.m_nChosenMap = 0;
    Step();
    ASSERT_TRUE(stage.ChatEditOn());

    stage.OnCommand(CGameStage::kIdTraining2);  // one local player: the second button does nothing
    EXPECT_EQ(play.Board(0).m_nState, VyPlayField::kIdle);
    stage.OnCommand(CGameStage::kIdTraining1);
    EXPECT_EQ(play.Board(0).m_nState, VyPlayField::kAlone);
    EXPECT_FALSE(stage.ChatEditOn());
    EXPECT_EQ(play.Board(1).m_nState, VyPlayField::kIdle);
    EXPECT_TRUE(stage.sent.empty() || stage.sent.back().type() != 82u);
    play.Stop();
    maps.m_aMaps.clear();
}

TEST_F(GameInputTest, TrainingWithoutAMapOrInAMatchDoesNotStart) {
    SeatTwo();
    Step();
    stage.StartTraining(0);  // no maps at all
    EXPECT_EQ(play.Board(0).m_nState, VyPlayField::kIdle);
    EXPECT_TRUE(stage.ChatEditOn());
    LocalBoard(VyPlayField::kInMatch);
    stage.StartTraining(0);
    EXPECT_EQ(play.Board(0).m_nState, VyPlayField::kInMatch);
}
