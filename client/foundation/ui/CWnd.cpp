/*
 * Keeps the tree of toolkit windows: placement, drawing, hit testing, default mouse handling,
 * focus stepping and teardown. Create takes a fresh id, registers the window, places it through
 * SetRect and links it into the parent's child list, whose order is also the drawing order. Each
 * window holds a local and a screen rectangle, and a move goes down the tree through
 * UpdatePosition. Focus, active, hover and modal windows are known to CMainSystem by id only, so
 * Destroy clears those references before it unregisters the window.
 */
#include "CWnd.h"

#include <algorithm>

#include "CCursor.h"
#include "CDataI16.h"
#include "CDialogWnd.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainSystem.h"
#include "plat/winmsg.h"

namespace {

// Process-wide: the first window gets id 1; ids are never reused.
std::uint32_t g_nNextWndId = 0;

}  // namespace

bool WndRectContains(const CRect& rc, std::int32_t x, std::int32_t y) {
    // Both edges are inclusive: x 5 with width 10 takes 5 to 14. A width or height of 0 contains
    // no point.
    return rc.x <= x && x <= rc.x + rc.width - 1 && rc.y <= y && y <= rc.y + rc.height - 1;
}

CWnd::CWnd() {
    const std::int32_t w = CMainSystem::ScreenWidth();
    const std::int32_t h = CMainSystem::ScreenHeight();
    // One screen of room on every side of the display: at 800 x 600 the bounds start at (-800,
    // -600) and span 2400 x 1800. MoveBy clamps to them.
    m_rcBounds = CRect{-w, -h, 3 * w, 3 * h};
}

// The destructor does not destroy: the owner calls Destroy (CDialogWnd's destructor does).
CWnd::~CWnd() = default;

void CWnd::GetImageFrame0(std::int32_t& w, std::int32_t& h, std::int32_t& hx, std::int32_t& hy) const {
    w = h = hx = hy = 0;
    if (!m_pImage || m_pImage->GetFrameCount() < 1) return;
    const I16Frame& f = m_pImage->GetFrame(0);
    // Right and bottom are exclusive edges: left 10 and right 50 give width 40.
    w = f.nRight - f.nLeft;
    h = f.nBottom - f.nTop;
    hx = f.nHotX;
    hy = f.nHotY;
}

std::uint32_t CWnd::Create(const CWndDesc& desc) {
    m_bCreated = 1;
    // Incremented before use, so 0 stays free to mean "no window", as HasFocus and IsActive rely
    // on.
    m_nId = ++g_nNextWndId;
    if (CMainSystem* sys = CMainSystem::Instance()) sys->RegisterWindow(this);
    m_bShown = 1;

    m_pImage = nullptr;
    if (!desc.strImage.empty() && CImageLib::HasInstance())
        m_pImage = CImageLib::Instance()->GetImage(desc.strImage.c_str(), 0, 0, 0);

    // Parent and image must both be set before SetRect, which reads the parent's rectangles and
    // the size and hot spot of the image's frame 0.
    m_pParent = desc.pParent;
    m_dwStyle = desc.dwStyle;
    SetRect(desc.x, desc.y, desc.nWidth, desc.nHeight);
    SetName(desc.strName.c_str());

    if (m_pParent) {
        auto& siblings = m_pParent->m_listChildren;
        // A child-style window goes in front of the first sibling without that style, so the other
        // siblings are drawn over it. Adding child C to A, B (children) and P (not a child) gives
        // A, B, C, P.
        if (m_dwStyle & WS_CHILD_WND) {
            auto it = std::find_if(siblings.begin(), siblings.end(),
                                   [](const CWnd* c) { return (c->m_dwStyle & WS_CHILD_WND) == 0; });
            siblings.insert(it, this);
        } else {
            siblings.push_back(this);
        }
    }
    // Called last, so an override finds the window registered, placed and linked to its parent.
    OnCreate();
    return 1;
}

void CWnd::SetRect(std::int32_t x, std::int32_t y, std::int32_t nWidth, std::int32_t nHeight) {
    constexpr std::int32_t M = WND_MARKER;
    m_rcLocal = CRect{x, y, nWidth, nHeight};
    m_rcScreen = m_rcLocal;
    if (m_pParent) {
        m_rcScreen.x += m_pParent->m_rcScreen.x;
        m_rcScreen.y += m_pParent->m_rcScreen.y;
    }

    // Without an image the marker cases use a 0 x 0 frame with its hot spot at (0, 0).
    std::int32_t fw, fh, hx, hy;
    GetImageFrame0(fw, fh, hx, hy);

    // Position given, size left to the image: the hot spot lands on the given point. With x 100
    // and a hot spot at 8 the window starts at 92.
    if (x != M && y != M && nWidth == M && nHeight == M) {
        m_rcLocal.x -= hx;
        m_rcScreen.x -= hx;
        m_rcLocal.y -= hy;
        m_rcScreen.y -= hy;
        m_rcLocal.width = m_rcScreen.width = fw;
        m_rcLocal.height = m_rcScreen.height = fh;
        return;
    }
    const bool bImageCentred = x == M && y == M && nWidth == M && nHeight == M;
    const bool bSizeCentred = x == M && y == M && nWidth != M && nHeight != M;
    if (!bImageCentred && !bSizeCentred) return;

    // The parent's size is enough here: centring works in coordinates relative to the parent, and
    // the parent's screen position is added at the end.
    const std::int32_t pw = m_pParent ? m_pParent->m_rcLocal.width : CMainSystem::ScreenWidth();
    const std::int32_t ph = m_pParent ? m_pParent->m_rcLocal.height : CMainSystem::ScreenHeight();
    if (bImageCentred) {
        m_rcLocal.width = fw;
        m_rcLocal.height = fh;
    }
    // A width of 200 in a parent 800 wide gives x 300, before the hot spot is taken off.
    m_rcLocal.x = (pw - m_rcLocal.width) / 2;
    m_rcLocal.y = (ph - m_rcLocal.height) / 2;

    // The screen rectangle is rebuilt from scratch, because the one computed at the top still
    // contains the marker as its position.
    m_rcScreen = m_rcLocal;
    m_rcLocal.x -= hx;
    m_rcScreen.x -= hx;
    m_rcLocal.y -= hy;
    m_rcScreen.y -= hy;
    if (m_pParent) {
        m_rcScreen.x += m_pParent->m_rcScreen.x;
        m_rcScreen.y += m_pParent->m_rcScreen.y;
    }
}

void CWnd::MoveBy(std::int32_t dx, std::int32_t dy) {
    m_rcScreen.x += dx;
    m_rcScreen.y += dy;
    if (m_rcScreen.x < m_rcBounds.x) m_rcScreen.x = m_rcBounds.x;
    if (m_rcScreen.y < m_rcBounds.y) m_rcScreen.y = m_rcBounds.y;
    // The last column of the window may not pass the last column of the bounds. With bounds at
    // -800, 2400 wide, and a window 200 wide, the largest x is 2400 - 200 - 800 = 1400. This check
    // runs after the left one, so it wins for a window wider than its bounds.
    if (m_rcScreen.x + m_rcScreen.width - 1 > m_rcBounds.x + m_rcBounds.width - 1)
        m_rcScreen.x = m_rcBounds.width - m_rcScreen.width + m_rcBounds.x;
    if (m_rcScreen.y + m_rcScreen.height - 1 > m_rcBounds.y + m_rcBounds.height - 1)
        m_rcScreen.y = m_rcBounds.height - m_rcScreen.height + m_rcBounds.y;
    // Derived only after clamping, so that the local rectangle matches where the window really
    // ended up.
    m_rcLocal = m_rcScreen;
    if (m_pParent) {
        m_rcLocal.x -= m_pParent->m_rcScreen.x;
        m_rcLocal.y -= m_pParent->m_rcScreen.y;
    }
    for (CWnd* c : m_listChildren) c->UpdatePosition();
}

void CWnd::MoveTo(std::int32_t x, std::int32_t y) {
    // Takes the screen position as given; the clamp to m_rcBounds that MoveBy applies is not made
    // here.
    m_rcScreen.x = x;
    m_rcScreen.y = y;
    m_rcLocal = m_rcScreen;
    for (CWnd* c : m_listChildren) c->UpdatePosition();
}

void CWnd::UpdatePosition() {
    if (m_pParent) {
        // The style decides which rectangle is kept and which is derived. A child with local x 10
        // goes to 310 when its parent moves to 300. The child style wins if both bits are set;
        // with neither bit both rectangles stay, but the walk still continues below.
        if (m_dwStyle & WS_CHILD_WND) {
            m_rcScreen = m_rcLocal;
            m_rcScreen.x += m_pParent->m_rcScreen.x;
            m_rcScreen.y += m_pParent->m_rcScreen.y;
        } else if (m_dwStyle & WS_SCREEN_ANCHORED) {
            m_rcLocal = m_rcScreen;
            m_rcLocal.x -= m_pParent->m_rcScreen.x;
            m_rcLocal.y -= m_pParent->m_rcScreen.y;
        }
    } else {
        m_rcScreen = m_rcLocal;
    }
    for (CWnd* c : m_listChildren) c->UpdatePosition();
}

void CWnd::Draw(CGraph& graph) {
    // Hides the whole subtree, since the children are drawn from here.
    if (!m_bShown) return;
    const CRect rcOld = graph.PushClipRect(m_rcScreen);
    if (m_pImage) {
        std::int32_t fw, fh, hx, hy;
        GetImageFrame0(fw, fh, hx, hy);
        graph.SetOrigin(hx, hy);
    }
    // Own content first, then the children from front to back of the list, so the last child ends
    // up on top.
    OnDraw(graph);
    // A copy: a child's drawing may not change the list, but a walk over a copy cannot break.
    const std::list<CWnd*> children = m_listChildren;
    for (CWnd* c : children) {
        if (c->m_dwStyle & WS_OWNER_DRAWN) continue;
        c->Draw(graph);
    }
    // Restored only after the children are done, so the next sibling starts with the caller's clip
    // rectangle.
    graph.SetClipRect(rcOld);
}

bool CWnd::HitTest(std::int32_t x, std::int32_t y) {
    // Without an image every point is a hit, even one outside the rectangle: the window's size is
    // not tested here.
    if (!m_pImage || m_pImage->GetFrameCount() < 1) return true;
    const I16Frame& f = m_pImage->GetFrame(0);
    const std::int32_t fw = f.nRight - f.nLeft;
    const std::int32_t fh = f.nBottom - f.nTop;
    if (x < 0 || y < 0 || x > fw - 1 || y > fh - 1) return false;
    GraphSurface* s = m_pImage->GetSurface();
    if (!s) return true;
    // From window coordinates to the frame's place within the image's surface.
    const std::int32_t sx = f.nLeft + x;
    const std::int32_t sy = f.nTop + y;
    if (sx < 0 || sy < 0 || sx >= s->Width() || sy >= s->Height()) return false;
    std::uint16_t* bits;
    int pitch;
    if (!s->Lock(bits, pitch)) return false;
    // The pitch is in bytes and a pixel takes two: pitch 1600, row 2, column 5 reads element 2 *
    // 800 + 5 = 1605. The pixel is copied out so the surface can be unlocked before the
    // comparison.
    const std::uint16_t px = bits[static_cast<std::size_t>(sy) * (pitch / 2) + sx];
    s->Unlock();
    // A pixel in the colour key is transparent and therefore a miss. The surface's own key goes
    // before the global one.
    return px != (s->HasColorKey() ? s->ColorKey() : g_wColorKey);
}

std::int32_t CWnd::OnMouse(std::uint32_t msg, std::int32_t, std::int32_t, std::uint32_t) {
    CMainSystem* sys = CMainSystem::Instance();
    if (msg == plat::WM_LBUTTONDOWN) {
        if (!sys) return 0;
        // A focusable window takes the focus and, unless it is a child, becomes active too. A
        // child that is not focusable activates its parent instead.
        if (m_dwStyle & WS_FOCUSABLE) {
            sys->SetFocusWindow(m_nId);
            if (!(m_dwStyle & WS_CHILD_WND)) sys->SetActiveWindow(m_nId);
        } else if ((m_dwStyle & WS_CHILD_WND) && m_pParent) {
            sys->SetActiveWindow(m_pParent->m_nId);
        }
    } else if (msg == WM_MOUSE_ENTER) {
        SetCursorShape(0);
    }
    return 0;
}

std::uint32_t CWnd::Destroy() {
    CMainSystem* sys = CMainSystem::Instance();
    // A window never created or already destroyed stops here, so a second Destroy returns 0 and
    // does not run OnDestroy again.
    if (!sys || !sys->IsRegistered(m_nId) || sys->FindWindow(m_nId) != this) return 0;
    // Runs while the children, the parent link and the registration are still in place.
    OnDestroy();

    // Takes the front child anew each round instead of iterating, because the body removes
    // entries. The removal happens even if the child's Destroy returned 0, so the loop ends.
    while (!m_listChildren.empty()) {
        CWnd* c = m_listChildren.front();
        c->m_pParent = nullptr;
        c->Destroy();
        // Destroy of a child without parent leaves the list alone: remove it here.
        m_listChildren.remove(c);
        auto* dlg = dynamic_cast<CDialogWnd*>(c);
        // Transient dialogs belong to the tree and are freed with it, after leaving the list so
        // that no dangling pointer remains there. Other children are only destroyed; their memory
        // stays with their owner.
        if (dlg && (dlg->GetDialogStyle() & DS_TRANSIENT)) delete dlg;
    }

    if (m_pParent) m_pParent->m_listChildren.remove(this);

    if (sys->GetFocusWnd() == m_nId) sys->ClearFocusId();
    if (sys->GetActiveWnd() == m_nId) sys->ClearActiveId();
    if (sys->GetHoverWnd() == m_nId) sys->ClearHoverId();
    if (sys->GetModalWnd() == m_nId) sys->SetModalWnd(0);
    // Done before UnregisterWindow, while the id can still be looked up.
    sys->HidePopup(m_nId);

    m_bCreated = 0;
    sys->UnregisterWindow(m_nId);
    return 1;
}

void CWnd::SetEnabled(bool bEnabled) {
    m_bEnabled = bEnabled ? 1 : 0;
    // Overwrites each child's own flag: enabling a parent also enables children that had been
    // disabled one by one.
    for (CWnd* c : m_listChildren) c->SetEnabled(bEnabled);
}

bool CWnd::HasFocus() const {
    const CMainSystem* sys = CMainSystem::Instance();
    // A window not yet created has id 0, which would otherwise match "nobody has the focus".
    return sys && m_nId != 0 && sys->GetFocusWnd() == m_nId;
}

bool CWnd::IsActive() const {
    const CMainSystem* sys = CMainSystem::Instance();
    return sys && m_nId != 0 && sys->GetActiveWnd() == m_nId;
}

bool CWnd::IsNonCapturingDialog() const {
    const auto* dlg = dynamic_cast<const CDialogWnd*>(this);
    return dlg && (dlg->GetDialogStyle() & DS_TRANSIENT) == 0;
}

bool CWnd::MoveChildToTop(CWnd* pChild) {
    auto it = std::find(m_listChildren.begin(), m_listChildren.end(), pChild);
    if (it == m_listChildren.end()) return false;
    // Relinks the existing node: moving A in A, B, C gives B, C, A.
    m_listChildren.splice(m_listChildren.end(), m_listChildren, it);
    return true;
}

void CWnd::FocusNextChild(bool bBackward) {
    CMainSystem* sys = CMainSystem::Instance();
    if (!sys || m_listChildren.empty()) return;
    const std::uint32_t f = sys->GetFocusWnd();
    auto eligible = [](const CWnd* c) { return (c->m_dwStyle & WS_FOCUSABLE) && c->m_bEnabled; };

    // When this window itself has the focus, the first eligible child gets it, whichever direction
    // was asked for.
    if (f == m_nId) {
        for (CWnd* c : m_listChildren) {
            if (eligible(c)) {
                sys->SetFocusWindow(c->m_nId);
                return;
            }
        }
        return;
    }

    // Walk from f's place (the end when f is no child), wrapping around at most once.
    std::vector<CWnd*> v(m_listChildren.begin(), m_listChildren.end());
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(v.size());
    // If no child has the focus, forward stepping wraps to the first child and backward stepping
    // starts at the last.
    std::ptrdiff_t pos = n;  // "the list's end"
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (v[static_cast<std::size_t>(i)]->m_nId == f && f != 0) {
            pos = i;
            break;
        }
    }
    bool bWrapped = false;
    for (;;) {
        if (bBackward) {
            --pos;
            if (pos < 0) {
                if (bWrapped) return;
                bWrapped = true;
                pos = n;  // continue from the other end
                continue;
            }
        } else {
            ++pos;
            if (pos >= n) {
                if (bWrapped) return;
                bWrapped = true;
                // One before the start, since the next round increments first. In A, B, C with the
                // focus on C, forward goes 2, 3, then -1, 0 and reaches A.
                pos = -1;
                continue;
            }
        }
        CWnd* c = v[static_cast<std::size_t>(pos)];
        // Back at the starting child: no other one is eligible and the focus stays. When no child
        // had the focus, bWrapped ends the loop instead.
        if (c->m_nId == f && f != 0) return;
        if (eligible(c)) {
            sys->SetFocusWindow(c->m_nId);
            return;
        }
    }
}
