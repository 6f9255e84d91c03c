// Drives a running game client from a test process: loaded into the client with LD_PRELOAD, it
// listens on the Unix socket named by $VY_TEST_DRIVER and turns each command line it reads into
// SDL events, pushed into the client's own event queue (SDL_PushEvent is safe from any thread).
// The client cannot tell them from a person's keys and clicks under the dummy or offscreen
// video driver. Nothing of this is in the client itself.
//
// Commands, one a line; each is answered with one line, "ok" or "error <why>":
//   wait-window [TITLE]  answers once a window of the client exists (with that title)
//   key NAME [MODS]      key down and up: NAME is an SDL key name ("Return", "F4", "A"...) and
//                        MODS a '+' list of shift, ctrl, alt
//   keydown NAME [MODS] / keyup NAME [MODS]
//   hold NAME [MODS]     a board key pressed once: down until one of the client's keyboard
//                        reads has seen it down, then up until a later read has seen it up (the
//                        board reads the keyboard once a game step, not once a frame; exactly one
//                        read sees the key down, so it is taken once and never repeats, however
//                        slow or fast the steps come). The answer comes after that later read:
//                        whatever the step that took the key did (its sounds) has been done.
//   text UTF8            text input (as committed by an input method)
//   move X Y             the mouse moves to (X, Y) of the window
//   click X Y [right]    a button press and release at (X, Y)
//   close                the window's close button
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

// The first window of the client (with that title when one is given).
Uint32 WindowId(const std::string& title = {}) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window != nullptr && (title.empty() || title == SDL_GetWindowTitle(window))) return id;
    }
    return 0;
}

Uint16 Mods(const std::string& list) {
    Uint16 mods = 0;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, '+')) {
        if (part == "shift") mods |= KMOD_LSHIFT;
        else if (part == "ctrl") mods |= KMOD_LCTRL;
        else if (part == "alt") mods |= KMOD_LALT;
    }
    return mods;
}

bool PushKey(Uint32 type, const std::string& name, Uint16 mods) {
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    if (key == SDLK_UNKNOWN) return false;
    SDL_Event ev{};
    ev.type = type;
    ev.key.windowID = WindowId();
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = key;
    ev.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    ev.key.keysym.mod = mods;
    return SDL_PushEvent(&ev) == 1;
}

// A key held for the client's keyboard reads (plat::input::ReadKeyboard, followed below).
struct Hold {
    enum Phase { kIdle, kDown, kSeenDown, kSeenUp };
    std::mutex mutex;
    std::condition_variable done;
    Phase phase = kIdle;
    std::string name;
    Uint16 mods = 0;
    int index = -1;                 // the held key's byte in the scan-code table
    std::uint8_t last[256] = {};    // the read before
};

Hold& TheHold() {
    static Hold hold;
    return hold;
}

bool HoldKey(const std::string& name, Uint16 mods) {
    Hold& h = TheHold();
    std::unique_lock<std::mutex> lock(h.mutex);
    h.name = name;
    h.mods = mods;
    h.index = -1;
    if (!PushKey(SDL_KEYDOWN, name, mods)) return false;
    h.phase = Hold::kDown;
    // A failure bound, not a pause: a client that reads no keys any more has ended.
    const bool read = h.done.wait_for(lock, std::chrono::seconds(60), [&] { return h.phase == Hold::kSeenUp || g_stop; });
    if (h.phase != Hold::kSeenUp) PushKey(SDL_KEYUP, name, mods);
    h.phase = Hold::kIdle;
    return read && !g_stop;
}

// One keyboard read of the client, as it came back: the held key's down is taken back once a
// read has seen it (a key that is down now and was up in the read before), and the hold ends
// once a read has seen it up again.
void OnKeyboardRead(const std::uint8_t keys[256]) {
    Hold& h = TheHold();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.phase == Hold::kDown) {
        for (int i = 0; i < 256; ++i) {
            if ((keys[i] & 0x80) != 0 && (h.last[i] & 0x80) == 0) {
                h.index = i;
                h.phase = Hold::kSeenDown;
                PushKey(SDL_KEYUP, h.name, h.mods);
                break;
            }
        }
    } else if (h.phase == Hold::kSeenDown && (keys[h.index] & 0x80) == 0) {
        h.phase = Hold::kSeenUp;
        h.done.notify_all();
    }
    std::memcpy(h.last, keys, sizeof h.last);
}

bool PushMouseMove(int x, int y) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = WindowId();
    ev.motion.x = x;
    ev.motion.y = y;
    return SDL_PushEvent(&ev) == 1;
}

bool PushButton(Uint32 type, int x, int y, Uint8 button) {
    SDL_Event ev{};
    ev.type = type;
    ev.button.windowID = WindowId();
    ev.button.button = button;
    ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.button.clicks = 1;
    ev.button.x = x;
    ev.button.y = y;
    return SDL_PushEvent(&ev) == 1;
}

bool PushText(const std::string& text) {
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    ev.text.windowID = WindowId();
    std::strncpy(ev.text.text, text.c_str(), sizeof ev.text.text - 1);
    return SDL_PushEvent(&ev) == 1;
}

bool PushClose() {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = WindowId();
    ev.window.event = SDL_WINDOWEVENT_CLOSE;
    if (SDL_PushEvent(&ev) != 1) return false;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    return SDL_PushEvent(&quit) == 1;
}

std::string Run(const std::string& line) {
    std::stringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "wait-window") {
        std::string title;
        std::getline(in >> std::ws, title);
        for (int i = 0; i < 6000 && !g_stop; ++i) {
            if (WindowId(title) != 0) return "ok";
            SDL_Delay(10);
        }
        return "error no window " + title;
    }
    if (WindowId() == 0) return "error no window yet";
    if (cmd == "key" || cmd == "keydown" || cmd == "keyup") {
        std::string name, mods;
        in >> name >> mods;
        const Uint16 m = Mods(mods);
        bool ok = true;
        if (cmd != "keyup") ok = PushKey(SDL_KEYDOWN, name, m);
        if (ok && cmd != "keydown") ok = PushKey(SDL_KEYUP, name, m);
        return ok ? "ok" : "error bad key " + name;
    }
    if (cmd == "hold") {
        std::string name, mods;
        in >> name >> mods;
        return HoldKey(name, Mods(mods)) ? "ok" : "error no keyboard read while holding " + name;
    }
    if (cmd == "text") {
        std::string text;
        std::getline(in >> std::ws, text);
        return PushText(text) ? "ok" : "error text";
    }
    if (cmd == "move" || cmd == "click") {
        int x = -1, y = -1;
        std::string which;
        in >> x >> y >> which;
        if (x < 0 || y < 0) return "error bad position";
        if (!PushMouseMove(x, y)) return "error move";
        if (cmd == "move") return "ok";
        const Uint8 button = which == "right" ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT;
        const bool ok = PushButton(SDL_MOUSEBUTTONDOWN, x, y, button) && PushButton(SDL_MOUSEBUTTONUP, x, y, button);
        return ok ? "ok" : "error click";
    }
    if (cmd == "close") return PushClose() ? "ok" : "error close";
    return "error unknown command " + cmd;
}

void Serve(std::string path) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (listener < 0 || path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    unlink(path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) {
        std::fprintf(stderr, "test driver: cannot listen on %s\n", path.c_str());
        close(listener);
        return;
    }
    while (!g_stop) {
        const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) break;
        std::string pending;
        char buf[512];
        for (;;) {
            const ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string reply = Run(pending.substr(0, nl)) + "\n";
                pending.erase(0, nl + 1);
                if (write(conn, reply.data(), reply.size()) < 0) break;
            }
        }
        close(conn);
    }
    close(listener);
}

struct Driver {
    Driver() {
        const char* path = std::getenv("VY_TEST_DRIVER");
        if (path == nullptr || *path == '\0') return;
        std::thread(Serve, std::string(path)).detach();
    }
    ~Driver() { g_stop = true; }
};

const Driver g_driver;

}  // namespace

// The client's keyboard reads: the game reads the whole keyboard once a step through the
// platform library (the driver is loaded first, so the client's calls reach this one, which
// hands on to the library's).
namespace plat::input {
bool ReadKeyboard(std::uint8_t keys[256]);
}

bool plat::input::ReadKeyboard(std::uint8_t keys[256]) {
    using Read = bool (*)(std::uint8_t*);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "_ZN4plat5input12ReadKeyboardEPh"));
    if (real == nullptr || !real(keys)) return false;
    OnKeyboardRead(keys);
    return true;
}
