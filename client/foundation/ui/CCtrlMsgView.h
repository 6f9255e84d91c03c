// The multi-line text control (chat, whispers, notices, help): text arrives in runs with a
// font and two colours, is broken into display lines by pixel width, kept as a bounded history
// that may expire, and shown from the line that the view's own scroll bar selects.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "CCtrlPosition.h"
#include "CCtrlWnd.h"

class CDataI16;

// Message-view control style flags.
inline constexpr std::uint32_t MVS_SCROLLBAR = 0x100000;
inline constexpr std::uint32_t MVS_KEEP_ALL = 0x200000;
inline constexpr std::uint32_t MVS_EXPIRE = 0x400000;
inline constexpr std::uint32_t MVS_BOTTOM = 0x800000;

// The message-view creation record.
struct CMsgViewDesc : CCtrlDesc {
    CRect rcScrollBar{};
    const char* pszScrollPrefix = "";
    CMsgViewDesc();
};

struct MsgRun {
    std::string strText;
    std::uint32_t nFont = 0;
    std::uint16_t wColor = 0;
    std::uint16_t wColor2 = 0;
};

struct MsgLine {
    std::vector<MsgRun> runs;
    std::int32_t nWidth = 0;
    std::uint32_t dwTime = 0;
};

class CCtrlMsgView : public CCtrlWnd {
public:
    // A view that keeps every line still stops at this many, dropping the oldest.
    static constexpr std::int32_t kMaxKeptLines = 5000;
    static constexpr std::uint32_t kExpireMs = 5000;
    // A display line never holds more bytes than this, whatever the font measures.
    static constexpr std::size_t kMaxLineBytes = 1024;

    CCtrlMsgView();
    ~CCtrlMsgView() override;

    void OnCreate() override;
    void OnDestroy() override;
    void OnIdle() override;
    void OnDraw(CGraph& graph) override;
    virtual std::uint32_t CreateMsgView(const CMsgViewDesc& desc);

    void AddText(const char* pszText, std::int32_t nLength, std::uint32_t nFont, std::uint16_t wColor,
                 std::uint16_t wColor2);
    void NewLine();
    std::int32_t CountLines(const char* pszText, std::int32_t nLength) const;
    void ShowWindow(bool bShow);

    const std::deque<MsgLine>& GetLines() const { return m_lines; }
    std::int32_t GetVisibleLines() const { return m_nVisibleLines; }
    std::int32_t GetCurrentLine() const { return m_nCurrentLine; }
    std::int32_t GetMaxLines() const { return m_nMaxLines; }
    CCtrlPosition& GetScrollBar() { return m_scrollBar; }
    bool HasScrollBar() const { return (m_dwCtrlStyle & MVS_SCROLLBAR) != 0; }

protected:
    std::int32_t LineHeight() const;  // H: the font's double-byte character width
    std::int32_t CharWidth(bool bWide) const;
    void AppendRun(MsgRun& run);
    void EnsureCurrentLine();

    CRect m_rcScrollBar{};
    std::int32_t m_nVisibleLines = 0;
    std::int32_t m_nCurrentLine = -1;
    std::int32_t m_nMaxLines = 0;
    std::deque<MsgLine> m_lines;
    CCtrlPosition m_scrollBar;
    const char* m_pszScrollPrefix = "";
};

// The word-wrapped operator notice that every stage keeps.
class CAdminMsgView {
public:
    static constexpr std::int32_t kWrapFactor = 60;
    static constexpr std::uint32_t kDisplayMs = 10000;
    static constexpr std::size_t kMaxLines = 64;
    static constexpr std::size_t kMaxLineBytes = 1024;

    CAdminMsgView();
    virtual ~CAdminMsgView();

    void Show(const char* pszText, std::int32_t nLength, std::uint32_t nFont, std::uint16_t wColor,
              std::uint16_t wColor2);
    void SetPos(std::int32_t x, std::int32_t y);
    // Draws the balloon and the lines during the display time after Show.
    void Draw(CGraph& graph);

    std::uint16_t m_wColor;
    std::uint16_t m_wColor2;
    std::uint32_t m_nFont = 0;
    std::vector<std::string> m_lines;
    std::int32_t m_nX = 0, m_nY = 0;
    std::int32_t m_nWidth = 0, m_nHeight = 0;
    std::int32_t m_nWrapWidth = 0;
    std::int32_t m_nWrapFactor = kWrapFactor;
    std::uint32_t m_dwShowTime = 0;
    std::uint32_t m_dwDisplayTime = kDisplayMs;
    CDataI16* m_pBalloon = nullptr;
};
