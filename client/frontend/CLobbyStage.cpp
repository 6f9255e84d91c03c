#include "CLobbyStage.h"

#include "CGameNoticeMessage.h"
#include "CGraph.h"
#include "CLocalPlayerInfo.h"
#include "CMainWnd.h"
#include "CQJSettingDlg.h"
#include "CConfig.h"
#include "CCreateGameSessionDlg.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CVyMainSystem.h"
#include "ChatWordFilter.h"
#include "Common/Utility.h"
#include "PixelConvert.h"
#include "VyRoomInfo.h"
#include "plat/debug.h"
#include "plat/text.h"

#include <algorithm>
#include <map>

namespace {
// The notice colour: red 255, green about 220, blue 0, as the display packs it.
std::uint16_t NoticeColor() {
    CGraph* graph = CGraph::Instance();
    return graph && graph->GetPixelFormat() == kPixelFormat555 ? 0x7F60 : 0xFEC0;
}

// Korean texts are written here in UTF-8 and shown in CP949; each is converted once.
const std::string& K(const char* utf8) {
    static std::map<const char*, std::string> texts;
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(utf8, plat::Utf8ToCp949(utf8)).first;
    return it->second;
}

constexpr std::size_t kMaxRoomTitle = 22;
constexpr std::uint8_t kResultNewGrade = 4;

constexpr const char kNoSlots[] = " 더이상 게임을 만들 수 있는 슬롯이 없습니다. 잠시 후 다시 시도하세요.\n";
constexpr const char kCannotCreate[] = " 방을 만들 수 없습니다. 잠시 후 다시 시도하세요.\n";
constexpr const char kNoRight[] = " 방을 만들기 위한 권한이 없습니다.\n";
constexpr const char kNewGrade[] = "단이 바뀌었으므로 단수에 맞는 채널을 이용해 주세요.";
constexpr const char kWrongPassword[] = " 비밀번호가 틀렸습니다.\n방에 참가 할 수 없습니다.";
constexpr const char kCannotJoin[] = " 방에 참가 할 수 없습니다.";
constexpr const char kOwnRoomSuffix[] = "님의 방";

// Overwrites a password before its memory is given back, so it stays nowhere after its packet.
void Forget(std::string& str) {
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}

bool Has(const CReceivedPacketBase& packet, std::uint32_t n) {
    return std::uint64_t(packet.GetPosition()) + n <= packet.GetLength();
}

int LocalPlayers() {
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    return players ? players->GetCount() : 1;
}
}  // namespace

const CLobbyStage::TopButton CLobbyStage::kTopButtons[3] = {
    {kCmdCreateRoom, "Lobby/BtCreate", "Button create room", 367, 14},
    {kCmdQuickJoin, "Lobby/BtQuickJoin", "Button AutoJoin", 476, 14},
    {2022, "Lobby/BtQJSetting", "Button QJSetting", 494, 53},
};

int CLobbyStage::Enter(const char* pszName) {
    CStage::Enter(pszName);
    m_fWaitReply = 0;
    m_rooms.Reset();
    CreateChatControls(2001, 42, 414, 500, 129, 557, 406, 15, 145, MVS_SCROLLBAR, 1, 2000, 119, 565, 367, 12, false,
                       1, g_wDefaultTextColor2, g_wDefaultTextColor, "vy");
    m_btWhisper.Create(496, 558, "Lobby/BtWhisper", kWhisperButtonId, CMainWnd::Instance());
    for (std::size_t i = 0; i < std::size(kTopButtons); ++i) {
        const TopButton& b = kTopButtons[i];
        CCtrlDesc d;
        d.strName = b.pszName;
        d.strImage = b.pszImage;
        d.x = b.x;
        d.y = b.y;
        d.nWidth = WND_MARKER;
        d.nHeight = WND_MARKER;
        d.pParent = CMainWnd::Instance();
        d.dwStyle = WS_CHILD_WND;
        d.dwCtrlStyle = 0x21;
        d.nCtrlId = b.nId;
        d.nFont = 0;
        d.wColor = g_wDefaultTextColor;
        d.wColor2 = g_wDefaultTextColor2;
        m_abtTop[i].Create(d);
    }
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
    for (CCtrlButton& b : m_abtTop)
        if (b.IsCreated()) b.Destroy();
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
    } else if (type == kPacketCreateResult || type == kPacketJoinResult || type == kPacketQuickJoinResult) {
        OnRoomAnswer(type, packet);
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

void CLobbyStage::RequestGameStage() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->RequestStage(kStageGame);
}

std::uint32_t CLobbyStage::RunCreateRoomDialog(std::string& strTitle, std::string& strPassword, bool& fItem) {
    CCreateGameSessionDlg dialog;
    const std::uint32_t result = dialog.DoModal();
    if (result == DLG_OK) {
        strTitle = dialog.GetTitleText();
        strPassword = dialog.GetPasswordText();
        fItem = dialog.IsItemChecked();
    }
    dialog.ForgetPassword();
    return result;
}

std::uint32_t CLobbyStage::RunRoomPasswordDialog(std::string& strPassword) {
    CRoomPasswdDlg dialog;
    const std::uint32_t result = dialog.DoModal();
    if (result == DLG_OK) strPassword = dialog.GetPasswordText();
    dialog.ForgetPassword();
    return result;
}

void CLobbyStage::CreateRoom(const std::string& strTitle, const std::string& strPassword, std::uint8_t byItem,
                             std::uint8_t bySecond, std::uint8_t byThird) {
    if (m_fWaitReply) return;
    std::string title = strTitle;
    FilterChatWords(title);
    if (title.size() > kMaxRoomTitle) CutText(title, kMaxRoomTitle - 1);
    if (VyRoomInfo* room = VyRoomInfo::Instance()) {
        room->Reset();
        room->m_strTitle = title;
    }
    std::string password = strPassword.substr(0, std::min(strPassword.size(), kMaxPassword));
    CSendPacket packet(kPacketCreateRoom);
    packet.AddString(strTitle);
    packet.AddString(password);
    packet.AddByte(byItem);
    packet.AddByte(bySecond);
    packet.AddByte(byThird);
    Forget(password);
    SendNow(packet);
    m_fWaitReply = 1;
}

void CLobbyStage::JoinRoom(std::uint16_t wRoomId, const std::string* pPassword) {
    if (m_fWaitReply || wRoomId >= CRoomTable::kRooms) return;
    if (!m_rooms.Room(wRoomId).m_fValid) return;
    std::string password;
    if (m_rooms.Room(wRoomId).m_bPrivate) {
        if (pPassword) {
            password = *pPassword;
        } else if (RunRoomPasswordDialog(password) != DLG_OK) {
            Forget(password);
            return;
        }
        if (password.size() > kMaxPassword) password.resize(kMaxPassword);
    }
    // The room list may have changed while the dialog was open: the entry as it stands now.
    const CGameSessionSlot& entry = m_rooms.Room(wRoomId);
    if (!entry.m_fValid) {
        Forget(password);
        return;
    }
    if (VyRoomInfo* room = VyRoomInfo::Instance()) {
        room->Reset();
        room->m_wRoomIndex = wRoomId;
        room->m_wRoomNumber = entry.m_wNumber;
        room->m_dwRoomKey = entry.m_dwKey;
        room->m_strTitle = entry.GetName();
        room->m_fItems = entry.m_bItem;
        room->m_nOption = entry.m_bOption;
        room->m_fLocked = entry.m_bPrivate;
    }
    CSendPacket packet(kPacketJoinRoom);
    packet.AddWord(wRoomId);
    packet.AddDWord(entry.m_dwKey);
    packet.AddString(password);
    packet.AddByte(static_cast<std::uint8_t>(LocalPlayers()));
    Forget(password);
    SendNow(packet);
    m_fWaitReply = 1;
}

void CLobbyStage::JoinViewRoom(int nPosition) {
    if (m_fWaitReply) return;
    CGameSessionSlot* view = m_rooms.GetViewRoom(nPosition);
    if (!view || view->m_wId >= CRoomTable::kRooms || !view->m_fValid) return;
    const int players = LocalPlayers();
    if (!CRoomTable::CanJoin(*view, players) || !m_rooms.IsViewRoomCurrent(*view, players)) return;
    JoinRoom(view->m_wId, nullptr);
}

void CLobbyStage::OnRoomAnswer(std::uint8_t byType, CReceivedPacketBase& packet) {
    m_fWaitReply = 0;
    if (!Has(packet, 1)) return;
    const std::uint8_t result = packet.ReadByte();
    VyRoomInfo* room = VyRoomInfo::Instance();
    auto fail = [&](const char* text) {
        if (room) room->Reset();
        Notice(K(text));
    };
    if (result == kResultNewGrade) {
        fail(kNewGrade);
        return;
    }
    if (byType == kPacketCreateResult) {
        if (result == 0) {
            if (!Has(packet, 2 + 4 + 3)) {
                plat::DebugOutput("lobby: create-room answer cut short, ignored\n");
                return;
            }
            const std::uint16_t id = packet.ReadWord();
            const std::uint32_t key = packet.ReadDWord();
            const std::uint8_t item = packet.ReadByte();
            const std::uint8_t second = packet.ReadByte();
            const std::uint8_t third = packet.ReadByte();
            if (id >= CRoomTable::kRooms) {
                plat::DebugOutput("lobby: create-room answer for room id " + std::to_string(id) + " out of range, ignored\n");
                return;
            }
            if (room) {
                room->m_wRoomIndex = id;
                room->m_dwRoomKey = key;
                room->m_fItems = item;
                room->m_nOption = second;
                room->m_fLocked = third;
                room->m_wRoomNumber = m_rooms.Room(id).m_wNumber;
            }
            RequestGameStage();
        } else if (result == 1) {
            fail(kNoSlots);
        } else if (result == 2) {
            fail(kCannotCreate);
        } else if (result == 3) {
            fail(kNoRight);
        }
    } else if (byType == kPacketJoinResult) {
        if (result == 0) {
            RequestGameStage();
        } else if (result == 1) {
            fail(kWrongPassword);
        } else if (result == 2) {
            fail(kCannotJoin);
        }
    } else if (result == 0) {
        if (!Has(packet, 2 + 4)) {
            plat::DebugOutput("lobby: quick-join answer cut short, ignored\n");
            return;
        }
        const std::uint16_t id = packet.ReadWord();
        packet.ReadDWord();  // not used
        if (id >= CRoomTable::kRooms) {
            plat::DebugOutput("lobby: quick-join answer for room id " + std::to_string(id) + " out of range, ignored\n");
            return;
        }
        const CGameSessionSlot& entry = m_rooms.Room(id);
        if (room) {
            room->Reset();
            room->m_wRoomIndex = id;
            room->m_wRoomNumber = entry.m_wNumber;
            room->m_dwRoomKey = entry.m_dwKey;
            room->m_strTitle = entry.GetName();
        }
        RequestGameStage();
    } else if (result == 2) {
        if (room) room->Reset();
        CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        const std::string id = players && players->GetCount() > 0 ? players->GetId(0) : std::string();
        CreateRoom(id + K(kOwnRoomSuffix), std::string(), 1, 1, 0);
    }
}

void CLobbyStage::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == 2022) {
        EditQuickJoinSetting();
        return;
    }
    if (nCtrlId == kCmdCreateRoom) {
        if (m_fWaitReply) return;
        std::string title;
        std::string password;
        bool item = false;
        const std::uint32_t result = RunCreateRoomDialog(title, password, item);
        if (result == DLG_OK) CreateRoom(title, password, item ? 1 : 0, 1, 0);
        Forget(password);
        return;
    }
    if (nCtrlId == kCmdQuickJoin) {
        if (m_fWaitReply) return;
        CSendPacket packet(kPacketQuickJoin);
        packet.AddByte(static_cast<std::uint8_t>(LocalPlayers()));
        SendNow(packet);
        m_fWaitReply = 1;
        return;
    }
    if (nCtrlId >= kCmdJoinFirst && nCtrlId < kCmdJoinFirst + CRoomTable::kView) {
        JoinViewRoom(static_cast<int>(nCtrlId - kCmdJoinFirst));
        return;
    }
    CChatStage::OnCommand(nCtrlId);
}
