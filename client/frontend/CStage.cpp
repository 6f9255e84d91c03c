/*
 * Holds what the client's screens have in common: Enter loads the background, Update and Render do
 * the regular work, OnKey and OnPacket dispatch input and server messages, and Leave fades the
 * picture out. The fade level m_nFade is advanced by FadeStep and read again by Leave. Services
 * are looked up at each use and tested for null, so a stage also works while some of them do not
 * exist. The packet handlers are virtual, so a derived stage can replace one without touching the
 * dispatch.
 */
#include "CStage.h"
#include "CHelpDialog.h"
#include "CUserList.h"

#include <algorithm>

#include "CChannelList.h"
#include "CConfig.h"
#include "CNetworkFacade.h"
#include "CDataJpg.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainWnd.h"
#include "CReceivedPacketBase.h"
#include "CScreenShooter.h"
#include "CSendPacket.h"
#include "CSoundMan.h"
#include "CVyMainSystem.h"
#include "Common/Utility.h"
#include "plat/clock.h"
#include "plat/winmsg.h"

namespace {

constexpr std::uint32_t kFpsPeriodMs = 1000;
constexpr std::uint32_t VK_F1 = 0x70, VK_F4 = 0x73, VK_F7 = 0x76, VK_F8 = 0x77, VK_F12 = 0x7B;

// Made on first use and kept until the program ends, so one shooter serves the stages in turn.
CScreenShooter& Shooter() {
    static CScreenShooter shooter;
    return shooter;
}

}  // namespace

// Both times start at the present; with 0 the first Render would close a frame period at once.
CStage::CStage() : m_dwFpsTime(plat::TickCount()), m_dwFadeStart(plat::TickCount()) {}

CStage::~CStage() = default;

// GetName is virtual, so the picture comes from the derived stage's own folder. Without an image
// library the background pointer stays as it was, and the result is 1 either way.
int CStage::Enter(const char* pszName) {
    if (CImageLib* images = CImageLib::Instance()) {
        m_pBackground = images->GetJpg(StrFormat("%s/%s", GetName(), pszName).c_str(), 0);
    }
    return 1;
}

void CStage::Leave() {
    if (CGraph* graph = CGraph::Instance()) {
        // m_nFade runs past 256 once the fade-in is over, so it is clamped: 500 ms after the start
        // it is 500 * 256 / 400 = 320, and the fade-out begins at 256.
        graph->FadeOut(static_cast<unsigned>(std::clamp(m_nFade, 0, kFullBrightness)), kFadeOutMs);
    }
}

void CStage::RunIdleWalk() {
    CVyMainSystem* system = CVyMainSystem::Instance();
    if (system == nullptr) return;
    CMainWnd* root = CMainWnd::GetInstance();
    CWnd* start = root ? root->GetOverlay() : nullptr;
    if (start == nullptr) start = root;
    if (start != nullptr) system->IdleWalk(start);
}

int CStage::Update() {
    const std::uint32_t now = plat::TickCount();
    // The unsigned difference stays right when the tick count wraps. The last time is a global, so
    // the 30 ms spacing carries over a change of stage. The clock is read before the walk, so the
    // walk's own duration counts towards the next interval.
    if (now - g_dwLastIdleTime >= kIdleIntervalMs) {
        RunIdleWalk();
        g_dwLastIdleTime = now;
    }
    return 1;
}

void CStage::Render(CGraph& graph) {
    if (m_pBackground != nullptr) graph.DrawFullScreen(m_pBackground);
    ++m_nFrames;
    const std::uint32_t now = plat::TickCount();
    // The figure is the plain number of frames since the last reset, renewed after at least a
    // second: 60 frames in 1000 ms show as 60. A slow frame lengthens the period, but the count is
    // not scaled for it.
    if (now - m_dwFpsTime >= kFpsPeriodMs) {
        m_dwFpsTime = now;
        m_nFps = m_nFrames;
        m_nFrames = 0;
    }
    const CVyMainSystem* system = CVyMainSystem::Instance();
    if (system != nullptr && system->IsFpsShown()) {
        const std::string text = StrFormat("FPS : %d", m_nFps);
        graph.DrawText(0, 0, 0, text.c_str(), -1, g_wDefaultTextColor2, g_wDefaultTextColor);
    }
}

void CStage::OnIdle() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->TickPeerManager();
}

// A level of 0 means that the fade-in has not begun: that call sets 1 and notes the start time.
// Later calls compute elapsed * 256 / 400, so 100 ms gives 64 and 400 ms gives 256. The level is
// not capped here.
void CStage::FadeStep() {
    const std::uint32_t now = plat::TickCount();
    if (m_nFade <= 0) {
        m_nFade = 1;
        m_dwFadeStart = now;
    } else {
        m_nFade = static_cast<std::int32_t>(((now - m_dwFadeStart) << 8) / kFadeInMs);
    }
}

// Answers 1 for a key it has used and 0 for anything else, so the caller can tell whether the key
// is still free.
int CStage::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t /*lParam*/) {
    if (msg != plat::WM_KEYDOWN) return 0;
    switch (wParam) {
    case VK_F1: {
        CHelpDialog help;
        help.DoModal();
        return 1;
    }
    case VK_F4:
        Shooter().Shoot();
        return 1;
    case VK_F7:
        if (CConfig* config = CConfig::GetInstance()) {
            // The setting is flipped first and the sound service follows it, so the choice is kept
            // and saved even when there is no sound service.
            config->SetEffectOn(!config->IsEffectOn());
            if (CSoundMan* sound = CSoundMan::Instance()) sound->SetEffectsOn(config->IsEffectOn());
            config->Save();
        }
        return 1;
    case VK_F8:
        if (CConfig* config = CConfig::GetInstance()) {
            config->SetBgmOn(!config->IsBgmOn());
            if (CSoundMan* sound = CSoundMan::Instance()) sound->SetMusicOn(config->IsBgmOn());
            config->Save();
        }
        return 1;
    case VK_F12:
        if (CVyMainSystem* system = CVyMainSystem::Instance()) system->ToggleFps();
        return 1;
    default:
        return 0;
    }
}

int CStage::OnControlKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t /*nExtra*/) {
    // Goes through the virtual OnKey, so a stage that overrides OnKey gets these keys too.
    return OnKey(msg, wParam, lParam);
}

void CStage::OnPacket(CReceivedPacketBase& packet) {
    // Rewinds and then takes the type byte, so the handlers start reading at the byte after it.
    packet.SetPosition(0);
    switch (packet.ReadByte()) {
    case kPacketChannelList:
        if (CChannelList* list = CChannelList::GetInstance()) {
            list->OnChannelList(packet);
            // The connection's channel index is looked up again in the new list.
            if (CNetworkFacade* net = CNetworkFacade::GetInstance()) net->UpdateChannelIndex();
        }
        break;
    case kPacketUserCounts:
        if (CChannelList* list = CChannelList::GetInstance()) list->OnUserCounts(packet);
        break;
    case kPacketUserList:
        if (CUserList* users = CUserList::GetInstance()) users->OnPage(packet);
        break;
    case kPacketPing: {
        // The packet carries the sent time first, while OnPingResult takes it second.
        const std::uint32_t dwSent = packet.ReadDWord();
        const std::uint32_t dwSecond = packet.ReadDWord();
        OnPingResult(dwSecond, dwSent);
        break;
    }
    case kPacketLevelRecord:
        OnLevelRecord(packet);
        break;
    case kPacketOperatorMessage:
        OnOperatorMessage(packet);
        break;
    case kPacketToLobby:
        GoToLobby();
        break;
    case kPacketChannelListWanted:
        if (CVyMainSystem* system = CVyMainSystem::Instance(); system && !system->IsChannelListRequested()) {
            // Marked before the request goes out; while the mark is set, a repeated packet 71
            // sends nothing.
            system->SetChannelListRequested();
            CSendPacket request(kPacketChannelListRequest);
            request.AddDWord(system->GetChannelCacheChecksum());
            request.Send();
        }
        break;
    default:
        break;
    }
}

void CStage::GoToLobby() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->RequestStage(kStageLobby);
}

void CStage::OnOperatorMessage(CReceivedPacketBase& packet) {
    const std::string text = packet.ReadStringValue();
    m_AdminMsg.Show(text.c_str(), static_cast<std::int32_t>(text.size()), 2, g_wDefaultTextColor2,
                    g_wDefaultTextColor);
}

void CStage::OnLevelRecord(CReceivedPacketBase& packet) {
    CLevelRecord* record = CLevelRecord::GetInstance();
    const int count = packet.ReadByte();
    // The record holds two players; a larger count from the server is read no further.
    for (int i = 0; i < std::min(count, CLevelRecord::kPlayers); ++i) {
        const std::uint16_t wLevel = packet.ReadWord();
        const auto nPoints = static_cast<std::int32_t>(packet.ReadDWord());
        // Tested after both reads, so the packet is consumed the same way with or without a
        // record.
        if (record == nullptr) continue;
        record->m_aEntries[i].wLevel = wLevel;
        // The points are clamped as a signed number: 0xFFFFFFFF reads as -1 and is stored as 0,
        // and 5000000 is stored as 3000000. Entries beyond the packet's count keep their old
        // values.
        record->m_aEntries[i].dwPoints =
            static_cast<std::uint32_t>(std::clamp<std::int32_t>(nPoints, 0, CLevelRecord::kMaxPoints));
    }
}
