// The web window against a real browser engine: the helper program under an X server of the
// test's own (Xvfb), pages served by the local Python server. Skipped only where Xvfb or the
// helper (WebKitGTK) is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CCursor.h"
#include "CMainSystem.h"
#include "CWebWnd.h"
#include "CWnd.h"
#include "child_server.h"
#include "plat/webview.h"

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
    static std::vector<WebEvent> Browse(const std::string& url, const std::function<bool(const WebEvent&)>& done) {
        std::vector<WebEvent> seen;
        auto view = plat::WebView::Open({0, 0, 800, 564}, "HF");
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
