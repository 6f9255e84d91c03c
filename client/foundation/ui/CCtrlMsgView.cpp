/*
 * Breaks text into display lines by pixel width, keeps them as a bounded history and draws the
 * part that the scroll position selects. AddText gathers characters into a run, hands it to
 * AppendRun when the line is full and calls NewLine, which drops the oldest line at the limit and
 * keeps the scroll range in step. These steps share m_nCurrentLine, the index of the line being
 * filled, which is -1 before the first one. A second class wraps a notice in one go, places it on
 * the screen and draws it for a limited time, without a history.
 */
#include "CCtrlMsgView.h"

#include <algorithm>
#include <cstring>

#include "CDataI16.h"
#include "CFontMan.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainSystem.h"
#include "plat/clock.h"

namespace {

// The cast matters where char is signed: a byte such as 0x81 would be negative there and fail the
// comparison.
bool IsHighByte(char c) { return static_cast<std::uint8_t>(c) >= 0x80; }

std::int32_t TextLength(const char* p, std::int32_t n) {
    return n < 0 ? static_cast<std::int32_t>(std::strlen(p)) : n;
}

// Bytes of the character at i: two from a lead byte when its trail byte is there.
std::int32_t CharBytes(const char* p, std::int32_t i, std::int32_t n) {
    return IsHighByte(p[i]) && i + 1 < n ? 2 : 1;
}

int FontWidth(std::uint32_t nFont, bool bWide) {
    if (!CFontMan::HasInstance()) return 0;
    const int f = static_cast<int>(nFont);
    return bWide ? CFontMan::Instance()->GetWideCharWidth(f) : CFontMan::Instance()->GetCharWidth(f);
}

int RunWidth(const MsgRun& r) {
    if (!CFontMan::HasInstance() || r.strText.empty()) return 0;
    return CFontMan::Instance()->GetTextWidth(r.strText.data(), static_cast<int>(r.strText.size()),
                                              static_cast<int>(r.nFont));
}

}  // namespace

CMsgViewDesc::CMsgViewDesc() {
    dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
    dwCtrlStyle = CS_FORWARD_KEYS;
    nCtrlId = 0;
    nFont = 0;
    wColor = g_wDefaultTextColor;
    wColor2 = g_wDefaultTextColor2;
}

CCtrlMsgView::CCtrlMsgView() = default;
CCtrlMsgView::~CCtrlMsgView() = default;

std::int32_t CCtrlMsgView::LineHeight() const { return FontWidth(m_nFont, true); }

std::int32_t CCtrlMsgView::CharWidth(bool bWide) const { return FontWidth(m_nFont, bWide); }

std::uint32_t CCtrlMsgView::CreateMsgView(const CMsgViewDesc& desc) {
    m_rcScrollBar = desc.rcScrollBar;
    m_pszScrollPrefix = desc.pszScrollPrefix ? desc.pszScrollPrefix : "";
    CMsgViewDesc d = desc;
    // Grows the box by one pixel on each side. AddText and CountLines take those two pixels off
    // the width again.
    d.x = desc.x - 1;
    d.y = desc.y - 1;
    d.nWidth = desc.nWidth + 2;
    d.nHeight = desc.nHeight + 2;
    CCtrlWnd::CreateControl(d);
    // Has to follow creation, because m_nVisibleLines gets its value in OnCreate.
    m_scrollBar.m_nPageSize = m_nVisibleLines;
    return 1;
}

void CCtrlMsgView::OnCreate() {
    const std::int32_t H = LineHeight();
    // A line takes H + 1 pixels: a height of 102 with H = 12 gives 101 / 13 = 7 lines. The lower
    // bound keeps a box without height at 0.
    m_nVisibleLines = std::max((m_rcScreen.height - 1) / (H + 1), 0);
    if (m_dwCtrlStyle & MVS_SCROLLBAR) {
        CCtrlDesc sd;
        sd.strName = "Vertical Scroll";
        sd.x = m_rcScrollBar.x;
        sd.y = m_rcScrollBar.y;
        sd.nWidth = m_rcScrollBar.width;
        sd.nHeight = m_rcScrollBar.height;
        // The bar is a child of the view's parent, not of the view, so OnDestroy and ShowWindow
        // have to handle it themselves.
        sd.pParent = m_pParent;
        sd.dwStyle = WS_CHILD_WND | WS_FOCUSABLE;
        sd.dwCtrlStyle = CS_FORWARD_KEYS;
        sd.nCtrlId = m_nCtrlId + 100;
        sd.nFont = 0;
        sd.wColor = g_wDefaultTextColor;
        sd.wColor2 = g_wDefaultTextColor2;
        // Must be set before CreateControl, since the bar's OnCreate builds its image names from
        // the prefix.
        m_scrollBar.m_pszImagePrefix = m_pszScrollPrefix;
        m_scrollBar.CreateControl(sd);
        // With a scroll bar the history holds ten pages, so 7 visible lines keep 70.
        m_nMaxLines = 10 * m_nVisibleLines;
    } else {
        m_nMaxLines = m_nVisibleLines;
    }
    // The window's name serves as the first text; an empty name adds no line.
    const std::string initial = GetName();
    AddText(initial.c_str(), -1, m_nFont, m_wColor, m_wColor2);
}

void CCtrlMsgView::OnDestroy() {
    if (m_scrollBar.IsCreated()) m_scrollBar.Destroy();
}

void CCtrlMsgView::EnsureCurrentLine() {
    while (static_cast<std::int32_t>(m_lines.size()) <= m_nCurrentLine) m_lines.push_back(MsgLine{{}, 0, plat::TickCount()});
}

// Moves the run's text to the current line but leaves its font and colours, so AddText can go on
// filling the same run. Needs m_nCurrentLine to be 0 or more. The time stamp is renewed here, so a
// line's expiry counts from its last append.
void CCtrlMsgView::AppendRun(MsgRun& run) {
    EnsureCurrentLine();
    MsgLine& line = m_lines[static_cast<std::size_t>(m_nCurrentLine)];
    line.nWidth += RunWidth(run);
    line.dwTime = plat::TickCount();
    line.runs.push_back(run);
    run.strText.clear();
}

void CCtrlMsgView::AddText(const char* pszText, std::int32_t nLength, std::uint32_t nFont, std::uint16_t wColor,
                           std::uint16_t wColor2) {
    if (!pszText) return;
    const std::int32_t n = TextLength(pszText, nLength);
    MsgRun r{std::string(), nFont, wColor, wColor2};
    if (n != 0 && m_nCurrentLine == -1) NewLine();
    const std::int32_t room = m_rcScreen.width - 2;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t nb = CharBytes(pszText, i, n);
        const char c = pszText[i];
        const std::int32_t cw = CharWidth(nb == 2);
        EnsureCurrentLine();
        if (c == '\r') {
            i += nb;
            continue;
        }
        // Looked up afresh for each character and not used after NewLine, which may remove the
        // line it refers to.
        const MsgLine& line = m_lines[static_cast<std::size_t>(m_nCurrentLine)];
        std::size_t lineBytes = r.strText.size();
        for (const MsgRun& run : line.runs) lineBytes += run.strText.size();
        // Stored runs, the pending run and this character must fit together: with room 100, a line
        // of 30, a run of 60 and a character of 12 make 102 and break. The + 2 reserves space for
        // a two-byte character.
        if (c == '\n' || room < RunWidth(r) + line.nWidth + cw || lineBytes + 2 > kMaxLineBytes) {
            // The pending run goes to the old line before NewLine moves on; the character that did
            // not fit starts the next run. At a newline the run may be empty, and OnDraw skips
            // such runs.
            AppendRun(r);
            if (c != '\n') r.strText.append(pszText + i, static_cast<std::size_t>(nb));
            NewLine();
        } else {
            r.strText.append(pszText + i, static_cast<std::size_t>(nb));
        }
        i += nb;
    }
    if (!r.strText.empty()) AppendRun(r);
}

void CCtrlMsgView::NewLine() {
    ++m_nCurrentLine;
    const bool keepAll = (m_dwCtrlStyle & MVS_KEEP_ALL) != 0;
    // A view that keeps everything is still bounded: past kMaxKeptLines the oldest line goes.
    const std::int32_t limit = keepAll ? kMaxKeptLines : m_nMaxLines;
    // Removing the front line shifts the indexes, so the current one steps back: with a limit of
    // 70 it goes from 69 to 70 and returns to 69.
    if (m_nCurrentLine >= limit && limit > 0) {
        if (!m_lines.empty()) m_lines.pop_front();
        --m_nCurrentLine;
    } else if (m_nCurrentLine >= limit) {
        m_nCurrentLine = 0;  // a view too small for one line keeps the one it shows
        m_lines.clear();
    }
    if (HasScrollBar()) {
        // Does not count the line just opened, which EnsureCurrentLine adds with the next
        // character.
        const std::int32_t n = static_cast<std::int32_t>(m_lines.size());
        const std::int32_t V = m_nVisibleLines;
        if (n > V) {
            // Follows new text only if the bar stood at its previous end. With V = 7 and n going
            // from 9 to 10, the old last position is 2, so 2 or more moves on to 3, while a reader
            // further up stays put. Read before SetRange, which can change the position.
            const bool atEnd = m_scrollBar.m_nPos >= n - V - 1;
            m_scrollBar.SetRange(n - V + 1);
            if (atEnd) m_scrollBar.SetPos(n - V);
        }
    }
}

// Measures without storing anything. Counting starts at 1, so null or empty text gives 1 and a
// trailing newline adds a line.
std::int32_t CCtrlMsgView::CountLines(const char* pszText, std::int32_t nLength) const {
    if (!pszText) return 1;
    const std::int32_t n = TextLength(pszText, nLength);
    if (n < 1) return 1;
    const std::int32_t room = m_rcScreen.width - 2;
    std::int32_t lines = 1, w = 0;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t nb = CharBytes(pszText, i, n);
        const std::int32_t cw = CharWidth(nb == 2);
        if (pszText[i] == '\n') {
            ++lines;
            w = 0;
            i += nb;
            continue;
        }
        w += cw;
        if (w > room) {
            ++lines;
            w = 0;
            // Without this step the character would overflow each new line again and the loop
            // would never end.
            if (cw > room) {  // a character wider than the view takes a line of its own
                i += nb;
                w = 0;
            }
            continue;  // measured again on the new line
        }
        i += nb;
    }
    return lines;
}

void CCtrlMsgView::ShowWindow(bool bShow) {
    Show(bShow);
    m_scrollBar.Show(bShow);
}

void CCtrlMsgView::OnIdle() {
    if (!(m_dwCtrlStyle & MVS_EXPIRE)) return;
    const std::uint32_t now = plat::TickCount();
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        // Unsigned subtraction stays right when the tick counter wraps around to zero.
        if (now - it->dwTime >= kExpireMs) {
            it = m_lines.erase(it);
            // Keeps the index on the same line after the erase. Once it reaches -1, the next
            // AddText opens a first line again.
            --m_nCurrentLine;
        } else {
            ++it;
        }
    }
    if (m_nCurrentLine < -1) m_nCurrentLine = -1;
}

void CCtrlMsgView::OnDraw(CGraph& graph) {
    const std::int32_t H = LineHeight();
    const std::int32_t V = m_nVisibleLines;
    const std::int32_t n = static_cast<std::int32_t>(m_lines.size());
    const std::int32_t first = HasScrollBar() ? m_scrollBar.m_nPos : 0;
    std::int32_t y = 0;
    // Pushes a short history to the bottom: V = 7, n = 3 and H = 12 start at y = 13 * 4 = 52.
    if ((m_dwCtrlStyle & MVS_BOTTOM) && n < V) y = (H + 1) * (V - n);
    for (std::int32_t i = first; i < first + V && i < n; ++i) {
        if (i < 0) continue;
        std::int32_t x = 0;
        for (const MsgRun& r : m_lines[static_cast<std::size_t>(i)].runs) {
            if (r.strText.empty()) continue;
            graph.DrawText(static_cast<int>(r.nFont), x, y + 1, r.strText.c_str(), static_cast<int>(r.strText.size()),
                           r.wColor, r.wColor2);
            x += RunWidth(r);
        }
        y += H + 1;
    }
}

// --- operator notice --------------------------------------------------------------------------

CAdminMsgView::CAdminMsgView() : m_wColor(g_wDefaultTextColor2), m_wColor2(g_wDefaultTextColor) {
    if (CImageLib::HasInstance()) m_pBalloon = CImageLib::Instance()->GetImage("Game/ChatBalloon", 1, 0, 0);
}

CAdminMsgView::~CAdminMsgView() = default;

void CAdminMsgView::SetPos(std::int32_t x, std::int32_t y) {
    m_nX = x;
    m_nY = y;
}

void CAdminMsgView::Show(const char* pszText, std::int32_t nLength, std::uint32_t nFont, std::uint16_t wColor,
                         std::uint16_t wColor2) {
    m_lines.clear();
    m_nFont = nFont;
    m_wColor = wColor;
    m_wColor2 = wColor2;
    // The wrap width counts in single-byte characters: 60 of them at 6 pixels make 360.
    m_nWrapWidth = FontWidth(nFont, false) * m_nWrapFactor;
    auto textWidth = [&](const std::string& s) {
        return CFontMan::HasInstance() && !s.empty()
                   ? CFontMan::Instance()->GetTextWidth(s.data(), static_cast<int>(s.size()), static_cast<int>(nFont))
                   : 0;
    };
    if (pszText) {
        const std::int32_t n = TextLength(pszText, nLength);
        std::string line;
        for (std::int32_t i = 0; i < n && m_lines.size() < kMaxLines;) {
            const std::int32_t nb = CharBytes(pszText, i, n);
            const char c = pszText[i];
            // Advances before the tests so that each continue below moves on; the append therefore
            // reads from i - nb.
            i += nb;
            if (c == '\r') continue;
            const std::int32_t cw = FontWidth(nFont, nb == 2);
            // Breaks fall between characters, not words. Text beyond kMaxLines lines is dropped.
            if (c == '\n' || textWidth(line) + cw > m_nWrapWidth || line.size() + 2 > kMaxLineBytes) {
                m_lines.push_back(line);
                line.clear();
            }
            if (c == '\n') continue;
            // Spaces at the start of a line are dropped, so a wrapped line does not begin with the
            // gap it broke at.
            if (c == ' ' && line.empty()) continue;
            line.append(pszText + i - nb, static_cast<std::size_t>(nb));
        }
        if (!line.empty() && m_lines.size() < kMaxLines) m_lines.push_back(line);
    }
    const std::int32_t H = FontWidth(nFont, true);
    m_nHeight = (H + 1) * static_cast<std::int32_t>(m_lines.size());
    if (m_lines.size() > 1) m_nWidth = m_nWrapWidth;
    else if (m_lines.size() == 1) m_nWidth = textWidth(m_lines[0]);
    else m_nWidth = 0;
    // The 150 shifts the notice 75 pixels left of centre: a width of 360 on a screen of 800 gives
    // x = 145.
    SetPos((CMainSystem::ScreenWidth() - m_nWidth - 150) / 2, (CMainSystem::ScreenHeight() - m_nHeight) / 2);
    m_dwShowTime = plat::TickCount();
}

void CAdminMsgView::Draw(CGraph& graph) {
    // The lines stay stored after the time runs out; only drawing stops, until Show restarts the
    // clock.
    if (m_lines.empty() || plat::TickCount() - m_dwShowTime >= m_dwDisplayTime) return;
    const std::int32_t H = FontWidth(m_nFont, true);
    graph.DrawImageFrame(m_nX, m_nY, m_pBalloon, 0);
    for (std::size_t k = 0; k < m_lines.size(); ++k)
        graph.DrawText(static_cast<int>(m_nFont), m_nX, m_nY + static_cast<int>(k) * (H + 1),
                       m_lines[k].c_str(), static_cast<int>(m_lines[k].size()), m_wColor, m_wColor2);
}
