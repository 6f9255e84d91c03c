// The window base: placement, moving, creation order, drawing order, hit tests, focus stepping
// and destruction.
#include "ui_fixture.h"

namespace {

// Stands for "not given" in a placement. As a size it takes the image's size, and as both x and y
// it centres the window in its parent or, without one, on the screen.
constexpr std::int32_t M = WND_MARKER;

// local is the expected rectangle relative to the parent and screen the absolute one; without a
// parent the two are equal.
struct PlaceCase {
    const char* what;
    std::int32_t x, y, w, h;
    int imgW, imgH, hotX, hotY;  // imgW 0: no image
    bool withParent;             // parent at screen (100, 40), 300 x 200
    CRect local, screen;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }

class PlaceTest : public UiTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTest, SetRectFollowsTheMarkerRules) {
    const PlaceCase& c = GetParam();
    CWnd parent;
    parent.Create(Desc(root_.get(), 100, 40, 300, 200, 0));
    std::unique_ptr<TestImage> img;
    CWnd w;
    if (c.imgW) {
        img = TestImage::Block(c.imgW, c.imgH, 0x1234, c.hotX, c.hotY);
        w.SetImage(img.get());
    }
    CWndDesc d = Desc(c.withParent ? &parent : nullptr, c.x, c.y, c.w, c.h, 0);
    // Create fetches no image (no name): set the parent and place directly, as Create does.
    w.Create(d);
    // Sets the image again because Create was given no image name; for cases without an image img
    // is null. The SetRect that follows then works out the placement with the image in place.
    w.SetImage(img.get());
    w.SetRect(c.x, c.y, c.w, c.h);
    const CRect& l = w.GetLocalRect();
    const CRect& s = w.GetScreenRect();
    EXPECT_EQ((std::vector<int>{l.x, l.y, l.width, l.height}),
              (std::vector<int>{c.local.x, c.local.y, c.local.width, c.local.height}))
        << c.what;
    EXPECT_EQ((std::vector<int>{s.x, s.y, s.width, s.height}),
              (std::vector<int>{c.screen.x, c.screen.y, c.screen.width, c.screen.height}))
        << c.what;
    w.Destroy();
    parent.Destroy();
}

// Centring on the screen: (800 - 100) / 2 = 350 and (600 - 50) / 2 = 275; a width of 101 gives
// 349.5, cut to 349. In the parent (300 - 100) / 2 = 100, and adding the parent's 100 gives 200 on
// the screen. The hot spot is subtracted last: 100 - 4 = 96 and 75 - 6 = 69. A marker in x alone
// does not centre, so its value is kept as an ordinary coordinate.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceTest,
    ::testing::Values(
        PlaceCase{"plain", 10, 20, 30, 40, 0, 0, 0, 0, false, {10, 20, 30, 40}, {10, 20, 30, 40}},
        PlaceCase{"plain under parent", 10, 20, 30, 40, 0, 0, 0, 0, true, {10, 20, 30, 40}, {110, 60, 30, 40}},
        PlaceCase{"image size, centred on the screen", M, M, M, M, 100, 50, 0, 0, false,
                  {350, 275, 100, 50}, {350, 275, 100, 50}},
        PlaceCase{"odd difference truncates", M, M, 101, 20, 0, 0, 0, 0, false, {349, 290, 101, 20},
                  {349, 290, 101, 20}},
        PlaceCase{"given size centred in the parent", M, M, 100, 50, 0, 0, 0, 0, true, {100, 75, 100, 50},
                  {200, 115, 100, 50}},
        PlaceCase{"image size at a point minus the hot spot", 50, 60, M, M, 20, 10, 5, 3, true, {45, 57, 20, 10},
                  {145, 97, 20, 10}},
        PlaceCase{"image centred with hot spot, under parent", M, M, M, M, 100, 50, 4, 6, true, {96, 69, 100, 50},
                  {196, 109, 100, 50}},
        PlaceCase{"marker in x alone stays a number", M, 10, 30, 40, 100, 50, 0, 0, false, {M, 10, 30, 40},
                  {M, 10, 30, 40}}),
    CaseName());

TEST_F(UiTest, MoveByKeepsTheWindowInsideItsBounds) {
    CWnd w;
    w.Create(Desc(nullptr, 0, 0, 100, 50, 0));
    // The window may leave the screen by one full screen size on each side. Left and top stop at
    // -800 and -600; right and bottom edges stop at twice the screen size, so x ends at 1600 - 100
    // = 1500 and y at 1200 - 50 = 1150.
    w.MoveBy(-5000, -5000);
    EXPECT_EQ(w.GetScreenRect().x, -800);
    EXPECT_EQ(w.GetScreenRect().y, -600);
    w.MoveBy(10000, 10000);
    EXPECT_EQ(w.GetScreenRect().x, 2 * 800 - 100);
    EXPECT_EQ(w.GetScreenRect().y, 2 * 600 - 50);
    EXPECT_EQ(w.GetLocalRect().x, w.GetScreenRect().x);
    w.Destroy();
}

TEST_F(UiTest, MovingAParentCarriesChildWindowsAlong) {
    CWnd parent, child, anchored;
    parent.Create(Desc(root_.get(), 100, 100, 200, 200, WS_SCREEN_ANCHORED));
    child.Create(Desc(&parent, 10, 20, 30, 30, WS_CHILD_WND));
    anchored.Create(Desc(&parent, 50, 50, 10, 10, WS_SCREEN_ANCHORED));
    // The child moves along: 100 + 10 + 5 = 115 and 100 + 20 + 7 = 127. The anchored window stays
    // at 150 on the screen, so its local x has to shrink by the same 5 to remain consistent.
    parent.MoveBy(5, 7);
    EXPECT_EQ(child.GetScreenRect().x, 115);
    EXPECT_EQ(child.GetScreenRect().y, 127);
    EXPECT_EQ(anchored.GetScreenRect().x, 150);  // keeps its place on the screen
    EXPECT_EQ(anchored.GetLocalRect().x, 50 - 5);
    parent.MoveTo(0, 0);
    EXPECT_EQ(child.GetScreenRect().x, 10);
    parent.Destroy();
}

TEST_F(UiTest, CreateNumbersWindowsAndOrdersChildrenBeforeOthers) {
    CWnd a, b, c, d;
    a.Create(Desc(root_.get(), 0, 0, 10, 10, 0, "a"));
    b.Create(Desc(root_.get(), 0, 0, 10, 10, WS_CHILD_WND, "b"));
    c.Create(Desc(root_.get(), 0, 0, 10, 10, 0, "c"));
    d.Create(Desc(root_.get(), 0, 0, 10, 10, WS_CHILD_WND, "d"));
    EXPECT_LT(a.GetId(), b.GetId());
    std::string order;
    for (CWnd* w : root_->GetChildren()) order += w->GetName();
    // WS_CHILD_WND windows go before all others in the list, and each group keeps its creation
    // order. As later entries are drawn later, the other windows end up above the child windows.
    EXPECT_EQ(order, "bdac");
    const std::uint32_t oldId = a.GetId();
    EXPECT_EQ(a.Destroy(), 1u);
    // Destroying a window that is already destroyed does nothing and returns 0, so a second call
    // is allowed.
    EXPECT_EQ(a.Destroy(), 0u);
    a.Create(Desc(root_.get(), 0, 0, 10, 10, 0, "a"));
    // A window created again gets a new, higher id and does not take back its old one. An id kept
    // from before therefore finds nothing and cannot reach the wrong window.
    EXPECT_GT(a.GetId(), d.GetId());
    EXPECT_NE(a.GetId(), oldId);
    EXPECT_EQ(sys_->FindWindow(oldId), nullptr);
    EXPECT_EQ(sys_->FindWindow(0), nullptr);
    for (CWnd* w : {&a, &b, &c, &d}) w->Destroy();
}

TEST_F(UiTest, DestroyClearsEveryReferenceAndDeletesTransientDialogChildren) {
    // Has to be static, because a local struct cannot use an automatic variable of the enclosing
    // function.
    static int deleted = 0;
    struct Transient : CDialogWnd {
        ~Transient() override { ++deleted; }
    };
    CWnd parent;
    parent.Create(Desc(root_.get(), 0, 0, 100, 100, WS_FOCUSABLE));
    CWnd child;
    child.Create(Desc(&parent, 0, 0, 10, 10, WS_CHILD_WND | WS_FOCUSABLE));
    // Allocated with new and never deleted here: DS_TRANSIENT hands the deletion to the window
    // system, which does it when the parent is destroyed.
    auto* t = new Transient;
    CDialogDesc dd;
    dd.pParent = &parent;
    dd.dwDialogStyle = DS_MOVABLE | DS_TRANSIENT;
    t->Create(dd);
    sys_->SetFocusWindow(child.GetId());
    sys_->ShowPopup(parent.GetId());
    // The ids are saved while both windows are alive, so the checks after Destroy can ask for
    // exactly those numbers.
    const std::uint32_t pid = parent.GetId(), cid = child.GetId();
    deleted = 0;
    EXPECT_EQ(parent.Destroy(), 1u);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(sys_->IsRegistered(pid));
    EXPECT_FALSE(sys_->IsRegistered(cid));
    EXPECT_EQ(sys_->GetFocusWnd(), 0u);
    EXPECT_TRUE(sys_->GetPopups().empty());
    // The plain child is detached and unregistered but not deleted, as it lives on the stack of
    // this test.
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_TRUE(parent.GetChildren().empty());
    EXPECT_EQ(root_->GetChildren().size(), 0u);
}

TEST_F(UiTest, DrawSkipsOwnerDrawnChildrenAndHiddenSubtrees) {
    std::vector<std::string> log;
    LogWnd top("top", log), a("a", log), b("b", log), b1("b1", log), c("c", log);
    top.Create(Desc(root_.get(), 0, 0, 100, 100, 0));
    a.Create(Desc(&top, 0, 0, 10, 10, 0));
    b.Create(Desc(&top, 0, 0, 10, 10, 0));
    b1.Create(Desc(&b, 0, 0, 10, 10, 0));
    c.Create(Desc(&top, 0, 0, 10, 10, WS_OWNER_DRAWN));
    b.Show(false);
    root_->Draw(*graph_);
    // b1 is itself shown, but it is not drawn because its parent b is hidden. c is missing from
    // both lists: a window with WS_OWNER_DRAWN is left out of the walk even while visible.
    EXPECT_EQ(log, (std::vector<std::string>{"top:draw", "a:draw"}));
    b.Show(true);
    log.clear();
    root_->Draw(*graph_);
    // Each window is drawn before its children, and a subtree is finished before the next sibling
    // starts. The root is a plain CWnd and leaves no line.
    EXPECT_EQ(log, (std::vector<std::string>{"top:draw", "a:draw", "b:draw", "b1:draw"}));
    top.Destroy();
}

TEST_F(UiTest, DrawClipsToTheWindowAndStartsAtTheImageHotSpot) {
    struct Probe : CWnd {
        void OnDraw(CGraph& g) override {
            view = g.GetViewRect();
            ox = g.GetOriginX();
            oy = g.GetOriginY();
        }
        CRect view{};
        // Starts at -1, which the expected origin (3, 4) cannot match, so the test also fails if
        // OnDraw is never called.
        int ox = -1, oy = -1;
    };
    auto img = TestImage::Block(20, 10, 0x1111, 3, 4);
    Probe p;
    p.Create(Desc(root_.get(), 30, 40, 50, 60, 0));
    p.SetImage(img.get());
    const CRect before = graph_->GetViewRect();
    p.Draw(*graph_);
    // The view is the window's own screen rectangle, and the origin is the hot spot of the image's
    // frame. Both are put back after Draw, so one window's clipping does not affect the next.
    EXPECT_EQ((std::vector<int>{p.view.x, p.view.y, p.view.width, p.view.height}), (std::vector<int>{30, 40, 50, 60}));
    EXPECT_EQ(p.ox, 3);
    EXPECT_EQ(p.oy, 4);
    EXPECT_EQ(graph_->GetViewRect().x, before.x);
    EXPECT_EQ(graph_->GetOriginX(), 0);
    p.Destroy();
}

TEST_F(UiTest, HitTestIsPixelExact) {
    constexpr std::uint32_t K = TestImage::kKey;
    // Frame 0 is the right 3 x 2 part of the surface: a transparent pixel at its (1, 0).
    TestImage img({{7, 7, 5, K, 5}, {7, 7, 5, 5, 5}}, {TestImage::Frame(2, 0, 5, 2)});
    CWnd w;
    w.Create(Desc(root_.get(), 0, 0, 3, 2, 0));
    EXPECT_TRUE(w.HitTest(-1, 0)) << "no image: everything hits";
    w.SetImage(&img);
    struct Case {
        int x, y;
        // Window coordinates are shifted by the frame's corner before the pixel is read: (1, 0)
        // looks at surface column 3, the colour key, and misses, while (2, 1) looks at column 4
        // and hits. (3, 0), (0, 2) and (-1, 0) lie outside the 3 x 2 frame.
        bool hit;
    } cases[] = {{0, 0, true}, {1, 0, false}, {2, 1, true}, {3, 0, false}, {0, 2, false}, {-1, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(w.HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    w.Destroy();
}

TEST_F(UiTest, WndRectContainsIncludesTheLastColumnAndRow) {
    const CRect rc{10, 20, 5, 3};
    EXPECT_TRUE(WndRectContains(rc, 10, 20));
    // The last column is 10 + 5 - 1 = 14 and the last row 20 + 3 - 1 = 22; 15 and 23 are already
    // outside.
    EXPECT_TRUE(WndRectContains(rc, 14, 22));
    EXPECT_FALSE(WndRectContains(rc, 15, 22));
    EXPECT_FALSE(WndRectContains(rc, 14, 23));
    EXPECT_FALSE(WndRectContains(rc, 9, 20));
}

// Tab order: focusable and enabled children only, wrapping once.
struct TabCase {
    const char* what;
    std::vector<std::uint32_t> styles;  // per child; 0x80 marks "disabled"
    int focus;                          // index of the focused child, -1: the container, -2: none
    bool backward;
    int expect;                         // index of the focused child afterwards, -1 container, -2 none
};
void PrintTo(const TabCase& c, std::ostream* os) { *os << c.what; }

class TabTest : public UiTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabTest, FocusNextChildSteps) {
    const TabCase& c = GetParam();
    CWnd box;
    box.Create(Desc(root_.get(), 0, 0, 100, 100, WS_FOCUSABLE));
    std::vector<std::unique_ptr<CWnd>> kids;
    for (std::uint32_t s : c.styles) {
        kids.push_back(std::make_unique<CWnd>());
        // 0x80 is this table's own mark and not a window style, so it is masked out before Create
        // and applied through SetEnabled afterwards.
        kids.back()->Create(Desc(&box, 0, 0, 5, 5, (s & ~0x80u) | WS_CHILD_WND));
        if (s & 0x80) kids.back()->SetEnabled(false);
    }
    // With -2 neither branch runs, so the step starts while no window has the focus.
    if (c.focus == -1) sys_->SetFocusWindow(box.GetId());
    else if (c.focus >= 0) sys_->SetFocusWindow(kids[static_cast<std::size_t>(c.focus)]->GetId());
    box.FocusNextChild(c.backward);
    std::uint32_t want = 0;
    if (c.expect == -1) want = box.GetId();
    else if (c.expect >= 0) want = kids[static_cast<std::size_t>(c.expect)]->GetId();
    EXPECT_EQ(sys_->GetFocusWnd(), want) << c.what;
    // Takes the children down too. The kids vector frees their memory only at the end of the
    // scope, after they have left the tree.
    box.Destroy();
}

constexpr std::uint32_t F = WS_FOCUSABLE;
constexpr std::uint32_t X = WS_FOCUSABLE | 0x80;  // focusable but disabled

// Worked steps: in {F, X, F} forward from 0 skips the disabled 1 and reaches 2. In {F, 0, F}
// forward from 2 passes the end and lands on 0, and backward from 0 lands on 2. With no focus and
// {F, F, 0}, backward begins at index 2, which cannot take the focus, and settles on 1. When no
// other child qualifies the focus stays where it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabTest,
    ::testing::Values(TabCase{"container focused: first eligible", {0, X, F, F}, -1, false, 2},
                      TabCase{"container focused, none eligible: unchanged", {0, X}, -1, false, -1},
                      TabCase{"forward skips the disabled", {F, X, F}, 0, false, 2},
                      TabCase{"forward wraps", {F, 0, F}, 2, false, 0},
                      TabCase{"backward wraps", {F, 0, F}, 0, true, 2},
                      TabCase{"one other: forward", {F, F}, 0, false, 1},
                      TabCase{"one other: backward", {F, F}, 0, true, 1},
                      TabCase{"alone: stays", {F, 0}, 0, false, 0},
                      TabCase{"focus outside: forward starts at the first", {0, F, F}, -2, false, 1},
                      TabCase{"focus outside: backward starts at the last", {F, F, 0}, -2, true, 1}),
    CaseName());

}  // namespace
