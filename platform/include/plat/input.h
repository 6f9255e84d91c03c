// Keyboard and mouse state, gathered from the window system's events.
//
// The keyboard state is kept in the classic PC scan-code numbering (set 1; extended keys
// 0x80 + code): 256 bytes with the top bit set while a key is down. Mouse movement and the
// wheel accumulate between reads; the wheel counts 120 per notch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plat/msg.h"

namespace plat::input {

// Starts following the events (several users may start it; each start needs a stop).
bool Start();
void Stop();

// Fills the 256 scan-code bytes. False when the window lost the input focus since the last
// read: the caller then acquires again, which clears the state.
bool ReadKeyboard(std::uint8_t keys[256]);
// Takes the keyboard back after a focus loss; the state starts empty.
bool AcquireKeyboard();

// Movement over the display's window is counted in the frame's pixels (the frame drawn scaled
// into the window); what falls short of a whole pixel is carried to the next read.
struct MouseState {
    std::int32_t dx = 0, dy = 0, dz = 0;  // movement and wheel since the last read
    std::uint8_t buttons[4] = {0, 0, 0, 0};  // left, right, middle, fourth: 0x80 while down
};
bool ReadMouse(MouseState& out);
bool AcquireMouse();

// The pointer position in the window's client coordinates: over the display's window, the
// frame pixel drawn under the pointer (the frame is scaled into the window), the same as the
// mouse messages carry; over the bars beside the frame it runs negative or past the frame's
// size. Before any mouse event, the system's pointer relative to the window.
void GetCursorPos(std::int32_t& x, std::int32_t& y);

// GetKeyState of a virtual key: negative (top bit set) while the key is down, 0 when up.
// Follows the events seen since Start.
std::int16_t GetKeyState(std::uint32_t vk);

// The scan code of the window system's key (0 when it has none); for tests and tables.
std::uint8_t ScanCodeOf(int sdl_scancode);

// --- window messages -----------------------------------------------------------------------
// Turns the window system's events into window messages posted to `window`, on every pump
// turn (PumpMessages / RunPumpHooks) of the calling thread, keeping the Windows numbers:
// - keys: WM_KEYDOWN / WM_KEYUP with the virtual key and an lParam of repeat count 1, scan code
//   in bits 16-23, the extended bit 24, bit 30 on a repeat and on key-up, bit 31 on key-up;
//   with Alt held WM_SYSKEYDOWN / WM_SYSKEYUP, and for a printable key WM_SYSCHAR followed by
//   WM_SYSCOMMAND (SC_KEYMENU, the character), which is what the default window procedure
//   made of it;
// - characters: WM_CHAR per CP949 byte of typed ASCII text (and 8, 9, 13, 27 for Backspace,
//   Tab, Enter and Escape); text from the input method as composition messages (below);
// - mouse: WM_MOUSEMOVE, WM_[LR]BUTTONDOWN / UP / DBLCLK (a second click), WM_MOUSEWHEEL (the
//   signed delta, 120 per notch, in the high word of wParam), lParam the client position as
//   GetCursorPos gives it (x in the low 16 bits, y in the high 16 bits, each a signed 16-bit
//   value: negative over the bars left of and above the frame), wParam the MK_ key-state bits;
// - window: WM_ACTIVATEAPP (1 / 0) on gaining / losing the input focus, WM_SIZE with
//   SIZE_MINIMIZED / SIZE_RESTORED, WM_CLOSE when the user closes the window or the program
//   is asked to quit.
bool StartMessageTranslation(WindowHandle window);
void StopMessageTranslation();
// Tests: as if the window system had just reported Return pressed (an input method may then
// take the key before SDL gives it).
void SimulateTakenReturnForTesting();
// Tests: puts the window system's report of a Return press into the event queue, in its place
// among the events pushed around it (as the window system's own event comes before SDL's key).
void PushReturnPressForTesting();

// --- text input and the input method ----------------------------------------------------------
// Ime: characters come from the input method, Korean text as composition messages:
//   WM_IME_STARTCOMPOSITION; WM_IME_COMPOSITION with lParam the GCS_* parts it carries
//   (GCS_RESULTSTR for a finished syllable, GCS_COMPSTR | GCS_CURSORPOS for the one being
//   composed; both at once when one key finishes a syllable and starts the next) and wParam
//   naming its strings for GetCompositionRecord; wParam 0 and lParam 0 when the composition
//   was cancelled; WM_IME_ENDCOMPOSITION.
// Plain: no input method (password, ASCII-only and digit fields): no composition ever starts,
//   and keys give their ASCII characters as WM_CHAR.
enum class TextInputMode : std::uint8_t { Ime, Plain };
void SetTextInputMode(TextInputMode mode);
TextInputMode GetTextInputMode();
// Where the input method may show its own windows (client coordinates).
void SetTextInputRect(int x, int y, int width, int height);
// Drops the composition under way; the input method's late commit of it is not delivered.
void CancelComposition();

struct CompositionRecord {
    std::string result;       // CP949
    std::string composition;  // CP949
    std::int32_t cursor = 0;  // byte position inside the composition
};
// The strings of a WM_IME_COMPOSITION message (false for wParam 0 or a record too old).
bool GetCompositionRecord(WParam wparam, CompositionRecord& out);

// --- clipboard (CP949 text) ---------------------------------------------------------------
bool SetClipboardText(std::string_view cp949);
// At most max_bytes of the clipboard's text; nullopt when it holds no text.
std::optional<std::string> GetClipboardText(std::size_t max_bytes);

// Whether Scroll Lock is toggled on, as far as the window system knows it (false before it has
// seen a keyboard, and under the dummy and offscreen drivers).
bool IsScrollLockOn();

// Shows or hides the system's mouse pointer over the window (the client draws its own).
void ShowSystemCursor(bool show);

}  // namespace plat::input
