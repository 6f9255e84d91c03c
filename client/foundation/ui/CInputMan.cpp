/*
 * Translates window messages into calls on the one focused edit control: key presses become caret,
 * deletion and clipboard actions, characters become inserted text, and compositions become result
 * or composition strings. The return value of OnMessage decides whether a message stops here or
 * goes on to other handling. A composition message first loads its record into m_current, and
 * ReadCompositionString and GetCompositionCursor read from that record, so the control can query
 * them while it is being called.
 */
#include "CInputMan.h"

#include <algorithm>

#include "CCtrlEditORG.h"
#include "CCtrlWnd.h"
#include "plat/text.h"
#include "plat/winmsg.h"

namespace {

constexpr std::uint32_t WM_INPUTLANGCHANGE = 0x0051;
constexpr std::uint32_t IMN_OPENSTATUSWINDOW = 2;
constexpr std::uint32_t IMN_OPENCANDIDATE = 5;
constexpr std::size_t kMaxCompositionString = 255;

}  // namespace

CInputMan::CInputMan() = default;

CInputMan::~CInputMan() = default;

// The composition window is kept out of sight (an empty area at the origin): the edit control
// draws the composition inside its own text. The clipboard is left as the user had it.
void CInputMan::Init() {
    m_bLeadBytePending = 0;
    m_pFocusEdit = nullptr;
    plat::input::SetTextInputRect(0, 0, 0, 0);
    plat::input::SetTextInputMode(plat::input::TextInputMode::Ime);
}

void CInputMan::SetFocusEdit(CCtrlEditORG* pEdit) {
    // The control is not owned. It must be replaced here, by null or another control, before it is
    // destroyed, because later messages call through this pointer.
    m_pFocusEdit = pEdit;
    // With no control focused the mode falls back to Ime.
    plat::input::SetTextInputMode(pEdit && pEdit->WantsPlainInput() ? plat::input::TextInputMode::Plain
                                                                   : plat::input::TextInputMode::Ime);
}

void CInputMan::CancelComposition() { plat::input::CancelComposition(); }

// Only the low 16 bits count as the position: 0x10003 gives 3.
std::int32_t CInputMan::GetCompositionCursor() const { return m_current.cursor & 0xFFFF; }

std::int32_t CInputMan::GetCompositionData(std::uint32_t kind, void*, std::uint32_t) const {
    (void)kind;
    // The buffer is left untouched, so a caller must go by the returned 0 and not read it.
    return 0;
}

void CInputMan::ReadCompositionString(std::uint32_t kind, std::string& out) const {
    // Any kind other than GCS_RESULTSTR reads the composition text.
    const std::string& s = kind == plat::GCS_RESULTSTR ? m_current.result : m_current.composition;
    out = s.substr(0, std::min(s.size(), kMaxCompositionString));
    // A cut that ends on a lead byte would leave half a character.
    std::size_t i = 0;
    // The walk starts at the front because a trail byte may also be 0x80 or above, so the last
    // byte alone can't tell. With 255 bytes of two-byte characters, 127 pairs fill 254 bytes; the
    // byte at index 254 has no partner and the text is cut to 254.
    while (i < out.size()) {
        const bool lead = static_cast<std::uint8_t>(out[i]) >= 0x80;
        if (lead && i + 1 >= out.size()) {
            out.resize(i);
            break;
        }
        i += lead ? 2 : 1;
    }
}

bool CInputMan::OnEditingKey(std::uint32_t vk) {
    // The caller has to make sure that a control is focused; OnMessage does so before calling.
    CCtrlEditORG* e = m_pFocusEdit;
    const bool shift = IsShiftDown();
    const bool ctrl = IsControlDown();
    switch (vk) {
        case plat::VK_BACK: e->Backspace(); return true;
        case plat::VK_END: e->CaretEnd(shift); return true;
        case plat::VK_HOME: e->CaretHome(shift); return true;
        case plat::VK_LEFT: e->CaretLeft(shift); return true;
        case plat::VK_RIGHT: e->CaretRight(shift); return true;
        case plat::VK_INSERT: e->InsertKey(shift); return true;
        case plat::VK_DELETE: e->DeleteKey(shift); return true;
        // C, V and X count as handled even without Ctrl; the letter itself is typed through
        // WM_CHAR.
        case 'C': if (ctrl) e->Copy(); return true;
        case 'V': if (ctrl) e->Paste(); return true;
        case 'X': if (ctrl) e->Cut(); return true;
        // Keys such as Tab, Enter and Escape stay unhandled here, so they can still reach a
        // dialog.
        default: return false;
    }
}

void CInputMan::OnComposition(std::uint32_t wParam, std::uint32_t lParam) {
    // Emptied first, so a zero wParam or a failed lookup leaves no text from an earlier message
    // behind.
    m_current = plat::input::CompositionRecord{};
    // A composition message queued before the composition was cancelled carries nothing.
    if (wParam != 0 && !plat::input::GetCompositionRecord(wParam, m_current)) return;
    CCtrlEditORG* e = m_pFocusEdit;
    if (!e) return;
    std::string s;
    // When one message carries both strings, the finished text is delivered before the composition
    // that follows it.
    if (lParam & plat::GCS_RESULTSTR) {
        ReadCompositionString(plat::GCS_RESULTSTR, s);
        e->OnResultString(s);
    }
    if (lParam & plat::GCS_COMPSTR) {
        ReadCompositionString(plat::GCS_COMPSTR, s);
        e->OnCompositionString(s);
    }
    if (lParam & plat::GCS_CURSORPOS) {
        e->ScrollLeftToCaret();
        e->ScrollRightToCaret();
    }
    if (lParam & plat::GCS_COMPCLAUSE) e->ReadClauses(plat::GCS_COMPCLAUSE);
    if (lParam & plat::GCS_RESULTCLAUSE) e->ReadClauses(plat::GCS_RESULTCLAUSE);
    // With wParam 0 the record is the empty one, so the control receives an empty result string.
    if (lParam == 0 && (wParam & 0xFF) == 0) {
        ReadCompositionString(plat::GCS_COMPSTR, s);
        e->OnResultString(s);
    }
}

bool CInputMan::OnMessage(plat::WindowHandle, std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam,
                          std::intptr_t& result) {
    result = 0;
    switch (msg) {
        case WM_INPUTLANGCHANGE:
            return false;
        case plat::WM_KEYDOWN:
            return m_pFocusEdit && OnEditingKey(wParam);
        case plat::WM_CHAR: {
            // The second half of a two-byte character is swallowed whatever its value: a lead byte
            // followed by 0x41 does not type an "A". Only single bytes are inserted on this path.
            if (m_bLeadBytePending) {
                m_bLeadBytePending = 0;
                return true;
            }
            const auto byte = static_cast<std::uint8_t>(wParam & 0xFF);
            if (plat::IsLeadByte(byte)) {
                m_bLeadBytePending = 1;
                return true;
            }
            // Tested after the lead-byte steps, so the pairing stays in step even while no control
            // is focused.
            if (!m_pFocusEdit) return false;
            // A character that is refused here is still reported as handled.
            if (m_pFocusEdit->IsPrintable(static_cast<char>(byte)) && !m_pFocusEdit->IsReadOnly()) {
                const char text[2] = {static_cast<char>(byte), 0};
                m_pFocusEdit->InsertText(text, true);
                m_pFocusEdit->ScrollRightToCaret();
            }
            return true;
        }
        case plat::WM_IME_STARTCOMPOSITION:
            if (m_pFocusEdit) m_pFocusEdit->ClearClauses();
            return true;
        case plat::WM_IME_ENDCOMPOSITION:
            if (m_pFocusEdit) m_pFocusEdit->ClearClauses();
            return false;
        case plat::WM_IME_COMPOSITION:
            OnComposition(wParam, lParam);
            return true;
        // Codes 2 to 5 stop here; any other notification goes on.
        case plat::WM_IME_NOTIFY:
            // status window, candidate change, close and open: the game shows none of them
            return wParam >= IMN_OPENSTATUSWINDOW && wParam <= IMN_OPENCANDIDATE;
        default:
            return false;
    }
}
