/*
 * Edits one line of bytes in which a character takes one or two bytes, and draws it with caret,
 * selection and unfinished input method text. Positions are byte offsets, and an anchor of -1
 * means no selection. Typing, pasting and composing all pass through InsertText, which applies the
 * filter and the length limit. An unfinished composition is part of the stored text: it starts at
 * the caret and is m_nCompLength bytes long, so each update erases it before inserting the next.
 * Edits then scroll the caret into view and notify the dialog.
 */
#include "CCtrlEditORG.h"

#include <algorithm>
#include <cstring>

#include "CDialogWnd.h"
#include "Common/CDebugOutput.h"
#include "CFontMan.h"
#include "CGraph.h"
#include "CInputMan.h"
#include "CMainSystem.h"
#include "plat/clock.h"
#include "plat/input.h"
#include "plat/winmsg.h"

namespace {

constexpr std::uint32_t kBlinkPeriodMs = 1000;
constexpr std::uint32_t kBlinkOnMs = 500;

// The cast is needed because plain char may be signed, which would make bytes from 0x80 up
// negative.
bool IsHighByte(char c) { return static_cast<std::uint8_t>(c) >= 0x80; }

// Based on the shared clock, so the caret is on for the first 500 ms of each 1000 ms period.
bool BlinkOn() { return plat::TickCount() % kBlinkPeriodMs < kBlinkOnMs; }

}  // namespace

void CEditDesc::SetDefaults() {
    pParent = nullptr;
    dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
    dwCtrlStyle = CS_FORWARD_KEYS | ES_CLIPBOARD;
    nCtrlId = 0;
    nFont = 0;
    wColor = g_wDefaultTextColor;
    wColor2 = g_wDefaultTextColor2;
    nMaxLength = 255;
}

CCtrlEditORG::CCtrlEditORG() = default;

CCtrlEditORG::~CCtrlEditORG() {
    // The input manager holds a plain pointer to the focused edit, which would dangle after
    // destruction.
    if (CInputMan* im = CInputMan::Instance(); im && im->GetFocusEdit() == this) im->SetFocusEdit(nullptr);
}

std::uint32_t CCtrlEditORG::CreateEdit(const CEditDesc& desc) {
    // The limit is kept as a signed number. A larger unsigned value would turn negative and make
    // the field refuse all text.
    m_nMaxLength = static_cast<std::int32_t>(std::min<std::uint32_t>(desc.nMaxLength, 0x7FFFFFFF));
    m_nVisibleWidth = desc.nWidth;
    m_nCompLength = 0;
    m_bClausesValid = 0;
    m_nAnchor = -1;
    m_nFirstVisible = 0;
    m_dwCtrlStyle = desc.dwCtrlStyle;
    m_nFont = desc.nFont;

    // A nonzero entry refuses that byte. Control bytes 0 to 31 and 127 are refused from the start.
    // The ASCII style adds 128 to 255, while the digits style rewrites the whole table. With both
    // styles set, ASCII wins.
    std::fill(std::begin(m_filter), std::end(m_filter), 0u);
    for (int b = 0; b < 32; ++b) m_filter[b] = 1;
    m_filter[127] = 1;
    if (desc.dwCtrlStyle & ES_ASCII) {
        for (int b = 128; b < 256; ++b) m_filter[b] = 1;
    } else if (desc.dwCtrlStyle & ES_DIGITS) {
        for (int b = 0; b < 256; ++b) m_filter[b] = (b >= '0' && b <= '9') ? 0 : 1;
    }

    CEditDesc d = desc;
    // The window grows by one pixel on each side: a field of 100 by 20 at (10, 10) becomes 102 by
    // 22 at (9, 9). OnDraw puts the text at (1, 1), so it lands where the caller asked. The
    // visible width keeps the caller's value.
    d.x = desc.x - 1;
    d.y = desc.y - 1;
    d.nWidth = desc.nWidth + 2;
    d.nHeight = desc.nHeight + 2;
    // The initial text may not pass the maximum length.
    if (static_cast<std::int32_t>(d.strName.size()) > m_nMaxLength) d.strName.resize(static_cast<std::size_t>(m_nMaxLength));
    CCtrlWnd::CreateControl(d);

    if (IsReadOnly()) {
        m_nCaret = 0;
    } else {
        // This must follow the base creation, which receives the initial text. An editable field
        // starts with the caret at the end, a read-only one at the beginning.
        m_nCaret = GetLength();
        ScrollRightToCaret();
    }
    return 1;
}

bool CCtrlEditORG::IsPrintable(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 32 && b != 127;
}

void CCtrlEditORG::Dump(CDebugOutput& out) const {
    CObject::Dump(out);
    out.WriteString(GetTraceText());
}

std::string CCtrlEditORG::GetTraceText() const {
    if (m_dwCtrlStyle & ES_PASSWORD) return std::string(GetText().size(), '*');
    return GetText();
}

std::int32_t CCtrlEditORG::StepForward(std::int32_t pos) const {
    const std::string& t = GetText();
    const auto len = static_cast<std::int32_t>(t.size());
    if (pos >= len) return 0;
    // A high byte that is the last byte of the text counts as one, so a step never passes the end.
    if (IsHighByte(t[static_cast<std::size_t>(pos)])) return std::min(2, len - pos);
    return 1;
}

// The characters are found from the start, so a step back never lands inside a double-byte
// character whatever the byte before the caret looks like.
std::int32_t CCtrlEditORG::StepBack(std::int32_t pos) const {
    if (pos <= 0) return 0;
    std::int32_t at = 0;
    for (;;) {
        const std::int32_t n = StepForward(at);
        // For a one-byte character followed by a two-byte one, stepping back from 3 walks 0, 1,
        // then finds 1 + 2 >= 3 and returns 2. The result is at least 1 for a positive position,
        // which the loop in ScrollLeftToCaret depends on.
        if (n == 0 || at + n >= pos) return pos - at;
        at += n;
    }
}

// Caret and anchor are left alone, so callers must correct them. Bad ranges change nothing, and a
// count running past the end is cut there.
void CCtrlEditORG::EraseBytes(std::int32_t pos, std::int32_t count) {
    std::string t = GetText();
    if (pos < 0 || count <= 0 || pos >= static_cast<std::int32_t>(t.size())) return;
    t.erase(static_cast<std::size_t>(pos), static_cast<std::size_t>(count));
    SetName(t);
}

std::int32_t CCtrlEditORG::ImeCursor() const {
    return CInputMan::HasInstance() ? CInputMan::Instance()->GetCompositionCursor() : 0;
}

std::int32_t CCtrlEditORG::TextWidth(std::int32_t from, std::int32_t to) const {
    const std::string& t = GetText();
    from = std::clamp(from, 0, static_cast<std::int32_t>(t.size()));
    to = std::clamp(to, 0, static_cast<std::int32_t>(t.size()));
    if (to <= from || !CFontMan::HasInstance()) return 0;
    return CFontMan::Instance()->GetTextWidth(t.data() + from, to - from, static_cast<int>(m_nFont));
}

void CCtrlEditORG::GetSelection(std::int32_t& start, std::int32_t& length) const {
    if (m_nAnchor < 0) {
        start = m_nCaret;
        length = 0;
        return;
    }
    // The selection may run either way: anchor 7 with caret 3 gives start 3 and length 4.
    start = std::min(m_nAnchor, m_nCaret);
    length = std::max(m_nAnchor, m_nCaret) - start;
}

bool CCtrlEditORG::DeleteSelection() {
    std::int32_t start, length;
    GetSelection(start, length);
    if (m_nAnchor < 0) return false;
    EraseBytes(start, length);
    // The caret may have stood at the far end of the erased bytes, so it moves to their start
    // before anything uses it again.
    m_nCaret = start;
    m_nAnchor = -1;
    ScrollLeftToCaret();
    NotifyChange();
    return true;
}

std::int32_t CCtrlEditORG::InsertText(const char* pszText, bool bMoveCaret) {
    if (!IsEnabled() || !pszText) return 0;
    // The selection goes first so that its bytes count as free room: with a limit of 10, a length
    // of 8 and 3 bytes selected, 5 new bytes fit. It stays deleted even if the new text is then
    // refused.
    DeleteSelection();
    const std::size_t n = std::strlen(pszText);
    // The text is taken or refused as a whole. Bytes the filter would drop still count here,
    // because the check runs before filtering.
    if (static_cast<std::size_t>(GetLength()) + n > static_cast<std::size_t>(std::max(m_nMaxLength, 0))) {
        if (CInputMan::HasInstance()) CInputMan::Instance()->CancelComposition();
        return 0;
    }
    std::string t = GetText();
    const std::int32_t oldCaret = m_nCaret;
    std::int32_t inserted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = pszText[i];
        const bool lead = IsHighByte(c);
        // A lead byte with nothing after it is refused: its "trail" would be the terminator.
        if (lead && i + 1 >= n) break;
        // Only the first byte of a pair is looked up. The second has no meaning alone and follows
        // the fate of the first.
        if (m_filter[static_cast<std::uint8_t>(c)]) {
            if (lead) ++i;  // a refused lead byte takes its trail byte with it
            continue;
        }
        t.insert(static_cast<std::size_t>(m_nCaret), 1, c);
        ++m_nCaret;
        ++inserted;
        if (lead) {
            t.insert(static_cast<std::size_t>(m_nCaret), 1, pszText[++i]);
            ++m_nCaret;
            ++inserted;
        }
    }
    SetName(t);
    // Composition text needs the caret in front of it, so that the next update can erase it
    // starting from the caret.
    if (!bMoveCaret) m_nCaret = oldCaret;
    NotifyChange();
    return inserted;
}

void CCtrlEditORG::Backspace() {
    if (IsReadOnly()) return;
    // A selection is removed in place of a character, not in addition to one. DeleteSelection has
    // already notified by then, so the dialog can hear of one key press twice.
    if (!DeleteSelection() && m_nCaret > 0) {
        const std::int32_t n = StepBack(m_nCaret);
        m_nCaret -= n;
        EraseBytes(m_nCaret, n);
    }
    ScrollLeftToCaret();
    NotifyChange();
}

void CCtrlEditORG::CaretLeft(bool bShift) {
    const std::int32_t n = StepBack(m_nCaret);
    // An anchor is set only when the caret will really move, so Shift at the start of the text
    // creates no empty selection. Without Shift the selection is dropped and the caret still moves
    // one character.
    if (!bShift) m_nAnchor = -1;
    else if (m_nAnchor < 0 && n > 0) m_nAnchor = m_nCaret;
    m_nCaret -= n;
    ScrollLeftToCaret();
}

void CCtrlEditORG::CaretRight(bool bShift) {
    const std::int32_t n = StepForward(m_nCaret);
    if (!bShift) m_nAnchor = -1;
    else if (m_nAnchor < 0 && n > 0) m_nAnchor = m_nCaret;
    m_nCaret += n;
    ScrollRightToCaret();
}

void CCtrlEditORG::CaretHome(bool bShift) {
    if (bShift) {
        if (m_nAnchor < 0) m_nAnchor = m_nCaret;
        m_nCaret = 0;
        // Anchor and caret at the same place would be an empty selection, so it is turned back
        // into none.
        if (m_nAnchor == 0) m_nAnchor = -1;
    } else {
        m_nCaret = 0;
        m_nAnchor = -1;
    }
    ScrollLeftToCaret();
}

void CCtrlEditORG::CaretEnd(bool bShift) {
    const std::int32_t len = GetLength();
    if (bShift) {
        if (m_nAnchor < 0) m_nAnchor = m_nCaret;
        m_nCaret = len;
        if (m_nAnchor == m_nCaret) m_nAnchor = -1;
    } else {
        m_nCaret = len;
        m_nAnchor = -1;
    }
    ScrollRightToCaret();
}

void CCtrlEditORG::DeleteKey(bool bShift) {
    if (IsReadOnly()) return;
    if (bShift) {
        Cut();
        return;
    }
    if (DeleteSelection()) return;
    if (m_nCaret < GetLength()) {
        // If only one byte is left, the count of 2 runs past the end and the erase stops there.
        // The caret keeps its place because the bytes removed lie after it.
        const std::int32_t n = IsHighByte(GetText()[static_cast<std::size_t>(m_nCaret)]) ? 2 : 1;
        EraseBytes(m_nCaret, n);
        NotifyChange();
    }
}

void CCtrlEditORG::InsertKey(bool bShift) {
    if (bShift) Paste();
}

// Selects everything and lets DeleteSelection do the work, including the notification. An empty
// text has its anchor reset first, so nothing is sent. The read-only style is not consulted, so
// program code can empty such a field.
void CCtrlEditORG::Clear() {
    m_nAnchor = 0;
    m_nCaret = GetLength();
    if (GetLength() == 0) m_nAnchor = -1;
    DeleteSelection();
}

void CCtrlEditORG::Copy() {
    if (IsReadOnly() || !(m_dwCtrlStyle & ES_CLIPBOARD)) return;
    // A masked field never hands its text to other programs.
    if (m_dwCtrlStyle & ES_PASSWORD) return;
    std::int32_t start, length;
    GetSelection(start, length);
    if (m_nAnchor < 0) return;
    plat::input::SetClipboardText(std::string_view(GetText()).substr(static_cast<std::size_t>(start),
                                                                     static_cast<std::size_t>(length)));
}

void CCtrlEditORG::Cut() {
    if (IsReadOnly() || !(m_dwCtrlStyle & ES_CLIPBOARD)) return;
    // These tests repeat those in Copy because Copy does not report a refusal. Without them a
    // masked text would be deleted without having reached the clipboard.
    if (m_dwCtrlStyle & ES_PASSWORD) return;
    Copy();
    DeleteSelection();
}

void CCtrlEditORG::Paste() {
    if (IsReadOnly() || !(m_dwCtrlStyle & ES_CLIPBOARD)) return;
    // This happens before the clipboard is read, so the selection is gone even when there is
    // nothing to paste.
    DeleteSelection();
    // One byte more than the field can hold is enough to refuse a text that does not fit.
    auto text = plat::input::GetClipboardText(static_cast<std::size_t>(std::max(m_nMaxLength, 0)) + 1);
    if (!text) return;
    // Drops whatever follows the first zero byte. With a limit of 10 up to 11 bytes were
    // requested, and a text of 11 is refused whole by InsertText, never shortened.
    text->resize(std::strlen(text->c_str()));
    InsertText(text->c_str(), true);
    ScrollRightToCaret();
}

void CCtrlEditORG::OnCompositionString(const std::string& s) {
    CInputMan* im = CInputMan::Instance();
    if (IsReadOnly()) {
        if (im) im->CancelComposition();
        return;
    }
    // The old composition is subtracted because it is about to be replaced. With a limit of 10, a
    // length of 9 and 4 of those composing, 6 new bytes give 11 and do not fit. The old
    // composition then stays as ordinary text, with the caret moved behind it.
    if (GetLength() - m_nCompLength + static_cast<std::int32_t>(s.size()) > m_nMaxLength) {
        m_nCaret += m_nCompLength;
        m_nCompLength = 0;
        if (im) im->CancelComposition();
    } else {
        EraseBytes(m_nCaret, m_nCompLength);
        // Must be zero before InsertText, which may delete a selection and scroll, and scrolling
        // reads this length. The new value is the number of bytes really inserted, since the
        // filter can drop some.
        m_nCompLength = 0;
        m_nCompLength = InsertText(s.c_str(), false);
    }
    ScrollRightToCaret();
    NotifyChange();
}

// Works like OnCompositionString, but the final text takes the composition's place with the caret
// behind it, and no composition remains.
void CCtrlEditORG::OnResultString(const std::string& s) {
    if (IsReadOnly()) return;
    CInputMan* im = CInputMan::Instance();
    if (GetLength() - m_nCompLength + static_cast<std::int32_t>(s.size()) > m_nMaxLength) {
        m_nCaret += m_nCompLength;
        m_nCompLength = 0;
        if (im) im->CancelComposition();
    } else {
        EraseBytes(m_nCaret, m_nCompLength);
        m_nCompLength = 0;
        InsertText(s.c_str(), true);
    }
    ScrollRightToCaret();
    NotifyChange();
}

void CCtrlEditORG::ResetClauses() {
    if (!IsReadOnly()) m_bClausesValid = 0;
}

// The byte count is clamped to the buffer so that a negative or too large answer cannot lead
// OnDraw outside it. The data counts as valid even when empty, and then no clause is underlined.
void CCtrlEditORG::ReadClauses(std::uint32_t kind) {
    m_nClauseBytes = 0;
    if (CInputMan::HasInstance())
        m_nClauseBytes = std::clamp(CInputMan::Instance()->GetCompositionData(kind, m_clauses, sizeof m_clauses), 0,
                                    static_cast<std::int32_t>(sizeof m_clauses));
    m_bClausesValid = 1;
}

void CCtrlEditORG::ScrollRightToCaret() {
    std::int32_t c = m_nCaret;
    if (m_nCompLength > 0) {
        const std::int32_t p = ImeCursor();
        // The view follows the input method's cursor inside the composition. A cursor of 0 without
        // clause data means following the composition's end instead.
        if (p >= 1 && p <= m_nCompLength) c += p;
        else if (p == 0 && !m_bClausesValid) c += m_nCompLength;
    }
    const std::int32_t w = m_nVisibleWidth;
    if (c > m_nFirstVisible && TextWidth(m_nFirstVisible, c) >= w) {
        // Scrolls further than needed so that the view does not jump at each key. In a field 90
        // pixels wide, reaching 90 drops characters on the left until less than 60 remain before
        // the caret.
        while (m_nFirstVisible < c && TextWidth(m_nFirstVisible, c) >= 2 * w / 3) {
            const std::int32_t n = StepForward(m_nFirstVisible);
            if (n == 0) break;
            m_nFirstVisible += n;
        }
    }
}

void CCtrlEditORG::ScrollLeftToCaret() {
    std::int32_t c = m_nCaret;
    if (m_nCompLength > 0) {
        const std::int32_t p = ImeCursor();
        if (p >= 0 && p <= m_nCompLength) c += p;
    }
    const std::int32_t w = m_nVisibleWidth;
    if (c <= m_nFirstVisible && m_nFirstVisible >= 1) {
        // The mirror case: at 90 pixels it steps back until more than 30 pixels of text stand
        // before the caret, or the start of the text is reached.
        while (!(c > m_nFirstVisible && TextWidth(m_nFirstVisible, c) > w / 3) && m_nFirstVisible >= 1) {
            m_nFirstVisible -= StepBack(m_nFirstVisible);
        }
    }
    if (m_nFirstVisible < 0) m_nFirstVisible = 0;
}

void CCtrlEditORG::NotifyChange() {
    if (CDialogWnd* dlg = GetParentDialog()) dlg->OnEditChange(m_nCtrlId);
}

void CCtrlEditORG::OnSetFocus() {
    CCtrlWnd::OnSetFocus();
    m_nCaret = GetLength();
    // Selects the whole text on focus, so the next typed character replaces it. An empty text gets
    // no anchor.
    if (!IsReadOnly()) m_nAnchor = GetLength() > 0 ? 0 : -1;
    ScrollRightToCaret();
    if (CInputMan::HasInstance()) CInputMan::Instance()->SetFocusEdit(this);
}

void CCtrlEditORG::OnKillFocus() {
    // Another edit may already have registered itself, and its entry must not be cleared.
    if (CInputMan* im = CInputMan::Instance(); im && im->GetFocusEdit() == this) im->SetFocusEdit(nullptr);
    m_nAnchor = -1;
    if (IsReadOnly()) {
        m_nCaret = 0;
        m_nFirstVisible = 0;
    }
}

void CCtrlEditORG::OnDraw(CGraph& graph) {
    if (!IsEnabled()) return;
    const std::string& t = GetText();
    const int font = static_cast<int>(m_nFont);
    // The first visible position can be stale if the text has become shorter, and substr throws
    // for a position past the end.
    const std::int32_t fv = std::clamp(m_nFirstVisible, 0, static_cast<std::int32_t>(t.size()));
    const std::string shown = (m_dwCtrlStyle & ES_PASSWORD) ? std::string(t.size() - static_cast<std::size_t>(fv), '*')
                                                             : t.substr(static_cast<std::size_t>(fv));
    graph.DrawText(font, 1, 1, shown.c_str(), static_cast<int>(shown.size()), m_wColor, 0);

    // The width of a wide character serves as the height of the caret and the selection bar.
    const std::int32_t H = CFontMan::HasInstance() ? CFontMan::Instance()->GetWideCharWidth(font) : 0;
    std::int32_t start, length;
    GetSelection(start, length);
    if (m_nAnchor >= 0 && start + length > fv) {
        // Only the visible part is inverted: a selection from 2 to 8 in a view starting at 5 is
        // drawn from 5 to 8.
        const std::int32_t s = std::max(start, fv);
        graph.InvertRect(TextWidth(fv, s) + 1, 1, TextWidth(s, start + length), H);
    }

    if (!HasFocus()) return;
    auto widthTo = [&](std::int32_t pos) { return pos < fv ? 0 : TextWidth(fv, pos); };
    if (m_nCompLength == 0) {
        if (BlinkOn()) graph.InvertRect(TextWidth(fv, m_nCaret) + 1, 1, 2, H);
    } else if (m_bClausesValid) {
        // The clause data is read as 4-byte offsets into the composition, each closing one clause
        // and opening the next. Offsets 0, 4 and 10 underline bytes 0 to 4 and 4 to 10, with a gap
        // of two pixels before each line.
        const std::int32_t count = m_nClauseBytes / 4;
        auto clause = [&](std::int32_t i) {
            std::uint32_t v;
            // Copied through memcpy because the byte buffer need not be aligned for a 32-bit read.
            std::memcpy(&v, m_clauses + 4 * i, 4);
            return static_cast<std::int32_t>(v);
        };
        for (std::int32_t i = 0; i + 1 < count; ++i) {
            const std::int32_t b = clause(i), next = clause(i + 1);
            if (b >= m_nCompLength) continue;
            const std::int32_t x0 = widthTo(m_nCaret + b), x1 = widthTo(m_nCaret + next);
            if (x0 < x1) graph.InvertRect(x0 + 2, H, x1 - x0 - 2, 1);
        }
        const std::int32_t p = ImeCursor();
        if (p >= 0 && p <= m_nCompLength && BlinkOn()) graph.InvertRect(widthTo(m_nCaret + p), 1, 2, H);
    } else if (BlinkOn()) {
        // Without clause data the whole composition blinks as one block in place of the caret.
        const std::int32_t x0 = widthTo(m_nCaret), x1 = widthTo(m_nCaret + m_nCompLength);
        graph.InvertRect(x0 + 1, 1, x1 - x0, H);
    }
}

CCtrlTempChatEdit::~CCtrlTempChatEdit() = default;

void CCtrlTempChatEdit::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == plat::WM_KEYDOWN && GetLength() == 0 &&
        (wParam == plat::VK_UP || wParam == plat::VK_DOWN || wParam == plat::VK_SPACE)) {
        if (CDialogWnd* dlg = GetParentDialog()) dlg->OnKey(plat::WM_KEYDOWN, wParam, lParam);
        return;
    }
    if (msg == plat::WM_KEYDOWN && wParam == plat::VK_ESCAPE) {
        // Nothing may touch this object after Destroy, hence the immediate return.
        Destroy();
        return;
    }
    CCtrlWnd::OnKey(msg, wParam, lParam);
}

void CCtrlTempChatEdit::CaretLeft(bool bShift) {
    // The left arrow reaches the edit as a caret call, not as a key message, so a key message is
    // built for the dialog. The Shift state is not passed on.
    if (GetLength() == 0) {
        if (CDialogWnd* dlg = GetParentDialog()) dlg->OnKey(plat::WM_KEYDOWN, plat::VK_LEFT, 0);
        return;
    }
    CCtrlEditORG::CaretLeft(bShift);
}

void CCtrlTempChatEdit::CaretRight(bool bShift) {
    if (GetLength() == 0) {
        if (CDialogWnd* dlg = GetParentDialog()) dlg->OnKey(plat::WM_KEYDOWN, plat::VK_RIGHT, 0);
        return;
    }
    CCtrlEditORG::CaretRight(bShift);
}
