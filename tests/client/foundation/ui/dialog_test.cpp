// Dialogs: creation and restoring of the active and focus windows, keys, commands, dragging,
// the modal loops and the test seam that answers them; the cursor.
#include <filesystem>

#include "CCtrlWnd.h"
#include "CCursor.h"
#include "plat/clock.h"
#include "plat/msg.h"
#include "ui_fixture.h"

namespace {

using Log = std::vector<std::string>;

// A dialog whose answer about Enter can be set from outside, and which counts the calls of its
// modal frame.
struct Dlg : CDialogWnd {
    bool acceptEnter = true;
    bool CanAcceptEnter() override { return acceptEnter; }
    int frames = 0;
    bool OnModalFrame() override {
        // The loop goes on after this answer, so the count can grow by one a pass.
        ++frames;
        return true;
    }
};

// Only the rectangle is set. Parent and styles stay at the record's defaults, which
// DialogRecordDefaults pins.
CDialogDesc DialogAt(int x, int y, int w, int h) {
    CDialogDesc d;
    d.x = x;
    d.y = y;
    d.nWidth = w;
    d.nHeight = h;
    return d;
}

TEST_F(UiTest, DialogRecordDefaults) {
    CDialogDesc d;
    EXPECT_EQ(d.pParent, root_.get());
    // 17 is the plain window's 16 with the lowest bit added.
    EXPECT_EQ(d.dwStyle, 17u);
    EXPECT_EQ(d.dwDialogStyle, 1u);
    CWndDesc w;
    EXPECT_EQ(w.dwStyle, 16u);
}

TEST_F(UiTest, DialogTakesActiveAndFocusAndGivesThemBack) {
    CWnd other;
    other.Create(Desc(root_.get(), 0, 0, 10, 10, WS_FOCUSABLE));
    // These two are what the dialog has to remember when it is created and hand back when it is
    // destroyed.
    sys_->SetActiveWindow(other.GetId());
    sys_->SetFocusWindow(other.GetId());
    Dlg dlg;
    dlg.Create(DialogAt(100, 100, 200, 100));
    CCtrlWnd ctl;
    CCtrlDesc cd;
    cd.pParent = &dlg;
    cd.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
    cd.nCtrlId = 7;
    ctl.CreateControl(cd);
    EXPECT_EQ(sys_->GetActiveWnd(), dlg.GetId());
    EXPECT_EQ(dlg.FindControl(7), &ctl);
    EXPECT_EQ(dlg.FindControl(8), nullptr);
    dlg.SetFocusToControl(7);
    EXPECT_EQ(sys_->GetFocusWnd(), ctl.GetId());
    dlg.Destroy();
    EXPECT_EQ(sys_->GetActiveWnd(), other.GetId());
    EXPECT_EQ(sys_->GetFocusWnd(), other.GetId());
    // A second Destroy finds nothing to do and answers 0.
    EXPECT_EQ(dlg.Destroy(), 0u);
    other.Destroy();
}

TEST_F(UiTest, DialogFocusesItsFirstFocusableControlOnCreate) {
    // Both controls are made inside OnInitDialog, because Create picks the focus among the
    // controls that exist once that call is over. The first one lacks WS_FOCUSABLE, so the choice
    // has to pass over it and take the second.
    struct WithCtl : CDialogWnd {
        CCtrlWnd a, b;
        void OnInitDialog() override {
            CCtrlDesc cd;
            cd.pParent = this;
            cd.dwStyle = WS_CHILD_WND;
            a.CreateControl(cd);
            cd.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
            b.CreateControl(cd);
        }
    } dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    EXPECT_EQ(sys_->GetFocusWnd(), dlg.b.GetId());
    dlg.Destroy();
}

TEST_F(UiTest, DestroyWhileInactiveLeavesActiveAndFocusAlone) {
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    CWnd other;
    other.Create(Desc(root_.get(), 0, 0, 10, 10, WS_FOCUSABLE));
    // Active and focus move away after the dialog was created. Were Destroy to restore its
    // remembered windows regardless, it would take both from the window that holds them now.
    sys_->SetActiveWindow(other.GetId());
    sys_->SetFocusWindow(other.GetId());
    dlg.Destroy();
    EXPECT_EQ(sys_->GetActiveWnd(), other.GetId());
    EXPECT_EQ(sys_->GetFocusWnd(), other.GetId());
    other.Destroy();
}

// One row of the key table: the key, whether the dialog accepts Enter, and the result it must then
// hold.
struct KeyEnd {
    const char* what;
    std::uint32_t key;
    bool acceptEnter;
    std::uint32_t result;
};
// GoogleTest finds this overload by argument lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const KeyEnd& c, std::ostream* os) { *os << c.what; }

class DialogKeyTest : public UiTest, public ::testing::WithParamInterface<KeyEnd> {};

TEST_P(DialogKeyTest, KeysEndTheDialog) {
    const KeyEnd& c = GetParam();
    Dlg dlg;
    dlg.acceptEnter = c.acceptEnter;
    dlg.Create(DialogAt(0, 0, 50, 50));
    // The key is handed straight to the dialog, so neither focus nor message dispatch plays a
    // part.
    dlg.OnKey(plat::WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(dlg.GetResult(), c.result) << c.what;
    dlg.Destroy();
}

// DLG_RUNNING stands for no result yet. The Escape row refuses Enter as well, which shows that the
// flag does not hold back Escape.
INSTANTIATE_TEST_SUITE_P(Cases, DialogKeyTest,
                         ::testing::Values(KeyEnd{"Enter confirms", plat::VK_RETURN, true, DLG_OK},
                                           KeyEnd{"Enter refused", plat::VK_RETURN, false, DLG_RUNNING},
                                           KeyEnd{"Escape cancels", plat::VK_ESCAPE, false, DLG_CANCEL},
                                           KeyEnd{"other keys nothing", 'A', true, DLG_RUNNING}),
                         CaseName());

TEST_F(UiTest, CommandIdsOneAndTwoEndTheDialog) {
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    dlg.OnCommand(5);
    EXPECT_EQ(dlg.GetResult(), DLG_RUNNING);
    dlg.OnCommand(IDC_CANCEL);
    EXPECT_EQ(dlg.GetResult(), DLG_CANCEL);
    // A later command overwrites an earlier result: the dialog already holds DLG_CANCEL here and
    // ends up with DLG_OK.
    dlg.OnCommand(IDC_OK);
    EXPECT_EQ(dlg.GetResult(), DLG_OK);
    dlg.Destroy();
}

TEST_F(UiTest, DialogWithAResultIsNotDrawn) {
    std::vector<std::string> log;
    LogDlg dlg("d", log);
    dlg.Create(DialogAt(0, 0, 50, 50));
    // Drops what creation logged, so that just the two draws below can leave entries. The second
    // comes after EndDialog and must leave none.
    log.clear();
    dlg.Draw(*graph_);
    dlg.EndDialog(DLG_CANCEL);
    dlg.Draw(*graph_);
    EXPECT_EQ(log, (Log{"d:draw"}));
    dlg.Destroy();
}

TEST_F(UiTest, PressOnATransparentPixelStartsNoDrag) {
    constexpr std::uint32_t K = TestImage::kKey;
    // The key colour sits at column 1 of row 0. With the dialog at (100, 100), the press at (101,
    // 100) falls on it and the one at (100, 100) on a solid pixel.
    TestImage img({{5, K}, {5, 5}}, {TestImage::Frame(0, 0, 2, 2)});
    Dlg dlg;
    dlg.Create(DialogAt(100, 100, 2, 2));
    dlg.SetImage(&img);
    Mouse(plat::WM_LBUTTONDOWN, 101, 100);
    EXPECT_FALSE(dlg.IsDragging());
    Mouse(plat::WM_LBUTTONDOWN, 100, 100);
    EXPECT_TRUE(dlg.IsDragging());
    dlg.Destroy();
}

TEST_F(UiTest, TransientDialogCapturesTheMouseWhileDragged) {
    Dlg dlg;
    CDialogDesc d = DialogAt(100, 100, 50, 50);
    d.dwDialogStyle = DS_MOVABLE | DS_TRANSIENT;
    dlg.Create(d);
    Mouse(plat::WM_LBUTTONDOWN, 110, 110);
    // The press alone has put the dialog on the popup list; no ShowPopup call was made for it.
    EXPECT_EQ(sys_->GetPopups(), (std::list<std::uint32_t>{dlg.GetId()}));
    sys_->ShowPopup(0);  // another window's popup closes it and stops the drag
    EXPECT_FALSE(dlg.IsDragging());
    EXPECT_TRUE(sys_->GetPopups().empty());
    dlg.Destroy();
}

TEST_F(UiTest, F4ShootsTheScreenEvenWhileDragging) {
    const std::string dir = testing::TempDir() + "/vy_ui_f4_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto cwd = std::filesystem::current_path();
    // The shot is written to the current directory, so the test moves into an empty one of its
    // own, where a single .bmp can be counted. The process id keeps parallel runs apart.
    std::filesystem::current_path(dir);
    Dlg dlg;
    dlg.Create(DialogAt(100, 100, 50, 50));
    Mouse(plat::WM_LBUTTONDOWN, 110, 110);
    ASSERT_TRUE(dlg.IsDragging());
    graph_->Present();
    dlg.OnKey(plat::WM_KEYDOWN, plat::VK_F4, 0);
    int shots = 0;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".bmp") ++shots;
    // Back to the old directory before the temporary one is removed, or later tests would run from
    // a directory that is gone.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(shots, 1);
    dlg.OnKey(plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
    EXPECT_EQ(dlg.GetResult(), DLG_RUNNING) << "no key but F4 while dragging";
    dlg.Destroy();
    std::filesystem::remove_all(dir);
}

// --- modal loops ----------------------------------------------------------------------------

TEST_F(UiTest, ModalHookAnswersTheDialogAndTheLoopRestoresTheModalId) {
    const std::uint32_t before = sys_->GetModalWnd();
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    std::uint32_t seenModal = 0;
    int passes = 0;
    // The hook runs on each pass of the modal loop and may end the dialog, which is how a test
    // answers a loop that would otherwise wait for a user.
    CDialogWnd::SetModalHook([&](CDialogWnd& d) {
        seenModal = sys_->GetModalWnd();
        if (++passes == 3) d.EndDialog(42);
    });
    EXPECT_EQ(dlg.DoModal(), 42u);
    EXPECT_EQ(seenModal, dlg.GetId());
    EXPECT_EQ(sys_->GetModalWnd(), before);
    // Three passes but two renders and two packet rounds: the pass on which the hook ends the
    // dialog leaves the loop before both.
    EXPECT_EQ(sys_->renders, 2);
    EXPECT_EQ(sys_->packets, 2);
    EXPECT_FALSE(dlg.IsCreated()) << "the loop destroys the dialog";
}

TEST_F(UiTest, NestedModalLoopsUnwindInOrder) {
    Dlg outer, inner;
    outer.Create(DialogAt(0, 0, 50, 50));
    std::uint32_t innerResult = 0, modalAfterInner = 0;
    // One hook serves both loops, so it tells the dialogs apart by address. The outer pass opens
    // the inner dialog and stays inside its DoModal until the inner pass cancels it; only then
    // does it end the outer one.
    CDialogWnd::SetModalHook([&](CDialogWnd& d) {
        if (&d == &outer && !inner.IsCreated() && innerResult == 0) {
            inner.Create(DialogAt(10, 10, 20, 20));
            innerResult = inner.DoModal();
            modalAfterInner = sys_->GetModalWnd();
            d.EndDialog(DLG_OK);
        } else if (&d == &inner) {
            d.EndDialog(DLG_CANCEL);
        }
    });
    // Read before DoModal, since the loop destroys the dialog and its id with it.
    const std::uint32_t outerId = outer.GetId();
    EXPECT_EQ(outer.DoModal(), DLG_OK);
    EXPECT_EQ(innerResult, DLG_CANCEL);
    EXPECT_EQ(modalAfterInner, outerId);
    EXPECT_EQ(sys_->GetModalWnd(), root_->GetId());
}

TEST_F(UiTest, ModalLoopEnteredDuringAStageChangeEndsAtOnceWithoutDrawing) {
    // Set before the loop is entered, so the very first check has to see it: DLG_CANCEL comes back
    // with nothing rendered and no packets handled.
    sys_->stageChange = true;
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    EXPECT_EQ(dlg.DoModal(), DLG_CANCEL);
    EXPECT_EQ(sys_->renders, 0);
    EXPECT_EQ(sys_->packets, 0);
}

TEST_F(UiTest, StageChangeDuringThePassEndsBeforeRendering) {
    // The change begins inside the update, so the loop must look again between updating and
    // rendering. One update and no render show that it does.
    sys_->onUpdate = [&] { sys_->stageChange = true; };
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    EXPECT_EQ(dlg.DoModal(), DLG_CANCEL);
    EXPECT_EQ(sys_->updates, 1);
    EXPECT_EQ(sys_->renders, 0);
}

TEST_F(UiTest, QuitFlagEndsTheModalLoopWithCancel) {
    // The flag goes up while the first pass renders. That render counts, and the loop ends before
    // a second one.
    sys_->onRender = [&] { sys_->SetQuit(true); };
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    EXPECT_EQ(dlg.DoModalNoPopup(), DLG_CANCEL);
    EXPECT_EQ(sys_->renders, 1);
}

TEST_F(UiTest, WmQuitSetsTheQuitFlagAndEndsTheLoop) {
    // The message already waits in the queue when the loop starts; the loop has to pump it and
    // turn it into the system's quit flag.
    plat::PostQuitMessage(0);
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    EXPECT_EQ(dlg.DoModal(), DLG_CANCEL);
    EXPECT_TRUE(sys_->IsQuit());
}

TEST_F(UiTest, PostedMessagesAreDispatchedAndCopiedInsideTheLoop) {
    Log seen;
    const plat::WindowHandle main = plat::CreateWindowHandle([&](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam) {
        seen.push_back("main:" + std::to_string(m) + "/" + std::to_string(w));
        return 0;
    });
    const plat::WindowHandle copy = plat::CreateWindowHandle([&](plat::WindowHandle, std::uint32_t m, plat::WParam, plat::LParam) {
        seen.push_back("copy:" + std::to_string(m));
        return 0;
    });
    sys_->SetMsgCopyWindow(copy);
    plat::PostMessage(main, plat::WM_USER + 7, 3, 0);
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    // Ends the dialog once something has arrived, so the test does not depend on the pass in which
    // the message is delivered.
    CDialogWnd::SetModalHook([&](CDialogWnd& d) {
        if (!seen.empty()) d.EndDialog(DLG_OK);
    });
    EXPECT_EQ(dlg.DoModal(), DLG_OK);
    // WM_USER is 1024, so the message number is 1031. The copy window gets the message before the
    // window it was posted to.
    EXPECT_EQ(seen, (Log{"copy:1031", "main:1031/3"}));
    plat::DestroyWindowHandle(main);
    plat::DestroyWindowHandle(copy);
}

TEST_F(UiTest, ModalFrameRunsOnlyInDoModalWithFrame) {
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    int passes = 0;
    CDialogWnd::SetModalHook([&](CDialogWnd& d) {
        if (++passes == 3) d.EndDialog(DLG_OK);
    });
    EXPECT_EQ(dlg.DoModalWithFrame(), DLG_OK);
    // As with rendering, the third pass ends at the hook before its frame is run, which leaves
    // two.
    EXPECT_EQ(dlg.frames, 2);
    passes = 0;
    // The first loop destroyed the dialog, so it is created again. The plain loop makes three
    // passes too, and the count stays at 2.
    dlg.Create(DialogAt(0, 0, 50, 50));
    EXPECT_EQ(dlg.DoModal(), DLG_OK);
    EXPECT_EQ(dlg.frames, 2);
}

TEST_F(UiTest, ADialogEndedOnAPressKeepsItsReleaseFromTheWindowUnderIt) {
    Log log;
    LogWnd under("under", log);
    // Covers the whole screen, so a click at (150, 150) lands on it whenever no dialog lies above.
    under.Create(Desc(root_.get(), 0, 0, 800, 600, 0, "under"));
    auto releases = [&] {
        // Keeps the entries that begin with the window's button release: 514 is WM_LBUTTONUP, and
        // rfind from position 0 is a test for a prefix.
        Log r;
        for (const std::string& e : log)
            if (e.rfind("under:514@", 0) == 0) r.push_back(e);
        return r;
    };
    auto click = [&] {
        Mouse(plat::WM_LBUTTONDOWN, 150, 150, plat::MK_LBUTTON);
        Mouse(plat::WM_LBUTTONUP, 150, 150);
    };
    // A modal dialog over the window, ended inside its loop by a press (as a button that answers
    // on the press would) or by a whole click.
    Dlg dlg;
    auto runEndedBy = [&](bool wholeClick) {
        // The rectangle from (100, 100), 200 by 100, contains the point (150, 150) at which all
        // clicks are made.
        dlg.Create(DialogAt(100, 100, 200, 100));
        CDialogWnd::SetModalHook([&, wholeClick](CDialogWnd& d) {
            Mouse(plat::WM_LBUTTONDOWN, 150, 150, plat::MK_LBUTTON);
            if (wholeClick) Mouse(plat::WM_LBUTTONUP, 150, 150);
            d.EndDialog(DLG_OK);
        });
        EXPECT_EQ(dlg.DoModal(), DLG_OK);
        // Takes the hook away again, so that its presses are not repeated in a later loop.
        CDialogWnd::SetModalHook({});
    };
    // The dialog is gone by the time the button comes up. That release belongs to the dialog's
    // click and must be swallowed.
    runEndedBy(false);
    Mouse(plat::WM_LBUTTONUP, 150, 150);
    EXPECT_EQ(releases(), Log{}) << "the release of the dialog's click reached the window under it";
    // The next click is the window's own, release and all.
    click();
    EXPECT_EQ(releases(), Log{"under:514@150,150"});
    // A dialog answered by a whole click leaves the next release alone.
    runEndedBy(true);
    // Forgets the earlier releases, so the list below holds those of the new click alone.
    log.clear();
    click();
    EXPECT_EQ(releases(), Log{"under:514@150,150"});
    // A release that never came (let go outside the window) costs the next click nothing.
    runEndedBy(false);
    log.clear();
    click();
    EXPECT_EQ(releases(), Log{"under:514@150,150"});
    under.Destroy();
}

TEST_F(UiTest, DoModalCapturesTheMouseDoModalNoPopupDoesNot) {
    Dlg dlg;
    dlg.Create(DialogAt(0, 0, 50, 50));
    std::list<std::uint32_t> popups;
    // The popup list is copied while the loop runs, because the dialog is destroyed by the time
    // DoModal returns.
    CDialogWnd::SetModalHook([&](CDialogWnd& d) {
        popups = sys_->GetPopups();
        d.EndDialog(DLG_OK);
    });
    const std::uint32_t id = dlg.GetId();
    dlg.DoModal();
    EXPECT_EQ(popups, (std::list<std::uint32_t>{id}));
    dlg.Create(DialogAt(0, 0, 50, 50));
    dlg.DoModalNoPopup();
    EXPECT_TRUE(popups.empty() || popups.back() != dlg.GetId());
}

// --- cursor -----------------------------------------------------------------------------------

class CursorTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        plat::SetFakeClock(10000);
        // The last position is shared by all cursors and outlives them, so one test's mouse could
        // otherwise carry over into the next.
        CCursor::ResetLastPosition();
        // Two frames: 2 x 2 of colour 0x1111 and of 0x2222.
        img_ = std::make_unique<TestImage>(std::vector<std::vector<std::uint32_t>>{{0x1111, 0x1111, 0x2222, 0x2222},
                                                                                  {0x1111, 0x1111, 0x2222, 0x2222}},
                                           std::vector<I16Frame>{TestImage::Frame(0, 0, 2, 2), TestImage::Frame(2, 0, 4, 2)});
        cursor_ = std::make_unique<CCursor>(img_.get());
    }
    void TearDown() override {
        // The cursor was built on the raw image pointer, so it goes first, while the image and the
        // fixture still stand.
        cursor_.reset();
        plat::UseRealClock();
        UiTest::TearDown();
    }
    // The target is cleared to 0 first, so reading 0 means that the cursor drew nothing at that
    // pixel. The clip is opened to the whole screen, so that a rectangle left by earlier drawing
    // cannot cut the cursor off.
    std::uint16_t DrawAndRead(int x, int y) {
        graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
        graph_->SetClipRect(CRect{0, 0, 800, 600});
        cursor_->Draw(*graph_);
        return graph_->GetRenderTarget()->Pixel(x, y);
    }
    std::unique_ptr<TestImage> img_;
    std::unique_ptr<CCursor> cursor_;
};

TEST_F(CursorTest, ShapeChoosesTheFrame) {
    Mouse(plat::WM_MOUSEMOVE, 40, 50);
    EXPECT_EQ(DrawAndRead(40, 50), 0x1111);
    cursor_->SetShape(1);
    EXPECT_EQ(DrawAndRead(40, 50), 0x2222);
    // The image has two frames. A shape past the last one falls back to the first, while -1 hides
    // the cursor.
    cursor_->SetShape(7);
    EXPECT_EQ(DrawAndRead(40, 50), 0x1111);
    cursor_->SetShape(-1);
    EXPECT_EQ(DrawAndRead(40, 50), 0);
}

TEST_F(CursorTest, AutoHideAfterOneSecondWithoutMovement) {
    cursor_->m_bAutoHide = 1;
    Mouse(plat::WM_MOUSEMOVE, 40, 50);
    EXPECT_EQ(DrawAndRead(40, 50), 0x1111);
    // 999 ms after the move the cursor still shows; one more makes the full second and hides it.
    // Moving by a single pixel brings it back.
    plat::AdvanceFakeClock(999);
    EXPECT_EQ(DrawAndRead(40, 50), 0x1111);
    plat::AdvanceFakeClock(1);
    EXPECT_EQ(DrawAndRead(40, 50), 0);
    Mouse(plat::WM_MOUSEMOVE, 41, 50);
    EXPECT_EQ(DrawAndRead(41, 50), 0x1111);
}

TEST_F(UiTest, EnteringAWindowResetsTheCursorShape) {
    TestImage img({{1, 2}}, {TestImage::Frame(0, 0, 1, 1), TestImage::Frame(1, 0, 2, 1)});
    // The cursor is handed to nobody; constructing it is enough for the mouse handling to find it.
    CCursor cursor(&img);
    cursor.SetShape(1);
    CWnd w;
    w.Create(Desc(root_.get(), 0, 0, 50, 50, 0));
    // The point lies inside the new window, so this move enters it and puts both shape and frame
    // back to 0.
    Mouse(plat::WM_MOUSEMOVE, 5, 5);
    EXPECT_EQ(cursor.m_nShape, 0);
    EXPECT_EQ(cursor.m_nFrame, 0);
    w.Destroy();
}

}  // namespace
