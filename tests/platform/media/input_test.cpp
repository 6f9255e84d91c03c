// Keyboard and mouse state follow synthetic window-system events.
#include "plat/input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace {

// Starts input on SDL's dummy video driver with both devices acquired. The tests push events into
// SDL's queue and then look at what plat::input makes of them.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads the variable when video starts, so it must be set before Start. The dummy
        // driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(plat::input::Start());
        plat::input::AcquireKeyboard();
        plat::input::AcquireMouse();
    }
    void TearDown() override { plat::input::Stop(); }

    // Queues one key event. SDL_PushEvent copies the event, so the local may go out of scope.
    static void Key(SDL_Scancode sc, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = sc;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    // Reads the whole table. A failed read is reported with EXPECT, since gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    static std::array<std::uint8_t, 256> Keys() {
        std::array<std::uint8_t, 256> k{};
        EXPECT_TRUE(plat::input::ReadKeyboard(k.data()));
        return k;
    }
};

TEST_F(Input, ScanCodesOfKeysFollowThePcTable) {
    struct Case { SDL_Scancode sdl; std::uint8_t scan; };
    // Keys that share a base code differ in the top bit: Return is 0x1C and keypad Enter 0x9C. The
    // last row expects 0 for a key without a code.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02},      {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_Q, 0x10},      {SDL_SCANCODE_A, 0x1E},      {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_M, 0x32},      {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LSHIFT, 0x2A},
        {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_F10, 0x44},    {SDL_SCANCODE_F11, 0x57},
        {SDL_SCANCODE_KP_7, 0x47},   {SDL_SCANCODE_KP_0, 0x52},   {SDL_SCANCODE_KP_ENTER, 0x9C},
        {SDL_SCANCODE_RCTRL, 0x9D},  {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_RALT, 0xB8},
        {SDL_SCANCODE_UP, 0xC8},     {SDL_SCANCODE_LEFT, 0xCB},   {SDL_SCANCODE_DELETE, 0xD3},
        {SDL_SCANCODE_LGUI, 0x00},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::input::ScanCodeOf(c.sdl), c.scan) << c.sdl;
}

TEST_F(Input, KeyEventsSetAndClearTheTopBit) {
    Key(SDL_SCANCODE_A, true);
    Key(SDL_SCANCODE_LSHIFT, true);
    auto k = Keys();
    // The table is indexed by scan code, 0x1E for A and 0x2A for left shift; a held key reads
    // 0x80.
    EXPECT_EQ(k[0x1E], 0x80);
    EXPECT_EQ(k[0x2A], 0x80);
    Key(SDL_SCANCODE_A, false);
    k = Keys();
    EXPECT_EQ(k[0x1E], 0);
    // Shift got no release event, so letting go of A must not touch it.
    EXPECT_EQ(k[0x2A], 0x80);
}

TEST_F(Input, FocusLossFailsOneReadAndAcquireStartsEmpty) {
    Key(SDL_SCANCODE_SPACE, true);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // Queued behind the key press, so the next read meets both events and has to fail although a
    // key went down.
    SDL_PushEvent(&e);
    std::uint8_t k[256];
    EXPECT_FALSE(plat::input::ReadKeyboard(k));
    plat::input::MouseState m;
    // The loss is noted for each device: the failed keyboard read does not use up the mouse's
    // failure.
    EXPECT_FALSE(plat::input::ReadMouse(m));
    EXPECT_TRUE(plat::input::AcquireKeyboard());
    EXPECT_TRUE(plat::input::AcquireMouse());
    // 0x39 is the space bar. It was pressed and never released, yet acquiring again starts from an
    // empty table.
    EXPECT_EQ(Keys()[0x39], 0);
}

TEST_F(Input, MouseMovesButtonsAndWheelAccumulateBetweenReads) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 3;
    e.motion.yrel = -2;
    e.motion.x = 100;
    e.motion.y = 50;
    SDL_PushEvent(&e);
    // The same event is changed and pushed again. The relative steps add up to 3 + 4 = 7 and -2 +
    // 0 = -2, while y stays at 50.
    e.motion.xrel = 4;
    e.motion.yrel = 0;
    e.motion.x = 104;
    SDL_PushEvent(&e);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_RIGHT;
    b.button.x = 104;
    b.button.y = 50;
    SDL_PushEvent(&b);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 2;
    SDL_PushEvent(&w);

    plat::input::MouseState m;
    ASSERT_TRUE(plat::input::ReadMouse(m));
    EXPECT_EQ(m.dx, 7);
    EXPECT_EQ(m.dy, -2);
    // One wheel step counts 120, so two steps give 240.
    EXPECT_EQ(m.dz, 240);
    EXPECT_EQ(m.buttons[0], 0);
    // The right button is index 1, the left index 0.
    EXPECT_EQ(m.buttons[1], 0x80);
    std::int32_t x = 0, y = 0;
    // The cursor follows the absolute coordinates of the events, not the sum of the relative
    // steps.
    plat::input::GetCursorPos(x, y);
    EXPECT_EQ(x, 104);
    EXPECT_EQ(y, 50);

    // The first read used up movement and wheel, but a button stays down until its release event,
    // so it is reported again.
    ASSERT_TRUE(plat::input::ReadMouse(m));
    EXPECT_EQ(m.dx, 0);
    EXPECT_EQ(m.dz, 0);
    EXPECT_EQ(m.buttons[1], 0x80);
}

}  // namespace
