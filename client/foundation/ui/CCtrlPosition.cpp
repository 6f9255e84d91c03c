/*
 * Runs a scroll bar whose state is a position from 0 to m_nRange - 1 and a thumb rectangle that
 * mirrors it. OnCreate loads the images and lays out the parts from their sizes, so it comes
 * before any use of the mouse. Arrows, paging and SetRange go through SetPos, which clamps the
 * position and places the thumb; a drag works the other way and derives the position from the
 * thumb. OnIdle repeats a held arrow. With a range below 2 there is nothing to scroll, and the
 * thumb is not drawn.
 */
#include "CCtrlPosition.h"

#include <algorithm>
#include <cstdio>

#include "CDataI16.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainSystem.h"
#include "plat/clock.h"
#include "plat/winmsg.h"

namespace {

constexpr std::uint32_t kRepeatDelayMs = 500;

// A missing image or one without frames measures 0 by 0, so the layout still works out, with an
// empty part.
void FrameSize(const CDataI16* img, std::int32_t& w, std::int32_t& h) {
    w = h = 0;
    if (!img || img->GetFrameCount() < 1) return;
    const I16Frame& f = img->GetFrame(0);
    w = f.nRight - f.nLeft;
    h = f.nBottom - f.nTop;
}

CDataI16* LoadBarImage(const char* pszFormat, const char* pszPrefix) {
    if (!CImageLib::HasInstance()) return nullptr;
    char name[256];
    // The format must hold exactly one %s. A name too long for the buffer is cut, not overrun.
    std::snprintf(name, sizeof name, pszFormat, pszPrefix ? pszPrefix : "");
    return CImageLib::Instance()->GetImage(name, 0, 0, 0);
}

}  // namespace

CCtrlPosition::CCtrlPosition() = default;
CCtrlPosition::~CCtrlPosition() = default;

void CCtrlPosition::OnCreate() {
    m_bVertical = (m_dwCtrlStyle & PS_HORIZONTAL) ? 0 : 1;
    if (m_bVertical) {
        m_pFirstImage = LoadBarImage("Etc/%sVScroll_BtUp", m_pszImagePrefix);
        m_pSecondImage = LoadBarImage("Etc/%sVScroll_BtDown", m_pszImagePrefix);
        m_pThumbImage = LoadBarImage("Etc/%sVScroll_Ball", m_pszImagePrefix);
    } else {
        m_pFirstImage = LoadBarImage("Etc/%sHScroll_BtLeft", m_pszImagePrefix);
        m_pSecondImage = LoadBarImage("Etc/%sHScroll_BtRight", m_pszImagePrefix);
        m_pThumbImage = LoadBarImage("Etc/%sHScroll_Ball", m_pszImagePrefix);
    }
    const std::int32_t W = m_rcScreen.width, H = m_rcScreen.height;
    std::int32_t fw, fh, sw, sh;
    FrameSize(m_pFirstImage, fw, fh);
    FrameSize(m_pSecondImage, sw, sh);
    if (!m_bVertical) {
        m_rcFirst = CRect{0, 0, fw, fh};
        m_rcSecond = CRect{W - sw, 0, sw, sh};
    } else {
        m_rcFirst = CRect{0, 0, fw, fh};
        m_rcSecond = CRect{0, H - sh, sw, sh};
        // Page areas are laid out for the vertical bar only. These extents are provisional: a
        // button press fits them to the thumb.
        m_rcPageBack = CRect{0, fh, fw, fh};
        m_rcPageForward = CRect{0, H - sh, sw, H - sh};
    }
    // Comes after the rectangles, because the thumb's offset starts at the first arrow's extent.
    SetPos(0);
}

void CCtrlPosition::OnDestroy() {
    // Undoes the ShowPopup of a drag that is still going on when the bar is destroyed.
    if (CMainSystem* sys = CMainSystem::Instance()) sys->HidePopup(m_nId);
}

void CCtrlPosition::OnCaptureChanged(bool bCaptured) {
    if (!bCaptured) m_bDragging = 0;
}

std::int32_t CCtrlPosition::ThumbExtent() const {
    std::int32_t w, h;
    FrameSize(m_pThumbImage, w, h);
    return m_bVertical ? h : w;
}

// Counts the offsets the thumb can take: a bar of 100 with a thumb and arrows of 12 each gives 100
// - 36 + 1 = 65, from 12 to 76.
std::int32_t CCtrlPosition::GetTrackLength() const {
    return BarExtent() - ThumbExtent() - FirstExtent() - SecondExtent() + 1;
}

std::int32_t CCtrlPosition::GetThumbOffset(std::int32_t p) const {
    const std::int32_t A = FirstExtent();
    const std::int32_t L = GetTrackLength();
    if (m_nRange < 2) return A;
    // The last position is set apart because the formula would overshoot by one pixel. With A =
    // 12, L = 65 and a range of 5, position 2 gives 12 + 130 / 4 = 44, but position 4 would give
    // 77 instead of 76.
    if (p == m_nRange - 1) return A + L - 1;
    return A + (L * p) / (m_nRange - 1);
}

void CCtrlPosition::SetPos(std::int32_t p) {
    if (m_nRange < 2) p = 0;
    else p = std::clamp(p, 0, m_nRange - 1);
    m_nPos = p;
    std::int32_t tw, th;
    FrameSize(m_pThumbImage, tw, th);
    const std::int32_t off = GetThumbOffset(p);
    m_rcThumb = m_bVertical ? CRect{0, off, tw, th} : CRect{off, 0, tw, th};
}

// Clamps the old position to the new range and re-places the thumb. During a drag it then replays
// a mouse move at the cursor, in bar coordinates, so the thumb stays under the mouse.
void CCtrlPosition::SetRange(std::int32_t n) {
    m_nRange = n;
    SetPos(m_nPos);
    if (n < 2) {
        m_bDragging = 0;
        m_bFirstHeld = 0;
        m_bSecondHeld = 0;
    } else if (m_bDragging) {
        CPoint pt;
        if (CMainSystem* sys = CMainSystem::Instance()) sys->GetCursorPos(pt);
        OnMouse(plat::WM_MOUSEMOVE, pt.x - m_rcScreen.x, pt.y - m_rcScreen.y, 0);
    }
}

std::int32_t CCtrlPosition::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t) {
    CMainSystem* sys = CMainSystem::Instance();
    switch (msg) {
        case plat::WM_LBUTTONDOWN: {
            if (WndRectContains(m_rcThumb, x, y) && m_nRange > 1) {
                m_bDragging = 1;
                if (sys) sys->ShowPopup(m_nId);
                // Remembers where the thumb was gripped, so that it does not jump to the cursor on
                // the first move.
                m_nDragX = x - m_rcThumb.x;
                m_nDragY = y - m_rcThumb.y;
            }
            // An arrow steps at once and starts the repeat delay. The break also gives arrows
            // precedence where a page area overlaps them.
            if (WndRectContains(m_rcFirst, x, y)) {
                m_bOverFirst = m_bFirstHeld = 1;
                m_dwPressTime = plat::TickCount();
                SetPos(m_nPos - 1);
                break;
            }
            if (WndRectContains(m_rcSecond, x, y)) {
                m_bOverSecond = m_bSecondHeld = 1;
                m_dwPressTime = plat::TickCount();
                SetPos(m_nPos + 1);
                break;
            }
            // The track areas end where the thumb begins and begin after its last row, so a
            // press on the thumb's bottom row drags without paging as well.
            m_rcPageBack.height = m_rcThumb.y - m_rcPageBack.y;
            m_rcPageForward.y = m_rcThumb.y + m_rcThumb.height;
            // Pages by one less than the page size, so one line stays in view: position 20 with a
            // page of 7 goes to 14 or 26. SetPos clamps the upper end to m_nRange - 1.
            if (WndRectContains(m_rcPageBack, x, y)) SetPos(std::max(m_nPos - m_nPageSize + 1, 0));
            else if (WndRectContains(m_rcPageForward, x, y)) SetPos(std::min(m_nPos + m_nPageSize - 1, m_nRange));
            break;
        }
        case plat::WM_MOUSEMOVE:
            if (m_bDragging) {
                const std::int32_t A = FirstExtent();
                const std::int32_t L = GetTrackLength();
                if (L < 2) break;  // no room to move: the thumb stays, the position too
                std::int32_t t = m_bVertical ? y - m_nDragY : x - m_nDragX;
                t = std::clamp(t, A, A + L - 1);
                if (m_bVertical) m_rcThumb.y = t;
                else m_rcThumb.x = t;
                // Rounds (t - A) * (m_nRange - 1) / (L - 1) to the nearest position by adding half
                // the divisor, with everything doubled. With L = 65 and a range of 5, an offset of
                // 40 gives (64 + 320) / 128 = 3. The check on L above keeps the divisor from being
                // zero.
                const std::int64_t num = static_cast<std::int64_t>(L - 1) +
                                         2LL * (t - A) * static_cast<std::int64_t>(m_nRange - 1);
                // Written directly, not through SetPos, which would snap the thumb to the
                // position's own offset.
                m_nPos = static_cast<std::int32_t>(num / (2LL * L - 2));
            } else {
                const bool over1 = WndRectContains(m_rcFirst, x, y);
                const bool over2 = WndRectContains(m_rcSecond, x, y);
                // Sliding off an arrow ends its repeat; coming back only lights it up again.
                if (!over1) m_bFirstHeld = 0;
                if (!over2) m_bSecondHeld = 0;
                m_bOverFirst = over1;
                m_bOverSecond = over2;
            }
            break;
        case plat::WM_LBUTTONUP:
            if (m_bDragging) {
                m_bDragging = 0;
                if (sys) sys->HidePopup(m_nId);
            }
            m_bFirstHeld = m_bSecondHeld = 0;
            break;
        case WM_MOUSE_LEAVE:
            // A drag survives leaving the bar: m_bDragging is left alone here.
            m_bOverFirst = m_bOverSecond = m_bFirstHeld = m_bSecondHeld = 0;
            break;
        default:
            break;
    }
    return 0;
}

void CCtrlPosition::OnIdle() {
    if (m_nRange < 2) return;
    const std::uint32_t now = plat::TickCount();
    // The press time is not renewed, so after the delay each idle call moves one step.
    if (m_bFirstHeld && now - m_dwPressTime >= kRepeatDelayMs) SetPos(m_nPos - 1);
    else if (m_bSecondHeld && now - m_dwPressTime >= kRepeatDelayMs) SetPos(m_nPos + 1);
}

void CCtrlPosition::OnDraw(CGraph& graph) {
    if (m_nRange < 2) {
        graph.DrawImageFrame(m_rcFirst.x, m_rcFirst.y, m_pFirstImage, 2);
        graph.DrawImageFrame(m_rcSecond.x, m_rcSecond.y, m_pSecondImage, 2);
        return;
    }
    const CMainSystem* sys = CMainSystem::Instance();
    const bool bDown = sys && sys->IsLeftButtonDown();
    // Frame 1 is for an arrow under the mouse with the button down, 3 for one merely under it, 0
    // otherwise.
    auto frame = [bDown](std::uint32_t over) { return over ? (bDown ? 1 : 3) : 0; };
    graph.DrawImageFrame(m_rcFirst.x, m_rcFirst.y, m_pFirstImage, frame(m_bOverFirst));
    graph.DrawImageFrame(m_rcSecond.x, m_rcSecond.y, m_pSecondImage, frame(m_bOverSecond));
    graph.DrawImageFrame(m_rcThumb.x, m_rcThumb.y, m_pThumbImage, 0);
}
