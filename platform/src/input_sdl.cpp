// Keyboard and mouse state on SDL2. An event watch sees every event as it is queued, whoever
// drains the queue, so the state follows real and synthetic events alike.
#include "plat/input.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VY_HAVE_X11)
#include <X11/keysym.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "picture_place.h"

namespace plat::input {
namespace {

// SDL (USB HID) scancode -> PC scan code (set 1, extended keys 0x80 + code).
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_scan_table() {
    // Zero stays for keys without a code, and the readers of the table take it as no key.
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // SDL numbers the letters in one alphabetical run, so letters[i] is the code of 'A' + i.
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = letters[i];
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<std::uint8_t>(0x02 + i);
    t[SDL_SCANCODE_0] = 0x0B;
    t[SDL_SCANCODE_RETURN] = 0x1C;
    t[SDL_SCANCODE_ESCAPE] = 0x01;
    t[SDL_SCANCODE_BACKSPACE] = 0x0E;
    t[SDL_SCANCODE_TAB] = 0x0F;
    t[SDL_SCANCODE_SPACE] = 0x39;
    t[SDL_SCANCODE_MINUS] = 0x0C;
    t[SDL_SCANCODE_EQUALS] = 0x0D;
    t[SDL_SCANCODE_LEFTBRACKET] = 0x1A;
    t[SDL_SCANCODE_RIGHTBRACKET] = 0x1B;
    t[SDL_SCANCODE_BACKSLASH] = 0x2B;
    t[SDL_SCANCODE_SEMICOLON] = 0x27;
    t[SDL_SCANCODE_APOSTROPHE] = 0x28;
    t[SDL_SCANCODE_GRAVE] = 0x29;
    t[SDL_SCANCODE_COMMA] = 0x33;
    t[SDL_SCANCODE_PERIOD] = 0x34;
    t[SDL_SCANCODE_SLASH] = 0x35;
    t[SDL_SCANCODE_CAPSLOCK] = 0x3A;
    // Only F1 to F10 run on from 0x3B (F10 is 0x44); F11 and F12 have codes apart from the run.
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<std::uint8_t>(0x3B + i);
    t[SDL_SCANCODE_F11] = 0x57;
    t[SDL_SCANCODE_F12] = 0x58;
    t[SDL_SCANCODE_PRINTSCREEN] = 0xB7;
    t[SDL_SCANCODE_SCROLLLOCK] = 0x46;
    // Pause and Num Lock share the base code 0x45 and differ only in the 0x80 bit.
    t[SDL_SCANCODE_PAUSE] = 0xC5;
    t[SDL_SCANCODE_INSERT] = 0xD2;
    t[SDL_SCANCODE_HOME] = 0xC7;
    t[SDL_SCANCODE_PAGEUP] = 0xC9;
    t[SDL_SCANCODE_DELETE] = 0xD3;
    t[SDL_SCANCODE_END] = 0xCF;
    t[SDL_SCANCODE_PAGEDOWN] = 0xD1;
    t[SDL_SCANCODE_RIGHT] = 0xCD;
    t[SDL_SCANCODE_LEFT] = 0xCB;
    t[SDL_SCANCODE_DOWN] = 0xD0;
    t[SDL_SCANCODE_UP] = 0xC8;
    t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
    t[SDL_SCANCODE_KP_DIVIDE] = 0xB5;
    t[SDL_SCANCODE_KP_MULTIPLY] = 0x37;
    t[SDL_SCANCODE_KP_MINUS] = 0x4A;
    t[SDL_SCANCODE_KP_PLUS] = 0x4E;
    t[SDL_SCANCODE_KP_ENTER] = 0x9C;
    constexpr std::uint8_t keypad[9] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = keypad[i];
    t[SDL_SCANCODE_KP_0] = 0x52;
    t[SDL_SCANCODE_KP_PERIOD] = 0x53;
    t[SDL_SCANCODE_LCTRL] = 0x1D;
    t[SDL_SCANCODE_LSHIFT] = 0x2A;
    t[SDL_SCANCODE_LALT] = 0x38;
    t[SDL_SCANCODE_RCTRL] = 0x9D;
    t[SDL_SCANCODE_RSHIFT] = 0x36;
    t[SDL_SCANCODE_RALT] = 0xB8;
    return t;
}

// Built at compile time and never written, so it is read without a lock.
constexpr auto kScanTable = make_scan_table();

// SDL scancode -> Windows virtual-key code (the key's position on a US / Korean keyboard).
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_vk_table() {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<std::uint8_t>('A' + i);
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<std::uint8_t>('1' + i);
    t[SDL_SCANCODE_0] = '0';
    t[SDL_SCANCODE_RETURN] = 0x0D;
    // Both Enter keys give one code here, while the scan table keeps them apart as 0x1C and 0x9C.
    t[SDL_SCANCODE_KP_ENTER] = 0x0D;
    t[SDL_SCANCODE_ESCAPE] = 0x1B;
    t[SDL_SCANCODE_BACKSPACE] = 0x08;
    t[SDL_SCANCODE_TAB] = 0x09;
    t[SDL_SCANCODE_SPACE] = 0x20;
    t[SDL_SCANCODE_MINUS] = 0xBD;
    t[SDL_SCANCODE_EQUALS] = 0xBB;
    t[SDL_SCANCODE_LEFTBRACKET] = 0xDB;
    t[SDL_SCANCODE_RIGHTBRACKET] = 0xDD;
    t[SDL_SCANCODE_BACKSLASH] = 0xDC;
    t[SDL_SCANCODE_SEMICOLON] = 0xBA;
    t[SDL_SCANCODE_APOSTROPHE] = 0xDE;
    t[SDL_SCANCODE_GRAVE] = 0xC0;
    t[SDL_SCANCODE_COMMA] = 0xBC;
    t[SDL_SCANCODE_PERIOD] = 0xBE;
    t[SDL_SCANCODE_SLASH] = 0xBF;
    t[SDL_SCANCODE_CAPSLOCK] = 0x14;
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<std::uint8_t>(0x70 + i);
    t[SDL_SCANCODE_PRINTSCREEN] = 0x2C;
    t[SDL_SCANCODE_SCROLLLOCK] = 0x91;
    t[SDL_SCANCODE_PAUSE] = 0x13;
    t[SDL_SCANCODE_INSERT] = 0x2D;
    t[SDL_SCANCODE_HOME] = 0x24;
    t[SDL_SCANCODE_PAGEUP] = 0x21;
    t[SDL_SCANCODE_DELETE] = 0x2E;
    t[SDL_SCANCODE_END] = 0x23;
    t[SDL_SCANCODE_PAGEDOWN] = 0x22;
    t[SDL_SCANCODE_RIGHT] = 0x27;
    t[SDL_SCANCODE_LEFT] = 0x25;
    t[SDL_SCANCODE_DOWN] = 0x28;
    t[SDL_SCANCODE_UP] = 0x26;
    t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x90;
    t[SDL_SCANCODE_KP_DIVIDE] = 0x6F;
    t[SDL_SCANCODE_KP_MULTIPLY] = 0x6A;
    t[SDL_SCANCODE_KP_MINUS] = 0x6D;
    t[SDL_SCANCODE_KP_PLUS] = 0x6B;
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = static_cast<std::uint8_t>(0x61 + i);
    t[SDL_SCANCODE_KP_0] = 0x60;
    t[SDL_SCANCODE_KP_PERIOD] = 0x6E;
    // Left and right modifiers share a code, so State counts the keys down per code instead of
    // keeping a flag.
    t[SDL_SCANCODE_LCTRL] = 0x11;
    t[SDL_SCANCODE_RCTRL] = 0x11;
    t[SDL_SCANCODE_LSHIFT] = 0x10;
    t[SDL_SCANCODE_RSHIFT] = 0x10;
    t[SDL_SCANCODE_LALT] = 0x12;
    t[SDL_SCANCODE_RALT] = 0x12;
    t[SDL_SCANCODE_LANG1] = 0x15;  // Hangul / English
    t[SDL_SCANCODE_LANG2] = 0x19;  // Hanja
    return t;
}

constexpr auto kVkTable = make_vk_table();

// Input state shared by the watch, which writes it in whatever thread queues an event, and the
// functions that read it. The mutex guards the other fields. users counts the Start calls not yet
// matched by a Stop.
struct State {
    std::mutex mutex;
    int users = 0;
    // Indexed by PC scan code; 0x80 while the key is down, else 0.
    std::uint8_t keys[256] = {};
    std::uint8_t vk_down[256] = {};  // how many keys of each virtual-key code are down
    // Set when a window loses the focus; ReadKeyboard then fails until AcquireKeyboard clears it.
    // mouse_lost works the same way for the mouse.
    bool keyboard_lost = false;
    bool mouse_lost = false;
    std::int32_t dx = 0, dy = 0, dz = 0;  // dx, dy in window pixels
    std::int64_t carry_x = 0, carry_y = 0;  // movement short of a whole frame pixel, scaled
    std::uint8_t buttons[4] = {};
    // The last position an event gave, in its window's pixels; converted when read.
    std::int32_t x = 0, y = 0;
    std::uint32_t window_id = 0;
    bool seen_position = false;
};

State g;

// Index into State::buttons, or -1 for a button without a slot, whose events still update the
// position.
int button_index(std::uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_X1: return 3;
        default: return -1;
    }
}

int SDLCALL watch(void*, SDL_Event* e) {
    std::lock_guard lock(g.mutex);
    switch (e->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            auto sc = static_cast<int>(e->key.keysym.scancode);
            if (sc >= 0 && sc < SDL_NUM_SCANCODES && kScanTable[sc] != 0) {
                // Only a change of state is counted. A held key repeats SDL_KEYDOWN, and three of
                // those must still add just one to vk_down, because a single release takes it
                // away.
                const std::uint8_t before = g.keys[kScanTable[sc]];
                g.keys[kScanTable[sc]] = e->type == SDL_KEYDOWN ? 0x80 : 0;
                const std::uint8_t vk = kVkTable[sc];
                if (vk != 0 && before != g.keys[kScanTable[sc]]) {
                    // With both Shift keys down the count is 2; releasing one leaves 1, so Shift
                    // still reads as down.
                    if (e->type == SDL_KEYDOWN) ++g.vk_down[vk];
                    else if (g.vk_down[vk] > 0) --g.vk_down[vk];
                }
            }
            break;
        }
        case SDL_MOUSEMOTION:
            // Movement adds up until ReadMouse takes it, while the position is simply overwritten
            // by the newest one.
            g.dx += e->motion.xrel;
            g.dy += e->motion.yrel;
            g.x = e->motion.x;
            g.y = e->motion.y;
            g.window_id = e->motion.windowID;
            g.seen_position = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int i = button_index(e->button.button);
            if (i >= 0) g.buttons[i] = e->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
            g.x = e->button.x;
            g.y = e->button.y;
            g.window_id = e->button.windowID;
            g.seen_position = true;
            break;
        }
        case SDL_MOUSEWHEEL: {
            // A flipped wheel reports the opposite sign, which is turned back here. A notch counts
            // 120, so two notches up add 240.
            std::int32_t y = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
            g.dz += y * 120;
            break;
        }
        case SDL_WINDOWEVENT:
            if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // Nothing counts as held once the focus is gone, since the releases may go to
                // another window. The last position is kept.
                g.keyboard_lost = true;
                g.mouse_lost = true;
                std::memset(g.keys, 0, sizeof g.keys);
                std::memset(g.vk_down, 0, sizeof g.vk_down);
                std::memset(g.buttons, 0, sizeof g.buttons);
            }
            break;
        default:
            break;
    }
    return 1;
}

// A position in the pixels of window `window_id` as the program sees it: in frame pixels when
// it is the display's window (the frame drawn scaled into it), else as it is.
void to_frame(const detail::PicturePlace& place, std::uint32_t window_id, std::int32_t wx, std::int32_t wy,
              std::int32_t& x, std::int32_t& y) {
    // Without a display window, or for an event of some other window, there is no picture to scale
    // by.
    if (place.window_id == 0 || window_id != place.window_id) {
        x = wx;
        y = wy;
        return;
    }
    x = detail::WindowToFrame(wx, place.x, place.width, place.frame_width);
    y = detail::WindowToFrame(wy, place.y, place.height, place.frame_height);
}

// Window pixels of movement added to `carry` (in window pixels x frame size) and taken out as
// whole frame pixels, so that the deltas of many reads add up to the frame distance moved.
std::int32_t take_frame_pixels(std::int64_t& carry, std::int32_t moved, int size, int frame_size) {
    // The division rounds down, which keeps the carry between 0 and size - 1. With size 1280 and
    // frame_size 640, a move of 3 makes 1920, gives 1 and leaves 640; one more pixel makes 1280
    // and gives 1 again. A move of -1 from an empty carry gives -1 and leaves 640. size must not
    // be 0.
    carry += static_cast<std::int64_t>(moved) * frame_size;
    std::int64_t q = carry / size;
    if (carry % size != 0 && carry < 0) --q;
    carry -= q * size;
    return static_cast<std::int32_t>(q);
}

}  // namespace

// Calls nest: only the first one initialises SDL's events and adds the watch. A failure puts the
// count back to 0, so a later call tries again.
bool Start() {
    std::lock_guard lock(g.mutex);
    if (g.users++ > 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        g.users = 0;
        return false;
    }
    SDL_AddEventWatch(watch, nullptr);
    return true;
}

// Undoes one Start. Only the last matching call removes the watch, and a call without a Start does
// nothing.
void Stop() {
    std::unique_lock lock(g.mutex);
    if (g.users == 0 || --g.users > 0) return;
    // Unlocked before the watch is removed, because the watch may be running in another thread and
    // waiting for this mutex.
    lock.unlock();
    SDL_DelEventWatch(watch, nullptr);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

bool ReadKeyboard(std::uint8_t keys[256]) {
    // Lets the window system queue what it has seen; the watch updates the state meanwhile.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
    // Locked only after the pump: the watch takes the same mutex on this thread, and it is not
    // recursive.
    std::lock_guard lock(g.mutex);
    if (g.keyboard_lost) return false;
    std::memcpy(keys, g.keys, 256);
    return true;
}

// The step that makes ReadKeyboard work again after it has returned false.
bool AcquireKeyboard() {
    std::lock_guard lock(g.mutex);
    g.keyboard_lost = false;
    std::memset(g.keys, 0, sizeof g.keys);
    return true;
}

bool ReadMouse(MouseState& out) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
    const detail::PicturePlace place = detail::CurrentPicturePlace();
    std::lock_guard lock(g.mutex);
    if (g.mouse_lost) return false;
    // Scaled only if the last position came from the display's window. Otherwise the movement is
    // given in window pixels and the carry is left alone.
    if (place.window_id != 0 && g.window_id == place.window_id) {
        out.dx = take_frame_pixels(g.carry_x, g.dx, place.width, place.frame_width);
        out.dy = take_frame_pixels(g.carry_y, g.dy, place.height, place.frame_height);
    } else {
        out.dx = g.dx;
        out.dy = g.dy;
    }
    out.dz = g.dz;
    std::memcpy(out.buttons, g.buttons, sizeof out.buttons);
    // Movement is handed out once, and the carry keeps the fraction for the next read. Buttons are
    // a state, not a change, and so stay.
    g.dx = g.dy = g.dz = 0;
    return true;
}

bool AcquireMouse() {
    std::lock_guard lock(g.mutex);
    g.mouse_lost = false;
    g.dx = g.dy = g.dz = 0;
    // A fraction left from before would otherwise be added to the first new movement.
    g.carry_x = g.carry_y = 0;
    return true;
}

void GetCursorPos(std::int32_t& x, std::int32_t& y) {
    const detail::PicturePlace place = detail::CurrentPicturePlace();
    std::int32_t wx = 0, wy = 0;
    std::uint32_t id = 0;
    bool seen = false;
    {
        // Copied out so that the SDL calls and the conversion below run without the mutex.
        std::lock_guard lock(g.mutex);
        wx = g.x;
        wy = g.y;
        id = g.window_id;
        seen = g.seen_position;
    }
    if (!seen && place.window_id != 0) {
        // No mouse event yet: the system's pointer, relative to the window.
        if (SDL_Window* window = SDL_GetWindowFromID(place.window_id)) {
            int gx = 0, gy = 0, left = 0, top = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(window, &left, &top);
            wx = gx - left;
            wy = gy - top;
            id = place.window_id;
        }
    }
    to_frame(place, id, wx, wy, x, y);
}

// Held keys give -128, which is 0xFF80 in 16 bits: the sign bit is set, as Windows programs test
// for, and the toggle bit 0 is clear. Codes of 256 and above read as not pressed.
std::int16_t GetKeyState(std::uint32_t vk) {
    std::lock_guard lock(g.mutex);
    if (vk >= 256) return 0;
    return g.vk_down[vk] ? static_cast<std::int16_t>(-128) : 0;
}

std::uint8_t ScanCodeOf(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
    return kScanTable[static_cast<std::size_t>(sdl_scancode)];
}

// Tells whether the lock is on, not whether its key is held.
bool IsScrollLockOn() { return (SDL_GetModState() & KMOD_SCROLL) != 0; }

void ShowSystemCursor(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace plat::input

// --- window messages and text input ------------------------------------------------------------
// Main thread only: the pump hook, the mode switches and the composition records all run on
// the thread that pumps the main window's messages.
#include <deque>
#include <string>

#include "plat/text.h"
#include "plat/video.h"
#include "plat/winmsg.h"
#include "key_char.h"
#include "taken_return.h"

namespace plat::input {
namespace {

// Number of records kept for GetCompositionRecord; a 65th pushes out the oldest, whose message
// then finds no text.
constexpr std::size_t kRecordRing = 64;
// Counted in CP949 bytes, not characters.
constexpr std::size_t kMaxPendingResult = 255;

// State of the translation from SDL events to window messages. Text passes through preedit and
// pending_result into records, and a posted message carries only the key of its record. composing
// holds from WM_IME_STARTCOMPOSITION until the composition is ended or cancelled.
struct Translation {
    WindowHandle window = 0;
    // The number from AddPumpHook; 0 means that translation is not running.
    int hook = 0;
    TextInputMode mode = TextInputMode::Ime;
    bool composing = false;
    std::string pending_result;  // committed text waiting for the next preedit of the batch
    bool has_pending = false;
    bool maybe_cancel = false;   // an empty preedit not (yet) followed by a commit
    std::string preedit;         // the preedit shown now (CP949)
    std::string dropped;         // a cancelled preedit whose late commit is dropped
    // Raised by CancelComposition, which makes the records stored before it unreadable.
    std::uint32_t generation = 1;
    std::uint32_t next_serial = 1;
    struct Entry {
        WParam key;
        std::uint32_t generation;
        CompositionRecord record;
    };
    std::deque<Entry> records;
    // Last position posted, kept for the wheel messages.
    std::int32_t mouse_x = 0, mouse_y = 0;
    // Return under an input method (taken_return.h): an Enter whose key the method took is
    // given here, after the commit (held back while the syllable is still shown), and the key,
    // should it come after all, is then not a second Enter.
    detail::TakenReturn taken_return;
};

// Built on first use and reached without a lock, which holds only while the main thread alone
// calls in.
Translation& tr() {
    static Translation t;
    return t;
}

bool is_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Bytes of CP949 that the first `chars` UTF-8 characters of `utf8` take.
std::int32_t cp949_prefix_bytes(const char* utf8, int chars) {
    // Characters are copied whole, a first byte and then its continuation bytes (10xxxxxx). For
    // two Hangul syllables and chars 1, three UTF-8 bytes are copied and the result is 2, their
    // length in CP949. A count past the end stops at the terminator.
    std::string prefix;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    for (int n = 0; *p && n < chars; ++n) {
        do prefix += static_cast<char>(*p++);
        while (*p && (*p & 0xC0) == 0x80);
    }
    return static_cast<std::int32_t>(Utf8ToCp949(prefix).size());
}

void post(std::uint32_t msg, WParam w, LParam l) { PostMessage(tr().window, msg, w, l); }

// A message has no room for text, so the strings go into a record and wParam carries its key:
// serial 3 gives 0x301. The flags in lParam tell which parts of the record are meant.
void post_composition(std::uint32_t flags, const std::string& result, const std::string& comp, std::int32_t cursor) {
    Translation& t = tr();
    // The low byte is never 0: wParam 0 with lParam 0 means "cancelled".
    const WParam key = (static_cast<WParam>(t.next_serial++) << 8) | 1;
    t.records.push_back({key, t.generation, CompositionRecord{result, comp, cursor}});
    while (t.records.size() > kRecordRing) t.records.pop_front();
    post(WM_IME_COMPOSITION, key, static_cast<LParam>(flags));
}

// Press, character and release of an Enter that no key event gave. The press has lParam
// 0x001C0001, repeat count 1 and scan code 0x1C; the release adds bits 30 and 31, as key_lparam
// does.
void post_return() {
    const LParam down = 1 | (LParam{0x1C} << 16);
    post(WM_KEYDOWN, VK_RETURN, down);
    post(WM_CHAR, VK_RETURN, down);
    post(WM_KEYUP, VK_RETURN, down | (LParam{3} << 30));
}

// TakeEnter is told whether a syllable is still being composed, so composing must be up to date
// before this runs.
void flush_held_return() {
    Translation& t = tr();
    if (t.taken_return.TakeEnter(t.composing)) post_return();
}

// Ends what the batch left open: a commit without a following preedit, or a cancel.
void flush_text() {
    // A waiting commit comes before a noted cancel. translate calls this ahead of an event that is
    // not text and at the end of a pump, so a syllable reaches the program before the key that
    // finished it.
    Translation& t = tr();
    if (t.has_pending) {
        post_composition(GCS_RESULTSTR, t.pending_result, "", 0);
        t.has_pending = false;
        t.pending_result.clear();
        if (t.composing) post(WM_IME_ENDCOMPOSITION, 0, 0);
        t.composing = false;
        t.maybe_cancel = false;
        t.preedit.clear();
    } else if (t.maybe_cancel) {
        // No record goes with this message, and GetCompositionRecord refuses wParam 0.
        post(WM_IME_COMPOSITION, 0, 0);
        post(WM_IME_ENDCOMPOSITION, 0, 0);
        t.composing = false;
        t.maybe_cancel = false;
        t.preedit.clear();
    }
    flush_held_return();
}

void on_text_input(const char* utf8) {
    Translation& t = tr();
    if (t.mode == TextInputMode::Plain) return;  // characters come from the keys then
    const std::string text = Utf8ToCp949(utf8);
    // Only the first commit after a cancel is compared. If it differs it is real input and goes
    // on.
    if (!t.dropped.empty()) {
        const bool late = text == t.dropped;
        t.dropped.clear();
        if (late) return;
    }
    // ASCII outside a composition needs no IME messages. Other text opens a composition even if no
    // preedit came before it, and flush_text then posts the result and the end.
    if (!t.composing && !t.has_pending && is_ascii(text)) {
        for (unsigned char c : text) post(WM_CHAR, c, 1);
        return;
    }
    if (!t.composing) {
        post(WM_IME_STARTCOMPOSITION, 0, 0);
        t.composing = true;
    }
    // A commit waits for the next preedit of the batch; a long run of commits goes out early.
    if (t.has_pending && t.pending_result.size() + text.size() > kMaxPendingResult) {
        // With 254 bytes waiting, a 2-byte syllable would make 256, so the 254 are posted first.
        post_composition(GCS_RESULTSTR, t.pending_result, "", 0);
        t.pending_result.clear();
    }
    t.pending_result += text;
    t.has_pending = true;
    // The empty preedit before this commit only ended the syllable; it was no cancel.
    t.maybe_cancel = false;
}

void on_text_editing(const char* utf8, int start) {
    Translation& t = tr();
    if (t.mode == TextInputMode::Plain) return;
    const std::string comp = Utf8ToCp949(utf8);
    // An empty preedit may be a cancel or merely come ahead of a commit. It is only noted here,
    // and what follows in the batch settles it.
    if (comp.empty()) {
        if (t.composing && !t.has_pending) t.maybe_cancel = true;
        return;
    }
    // The method has gone on to new text, so the late commit is no longer waited for.
    t.dropped.clear();
    if (!t.composing) {
        post(WM_IME_STARTCOMPOSITION, 0, 0);
        t.composing = true;
    }
    // A waiting commit travels in the same message as the preedit after it, so the program sees
    // the finished syllable and the next one together.
    std::uint32_t flags = GCS_COMPSTR | GCS_CURSORPOS;
    if (t.has_pending) flags |= GCS_RESULTSTR;
    // SDL gives the cursor in characters, while the record holds it in CP949 bytes.
    post_composition(flags, t.pending_result, comp, cp949_prefix_bytes(utf8, start));
    t.pending_result.clear();
    t.has_pending = false;
    t.maybe_cancel = false;
    t.preedit = comp;
}

// The buttons come from the caller, Shift and Ctrl from SDL's state at the moment of translation.
std::uint32_t mouse_keys(std::uint32_t sdl_buttons) {
    std::uint32_t k = 0;
    if (sdl_buttons & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
    if (sdl_buttons & SDL_BUTTON_RMASK) k |= MK_RBUTTON;
    const SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT) k |= MK_SHIFT;
    if (mod & KMOD_CTRL) k |= MK_CONTROL;
    return k;
}

// Bits as Windows lays them out: repeat count 1, scan code from bit 16, extended key in 24,
// previously down in 30, release in 31. The right arrow is 0xCD in the table, so its press gives
// 0x014D0001 and its release 0xC14D0001.
LParam key_lparam(const SDL_KeyboardEvent& k, bool up) {
    const auto sc = static_cast<int>(k.keysym.scancode);
    const std::uint8_t pc = (sc >= 0 && sc < SDL_NUM_SCANCODES) ? kScanTable[static_cast<std::size_t>(sc)] : 0;
    std::uint32_t l = 1 | (static_cast<std::uint32_t>(pc & 0x7F) << 16);
    if (pc & 0x80) l |= 1u << 24;
    if (k.repeat || up) l |= 1u << 30;
    if (up) l |= 1u << 31;
    return static_cast<LParam>(l);
}

void on_key(const SDL_KeyboardEvent& k, bool down) {
    Translation& t = tr();
    const auto sc = static_cast<int>(k.keysym.scancode);
    const std::uint8_t vk = (sc >= 0 && sc < SDL_NUM_SCANCODES) ? kVkTable[static_cast<std::size_t>(sc)] : 0;
    // Such a key posts nothing here, though its text may still arrive as SDL_TEXTINPUT.
    if (vk == 0) return;
    // Alt itself counts as well, since the modifier bit may already be gone when it is released.
    const bool alt = (k.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
    const LParam l = key_lparam(k, !down);
    if (alt) post(down ? WM_SYSKEYDOWN : WM_SYSKEYUP, vk, l);
    else post(down ? WM_KEYDOWN : WM_KEYUP, vk, l);
    if (!down) return;
    if (alt && vk != VK_MENU) {
        // Shift is masked out, so it does not take part in choosing the menu character.
        const char c = detail::KeyChar(k.keysym.sym, static_cast<std::uint16_t>(k.keysym.mod & ~KMOD_SHIFT));
        if (c) {
            post(WM_SYSCHAR, static_cast<unsigned char>(c), l);
            post(WM_SYSCOMMAND, SC_KEYMENU, static_cast<unsigned char>(c));
        }
        return;
    }
    if (k.keysym.mod & KMOD_CTRL) return;
    // These give their character from the key in both modes, because SDL sends no text event for
    // them.
    switch (vk) {
        case VK_BACK:
        case VK_TAB:
        case VK_RETURN:
        case VK_ESCAPE:
            post(WM_CHAR, vk, l);
            return;
        default:
            break;
    }
    // Without the input method the keys themselves give the characters.
    if (t.mode == TextInputMode::Plain) {
        if (const char c = detail::KeyChar(k.keysym.sym, k.keysym.mod)) post(WM_CHAR, static_cast<unsigned char>(c), l);
    }
}

void translate() {
    Translation& t = tr();
    // Without a window the queue is left as it is, for whoever else drains it.
    if (!t.window) return;
    SDL_PumpEvents();
    const detail::PicturePlace place = detail::CurrentPicturePlace();
    std::int32_t x = 0, y = 0;
    SDL_Event ev[32];
    // SDL can report both a window close and a quit for one closing; a pump posts a single
    // WM_CLOSE for them.
    bool closed = false;
    int n;
    // Takes the event types up to SDL_MOUSEWHEEL until none is left. Types numbered higher, such
    // as user events, stay in the queue.
    while ((n = SDL_PeepEvents(ev, 32, SDL_GETEVENT, SDL_QUIT, SDL_MOUSEWHEEL)) > 0) {
        for (int i = 0; i < n; ++i) {
            const SDL_Event& e = ev[i];
            t.taken_return.SetMethodOn(t.mode == TextInputMode::Ime);
            // Handled before flush_text, so a raw press between two text events does not break up
            // their batch.
            if (detail::IsRawReturnPress(e)) {
                t.taken_return.OnRawPress();
                continue;
            }
            if (!t.taken_return.OnEvent(e)) continue;  // the key of an Enter given already
            const bool text = e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING || e.type == SDL_TEXTEDITING_EXT;
            if (!text) flush_text();
            switch (e.type) {
                case SDL_QUIT:
                    if (!closed) post(WM_CLOSE, 0, 0);
                    closed = true;
                    break;
                case SDL_WINDOWEVENT:
                    switch (e.window.event) {
                        case SDL_WINDOWEVENT_FOCUS_GAINED: post(WM_ACTIVATEAPP, 1, 0); break;
                        case SDL_WINDOWEVENT_FOCUS_LOST: post(WM_ACTIVATEAPP, 0, 0); break;
                        case SDL_WINDOWEVENT_MINIMIZED: post(WM_SIZE, SIZE_MINIMIZED, 0); break;
                        case SDL_WINDOWEVENT_RESTORED: post(WM_SIZE, SIZE_RESTORED, 0); break;
                        case SDL_WINDOWEVENT_EXPOSED: RefreshDisplay(); break;
                        case SDL_WINDOWEVENT_CLOSE:
                            if (!closed) post(WM_CLOSE, 0, 0);
                            closed = true;
                            break;
                        default: break;
                    }
                    break;
                case SDL_KEYDOWN: on_key(e.key, true); break;
                case SDL_KEYUP: on_key(e.key, false); break;
                case SDL_TEXTINPUT: on_text_input(e.text.text); break;
                case SDL_TEXTEDITING: on_text_editing(e.edit.text, e.edit.start); break;
                case SDL_TEXTEDITING_EXT:
                    if (e.editExt.text) {
                        on_text_editing(e.editExt.text, e.editExt.start);
                        // The text of this event is allocated by SDL and must be freed by the one
                        // who takes it from the queue.
                        SDL_free(e.editExt.text);
                    }
                    break;
                case SDL_MOUSEMOTION:
                    to_frame(place, e.motion.windowID, e.motion.x, e.motion.y, x, y);
                    t.mouse_x = x;
                    t.mouse_y = y;
                    post(WM_MOUSEMOVE, mouse_keys(e.motion.state), MakeMouseLParam(x, y));
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP: {
                    to_frame(place, e.button.windowID, e.button.x, e.button.y, x, y);
                    t.mouse_x = x;
                    t.mouse_y = y;
                    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
                    // SDL goes on counting quick clicks, so the second and fourth are double
                    // clicks and the third is an ordinary press again.
                    const bool dbl = down && e.button.clicks >= 2 && e.button.clicks % 2 == 0;
                    std::uint32_t msg = 0;
                    if (e.button.button == SDL_BUTTON_LEFT)
                        msg = down ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
                    else if (e.button.button == SDL_BUTTON_RIGHT)
                        msg = down ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
                    if (msg) post(msg, mouse_keys(SDL_GetMouseState(nullptr, nullptr)), MakeMouseLParam(x, y));
                    break;
                }
                case SDL_MOUSEWHEEL: {
                    const std::int32_t y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                    // Cut to 16 bits for the high word of wParam: one notch down is -120, or
                    // 0xFF88.
                    const auto delta = static_cast<std::uint16_t>(static_cast<std::int16_t>(y * 120));
                    const WParam w = (static_cast<WParam>(delta) << 16) | mouse_keys(SDL_GetMouseState(nullptr, nullptr));
                    post(WM_MOUSEWHEEL, w, MakeMouseLParam(t.mouse_x, t.mouse_y));
                    break;
                }
                default:
                    break;
            }
        }
    }
    t.taken_return.SetMethodOn(t.mode == TextInputMode::Ime);
    // Comes before flush_text, whose last step asks taken_return for an Enter.
    t.taken_return.OnPumpEnd();
    flush_text();
}

// Without video the mode is merely stored; StartMessageTranslation applies it later.
void apply_mode() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (tr().mode == TextInputMode::Ime) SDL_StartTextInput();
    else SDL_StopTextInput();
}

}  // namespace

bool StartMessageTranslation(WindowHandle window) {
    Translation& t = tr();
    if (t.hook) RemovePumpHook(t.hook);
    if (!Start()) return false;
    // Both hints are set before apply_mode can start text input. The second makes long preedits
    // arrive whole as SDL_TEXTEDITING_EXT.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "0");
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // The window system's own key events: the only sign of a Return the input method took.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    t.window = window;
    t.hook = AddPumpHook(translate);
    apply_mode();
    return true;
}

// Reports the raw press directly, without an event in the queue.
void SimulateTakenReturnForTesting() { tr().taken_return.OnRawPress(); }

void PushReturnPressForTesting() {
    // SDL_PushEvent copies the event but not what its pointer leads to, so the message has to
    // outlive this call. A second call writes over the same message.
    static SDL_SysWMmsg msg;
    msg = SDL_SysWMmsg{};
    SDL_VERSION(&msg.version);
    msg.subsystem = SDL_SYSWM_UNKNOWN;
    msg.msg.dummy = detail::kTestReturnPress;
    SDL_Event e{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &msg;
    SDL_PushEvent(&e);
}

void StopMessageTranslation() {
    Translation& t = tr();
    // A repeated call ends here, so it does not take away a Start made by someone else.
    if (!t.hook) return;
    RemovePumpHook(t.hook);
    t.hook = 0;
    t.window = 0;
    t.composing = t.has_pending = t.maybe_cancel = false;
    t.taken_return.Reset();
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    t.records.clear();
    Stop();
}

void SetTextInputMode(TextInputMode mode) {
    Translation& t = tr();
    // Done before the mode changes: in Plain mode the text handlers return at once, so later text
    // events could not finish the composition.
    if (mode == TextInputMode::Plain && t.composing) CancelComposition();
    t.mode = mode;
    apply_mode();
}

TextInputMode GetTextInputMode() { return tr().mode; }

// Tells the input method where the text is being entered, so that it can place its candidate list
// there.
void SetTextInputRect(int x, int y, int width, int height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Rect r{x, y, width, height};
    SDL_SetTextInputRect(&r);
}

void CancelComposition() {
    Translation& t = tr();
    // Raised even if no composition is open, so that a result already posted but not yet read is
    // refused too.
    ++t.generation;
    if (!t.composing) return;
    // The input method may still commit the syllable it showed: that commit is dropped.
    t.dropped = t.preedit;
    t.preedit.clear();
    t.composing = false;
    t.has_pending = false;
    t.pending_result.clear();
    t.maybe_cancel = false;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ClearComposition();
    if (t.window) post(WM_IME_ENDCOMPOSITION, 0, 0);
}

// Finds the text of a WM_IME_COMPOSITION by its wParam. It fails for 0, for a key pushed out of
// the ring and for one posted before the latest cancel, and then leaves out unchanged. A record
// stays after reading, so it can be read again.
bool GetCompositionRecord(WParam wparam, CompositionRecord& out) {
    const Translation& t = tr();
    if (wparam == 0) return false;
    for (const auto& e : t.records) {
        if (e.key != wparam) continue;
        if (e.generation != t.generation) return false;
        out = e.record;
        return true;
    }
    return false;
}

bool SetClipboardText(std::string_view cp949) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    return SDL_SetClipboardText(Cp949ToUtf8(cp949).c_str()) == 0;
}

std::optional<std::string> GetClipboardText(std::size_t max_bytes) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return std::nullopt;
    char* utf8 = SDL_GetClipboardText();
    if (!utf8) return std::nullopt;
    // Converted before the cut, so max_bytes limits CP949 bytes, not UTF-8 ones.
    std::string text = Utf8ToCp949(utf8);
    SDL_free(utf8);
    if (text.size() > max_bytes) text.resize(max_bytes);
    return text;
}

}  // namespace plat::input
