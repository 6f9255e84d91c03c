/*
 * Turns a press followed by a release into a flip of the on state and a command to the parent
 * dialog. Mouse and space bar share m_fPressed: a press sets it, and a release counts only if it
 * is still set. OnDraw asks PickFrame for the picture, which shows the coming state while the
 * button is held.
 */
#include "CBtWhisper.h"

#include "CCursor.h"
#include "CDataI16.h"
#include "CDialogWnd.h"
#include "CGraph.h"
#include "CMainSystem.h"
#include "CSoundMan.h"
#include "plat/clock.h"
#include "plat/winmsg.h"

namespace {
constexpr int kPressSound = 1;
constexpr std::uint32_t kKeySpace = 32;
// Equal to WND_MARKER: CWnd::SetRect then takes the size of the image's frame 0 and puts its hot
// spot at x, y.
constexpr std::uint32_t kSizeOfImage = 0x10000000;
}  // namespace

std::uint32_t CBtWhisper::Create(std::int32_t x, std::int32_t y, const char* pszImage, std::uint32_t nCtrlId,
                                 CWnd* pParent) {
    m_fPressed = 0;
    CCtrlDesc desc;
    desc.strName = "Whisper Button";
    desc.strImage = pszImage ? pszImage : "";
    desc.x = x;
    desc.y = y;
    desc.nWidth = static_cast<std::int32_t>(kSizeOfImage);
    desc.nHeight = static_cast<std::int32_t>(kSizeOfImage);
    desc.pParent = pParent;
    // WS_CHILD_WND alone, replacing the focusable default: the button moves with its parent.
    desc.dwStyle = 2;
    desc.dwCtrlStyle = 1;
    desc.nCtrlId = nCtrlId;
    desc.nFont = 0;
    desc.wColor = g_wDefaultTextColor;
    desc.wColor2 = g_wDefaultTextColor2;
    return CCtrlWnd::Create(desc);
}

void CBtWhisper::Release() {
    m_fPressed = 0;
    // Flipped before the command goes out, so a handler that calls IsOn reads the new state.
    m_bOn = !m_bOn;
    // The command may run a modal dialog and even end the stage: nothing of this button is
    // touched after it.
    if (CDialogWnd* dlg = GetParentDialog()) dlg->OnCommand(m_nCtrlId);
}

std::int32_t CBtWhisper::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    switch (msg) {
        case plat::WM_LBUTTONDOWN:
            m_fPressed = 1;
            PlayPressSound();
            return 1;
        case plat::WM_LBUTTONUP:
            // A release whose press began elsewhere, or was cancelled by leaving the button, does
            // nothing.
            if (m_fPressed) Release();
            return 1;
        case WM_MOUSE_LEAVE:
            m_fPressed = 0;
            return 1;
        default:
            return CCtrlButton::OnMouse(msg, x, y, wParam);
    }
}

void CBtWhisper::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == plat::WM_KEYDOWN) {
        if (wParam == kKeySpace) {
            m_fPressed = 1;
            PlayPressSound();
        } else if (m_fPressed) {
            // The cancelling key is used up here and does not reach CCtrlButton.
            m_fPressed = 0;  // another key cancels the press
        } else {
            CCtrlButton::OnKey(msg, wParam, lParam);
        }
        return;
    }
    if (msg == plat::WM_KEYUP && wParam == kKeySpace) {
        if (m_fPressed) Release();
        return;
    }
    CCtrlButton::OnKey(msg, wParam, lParam);
}

void CBtWhisper::OnIdle() {
    if (IsHovered()) SetCursorShape(m_fPressed ? 1 : 0);
}

std::int32_t CBtWhisper::PickFrame(bool bHover, std::uint32_t dwNow, std::int32_t nFrameCount) {
    // While held, the button shows the state a release would give: off and pressed draws as on.
    const bool bShownOn = m_fPressed ? !m_bOn : m_bOn;
    // Frame 2 is the disabled picture and goes before the on state; 1 is on, 0 is off, and the
    // hover animation starts at 3.
    if (!IsEnabled()) return 2;
    if (bShownOn) return 1;
    if (!bHover) return 0;
    if (m_nFrame < kFirstHoverFrame) m_nFrame = kFirstHoverFrame;
    // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0xB0 is 192 ms,
    // enough for a step.
    if (dwNow - m_dwFrameTime >= kFrameStepMs) {
        m_dwFrameTime = dwNow;
        ++m_nFrame;
    }
    // With 6 frames the animation cycles through 3, 4, 5.
    if (m_nFrame >= nFrameCount) m_nFrame = kFirstHoverFrame;
    return m_nFrame;
}

void CBtWhisper::OnDraw(CGraph& graph) {
    if (!m_pImage) return;
    const std::int32_t frame = PickFrame(IsHovered(), Now(), m_pImage->GetFrameCount());
    // An image without hover frames still yields frame 3 from PickFrame; this check then draws
    // nothing.
    if (frame < m_pImage->GetFrameCount()) graph.DrawImageFrame(0, 0, m_pImage, frame);
}

bool CBtWhisper::IsHovered() const {
    CMainSystem* sys = CMainSystem::Instance();
    // Id 0 means no hover window, so a button never created must not match it.
    return sys && m_nId != 0 && sys->GetHoverWnd() == m_nId;
}

std::uint32_t CBtWhisper::Now() const { return plat::TickCount(); }

void CBtWhisper::PlayPressSound() {
    if (CSoundMan::HasInstance()) CSoundMan::Instance()->PlaySound(kPressSound, true, false);
}
