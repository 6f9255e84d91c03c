// Window handles and window messages.
//
// A window handle is a 32-bit id (0 for none). A window belongs to the thread that created it;
// messages posted to it (from any thread) wait in that thread's queue until the thread pumps.
// Message numbers keep their Windows values (see plat/winmsg.h).
#pragma once

#include <cstdint>
#include <functional>

namespace plat {

using WindowHandle = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Message {
    WindowHandle window = 0;
    std::uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

using WindowProc = std::function<LResult(WindowHandle, std::uint32_t, WParam, LParam)>;

// Creates a window owned by the calling thread. The procedure may be empty: messages are then
// only queued and read back with PeekMessage/GetMessage (as a host program does).
WindowHandle CreateWindowHandle(WindowProc proc = {});
void DestroyWindowHandle(WindowHandle window);
bool IsWindow(WindowHandle window);

// Thread-safe; false when the window does not exist.
bool PostMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam);

// Calls the window's procedure at once on the calling thread (0 when it has none or is gone).
LResult SendMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam);

// Takes the next queued message of the calling thread's windows (of one window when `window`
// is not 0). PeekMessage never waits; GetMessage waits up to timeout_ms (0xFFFFFFFF: forever).
bool PeekMessage(Message& out, WindowHandle window = 0, bool remove = true);
bool GetMessage(Message& out, std::uint32_t timeout_ms, WindowHandle window = 0);

// Hands a message to its window's procedure.
LResult DispatchMessage(const Message& msg);

// Pump hooks run on every PumpMessages call of the thread that added them, before the queue is
// drained: socket readiness polling and input gathering turn into posted messages there.
using PumpHook = std::function<void()>;
int AddPumpHook(PumpHook hook);
void RemovePumpHook(int id);

// One turn of the message pump: polls the sockets registered with plat::AsyncSelect (posting
// their notices, see plat/net.h), runs the hooks, then dispatches every queued message of the
// calling thread. Returns the number of messages dispatched.
int PumpMessages();

// The first half of PumpMessages: socket polling and the hooks, without dispatching. A modal
// loop that reads the queue itself (to see WM_QUIT) runs this first.
void RunPumpHooks();

// Queues WM_QUIT (wParam = exit code) for the calling thread; it is read by PeekMessage or
// GetMessage with window 0 and belongs to no window.
void PostQuitMessage(int exit_code);

}  // namespace plat
