#include "CMainWindow.h"

#include "CImageLib.h"
#include "CGameObject.h"
#include "CInputMan.h"
#include "CLUMAgent.h"
#include "CMainWnd.h"
#include "CNetworkFacade.h"
#include "CVyApp.h"
#include "CVyMainSystem.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "client/foundation/udp/MTUDP.h"
#include "Common/CException.h"
#include "CPackSysMan.h"
#include "NetResult.h"
#include "plat/input.h"
#include "plat/text.h"
#include "plat/video.h"
#include "plat/winmsg.h"

namespace {

constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
constexpr std::uint32_t SC_CLOSE = 0xF060;
constexpr std::uint32_t SIZE_MAXHIDE = 4;
constexpr std::uint32_t WM_PEER_SOCKET = plat::WM_USER + 7;

bool IsDigitKey(plat::LParam lParam) { return lParam >= '0' && lParam <= '9'; }

}  // namespace

CMainWindow::CMainWindow() {
    // The window class of every window the display opens for this program (once the video
    // system runs, as in a second client object of one process, the first one's stays).
    plat::RegisterWindowClass(kClassName);
}

CMainWindow::~CMainWindow() {
    if (m_hWnd != 0) DestroyMainWindow();
}

plat::WindowHandle CMainWindow::GetWindowHandleOrNull() {
    const CMainWindow* self = GetInstance();
    return self ? self->m_hWnd : 0;
}

void CMainWindow::PostQuitMessage(int nExitCode) { plat::PostQuitMessage(nExitCode); }

bool CMainWindow::GetWindowRect(std::int32_t (&/*rect*/)[4]) {
    // The display does not tell where its window sits on the desktop.
    return false;
}

void CMainWindow::CreateMainWindow(bool fFullscreen) {
    m_fFullscreen = fFullscreen;
    m_hWnd = plat::CreateWindowHandle(
        [this](plat::WindowHandle hWnd, std::uint32_t msg, plat::WParam wParam, plat::LParam lParam) {
            return WindowProc(hWnd, msg, wParam, lParam);
        });
    if (m_hWnd == 0) throw CSysException("! Create window failed");
    // The display's keys, characters, mouse and window events arrive as this window's messages.
    plat::input::StartMessageTranslation(m_hWnd);
}

void CMainWindow::Show() {
    // The display itself opens with the graphics service; until then nothing is to be shown.
}

void CMainWindow::DestroyMainWindow() {
    plat::input::StopMessageTranslation();
    plat::DestroyWindowHandle(m_hWnd);
    m_hWnd = 0;
}

void CMainWindow::RestoreImages() {
    if (CVyImageLib* images = CVyImageLib::Instance()) images->RestoreSurfaces();
    if (CMainWnd* root = CMainWnd::GetInstance()) root->RestoreSurfaces();
}

plat::LResult CMainWindow::WindowProc(plat::WindowHandle hWnd, std::uint32_t msg, plat::WParam wParam,
                                      plat::LParam lParam) {
    if (CInputMan* ime = CInputMan::Instance()) {
        std::intptr_t result = 0;
        if (ime->OnMessage(hWnd, msg, static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam), result)) {
            return result;
        }
    }
    CVyMainSystem* system = CVyMainSystem::Instance();
    const auto w32 = static_cast<std::uint32_t>(wParam);
    const auto l32 = static_cast<std::uint32_t>(lParam);
    switch (msg) {
    case plat::WM_SIZE:
        if (system != nullptr) system->SetAppActive(!(w32 == plat::SIZE_MINIMIZED || w32 == SIZE_MAXHIDE));
        return 0;
    case plat::WM_CLOSE:
        PostQuitMessage(0);
        return 0;
    case WM_ERASEBKGND:
        return 0;
    case plat::WM_KEYDOWN:
    case plat::WM_SYSKEYDOWN:
    case plat::WM_KEYUP:
    case plat::WM_SYSKEYUP:
    case plat::WM_CHAR:
    case plat::WM_SYSCHAR:
        if (system != nullptr) system->OnKey(msg, w32, l32);
        return 0;
    case plat::WM_SYSCOMMAND:
        if ((w32 & 0xFFF0) == SC_CLOSE) {
            PostQuitMessage(0);
            return 0;
        }
        if ((w32 & 0xFFF0) == plat::SC_KEYMENU) {
            // Alt with a digit reaches the focus window; no other Alt key opens anything.
            if (IsDigitKey(lParam) && system != nullptr) return system->OnKey(msg, w32, l32);
            return 0;
        }
        return 0;
    case plat::WM_MOUSEMOVE:
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONUP:
    case plat::WM_LBUTTONDBLCLK:
    case plat::WM_RBUTTONDOWN:
    case plat::WM_RBUTTONUP:
    case plat::WM_MOUSEWHEEL:
        if (system != nullptr) return system->OnMouse(msg, w32, l32);
        return 0;
    case plat::WM_USER:
        // The datagram transport's socket shares the message with the game server's socket.
        if (MTUDP* udp = MTUDP::GetInstance(); udp != nullptr && static_cast<std::int32_t>(w32) == udp->GetSocket()) {
            udp->TryRead();
        } else {
            OnSocketNotice(wParam, lParam);
        }
        return 0;
    case WM_PEER_SOCKET:
        if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->OnSocketMessage(wParam, lParam);
        return 0;
    case CLUMAgent::kMsgRequestDone:
        OnDownloadDone(*reinterpret_cast<const LUMRequest*>(wParam), lParam != 0);
        return 0;
    case CLUMAgent::kMsgAgentResult:
        if (CLUMAgent* agent = CLUMAgent::Instance()) agent->OnAgentMessage(static_cast<int>(w32), static_cast<int>(l32));
        return 0;
    default:
        return 0;
    }
}

void CMainWindow::OnSocketNotice(plat::WParam wParam, plat::LParam lParam) {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    if (net == nullptr) return;
    if (net->OnSocketEvent(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam)) != kNetClosed) {
        return;
    }
    // The connection is closed before the notice: the notice's own loop then finds no
    // connection to read, and the player gets one notice, not a second one for the same end.
    static const std::string text = plat::Utf8ToCp949(" 서버와 연결이 끊어졌습니다.");
    if (CVyMainSystem* system = CVyMainSystem::Instance()) {
        system->ShowFinalNotice(text, "Error");
    } else {
        net->Disconnect();
        CVyMainSystem::ShowNoticeOrBox(text, "Error");
        SetQuitFlag();
    }
}

void CMainWindow::OnDownloadDone(const LUMRequest& request, bool fReady) {
    if (request.dwKind == CLUMAgent::kKindPack && fReady) {
        CPackSysMan* packs = CPackSysMan::Instance();
        if (packs == nullptr) return;
        packs->Open(request.strName.c_str(), CPackSysMan::GetIndexKey(EPackMount::Downloaded));
        // "Shop\\ball_0001_a_1" holds its object table as "ObjectTable/ball_0001_a_1".
        const std::size_t slash = request.strName.find('\\');
        const std::string strEntry =
            "ObjectTable/" + (slash == std::string::npos ? request.strName : request.strName.substr(slash + 1));
        if (packs->HasEntry(strEntry.c_str())) {
            if (CGameObjectTemplateLib* templates = CGameObjectTemplateLib::Instance()) templates->LoadTable(strEntry.c_str());
        }
        return;
    }
    // Asked for again; the driver spaces the attempts out and gives up on a pack no server has.
    if (request.strName.rfind("Data\\", 0) == 0) return;
    if (CLUMAgent* agent = CLUMAgent::Instance()) agent->RequestFile(request.strName, 0);
}
