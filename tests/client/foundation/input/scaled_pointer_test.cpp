// The mouse over the game's picture scaled into a full screen: the real X pointer (XTest) on an
// X server of the test's own. The cursor position that the input layer gives (the board reads
// it) is the position the window's messages carry, the picture's pixel under the pointer, in
// either start order of the messages and the display; a click in a bar beside the picture is
// clamped to the picture's near edge; the picture is reported where it is drawn.
#include "scaled_screen.h"

#include "client/foundation/input/MI2Input.h"
#include "CMainSystem.h"
#include "CWnd.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

// Opening SDL's video on X in this process: its D-Bus connection keeps a buffer until the
// process ends; not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using scaled::Expected;
using scaled::Screen;

struct OrderCase {
    Screen screen;
    bool display_first;
};
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.screen.width << "x" << c.screen.height << (c.display_first ? " display first" : " messages first");
}

class CursorTest : public scaled::ScaledScreenTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CursorTest, TheCursorIsThePictureCoordinateTheMessagesCarry) {
    const OrderCase& c = GetParam();
    StartServer(c.screen);
    if (IsSkipped()) return;
    OpenGameWindow(c.display_first);
    MI2Input input;
    ASSERT_EQ(input.Init(nullptr, static_cast<std::uint32_t>(window_)), 0);
    const Expected e(c.screen);

    struct Point {
        int x, y;
    };
    const Point points[] = {{400, 300}, {0, 0}, {799, 599}, {123, 457}, {640, 20}, {5, 590}, {400, 300}};
    for (const Point& p : points) {
        const auto moved = MoveTo(e.ScreenX(p.x), e.ScreenY(p.y));
        ASSERT_TRUE(moved) << "no move message for " << p.x << "," << p.y;
        EXPECT_EQ(moved->X(), p.x);
        EXPECT_EQ(moved->Y(), p.y);
        std::int32_t x = -1, y = -1;
        plat::input::GetCursorPos(x, y);
        EXPECT_EQ(x, p.x);
        EXPECT_EQ(y, p.y);
        input.GetCursorPos(x, y);
        EXPECT_EQ(x, p.x);
        EXPECT_EQ(y, p.y);
    }

    // The movement is counted in the picture's pixels too: from (100, 100) to (400, 300).
    ASSERT_TRUE(MoveTo(e.ScreenX(100), e.ScreenY(100)));
    plat::input::MouseState m;
    ASSERT_TRUE(plat::input::ReadMouse(m));
    ASSERT_TRUE(MoveTo(e.ScreenX(400), e.ScreenY(300)));
    ASSERT_TRUE(plat::input::ReadMouse(m));
    EXPECT_NEAR(m.dx, 300, 1);
    EXPECT_NEAR(m.dy, 200, 1);

    // Another window's events (a dialog's own window) keep that window's pixels.
    SDL_Event other{};
    other.type = SDL_MOUSEMOTION;
    other.motion.windowID = 0;
    other.motion.x = 100;
    other.motion.y = 50;
    const std::size_t from = msgs_.size();
    ASSERT_EQ(SDL_PushEvent(&other), 1);
    const auto moved = WaitMessage(plat::WM_MOUSEMOVE, from);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->X(), 100);
    EXPECT_EQ(moved->Y(), 50);
}

INSTANTIATE_TEST_SUITE_P(Screens, CursorTest,
                         ::testing::Values(OrderCase{{1920, 1080}, false}, OrderCase{{1920, 1080}, true},
                                           OrderCase{{1280, 1024}, false}, OrderCase{{1280, 1024}, true},
                                           OrderCase{{1000, 700}, false}, OrderCase{{1000, 700}, true}));

class StartCursorTest : public scaled::ScaledScreenTest {};

// Before the window has seen any mouse event (the game reads the cursor once at its start), the
// cursor is the picture's pixel under the system's pointer.
TEST_F(StartCursorTest, BeforeAnyMouseEventTheCursorIsThePictureCoordinateUnderThePointer) {
    const Screen s{1920, 1080};
    StartServer(s);
    if (IsSkipped()) return;
    const Expected e(s);
    XTestFakeMotionEvent(x_, 0, e.ScreenX(200), e.ScreenY(100), 0);
    XSync(x_, False);
    ASSERT_TRUE(plat::input::StartMessageTranslation(window_));
    ASSERT_EQ(plat::OpenDisplay(window_, 800, 600, true, "scaled"), 0);
    std::int32_t x = -1, y = -1;
    plat::input::GetCursorPos(x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
}

class BarTest : public scaled::ScaledScreenTest, public ::testing::WithParamInterface<Screen> {};

// A click in a bar: the message and the cursor carry the position off the picture (negative
// left of it and above it); the window system clamps it to the near edge of the screen.
TEST_P(BarTest, AClickInABarIsClampedToThePicturesNearEdge) {
    const Screen s = GetParam();
    StartServer(s);
    if (IsSkipped()) return;
    OpenGameWindow(false);
    const Expected e(s);
    CMainSystem system;
    CWnd root;
    system.SetRootWindow(&root);

    struct Click {
        int sx, sy;  // screen pixel
        int cx, cy;  // the clamped cursor
        bool x_off, y_off;
    };
    std::vector<Click> clicks;
    if (e.left > 0) {  // bars left and right
        clicks.push_back({e.left / 2, e.ScreenY(250), 0, 250, true, false});
        clicks.push_back({e.left + e.width + e.left / 2, e.ScreenY(250), 799, 250, true, false});
    }
    if (e.top > 0) {  // bars above and below
        clicks.push_back({e.ScreenX(350), e.top / 2, 350, 0, false, true});
        clicks.push_back({e.ScreenX(350), e.top + e.height + e.top / 2, 350, 599, false, true});
    }
    ASSERT_FALSE(clicks.empty());
    for (const Click& c : clicks) {
        ASSERT_TRUE(MoveTo(c.sx, c.sy));
        const auto down = Button(true);
        ASSERT_TRUE(down);
        std::int32_t x = 0, y = 0;
        plat::input::GetCursorPos(x, y);
        EXPECT_EQ(x, down->X());
        EXPECT_EQ(y, down->Y());
        // Off the picture the position runs on at the picture's scale.
        if (c.x_off) EXPECT_EQ(down->X(), static_cast<int>(std::floor((c.sx - e.left + 0.5) * 800 / e.width)));
        if (c.y_off) EXPECT_EQ(down->Y(), static_cast<int>(std::floor((c.sy - e.top + 0.5) * 600 / e.height)));
        system.OnMouse(down->message, static_cast<std::uint32_t>(down->w), static_cast<std::uint32_t>(down->l));
        CPoint pt;
        system.GetCursorPos(pt);
        EXPECT_EQ(pt.x, c.cx) << "click at " << c.sx << "," << c.sy;
        EXPECT_EQ(pt.y, c.cy) << "click at " << c.sx << "," << c.sy;
        ASSERT_TRUE(Button(false));
    }
    system.SetRootWindow(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Screens, BarTest, ::testing::Values(Screen{1920, 1080}, Screen{1280, 1024}, Screen{1000, 700}));

class PlaceTest : public scaled::ScaledScreenTest, public ::testing::WithParamInterface<Screen> {};

// The screen's pixels: the bounding box of those that are not black, and of those that are white.
struct Boxes {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int wleft = 1 << 30, wtop = 1 << 30, wright = -1, wbottom = -1;
};

TEST_P(PlaceTest, ThePictureIsReportedWhereItIsDrawn) {
    const Screen s = GetParam();
    StartServer(s);
    if (IsSkipped()) return;
    OpenGameWindow(false);
    const Expected e(s);
    // A blue picture with a white rectangle at (100, 50), 200 x 100.
    plat::Surface frame(800, 600, plat::DisplayPixelFormat());
    ASSERT_TRUE(frame.Fill({0, 0, 800, 600}, 0x001F));
    ASSERT_TRUE(frame.Fill({100, 50, 300, 150}, 0xFFFF));
    Boxes b;
    ASSERT_TRUE(PumpUntil([&] {
        plat::PresentSurface(frame);
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, s.width, s.height, AllPlanes, ZPixmap);
        if (!image) return false;
        b = Boxes{};
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
                if (p == 0) continue;
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                if (p != 0xFFFFFF) continue;
                b.wleft = std::min(b.wleft, x), b.wright = std::max(b.wright, x);
                b.wtop = std::min(b.wtop, y), b.wbottom = std::max(b.wbottom, y);
            }
        }
        XDestroyImage(image);
        return b.wright >= 0;
    })) << "the picture was never drawn";

    plat::DisplayPlacement whole, rect;
    ASSERT_TRUE(plat::PlaceOnDisplay({0, 0, 800, 600}, whole));
    ASSERT_TRUE(plat::PlaceOnDisplay({100, 50, 200, 100}, rect));
    // The window covers the screen from its corner: window and screen pixels are the same.
    EXPECT_EQ(whole.in_window.x, b.left);
    EXPECT_EQ(whole.in_window.y, b.top);
    EXPECT_EQ(whole.in_window.width, b.right + 1 - b.left);
    EXPECT_EQ(whole.in_window.height, b.bottom + 1 - b.top);
    EXPECT_EQ(rect.in_window.x, b.wleft);
    EXPECT_EQ(rect.in_window.y, b.wtop);
    EXPECT_EQ(rect.in_window.width, b.wright + 1 - b.wleft);
    EXPECT_EQ(rect.in_window.height, b.wbottom + 1 - b.wtop);
    EXPECT_EQ(whole.on_screen.x, whole.in_window.x);
    EXPECT_EQ(whole.on_screen.y, whole.in_window.y);
    // And where the test expects the scaled picture.
    EXPECT_EQ(b.left, e.left);
    EXPECT_EQ(b.top, e.top);
    EXPECT_EQ(b.right + 1 - b.left, e.width);
    EXPECT_EQ(b.bottom + 1 - b.top, e.height);
}

INSTANTIATE_TEST_SUITE_P(Screens, PlaceTest, ::testing::Values(Screen{1920, 1080}, Screen{1280, 1024}, Screen{1000, 700}));

}  // namespace
