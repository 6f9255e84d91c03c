/*
 * Gives controls their common base: creation data, focus and key routing. Focus on a control
 * activates its parent window, and keys travel up to the parent dialog, if there is one.
 */
#include "CCtrlWnd.h"

#include "CDialogWnd.h"
#include "CMainSystem.h"
#include "plat/input.h"
#include "plat/winmsg.h"

bool IsShiftDown() { return plat::input::GetKeyState(plat::VK_SHIFT) < 0; }
bool IsControlDown() { return plat::input::GetKeyState(plat::VK_CONTROL) < 0; }

CCtrlWnd::CCtrlWnd() = default;
CCtrlWnd::~CCtrlWnd() = default;

std::uint32_t CCtrlWnd::Create(const CCtrlDesc& desc) { return CreateControl(desc); }

std::uint32_t CCtrlWnd::CreateControl(const CCtrlDesc& desc) {
    // The fields are filled before CWnd::Create because OnCreate overrides, such as the message
    // view's, read font and style.
    m_wColor = desc.wColor;
    m_wColor2 = desc.wColor2;
    m_nFont = desc.nFont;
    m_dwCtrlStyle = desc.dwCtrlStyle;
    m_nCtrlId = desc.nCtrlId;
    CWnd::Create(desc);
    return 1;
}

CDialogWnd* CCtrlWnd::GetParentDialog() const { return dynamic_cast<CDialogWnd*>(m_pParent); }

void CCtrlWnd::OnSetFocus() {
    CMainSystem* sys = CMainSystem::Instance();
    if (sys && m_pParent && !m_pParent->IsActive()) sys->SetActiveWindow(m_pParent->GetId());
}

// Tab moves the focus, backwards with Shift, and is not forwarded. System commands reach the
// dialog whatever the style; other keys need CS_FORWARD_KEYS.
void CCtrlWnd::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == plat::WM_KEYDOWN && wParam == plat::VK_TAB) {
        if (m_pParent) m_pParent->FocusNextChild(IsShiftDown());
        return;
    }
    CDialogWnd* dlg = GetParentDialog();
    if (msg == plat::WM_SYSCOMMAND) {
        if (dlg) dlg->OnKey(msg, wParam, lParam);
        return;
    }
    if ((m_dwCtrlStyle & CS_FORWARD_KEYS) && dlg) dlg->ForwardKey(msg, wParam, lParam, m_nCtrlId);
}
