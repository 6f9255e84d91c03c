// The numeric pad from the window system's key events to the board cursor: the key code the
// input layer reports for each keypad key, and where that key moves the local player's cursor.
#include "VyBoardInput.h"
#include "VyGameLink.h"
#include "client/foundation/input/MI2Input.h"
#include "plat/clock.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class Keypad : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetFakeClock(1000);
        ResetVyGameLink();
        const int locals = GetParam();
        GetVyGameLink().GetLocalPlayerCount = [locals] { return locals; };
        input_ = std::make_unique<MI2Input>();
        ASSERT_EQ(input_->Init(nullptr, 1), 0);
    }
    void TearDown() override {
        input_.reset();
        ResetVyGameLink();
        plat::UseRealClock();
    }
    static void Key(SDL_Scancode sc, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }
    std::unique_ptr<MI2Input> input_;
};

TEST_P(Keypad, EachKeyReportsItsKeyCodeAndMovesTheCursorItsWay) {
    struct Case {
        SDL_Scancode sc;
        int code;
        const char* name;
        VyPoint from, to;
    };
    // Rows are numbered upwards on the board; odd rows sit half a cell to the right.
    const Case cases[] = {
        {SDL_SCANCODE_KP_5, 167, "NUM 5", {1, 5}, {1, 3}},  // straight down: two rows, same column
        {SDL_SCANCODE_KP_5, 167, "NUM 5", {2, 4}, {2, 2}},
        {SDL_SCANCODE_KP_5, 167, "NUM 5", {1, 1}, {1, 1}},  // row -1 is off the board
        {SDL_SCANCODE_KP_8, 170, "NUM 8", {1, 5}, {1, 7}},
        {SDL_SCANCODE_KP_7, 169, "NUM 7", {1, 5}, {1, 6}},
        {SDL_SCANCODE_KP_9, 171, "NUM 9", {1, 5}, {2, 6}},
        {SDL_SCANCODE_KP_4, 166, "NUM 4", {1, 5}, {1, 4}},
        {SDL_SCANCODE_KP_6, 168, "NUM 6", {1, 5}, {2, 4}},
        {SDL_SCANCODE_DOWN, 137, "DOWN ARROW", {2, 6}, {2, 4}},  // stands in while NUM 5 is up
    };
    VyKeyController keys;
    std::uint32_t now = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << c.from.x << "," << c.from.y);
        keys.BindBoard(0, 4, 18);
        keys.BindBoard(1, 4, 18);
        keys.SetCursor(0, c.from.x, c.from.y);
        keys.SetCursor(1, 1, 5);
        Key(c.sc, true);
        input_->Update();
        EXPECT_EQ(input_->GetKeyState(c.code), MI2Input::kPressed);
        EXPECT_STREQ(MI2Input::GetKeyName(c.code), c.name);
        keys.Poll(now);
        EXPECT_EQ(keys.m_aptCursor[0].x, c.to.x);
        EXPECT_EQ(keys.m_aptCursor[0].y, c.to.y);
        // The keypad is the first player's alone.
        EXPECT_EQ(keys.m_aptCursor[1].x, 1);
        EXPECT_EQ(keys.m_aptCursor[1].y, 5);
        Key(c.sc, false);
        input_->Update();
        input_->Update();
        EXPECT_EQ(input_->GetKeyState(c.code), MI2Input::kUp);
        keys.Poll(now += 10);
    }
}

INSTANTIATE_TEST_SUITE_P(LocalPlayers, Keypad, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

}  // namespace
