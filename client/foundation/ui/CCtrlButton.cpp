/*
 * Turns mouse and keyboard input into button states and draws the image frame that fits. Input
 * first makes a pending press, and the release completes it and tells the parent dialog. OnIdle
 * derives the frame, the cursor and the blink phase from the state, and OnDraw only paints what
 * OnIdle chose. A notification may destroy the dialog together with this button, so members must
 * not be touched after one without a check.
 */
#include "CCtrlButton.h"

#include "CCursor.h"
#include "CDataI16.h"
#include "CDialogWnd.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainSystem.h"
#include "CSoundMan.h"
#include "plat/clock.h"
#include "plat/winmsg.h"

namespace {

constexpr int kPressSound = 1;
constexpr int kHoverSound = 6;
constexpr std::uint32_t kBlinkPhaseMs = 3000;
constexpr std::int32_t kBlinkCountdown = 16;
// The hover animation starts here. A toggle button also uses frame 3 as its still checked picture.
constexpr std::int32_t kFirstAnimFrame = 3;

void PlayEffect(int n) {
    if (CSoundMan::HasInstance()) CSoundMan::Instance()->PlaySound(n, true, false);
}

}  // namespace

CCtrlButton::CCtrlButton() : m_dwBlinkTime(plat::TickCount()) {}
CCtrlButton::~CCtrlButton() = default;

std::uint32_t CCtrlButton::CreateControl(const CCtrlDesc& desc) {
    CCtrlDesc d = desc;
    CDataI16* img = nullptr;
    if (!desc.strImage.empty() && CImageLib::HasInstance())
        img = CImageLib::Instance()->GetImage(desc.strImage.c_str(), 0, 0, 1);
    // The system-memory copy is the button's image; the base must not fetch another one.
    d.strImage.clear();
    CCtrlWnd::CreateControl(d);
    // Without an image the rectangle stays as the base creation left it.
    if (img) {
        m_pImage = img;
        SetRect(desc.x, desc.y, desc.nWidth, desc.nHeight);
    }
    return 1;
}

void CCtrlButton::Notify() {
    if (CDialogWnd* dlg = GetParentDialog()) dlg->OnCommand(m_nCtrlId);
}

// Up and checked are resting states and give false, so a release that had no press before it
// notifies nobody.
bool CCtrlButton::CompletePress() {
    const std::int32_t before = m_nState;
    if (m_nState == kPressedFromUp) m_nState = kChecked;
    else if (m_nState == kPressed || m_nState == kPressedFromChecked) m_nState = kUp;
    return m_nState != before;
}

std::int32_t CCtrlButton::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    // The dialog may be destroyed by a notification: keep what the base behaviour needs.
    const std::uint32_t nId = m_nId;
    switch (msg) {
        case plat::WM_LBUTTONDOWN:
            // A sticky button that is already down ignores further presses, so the sound does not
            // repeat.
            if (!IsEnabled() || (m_bSticky && m_nState == kPressed)) break;
            if (IsToggle()) {
                if (m_nState == kUp) m_nState = kPressedFromUp;
                else if (m_nState == kChecked) m_nState = kPressedFromChecked;
            } else {
                m_nState = kPressed;
                if (m_bSound) PlayEffect(kPressSound);
            }
            break;
        case plat::WM_LBUTTONUP:
            if (!IsEnabled()) break;
            // For a sticky button the test stops at the first operand: CompletePress is not
            // called, the state stays as it is, and each release notifies.
            if (m_bSticky || CompletePress()) Notify();
            break;
        case plat::WM_LBUTTONDBLCLK:
            if (m_dwCtrlStyle != 0)
                if (CDialogWnd* dlg = GetParentDialog()) dlg->OnDoubleCommand(m_nCtrlId);
            break;
        case plat::WM_RBUTTONUP:
        case plat::WM_RBUTTONDBLCLK:
            if (m_dwCtrlStyle != 0)
                if (CDialogWnd* dlg = GetParentDialog()) dlg->OnRightCommand(m_nCtrlId);
            break;
        case WM_MOUSE_ENTER:
            if (m_bSound) PlayEffect(kHoverSound);
            break;
        case WM_MOUSE_LEAVE:
            // Leaving takes back a pending press: pressed from checked returns to checked, the
            // other two to up. A later release then finds nothing to complete.
            if (!m_bSticky) {
                if (m_nState == kPressed || m_nState == kPressedFromUp) m_nState = kUp;
                else if (m_nState == kPressedFromChecked) m_nState = kChecked;
                SetCursorShape(0);
            }
            break;
        default:
            break;
    }
    // The id was saved before the switch because this object may be gone by now. The lookup
    // compares pointers without reading any member, and the base runs only if the button still
    // exists.
    if (CMainSystem* sys = CMainSystem::Instance(); !sys || sys->FindWindow(nId) != this) return 0;
    return CCtrlWnd::OnMouse(msg, x, y, wParam);
}

void CCtrlButton::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (m_dwCtrlStyle & BS_NO_KEYBOARD) {
        CCtrlWnd::OnKey(msg, wParam, lParam);
        return;
    }
    if (msg == plat::WM_KEYDOWN && wParam == plat::VK_SPACE) {
        if (IsToggle()) {
            if (m_nState == kUp) m_nState = kPressedFromUp;
            else if (m_nState == kChecked) m_nState = kPressedFromChecked;
        } else {
            m_nState = kPressed;
            if (m_bSound) PlayEffect(kPressSound);
        }
    } else if (msg == plat::WM_KEYDOWN) {
        // Any other key going down while a press is pending completes that press and is used up by
        // it. With no press pending the key goes to the base.
        if (CompletePress()) Notify();
        else CCtrlWnd::OnKey(msg, wParam, lParam);
    } else if (msg == plat::WM_KEYUP && wParam == plat::VK_SPACE) {
        if (CompletePress()) Notify();
    } else if (msg == plat::WM_CHAR) {
        // swallowed
    } else {
        CCtrlWnd::OnKey(msg, wParam, lParam);
    }
}

// Called once per idle pass while animating. With 6 frames in the image and 6 calls per step, it
// shows 3, 4, 5 and then 3 again, each for 6 calls. A lower frame left by another state is lifted
// to 3 first.
void CCtrlButton::Animate() {
    if (m_nFrame < kFirstAnimFrame) m_nFrame = kFirstAnimFrame;
    if (++m_nAnimCounter >= m_nFramesPerStep) {
        ++m_nFrame;
        m_nAnimCounter = 0;
    }
    const int count = m_pImage ? m_pImage->GetFrameCount() : 0;
    if (m_nFrame >= count) m_nFrame = kFirstAnimFrame;
}

void CCtrlButton::OnIdle() {
    const std::uint32_t now = plat::TickCount();
    if (m_bBlink && m_nState != kPressed) {
        // The unsigned difference stays right when the tick counter wraps past zero.
        const bool bDue = now - m_dwBlinkTime > kBlinkPhaseMs;
        // Phase 0 waits, phase 1 flashes and phase 2 shows the tooltip. Each lasts just over 3000
        // ms, so a full round takes about 9 seconds. While the button is pressed the phase stands
        // still.
        if (m_nBlinkPhase == 0) {
            if (bDue) {
                m_nBlinkPhase = 1;
                m_nBlinkCountdown = kBlinkCountdown;
                m_dwBlinkTime = now;
            }
        } else if (m_nBlinkPhase == 1) {
            if (bDue) {
                m_nBlinkPhase = 2;
                m_dwBlinkTime = now;
            } else {
                // This keeps falling below zero until the phase ends. OnDraw tests the sign to
                // stop the flashing.
                --m_nBlinkCountdown;
            }
        } else if (bDue) {
            m_nBlinkPhase = 0;
            m_dwBlinkTime = now;
        }
    }

    CMainSystem* sys = CMainSystem::Instance();
    // The test for 0 keeps a button without an id from matching a hover id of 0.
    const bool bHover = sys && m_nId != 0 && sys->GetHoverWnd() == m_nId;
    // Push buttons use frame 0 for up, 1 for pressed, 2 for disabled and 3 onward for the
    // animation. Toggles use 0 to 3 for up, the two pressed states and checked, and 4 for
    // disabled, so the two frame orders cannot be mixed.
    if (!IsToggle()) {
        if (!IsEnabled()) m_nFrame = 2;
        else if (m_nState == kPressed) m_nFrame = 1;
        else if (bHover || HasFocus() || m_bAnimateAlways) Animate();
        else m_nFrame = 0;
    } else {
        if (!IsEnabled()) m_nFrame = 4;
        else if (m_nState == kUp || m_bAnimateAlways) {
            if (((m_dwCtrlStyle & BS_TOGGLE_HOVER) && bHover) || m_bAnimateAlways) Animate();
            else m_nFrame = 0;
        } else if (m_nState == kPressedFromUp) m_nFrame = 1;
        else if (m_nState == kPressedFromChecked) m_nFrame = 2;
        else if (m_nState == kChecked) m_nFrame = 3;
    }

    // The cursor is set only while the mouse is over this button, so idle buttons do not overwrite
    // the shape another window chose.
    if (bHover) {
        const bool bPressed = m_nState == kPressed || m_nState == kPressedFromUp || m_nState == kPressedFromChecked;
        SetCursorShape(bPressed ? 1 : 0);
    }
}

void CCtrlButton::OnDraw(CGraph& graph) {
    if (m_bBlink && m_nState != kPressed && m_nBlinkPhase != 0) {
        if (m_nBlinkPhase == 1) {
            // The filled picture appears at countdown 16, 12, 8, 4 and 0. Without the sign test,
            // -4 and -8 would flash too, since their remainder is also 0.
            if (m_nBlinkCountdown >= 0 && m_nBlinkCountdown % 4 == 0)
                graph.DrawImageFrameFilled(0, 0, m_pImage, m_nFrame, g_wDefaultTextColor2);
            else
                graph.DrawImageFrame(0, 0, m_pImage, m_nFrame);
        } else {
            graph.DrawImageFrame(0, 0, m_pImage, m_nFrame);
            CMainSystem* sys = CMainSystem::Instance();
            CWnd* root = sys ? sys->GetRootWindow() : nullptr;
            // The tooltip may reach outside the button, so clipping is widened to the root window,
            // or to the whole screen without one. The button's own clip is put back after drawing.
            graph.SetClipRect(root ? root->GetScreenRect() : CRect{0, 0, CMainSystem::ScreenWidth(), CMainSystem::ScreenHeight()});
            m_tooltip.m_nAnchorX = m_rcScreen.x;
            m_tooltip.m_nAnchorY = m_rcScreen.y;
            m_tooltip.Draw(graph);
            graph.SetClipRect(m_rcScreen);
        }
        return;
    }
    if (m_bVisible) graph.DrawImageFrame(0, 0, m_pImage, m_nFrame);
}
