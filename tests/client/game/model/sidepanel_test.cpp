// What a board draws beside its grid: the pending black-ball list, score and money, right-aligned
// from the units digit leftwards.
#include "VyPlayField.h"
#include "model_fixture.h"

namespace {

class SidePanel : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        maps_->LoadMaps();
        layout_->Arrange(4, 3, 1);
        for (int s = 0; s < 6; ++s) room_->EnterSlot(s, User(s == 0 ? kSerial0 : 2000 + s), 3, 1);
        room_->BeginRound();
        board_.Setup(MapIndex("Sea One"), 0, 0);
        board_.StartInMatch(MapIndex("Sea One"), 1);
        graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
    }
    std::uint16_t Pixel(int x, int y) { return graph_->GetRenderTarget()->Pixel(x, y); }
    VyPlayField board_;
};

TEST_F(SidePanel, APendingCountIsDrawnAfterItsMarkWithTheUnitsRightmost) {
    board_.m_abPendingBlack[3] = 12;
    board_.DrawPendingList(*graph_);
    const VyRect& box3 = layout_->m_aSlotRecords[0].m_arcCounter[3];
    const VyRect& box2 = layout_->m_aSlotRecords[0].m_arcCounter[2];
    EXPECT_EQ(Pixel(box3.left, box3.top), 0x0106);          // frame 6: balls pending
    EXPECT_EQ(Pixel(box3.right - 2, box3.bottom - 2), 0x0202);  // "2"
    EXPECT_EQ(Pixel(box3.right - 4, box3.bottom - 2), 0x0201);  // "1", left of it
    EXPECT_EQ(Pixel(box2.left, box2.top), 0x0102);          // nothing pending: the slot's own frame
    const VyRect& own = layout_->m_aSlotRecords[0].m_arcCounter[0];
    EXPECT_EQ(Pixel(own.left - 1, own.top), 0x0400);        // the bomb slot at the first box
}

TEST_F(SidePanel, TheScoreUsesTheDigitFramesFromTwoOn) {
    board_.m_Stats[0].m_nScore = 37;
    board_.DrawScore(*graph_);
    const VyRect& box = layout_->m_aSlotRecords[0].m_arcStat[0];
    EXPECT_EQ(Pixel(box.right - 5, box.top), 0x0309);  // 7 -> frame 9
    EXPECT_EQ(Pixel(box.right - 7, box.top), 0x0305);  // 3 -> frame 5
    graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
    board_.m_Stats[0].m_nScore = 0;
    board_.DrawScore(*graph_);
    EXPECT_EQ(Pixel(box.right - 5, box.top), 0);
}

TEST_F(SidePanel, MoneyIsShownOnlyOutsideAMatchAndZeroIsOneDigit) {
    room_->GetUser(0)->m_nMoney = 0;
    const VyRect& box = layout_->m_aSlotRecords[0].m_rcMoney;
    board_.DrawMoney(*graph_);
    EXPECT_EQ(Pixel(box.right - 3, box.top), 0);  // in a match: nothing
    board_.m_nState = VyPlayField::kFinished;
    board_.DrawMoney(*graph_);
    EXPECT_EQ(Pixel(box.right - 3, box.top), 0x0500);
    EXPECT_EQ(Pixel(box.right - 5, box.top), 0);
}

}  // namespace
