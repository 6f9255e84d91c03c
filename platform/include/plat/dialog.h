// Small modal dialogs in a top-level window of their own, opened before (or without) the
// display: the program's controls described by a template, a dialog procedure that hears
// about the start and the commands, and the keyboard rules people expect of a dialog.
//
// Keys: Tab and Shift+Tab move the focus between the edits and buttons; Return presses the
// focused button, else the default button; Escape and closing the window send IDCANCEL; Alt
// with a character presses the button whose text marks it with "&"; Space presses the focused
// button. Typed text (from an input method too, Korean included) goes into the focused edit;
// Backspace takes its last character away. A left click presses a button or focuses an edit.
//
// Texts cross this interface in CP949. Sizes and positions are dialog units: a horizontal unit
// is a quarter, a vertical unit an eighth of the dialog font's character cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::dialog {

inline constexpr std::uint32_t WM_INITDIALOG = 0x0110;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// RunModal's result when no window could be opened (no display).
inline constexpr int kNoDisplay = -1;

enum class Kind : std::uint8_t { PushButton, DefPushButton, GroupBox, Label, Edit };

// Edit styles.
inline constexpr std::uint32_t ES_PASSWORD = 0x0020;    // shows a star for every character
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;  // a long text scrolls to show its end

struct Control {
    Kind kind = Kind::Label;
    int id = -1;  // -1: a control nobody addresses
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string text;
    std::uint32_t style = 0;
};

struct Template {
    std::string caption;
    std::string font;  // face name
    int points = 9;
    int cx = 0, cy = 0;
    std::vector<Control> controls;
};

// The running dialog as its procedure and tests see it.
class Dialog {
public:
    virtual ~Dialog() = default;
    // At most max_chars characters of the control's text.
    virtual std::string GetItemText(int id, std::size_t max_chars) const = 0;
    virtual void SetItemText(int id, std::string_view text) = 0;
    // What the control shows (a password edit: one star per character).
    virtual std::string ShownText(int id) const = 0;
    virtual void SetFocus(int id) = 0;
    virtual int GetFocus() const = 0;
    // Ends the modal loop with the result, after the current message.
    virtual void End(int result) = 0;
};

// message: WM_INITDIALOG (id -1) once the controls exist, WM_COMMAND with the pressed
// button's id or IDCANCEL.
using Proc = std::function<void(Dialog& dialog, std::uint32_t message, int id)>;

// Shows the dialog and runs its loop until the procedure ends it; the result given to End, or
// kNoDisplay when no window could be opened.
int RunModal(const Template& dialog, const Proc& proc);

// Test seam: runs on every pass of the loop, before the pass reads the window system's events
// (a test pushes its keys and clicks there).
using PassHook = std::function<void(Dialog& dialog)>;
void SetPassHook(PassHook hook);

// The window's pixels as 0xRRGGBB, row by row, as last drawn (false outside RunModal).
bool ReadDialogPixels(const Dialog& dialog, int& width, int& height, std::vector<std::uint32_t>& rgb);

}  // namespace plat::dialog
