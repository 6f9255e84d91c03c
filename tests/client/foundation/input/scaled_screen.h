// The game's 800 x 600 window, full screen on an X server of the test's own (Xvfb, no window
// manager: the window covers the screen and the picture is scaled into it), and the real X
// pointer moved and pressed through XTest. The messages the window's translation posts are
// kept. Skipped where Xvfb is not installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <SDL.h>

#include "child_server.h"
#include "plat/input.h"
#include "plat/msg.h"
#include "plat/video.h"
#include "plat/winmsg.h"

// Last: its macros (None, Status, ...) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace scaled {

// How long the X server may take before a test gives up (a failure bound, not a pause).
constexpr auto kBound = std::chrono::seconds(20);

struct Screen {
    int width, height;
};
inline void PrintTo(const Screen& s, std::ostream* os) { *os << s.width << "x" << s.height; }

// Where the test expects the 800 x 600 picture on a full screen of `s`: one scale, the
// smaller of the two, the picture (its size rounded down) centred on the other axis.
struct Expected {
    double scale;
    int left, top, width, height;

    explicit Expected(Screen s) {
        scale = std::min(s.width / 800.0, s.height / 600.0);
        width = s.width * 600 <= s.height * 800 ? s.width : static_cast<int>(std::floor(800 * scale + 1e-6));
        height = s.width * 600 >= s.height * 800 ? s.height : static_cast<int>(std::floor(600 * scale + 1e-6));
        left = (s.width - width) / 2;
        top = (s.height - height) / 2;
    }
    // The screen pixel at the middle of picture pixel (x, y)'s scaled block.
    int ScreenX(int x) const { return left + static_cast<int>(std::floor((x + 0.5) * width / 800.0)); }
    int ScreenY(int y) const { return top + static_cast<int>(std::floor((y + 0.5) * height / 600.0)); }
};

struct Msg {
    std::uint32_t message;
    plat::WParam w;
    plat::LParam l;
    int X() const { return static_cast<std::int16_t>(l & 0xFFFF); }
    int Y() const { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }
};

class ScaledScreenTest : public ::testing::Test {
protected:
    // The X server with a screen of that size; the game's window not yet opened.
    void StartServer(Screen s) {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // No GL on the test's X server: SDL's own software renderer draws the same picture.
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        // Without a window manager the keyboard follows the pointer, and SDL drops a click that
        // comes within 10 ms of the window's gaining the focus: these clicks come that fast.
        setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height) + "x24";
        ASSERT_TRUE(xvfb_.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", size}));
        setenv("DISPLAY", (":" + xvfb_.FirstLine()).c_str(), 1);
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
        window_ = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
            msgs_.push_back({m, w, l});
            return plat::LResult{0};
        });
    }
    // The game's start order: the window's messages first, then the display (full screen).
    // `display_first` opens the display before the messages start.
    void OpenGameWindow(bool display_first) {
        if (display_first) ASSERT_EQ(plat::OpenDisplay(window_, 800, 600, true, "scaled"), 0);
        ASSERT_TRUE(plat::input::StartMessageTranslation(window_));
        if (!display_first) ASSERT_EQ(plat::OpenDisplay(window_, 800, 600, true, "scaled"), 0);
        plat::DisplayPlacement place;
        ASSERT_TRUE(plat::PlaceOnDisplay({0, 0, 800, 600}, place));
        ASSERT_NE(place.x11_window, 0u);
        // The pointer reaches the window once the X server shows it.
        ASSERT_TRUE(PumpUntil([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(x_, place.x11_window, &a) && a.map_state == IsViewable;
        })) << "the window was never shown";
    }
    void TearDown() override {
        plat::input::StopMessageTranslation();
        plat::CloseDisplay();
        if (window_) plat::DestroyWindowHandle(window_);
        if (x_) XCloseDisplay(x_);
        xvfb_.Stop();
    }

    // Pumps the messages until `done` holds; false at the bound.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            plat::PumpMessages();
            usleep(1000);  // the X server answers in its own process: look again
        }
        return true;
    }
    // The last message of that kind (or of the other kind given) from index `from` on, once
    // one has come; none at the bound.
    std::optional<Msg> WaitMessage(std::uint32_t message, std::size_t from, std::uint32_t or_message = 0) {
        std::optional<Msg> found;
        PumpUntil([&] {
            for (std::size_t i = msgs_.size(); i > from; --i) {
                if (msgs_[i - 1].message != message && (or_message == 0 || msgs_[i - 1].message != or_message)) continue;
                found = msgs_[i - 1];
                return true;
            }
            return false;
        });
        return found;
    }
    // The real pointer to screen pixel (x, y); the move's message once it has come.
    std::optional<Msg> MoveTo(int x, int y) {
        const std::size_t from = msgs_.size();
        XTestFakeMotionEvent(x_, 0, x, y, 0);
        XFlush(x_);
        return WaitMessage(plat::WM_MOUSEMOVE, from);
    }
    // The left button down or up where the pointer is; its message once it has come (a press
    // soon after the last one near it is a double click).
    std::optional<Msg> Button(bool down) {
        const std::size_t from = msgs_.size();
        XTestFakeButtonEvent(x_, 1, down ? True : False, 0);
        XFlush(x_);
        if (!down) return WaitMessage(plat::WM_LBUTTONUP, from);
        return WaitMessage(plat::WM_LBUTTONDOWN, from, plat::WM_LBUTTONDBLCLK);
    }

    testutil::ChildServer xvfb_;
    Display* x_ = nullptr;
    plat::WindowHandle window_ = 0;
    std::vector<Msg> msgs_;
};

}  // namespace scaled
