// Slot decorations (layers, one-shot states, where they are drawn, bought styles) and a board's
// score statistics.
#include "VySlotDeco.h"
#include "model_fixture.h"

namespace {

// Every test starts with the local player in slot 0 and a remote one in slot 3, because a
// decoration picks its pictures and its place by which of the two it belongs to. The base SetUp
// has to run first, since it creates the layout and the room used here.
class SlotDecos : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        layout_->Arrange(5, 24, 1);
        room_->EnterSlot(0, User(kSerial0), 0, 1);
        room_->EnterSlot(3, User(2003), 1, 1);
    }
};

TEST_F(SlotDecos, SetupShowsTheFiveLayersInTheirDefaultOrBoughtStyles) {
    VySlotDeco deco;
    // Entry i is the style of layer i. Zero and negative values mean the default picture, so of
    // these five just the 7 leads to a download request.
    const std::int32_t styles[5] = {0, -3, 7, 0, 0};
    deco.Setup(0, styles);
    EXPECT_TRUE(deco.m_fShown);
    EXPECT_EQ(deco.m_aLayers[1].m_pTemplate->GetName(), "slotdeco1/slotdeco1_0000_N");
    EXPECT_EQ(deco.m_aLayers[2].m_pTemplate->GetName(), "slotdeco2/slotdeco2_0000_N");  // style 7 not here yet
    EXPECT_FALSE(deco.m_aLayers[2].m_fLoaded);
    EXPECT_EQ(requests_, (std::vector<std::string>{"Shop\\slotdeco2_0007_N"}));  // style 0 and below never ask
    // Updating while the file is still absent must not ask again, or every tick would send another
    // request.
    for (int i = 0; i < 4; ++i) deco.Update();
    EXPECT_EQ(requests_.size(), 1u);
    // The pack is opened before its table is loaded, since a table that cannot be found is
    // dropped. The next Update then finds the template and swaps it in for the default.
    packs_->Open(ModelFixture("shop").c_str(), CPackSysMan::GetIndexKey(EPackMount::Downloaded));
    templates_->LoadTable("ObjectTable/slotdeco2_0007_N");
    deco.Update();
    EXPECT_TRUE(deco.m_aLayers[2].m_fLoaded);
    EXPECT_EQ(deco.m_aLayers[2].m_pTemplate->GetName(), "slotdeco2/slotdeco2_0007_N");
    // A remote slot's layers are the small ones.
    VySlotDeco remote;
    remote.Setup(3, styles);
    EXPECT_EQ(remote.m_aLayers[0].m_pTemplate->GetName(), "slotdeco0/slotdeco0_0000_S");
}

TEST_F(SlotDecos, AOneShotStateReturnsToTheBaseStateAndTheCurrentStateIsNotRestarted) {
    VySlotDeco deco;
    const std::int32_t styles[5] = {};
    deco.Setup(0, styles);
    deco.Update();
    deco.Update();
    EXPECT_EQ(deco.m_aLayers[0].m_nIndex, 1);
    // A restart would put the frame index back to 0, so the unchanged 1 shows that the call was
    // ignored.
    deco.SetState(0);  // the current state: no restart
    EXPECT_EQ(deco.m_aLayers[0].m_nIndex, 1);
    deco.m_nBaseState = 0;
    deco.SetState(1);
    EXPECT_EQ(deco.m_aLayers[0].m_nState, 1);
    EXPECT_EQ(deco.m_aLayers[0].m_nIndex, 0);
    deco.Update();  // layer 1 moves to its endless frame
    EXPECT_EQ(deco.m_nState, 1);
    deco.Update();  // ... and rests there: back to the base state
    EXPECT_EQ(deco.m_nState, 0);
    EXPECT_EQ(deco.m_aLayers[4].m_nState, 0);
    // The decoration records the new number even though its layers refuse it, so the two can
    // differ afterwards.
    deco.SetState(9);  // no such state in the templates: the layers keep theirs
    EXPECT_EQ(deco.m_nState, 9);
    EXPECT_EQ(deco.m_aLayers[0].m_nState, 0);
    deco.Reset();
    deco.SetState(1);
    EXPECT_EQ(deco.m_nState, 0);  // hidden: nothing
}

TEST_F(SlotDecos, ARemoteDecorationMovesToTheFirstPointFromStateFour) {
    VySlotDeco deco;
    const std::int32_t styles[5] = {};
    deco.Setup(3, styles);
    const int v = room_->ViewIndexOfSlot(3);
    // Layout records are ordered by screen position, not by slot, hence the lookup through the
    // view index.
    const VyLayoutSlot& rec = layout_->m_aSlotRecords[v];
    // The state is written directly so that the layers do not restart and just the placement
    // changes: state 3 draws at point 1, state 4 at point 0. The local decoration further down
    // uses point 0 already in state 2.
    deco.m_nState = 3;
    deco.Draw(*graph_);
    EXPECT_EQ(deco.m_aLayers[0].m_nX, rec.m_aptDeco[1].x);
    EXPECT_EQ(deco.m_aLayers[0].m_nY, rec.m_aptDeco[1].y);
    deco.m_nState = 4;
    deco.Draw(*graph_);
    EXPECT_EQ(deco.m_aLayers[0].m_nX, rec.m_aptDeco[0].x);
    EXPECT_EQ(deco.m_aLayers[0].m_nY, rec.m_aptDeco[0].y);
    VySlotDeco local;
    local.Setup(0, styles);
    local.m_nState = 2;
    local.Draw(*graph_);
    EXPECT_EQ(local.m_aLayers[3].m_nX, layout_->m_aSlotRecords[0].m_aptDeco[0].x);
}

TEST_F(SlotDecos, APanelStaysOnTheFirstFrameAtItsPoint) {
    VySlotDecoPanel panel;
    const std::int32_t styles[5] = {0, 0, 0, 0, 5};
    panel.Setup(styles, 40, 50);
    panel.Draw(*graph_);
    EXPECT_EQ(panel.m_aLayers[4].m_nX, 40);
    EXPECT_EQ(panel.m_aLayers[4].m_nY, 50);
    EXPECT_EQ(panel.m_aLayers[4].m_nIndex, 0);
    EXPECT_EQ(requests_, (std::vector<std::string>{"Shop\\slotdeco4_0005_N"}));
}

// A plain TEST, because the statistics need none of the game services.
TEST(ScoreStats, RemovalsCountKindsAndScoreByColourBalls) {
    struct Case {
        std::vector<std::uint8_t> kinds;
        int combo;
        int removed, great, cool, good, score;
    };
    // Kinds 0 to 7 score one point each, while 8 and 9 count as removed but score nothing. The
    // bonus follows the number of coloured balls: 4 or 5 give 1, 7 give 2, 8 give 3, and 3 give
    // none. A combo adds one point whatever its length, but not to an empty removal.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 8}, 0, 6, 0, 0, 1, 6},                // 5 colours + black: good, 5 + 1
        {{0, 0, 1, 1, 2, 2, 3, 3}, 2, 8, 1, 0, 0, 12},         // 8 colours, combo: 8 + 3 + 1
        {{5, 5, 5, 9, 9}, 0, 5, 0, 0, 0, 3},                   // jokers do not count as colours
        {{0, 1, 2, 3, 4, 5, 6}, 0, 7, 0, 1, 0, 9},             // cool: 7 + 2
        {{7, 7, 7, 7}, 1, 4, 0, 0, 1, 6},                      // good: 4 + 1 + 1
        {{}, 5, 0, 0, 0, 0, 0},                                // nothing at all
        {{11, 200, 3}, 0, 1, 0, 0, 0, 1},                      // kinds beyond 10 are ignored
    };
    for (const Case& c : cases) {
        // A fresh object for each case, since AddRemoval adds to the totals already there.
        VyScoreStats s;
        s.AddRemoval(c.kinds, c.combo);
        EXPECT_EQ(s.Get(11), c.removed);
        EXPECT_EQ(s.Get(14), c.great);
        EXPECT_EQ(s.Get(15), c.cool);
        EXPECT_EQ(s.Get(16), c.good);
        EXPECT_EQ(s.Get(13), c.score);
    }
    VyScoreStats s;
    s.AddRemoval({0, 0, 8}, 3);
    s.AddRemoval({1}, 1);
    // Indices 0 to 10 of Get are the removed balls by kind, summed over both calls: two of kind 0,
    // one of kind 1, one of kind 8. Indices outside the table, such as 17 and -1, read as 0.
    EXPECT_EQ(s.Get(0), 2);
    EXPECT_EQ(s.Get(1), 1);
    EXPECT_EQ(s.Get(8), 1);
    EXPECT_EQ(s.Get(12), 3);  // the best combo stays
    EXPECT_EQ(s.Get(17), 0);
    EXPECT_EQ(s.Get(-1), 0);
    s.Reset();
    EXPECT_EQ(s.Get(13), 0);
}

}  // namespace
