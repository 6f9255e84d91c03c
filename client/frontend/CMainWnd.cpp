/*
 * Passes input, drawing and network data from the root window to the current stage, and carries
 * out stage changes. Mouse, keys, commands and drawing go to the overlay first if there is one;
 * packets, datagrams and idle calls reach the stage even then. The root owns m_pStage and deletes
 * it in SetStage or DropStage, but it does not own the overlay. Handlers check m_pStage because it
 * is null before the first SetStage and during a change.
 */
#include "CMainWnd.h"

#include "CCursor.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainSystem.h"
#include "CReceivedPacketBase.h"
#include "CGameStage.h"
#include "CLobbyStage.h"
#include "CSelectServerStage.h"
#include "CStage.h"

namespace {

// A local static is built on first use, so a factory can be set before any root window exists and
// whatever the order of static initialisation.
CMainWnd::StageFactory& Factory() {
    static CMainWnd::StageFactory factory;
    return factory;
}

// The root window's record: the whole screen, no parent, no style, no dialog style.
struct RootDesc : CDialogDesc {
    RootDesc() {
        strName = "Main Window";
        x = 0;
        y = 0;
        nWidth = CMainSystem::ScreenWidth();
        nHeight = CMainSystem::ScreenHeight();
        pParent = nullptr;
        dwStyle = 0;
        dwDialogStyle = 0;
    }
};

}  // namespace

void CMainWnd::SetStageFactory(StageFactory factory) { Factory() = std::move(factory); }

CStage* CMainWnd::MakeStage(std::int32_t nStageId) {
    // A factory that is set decides alone: its result is returned even when null, with no fallback
    // to the stages below.
    if (Factory()) return Factory()(nStageId);
    // The lobby and the game room come with their own screens; until a screen exists its id
    // gets the bare stage, which still handles the packets every screen handles.
    if (nStageId == kStageSelectServer) return new CSelectServerStage();
    if (nStageId == kStageLobby) return new CLobbyStage();
    if (nStageId == kStageGame) return new CGameStage();
    return new CStage();
}

// Starting at kStageNone keeps the first SetStage from being taken for a change to the same stage.
CMainWnd::CMainWnd() : m_nStageId(kStageNone) {
    CDataI16* cursorImage = CVyImageLib::Instance() ? CVyImageLib::Instance()->GetCursor() : nullptr;
    m_pCursor = std::make_unique<CCursor>(cursorImage);
    Create(RootDesc());
    if (CMainSystem* system = CMainSystem::Instance()) system->SetModalWnd(m_nId);
}

CMainWnd::~CMainWnd() {
    // The stage goes first, while the root window and the cursor it may use still exist.
    DropStage();
    m_pCursor.reset();
    if (m_bCreated) CDialogWnd::Destroy();
}

void CMainWnd::DropStage() {
    if (m_pStage == nullptr) return;
    // The pointer is cleared before the stage goes, so that nothing its leaving or destruction
    // sets off can reach a stage that is half destroyed.
    CStage* stage = m_pStage;
    // Leave runs with m_pStage still set, so GetStage() returns the leaving stage; only its
    // destructor runs with the pointer null.
    stage->Leave();
    m_pStage = nullptr;
    delete stage;
}

void CMainWnd::SetStage(std::int32_t nStageId) {
    // Asking for the current id does nothing, so a stage can't be restarted this way, nor brought
    // back after DropStage, which keeps the id.
    if (nStageId == m_nStageId) return;
    if (m_pStage != nullptr) {
        CStage* stage = m_pStage;
        stage->Leave();
        if (CImageLib* images = CImageLib::Instance()) images->ReleaseImages(false);
        m_pStage = nullptr;
        delete stage;
        SetCursorShape(0);
    }
    m_pStage = MakeStage(nStageId);
    // The id changes only after the old stage is gone and the new one is built. Going from lobby
    // to game room, Leave still sees the lobby's id and Enter already sees the game room's.
    m_nStageId = nStageId;
    if (m_pStage != nullptr) m_pStage->Enter(kStageEnterName);
}

// The caller keeps the returned window and passes it back when its own overlay ends, which lets
// overlays nest; null removes the overlay.
CWnd* CMainWnd::SetModalDialog(CWnd* pOverlay) {
    CWnd* previous = m_pOverlay;
    m_pOverlay = pOverlay;
    return previous;
}

void CMainWnd::RestoreSurfaces() {
    if (CImageLib* images = CImageLib::Instance()) images->RestoreSurfaces();
    if (m_pStage != nullptr) m_pStage->RestoreSurfaces();
}

std::int32_t CMainWnd::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) {
    if (m_pOverlay != nullptr) return m_pOverlay->OnMouse(msg, x, y, wParam);
    // A non-zero answer means the stage used the event, so the root's own controls don't see it.
    if (m_pStage != nullptr && m_pStage->OnMouse(msg, x, y, wParam) != 0) return 0;
    return CDialogWnd::OnMouse(msg, x, y, wParam);
}

void CMainWnd::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (m_pOverlay != nullptr) {
        m_pOverlay->OnKey(msg, wParam, lParam);
        return;
    }
    // Unlike the mouse, a key goes to both the stage and the root dialog, as the stage gives no
    // answer here.
    if (m_pStage != nullptr) m_pStage->OnKey(msg, wParam, lParam);
    CDialogWnd::OnKey(msg, wParam, lParam);
}

void CMainWnd::OnPacket(void* pPacket) {
    // The pointer must have been made from a CReceivedPacketBase*, since the cast from void*
    // adjusts nothing.
    if (pPacket != nullptr) OnPacket(*static_cast<CReceivedPacketBase*>(pPacket));
}

void CMainWnd::OnPacket(CReceivedPacketBase& packet) {
    if (m_pStage != nullptr) m_pStage->OnPacket(packet);
}

void CMainWnd::OnUdpPacket(CReceivedPacketBase& packet, const CUdpSender& sender) {
    if (m_pStage != nullptr) m_pStage->OnUdpPacket(packet, sender);
}

void CMainWnd::OnIdle() {
    if (m_pStage != nullptr) m_pStage->OnIdle();
}

void CMainWnd::OnDraw(CGraph& graph) {
    if (m_pStage != nullptr) m_pStage->Render(graph);
}

void CMainWnd::Draw(CGraph& graph) {
    if (m_pOverlay != nullptr) {
        m_pOverlay->Draw(graph);
        return;
    }
    CDialogWnd::Draw(graph);
}

void CMainWnd::ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    // The cast gives null both without an overlay and for an overlay that is no CDialogWnd; in
    // either case the stage gets the key. The three command handlers below choose the same way.
    if (auto* overlay = dynamic_cast<CDialogWnd*>(m_pOverlay)) {
        overlay->ForwardKey(msg, wParam, lParam, nCtrlId);
        return;
    }
    if (m_pStage != nullptr && m_pStage->OnControlKey(msg, wParam, lParam, nCtrlId) != 0) return;
    CDialogWnd::ForwardKey(msg, wParam, lParam, nCtrlId);
}

void CMainWnd::OnCommand(std::uint32_t nCtrlId) {
    if (auto* overlay = dynamic_cast<CDialogWnd*>(m_pOverlay)) overlay->OnCommand(nCtrlId);
    else if (m_pStage != nullptr) m_pStage->OnCommand(nCtrlId);
}

void CMainWnd::OnRightCommand(std::uint32_t nCtrlId) {
    if (auto* overlay = dynamic_cast<CDialogWnd*>(m_pOverlay)) overlay->OnRightCommand(nCtrlId);
    else if (m_pStage != nullptr) m_pStage->OnCommand3(nCtrlId);
}

void CMainWnd::OnDoubleCommand(std::uint32_t nCtrlId) {
    if (auto* overlay = dynamic_cast<CDialogWnd*>(m_pOverlay)) overlay->OnDoubleCommand(nCtrlId);
    else if (m_pStage != nullptr) m_pStage->OnCommand2(nCtrlId);
}
