// The waiting room's header (room number, option icons, map mark and name), the kick vote
// question dialog, and leaving the room in the middle of a match.
#include <gtest/gtest.h>

#include <memory>

#include "CAskBanPlayerDialog.h"
#include "VyMap.h"
#include "game_fixture.h"
#include "packet_bytes.h"

using namespace game_test;

TEST_F(GameTest, RoomNumberIsShownFromOneAndSpecialRoomsCountAgain) {
    struct Case {
        std::uint16_t number;
        bool special;
        int digits, x;
        unsigned shown;
    } cases[] = {{0, false, 3, 439, 1},       {41, false, 3, 439, 42},   {9998, false, 3, 439, 9999},
                 {10000, true, 2, 452, 1},    {10049, true, 2, 452, 50}};
    for (const Case& c : cases) {
        room.m_wRoomNumber = c.number;
        const auto h = stage.MakeRoomHeader(nullptr);
        EXPECT_EQ(h.bSpecialRoom, c.special) << c.number;
        EXPECT_EQ(h.nRoomDigits, c.digits) << c.number;
        EXPECT_EQ(h.nRoomX, c.x) << c.number;
        EXPECT_EQ(h.nRoomShown, c.shown) << c.number;
    }
}

TEST_F(GameTest, OptionIconsFollowTheRoomModel) {
    struct Case {
        std::int32_t items, second, third;
        int itemFrame, secondFrame;
        bool thirdShown;
    } cases[] = {{1, 0, 0, 12, 18, false}, {0, 0, 0, 13, 18, false}, {2, 1, 1, 12, 19, true}};
    for (const Case& c : cases) {
        room.m_fItems = c.items;
        room.m_nOption = c.second;
        room.m_fLocked = c.third;
        const auto h = stage.MakeRoomHeader(nullptr);
        EXPECT_EQ(h.nItemFrame, c.itemFrame);
        EXPECT_EQ(h.nSecondFrame, c.secondFrame);
        EXPECT_EQ(h.bThird, c.thirdShown);
    }
}

TEST_F(GameTest, MapMarkByGroupAndMapNameCentredInItsBox) {
    struct Case {
        const char* group;
        int mark;
    } cases[] = {{"easy", 0}, {"medium", 1}, {"hard", 2}, {"Random", 3}, {"random", -1}, {"sea", -1}};
    VyMap map;
    map.m_strTitle = "Meadow";  // 6 characters: 36 pixels
    for (const Case& c : cases) {
        map.m_strGroup = c.group;
        const auto h = stage.MakeRoomHeader(&map);
        EXPECT_EQ(h.nMapMark, c.mark) << c.group;
        EXPECT_EQ(h.nMapNameX, 690 + (85 - 36) / 2);
    }
    EXPECT_EQ(stage.MakeRoomHeader(nullptr).nMapMark, -1);
}

TEST_F(GameTest, MapNameBoxOfTwoLocalPlayers) {
    players.SetCount(2);
    TestGameStage two;
    VyMap map;
    map.m_strTitle = "Glacier";  // 42 pixels in a 75-pixel box from x 707
    EXPECT_EQ(two.MakeRoomHeader(&map).nMapNameX, 707 + (75 - 42) / 2);
}

// ---- the kick vote question ----------------------------------------------------------------

TEST(AskBanPlayerDialog, EnterDoesNotAnswerEscapeAnswersNo) {
    CAskBanPlayerDialog dialog;
    EXPECT_EQ(dialog.GetKind(), 1);  // Yes and No buttons
    dialog.OnKey(256, 13, 0);
    EXPECT_EQ(dialog.GetResult(), DLG_RUNNING);
    dialog.OnKey(256, 27, 0);
    EXPECT_EQ(dialog.GetResult(), DLG_CANCEL);
}

TEST(AskBanPlayerDialog, TheNewestOpenQuestionIsEndedFirst) {
    EXPECT_FALSE(CAskBanPlayerDialog::EndLatest());
    auto older = std::make_unique<CAskBanPlayerDialog>();
    {
        CAskBanPlayerDialog newer;
        EXPECT_EQ(CAskBanPlayerDialog::Latest(), &newer);
        EXPECT_TRUE(CAskBanPlayerDialog::EndLatest());
        EXPECT_EQ(newer.GetResult(), DLG_CANCEL);
        EXPECT_EQ(older->GetResult(), DLG_RUNNING);
        // The ended one is skipped: the older question is next.
        EXPECT_EQ(CAskBanPlayerDialog::Latest(), older.get());
    }
    EXPECT_TRUE(CAskBanPlayerDialog::EndLatest());
    EXPECT_EQ(older->GetResult(), DLG_CANCEL);
    older.reset();
    EXPECT_EQ(CAskBanPlayerDialog::Latest(), nullptr);
}

TEST_F(GameTest, VoteResultsTwoToSevenEndTheOpenQuestion) {
    SeatTwo(false);
    struct Case {
        std::uint8_t result;
        bool ends;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {6, true}};
    for (const Case& c : cases) {
        CAskBanPlayerDialog question;
        Bytes b;
        b.u8(89).u8(c.result);
        if (c.result == 2 || c.result == 3) b.str("Bravo7");
        Receive(b);
        EXPECT_EQ(question.GetResult(), c.ends ? DLG_CANCEL : DLG_RUNNING) << int(c.result);
    }
}

// ---- leaving in the middle of a match ------------------------------------------------------

namespace {

// Records what the play manager still ran when the peer links were reset.
class LeaveOrderStage : public TestGameStage {
public:
    struct Reset {
        std::int32_t matchState;
        int activeBoards;
    };
    std::vector<Reset> resets;

protected:
    void PeerResetAll() override {
        VyPlayManager* play = VyPlayManager::Instance();
        if (play == nullptr) return;
        int active = 0;
        for (std::uint8_t a : play->m_afActive) active += a != 0;
        resets.push_back({play->m_nMatchState, active});
    }
};

}  // namespace

TEST_F(GameTest, LeavingMidMatchResetsThePeerLinksBeforeTheBoardsStop) {
    auto leaving = std::make_unique<LeaveOrderStage>();
    leaving->resets.clear();
    auto receive = [&](const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        leaving->OnPacket(packet);
    };
    receive(PlayerEnters(0, kMe, "alpha", 3, 0));
    receive(PlayerEnters(1, kOther, "Bravo7", 3, 0));
    receive(Bytes().u8(85).u8(0));
    receive(Bytes().u8(91).u8(0).u32(0).u16(777).u16(4242).u16(0));
    ASSERT_EQ(play.m_nMatchState, VyPlayManager::kPlaying);
    for (int i = 0; i < 20; ++i) {
        leaving->now += 90;
        leaving->Update();
    }
    // A peer's tick message (slot 1, ticks 0 to 40) over the link of slot 1, while the match runs.
    const std::uint8_t tick[] = {1, 0, 0, 0, 40};
    leaving->OnPeerMessage(tick, sizeof tick, 1);

    leaving->Leave();
    ASSERT_FALSE(leaving->resets.empty());
    // The links went while the match still ran: no tick can reach a board that has stopped.
    EXPECT_EQ(leaving->resets.front().matchState, VyPlayManager::kPlaying);
    EXPECT_EQ(leaving->resets.front().activeBoards, 2);
    EXPECT_EQ(play.m_nMatchState, VyPlayManager::kWaiting);
    for (std::uint8_t a : play.m_afActive) EXPECT_EQ(a, 0);

    // The stage goes; the puzzle services it drove stay usable (the sanitizer build checks
    // that nothing freed is touched).
    leaving.reset();
    play.Update(15);
    play.Draw();
    play.Stop();
}
