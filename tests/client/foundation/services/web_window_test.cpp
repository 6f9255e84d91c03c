// The web window against a real browser engine: the helper program under an X server of the
// test's own (Xvfb), pages served by the local Python server. Skipped only where Xvfb or the
// helper (WebKitGTK) is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CCtrlWnd.h"
#include "CCursor.h"
#include "CMainSystem.h"
#include "CWebWnd.h"
#include "CWnd.h"
#include "child_server.h"
#include "plat/video.h"
#include "plat/webview.h"

// Last: its macros (None, Status, ...) would reach the headers above.
#include <X11/Xlib.h>

// Placing the page over the game's window opens SDL's video on X in this process: its D-Bus
// connection keeps a buffer until the process ends, and a window-tree query of the X library
// leaves its answer behind; neither is a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:XQueryTree\n"; }

namespace {

// A port on which nothing listens (the browser refuses some well-known ports on its own).
int RefusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string RefusedUrl() { return "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/"; }

using plat::WebEvent;
using plat::WebEventKind;

const std::string kServerScript = std::string(VY_SOURCE_DIR) + "/tests/client/foundation/services/http_server.py";
const std::string kHelper = std::string(VY_BIN_DIR) + "/webhelper";
const char* const kXvfb = "/usr/bin/Xvfb";

// How long a page may take before the test gives up on it (a failure bound, not a pause).
constexpr std::uint32_t kEventBoundMs = 60000;

class WebWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(kXvfb)) {
            s_skip = "Xvfb is not installed";
            return;
        }
        if (!std::filesystem::exists(kHelper)) {
            s_skip = "the browser helper was not built (no WebKitGTK)";
            return;
        }
        char tmpl[] = "/tmp/vy_web_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_dir = tmpl;
        // The browser keeps its caches and data under the test's folder.
        setenv("XDG_CACHE_HOME", (s_dir + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (s_dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (s_dir + "/config").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        s_xvfb = new testutil::ChildServer;
        if (!s_xvfb->Start({kXvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"})) {
            s_skip = "Xvfb could not start";
            return;
        }
        s_display = ":" + s_xvfb->FirstLine();
        setenv("DISPLAY", s_display.c_str(), 1);
        s_http = new testutil::ChildServer;
        ASSERT_TRUE(s_http->Start({VY_PYTHON, kServerScript}));
    }
    static void TearDownTestSuite() {
        delete s_http;
        delete s_xvfb;
        s_http = s_xvfb = nullptr;
        if (!s_dir.empty()) std::filesystem::remove_all(s_dir);
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        setenv("DISPLAY", s_display.c_str(), 1);
    }

    static std::string Page(const std::string& name) { return Url("/page/" + name); }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + s_http->FirstLine() + path; }

    // Opens the page in a bare browser and collects its events until `done` says so.
    static std::vector<WebEvent> Browse(const std::string& url, const std::function<bool(const WebEvent&)>& done,
                                        const plat::WebViewSetup* setup = nullptr) {
        std::vector<WebEvent> seen;
        auto view = setup ? plat::WebView::Open(*setup) : plat::WebView::Open({0, 0, 800, 564}, "HF");
        EXPECT_NE(view, nullptr);
        if (!view) return seen;
        view->Navigate(url);
        view->Show(true);
        for (;;) {
            if (!view->Wait(kEventBoundMs)) {
                ADD_FAILURE() << "no event from the browser for " << kEventBoundMs << " ms";
                break;
            }
            std::optional<WebEvent> e = view->Poll();
            if (!e) continue;
            seen.push_back(*e);
            if (done(*e) || e->kind == WebEventKind::kEnded || e->kind == WebEventKind::kUnavailable) break;
        }
        return seen;
    }

    static std::vector<WebEventKind> Kinds(const std::vector<WebEvent>& events, std::vector<WebEventKind> keep) {
        std::vector<WebEventKind> out;
        for (const WebEvent& e : events)
            for (WebEventKind k : keep)
                if (e.kind == k) out.push_back(k);
        return out;
    }

    // A window of the test's X server as the outside tool (xwininfo) sees it.
    struct XWindow {
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
    };
    static std::string XWinInfo(const std::string& args) {
        std::string out;
        const std::string cmd = "xwininfo -display " + s_display + " " + args + " 2>/dev/null";
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            pclose(f);
        }
        return out;
    }
    static std::optional<XWindow> FindXWindow(const std::string& args) {
        const std::string info = XWinInfo(args);
        XWindow w;
        auto field = [&](const char* name, int& v) {
            const std::size_t at = info.find(name);
            if (at == std::string::npos) return false;
            v = std::atoi(info.c_str() + at + std::strlen(name));
            return true;
        };
        if (!field("Absolute upper-left X:", w.x) || !field("Absolute upper-left Y:", w.y) ||
            !field("Width:", w.width) || !field("Height:", w.height))
            return std::nullopt;
        w.viewable = info.find("IsViewable") != std::string::npos;
        return w;
    }

    static std::string s_skip, s_dir, s_display;
    static testutil::ChildServer* s_xvfb;
    static testutil::ChildServer* s_http;
};
std::string WebWindowTest::s_skip, WebWindowTest::s_dir, WebWindowTest::s_display;
testutil::ChildServer* WebWindowTest::s_xvfb = nullptr;
testutil::ChildServer* WebWindowTest::s_http = nullptr;

TEST_F(WebWindowTest, InvokeThenCloseArriveInOrder) {
    auto events = Browse(Page("invoke"), [](const WebEvent& e) { return e.kind == WebEventKind::kCloseRequest; });
    const std::vector<WebEventKind> order =
        Kinds(events, {WebEventKind::kReady, WebEventKind::kLoading, WebEventKind::kInvoke, WebEventKind::kCloseRequest});
    const std::vector<WebEventKind> expected = {WebEventKind::kReady, WebEventKind::kLoading, WebEventKind::kInvoke,
                                                WebEventKind::kCloseRequest};
    EXPECT_EQ(order, expected);
    for (const WebEvent& e : events) {
        if (e.kind == WebEventKind::kInvoke) {
            EXPECT_EQ(e.text, "invoke:abc");
        }
    }
    for (const WebEvent& e : events) EXPECT_NE(e.kind, WebEventKind::kLoadFailed) << e.text;
}

TEST_F(WebWindowTest, NewWindowsAndDownloadsAreRefused) {
    struct Case {
        const char* page;
        WebEventKind blocked;
        const char* invoke;
    };
    const Case cases[] = {
        {"popup", WebEventKind::kBlockedWindow, "invoke:after-popup"},
        {"download", WebEventKind::kBlockedDownload, "invoke:after-download"},
    };
    for (const Case& c : cases) {
        bool blocked = false, invoked = false;
        auto events = Browse(Page(c.page), [&](const WebEvent& e) {
            blocked |= e.kind == c.blocked;
            invoked |= e.kind == WebEventKind::kInvoke;
            return blocked && invoked;
        });
        EXPECT_TRUE(blocked) << c.page;
        ASSERT_TRUE(invoked) << c.page;
        for (const WebEvent& e : events) {
            if (e.kind == WebEventKind::kInvoke) {
                EXPECT_EQ(e.text, c.invoke);
            }
        }
        // The page stays where it was: no error, and a refused window is no navigation.
        EXPECT_TRUE(Kinds(events, {WebEventKind::kLoadFailed}).empty()) << c.page;
        if (c.blocked == WebEventKind::kBlockedWindow) {
            EXPECT_EQ(Kinds(events, {WebEventKind::kLoading}).size(), 1u) << c.page;
        }
    }
}

TEST_F(WebWindowTest, RefusedConnectionIsALoadFailure) {
    auto events = Browse(RefusedUrl(), [](const WebEvent& e) { return e.kind == WebEventKind::kLoadFailed; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, WebEventKind::kLoadFailed);
}

TEST_F(WebWindowTest, ErrorStatusOfThePageIsALoadFailure) {
    for (const char* status : {"404", "500"}) {
        auto events = Browse(Url(std::string("/fail/") + status), [](const WebEvent& e) {
            return e.kind == WebEventKind::kLoadFailed || e.kind == WebEventKind::kComplete;
        });
        ASSERT_FALSE(events.empty()) << status;
        EXPECT_EQ(events.back().kind, WebEventKind::kLoadFailed) << status;
        EXPECT_EQ(events.back().text, std::string("HTTP ") + status);
        // The server's own error page is never shown.
        EXPECT_TRUE(Kinds(events, {WebEventKind::kLoaded}).empty()) << status;
    }
}

TEST_F(WebWindowTest, ScrollBarFlagDecidesWhetherThePageScrolls) {
    for (bool on : {true, false}) {
        plat::WebViewSetup setup;
        setup.rect = {0, 0, 400, 300};
        setup.title = "HF";
        setup.scroll_bars = on;
        auto events = Browse(Page("overflow"), [](const WebEvent& e) { return e.kind == WebEventKind::kInvoke; }, &setup);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().text, on ? "invoke:visible" : "invoke:hidden");
    }
}

TEST_F(WebWindowTest, PageMessageBoxCarriesTheCaption) {
    plat::WebViewSetup setup;
    setup.rect = {0, 0, 800, 564};
    setup.title = "HF";
    setup.caption = "HollowFair";
    auto view = plat::WebView::Open(setup);
    ASSERT_NE(view, nullptr);
    view->Navigate(Page("alert"));
    view->Show(true);
    // The box is a window of the X server named by the caption; the page waits for its answer.
    bool boxShown = false, invoked = false;
    for (std::uint32_t waited = 0; !boxShown && waited < kEventBoundMs; waited += 100) {
        view->Wait(100);
        while (std::optional<WebEvent> e = view->Poll()) invoked |= e->kind == WebEventKind::kInvoke;
        boxShown = XWinInfo("-root -tree").find("\"HollowFair\"") != std::string::npos;
    }
    EXPECT_TRUE(boxShown);
    EXPECT_FALSE(invoked) << "the page went on before its message box was answered";
}

TEST_F(WebWindowTest, WithoutADisplayTheBrowserIsUnavailable) {
    unsetenv("DISPLAY");
    auto events = Browse(Page("title"), [](const WebEvent&) { return false; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, WebEventKind::kUnavailable);
}

// ---- the web window over the window toolkit ----

class WebWndTest : public WebWindowTest {
protected:
    void SetUp() override {
        WebWindowTest::SetUp();
        if (IsSkipped()) return;
        // No display service: the window's frames are not drawn here, only its logic runs.
        sys_ = std::make_unique<CMainSystem>();
        root_ = std::make_unique<CWnd>();
        CWndDesc d;
        d.strName = "root";
        d.nWidth = 800;
        d.nHeight = 600;
        d.dwStyle = 0;
        root_->Create(d);
        sys_->SetRootWindow(root_.get());
    }
    void TearDown() override {
        CDialogWnd::SetModalHook({});
        if (root_) root_->Destroy();
        root_.reset();
        sys_.reset();
    }

    std::unique_ptr<CMainSystem> sys_;
    std::unique_ptr<CWnd> root_;
};

TEST_F(WebWndTest, InvokeEndsWithThreeAndTheReply) {
    char reply[CWebControl::kUrlBufferSize] = "stale";
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("invoke").c_str(), reply), CWebWnd::kResultInvoked);
    EXPECT_STREQ(reply, "abc");
    EXPECT_EQ(wnd.HadNavigateError(), 0u);
    EXPECT_FALSE(wnd.HasBrowser()) << "the browser is closed when Run returns";
    // Without a reply buffer only the result is given.
    EXPECT_EQ(ShowWebPage(Page("invoke").c_str(), nullptr), 3);
}

TEST_F(WebWndTest, LongInvokeAddressIsCutToTheAddressBuffer) {
    char reply[CWebControl::kUrlBufferSize];
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("long").c_str(), reply), CWebWnd::kResultInvoked);
    EXPECT_EQ(std::string(reply), std::string(248, 'x'));
}

TEST_F(WebWndTest, CloseLinksAndFailuresEndWithOne) {
    struct Case {
        std::string url;
        std::uint32_t error;
    };
    const std::vector<Case> cases = {
        {Page("closelink"), 0},
        {Page("closeshort"), 0},
        {RefusedUrl(), 1},
        {Url("/fail/404"), 1},
        {Url("/fail/500"), 1},
    };
    for (const Case& c : cases) {
        char reply[CWebControl::kUrlBufferSize] = "stale";
        CWebWnd wnd;
        EXPECT_EQ(wnd.Run(c.url.c_str(), reply), CWebWnd::kResultClosed) << c.url;
        EXPECT_EQ(wnd.HadNavigateError(), c.error) << c.url;
        EXPECT_STREQ(reply, "") << c.url;
    }
}

TEST_F(WebWndTest, PageThatNeverLoadsStaysBehindTheLoadingPictureUntilExit) {
    bool loadingWhenExited = false;
    std::uint32_t frames[4] = {};
    CDialogWnd::SetModalHook([&](CDialogWnd& dialog) {
        auto& wnd = static_cast<CWebWnd&>(dialog);
        if (wnd.GetNavigationCount() == 0) return;  // the request has not gone out yet
        // The loading animation advances one frame every second idle turn.
        for (auto& f : frames) {
            f = wnd.GetAnimationFrame();
            wnd.OnIdle();
            wnd.OnIdle();
        }
        loadingWhenExited = wnd.IsLoading() && !wnd.IsBrowserShown();
        wnd.OnCommand(CWebWnd::kExitButtonId);
    });
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Url("/hang").c_str(), nullptr), CWebWnd::kResultClosed);
    EXPECT_EQ(wnd.HadNavigateError(), 0u);
    EXPECT_TRUE(loadingWhenExited);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(frames[i], (frames[0] + static_cast<std::uint32_t>(i)) % 4);
}

TEST_F(WebWndTest, ShownPageHidesTheGameCursorUntilTheWindowEnds) {
    CCursor cursor(nullptr);
    bool shownWhileOpen = false;
    std::uint32_t cursorWhileOpen = 1;
    CDialogWnd::SetModalHook([&](CDialogWnd& dialog) {
        auto& wnd = static_cast<CWebWnd&>(dialog);
        if (!wnd.IsBrowserShown()) return;
        shownWhileOpen = !wnd.IsLoading();
        cursorWhileOpen = cursor.m_bShown;
        wnd.OnCommand(CWebWnd::kExitButtonId);
    });
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("title").c_str(), nullptr), CWebWnd::kResultClosed);
    EXPECT_TRUE(shownWhileOpen);
    EXPECT_EQ(cursorWhileOpen, 0u);
    EXPECT_FALSE(wnd.IsBrowserShown());
    EXPECT_EQ(cursor.m_bShown, 1u);
}

TEST_F(WebWndTest, RefusedDownloadShowsThePageAgain) {
    bool shownAfterDownload = false;
    CDialogWnd::SetModalHook([&](CDialogWnd& dialog) {
        auto& wnd = static_cast<CWebWnd&>(dialog);
        // The second navigation is the download; once it is refused the page is back.
        if (wnd.GetNavigationCount() >= 2 && !wnd.IsLoading()) shownAfterDownload = true;
    });
    char reply[CWebControl::kUrlBufferSize];
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("download").c_str(), reply), CWebWnd::kResultInvoked);
    EXPECT_STREQ(reply, "after-download");
    EXPECT_TRUE(shownAfterDownload);
}

// The exit button lies in the strip below the page, where the player finds it while a page
// loads and while it is shown.
TEST_F(WebWndTest, ExitButtonSitsInTheStripBelowThePage) {
    CWebWnd wnd;
    CCtrlWnd* exit = wnd.FindControl(CWebWnd::kExitButtonId);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->GetScreenRect().x, 684);
    EXPECT_EQ(exit->GetScreenRect().y, 571);
}

TEST_F(WebWndTest, PageHasNoScrollBars) {
    char reply[CWebControl::kUrlBufferSize];
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("overflow").c_str(), reply), CWebWnd::kResultInvoked);
    EXPECT_STREQ(reply, "hidden");
}

// The game's window on the test's X server: the page lies over the window's browser area (the
// frame's 800 x 564 top, scaled to fit the window and centred) and follows the window when it
// moves and changes size.
TEST_F(WebWndTest, PageLiesOverTheGameWindowsBrowserAreaAndFollowsIt) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(plat::OpenDisplay(0, 800, 600, false, "web window test game"), 0);
    plat::DisplayPlacement place;
    ASSERT_TRUE(plat::PlaceOnDisplay({0, 0, 800, 600}, place));
    const unsigned long game = place.x11_window;
    ASSERT_NE(game, 0u);
    Display* x = XOpenDisplay(s_display.c_str());
    ASSERT_NE(x, nullptr);
    const std::string gameId = "-id " + std::to_string(game);
    // Where the page must be for the game window as the X server has it now.
    auto expected = [&]() -> std::optional<XWindow> {
        std::optional<XWindow> g = FindXWindow(gameId);
        if (!g) return std::nullopt;
        const double scale = std::min(g->width / 800.0, g->height / 600.0);
        XWindow p;
        p.x = g->x + static_cast<int>(std::lround((g->width - 800 * scale) / 2));
        p.y = g->y + static_cast<int>(std::lround((g->height - 600 * scale) / 2));
        p.width = static_cast<int>(std::lround(800 * scale));
        p.height = static_cast<int>(std::lround(564 * scale));
        return p;
    };
    auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    auto over = [&](const XWindow& page, const XWindow& want) {
        return page.viewable && near(page.x, want.x) && near(page.y, want.y) && near(page.width, want.width) &&
               near(page.height, want.height);
    };
    // Moved and scaled: a window of 1000 x 700 shows the frame 7/6 times as large, centred.
    XMoveResizeWindow(x, game, 10, 20, 1000, 700);
    XSync(x, False);
    int stage = 0;
    XWindow seen[2];
    std::string why;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventBoundMs);
    CDialogWnd::SetModalHook([&](CDialogWnd& dialog) {
        auto& wnd = static_cast<CWebWnd&>(dialog);
        plat::PumpDisplayEvents();
        if (std::chrono::steady_clock::now() > giveUp || !wnd.HasBrowser()) {
            why = "the page never lay over the game window";
            wnd.OnCommand(CWebWnd::kExitButtonId);
            return;
        }
        if (!wnd.IsBrowserShown()) return;
        std::optional<XWindow> page = FindXWindow("-name HF"), want = expected();
        if (!page || !want) return;
        seen[stage] = *page;
        if (!over(*page, *want)) return;
        if (stage == 0) {
            // Then the window moves elsewhere and shows the frame at its own size.
            XMoveResizeWindow(x, game, 100, 90, 800, 600);
            XSync(x, False);
            stage = 1;
            return;
        }
        stage = 2;
        wnd.OnCommand(CWebWnd::kExitButtonId);
    });
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("title").c_str(), nullptr), CWebWnd::kResultClosed);
    EXPECT_EQ(stage, 2) << why << "; the page was last at " << seen[stage > 1 ? 1 : stage].x << ","
                        << seen[stage > 1 ? 1 : stage].y << " " << seen[stage > 1 ? 1 : stage].width << "x"
                        << seen[stage > 1 ? 1 : stage].height;
    EXPECT_NEAR(seen[0].width, 933, 1);
    EXPECT_NEAR(seen[1].width, 800, 1);
    XCloseDisplay(x);
    plat::CloseDisplay();
}

TEST_F(WebWndTest, WithoutADisplayTheWindowWaitsForItsExitButton) {
    unsetenv("DISPLAY");
    bool sawNoBrowser = false;
    CDialogWnd::SetModalHook([&](CDialogWnd& dialog) {
        auto& wnd = static_cast<CWebWnd&>(dialog);
        if (wnd.HasBrowser()) return;  // until the helper reports that it has no display
        sawNoBrowser = wnd.IsLoading();
        wnd.OnCommand(CWebWnd::kExitButtonId);
    });
    CWebWnd wnd;
    EXPECT_EQ(wnd.Run(Page("title").c_str(), nullptr), CWebWnd::kResultClosed);
    EXPECT_TRUE(sawNoBrowser);
    EXPECT_EQ(wnd.HadNavigateError(), 0u);
}

}  // namespace
