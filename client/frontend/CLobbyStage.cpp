#include "CLobbyStage.h"

#include "CGameNoticeMessage.h"
#include "CGraph.h"
#include "CLocalPlayerInfo.h"
#include "CMainWnd.h"
#include "CQJSettingDlg.h"
#include "CConfig.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "Common/Utility.h"
#include "PixelConvert.h"

namespace {
// The notice colour: red 255, green about 220, blue 0, as the display packs it.
std::uint16_t NoticeColor() {
    CGraph* graph = CGraph::Instance();
    return graph && graph->GetPixelFormat() == kPixelFormat555 ? 0x7F60 : 0xFEC0;
}
}  // namespace

int CLobbyStage::Enter(const char* pszName) {
    CStage::Enter(pszName);
    m_rooms.Reset();
    CreateChatControls(2001, 42, 414, 500, 129, 557, 406, 15, 145, MVS_SCROLLBAR, 1, 2000, 119, 565, 367, 12, false,
                       1, g_wDefaultTextColor2, g_wDefaultTextColor, "vy");
    m_btWhisper.Create(496, 558, "Lobby/BtWhisper", kWhisperButtonId, CMainWnd::Instance());
    m_strNoticeLine.clear();
    if (CGameNoticeMessage* notices = CGameNoticeMessage::GetInstance()) {
        m_strNoticeLine = notices->PickNext() + "\n";
        AppendChat(m_strNoticeLine.c_str(), static_cast<std::int32_t>(m_strNoticeLine.size()), m_nChatFont,
                   NoticeColor(), g_wDefaultTextColor);
    }
    CSendPacket ready(kPacketLobbyReady);
    ready.Send();
    return 1;
}

void CLobbyStage::Leave() {
    DestroyChatControls();
    if (m_btWhisper.IsCreated()) m_btWhisper.Destroy();
    CStage::Leave();
}

void CLobbyStage::Render(CGraph& graph) {
    CStage::Render(graph);
    // The chat log is drawn by its owner, this stage, not by the root window.
    if (m_view.IsCreated()) m_view.Draw(graph);
    if (IsValidUserId(m_strWhisperTarget.c_str()))
        graph.DrawText(2, 34, 565, m_strWhisperTarget.c_str(), -1, g_wYellow, g_wDefaultTextColor);
}

void CLobbyStage::OnPacket(CReceivedPacketBase& packet) {
    packet.SetPosition(0);
    const std::uint8_t type = packet.ReadByte();
    if (type == 75 || type == 77 || type == 78 || type == 79) {
        CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        m_rooms.OnRoomPacket(type, packet, players ? players->GetCount() : 1);
    } else if (type == kPacketQuickJoinSetting) {
        OnQuickJoinSetting(packet);
    }
    // Every packet, rewound, goes on to the chat stage as well.
    packet.SetPosition(0);
    CChatStage::OnPacket(packet);
}

std::uint32_t CLobbyStage::RunQuickJoinDialog(std::uint8_t& byChoice) {
    CQJSettingDlg dialog;
    const std::uint32_t result = dialog.DoModal();
    byChoice = dialog.m_byChoice;
    return result;
}

void CLobbyStage::EditQuickJoinSetting() {
    CConfig* cfg = CConfig::GetInstance();
    if (!cfg) return;
    std::uint8_t choice = 0;
    if (RunQuickJoinDialog(choice) != DLG_OK) return;
    if (choice > CQJSettingDlg::kAnyType) choice = CQJSettingDlg::kAnyType;
    if (choice == cfg->m_byQuickJoin[0] && cfg->m_byQuickJoin[1] == 0) return;
    cfg->m_byQuickJoin[0] = choice;
    cfg->m_byQuickJoin[1] = 0;
    CSendPacket packet(kPacketQuickJoinChoice);
    packet.AddByte(choice);
    SendNow(packet);
}

void CLobbyStage::OnQuickJoinSetting(CReceivedPacketBase& packet) {
    CConfig* cfg = CConfig::GetInstance();
    if (!cfg || std::uint64_t(packet.GetPosition()) + 1 > packet.GetLength()) return;
    const std::uint8_t b = packet.ReadByte();
    cfg->m_byQuickJoin[0] = b & 0x0F;
    cfg->m_byQuickJoin[1] = static_cast<std::uint8_t>(b >> 4);
}

void CLobbyStage::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == 2022) {
        EditQuickJoinSetting();
        return;
    }
    CChatStage::OnCommand(nCtrlId);
}
