// Clicks on the board with the real X pointer (XTest) where the game's picture is scaled into a
// full screen (an X server of the test's own): a press at the middle of each cell, as it is
// drawn on the screen, is taken by the mouse controller as that cell.
#include "scaled_screen.h"

#include "VyBoardInput.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "board_host.h"
#include "client/foundation/input/MI2Input.h"

#include <memory>
#include <ostream>
#include <string>

// Opening SDL's video on X in this process: its D-Bus connection keeps a buffer until the
// process ends; not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using scaled::Expected;
using scaled::Screen;

class BoardPointerTest : public scaled::ScaledScreenTest, public ::testing::WithParamInterface<Screen> {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        ResetVyGameLink();
        VyGameLink& link = GetVyGameLink();
        link.GetLocalPlayerCount = [] { return 1; };
        link.FindLocalPlayerBySerial = [](std::uint32_t s) { return s == 100 ? 0 : -1; };
        link.PlaySound = [](int) {};
        layout_ = std::make_unique<VyScreenLayout>();
        map_index_ = world_->MapIndex("Duel");
        map_ = VyMapMgr::GetInstance()->GetMap(map_index_);
        ASSERT_NE(map_, nullptr);
        // The local player in slot 0, remote players in slots 1..3.
        VyRoomInfo* room = VyRoomInfo::Instance();
        room->Reset();
        for (int s = 0; s < 4; ++s) {
            auto* u = new CUser();
            u->m_dwSerial = 100 + (s == 0 ? 0 : 10 + static_cast<std::uint32_t>(s));
            room->EnterSlot(s, u, VyRoomSlot::kTeamAlone, 2);
        }
        room->m_nChosenMap = room->m_nMatchMap = map_index_;
        layout_->Arrange(map_->m_nWidth, map_->m_nHeight, 1);
    }
    void TearDown() override {
        input_.reset();
        scaled::ScaledScreenTest::TearDown();
        layout_.reset();
        VyRoomInfo::Instance()->Reset();
        ResetVyGameLink();
    }

    static inline std::unique_ptr<boardhost::World> world_;
    std::unique_ptr<VyScreenLayout> layout_;
    std::unique_ptr<MI2Input> input_;
    std::int32_t map_index_ = -1;
    VyMap* map_ = nullptr;
};

TEST_P(BoardPointerTest, AClickAtTheMiddleOfEachCellTakesThatCell) {
    const Screen s = GetParam();
    StartServer(s);
    if (IsSkipped()) return;
    OpenGameWindow(false);  // the game's order: the messages, then the display
    input_ = std::make_unique<MI2Input>();
    ASSERT_EQ(input_->Init(nullptr, static_cast<std::uint32_t>(window_)), 0);
    VyMouseController mouse;  // reads the input layer's cursor
    mouse.BindMap(0, map_index_);
    const Expected e(s);

    int cells = 0, right = 0;
    std::string wrong;
    for (int x = 0; x < map_->m_nWidth; ++x) {
        for (int y = 0; y < map_->m_nHeight; ++y) {
            ++cells;
            const VyPoint c = layout_->CellPosition(0, x, y);
            ASSERT_TRUE(MoveTo(e.ScreenX(c.x), e.ScreenY(c.y)));
            ASSERT_TRUE(Button(true));
            input_->Update();
            mouse.Poll();
            VyPoint cell{-1, -1};
            std::int32_t view = -1;
            const bool picked = mouse.GetPick(cell, view);
            if (picked && view == 0 && cell.x == x && cell.y == y) {
                ++right;
            } else {
                wrong += " (" + std::to_string(x) + "," + std::to_string(y) + ")->";
                wrong += picked ? "(" + std::to_string(cell.x) + "," + std::to_string(cell.y) + ")" : "none";
            }
            ASSERT_TRUE(Button(false));
            input_->Update();
            mouse.Poll();
        }
    }
    EXPECT_EQ(cells, 70);
    EXPECT_EQ(right, cells) << "cells taken wrongly:" << wrong;
}

INSTANTIATE_TEST_SUITE_P(Screens, BoardPointerTest,
                         ::testing::Values(Screen{1920, 1080}, Screen{1280, 1024}, Screen{1000, 700}));

}  // namespace
