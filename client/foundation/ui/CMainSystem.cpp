/*
 * Keeps the registry of windows by id and routes input through it: the mouse goes to the top popup
 * or down the window tree, keys go to the focus window or else the root, and idle calls walk the
 * tree. Focus, activation, hover and popups are stored as ids, so a window that has been
 * unregistered is simply not found any more. Handlers may destroy or reorder windows, which is why
 * the mouse and idle walks use copied id lists. OnMouse puts the event into members that
 * RouteMouse reads as it recurses, and m_fMouseHandled ends that walk.
 */
#include "CMainSystem.h"

#include <algorithm>
#include <vector>

#include "CDialogWnd.h"
#include "CGraph.h"
#include "CWnd.h"
#include "plat/winmsg.h"

namespace {

constexpr std::int32_t kDefaultScreenWidth = 800;
constexpr std::int32_t kDefaultScreenHeight = 600;

bool IsDigitChar(std::uint32_t v) { return v >= '0' && v <= '9'; }

std::vector<std::uint32_t> ChildIds(const CWnd* pWnd) {
    std::vector<std::uint32_t> ids;
    ids.reserve(pWnd->GetChildren().size());
    for (const CWnd* c : pWnd->GetChildren()) ids.push_back(c->GetId());
    return ids;
}

}  // namespace

CMainSystem::CMainSystem() = default;

CMainSystem::~CMainSystem() {
    m_mapWindows.clear();
    m_listPopups.clear();
}

std::int32_t CMainSystem::ScreenWidth() {
    const CGraph* g = CGraph::Instance();
    // A missing graphics object, or one that reports no size yet, gives the default of 800 by 600.
    return g && g->GetWidth() > 0 ? g->GetWidth() : kDefaultScreenWidth;
}

std::int32_t CMainSystem::ScreenHeight() {
    const CGraph* g = CGraph::Instance();
    return g && g->GetHeight() > 0 ? g->GetHeight() : kDefaultScreenHeight;
}

void CMainSystem::SetRootWindow(CWnd* pRoot) {
    m_pRootWnd = pRoot;
    // The wheel is sent to this window, so setting the root also makes it the wheel's target.
    m_nCaptureWnd = pRoot ? pRoot->GetId() : 0;
}

void CMainSystem::RegisterWindow(CWnd* pWnd) {
    if (!pWnd) return;
    // The map holds bare pointers, so a window must be unregistered before it is destroyed. If the
    // id is already taken, emplace keeps the window registered first.
    m_mapWindows.emplace(pWnd->GetId(), pWnd);
}

bool CMainSystem::UnregisterWindow(std::uint32_t nId) { return m_mapWindows.erase(nId) != 0; }

bool CMainSystem::IsRegistered(std::uint32_t nId) const { return m_mapWindows.count(nId) != 0; }

CWnd* CMainSystem::FindWindow(std::uint32_t nId) const {
    // Id 0 stands for "no window" throughout, so it is never looked up.
    if (nId == 0) return nullptr;
    auto it = m_mapWindows.find(nId);
    return it == m_mapWindows.end() ? nullptr : it->second;
}

void CMainSystem::SetFocusWindow(std::uint32_t nId) {
    if (nId == m_nFocusWnd) return;
    CWnd* pOld = FindWindow(m_nFocusWnd);
    CWnd* pNew = FindWindow(nId);
    // Focusing the parent of a focused child window leaves the focus with the child.
    if (pOld && pNew && pOld->GetParent() == pNew && (pOld->GetStyle() & WS_CHILD_WND)) return;
    // The old window is told while m_nFocusWnd still names it, the new one after the change. An
    // unknown id takes the focus away and leaves 0.
    if (pOld) pOld->OnKillFocus();
    m_nFocusWnd = pNew ? nId : 0;
    if (pNew) pNew->OnSetFocus();
}

void CMainSystem::SetActiveWindow(std::uint32_t nId) {
    if (nId == m_nActiveWnd) return;
    if (CWnd* pOld = FindWindow(m_nActiveWnd)) pOld->OnActivate(false);
    // Looked up after the old window's callback, since that may have destroyed the new one.
    CWnd* pNew = FindWindow(nId);
    m_nActiveWnd = pNew ? nId : 0;
    if (pNew) {
        pNew->OnActivate(true);
        if (pNew != m_pRootWnd && m_pRootWnd) BringToTop(m_pRootWnd, pNew);
    }
}

bool CMainSystem::BringToTop(CWnd* pParent, CWnd* pWnd) {
    if (!pParent) return false;
    if (pParent == pWnd) return true;
    const std::list<CWnd*> children = pParent->GetChildren();
    for (CWnd* c : children) {
        // The search goes depth first, and each level raises its child on the way back. For a
        // button inside a dialog, the button rises within the dialog and then the dialog within
        // the root.
        if (BringToTop(c, pWnd)) {
            pParent->MoveChildToTop(c);
            return true;
        }
    }
    return false;
}

void CMainSystem::CloseAllPopups() {
    for (auto it = m_listPopups.begin(); it != m_listPopups.end();) {
        CWnd* w = FindWindow(*it);
        // Non-capturing dialogs stay on the list when other popups are closed.
        if (w && w->IsNonCapturingDialog()) {
            ++it;
            continue;
        }
        it = m_listPopups.erase(it);
        if (w) w->OnCaptureChanged(false);
    }
}

void CMainSystem::ShowPopup(std::uint32_t nId) {
    CloseAllPopups();
    if (nId == 0) return;
    // Takes out an entry that CloseAllPopups kept, so the id is listed once and ends up at the
    // back, which is the top.
    HidePopup(nId);
    if (CWnd* w = FindWindow(nId)) {
        w->OnCaptureChanged(true);
        m_listPopups.push_back(nId);
    }
}

void CMainSystem::HidePopup(std::uint32_t nId) {
    std::size_t removed = 0;
    for (auto it = m_listPopups.begin(); it != m_listPopups.end();) {
        if (*it == nId) {
            it = m_listPopups.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    CWnd* w = FindWindow(nId);
    // The callbacks wait until the list walk is over, because a handler may change the list. Each
    // removed entry gets one call, matching the one made when it was shown.
    for (std::size_t i = 0; w && i < removed; ++i) w->OnCaptureChanged(false);
}

bool CMainSystem::IsTopPopup(const CWnd* pWnd) const {
    return pWnd && !m_listPopups.empty() && m_listPopups.back() == pWnd->GetId();
}

void CMainSystem::SetCursorFromClient(std::int32_t x, std::int32_t y) {
    // On an 800 by 600 screen x 900 becomes 799 and -5 becomes 0. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp requires.
    m_ptCursor = CPoint{std::clamp(x, 0, std::max(ScreenWidth() - 1, 0)), std::clamp(y, 0, std::max(ScreenHeight() - 1, 0))};
}

std::uint32_t CMainSystem::OnMouse(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (!m_pRootWnd) return 0;
    // Each half of lParam is a signed client coordinate: left of the picture and above it the
    // pointer has negative coordinates.
    SetCursorFromClient(static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>((lParam >> 16) & 0xFFFF));
    const std::int32_t x = m_ptCursor.x;
    const std::int32_t y = m_ptCursor.y;
    m_nMouseX = x;
    m_nMouseY = y;
    m_fMouseHandled = 0;
    m_nLeftWnd = 0;
    m_nMouseMsg = msg;
    m_nMouseKeys = wParam;
    if (msg == plat::WM_LBUTTONDOWN) {
        m_fLeftButtonDown = 1;
        // A new press cancels a pending drop, so the release of this click is delivered.
        m_fDropLeftRelease = 0;
    }
    if (msg == plat::WM_LBUTTONUP) {
        m_fLeftButtonDown = 0;
        // Requested by a modal dialog that ended with the button held; no window sees this
        // release.
        if (m_fDropLeftRelease) {
            m_fDropLeftRelease = 0;
            return 0;
        }
    }

    // A screen-anchored dialog being dragged takes the mouse alone.
    if (CWnd* hover = FindWindow(m_nHoverWnd)) {
        const auto* dlg = dynamic_cast<const CDialogWnd*>(hover);
        // Skipping the hit test keeps the drag going when a fast move takes the pointer outside
        // the dialog.
        if ((hover->GetStyle() & WS_SCREEN_ANCHORED) && dlg && dlg->IsDragging()) {
            const CRect& rc = hover->GetScreenRect();
            hover->OnMouse(msg, x - rc.x, y - rc.y, wParam);
            return 0;
        }
        if (msg == plat::WM_MOUSEMOVE && !WndRectContains(hover->GetScreenRect(), x, y)) {
            const CRect& rc = hover->GetScreenRect();
            // Noted so that RouteMouse does not send this window a second leave message for the
            // same move.
            m_nLeftWnd = m_nHoverWnd;
            hover->OnMouse(WM_MOUSE_LEAVE, x - rc.x, y - rc.y, wParam);
        }
    }

    if (msg == plat::WM_MOUSEWHEEL) {
        if (CWnd* w = FindWindow(m_nCaptureWnd)) {
            const CRect& rc = w->GetScreenRect();
            w->OnMouse(msg, x - rc.x, y - rc.y, wParam);
        }
        return 0;
    }

    CWnd* start = m_pRootWnd;
    if (!m_listPopups.empty()) {
        CWnd* top = FindWindow(m_listPopups.back());
        // From a popup the walk covers only that popup and its descendants, so windows outside it
        // get nothing. If the top popup is disabled or gone, routing starts at the root.
        if (top && top->IsEnabled()) start = top;
    }
    RouteMouse(start);
    return 0;
}

void CMainSystem::RouteMouse(CWnd* pWnd) {
    if (!pWnd || m_fMouseHandled) return;
    const std::uint32_t nId = pWnd->GetId();
    // By id: a handler may reorder, destroy or delete children while we walk.
    const std::vector<std::uint32_t> children = ChildIds(pWnd);
    // Children are asked before their parent, the last child first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CWnd* c = FindWindow(*it);
        if (!c || !c->IsEnabled()) continue;
        RouteMouse(c);
        if (m_fMouseHandled) return;
    }
    // The window may have gone away while its children handled nothing; look it up again.
    if (FindWindow(nId) != pWnd) return;
    const CRect& rc = pWnd->GetScreenRect();
    // The top popup accepts the mouse anywhere, so it can see coordinates outside itself: at
    // screen x 300, a click at 250 arrives as -50.
    if (!IsTopPopup(pWnd) && !WndRectContains(rc, m_nMouseX, m_nMouseY)) return;
    if (!pWnd->IsEnabled()) return;
    const std::int32_t rx = m_nMouseX - rc.x;
    const std::int32_t ry = m_nMouseY - rc.y;
    if (m_nHoverWnd != nId) {
        // The window that this move has already told it was left hears it once, not twice.
        CWnd* old = m_nLeftWnd == m_nHoverWnd ? nullptr : FindWindow(m_nHoverWnd);
        if (old) {
            const CRect& orc = old->GetScreenRect();
            old->OnMouse(WM_MOUSE_LEAVE, m_nMouseX - orc.x, m_nMouseY - orc.y, m_nMouseKeys);
        }
        m_nHoverWnd = nId;
        pWnd->OnMouse(WM_MOUSE_ENTER, rx, ry, m_nMouseKeys);
        // If the window vanished while handling the enter message, the event counts as handled and
        // does not fall through to a window beneath.
        if (FindWindow(nId) != pWnd) {
            m_fMouseHandled = 1;
            return;
        }
    }
    pWnd->OnMouse(m_nMouseMsg, rx, ry, m_nMouseKeys);
    m_fMouseHandled = 1;
}

std::uint32_t CMainSystem::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (!m_pRootWnd) return 0;
    if (CWnd* focus = FindWindow(m_nFocusWnd)) {
        if (!focus->IsEnabled()) {
            const bool bTab = msg == plat::WM_KEYDOWN && wParam == plat::VK_TAB;
            // A disabled focus window still gets the Tab press, and messages whose lParam lies
            // between '0' and '9'. Other keys are dropped and do not go to the root instead.
            if (!bTab && !IsDigitChar(lParam)) return 0;
        }
        focus->OnKey(msg, wParam, lParam);
        return 0;
    }
    m_pRootWnd->OnKey(msg, wParam, lParam);
    return 0;
}

void CMainSystem::IdleWalk(CWnd* pWnd) {
    if (!pWnd) return;
    const std::uint32_t nId = pWnd->GetId();
    // Runs before the child ids are collected, so children that it adds are visited in the same
    // pass.
    pWnd->OnIdle();
    // The window may have been destroyed by its own idle work; its children must then not be read.
    if (nId != 0 && FindWindow(nId) != pWnd) return;
    // By id: a sibling's idle work may have destroyed this child.
    for (std::uint32_t id : ChildIds(pWnd)) {
        if (CWnd* c = FindWindow(id)) IdleWalk(c);
    }
}
