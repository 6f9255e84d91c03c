/*
 * Runs the client turn by turn: a pending stage change is carried out first, otherwise window
 * messages, server packets, datagrams, the stage's update, the ping and the frame follow in that
 * order. A stage request is just a number that differs from the root window's stage id, and the
 * turn tests for it between its steps so that the old stage does no more work than needed. Start
 * has to create the root window before packets, drawing or stage changes have a target. The
 * connection helpers pass through to the network facade and return a fixed value when there is
 * none.
 */
#include "CVyMainSystem.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "client/foundation/udp/MTUDP.h"

#include <algorithm>
#include <map>
#include <string>

#include "CCursor.h"
#include "CLUMAgent.h"
#include "CGraph.h"
#include "CMainWindow.h"
#include "CMainWnd.h"
#include "CNetworkFacade.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CStage.h"
#include "CVyApp.h"
#include "Common/Utility.h"
#include "NetResult.h"
#include "NoticeDlg.h"
#include "VyGameLink.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/input.h"
#include "plat/msg.h"
#include "plat/text.h"
#include "plat/video.h"
#include "plat/winmsg.h"

std::uint32_t g_dwLastIdleTime = 0;
std::uint32_t g_dwFrameTime = 0;

namespace {

// The map is keyed by the pointer, not by the characters, so pass only constants that live for the
// whole run. The returned reference stays valid while further texts are added, because a std::map
// never moves its elements.
const std::string& Text(const char* utf8) {
    // Each text is converted once; the map keeps them alive for the run.
    static std::map<const char*, std::string> texts;
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(utf8, plat::Utf8ToCp949(utf8)).first;
    return it->second;
}

// Begins with a blank, which DispatchServerPackets cuts off with substr(1) for the message box;
// without that blank the first character would be damaged.
constexpr const char kNetworkErrorNotice[] = " 네트워크 에러로 인하여 더 이상 게임을 진행할 수 없습니다.";
constexpr const char kNetworkErrorCaption[] = "나쁜짓";
constexpr const char kOverloaded[] = "일시적으로 서버에 부하가 많아서 접속할 수 없습니다. 다른 서버에 접속해 보세요.";
constexpr const char kCutDuringInit[] = "초기화 도중에 서버와 접속이 끊어졌습니다.";
constexpr const char kLoginConnectFailed[] = "로그인 서버 접속에 실패했습니다. (%d) DEF1";
constexpr const char kConnectFailed[] = "서버 접속에 실패했습니다. (%d) NORM";
constexpr const char kErrorCaption[] = "에러!";

}  // namespace

CVyMainSystem::CVyMainSystem() = default;

// The root pointer is cleared before the root window is deleted, so code reached from its
// destructor does not find a half-destroyed window through GetRoot.
CVyMainSystem::~CVyMainSystem() {
    delete CLUMAgent::Instance();
    Disconnect();
    if (CMainWnd* root = GetRoot()) {
        SetRootWindow(nullptr);
        delete root;
    }
    TraceInfo("[Main System Destructor Log]\n");
    plat::DebugOutput(StrFormat("datagrams read: transport %u, peer links %u\n", m_nTransportDatagrams,
                                m_nPeerDatagrams));
    m_mapWindows.clear();
    m_listPopups.clear();
}

CVyMainSystem* CVyMainSystem::Instance() { return dynamic_cast<CVyMainSystem*>(CMainSystem::Instance()); }

// The cast is unchecked: it relies on Start, which installs a CMainWnd as the root window.
CMainWnd* CVyMainSystem::GetRoot() const { return static_cast<CMainWnd*>(m_pRootWnd); }

CStage* CVyMainSystem::GetStage() const {
    CMainWnd* root = GetRoot();
    return root ? root->GetStage() : nullptr;
}

// Requesting the stage that is already shown is no change. Without a root window the answer is
// false, and the request simply stays stored.
bool CVyMainSystem::IsStageChangeRequested() const {
    const CMainWnd* root = GetRoot();
    return root != nullptr && root->GetStageId() != m_nRequestedStage;
}

void CVyMainSystem::DropStage() {
    if (CMainWnd* root = GetRoot()) root->DropStage();
}

int CVyMainSystem::MessageLoop() {
    g_dwLastIdleTime = plat::TickCount();
    if (IsQuitFlagSet()) return 0;
    while (Turn()) {
    }
    return 0;
}

bool CVyMainSystem::Turn() {
    if (IsQuitFlagSet()) return false;
    CMainWnd* root = GetRoot();
    // The change takes up a whole turn, so the new stage gets its first messages and packets in a
    // fresh one.
    if (root != nullptr && IsStageChangeRequested()) {
        root->SetStage(m_nRequestedStage);
        return !IsQuitFlagSet();
    }
    plat::RunPumpHooks();
    plat::Message m;
    // The request is tested before each message is taken, so messages still queued when a stage
    // change is requested are left for the next stage.
    while (!IsStageChangeRequested() && plat::PeekMessage(m)) {
        // Ends only the pumping: the steps below still run in this turn, and the return value then
        // reports the quit.
        if (m.message == plat::WM_QUIT) {
            SetQuitFlag();
            break;
        }
        if (const plat::WindowHandle copy = GetMsgCopyWindow()) plat::SendMessage(copy, m.message, m.wparam, m.lparam);
        plat::DispatchMessage(m);
    }
    if (!IsStageChangeRequested()) {
        ProcessPackets();
        if (!IsStageChangeRequested()) {
            UpdateStage();
            if (!IsStageChangeRequested()) {
                PingTick();
                // An inactive application is not drawn, but its packets, stage update and ping go
                // on, which keeps the connection served.
                if (IsAppActive()) Render();
                plat::Sleep(kTurnSleepMs);
            }
        }
    }
    return !IsQuitFlagSet();
}

void CVyMainSystem::UpdateStage() {
    if (CStage* stage = GetStage()) stage->Update();
}

// Server packets go first, then the datagrams until no source has one left. Without a root window
// datagrams are still read, and dropped.
void CVyMainSystem::ProcessPackets() {
    DispatchServerPackets();
    CMainWnd* root = GetRoot();
    CReceivedPacketBase packet;
    CUdpSender sender;
    while (ReadUdpPacket(packet, sender)) {
        if (root != nullptr) root->OnUdpPacket(packet, sender);
    }
}

void CVyMainSystem::DispatchServerPackets() {
    if (IsStageChangeRequested()) return;
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    if (net == nullptr) return;
    CMainWnd* root = GetRoot();
    // While this is set, ShowNetworkNotice stores its text instead of opening a notice in the
    // middle of the loop.
    m_fDispatching = true;
    int result;
    for (;;) {
        CReceivedPacketBase packet;
        result = net->ReceivePacket(packet);
        if (result != kNetDone) break;
        if (root != nullptr) root->OnPacket(packet);
        // Leaves the remaining packets for the next stage. The result is still kNetDone here, so
        // the code below treats this as a normal end.
        if (IsStageChangeRequested()) break;
    }
    m_fDispatching = false;
    if (result == kNetDone || result == kNetNotConnected || result == kNetMoreData) {
        m_strPendingNotice.clear();
        return;
    }
    // A broken connection: closed first, then the player is told once, then the run ends. The
    // notice does not say why; the debug output does (a sequence byte out of order, a frame
    // that does not decode, the peer's close...).
    plat::DebugOutput("network: connection to the game server broken, result " + std::to_string(result) + "\n");
    // The text is taken out of the member before anything is shown, since a notice runs its own
    // loop and may come back through here.
    std::string text = std::move(m_strPendingNotice);
    m_strPendingNotice.clear();
    if (text.empty()) {
        if (CGraph::HasInstance()) {
            ShowFinalNotice(Text(kNetworkErrorNotice), "");
        } else {
            Disconnect();
            const std::string& notice = Text(kNetworkErrorNotice);
            plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), notice.substr(1), Text(kNetworkErrorCaption),
                             plat::MB_OK);
            SetQuitFlag();
        }
    } else {
        ShowFinalNotice(text, "");
    }
}

void CVyMainSystem::ShowFinalNotice(const std::string& strText, const std::string& strCaption) {
    Disconnect();
    // The network layer may already have set the quit flag; it would end the notice's own loop
    // before the player saw it. The flag is set again once the notice is closed.
    g_fQuit = 0;
    // Both quit flags are cleared, the application's above and the window system's here;
    // SetQuitFlag sets them again below.
    SetQuit(false);
    ShowNoticeOrBox(strText, strCaption);
    SetQuitFlag();
}

// Of several notices during one dispatch the first is kept and later ones are dropped.
void CVyMainSystem::ShowNetworkNotice(const std::string& strText) {
    if (m_fDispatching) {
        if (m_strPendingNotice.empty()) m_strPendingNotice = strText;
        return;
    }
    ShowNotice(strText, g_wDefaultTextColor2, 0);
}

// The transport is asked first, and the peer links only when it had nothing or does not exist. A
// length of 0 means that neither had a datagram, and the outputs are then left untouched.
bool CVyMainSystem::ReadUdpPacket(CReceivedPacketBase& packet, CUdpSender& sender) {
    std::uint8_t buffer[kUdpBufferSize];
    UdpEndpoint from;
    std::uint16_t n = 0;
    if (MTUDP* udp = MTUDP::GetInstance()) n = udp->GetUnreliableData(buffer, sizeof buffer, &from);
    if (n != 0) {
        ++m_nTransportDatagrams;
    } else if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) {
        from = UdpEndpoint{};
        n = peers->ReadPacket(buffer, sizeof buffer, &from);
        if (n != 0) ++m_nPeerDatagrams;
    }
    if (n == 0) return false;
    packet.SetData(buffer, n);
    sender.dwAddress = from.nAddress;
    sender.wPort = from.nPort;
    // The transport's payloads came over no peer link: their slot stays -1.
    sender.nSlot = from.nSlot;
    return true;
}

// The interval must be exceeded: with the last ping at 7000, a tick of 12000 sends nothing and
// 12001 does.
void CVyMainSystem::PingTick() {
    if (plat::TickCount() - m_dwLastPingTime > kPingIntervalMs) SendPing();
}

// The clock is read once, so the time in the packet and the recorded time agree. A direct call
// also restarts the interval that PingTick measures.
void CVyMainSystem::SendPing() {
    const std::uint32_t now = plat::TickCount();
    CSendPacket ping(kPacketPing);
    ping.AddDWord(now);
    ping.Send();
    m_dwLastPingTime = now;
}

void CVyMainSystem::Render() {
    g_dwFrameTime = plat::TickCount();
    CGraph* graph = CGraph::Instance();
    if (graph == nullptr) return;
    // A negative result skips the drawing, but Present is still called.
    if (graph->BeginScene() >= 0) {
        if (CMainWnd* root = GetRoot()) {
            root->Draw(*graph);
            // Puts the clip area back to the whole root window, so the cursor is not cut off by
            // what the windows left set.
            graph->SetClipRect(root->GetScreenRect());
        }
        if (CCursor* cursor = CCursor::Instance()) cursor->Draw(*graph);
        // Fading goes on until the value passes kFullBrightness. The step may leave the valid
        // range, hence the clamp before the brightness is set.
        if (CStage* stage = GetStage(); stage != nullptr && stage->GetFade() <= CStage::kFullBrightness) {
            stage->FadeStep();
            graph->SetBrightness(static_cast<unsigned>(std::clamp(stage->GetFade(), 0, CStage::kFullBrightness)));
        }
        graph->EndScene();
    }
    graph->Present();
}

void CVyMainSystem::Start() {
    SetRootWindow(new CMainWnd());
    std::int32_t x = 0, y = 0;
    plat::input::GetCursorPos(x, y);
    SetCursorFromClient(x, y);
    // Stored before the stage is set, so that the first turn does not see a leftover request for
    // stage 0.
    m_nRequestedStage = kStageSelectServer;
    GetRoot()->SetStage(kStageSelectServer);
    // Backdated by one interval, so the first ping is due as soon as the clock moves on instead of
    // five seconds later.
    m_dwLastPingTime = plat::TickCount() - kPingIntervalMs;
    SetFocusWindow(GetRoot()->GetId());
}

void CVyMainSystem::ShowNoticeOrBox(const std::string& strText, const std::string& strCaption) {
    // A notice needs the root window as well: before it exists (a failed connection during the
    // start) a notice is neither drawn nor reachable by a key, and the message box stands in.
    const CVyMainSystem* system = Instance();
    if (system != nullptr && system->GetRoot() != nullptr && CGraph::HasInstance()) {
        ShowNotice(strText, g_wDefaultTextColor2, 0);
    } else {
        plat::MessageBox(CMainWindow::GetWindowHandleOrNull(), strText, strCaption, plat::MB_OK);
    }
}

// Returns 1 when connected and 0 on failure, after closing the connection; the player is told only
// if fShowErrors is set.
int CVyMainSystem::ConnectServer(bool fShowErrors) {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    if (net != nullptr && net->Reconnect(CMainWindow::GetWindowHandleOrNull(), plat::WM_USER)) return 1;
    // Read before Disconnect, whose own calls could replace the last error code.
    const auto error = static_cast<int>(plat::LastErrorCode());
    Disconnect();
    if (fShowErrors) {
        std::string text;
        const int state = net ? net->GetState() : 0;
        if (state == 1) {
            text = Text(kOverloaded);
        } else if (state == 2) {
            // From here on a missing facade or a channel index of -1 picks the login server text,
            // any other index the general one. With error 10060 and index 2 the general text shows
            // "(10060)".
            text = Text(kCutDuringInit);
        } else if (net == nullptr || net->GetChannelIndex() == -1) {
            text = StrFormat(Text(kLoginConnectFailed).c_str(), error);
        } else {
            text = StrFormat(Text(kConnectFailed).c_str(), error);
        }
        ShowNoticeOrBox(text, Text(kErrorCaption));
    }
    return 0;
}

void CVyMainSystem::Disconnect() {
    if (CNetworkFacade* net = CNetworkFacade::GetInstance()) net->Disconnect();
}

int CVyMainSystem::SendToServer(CSendPacketBase& packet) {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? net->SendThrottled(packet) : 0;
}

int CVyMainSystem::SendLogin() {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? net->SendLogin() : 0;
}

void CVyMainSystem::SetChannel(std::uint8_t byGameId, std::int32_t nChannel, std::uint32_t dwAddress,
                               std::uint16_t wPort) {
    if (CNetworkFacade* net = CNetworkFacade::GetInstance()) {
        net->SetServer(byGameId, static_cast<std::uint32_t>(nChannel), dwAddress, wPort);
    }
}

std::uint32_t CVyMainSystem::GetServerAddress() const {
    const CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? net->GetServerAddress() : 0;
}

std::uint16_t CVyMainSystem::GetServerPort() const {
    const CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? net->GetServerPort() : 0;
}

std::uint8_t CVyMainSystem::GetGameId() const {
    const CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? static_cast<std::uint8_t>(net->GetServerId()) : 0;
}

// Returns -1 without a network layer, so that 0 stays usable as a channel number. The cast also
// turns an id of 0xFFFFFFFF into -1.
std::int32_t CVyMainSystem::GetChannelNumber() const {
    const CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? static_cast<std::int32_t>(net->GetChannelId()) : -1;
}

void CVyMainSystem::TickPeerManager() {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->Tick();
}

// The local room and play state is cleared at once, without waiting for an answer from the server.
// No stage is requested here; that is left to the caller.
void CVyMainSystem::LeaveRoom() {
    if (VyRoomInfo* room = VyRoomInfo::Instance()) room->Reset();
    if (VyPlayManager* play = VyPlayManager::Instance()) play->Stop();
    CSendPacket leave(kPacketLeaveRoom);
    leave.Send();
}

// May be called repeatedly. A call with no room or no servers leaves the agent created but not
// started; a later call then skips the creation, adds the servers and starts it.
void CVyMainSystem::StartDownloadAgent() {
    CLUMAgent* agent = CLUMAgent::Instance();
    // A driver that runs keeps its servers. One created from an empty list is started by the
    // first list that has servers: otherwise every pack request of the run would be dropped.
    if (agent != nullptr && agent->IsStarted()) return;
    if (agent == nullptr) {
        agent = new CLUMAgent(CLUMAgent::kApplicationId, CLUMAgent::kApplicationVersion);
        // Looks the agent up on each request instead of capturing the pointer, because the
        // destructor deletes the agent while this handler may still be installed.
        GetVyGameLink().RequestFile = [](const std::string& strFile, int nFlag) {
            if (CLUMAgent* driver = CLUMAgent::Instance()) driver->RequestFile(strFile, nFlag);
        };
    }
    const VyRoomInfo* room = VyRoomInfo::Instance();
    if (room == nullptr || room->GetDownloadServerCount() <= 0) return;
    for (std::int32_t i = 0; i < room->GetDownloadServerCount(); ++i) agent->AddServer(room->GetDownloadServer(i));
    agent->Start(CMainWindow::GetWindowHandleOrNull());
}
