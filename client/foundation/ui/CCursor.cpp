/*
 * Draws the client's own mouse pointer at the position the main system reports, and with auto-hide
 * on leaves it out once the pointer has rested for a second.
 */
#include "CCursor.h"

#include <cstdlib>

#include "CDataI16.h"
#include "CGraph.h"
#include "CMainSystem.h"
#include "plat/clock.h"

namespace {

constexpr std::uint32_t kAutoHideMs = 1000;

// The position seen last: one record shared by every cursor.
CPoint g_ptLastSeen;

}  // namespace

CCursor::CCursor(CDataI16* pImage) : m_pImage(pImage) {
    // A null image or one without frames leaves the size at 0 by 0.
    if (m_pImage && m_pImage->GetFrameCount() > 0) {
        const I16Frame& f = m_pImage->GetFrame(0);
        m_nWidth = f.nRight - f.nLeft;
        m_nHeight = f.nBottom - f.nTop;
    }
}

CCursor::~CCursor() = default;

void CCursor::ResetLastPosition() { g_ptLastSeen = CPoint{}; }

void CCursor::SetShape(std::int32_t nShape) {
    m_nShape = nShape;
    // Every shape but 1 selects frame 0, even -1, which Draw tests for itself.
    m_nFrame = nShape == 1 ? 1 : 0;
}

void CCursor::Draw(CGraph& graph) {
    if (!m_bShown || m_nShape == -1) return;
    CPoint pt;
    if (CMainSystem::HasInstance()) CMainSystem::Instance()->GetCursorPos(pt);
    const std::uint32_t now = plat::TickCount();
    // Only a changed position restarts the timer: after a move at 5000, auto-hide still draws at
    // 5999 and stops at 6000.
    if (pt.x != g_ptLastSeen.x || pt.y != g_ptLastSeen.y) {
        g_ptLastSeen = pt;
        m_dwLastMove = now;
    }
    // Absolute difference: a clock that wraps never hides the cursor for 49 days.
    const std::int64_t diff = std::llabs(static_cast<std::int64_t>(now) - static_cast<std::int64_t>(m_dwLastMove));
    if (m_bAutoHide && diff >= kAutoHideMs) return;
    graph.DrawImageFrame(pt.x, pt.y, m_pImage, m_nFrame);
}

void SetCursorShape(std::int32_t nShape) {
    if (CCursor* c = CCursor::Instance()) c->SetShape(nShape);
}
