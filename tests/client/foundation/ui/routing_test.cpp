// The window system: focus, activation, popups, hover and mouse and key routing.
#include "ui_fixture.h"

#include <algorithm>

namespace {

using Log = std::vector<std::string>;

// Two overlapping siblings and a child record into one shared log, so each case can compare the
// exact order of messages across windows. The windows hold a reference to log_, which is declared
// before them and so is destroyed after them.
class RoutingTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // root > a (10,10 100x100) > a1 (20,20 30x30 child), b (60,60 100x100) overlapping a
        a_ = std::make_unique<LogWnd>("a", log_);
        b_ = std::make_unique<LogWnd>("b", log_);
        a1_ = std::make_unique<LogWnd>("a1", log_);
        // Positions are relative to the parent: a1 at (10, 10) inside a lands at (20, 20) on the
        // screen. b is created after a, so it is the later sibling and wins where the two overlap,
        // from 60 to 109 on both axes.
        a_->Create(Desc(root_.get(), 10, 10, 100, 100, WS_FOCUSABLE));
        a1_->Create(Desc(a_.get(), 10, 10, 30, 30, WS_FOCUSABLE | WS_CHILD_WND));
        b_->Create(Desc(root_.get(), 60, 60, 100, 100, WS_FOCUSABLE));
        // Drops whatever creation logged, so a case sees only the messages it causes itself.
        log_.clear();
    }
    void TearDown() override {
        // a1_ needs no call of its own, because destroying a takes its children along. Both
        // windows must go before UiTest::TearDown destroys the root they hang from.
        a_->Destroy();
        b_->Destroy();
        UiTest::TearDown();
    }
    Log log_;
    std::unique_ptr<LogWnd> a_, b_, a1_;
};

struct MouseCase {
    const char* what;
    std::vector<std::tuple<std::uint32_t, int, int>> events;
    Log expect;  // of the last event only
};
void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.what; }

class MouseRouteTest : public RoutingTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseRouteTest, RoutesToTheTopmostWindowUnderTheMouse) {
    const MouseCase& c = GetParam();
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        // The earlier events only set up the hover state, so the log is emptied just before the
        // last one.
        if (i + 1 == c.events.size()) log_.clear();
        const auto& [msg, x, y] = c.events[i];
        Mouse(msg, x, y);
    }
    // Focus and activation lines are not what this table is about.
    Log mouse;
    // Only OnMouse lines contain an '@'; focus, activation, capture and key lines do not.
    for (auto& l : log_)
        if (l.find('@') != std::string::npos) mouse.push_back(l);
    EXPECT_EQ(mouse, c.expect) << c.what;
}

constexpr std::uint32_t MV = plat::WM_MOUSEMOVE;
constexpr std::uint32_t LD = plat::WM_LBUTTONDOWN;

// Worked numbers: (25, 25) less a1's corner (20, 20) gives 5,5. At (150, 150) a, which is left,
// sees 140,140, and b, which is entered, sees 90,90. The last two cases expect nothing because
// only the root lies under the point, and it is a plain CWnd that does not log.
INSTANTIATE_TEST_SUITE_P(
    Cases, MouseRouteTest,
    ::testing::Values(
        MouseCase{"first move enters", {{MV, 15, 15}}, {"a:1025@5,5", "a:512@5,5"}},
        MouseCase{"child before parent", {{MV, 25, 25}}, {"a1:1025@5,5", "a1:512@5,5"}},
        MouseCase{"overlap goes to the later sibling", {{MV, 70, 70}}, {"b:1025@10,10", "b:512@10,10"}},
        MouseCase{"sibling to sibling: leave, enter, move",
                  {{MV, 15, 15}, {MV, 150, 150}},
                  {"a:1026@140,140", "b:1025@90,90", "b:512@90,90"}},
        MouseCase{"staying inside sends the move only", {{MV, 15, 15}, {MV, 16, 16}}, {"a:512@6,6"}},
        MouseCase{"x 65535 (-1) clamps to the first column", {{MV, 65535, 5}}, {}},
        MouseCase{"press on nothing reaches no window", {{LD, 5, 5}}, {}}),
    CaseName());

// The position is clamped to the screen, each half of lParam a signed coordinate: left of the
// picture (a bar beside a scaled picture) is x 0, above it y 0, right of it and below it the
// last column and row. Windows at the edges get the click at the clamped place.
TEST_F(RoutingTest, APositionOffTheScreenIsClampedToTheNearEdge) {
    // Four strips, each 5 pixels thick and flush with one screen edge, show where a clamped click
    // lands. None of them reaches a corner.
    LogWnd left("left", log_), right("right", log_), top("top", log_), bottom("bottom", log_);
    left.Create(Desc(root_.get(), 0, 200, 5, 100, 0));
    right.Create(Desc(root_.get(), 795, 200, 5, 100, 0));
    top.Create(Desc(root_.get(), 300, 0, 100, 5, 0));
    bottom.Create(Desc(root_.get(), 300, 595, 100, 5, 0));
    struct Case {
        int x, y;  // as the message carries them (16 bits each)
        int cx, cy;
        const char* hit;
    };
    // For example x 811 clamps to 799, which is column 4 of the strip starting at 795, and y 250
    // is row 50 of a strip starting at 200. 65535 in 16 bits is -1 and so becomes 0. An empty hit
    // marks a point that no strip covers; there only the cursor position is checked.
    const Case cases[] = {
        {-78, 250, 0, 250, "left:513@0,50"},       {-1, 250, 0, 250, "left:513@0,50"},
        {65535, 250, 0, 250, "left:513@0,50"},     {811, 250, 799, 250, "right:513@4,50"},
        {350, -20, 350, 0, "top:513@50,0"},        {350, 700, 350, 599, "bottom:513@50,4"},
        {-32768, -32768, 0, 0, ""},                {32767, 32767, 799, 599, ""},
        {0, 250, 0, 250, "left:513@0,50"},         {799, 599, 799, 599, ""},
    };
    for (const Case& c : cases) {
        log_.clear();
        Mouse(plat::WM_LBUTTONDOWN, c.x, c.y);
        Mouse(plat::WM_LBUTTONUP, c.x, c.y);
        CPoint pt;
        sys_->GetCursorPos(pt);
        EXPECT_EQ(pt.x, c.cx) << c.x << "," << c.y;
        EXPECT_EQ(pt.y, c.cy) << c.x << "," << c.y;
        // The press line is searched for instead of comparing the whole log, since enter and
        // release lines can stand beside it.
        const bool hit = std::find(log_.begin(), log_.end(), std::string(c.hit)) != log_.end();
        if (*c.hit) EXPECT_TRUE(hit) << c.x << "," << c.y << ": " << ::testing::PrintToString(log_);
    }
    for (CWnd* w : {static_cast<CWnd*>(&left), static_cast<CWnd*>(&right), static_cast<CWnd*>(&top), static_cast<CWnd*>(&bottom)})
        w->Destroy();
}

TEST_F(RoutingTest, TopPopupTakesClicksOutsideItWithRelativeCoordinates) {
    // a1 covers only 20 to 49 on each axis, yet as top popup it gets the press at (150, 150), with
    // 150 - 20 = 130 as its coordinates. It is also entered first, as if the mouse were over it.
    sys_->ShowPopup(a1_->GetId());
    log_.clear();
    Mouse(plat::WM_LBUTTONDOWN, 150, 150);  // over b
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[0], "a1:1025@130,130");
    EXPECT_EQ(log_[1], "a1:513@130,130");
    for (auto& l : log_) EXPECT_NE(l.substr(0, 2), "b:") << l;
}

TEST_F(RoutingTest, DisabledWindowsAreSkippedWithTheirSubtrees) {
    a_->SetEnabled(false);
    // The point lies inside a1, which is itself enabled; it is skipped because its parent a is
    // disabled.
    Mouse(plat::WM_MOUSEMOVE, 25, 25);
    EXPECT_TRUE(log_.empty());
    // A disabled top popup hands routing back to the root.
    sys_->ShowPopup(a_->GetId());
    log_.clear();
    Mouse(plat::WM_MOUSEMOVE, 150, 150);
    EXPECT_EQ(log_, (Log{"b:1025@90,90", "b:512@90,90"}));
}

TEST_F(RoutingTest, WheelGoesToTheModalWindowOnly) {
    sys_->SetModalWnd(b_->GetId());
    // The mouse is over a, but the modal window b gets the wheel: 15 - 60 = -45 on both axes. No
    // enter line comes with it, so the wheel leaves the hover state alone.
    Mouse(plat::WM_MOUSEWHEEL, 15, 15);
    EXPECT_EQ(log_, (Log{"b:522@-45,-45"}));
}

TEST_F(RoutingTest, PressFocusesAndActivates) {
    Mouse(plat::WM_LBUTTONDOWN, 150, 150);
    EXPECT_EQ(sys_->GetFocusWnd(), b_->GetId());
    EXPECT_EQ(sys_->GetActiveWnd(), b_->GetId());
    // Activation brings a to the top of the root's children.
    Mouse(plat::WM_LBUTTONDOWN, 15, 15);
    EXPECT_EQ(sys_->GetActiveWnd(), a_->GetId());
    // The last entry of the children list is the topmost window, so raising a window means moving
    // it to the back.
    EXPECT_EQ(root_->GetChildren().back(), a_.get());
    // A focusable child window takes the focus but does not become active itself.
    Mouse(plat::WM_LBUTTONDOWN, 25, 25);
    EXPECT_EQ(sys_->GetFocusWnd(), a1_->GetId());
    EXPECT_EQ(sys_->GetActiveWnd(), a_->GetId());
}

TEST_F(RoutingTest, NonFocusableChildActivatesItsParent) {
    CWnd c;
    // c covers 140 to 149 on the screen, so the press at 145 hits it and not b directly.
    // Activation climbs to b, but the focus does not: it stays at 0.
    c.Create(Desc(b_.get(), 80, 80, 10, 10, WS_CHILD_WND));
    Mouse(plat::WM_LBUTTONDOWN, 145, 145);
    EXPECT_EQ(sys_->GetActiveWnd(), b_->GetId());
    EXPECT_EQ(sys_->GetFocusWnd(), 0u);
    c.Destroy();
}

struct FocusCase {
    const char* what;
    int first, second;  // 0 a, 1 a1, 2 b, 3 none (id 0), 4 unknown id
    int expectFocus;
    Log expect;
};
void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.what; }

class FocusTest : public RoutingTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusTest, SetFocusWindow) {
    const FocusCase& c = GetParam();
    // Window ids exist only after SetUp, so the case table stores small indices and they are
    // turned into ids here. 99999 stands for an id that no window has.
    auto idOf = [&](int i) -> std::uint32_t {
        switch (i) {
            case 0: return a_->GetId();
            case 1: return a1_->GetId();
            case 2: return b_->GetId();
            case 4: return 99999;
            default: return 0;
        }
    };
    sys_->SetFocusWindow(idOf(c.first));
    log_.clear();
    sys_->SetFocusWindow(idOf(c.second));
    EXPECT_EQ(sys_->GetFocusWnd(), c.expectFocus == 3 ? 0u : idOf(c.expectFocus)) << c.what;
    EXPECT_EQ(log_, c.expect) << c.what;
}

// Asking for the parent of the focused child changes nothing and logs nothing, while going from
// parent to child is a real change. An unknown id acts like 0: the old window loses the focus and
// no window gains it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusTest,
    ::testing::Values(FocusCase{"a to b", 0, 2, 2, {"a:killfocus", "b:setfocus"}},
                      FocusCase{"same id: nothing", 2, 2, 2, {}},
                      FocusCase{"parent of a focused child: stays", 1, 0, 1, {}},
                      FocusCase{"child of the focus: moves", 0, 1, 1, {"a:killfocus", "a1:setfocus"}},
                      FocusCase{"to none", 2, 3, 3, {"b:killfocus"}},
                      FocusCase{"to an unknown id: none", 2, 4, 3, {"b:killfocus"}}),
    CaseName());

TEST_F(RoutingTest, ActivationNotifiesBothAndRaisesTheAncestors) {
    sys_->SetActiveWindow(a_->GetId());
    log_.clear();
    sys_->SetActiveWindow(b_->GetId());
    EXPECT_EQ(log_, (Log{"a:deactivate", "b:activate"}));
    // Activating the child a1 raises its ancestor a among the root's children, although a itself
    // was not named.
    sys_->SetActiveWindow(a1_->GetId());
    EXPECT_EQ(root_->GetChildren().back(), a_.get());
    sys_->SetActiveWindow(99999);
    EXPECT_EQ(sys_->GetActiveWnd(), 0u);
}

TEST_F(RoutingTest, ShowPopupClosesOthersButKeepsNonCapturingDialogs) {
    LogDlg dlg("d", log_);
    CDialogDesc dd;
    dd.x = 300;
    dd.y = 300;
    dd.nWidth = 50;
    dd.nHeight = 50;
    dlg.Create(dd);
    sys_->ShowPopup(dlg.GetId());
    sys_->ShowPopup(a_->GetId());
    log_.clear();
    // Opening b closes a, and a's release is logged before b's capture. The dialog takes no
    // capture, so it stays in the list ahead of b and logs nothing.
    sys_->ShowPopup(b_->GetId());
    EXPECT_EQ(sys_->GetPopups(), (std::list<std::uint32_t>{dlg.GetId(), b_->GetId()}));
    EXPECT_EQ(log_, (Log{"a:release", "b:capture"}));
    sys_->ShowPopup(b_->GetId());
    EXPECT_EQ(sys_->GetPopups(), (std::list<std::uint32_t>{dlg.GetId(), b_->GetId()})) << "one entry per id";
    // Id 0 opens nothing and only closes the capturing popup; the dialog's entry goes when the
    // dialog is destroyed.
    sys_->ShowPopup(0);
    EXPECT_EQ(sys_->GetPopups(), (std::list<std::uint32_t>{dlg.GetId()}));
    dlg.Destroy();
    EXPECT_TRUE(sys_->GetPopups().empty());
}

struct KeyCase {
    const char* what;
    bool focusDisabled;
    std::uint32_t msg, wParam, lParam;
    Log expect;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class KeyRouteTest : public RoutingTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyRouteTest, KeysGoToTheFocusWindow) {
    const KeyCase& c = GetParam();
    sys_->SetFocusWindow(b_->GetId());
    // The window is disabled after it got the focus, so the key is sent to a window that has the
    // focus and is disabled at the same time.
    if (c.focusDisabled) b_->SetEnabled(false);
    log_.clear();
    sys_->OnKey(c.msg, c.wParam, c.lParam);
    EXPECT_EQ(log_, c.expect) << c.what;
}

// The lines read message/wParam: 256 is key-down with 65 for 'A' and 9 for Tab, and 274/61696 is
// the system command SC_KEYMENU. A disabled focus window still gets Tab on key-down, but not on
// key-up, and it gets a message whose lParam is a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRouteTest,
    ::testing::Values(KeyCase{"enabled", false, plat::WM_KEYDOWN, 'A', 0, {"b:key256/65"}},
                      KeyCase{"disabled drops keys", true, plat::WM_KEYDOWN, 'A', 0, {}},
                      KeyCase{"disabled passes Tab", true, plat::WM_KEYDOWN, plat::VK_TAB, 0, {"b:key256/9"}},
                      KeyCase{"disabled passes digit lParam", true, plat::WM_SYSCOMMAND, plat::SC_KEYMENU, '7',
                              {"b:key274/61696"}},
                      KeyCase{"disabled drops Tab key-up", true, plat::WM_KEYUP, plat::VK_TAB, 0, {}}),
    CaseName());

TEST_F(RoutingTest, KeysWithoutFocusGoToTheRoot) {
    // The fixture's root is a plain CWnd that logs nothing, so a logging window takes its place to
    // make the delivery visible.
    LogWnd root2("root2", log_);
    root2.Create(Desc(nullptr, 0, 0, 800, 600, 0));
    sys_->SetRootWindow(&root2);
    sys_->SetFocusWindow(0);
    sys_->OnKey(plat::WM_KEYDOWN, 'Q', 0);
    EXPECT_EQ(log_, (Log{"root2:key256/81"}));
    // The old root goes back in before root2 is destroyed, so the window system does not keep a
    // pointer to a window that is gone.
    sys_->SetRootWindow(root_.get());
    root2.Destroy();
}

TEST_F(RoutingTest, IdleWalkVisitsParentsFirstDisabledIncluded) {
    a1_->SetEnabled(false);
    sys_->IdleWalk(root_.get());
    EXPECT_EQ(log_, (Log{"a:idle", "a1:idle", "b:idle"}));
}

TEST_F(RoutingTest, DraggedAnchoredDialogTakesTheMouseAlone) {
    LogDlg dlg("d", log_);
    CDialogDesc dd;
    dd.x = 300;
    dd.y = 300;
    dd.nWidth = 50;
    dd.nHeight = 50;
    dlg.Create(dd);
    Mouse(plat::WM_LBUTTONDOWN, 310, 310);
    ASSERT_TRUE(dlg.IsDragging());
    log_.clear();
    Mouse(plat::WM_MOUSEMOVE, 20, 30);  // far outside: still the dialog's
    // The press at (310, 310) grabbed the dialog at its point (10, 10). The move is logged before
    // the dialog handles it, so it is still relative to (300, 300): 20 - 300 = -280 and 30 - 300 =
    // -270. Although (20, 30) lies over a1, neither a1 nor a is entered.
    EXPECT_EQ(log_, (Log{"d:512@-280,-270"}));
    // Moved so that the grab point (10, 10) sits under the mouse again.
    EXPECT_EQ(dlg.GetScreenRect().x, 10);
    EXPECT_EQ(dlg.GetScreenRect().y, 20);
    Mouse(plat::WM_LBUTTONUP, 20, 30);
    EXPECT_FALSE(dlg.IsDragging());
    dlg.Destroy();
}

}  // namespace
