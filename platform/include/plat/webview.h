// The browser window: a real browser engine in a helper program ("webhelper", installed beside
// the client), so that a page never blocks the game loop and a browser crash never takes the
// client down.
//
// The client side never waits: commands are written to the helper and its events are read back
// with Poll (or waited for with Wait, in loops that have nothing else to do).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plat/process.h"

namespace plat {

struct WebViewRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// How the browser window starts. With a parent (the game window's native X11 window) the
// browser's window is made its child where the X server allows, and `rect` is in the parent's
// coordinates; without one it is a window of its own and `rect` is on the screen.
struct WebViewSetup {
    WebViewRect rect;
    std::string title;
    std::string caption;  // the caption of the page's message boxes
    unsigned long parent = 0;
    bool scroll_bars = true;
};

enum class WebEventKind {
    kReady,            // the browser window exists
    kLoading,          // a top-level navigation started (text: its address)
    kLoaded,           // the navigation's page arrived
    kComplete,         // the page finished loading
    kTitle,            // the page's title changed
    kInvoke,           // the page asked for an "invoke:" address (text: the whole address)
    kCloseRequest,     // the page called window.close(), or the user closed the window
    kLoadFailed,       // a navigation failed (text: why)
    kBlockedWindow,    // a new window was refused
    kBlockedDownload,  // a download was refused
    kUnavailable,      // no browser could be made (no display, no engine); the helper has ended
    kEnded,            // the helper ended (it crashed, or was told to quit)
};

struct WebEvent {
    WebEventKind kind = WebEventKind::kEnded;
    std::string text;
};

class WebView {
public:
    // Starts the helper. nullptr when it cannot be started at all (*os_error then holds errno);
    // a helper that starts but finds no display reports kUnavailable.
    static std::unique_ptr<WebView> Open(const WebViewRect& rect, const std::string& title, int* os_error = nullptr);
    static std::unique_ptr<WebView> Open(const WebViewSetup& setup, int* os_error = nullptr);
    // Tells the helper to quit and reaps it (killing it when it does not end).
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    bool Navigate(const std::string& url);
    bool Show(bool visible);
    // Moves the browser's window (same coordinates as the setup's rectangle).
    bool Place(const WebViewRect& rect);
    bool SetScrollBars(bool on);

    // The next event, without waiting.
    std::optional<WebEvent> Poll();
    // Waits up to timeout_ms until an event can be polled; false on time-out.
    bool Wait(std::uint32_t timeout_ms);

    ProcessId Pid() const { return pid_; }
    bool HasEnded() const { return ended_; }

private:
    WebView(int fd, ProcessId pid) : fd_(fd), pid_(pid) {}
    bool Send(const std::string& line);
    void ReadAvailable();

    int fd_;
    ProcessId pid_;
    bool ready_ = false;
    bool ended_ = false;
    bool end_reported_ = false;
    std::string inbox_;
};

// The helper program used by WebView::Open: by default "webhelper" in the folder of the
// platform library. Tests may point it elsewhere; an empty path restores the default.
void SetWebHelperPathForTesting(const std::string& path);

}  // namespace plat
