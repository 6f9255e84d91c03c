// The message translation and the dialogs under a real Hangul input method: an X server of the
// test's own (Xvfb), an IBus daemon with the Hangul engine, and real key presses (XTest) into
// the platform's windows. In Hangul mode the method takes Return's press to commit the syllable
// it shows; Enter must still come, after the syllable, in the game's window and in a dialog. A
// dialog's password edit has no input method: typed letters stay ASCII even in Hangul mode.
// Skipped where Xvfb, IBus or its Hangul engine is not installed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>

#include "child_server.h"
#include "plat/dialog.h"
#include "plat/input.h"
#include "plat/msg.h"
#include "plat/text.h"
#include "plat/video.h"
#include "plat/winmsg.h"

// Last: its macros (None, Status, ...) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

// Xvfb has no graphics card: SDL's OpenGL renderer (the game's window, a dialog's window surface)
// would load Mesa's software driver, which keeps blocks for the life of the process and is
// unloaded when a dialog closes its video (leaks of an unknown module under the leak checker).
// SDL's own software renderer and the X server's plain window surface draw the same pictures.
const bool kNoOpenGl = setenv("SDL_RENDER_DRIVER", "software", 0) == 0 &&
                       setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0) == 0;

namespace fs = std::filesystem;

const char* const kXvfb = "/usr/bin/Xvfb";
const char* const kDbusDaemon = "/usr/bin/dbus-daemon";
const char* const kIbusDaemon = "/usr/bin/ibus-daemon";
const char* const kIbus = "/usr/bin/ibus";
const char* const kHangulEngine = "/usr/libexec/ibus-engine-hangul";
// How long the method may take before the test gives up (a failure bound, not a pause).
constexpr auto kBound = std::chrono::seconds(20);

pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, cargv.data(), environ) == 0 ? pid : 0;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Msg {
    std::uint32_t message;
    plat::WParam w;
    plat::LParam l;
};

class HangulMethodTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {kXvfb, kDbusDaemon, kIbusDaemon, kIbus, kHangulEngine})
            if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
        char tmpl[] = "/tmp/vy_ime_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The daemon, its engine and the client find each other through the address file
        // under XDG_CONFIG_HOME (named after the display); settings stay in memory.
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("IBUS_ADDRESS");
        unsetenv("SDL_IM_MODULE");
        unsetenv("XMODIFIERS");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_TRUE(xvfb_.Start({kXvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}));
        setenv("DISPLAY", (":" + xvfb_.FirstLine()).c_str(), 1);
        // The window system reaches the input method through a session bus of the test's own.
        ASSERT_TRUE(bus_.Start({kDbusDaemon, "--session", "--nofork", "--nopidfile", "--print-address=1"}));
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.FirstLine().c_str(), 1);
        // The daemon ends with its parent, this test.
        daemon_ = Spawn({kIbusDaemon, "--panel=disable", "--replace"});
        ASSERT_NE(daemon_, 0);
        const auto end = std::chrono::steady_clock::now() + kBound;
        const fs::path bus = dir_ + "/config/ibus/bus";
        for (;;) {
            std::error_code ec;
            if (fs::exists(bus, ec) && !fs::is_empty(bus, ec)) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the IBus daemon wrote no address";
            usleep(20000);  // a file another process writes: look again
        }
        // The engine is set once the daemon answers.
        for (;;) {
            const pid_t p = Spawn({kIbus, "engine", "hangul"});
            ASSERT_NE(p, 0);
            if (Wait(p) == 0) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the Hangul engine could not be set";
            usleep(50000);
        }
    }
    void TearDown() override {
        plat::input::StopMessageTranslation();
        plat::CloseDisplay();
        if (window_) plat::DestroyWindowHandle(window_);
        if (x_) XCloseDisplay(x_);
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            Wait(daemon_);
        }
        bus_.Stop();
        xvfb_.Stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Pumps the messages until `done` holds; false at the bound.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            plat::PumpMessages();
            usleep(2000);  // the daemon answers in its own process: look again
        }
        return true;
    }
    void Press(KeySym sym, bool down) {
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), down ? True : False, 0);
        XFlush(x_);
    }
    void Tap(KeySym sym) {
        Press(sym, true);
        Press(sym, false);
    }
    // The messages so far, for a failure's message.
    std::string Trace() const {
        std::string out;
        for (const Msg& m : msgs_) out += std::to_string(m.message) + ":" + std::to_string(m.w) + " ";
        return out;
    }
    bool Has(std::uint32_t message, plat::WParam w) const {
        for (const Msg& m : msgs_)
            if (m.message == message && m.w == w) return true;
        return false;
    }

    testutil::ChildServer xvfb_;
    testutil::ChildServer bus_;
    pid_t daemon_ = 0;
    std::string dir_;
    Display* x_ = nullptr;
    plat::WindowHandle window_ = 0;
    std::vector<Msg> msgs_;
};

TEST_F(HangulMethodTest, EnterWhileTypingHangulComesAfterTheCommittedSyllable) {
    window_ = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
        msgs_.push_back({m, w, l});
        return plat::LResult{0};
    });
    ASSERT_EQ(plat::OpenDisplay(window_, 320, 200, false, "hangul method test"), 0);
    ASSERT_TRUE(plat::input::StartMessageTranslation(window_));
    plat::input::SetTextInputMode(plat::input::TextInputMode::Ime);
    plat::DisplayPlacement place;
    ASSERT_TRUE(plat::PlaceOnDisplay({0, 0, 320, 200}, place));
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    // No window manager: the test gives the window the keyboard.
    ASSERT_TRUE(PumpUntil([&] {
        XSetInputFocus(x_, place.x11_window, RevertToParent, CurrentTime);
        XFlush(x_);
        return Has(plat::WM_ACTIVATEAPP, 1);
    })) << "the window never had the keyboard";

    // Shift+Space switches the method to Hangul mode; g and k make the syllable 하.
    const std::string ha = plat::Utf8ToCp949("하");
    auto preedit = [&] {
        for (const Msg& m : msgs_) {
            plat::input::CompositionRecord r;
            if (m.message == plat::WM_IME_COMPOSITION && plat::input::GetCompositionRecord(m.w, r) &&
                r.composition == ha)
                return true;
        }
        return false;
    };
    for (int attempt = 0; attempt < 2 && !preedit(); ++attempt) {
        Press(XK_Shift_L, true);
        Tap(XK_space);
        Press(XK_Shift_L, false);
        Tap(XK_g);
        Tap(XK_k);
        // The first switch may reach the method before it knows the window: once more then.
        PumpUntil([&] { return preedit() || Has(plat::WM_CHAR, 'k'); });
        if (!preedit()) Tap(XK_BackSpace);
    }
    ASSERT_TRUE(preedit()) << "the method showed no 하 (not in Hangul mode?): " << Trace();

    msgs_.clear();
    Tap(XK_Return);
    ASSERT_TRUE(PumpUntil([&] { return Has(plat::WM_KEYDOWN, plat::VK_RETURN); })) << "Enter never came: " << Trace();
    // The syllable was committed before Enter, and Enter came once.
    std::string committed;
    int enters = 0, chars = 0;
    for (const Msg& m : msgs_) {
        plat::input::CompositionRecord r;
        if (m.message == plat::WM_IME_COMPOSITION && (m.l & plat::GCS_RESULTSTR) && enters == 0 &&
            plat::input::GetCompositionRecord(m.w, r))
            committed += r.result;
        enters += m.message == plat::WM_KEYDOWN && m.w == plat::VK_RETURN;
        chars += m.message == plat::WM_CHAR && m.w == plat::VK_RETURN;
    }
    EXPECT_EQ(committed, ha);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(chars, 1);
}

// A dialog of the Quick Login window's kind, driven by real keys: its name edit has the input
// method, its password edit none; OK is the default button.
class HangulDialogTest : public HangulMethodTest {
protected:
    static constexpr int kName = 100, kSecret = 101;
    static constexpr int kGaveUp = -99;

    static plat::dialog::Template Form() {
        namespace dlg = plat::dialog;
        dlg::Template t;
        t.caption = "Quick Login";
        t.font = "DejaVu Sans";
        t.cx = 160;
        t.cy = 60;
        t.controls = {
            {dlg::Kind::Edit, kName, 8, 12, 80, 12, "", dlg::ES_AUTOHSCROLL},
            {dlg::Kind::Edit, kSecret, 8, 26, 80, 12, "", dlg::ES_PASSWORD},
            {dlg::Kind::DefPushButton, dlg::IDOK, 110, 4, 40, 14, "OK", 0},
            {dlg::Kind::PushButton, dlg::IDCANCEL, 110, 20, 40, 14, "Cancel", 0},
        };
        return t;
    }

    // The top-level window of that name (no window manager: a child of the root).
    Window Named(const char* name) {
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* n = nullptr;
            if (XFetchName(x_, children[i], &n) && n) {
                if (std::string(n) == name) found = children[i];
                XFree(n);
            }
        }
        if (children) XFree(children);
        return found;
    }

    static int Watch(void* self, SDL_Event* e) {
        if (e->type == SDL_TEXTEDITING) static_cast<HangulDialogTest*>(self)->preedits_.push_back(e->edit.text);
        return 0;
    }

    // Runs the form; `step` is called on each turn of the dialog once the method is in Hangul
    // mode and shows 하 in the name edit (typed as g, k), until it returns true. The dialog's
    // state when OK was pressed is kept.
    int RunForm(const std::function<bool(plat::dialog::Dialog&)>& step) {
        namespace dlg = plat::dialog;
        x_ = XOpenDisplay(nullptr);
        if (!x_) return kGaveUp;
        enum { kFocus, kType, kComposed, kSteps, kDone } state = kFocus;
        int attempts = 0;
        const auto end = std::chrono::steady_clock::now() + kBound;
        dlg::SetPassHook([&](dlg::Dialog& d) {
            if (std::chrono::steady_clock::now() > end) {
                given_up_at_ = "state " + std::to_string(state) + ", focus " + std::to_string(d.GetFocus()) +
                               ", name [" + d.GetItemText(kName, 30) + "], password [" +
                               d.GetItemText(kSecret, 30) + "]";
                d.End(kGaveUp);
                return;
            }
            switch (state) {
                case kFocus: {
                    // No window manager: the test gives the window the keyboard.
                    if (const Window w = Named("Quick Login")) {
                        XSetInputFocus(x_, w, RevertToParent, CurrentTime);
                        XFlush(x_);
                    }
                    if (SDL_GetKeyboardFocus()) {
                        SDL_AddEventWatch(Watch, this);
                        state = kType;
                    }
                    break;
                }
                case kType:
                    // Shift+Space switches the method to Hangul mode; g and k make 하.
                    preedits_.clear();
                    d.SetItemText(kName, "");
                    Press(XK_Shift_L, true);
                    Tap(XK_space);
                    Press(XK_Shift_L, false);
                    Tap(XK_g);
                    Tap(XK_k);
                    ++attempts;
                    state = kComposed;
                    break;
                case kComposed:
                    if (std::find(preedits_.begin(), preedits_.end(), "하") != preedits_.end()) {
                        state = kSteps;
                    } else if (d.GetItemText(kName, 10).find('k') != std::string::npos && attempts < 2) {
                        // The first switch may reach the method before it knows the window.
                        state = kType;
                    }
                    break;
                case kSteps:
                    if (step(d)) state = kDone;
                    break;
                case kDone: break;
            }
        });
        const int result = dlg::RunModal(Form(), [&](dlg::Dialog& d, std::uint32_t msg, int id) {
            if (msg == dlg::WM_INITDIALOG) {
                d.SetFocus(kName);
                return;
            }
            if (id == dlg::IDOK) {
                name_ = d.GetItemText(kName, 30);
                secret_ = d.GetItemText(kSecret, 30);
                shown_secret_ = d.ShownText(kSecret);
            }
            d.End(id);
        });
        dlg::SetPassHook(nullptr);
        SDL_DelEventWatch(Watch, this);
        return result;
    }

    std::vector<std::string> preedits_;
    std::string name_, secret_, shown_secret_;
    std::string given_up_at_;  // where a run that gave up stood, for the failure's message
};

TEST_F(HangulDialogTest, APasswordEditTakesAsciiLettersInHangulModeAndShowsStars) {
    enum { kClick, kTyping, kTyped } at = kClick;
    const int result = RunForm([&](plat::dialog::Dialog& d) {
        switch (at) {
            case kClick:
                // A click from the name edit (the syllable 하 still shown) into the password edit
                // (at (12, 39)-(132, 57) of the window).
                XWarpPointer(x_, 0, Named("Quick Login"), 0, 0, 0, 0, 20, 45);
                XTestFakeButtonEvent(x_, 1, True, 0);
                XTestFakeButtonEvent(x_, 1, False, 0);
                XFlush(x_);
                at = kTyping;
                return false;
            case kTyping:
                // Once the password edit has the focus (as a person sees it): the same keys that
                // make Hangul in the name edit.
                if (d.GetFocus() != kSecret) return false;
                Tap(XK_g);
                Tap(XK_k);
                Press(XK_Shift_L, true);
                Tap(XK_r);
                Press(XK_Shift_L, false);
                Tap(XK_1);
                at = kTyped;
                return false;
            case kTyped:
                if (d.GetItemText(kSecret, 30).size() < 4) return false;
                Tap(XK_Return);
                return true;
        }
        return true;
    });
    ASSERT_EQ(result, plat::dialog::IDOK) << given_up_at_;
    EXPECT_EQ(name_, plat::Utf8ToCp949("하")) << "the syllable shown stays in the name edit";
    EXPECT_EQ(secret_, "gkR1");
    EXPECT_EQ(shown_secret_, "****");
}

TEST_F(HangulDialogTest, ReturnInHangulModePressesTheDefaultButtonAfterTheSyllable) {
    const int result = RunForm([&](plat::dialog::Dialog&) {
        Tap(XK_Return);
        return true;
    });
    ASSERT_EQ(result, plat::dialog::IDOK) << "OK was never pressed: " << given_up_at_;
    EXPECT_EQ(name_, plat::Utf8ToCp949("하"));
}

}  // namespace
