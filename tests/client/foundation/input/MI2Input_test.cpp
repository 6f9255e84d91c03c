// Key-state transitions, key codes and mouse arithmetic, driven by synthetic window events.
#include "client/foundation/input/MI2Input.h"

#include "plat/clock.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds synthetic SDL events to an MI2Input object and checks what it reports after each poll.
// Events wait in SDL's queue until Update, which is one poll: it takes them in and derives each
// key's state from its position now and at the poll before. Tests therefore push events, call
// Update, then read states, press times, mouse position or wheel flags. The fixture selects SDL's
// dummy video driver before Init, fixes the clock, and builds a new object for every test.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetFakeClock(1000);
        input_ = std::make_unique<MI2Input>();
        ASSERT_EQ(input_->Init(nullptr, 1), 0);
    }
    void TearDown() override {
        input_.reset();
        plat::UseRealClock();
    }
    // Only the scan code is filled in, so keys must be recognised by physical position, not by
    // SDL's key symbol. A pushed event does not change SDL's own keyboard table, so the state has
    // to come from the event itself.
    static void Key(SDL_Scancode sc, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }
    static void Motion(int dx, int dy) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        SDL_PushEvent(&e);
    }
    std::unique_ptr<MI2Input> input_;
};

TEST_F(Input, SingletonPointerFollowsTheObject) {
    EXPECT_EQ(MI2Input::GetInstance(), input_.get());
    input_.reset();
    EXPECT_EQ(MI2Input::GetInstance(), nullptr);
}

TEST_F(Input, KeyStatesStepThroughPressedHeldReleasedUp) {
    // One row per poll: the key's position before the poll, the state read after it.
    struct Step { bool down; std::uint8_t state; };
    // States are 2 just pressed, 3 held, 1 just released and 0 up. The last three rows press,
    // release and press again on successive polls: a key in state 1 goes straight to 2 without
    // passing through 0.
    const Step steps[] = {{true, 2}, {true, 3}, {true, 3}, {false, 1}, {false, 0}, {false, 0},
                          {true, 2}, {false, 1}, {true, 2}};
    for (const auto& s : steps) {
        // Pushes an event at every step, even when the position has not changed; a repeated down
        // must give 3, not a new 2.
        Key(SDL_SCANCODE_D, s.down);
        input_->Update();
        EXPECT_EQ(input_->GetKeyState(100), s.state);
    }
}

TEST_F(Input, PressAndReleaseBetweenPollsIsNotSeen) {
    Key(SDL_SCANCODE_X, true);
    Key(SDL_SCANCODE_X, false);
    input_->Update();
    // Both events are taken in by one poll, which sees the key up as it was before, so no press or
    // release is reported.
    EXPECT_EQ(input_->GetKeyState('x'), 0);
}

TEST_F(Input, ShiftedLetterReadsItsUnshiftedCodeAndShiftItsOwn) {
    Key(SDL_SCANCODE_LSHIFT, true);
    Key(SDL_SCANCODE_A, true);
    input_->Update();
    EXPECT_EQ(input_->GetKeyState(97), 2);
    EXPECT_EQ(input_->GetKeyState(128), 2);
    // Shift does not turn the key into 'A': code 65 stays up while 97 is pressed.
    EXPECT_EQ(input_->GetKeyState(65), 0);
}

TEST_F(Input, PressTimeIsStampedWhenTheKeyGoesDown) {
    plat::SetFakeClock(5000);
    Key(SDL_SCANCODE_SPACE, true);
    input_->Update();
    plat::AdvanceFakeClock(100);
    input_->Update();
    EXPECT_EQ(input_->GetKeyState(32), 3);
    // The second poll ran at 5100, but a held key keeps the time of the poll that first saw it
    // down.
    EXPECT_EQ(input_->GetPressTime(32), 5000u);
}

TEST_F(Input, OutOfRangeKeyCodesReadUp) {
    EXPECT_EQ(input_->GetKeyState(270), 0);
    EXPECT_EQ(input_->GetKeyState(300), 0);
    EXPECT_EQ(input_->GetKeyState(-1), 0);
}

TEST_F(Input, ScanCodeTableAndNames) {
    struct Case { std::uint8_t scan; std::uint8_t key; const char* name; };
    const Case cases[] = {
        {0x01, 27, "ESC"},        {0x02, 49, "1"},         {0x0B, 48, "0"},
        {0x0C, 45, "MINUS"},      {0x1C, 13, "ENTER"},     {0x1D, 130, "LEFT CTRL"},
        {0x20, 100, "D"},         {0x2A, 128, "LEFT SHIFT"}, {0x39, 32, "SPACE"},
        {0x3B, 138, "F1"},        {0x58, 149, "F12"},      {0x47, 169, "NUM 7"},
        {0x52, 162, "NUM 0"},     {0x9C, 160, "NUM ENTER"}, {0xB7, 175, "PRINT SCRN"},
        {0xC8, 136, "UP ARROW"},  {0xD3, 151, "DEL"},      {0xC5, 0, "NULL"},
    };
    for (const auto& c : cases) {
        // The main ENTER (0x1C) and the keypad one (0x9C) differ only in the top bit, yet map to
        // separate codes, 13 and 160. A scan code without a key gives 0, whose name is "NULL". The
        // int cast makes a failure print a number instead of a character.
        EXPECT_EQ(MI2Input::KeyCodeOfScanCode(c.scan), c.key) << std::hex << int(c.scan);
        EXPECT_STREQ(MI2Input::GetKeyName(c.key), c.name);
    }
    // Code 33, '!', is named after the key it is typed with, and so is 34, the double quote.
    EXPECT_STREQ(MI2Input::GetKeyName(33), "1");
    EXPECT_STREQ(MI2Input::GetKeyName(34), "APOSTROPHE");
    EXPECT_STREQ(MI2Input::GetKeyName(95), "UNDERSCORE");
    EXPECT_STREQ(MI2Input::GetKeyName(258), "MOUSE MIDLE");
    EXPECT_STREQ(MI2Input::GetKeyName(269), "JOY BUTN 9");
}

TEST_F(Input, MouseDeltasAreAccelerated) {
    struct Case { int d; int scaled; };
    // Deltas up to 2 are kept, 3 to 6 grow by half with the fraction dropped (5 becomes 7.5, then
    // 7), and from 7 on they double. Negative values mirror this: -4 gives -6.
    const Case cases[] = {{5, 7}, {10, 20}, {2, 2}, {-4, -6}, {0, 0}, {3, 4}, {-7, -14}, {6, 9}};
    for (const auto& c : cases) EXPECT_EQ(input_->ScaleDelta(c.d), c.scaled) << c.d;

    // The starting position is not assumed, so the move is checked relative to it.
    int x0 = input_->m_nMouseX;
    Motion(5, -4);
    input_->Update();
    EXPECT_EQ(input_->m_nLastDX, 7);
    EXPECT_EQ(input_->m_nLastDY, -6);
    EXPECT_EQ(input_->m_nMouseX, x0 + 7);
    EXPECT_EQ(input_->m_nAccumX, 7);
    EXPECT_EQ(input_->m_nAccumY, -6);
}

TEST_F(Input, MousePositionStaysWithinItsBounds) {
    input_->m_nMinX = 0;
    input_->m_nMaxX = 100;
    input_->m_nMouseX = 95;
    Motion(10, 0);
    input_->Update();
    // 95 + 20 (10 doubled) = 115 is cut to 99: the maximum itself is excluded, the minimum is not.
    EXPECT_EQ(input_->m_nMouseX, 99);  // below the maximum
    Motion(-200, 0);
    input_->Update();
    EXPECT_EQ(input_->m_nMouseX, 0);
    EXPECT_EQ(input_->m_nAccumX, 20 - 400);  // the sum itself is not bounded
}

TEST_F(Input, WheelSetsFlagsAndNotches) {
    struct Case { int notches_sdl; std::uint8_t up, down, up_n, down_n; };
    auto wheel = [](int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = y;
        SDL_PushEvent(&e);
    };
    wheel(2);
    input_->Update();
    EXPECT_EQ(input_->m_bWheelUp, 1);
    EXPECT_EQ(input_->m_nWheelUpNotches, 2);
    EXPECT_EQ(input_->m_bWheelDown, 0);
    wheel(-1);
    input_->Update();
    // Each poll starts the wheel flags afresh, so the earlier upward turn is gone.
    EXPECT_EQ(input_->m_bWheelUp, 0);
    EXPECT_EQ(input_->m_bWheelDown, 1);
    EXPECT_EQ(input_->m_nWheelDownNotches, 1);
    input_->Update();
    EXPECT_EQ(input_->m_bWheelUp, 0);
    EXPECT_EQ(input_->m_bWheelDown, 0);
}

TEST_F(Input, MouseButtonsAreKeys256To258) {
    struct Case { std::uint8_t button; int key; const char* name; };
    const Case cases[] = {{SDL_BUTTON_LEFT, 256, "MOUSE LEFT"},
                          {SDL_BUTTON_RIGHT, 257, "MOUSE RIGHT"},
                          {SDL_BUTTON_MIDDLE, 258, "MOUSE MIDLE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = c.button;
        SDL_PushEvent(&e);
        input_->Update();
        EXPECT_STREQ(MI2Input::GetKeyName(c.key), c.name);
        // Looks at all three codes, so a swapped button shows up. SDL numbers middle before right,
        // whereas here right is 257 and middle 258.
        for (int key = 256; key <= 258; ++key) EXPECT_EQ(input_->GetKeyState(key), key == c.key ? 2 : 0) << key;
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
        input_->Update();
        EXPECT_EQ(input_->GetKeyState(c.key), 1);
        // A further poll takes the button from 1 to 0, leaving all buttons up for the next case.
        input_->Update();
        EXPECT_EQ(input_->GetKeyState(c.key), 0);
    }
}

TEST_F(Input, FocusLossClearsKeyStatesAndTheNextPollReadsAgain) {
    Key(SDL_SCANCODE_Q, true);
    input_->Update();
    input_->Update();
    EXPECT_EQ(input_->GetKeyState('q'), 3);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    input_->Update();  // fails to read, acquires again
    // The key drops from held straight to up, without a poll in state 1.
    EXPECT_EQ(input_->GetKeyState('q'), 0);
    Key(SDL_SCANCODE_Q, true);
    input_->Update();
    // 2 rather than 3: the position from before the focus loss has been forgotten.
    EXPECT_EQ(input_->GetKeyState('q'), 2);
}

}  // namespace
