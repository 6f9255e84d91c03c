// Keyboard and mouse state on SDL2. An event watch sees every event as it is queued, whoever
// drains the queue, so the state follows real and synthetic events alike.
#include "plat/input.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace plat::input {
namespace {

// SDL (USB HID) scancode -> PC scan code (set 1, extended keys 0x80 + code).
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_scan_table() {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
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
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<std::uint8_t>(0x3B + i);
    t[SDL_SCANCODE_F11] = 0x57;
    t[SDL_SCANCODE_F12] = 0x58;
    t[SDL_SCANCODE_PRINTSCREEN] = 0xB7;
    t[SDL_SCANCODE_SCROLLLOCK] = 0x46;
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

constexpr auto kScanTable = make_scan_table();

// SDL scancode -> Windows virtual-key code (the key's position on a US / Korean keyboard).
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_vk_table() {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<std::uint8_t>('A' + i);
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<std::uint8_t>('1' + i);
    t[SDL_SCANCODE_0] = '0';
    t[SDL_SCANCODE_RETURN] = 0x0D;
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

struct State {
    std::mutex mutex;
    int users = 0;
    std::uint8_t keys[256] = {};
    std::uint8_t vk_down[256] = {};  // how many keys of each virtual-key code are down
    bool keyboard_lost = false;
    bool mouse_lost = false;
    std::int32_t dx = 0, dy = 0, dz = 0;
    std::uint8_t buttons[4] = {};
    std::int32_t x = 0, y = 0;
};

State g;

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
                const std::uint8_t before = g.keys[kScanTable[sc]];
                g.keys[kScanTable[sc]] = e->type == SDL_KEYDOWN ? 0x80 : 0;
                const std::uint8_t vk = kVkTable[sc];
                if (vk != 0 && before != g.keys[kScanTable[sc]]) {
                    if (e->type == SDL_KEYDOWN) ++g.vk_down[vk];
                    else if (g.vk_down[vk] > 0) --g.vk_down[vk];
                }
            }
            break;
        }
        case SDL_MOUSEMOTION:
            g.dx += e->motion.xrel;
            g.dy += e->motion.yrel;
            g.x = e->motion.x;
            g.y = e->motion.y;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int i = button_index(e->button.button);
            if (i >= 0) g.buttons[i] = e->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
            g.x = e->button.x;
            g.y = e->button.y;
            break;
        }
        case SDL_MOUSEWHEEL: {
            std::int32_t y = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
            g.dz += y * 120;
            break;
        }
        case SDL_WINDOWEVENT:
            if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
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

}  // namespace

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

void Stop() {
    std::unique_lock lock(g.mutex);
    if (g.users == 0 || --g.users > 0) return;
    lock.unlock();
    SDL_DelEventWatch(watch, nullptr);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

bool ReadKeyboard(std::uint8_t keys[256]) {
    // Lets the window system queue what it has seen; the watch updates the state meanwhile.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
    std::lock_guard lock(g.mutex);
    if (g.keyboard_lost) return false;
    std::memcpy(keys, g.keys, 256);
    return true;
}

bool AcquireKeyboard() {
    std::lock_guard lock(g.mutex);
    g.keyboard_lost = false;
    std::memset(g.keys, 0, sizeof g.keys);
    return true;
}

bool ReadMouse(MouseState& out) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
    std::lock_guard lock(g.mutex);
    if (g.mouse_lost) return false;
    out.dx = g.dx;
    out.dy = g.dy;
    out.dz = g.dz;
    std::memcpy(out.buttons, g.buttons, sizeof out.buttons);
    g.dx = g.dy = g.dz = 0;
    return true;
}

bool AcquireMouse() {
    std::lock_guard lock(g.mutex);
    g.mouse_lost = false;
    g.dx = g.dy = g.dz = 0;
    return true;
}

void GetCursorPos(std::int32_t& x, std::int32_t& y) {
    std::lock_guard lock(g.mutex);
    x = g.x;
    y = g.y;
}

std::int16_t GetKeyState(std::uint32_t vk) {
    std::lock_guard lock(g.mutex);
    if (vk >= 256) return 0;
    return g.vk_down[vk] ? static_cast<std::int16_t>(-128) : 0;
}

std::uint8_t ScanCodeOf(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
    return kScanTable[static_cast<std::size_t>(sdl_scancode)];
}

bool IsScrollLockOn() { return (SDL_GetModState() & KMOD_SCROLL) != 0; }

void ShowSystemCursor(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace plat::input
