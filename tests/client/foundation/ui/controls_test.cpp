// Buttons and scroll bars: states, notifications by control id, frames, blink; thumb
// arithmetic, dragging, paging and arrow repeat.
#include "CCtrlButton.h"
#include "CCtrlPosition.h"
#include "PixelConvert.h"
#include "plat/clock.h"
#include "ui_fixture.h"

namespace {

using Log = std::vector<std::string>;

// A dialog that writes every notification it gets.
struct NoteDlg : CDialogWnd {
    // Tests compare this list as a whole, so order matters and an unexpected extra notice fails a
    // test just as a missing one does.
    Log log;
    void OnCommand(std::uint32_t id) override { log.push_back("cmd" + std::to_string(id)); }
    void OnRightCommand(std::uint32_t id) override { log.push_back("right" + std::to_string(id)); }
    void OnDoubleCommand(std::uint32_t id) override { log.push_back("double" + std::to_string(id)); }
    // Written as fwd, control id, colon, message, slash, key, with the numbers in decimal. 'Q'
    // pressed on control 9 gives "fwd9:256/81", since WM_KEYDOWN is 256. The unnamed third
    // argument is not recorded.
    void ForwardKey(std::uint32_t msg, std::uint32_t w, std::uint32_t, std::uint32_t id) override {
        log.push_back("fwd" + std::to_string(id) + ":" + std::to_string(msg) + "/" + std::to_string(w));
    }
};

// Gives each button test a live parent dialog that logs notices. The tests create their buttons as
// locals and destroy them before the body ends, so the dialog in TearDown goes after its children.
class ButtonTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        CDialogDesc dd;
        dd.x = 100;
        dd.y = 100;
        dd.nWidth = 300;
        dd.nHeight = 200;
        // With the dialog at (100, 100), a button made at (10, 10) covers x 110..159 and y
        // 110..129 on the screen. That is why (120, 120) hits it and (5, 5) misses both windows.
        dlg_.Create(dd);
    }
    // Reverse order of SetUp: the dialog goes while the base fixture's window system is still up.
    void TearDown() override {
        dlg_.Destroy();
        UiTest::TearDown();
    }
    // The default x fills 10..59 inside the dialog; a second button needs another x, such as 100,
    // to avoid overlapping the first.
    void Make(CCtrlButton& b, std::uint32_t ctrlStyle, std::uint32_t id, int x = 10) {
        CCtrlDesc d;
        d.pParent = &dlg_;
        d.x = x;
        d.y = 10;
        d.nWidth = 50;
        d.nHeight = 20;
        d.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        d.dwCtrlStyle = ctrlStyle;
        d.nCtrlId = id;
        b.CreateControl(d);
        b.m_bSound = 0;
    }
    NoteDlg dlg_;
};

// One row of the table: the messages to play, then the button state and the complete notice log
// expected after the last of them.
struct ButtonCase {
    const char* what;
    std::uint32_t style;
    bool sticky;
    std::vector<std::uint32_t> msgs;  // sent through the window system at the button (or away)
    std::int32_t state;
    Log sent;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ButtonCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.what; }

class ButtonStateTest : public ButtonTest, public ::testing::WithParamInterface<ButtonCase> {};

// Messages: 513 press, 514 release, 515 double, 517 right up, 9999 move away then back.
constexpr std::uint32_t AWAY = 9999;

// Plays the row's messages through the window system rather than calling the button, so hit
// testing and leave handling take part. State and log are checked once, at the end.
TEST_P(ButtonStateTest, MouseDrivesStatesAndNotifiesById) {
    const ButtonCase& c = GetParam();
    CCtrlButton b;
    Make(b, c.style, 7);
    b.m_bSticky = c.sticky ? 1 : 0;
    for (std::uint32_t m : c.msgs) {
        if (m == AWAY) {
            // The next message goes to (120, 120) again. In the row D, AWAY, U the release
            // therefore lands on the button, yet no notice is expected: leaving has already
            // cancelled the press.
            Mouse(plat::WM_MOUSEMOVE, 5, 5);  // leaves the button and the dialog
            continue;
        }
        Mouse(m, 120, 120);
    }
    EXPECT_EQ(b.m_nState, c.state) << c.what;
    EXPECT_EQ(dlg_.log, c.sent) << c.what;
    b.Destroy();
}

constexpr std::uint32_t D = plat::WM_LBUTTONDOWN, U = plat::WM_LBUTTONUP;

// The expected states read 0 for idle, 1 for pressed and 4 for checked. A toggle goes 0 to 4 on
// its first click and back to 0 on the second, sending cmd7 both times; leaving during a press
// returns it to 4, the state before that press.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonStateTest,
    ::testing::Values(
        ButtonCase{"push click", 1, false, {D, U}, 0, {"cmd7"}},
        ButtonCase{"push press then leave then release outside", 1, false, {D, AWAY, U}, 0, {}},
        ButtonCase{"push press held", 1, false, {D}, 1, {}},
        ButtonCase{"sticky push stays pressed and notifies every release", 1, true, {D, U, D, U}, 1,
                   {"cmd7", "cmd7"}},
        ButtonCase{"toggle checks", BS_TOGGLE, false, {D, U}, 4, {"cmd7"}},
        ButtonCase{"toggle unchecks", BS_TOGGLE, false, {D, U, D, U}, 0, {"cmd7", "cmd7"}},
        ButtonCase{"toggle leave reverts the press", BS_TOGGLE, false, {D, U, D, AWAY}, 4, {"cmd7"}},
        ButtonCase{"double click and right button notify", 1, false,
                   {plat::WM_LBUTTONDBLCLK, plat::WM_RBUTTONUP}, 0, {"double7", "right7"}},
        ButtonCase{"control style 0 sends no right or double notice", 0, false,
                   {plat::WM_LBUTTONDBLCLK, plat::WM_RBUTTONUP}, 0, {}}),
    CaseName());

TEST_F(ButtonTest, DisabledButtonIgnoresThePress) {
    CCtrlButton b;
    Make(b, 1, 7);
    b.SetEnabled(false);
    // Called on the button directly, so the button itself has to refuse the press; routing in the
    // window system cannot hide a missing check.
    b.OnMouse(plat::WM_LBUTTONDOWN, 1, 1, 0);
    b.OnMouse(plat::WM_LBUTTONUP, 1, 1, 0);
    EXPECT_EQ(b.m_nState, 0);
    EXPECT_TRUE(dlg_.log.empty());
    b.Destroy();
}

// Space down arms the click, and Tab then finishes it instead of moving the focus. The second
// button is there to give the later Tab somewhere to go.
TEST_F(ButtonTest, SpaceTabSpaceCompletesTheClickOnTheTabAndSwallowsIt) {
    CCtrlButton a, b;
    Make(a, 1, 7);
    Make(b, 1, 8, 100);
    sys_->SetFocusWindow(a.GetId());
    sys_->OnKey(plat::WM_KEYDOWN, plat::VK_SPACE, 0);
    EXPECT_EQ(a.m_nState, 1);
    sys_->OnKey(plat::WM_KEYDOWN, plat::VK_TAB, 0);
    EXPECT_EQ(dlg_.log, (Log{"cmd7"}));
    EXPECT_EQ(sys_->GetFocusWnd(), a.GetId()) << "the Tab went nowhere else";
    // The click was already reported at the Tab, so this late release must not add a second cmd7.
    sys_->OnKey(plat::WM_KEYUP, plat::VK_SPACE, 0);
    EXPECT_EQ(dlg_.log, (Log{"cmd7"}));
    sys_->OnKey(plat::WM_KEYDOWN, plat::VK_TAB, 0);
    EXPECT_EQ(sys_->GetFocusWnd(), b.GetId()) << "a Tab without a pending press moves the focus";
    a.Destroy();
    b.Destroy();
}

TEST_F(ButtonTest, UnusedKeysGoToTheDialogByControlId) {
    CCtrlButton b;
    Make(b, 1, 9);
    sys_->SetFocusWindow(b.GetId());
    sys_->OnKey(plat::WM_KEYDOWN, 'Q', 0);
    sys_->OnKey(plat::WM_CHAR, 'q', 0);
    EXPECT_EQ(dlg_.log, (Log{"fwd9:256/81"})) << "WM_CHAR is swallowed";
    b.Destroy();
}

TEST_F(ButtonTest, NoKeyboardStyleUsesTheControlPath) {
    CCtrlButton b;
    Make(b, 1 | BS_NO_KEYBOARD, 9);
    // 32 in the expected log is VK_SPACE: the key that would press an ordinary button is passed to
    // the dialog instead, and the state stays 0.
    b.OnKey(plat::WM_KEYDOWN, plat::VK_SPACE, 0);
    EXPECT_EQ(b.m_nState, 0);
    EXPECT_EQ(dlg_.log, (Log{"fwd9:256/32"}));
    b.Destroy();
}

// Phases run 0, 1, 2 and back to 0. The limit is strict: starting at 1000, the button is still in
// phase 0 at 4000 and changes at 4001.
TEST_F(ButtonTest, BlinkCyclesThroughItsPhasesEveryThreeSeconds) {
    plat::SetFakeClock(1000);
    CCtrlButton b;
    Make(b, 1, 7);
    b.m_bBlink = 1;
    // Blinking is switched on by writing the fields, so the start time must be set by hand too,
    // after the fake clock is in place.
    b.m_dwBlinkTime = plat::TickCount();
    b.OnIdle();
    EXPECT_EQ(b.m_nBlinkPhase, 0u);
    plat::AdvanceFakeClock(3000);
    b.OnIdle();
    EXPECT_EQ(b.m_nBlinkPhase, 0u) << "a phase lasts more than 3000 ms";
    plat::AdvanceFakeClock(1);
    b.OnIdle();
    EXPECT_EQ(b.m_nBlinkPhase, 1u);
    // Entering phase 1 leaves the countdown at 16; the next idle call takes one off even though
    // the clock has not moved.
    EXPECT_EQ(b.m_nBlinkCountdown, 16);
    b.OnIdle();
    EXPECT_EQ(b.m_nBlinkCountdown, 15);
    plat::AdvanceFakeClock(3001);
    b.OnIdle();
    EXPECT_EQ(b.m_nBlinkPhase, 2u);
    plat::AdvanceFakeClock(3001);
    b.OnIdle();
    EXPECT_EQ(b.m_nBlinkPhase, 0u);
    // The clock is shared by the whole process, so it has to be put back before other tests run.
    plat::UseRealClock();
    b.Destroy();
}

class ButtonFrameTest : public AssetUiTest {
protected:
    // A silent demo button at (10,10) of a 300 x 200 dialog.
    static void MakeButton(CDialogWnd& dlg, CCtrlButton& b) {
        // The dialog keeps its default position. Tests add just the button's own (10, 10) to reach
        // screen pixels, so they depend on that default being the origin.
        CDialogDesc dd;
        dd.nWidth = 300;
        dd.nHeight = 200;
        dlg.Create(dd);
        CCtrlDesc d;
        d.pParent = &dlg;
        d.strImage = "Demo/Button";
        d.x = 10;
        d.y = 10;
        // The marker in both sizes makes the control take its size from the image, which is 96
        // wide here.
        d.nWidth = WND_MARKER;
        d.nHeight = WND_MARKER;
        d.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        b.CreateControl(d);
        b.m_bSound = 0;
    }
};

TEST_F(ButtonFrameTest, HoverAnimatesFromFrameThreeAndWraps) {
    CDialogWnd dlg;
    CCtrlButton b;
    MakeButton(dlg, b);
    ASSERT_NE(b.GetImage(), nullptr);
    EXPECT_EQ(b.GetScreenRect().width, 96) << "the image's size";
    EXPECT_EQ(images_->GetLastRequest().bSystemMemory, 1) << "buttons take a system-memory copy";
    b.OnIdle();
    EXPECT_EQ(b.m_nFrame, 0);
    Mouse(plat::WM_MOUSEMOVE, 20, 20);  // hover
    // At 1, each idle call moves on one frame. The first call after the hover already gives 4, so
    // 3 is seen only after the wrap from 5.
    b.m_nFramesPerStep = 1;
    std::vector<int> frames;
    for (int i = 0; i < 4; ++i) {
        b.OnIdle();
        frames.push_back(b.m_nFrame);
    }
    EXPECT_EQ(frames, (std::vector<int>{4, 5, 3, 4})) << "six frames: 3, 4, 5 animate";
    // The mouse is still over the button, so this also shows that the disabled frame 2 wins over
    // the hover animation.
    b.SetEnabled(false);
    b.OnIdle();
    EXPECT_EQ(b.m_nFrame, 2);
    b.Destroy();
    dlg.Destroy();
}

TEST_F(ButtonFrameTest, BlinkPhaseTwoDrawsTheTooltipBalloonAboveTheButton) {
    CDialogWnd dlg;
    CDialogDesc dd;
    dd.x = 200;
    dd.y = 200;
    dd.nWidth = 300;
    dd.nHeight = 200;
    dlg.Create(dd);
    CCtrlButton b;
    CCtrlDesc d;
    d.pParent = &dlg;
    d.strImage = "Demo/Button";
    d.x = 10;
    d.y = 100;
    d.nWidth = WND_MARKER;
    d.nHeight = WND_MARKER;
    d.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
    b.CreateControl(d);
    b.m_bBlink = 1;
    b.m_nBlinkPhase = 2;
    // Size and text are written straight into the tooltip, so the box edges checked below do not
    // depend on measuring a font.
    b.m_tooltip.m_nWidth = 60;
    b.m_tooltip.m_nHeight = 20;
    b.m_tooltip.m_lines = {"hint"};
    GraphSurface& t = *graph_->GetRenderTarget();
    t.Fill(t.Bounds(), 0);
    dlg.Draw(*graph_);
    // The balloon points at the button's corner (210, 300) moved 50 to the right: its box spans
    // x 230..290 and y 275..300; pale yellow inside, the border black.
    const std::uint16_t pale = MakeColor(graph_->GetPixelFormat(), 0xFF, 0xFF, 0xCE);
    // Dialog 200 plus button 10 plus the shift of 50 gives 260; vertically 200 plus 100 gives 300.
    EXPECT_EQ(b.m_tooltip.m_nAnchorX, 260);
    EXPECT_EQ(b.m_tooltip.m_nAnchorY, 300);
    EXPECT_EQ(t.Pixel(240, 290), pale);
    EXPECT_EQ(t.Pixel(260, 275), MakeColor(graph_->GetPixelFormat(), 0, 0, 0));
    EXPECT_EQ(t.Pixel(243, 305), pale) << "the tail below the box";
    b.Destroy();
    dlg.Destroy();
}

// In blink phase 1 the button flashes: at the countdowns 16, 12, 8, 4 and 0 it shows its frame
// as a white silhouette, at the others as it is.
TEST_F(ButtonFrameTest, BlinkPhaseOneFlashesAWhiteSilhouetteEveryFourthCount) {
    CDialogWnd dlg;
    CCtrlButton b;
    MakeButton(dlg, b);
    b.m_bBlink = 1;
    b.m_nBlinkPhase = 1;
    const std::uint16_t white = MakeColor(graph_->GetPixelFormat(), 0xFF, 0xFF, 0xFF);
    GraphSurface& t = *graph_->GetRenderTarget();
    std::string seen;
    // Ending at -1 covers the count after the last flash: 0 is still white, -1 is not. That makes
    // 18 draws and 18 characters.
    for (std::int32_t count = 16; count >= -1; --count) {
        b.m_nBlinkCountdown = count;
        // Cleared before each draw, so white left from the previous count cannot be read again.
        t.Fill(t.Bounds(), 0);
        dlg.Draw(*graph_);
        const std::uint16_t centre = t.Pixel(10 + 48, 10 + 12);
        seen += centre == white ? 'W' : '.';
    }
    EXPECT_EQ(seen, "W...W...W...W...W.") << "countdown 16 down to -1";
    b.Destroy();
    dlg.Destroy();
}

// --- scroll bar -----------------------------------------------------------------------------

class ScrollTest : public AssetUiTest {
protected:
    // The bar sits at (100, 100) on the root window, but the tests call OnMouse directly with
    // coordinates relative to the bar, so y 18 means 18 pixels below its top.
    void Make(CCtrlPosition& bar, int w, int h, std::uint32_t style = 1) {
        CCtrlDesc d;
        d.pParent = root_.get();
        d.x = 100;
        d.y = 100;
        d.nWidth = w;
        d.nHeight = h;
        d.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        d.dwCtrlStyle = style;
        bar.CreateControl(d);
    }
};

TEST_F(ScrollTest, ThumbOffsetsFollowTheTrack) {
    CCtrlPosition bar;
    Make(bar, 16, 100);
    bar.SetRange(5);
    // Height less the 10-pixel thumb and two 16-pixel arrows, plus one, counts the possible thumb
    // offsets: 59.
    EXPECT_EQ(bar.GetTrackLength(), 100 - 10 - 32 + 1);
    std::vector<int> ys;
    for (int p = 0; p < 5; ++p) {
        bar.SetPos(p);
        ys.push_back(bar.m_rcThumb.y);
    }
    // The values fit 16 + p * 59 / 4 rounded down: 14 for p = 1 gives 30, and 44 for p = 3 gives
    // 60. The last would be 75 and is held at 74, the final offset on the track.
    EXPECT_EQ(ys, (std::vector<int>{16, 30, 45, 60, 74}));
    bar.SetPos(99);
    EXPECT_EQ(bar.m_nPos, 4);
    bar.SetPos(-3);
    EXPECT_EQ(bar.m_nPos, 0);
    bar.Destroy();
}

TEST_F(ScrollTest, SmallRangeKeepsTheThumbAtTheArrowAndStartsNoDrag) {
    // With no more than one position there is nothing to drag to, so a press at y 20, on the
    // thumb, must not start a drag.
    for (int range : {0, 1}) {
        CCtrlPosition bar;
        Make(bar, 16, 100);
        bar.SetRange(range);
        EXPECT_EQ(bar.m_rcThumb.y, 16);
        bar.OnMouse(plat::WM_LBUTTONDOWN, 5, 20, 0);
        EXPECT_EQ(bar.m_bDragging, 0u);
        bar.Destroy();
    }
}

TEST_F(ScrollTest, DraggingRoundsToTheNearestPositionAndCapturesTheMouse) {
    CCtrlPosition bar;
    Make(bar, 16, 100);
    bar.SetRange(5);
    bar.OnMouse(plat::WM_LBUTTONDOWN, 5, 18, 0);  // on the thumb at 16, grab offset 2
    ASSERT_EQ(bar.m_bDragging, 1u);
    EXPECT_EQ(sys_->GetPopups(), (std::list<std::uint32_t>{bar.GetId()}));
    // Each y is the grab offset 2 plus the thumb offset wanted. Offsets 37 and 38 lie 21 and 22
    // into a travel of 58; times 4 / 58 that is 1.45 and 1.52, hence positions 1 and 2. The thumb
    // stays where it was dragged, without snapping, and is held within 16..74.
    struct Step {
        int y, pos, thumb;
    } steps[] = {{2 + 30, 1, 30}, {2 + 37, 1, 37}, {2 + 38, 2, 38}, {2 + 200, 4, 74}, {2 - 50, 0, 16}};
    for (const Step& s : steps) {
        bar.OnMouse(plat::WM_MOUSEMOVE, 5, s.y, 0);
        EXPECT_EQ(bar.m_nPos, s.pos) << s.y;
        EXPECT_EQ(bar.m_rcThumb.y, s.thumb) << s.y;
    }
    bar.OnMouse(plat::WM_LBUTTONUP, 5, 0, 0);
    EXPECT_EQ(bar.m_bDragging, 0u);
    EXPECT_TRUE(sys_->GetPopups().empty());
    bar.Destroy();
}

TEST_F(ScrollTest, TrackWithoutRoomNeverDividesByZero) {
    CCtrlPosition bar;
    // Height 42 leaves a single thumb offset, so the travel, length less one, is 0 and cannot
    // serve as a divisor. What matters is that the position stays within the range, not which one
    // it is.
    Make(bar, 16, 16 + 16 + 10 - 1 + 1);  // L = 1
    bar.SetRange(3);
    ASSERT_EQ(bar.GetTrackLength(), 1);
    bar.OnMouse(plat::WM_LBUTTONDOWN, 5, bar.m_rcThumb.y + 1, 0);
    bar.OnMouse(plat::WM_MOUSEMOVE, 5, 30, 0);
    EXPECT_GE(bar.m_nPos, 0);
    EXPECT_LT(bar.m_nPos, 3);
    CCtrlPosition tiny;
    // 20 - 10 - 32 + 1 is -21: the two arrows and the thumb do not even fit.
    Make(tiny, 16, 20);  // L < 1
    tiny.SetRange(4);
    tiny.OnMouse(plat::WM_LBUTTONDOWN, 5, tiny.m_rcThumb.y, 0);
    tiny.OnMouse(plat::WM_MOUSEMOVE, 5, 12, 0);
    EXPECT_LT(tiny.m_nPos, 4);
    bar.Destroy();
    tiny.Destroy();
}

TEST_F(ScrollTest, PressOnTheThumbsLastRowDragsWithoutPaging) {
    CCtrlPosition bar;
    Make(bar, 16, 100);
    bar.SetRange(10);
    bar.m_nPageSize = 4;
    bar.SetPos(2);
    // At position 2 of 10 the thumb starts at 29, so its last row is 38. Row 38 must grab it and
    // row 39 must page, 2 to 5 with a page size of 4.
    const int last = bar.m_rcThumb.y + bar.m_rcThumb.height - 1;
    bar.OnMouse(plat::WM_LBUTTONDOWN, 5, last, 0);
    EXPECT_EQ(bar.m_bDragging, 1u);
    EXPECT_EQ(bar.m_nPos, 2);
    bar.OnMouse(plat::WM_LBUTTONUP, 5, last, 0);
    // Below the thumb: one page (size − 1) forward; above: one page back.
    bar.OnMouse(plat::WM_LBUTTONDOWN, 5, last + 1, 0);
    EXPECT_EQ(bar.m_nPos, 5);
    bar.OnMouse(plat::WM_LBUTTONUP, 5, last + 1, 0);
    // The thumb moved with the page, so its top is read afresh here.
    bar.OnMouse(plat::WM_LBUTTONDOWN, 5, bar.m_rcThumb.y - 1, 0);
    EXPECT_EQ(bar.m_nPos, 2);
    bar.Destroy();
}

// The press steps at once, idle calls do nothing until 500 ms have passed, and from then on each
// idle call steps. From 0 that gives 1, still 1 at 499 ms, then 3 after two calls at 500 ms; the
// up arrow mirrors it from 9 to 8 to 6.
TEST_F(ScrollTest, HeldArrowStepsOnceThenRepeatsAfterHalfASecond) {
    struct Case { const char* what; int y; std::int32_t from, step; };
    const Case cases[] = {{"down arrow", 90, 0, 1}, {"up arrow", 5, 9, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::SetFakeClock(5000);
        CCtrlPosition bar;
        Make(bar, 16, 100);
        bar.SetRange(10);
        bar.SetPos(c.from);
        bar.OnMouse(plat::WM_LBUTTONDOWN, 5, c.y, 0);
        EXPECT_EQ(bar.m_nPos, c.from + c.step);
        plat::AdvanceFakeClock(499);
        bar.OnIdle();
        EXPECT_EQ(bar.m_nPos, c.from + c.step);
        plat::AdvanceFakeClock(1);
        bar.OnIdle();
        bar.OnIdle();
        EXPECT_EQ(bar.m_nPos, c.from + 3 * c.step);
        bar.OnMouse(plat::WM_LBUTTONUP, 5, c.y, 0);
        // After the release the delay has long passed, so a step here would mean the arrow is
        // still held.
        bar.OnIdle();
        EXPECT_EQ(bar.m_nPos, c.from + 3 * c.step);
        plat::UseRealClock();
        bar.Destroy();
    }
}

TEST_F(ScrollTest, HorizontalBarLaysOutItsArrowsAlongX) {
    CCtrlPosition bar;
    Make(bar, 120, 16, 1 | PS_HORIZONTAL);
    bar.SetRange(3);
    EXPECT_EQ(bar.m_bVertical, 0u);
    EXPECT_EQ(bar.m_rcSecond.x, 120 - 16);
    bar.SetPos(2);
    // Length 79 puts the last thumb offset at 94; the 10-pixel thumb then ends at 103, right
    // against the second arrow at 104.
    EXPECT_EQ(bar.m_rcThumb.x, 16 + (120 - 10 - 32 + 1) - 1);
    bar.Destroy();
}

}  // namespace
