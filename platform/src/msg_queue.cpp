// Window registry and per-thread message queues.
#include "plat/msg.h"
#include "plat/winmsg.h"
#include "plat/net.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {
namespace {

// Delivers messages to windows by handle. PostMessage looks up the window in the shared registry
// and appends to the queue of the thread that created it; that thread takes messages out with
// PeekMessage or GetMessage and hands them to DispatchMessage. SendMessage skips the queue and
// runs the window's procedure at once on the calling thread. The registry and each queue have
// their own mutex, and no function here holds both together.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Message> messages;
};

struct Window {
    WindowProc proc;
    // Shared ownership keeps the queue alive for a poster that has already fetched it, even if the
    // window is destroyed or its thread ends meanwhile.
    std::shared_ptr<ThreadQueue> queue;
};

struct Registry {
    std::mutex mutex;
    std::map<WindowHandle, Window> windows;
    WindowHandle next = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<ThreadQueue>& thread_queue() {
    thread_local std::shared_ptr<ThreadQueue> q = std::make_shared<ThreadQueue>();
    return q;
}

// One set per thread, hence no lock. Ids are unique only within a thread, so a hook must be
// removed on the thread that added it.
struct Hooks {
    std::vector<std::pair<int, PumpHook>> list;
    int next = 1;
};

Hooks& thread_hooks() {
    thread_local Hooks h;
    return h;
}

// The caller must hold q.mutex. Window 0 matches every message; another handle takes its oldest
// message and leaves the rest in order, so with messages for 1, 2, 1 a filter of 2 takes the
// second. A quit message carries window 0 and is passed over by such a filter.
bool take(ThreadQueue& q, Message& out, WindowHandle window, bool remove) {
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (window != 0 && it->window != window) continue;
        out = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    return false;
}

}  // namespace

WindowHandle CreateWindowHandle(WindowProc proc) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    WindowHandle h = r.next++;
    // Handle 0 is kept out of use when the counter wraps, since it means "no filter" in take and
    // marks quit messages.
    if (r.next == 0) r.next = 1;
    r.windows[h] = Window{std::move(proc), thread_queue()};
    return h;
}

void DestroyWindowHandle(WindowHandle window) {
    std::shared_ptr<ThreadQueue> q;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(window);
        if (it == r.windows.end()) return;
        q = it->second.queue;
        r.windows.erase(it);
    }
    // The window has left the registry by now, so later posts fail at the lookup; this drops what
    // was still queued for it.
    std::lock_guard lock(q->mutex);
    std::erase_if(q->messages, [window](const Message& m) { return m.window == window; });
}

bool IsWindow(WindowHandle window) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(window) != 0;
}

bool PostMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
    std::shared_ptr<ThreadQueue> q;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(window);
        if (it == r.windows.end()) return false;
        q = it->second.queue;
    }
    {
        std::lock_guard lock(q->mutex);
        q->messages.push_back(Message{window, message, wparam, lparam});
    }
    q->ready.notify_all();
    return true;
}

LResult SendMessage(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
    WindowProc proc;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(window);
        if (it == r.windows.end()) return 0;
        // The procedure is copied and called after the lock is released, so it can itself create,
        // destroy or message windows; the registry mutex is not recursive.
        proc = it->second.proc;
    }
    return proc ? proc(window, message, wparam, lparam) : 0;
}

bool PeekMessage(Message& out, WindowHandle window, bool remove) {
    auto& q = *thread_queue();
    std::lock_guard lock(q.mutex);
    return take(q, out, window, remove);
}

bool GetMessage(Message& out, std::uint32_t timeout_ms, WindowHandle window) {
    auto& q = *thread_queue();
    std::unique_lock lock(q.mutex);
    // The predicate also removes the message, under the queue lock, so a true result means out is
    // filled. Messages for other windows stay queued and the wait goes on.
    auto pred = [&] { return take(q, out, window, true); };
    if (timeout_ms == 0xFFFFFFFFu) {
        q.ready.wait(lock, pred);
        return true;
    }
    return q.ready.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

LResult DispatchMessage(const Message& msg) {
    return SendMessage(msg.window, msg.message, msg.wparam, msg.lparam);
}

int AddPumpHook(PumpHook hook) {
    auto& h = thread_hooks();
    int id = h.next++;
    h.list.emplace_back(id, std::move(hook));
    return id;
}

void RemovePumpHook(int id) {
    std::erase_if(thread_hooks().list, [id](const auto& e) { return e.first == id; });
}

void RunPumpHooks() {
    // Sockets registered with AsyncSelect turn their readiness into posted notices first.
    detail::PollRegisteredSockets();
    // Copy: a hook may add or remove hooks.
    auto hooks = thread_hooks().list;
    // A hook removed during this pass still runs in it, and one added now waits for the next pass.
    for (auto& [id, hook] : hooks) hook();
}

void PostQuitMessage(int exit_code) {
    auto q = thread_queue();
    {
        std::lock_guard lock(q->mutex);
        q->messages.push_back(Message{0, WM_QUIT, static_cast<WParam>(exit_code), 0});
    }
    q->ready.notify_all();
}

int PumpMessages() {
    RunPumpHooks();
    int count = 0;
    Message m;
    // Messages that handlers post to this thread during the loop are handled and counted too, so
    // it ends only once the queue is empty.
    while (PeekMessage(m)) {
        DispatchMessage(m);
        ++count;
    }
    return count;
}

}  // namespace plat
