// Window message numbers that the system's code tests against, with their Windows values.
#pragma once

#include <cstdint>

namespace plat {

// Defines compile-time constants for window messages, input method flags, mouse-button bits and
// virtual-key codes, plus one function that packs a mouse position into a message parameter. A
// message number says how to read the values that come with it: key messages carry a VK_ code,
// mouse messages carry MK_ bits and a packed position, and WM_IME_COMPOSITION carries GCS_ bits.
// Message numbers, key codes and SIZE_ kinds are compared for equality, while MK_ and GCS_ values
// are flags to test with a bitwise AND.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
// Start of the range Windows leaves for private messages, so a program's own numbers are written
// as WM_USER + n.
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint32_t WM_ACTIVATEAPP = 0x001C;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
// Carries a translated character, not a virtual-key code, so its value must not be compared with
// VK_ constants.
inline constexpr std::uint32_t WM_CHAR = 0x0102;
// Under Windows, keys pressed with Alt held arrive here instead of as WM_KEYDOWN, and so does F10.
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_SYSCHAR = 0x0106;
// Windows uses the low four bits of this message's wParam itself, so mask it with 0xFFF0 before
// comparing it with SC_KEYMENU.
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
// Windows sends this in place of the second WM_LBUTTONDOWN of a double click, so code counting
// presses must handle both.
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;

// Input method messages and the parts of a composition message (lParam bits).
inline constexpr std::uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr std::uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr std::uint32_t WM_IME_COMPOSITION = 0x010F;
inline constexpr std::uint32_t WM_IME_SETCONTEXT = 0x0281;
inline constexpr std::uint32_t WM_IME_NOTIFY = 0x0282;
// One message can combine these bits: 0x0808 brings both a finished string and a new composition
// string.
inline constexpr std::uint32_t GCS_COMPSTR = 0x0008;
inline constexpr std::uint32_t GCS_COMPATTR = 0x0010;
inline constexpr std::uint32_t GCS_COMPCLAUSE = 0x0020;
inline constexpr std::uint32_t GCS_CURSORPOS = 0x0080;
inline constexpr std::uint32_t GCS_RESULTSTR = 0x0800;
inline constexpr std::uint32_t GCS_RESULTCLAUSE = 0x1000;

// WM_SYSCOMMAND's keyboard-menu command; WM_SIZE's minimised and restored kinds.
inline constexpr std::uint32_t SC_KEYMENU = 0xF100;
// Being zero, this can only be recognised by equality, never by a bit test.
inline constexpr std::uint32_t SIZE_RESTORED = 0;
inline constexpr std::uint32_t SIZE_MINIMIZED = 1;

// Key-state bits of a mouse message's wParam.
inline constexpr std::uint32_t MK_LBUTTON = 0x0001;
// Bits add up: left button with Shift held gives 0x0001 | 0x0004 = 0x0005.
inline constexpr std::uint32_t MK_RBUTTON = 0x0002;
inline constexpr std::uint32_t MK_SHIFT = 0x0004;
inline constexpr std::uint32_t MK_CONTROL = 0x0008;

// Virtual-key codes.
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_MENU = 0x12;
inline constexpr std::uint32_t VK_PAUSE = 0x13;
inline constexpr std::uint32_t VK_CAPITAL = 0x14;
inline constexpr std::uint32_t VK_HANGUL = 0x15;
inline constexpr std::uint32_t VK_HANJA = 0x19;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_PRIOR = 0x21;
inline constexpr std::uint32_t VK_NEXT = 0x22;
inline constexpr std::uint32_t VK_END = 0x23;
inline constexpr std::uint32_t VK_HOME = 0x24;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;
inline constexpr std::uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint32_t VK_INSERT = 0x2D;
inline constexpr std::uint32_t VK_DELETE = 0x2E;
// Keypad digits are consecutive, so digit n is VK_NUMPAD0 + n: 7 gives 0x67.
inline constexpr std::uint32_t VK_NUMPAD0 = 0x60;
inline constexpr std::uint32_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint32_t VK_ADD = 0x6B;
inline constexpr std::uint32_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint32_t VK_DECIMAL = 0x6E;
inline constexpr std::uint32_t VK_DIVIDE = 0x6F;
// Function keys are consecutive, so Fn is VK_F1 + n - 1: F12 gives 0x70 + 11 = 0x7B.
inline constexpr std::uint32_t VK_F1 = 0x70;
inline constexpr std::uint32_t VK_F4 = 0x73;
inline constexpr std::uint32_t VK_F12 = 0x7B;
inline constexpr std::uint32_t VK_NUMLOCK = 0x90;
inline constexpr std::uint32_t VK_SCROLL = 0x91;
inline constexpr std::uint32_t VK_OEM_1 = 0xBA;       // ;:
inline constexpr std::uint32_t VK_OEM_PLUS = 0xBB;    // =+
inline constexpr std::uint32_t VK_OEM_COMMA = 0xBC;
inline constexpr std::uint32_t VK_OEM_MINUS = 0xBD;
inline constexpr std::uint32_t VK_OEM_PERIOD = 0xBE;
inline constexpr std::uint32_t VK_OEM_2 = 0xBF;       // /?
inline constexpr std::uint32_t VK_OEM_3 = 0xC0;       // `~
inline constexpr std::uint32_t VK_OEM_4 = 0xDB;       // [{
inline constexpr std::uint32_t VK_OEM_5 = 0xDC;       // \|
inline constexpr std::uint32_t VK_OEM_6 = 0xDD;       // ]}
inline constexpr std::uint32_t VK_OEM_7 = 0xDE;       // '"

// Builds a mouse message's lParam: x in the low 16 bits, y in the high 16 bits.
constexpr std::uint32_t MakeMouseLParam(std::int32_t x, std::int32_t y) {
    // Masking x stops the sign bits of a negative value from overwriting y: (-1, 2) gives
    // 0x0002FFFF. Readers must sign-extend each half from 16 bits to get negatives back;
    // coordinates outside -32768..32767 do not survive.
    return (static_cast<std::uint32_t>(x) & 0xFFFFu) | ((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16);
}

}  // namespace plat
