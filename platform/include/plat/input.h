// Keyboard and mouse state, gathered from the window system's events.
//
// The keyboard state is kept in the classic PC scan-code numbering (set 1; extended keys
// 0x80 + code): 256 bytes with the top bit set while a key is down. Mouse movement and the
// wheel accumulate between reads; the wheel counts 120 per notch.
#pragma once

#include <cstdint>

namespace plat::input {

// Starts following the events (several users may start it; each start needs a stop).
bool Start();
void Stop();

// Fills the 256 scan-code bytes. False when the window lost the input focus since the last
// read: the caller then acquires again, which clears the state.
bool ReadKeyboard(std::uint8_t keys[256]);
// Takes the keyboard back after a focus loss; the state starts empty.
bool AcquireKeyboard();

struct MouseState {
    std::int32_t dx = 0, dy = 0, dz = 0;  // movement and wheel since the last read
    std::uint8_t buttons[4] = {0, 0, 0, 0};  // left, right, middle, fourth: 0x80 while down
};
bool ReadMouse(MouseState& out);
bool AcquireMouse();

// The pointer position in the window's client coordinates.
void GetCursorPos(std::int32_t& x, std::int32_t& y);

// GetKeyState of a virtual key: negative (top bit set) while the key is down, 0 when up.
// Follows the events seen since Start.
std::int16_t GetKeyState(std::uint32_t vk);

// The scan code of the window system's key (0 when it has none); for tests and tables.
std::uint8_t ScanCodeOf(int sdl_scancode);

// Whether Scroll Lock is toggled on, as far as the window system knows it (false before it has
// seen a keyboard, and under the dummy and offscreen drivers).
bool IsScrollLockOn();

// Shows or hides the system's mouse pointer over the window (the client draws its own).
void ShowSystemCursor(bool show);

}  // namespace plat::input
