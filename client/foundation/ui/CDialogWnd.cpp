/*
 * Gives a window the behaviour of a dialog: it takes activation and focus when created, turns
 * keys, control commands and drags into movement or a result, and hands activation and focus back
 * when destroyed. The three modal entry points share RunModal, which runs the client's whole loop
 * inside the call until m_nResult leaves DLG_RUNNING. EndDialog only records the result; the
 * window itself goes later, in Destroy, which RunModal calls after its loop.
 */
#include "CDialogWnd.h"

#include "CCtrlWnd.h"
#include "CDataI16.h"
#include "CGraph.h"
#include "CMainSystem.h"
#include "CScreenShooter.h"
#include "CSoundMan.h"
#include "plat/clock.h"
#include "plat/msg.h"
#include "plat/winmsg.h"

namespace {

constexpr int kConfirmSound = 1;

CDialogWnd::ModalHook& modal_hook() {
    // A local static is built on first use, so the hook can be set even while other globals are
    // still being initialised.
    static CDialogWnd::ModalHook hook;
    return hook;
}

}  // namespace

CDialogDesc::CDialogDesc() {
    pParent = CMainSystem::HasInstance() ? CMainSystem::Instance()->GetRootWindow() : nullptr;
    dwStyle = WS_SCREEN_ANCHORED | WS_FOCUSABLE;
    dwDialogStyle = DS_MOVABLE;
}

CDialogWnd::CDialogWnd() = default;

CDialogWnd::~CDialogWnd() {
    // In the destructor the derived part is already gone, so a subclass's OnDestroyDialog can't be
    // reached from here. A subclass that relies on it needs Destroy to be called earlier.
    if (m_bCreated) CDialogWnd::Destroy();
}

void CDialogWnd::SetModalHook(ModalHook hook) { modal_hook() = std::move(hook); }

std::uint32_t CDialogWnd::Create(const CDialogDesc& desc) {
    CWnd::Create(desc);
    m_dwDialogStyle = desc.dwDialogStyle;
    CMainSystem* sys = CMainSystem::Instance();
    if (sys) {
        // Read before the two setters below replace them; Destroy restores these ids.
        m_nPrevActive = sys->GetActiveWnd();
        m_nPrevFocus = sys->GetFocusWnd();
        sys->SetActiveWindow(m_nId);
        sys->SetFocusWindow(m_nId);
        FocusNextChild(false);
    }
    m_bDestroying = 0;
    return 1;
}

void CDialogWnd::OnCreate() { OnInitDialog(); }

void CDialogWnd::OnDestroy() { OnDestroyDialog(); }

std::uint32_t CDialogWnd::Destroy() {
    if (m_bDestroying) return 0;
    // Set before any callback runs, because hiding the popup or moving the focus can lead back
    // into Destroy. A repeated call then returns 0 until Create clears the flag.
    m_bDestroying = 1;
    CMainSystem* sys = CMainSystem::Instance();
    if (sys) {
        sys->HidePopup(m_nId);
        // If another window has become active meanwhile, it keeps activation and focus. Id 0 means
        // that no window is active, so it must not count as a match.
        if (sys->GetActiveWnd() == m_nId && m_nId != 0) {
            sys->SetActiveWindow(m_nPrevActive);
            sys->SetFocusWindow(m_nPrevFocus);
        }
    }
    return CWnd::Destroy();
}

void CDialogWnd::OnCaptureChanged(bool bCaptured) {
    // Losing the capture, for instance because another popup opens, also ends a drag in progress.
    if (!bCaptured) m_bDragging = 0;
}

std::int32_t CDialogWnd::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    CMainSystem* sys = CMainSystem::Instance();
    const bool bMovable = (m_dwDialogStyle & DS_MOVABLE) != 0;
    if (msg == plat::WM_MOUSEMOVE && m_bDragging && bMovable) {
        // The drag point stays fixed because x and y are relative to the window. Grabbed at x 10
        // and now at 14, the window moves by 4, which puts the pointer back at 10.
        MoveBy(x - m_nDragX, y - m_nDragY);
    } else if (msg == plat::WM_LBUTTONDOWN && !m_bDragging && bMovable && x >= 0 && x < m_rcScreen.width &&
               y >= 0 && y < m_rcScreen.height && HitTest(x, y)) {
        m_nDragX = x;
        m_nDragY = y;
        m_bDragging = 1;
        if ((m_dwDialogStyle & DS_TRANSIENT) && sys) sys->ShowPopup(m_nId);
    } else if (msg == plat::WM_LBUTTONUP && m_bDragging) {
        m_bDragging = 0;
        if ((m_dwDialogStyle & DS_TRANSIENT) && sys) sys->HidePopup(m_nId);
    }
    return CWnd::OnMouse(msg, x, y, wParam);
}

void CDialogWnd::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t) {
    // Tested ahead of the drag check, so a screenshot can be taken while the dialog is being
    // dragged.
    if (msg == plat::WM_KEYDOWN && wParam == plat::VK_F4) {
        CScreenShooter shooter;
        shooter.Shoot();
        return;
    }
    if (m_bDragging || msg != plat::WM_KEYDOWN) return;
    if (wParam == plat::VK_TAB) {
        FocusNextChild(IsShiftDown());
    } else if (wParam == plat::VK_RETURN) {
        if (CanAcceptEnter()) EndDialog(DLG_OK);
    } else if (wParam == plat::VK_ESCAPE) {
        EndDialog(DLG_CANCEL);
    }
}

void CDialogWnd::OnDraw(CGraph& graph) {
    if (m_pImage) graph.DrawImageFrame(0, 0, m_pImage, 0);
}

void CDialogWnd::Draw(CGraph& graph) {
    // Once a result is set the dialog is no longer drawn, even if it has not been destroyed yet.
    if (m_nResult == DLG_RUNNING) CWnd::Draw(graph);
}

void CDialogWnd::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t) {
    OnKey(msg, wParam, lParam);
}

void CDialogWnd::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == IDC_OK) EndDialog(DLG_OK);
    else if (nCtrlId == IDC_CANCEL) EndDialog(DLG_CANCEL);
}

void CDialogWnd::EndDialog(std::uint32_t nResult) {
    m_nResult = nResult;
    // Cancelling, and the reset to DLG_RUNNING at the start of a modal run, stay silent.
    if (nResult == DLG_OK && CSoundMan::HasInstance()) CSoundMan::Instance()->PlaySound(kConfirmSound, true, false);
}

CCtrlWnd* CDialogWnd::FindControl(std::uint32_t nCtrlId) const {
    for (CWnd* c : m_listChildren) {
        // Children that are not controls are skipped; if two controls share an id, the first in
        // child order is returned.
        auto* ctrl = dynamic_cast<CCtrlWnd*>(c);
        if (ctrl && ctrl->GetCtrlId() == nCtrlId) return ctrl;
    }
    return nullptr;
}

void CDialogWnd::SetFocusToControl(std::uint32_t nCtrlId) {
    CCtrlWnd* ctrl = FindControl(nCtrlId);
    if (ctrl && CMainSystem::HasInstance()) CMainSystem::Instance()->SetFocusWindow(ctrl->GetId());
}

std::uint32_t CDialogWnd::DoModal() { return RunModal(ModalKind::Popup); }

std::uint32_t CDialogWnd::DoModalNoPopup() { return RunModal(ModalKind::NoPopup); }

std::uint32_t CDialogWnd::DoModalWithFrame() { return RunModal(ModalKind::WithFrame); }

std::uint32_t CDialogWnd::RunModal(ModalKind kind) {
    CMainSystem* sys = CMainSystem::Instance();
    // Clears the result of an earlier run, which would otherwise end the loop before its first
    // pass.
    EndDialog(DLG_RUNNING);
    if (!sys) {
        // Without a window system nothing could ever end the loop.
        Destroy();
        return DLG_CANCEL;
    }
    if (kind != ModalKind::NoPopup) sys->ShowPopup(m_nId);
    sys->SetActiveWindow(m_nId);
    // Kept so that a dialog opened from within another modal dialog can make the outer one modal
    // again when it ends.
    m_nPrevModal = sys->GetModalWnd();
    sys->SetModalWnd(m_nId);

    while (m_nResult == DLG_RUNNING) {
        if (sys->IsStageChangeRequested()) {
            EndDialog(DLG_CANCEL);
            break;
        }
        if (modal_hook()) {
            modal_hook()(*this);
            if (m_nResult != DLG_RUNNING) break;
        }
        // Every waiting message; WM_QUIT sets the quit flag and ends the pumping.
        plat::RunPumpHooks();
        plat::Message m;
        while (!sys->IsStageChangeRequested() && plat::PeekMessage(m)) {
            if (m.message == plat::WM_QUIT) {
                // This break leaves only the message pump. The rest of the pass still runs, and
                // the quit test at its end turns the flag into DLG_CANCEL.
                sys->SetQuit(true);
                break;
            }
            if (const plat::WindowHandle copy = sys->GetMsgCopyWindow())
                plat::SendMessage(copy, m.message, m.wparam, m.lparam);
            plat::DispatchMessage(m);
        }
        // If a message has already set a result, the loop condition is tested first and that
        // result stands.
        if (sys->IsStageChangeRequested()) continue;  // ends with 1 at the top of the loop
        sys->ProcessPackets();
        if (sys->IsStageChangeRequested()) continue;
        if (kind == ModalKind::WithFrame) OnModalFrame();
        sys->UpdateStage();
        if (sys->IsStageChangeRequested()) continue;
        sys->PingTick();
        if (sys->IsAppActive()) sys->Render();
        plat::Sleep(1);
        if (sys->IsQuit()) EndDialog(DLG_CANCEL);
    }

    // Copied first, so nothing that Destroy does to the dialog can change the answer. The object
    // must outlive Destroy, since m_nPrevModal is read after it.
    const std::uint32_t nResult = m_nResult;
    Destroy();
    sys->SetModalWnd(m_nPrevModal);
    // Ended with the left button held: the release is the end of a click this dialog took, not
    // a click on what lay under it.
    if (sys->IsLeftButtonDown()) sys->DropNextLeftRelease();
    return nResult;
}
