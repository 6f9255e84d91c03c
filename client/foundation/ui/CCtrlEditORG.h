// The single-line text entry: text in the window name (CP949 bytes), a byte caret and
// selection anchor, horizontal scrolling, a per-byte input filter, a maximum length, and the
// input method's composition standing in the text at the caret while it is typed.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlWnd.h"

// Edit control style flags.
inline constexpr std::uint32_t ES_PASSWORD = 0x100;
inline constexpr std::uint32_t ES_CLIPBOARD = 0x200;
inline constexpr std::uint32_t ES_ASCII = 0x400;
inline constexpr std::uint32_t ES_DIGITS = 0x800;
inline constexpr std::uint32_t ES_READONLY = 0x1000;

// The edit creation record; its name is the initial text.
struct CEditDesc : CCtrlDesc {
    std::uint32_t nMaxLength = 255;
    // Parent null, style 18, control style 513, control id 0, font 0, the default text
    // colours, maximum length 255.
    void SetDefaults();
};

class CCtrlEditORG : public CCtrlWnd {
public:
    static constexpr std::size_t kClauseBufferSize = 1024;

    CCtrlEditORG();
    ~CCtrlEditORG() override;

    // A password edit's text never reaches a trace: it dumps as many '*' as it holds bytes.
    void Dump(CDebugOutput& out) const override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    void OnDraw(CGraph& graph) override;

    virtual std::uint32_t CreateEdit(const CEditDesc& desc);
    virtual bool IsPrintable(char c);
    virtual void Backspace();
    virtual void CaretLeft(bool bShift);
    virtual void CaretRight(bool bShift);
    virtual void CaretHome(bool bShift);
    virtual void CaretEnd(bool bShift);
    virtual void DeleteKey(bool bShift);
    virtual void InsertKey(bool bShift);
    virtual void OnEnterKey() {}
    virtual void OnUpKey(bool /*bShift*/) {}
    virtual void OnDownKey(bool /*bShift*/) {}
    virtual void ClearClauses() { m_bClausesValid = 0; }
    virtual void OnCompositionString(const std::string& s);
    virtual void OnResultString(const std::string& s);
    virtual void ResetClauses();
    virtual void ReadClauses(std::uint32_t kind);
    virtual void SetCharFilter(std::uint8_t byte, std::uint32_t bRefuse) { m_filter[byte] = bRefuse; }
    // Returns the bytes inserted.
    virtual std::int32_t InsertText(const char* pszText, bool bMoveCaret);
    virtual void Clear();
    virtual void ScrollRightToCaret();
    virtual void ScrollLeftToCaret();
    virtual void NotifyChange();
    virtual bool IsMultiLine() { return false; }

    void GetSelection(std::int32_t& start, std::int32_t& length) const;
    bool DeleteSelection();
    void Copy();
    void Cut();
    void Paste();
    std::int32_t TextWidth(std::int32_t from, std::int32_t to) const;

    const std::string& GetText() const { return GetName(); }
    std::int32_t GetLength() const { return GetNameLength(); }
    std::int32_t GetCaret() const { return m_nCaret; }
    std::int32_t GetAnchor() const { return m_nAnchor; }
    std::int32_t GetFirstVisible() const { return m_nFirstVisible; }
    std::int32_t GetCompositionLength() const { return m_nCompLength; }
    std::int32_t GetMaxLength() const { return m_nMaxLength; }
    bool IsReadOnly() const { return (m_dwCtrlStyle & ES_READONLY) != 0; }
    // Password, ASCII-only and digits-only edits are typed without the input method.
    bool WantsPlainInput() const { return (m_dwCtrlStyle & (ES_PASSWORD | ES_ASCII | ES_DIGITS)) != 0; }

    // Test and dump output: the text, with a password edit's bytes masked.
    std::string GetTraceText() const;

protected:
    // Size of the character before / at a byte position (1 or 2; 0 at the ends).
    std::int32_t StepBack(std::int32_t pos) const;
    std::int32_t StepForward(std::int32_t pos) const;
    void EraseBytes(std::int32_t pos, std::int32_t count);
    std::int32_t ImeCursor() const;

    std::int32_t m_nMaxLength = 0;
    std::int32_t m_nFirstVisible = 0;
    std::int32_t m_nVisibleWidth = 0;
    std::uint32_t m_filter[256] = {};
    std::int32_t m_nCompLength = 0;
    std::uint8_t m_clauses[kClauseBufferSize] = {};
    std::int32_t m_nClauseBytes = 0;
    std::uint32_t m_bClausesValid = 0;
    std::int32_t m_nAnchor = -1;
    std::int32_t m_nCaret = 0;
};

// The chat line: arrows and the space bar go to the dialog while the line is empty; Escape
// closes it.
class CCtrlTempChatEdit : public CCtrlEditORG {
public:
    ~CCtrlTempChatEdit() override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    void CaretLeft(bool bShift) override;
    void CaretRight(bool bShift) override;
};
