// Keyboard and mouse through input snapshots: each frame names the keys and buttons that are
// down, the input layer turns that into key states, the controllers read them.
#include "CSendPacket.h"
#include "VyBoardInput.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyMapPreview.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "board_host.h"
#include "client/foundation/input/MI2Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

enum Key : int {
    kSpace = 32, k3 = 51, kGrave = 96, kUpArrow = 136, kNum4 = 166, kNum6 = 168, kNum7 = 169, kNum8 = 170, kNum9 = 171,
    kLeft = MI2Input::kMouseLeft, kRight = MI2Input::kMouseRight,
};

class BoardInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        ResetVyGameLink();
        VyGameLink& link = GetVyGameLink();
        link.GetLocalPlayerCount = [this] { return locals_; };
        link.FindLocalPlayerBySerial = [](std::uint32_t s) { return s == 100 ? 0 : s == 101 ? 1 : -1; };
        link.SendPacket = [this](CSendPacket& p) {
            sent_.push_back(static_cast<int>(p.GetPosition()));
            return 0;
        };
        link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
        link.PlaySound = [](int) {};
        input_ = std::make_unique<MI2Input>();
        layout_ = std::make_unique<VyScreenLayout>();
        mapIndex_ = world_->MapIndex("Duel");
        map_ = VyMapMgr::GetInstance()->GetMap(mapIndex_);
    }
    void TearDown() override {
        input_.reset();
        layout_.reset();
        VyRoomInfo::Instance()->Reset();
        ResetVyGameLink();
    }

    // One frame's snapshot: the keys and buttons held down.
    void Frame(const std::set<int>& down) {
        for (int k = 1; k < MI2Input::kKeyCount; ++k) input_->UpdateKey(k, down.count(k) != 0);
    }

    // Local player 0 in slot 0 (serial 100), remote players in slots 1..3.
    void EnterRoom() {
        VyRoomInfo* room = VyRoomInfo::Instance();
        room->Reset();
        for (int s = 0; s < 4; ++s) {
            auto* u = new CUser();
            u->m_dwSerial = 100 + (s == 0 ? 0 : 10 + static_cast<std::uint32_t>(s));
            room->EnterSlot(s, u, VyRoomSlot::kTeamAlone, 2);
        }
        room->m_nChosenMap = room->m_nMatchMap = mapIndex_;
        layout_->Arrange(map_->m_nWidth, map_->m_nHeight, 1);
    }

    VyPoint Centre(int view, int x, int y) const { return layout_->CellPosition(view, x, y); }

    static inline std::unique_ptr<boardhost::World> world_;
    std::unique_ptr<MI2Input> input_;
    std::unique_ptr<VyScreenLayout> layout_;
    std::int32_t mapIndex_ = -1;
    VyMap* map_ = nullptr;
    int locals_ = 1;
    std::vector<int> sent_;
};

TEST_F(BoardInput, CursorKeysMoveOnTheHexGridAndStayInside) {
    VyKeyController keys;
    struct Case {
        int key;
        VyPoint from, to;
    };
    const Case cases[] = {
        {kNum8, {1, 16}, {1, 16}},  // 18 is not below the height 18
        {kNum8, {1, 15}, {1, 17}},
        {kNum7, {0, 0}, {0, 0}},    // (-1, 1) is off the board
        {kNum7, {1, 0}, {0, 1}},
        {kNum7, {1, 1}, {1, 2}},
        {kNum9, {0, 0}, {0, 1}},
        {kNum9, {0, 1}, {1, 2}},
        {kNum9, {3, 1}, {3, 1}},
        {kNum4, {1, 2}, {0, 1}},
        {kNum4, {1, 3}, {1, 2}},
        {kNum6, {1, 2}, {1, 1}},
        {kNum6, {1, 3}, {2, 2}},
        {kNum6, {0, 0}, {0, 0}},
        {kUpArrow, {2, 4}, {2, 6}},  // stands in for NUM 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " at " << c.from.x << "," << c.from.y);
        keys.BindBoard(0, 4, 18);
        keys.SetCursor(0, c.from.x, c.from.y);
        Frame({c.key});
        keys.Poll(1000);
        EXPECT_EQ(keys.m_aptCursor[0].x, c.to.x);
        EXPECT_EQ(keys.m_aptCursor[0].y, c.to.y);
        Frame({});
        keys.Poll(1001);
    }
}

TEST_F(BoardInput, AHeldCursorKeyRepeatsEveryHundredMilliseconds) {
    VyKeyController keys;
    keys.BindBoard(0, 10, 30);
    std::vector<std::int32_t> ys;
    for (std::uint32_t t : {0u, 50u, 99u, 100u, 150u, 199u, 200u}) {
        Frame({kNum8});
        keys.Poll(5000 + t);
        ys.push_back(keys.m_aptCursor[0].y);
    }
    EXPECT_EQ(ys, (std::vector<std::int32_t>{2, 2, 2, 4, 4, 4, 6}));
    Frame({});
    keys.Poll(5300);
    EXPECT_EQ(keys.m_adwPressTime[0][VyKeyController::kUp], 0u);

    // With the numeric-pad key and its arrow both down only the numeric-pad key acts.
    keys.SetCursor(0, 0, 0);
    Frame({kNum8, kUpArrow});
    keys.Poll(6000);
    EXPECT_EQ(keys.m_aptCursor[0].y, 2);
}

TEST_F(BoardInput, ItemSelectAndDropKeysActOncePerPress) {
    VyKeyController keys;
    keys.BindBoard(0, 4, 18);
    Frame({k3, kSpace, kGrave});
    keys.Poll(0);
    EXPECT_EQ(keys.m_anTarget[0], 2);
    EXPECT_EQ(keys.m_afSelect[0], 1);
    EXPECT_EQ(keys.m_afDropItem[0], 1);
    Frame({k3, kSpace, kGrave});
    keys.Poll(500);
    EXPECT_EQ(keys.m_anTarget[0], -1);
    EXPECT_EQ(keys.m_afSelect[0], 0);
    EXPECT_EQ(keys.m_afDropItem[0], 0);
    // A disabled player reads nothing.
    keys.Disable(0);
    Frame({});
    Frame({k3, kNum8});
    keys.Poll(1000);
    EXPECT_EQ(keys.m_anTarget[0], -1);
    EXPECT_EQ(keys.m_aptCursor[0].y, 0);
}

TEST_F(BoardInput, TheMousePicksByPressAndDragTargetsByRightClickAndFindsTheItemButton) {
    EnterRoom();
    VyMouseController mouse;
    VyPoint pos{0, 0};
    mouse.m_fnCursor = [&pos](std::int32_t& x, std::int32_t& y) {
        x = pos.x;
        y = pos.y;
    };
    mouse.BindMap(0, mapIndex_);
    VyPoint cell;
    std::int32_t view;

    pos = Centre(0, 1, 2);
    Frame({kLeft});
    mouse.Poll();
    ASSERT_TRUE(mouse.GetPick(cell, view));
    EXPECT_EQ(cell.x, 1);
    EXPECT_EQ(cell.y, 2);
    EXPECT_EQ(view, 0);
    // Still on the same cell: nothing new.
    Frame({kLeft});
    mouse.Poll();
    EXPECT_FALSE(mouse.GetPick(cell, view));
    // Dragged onto the cell above: picked during the drag.
    pos = Centre(0, 1, 4);
    Frame({kLeft});
    mouse.Poll();
    ASSERT_TRUE(mouse.GetPick(cell, view));
    EXPECT_EQ(cell.y, 4);
    // Back over the first cell: nothing.
    pos = Centre(0, 1, 2);
    Frame({kLeft});
    mouse.Poll();
    EXPECT_FALSE(mouse.GetPick(cell, view));
    Frame({});
    mouse.Poll();

    // A right click on another player's board while the local board is active.
    const VyRect& cover = layout_->m_aSlotRecords[3].m_rcCover;
    pos = {cover.left + 2, cover.top + 2};
    Frame({kRight});
    mouse.Poll();
    std::int32_t a, b;
    ASSERT_TRUE(mouse.GetTarget(a, b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 3);
    Frame({});
    mouse.Poll();
    EXPECT_FALSE(mouse.GetTarget(a, b));

    // The item button, of an enabled player only.
    const VyRect& button = layout_->m_aSlotRecords[0].m_rcItemButton;
    pos = {button.left, button.top};
    Frame({kLeft});
    mouse.Poll();
    EXPECT_EQ(mouse.m_nItemButton, 0);
    Frame({});
    mouse.Poll();
    mouse.Disable(0);
    mouse.m_afEnabled[1] = 1;  // so that the poll runs at all
    Frame({kLeft});
    mouse.Poll();
    EXPECT_EQ(mouse.m_nItemButton, -1);
}

TEST_F(BoardInput, KeyboardAndMouseDriveTheLocalBoardThroughThePlayManager) {
    EnterRoom();
    VyPlayManager manager;
    std::uint32_t now = 0;
    manager.m_fnNow = [&now] { return now; };
    manager.m_fPollDevices = 0;
    VyPoint pos{0, 0};
    manager.m_Mouse.m_fnCursor = [&pos](std::int32_t& x, std::int32_t& y) {
        x = pos.x;
        y = pos.y;
    };
    for (int s = 0; s < 4; ++s) manager.ActivateBoard(s);
    ASSERT_TRUE(manager.StartLocalBoard(0));
    EXPECT_FALSE(manager.StartLocalBoard(1));  // no second local player
    VyPlayField& board = manager.Board(0);
    EXPECT_EQ(board.m_nState, VyPlayField::kAlone);
    // Through the start of the board.
    for (int i = 0; i < 20 && board.m_nPhase != 2; ++i) {
        Frame({});
        now += 450;
        manager.Update(15);
    }
    ASSERT_EQ(board.m_nPhase, 2);

    // The keyboard selects the cursor cell; the mouse picks its upper neighbour: a swap. Updates
    // of 0 ticks let the input act without stepping the board.
    Frame({kSpace});
    manager.Update(0);
    ASSERT_EQ(board.m_Selection.size(), 1u);
    EXPECT_EQ(board.m_Selection[0].x, 0);
    EXPECT_EQ(board.m_Selection[0].y, 0);
    pos = Centre(0, 0, 2);
    Frame({kLeft});
    manager.Update(0);
    EXPECT_EQ(manager.m_Keys.m_aptCursor[0].y, 2);  // the keyboard goes on from the picked cell
    bool fSwap = false;
    for (const auto& op : board.m_OpQueue) fSwap = fSwap || op->m_nKind == kiSwapBalls;
    EXPECT_TRUE(fSwap);
    Frame({});
    manager.Update(15);
    EXPECT_TRUE(board.m_Selection.empty());

    // Items of a board played alone: dragged onto another player's board they stay, onto the
    // own board they are used and fly; the drop key drops the front one.
    board.m_ItemQueue.assign({0, 0});
    Frame({});
    manager.Update(0);
    const VyRect& other = layout_->m_aSlotRecords[3].m_rcCover;
    pos = {other.left + 2, other.top + 2};
    Frame({kRight});
    manager.Update(0);
    EXPECT_EQ(board.m_ItemQueue.size(), 2u);
    EXPECT_EQ(manager.m_Effects.GetCount(), 0u);
    Frame({});
    manager.Update(0);
    pos = Centre(0, 1, 1);
    Frame({kRight});
    manager.Update(0);
    EXPECT_EQ(board.m_ItemQueue.size(), 1u);
    ASSERT_EQ(manager.m_Effects.GetCount(), 1u);
    EXPECT_EQ(manager.m_Effects.At(0)->m_nKind, kEffectUsingItem);
    Frame({kGrave});
    manager.Update(0);
    EXPECT_TRUE(board.m_ItemQueue.empty());

    // An update of 0 ticks steps no local board.
    const std::int32_t tick = board.CurrentTick();
    manager.Update(0);
    EXPECT_EQ(board.CurrentTick(), tick);

    // Input off: nothing reaches the board.
    manager.m_fInputOn = 0;
    Frame({kSpace});
    manager.Update(1);
    EXPECT_TRUE(board.m_Selection.empty());

    // A board step switches its player's controllers on while the slot has no result, off once
    // it has one (state 4 and up): keys and clicks of a player whose round is over select
    // nothing, so the board takes no swap that the other players' copies would never see.
    manager.m_fInputOn = 1;
    VyRoomInfo::Instance()->m_aSlots[0].m_nSlotState = 5;
    Frame({});
    manager.Update(1);
    EXPECT_EQ(manager.m_Keys.m_afEnabled[0], 0);
    EXPECT_EQ(manager.m_Mouse.m_afEnabled[0], 0);
    Frame({kSpace});
    manager.Update(0);
    EXPECT_TRUE(board.m_Selection.empty());
    VyRoomInfo::Instance()->m_aSlots[0].m_nSlotState = 2;
    Frame({});
    manager.Update(1);
    EXPECT_EQ(manager.m_Keys.m_afEnabled[0], 1);
    EXPECT_EQ(manager.m_Mouse.m_afEnabled[0], 1);
    Frame({kSpace});
    manager.Update(0);
    EXPECT_EQ(board.m_Selection.size(), 1u);
}

TEST_F(BoardInput, TheMapPreviewShowsTheFixedCellsOnly) {
    EnterRoom();
    VyMapPreview preview;
    EXPECT_EQ(VyMapPreview::CellPoint(0, 0).x, 282);
    EXPECT_EQ(VyMapPreview::CellPoint(0, 0).y, 231);
    EXPECT_EQ(VyMapPreview::CellPoint(1, 1).x, 315);
    EXPECT_EQ(VyMapPreview::CellPoint(1, 1).y, 225);

    map_->FillRandomCells(4242);
    const std::vector<std::uint16_t> filled = map_->m_pCells;
    preview.SetMap(mapIndex_, 1);
    ASSERT_EQ(preview.m_aCells.size(), filled.size());
    EXPECT_EQ(map_->m_pCells, filled);  // the map keeps its fill
    int randoms = 0;
    for (std::size_t i = 0; i < filled.size(); ++i) {
        const bool random = std::count(map_->m_aRandomCells.begin(), map_->m_aRandomCells.end(),
                                       VyCellPos{static_cast<std::int32_t>(i) / map_->m_nHeight,
                                                 static_cast<std::int32_t>(i) % map_->m_nHeight}) > 0;
        if (random) {
            ++randoms;
            EXPECT_EQ(preview.m_aCells[i], 0xFFFF);
        } else {
            EXPECT_EQ(preview.m_aCells[i], filled[i]);
        }
    }
    EXPECT_GT(randoms, 0);

    // The "Random" entry shows nothing; with two local players the preview stays as it was.
    preview.SetMap(0, 1);
    EXPECT_TRUE(preview.m_aCells.empty());
    preview.SetMap(mapIndex_, 1);
    locals_ = 2;
    preview.SetMap(0, 1);
    EXPECT_EQ(preview.m_nMapIndex, mapIndex_);
    // An index beyond the list: the message, nothing shown.
    locals_ = 1;
    std::string message;
    GetVyGameLink().ShowMessageBox = [&message](const std::string& s) { message = s; };
    preview.SetMap(VyMapMgr::GetInstance()->GetCount(), 1);
    EXPECT_EQ(message, "\xB8\xCA \xC0\xCE\xB5\xA6\xBD\xBA\xB0\xA1 \xC0\xDF\xB8\xF8 \xBC\xB3\xC1\xA4\xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9 ");
    EXPECT_EQ(preview.m_nMapIndex, -1);
}

}  // namespace
