/*
 * Runs the room screen: seats and teams, the waiting and match phases, the chat commands and the
 * links to the other players. Server packets enter through OnPacket, which changes the shared
 * VyRoomInfo and VyPlayManager singletons and the buttons, while clicks, keys and commands mostly
 * just send a request and leave the room state to the server's answer. Update takes in the peers'
 * messages and then advances the boards in fixed steps, and Render draws from the same shared
 * state. Much hangs on m_nMatchState of VyPlayManager: waiting, or having no play manager, opens
 * the master's controls. Enter creates the controls, and Leave, BackToLobby and GoToLobby reset
 * the peer links before they stop the boards.
 */
#include "CGameStage.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <map>

#include "CAskBanPlayerDialog.h"
#include "CConfig.h"
#include "CCursor.h"
#include "CDialogWnd.h"
#include "CInputMan.h"
#include "CLocalPlayerInfo.h"
#include "CMacroEditDlg.h"
#include "CVyMapSelDlg.h"
#include "CMainWnd.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CSoundMan.h"
#include "CImageLib.h"
#include "CGameObject.h"
#include "CGraph.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "CVyMainSystem.h"
#include "ChatText.h"
#include "ChatWordFilter.h"
#include "Common/Utility.h"
#include "NoticeDlg.h"
#include "PixelConvert.h"
#include "VyMap.h"
#include "VyMapPreview.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "plat/clock.h"
#include "plat/text.h"

namespace {

// Korean texts are written here in UTF-8 and shown in CP949; each is converted once.
const std::string& K(const char* utf8) {
    // The cache is keyed by the address of the text, not by its characters, so pass literals or
    // constant arrays: a buffer that is refilled would get back the conversion of its old content.
    // The returned reference stays valid because entries of a std::map do not move when others are
    // added.
    static std::map<const char*, std::string> texts;
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(utf8, plat::Utf8ToCp949(utf8)).first;
    return it->second;
}

// Replaces the first %s and nothing else, without a printf call, so a percent sign inside a
// player's name is plain text. With fmt "'%s'" and arg "Bob", at is 1 and the parts "'", "Bob" and
// "'" are joined. A text without %s comes back unchanged.
std::string Format1(const std::string& fmt, const std::string& arg) {
    const std::size_t at = fmt.find("%s");
    if (at == std::string::npos) return fmt;
    return fmt.substr(0, at) + arg + fmt.substr(at + 2);
}

// These are the Windows message and virtual key numbers, for instance 256 for WM_KEYDOWN and 116
// for VK_F5. The enter and leave messages, 1025 and 1026, lie just above WM_USER (1024), in the
// range an application defines for itself.
constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kSysKeyDown = 260;
constexpr std::uint32_t kKeyEnter = 13;
constexpr std::uint32_t kKeyF5 = 116;
constexpr std::uint32_t kKeyF12 = 123;
constexpr std::uint32_t kLeftDown = 513;
constexpr std::uint32_t kLeftUp = 514;
constexpr std::uint32_t kRightUp = 517;
constexpr std::uint32_t kMouseMove = 512;
constexpr std::uint32_t kMouseEnter = 1025;
constexpr std::uint32_t kMouseLeave = 1026;
constexpr std::uint32_t kRightDown = 516;
// Votes that ended in a refusal, counted per lowered name by OnKickResult. At three, RequestKick
// stops asking for that name. The counts survive Leave and are cleared in the destructor.
constexpr std::int32_t kMaxKickRefusals = 3;
// Counted in bytes of CP949, where a Hangul syllable takes two, so 22 bytes hold at most eleven
// syllables.
constexpr std::size_t kMaxTitle = 22;

// Indexed by the result byte of packet 91 minus one, so the order belongs to the protocol: result
// 2 shows the second text. OnStartResult admits results 1 to 5 here, which is the size of the
// array.
const char* const kStartRefusals[5] = {
    " 선택할 수 없는 맵이 선택되어 있습니다. 맵을 다시 선택해 주세요.",
    " 게임을 시작하려면 두 명 이상의 유저가 있어야 합니다.",
    " 모든 사람이 같은 팀으로 선택되어 있군요. 개인전을 선택하거나, 팀을 나누어 주세요.",
    " 팀이 맞지 않아 게임을 시작할 수 없습니다. 각 팀별 인원수를 똑같이 맞춰 주시기 바랍니다.",
    " 아직 모든 유저가 게임 시작할 준비가 되지 않았습니다",
};

// Named arrays instead of repeated literals: the commands that share a text pass the same address
// to K and so share one cache entry.
constexpr const char kInvalidId[] = " 입력된 유저 아이디는 유효하지 않습니다.\n";
constexpr const char kMasterOnly[] = " 방장만이 사용할 수 있는 명령입니다.\n";
constexpr const char kBusy[] = " 다른 요청을 처리 중 입니다. 잠시 기다려 주세요.\n";

// ASCII letters lowered, double-byte characters kept as they are.
std::string LowerName(const std::string& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        // Bytes 0x81 to 0xFE start a two-byte CP949 character whose second byte may lie in the
        // range of 'A' to 'Z'. Lowering that byte would turn the character into another one, so
        // both are stepped over. A lead byte at the very end has no partner, falls through and is
        // kept, as it is no ASCII letter.
        if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// With exact set the whole text must equal one of the forms, otherwise it has to begin with one.
// The prefix forms end in a space, so "/in" typed alone does not match and goes on to CChatStage
// as other text does.
bool MatchesAny(const std::string& text, std::initializer_list<const char*> forms, bool exact) {
    for (const char* f : forms)
        if (exact ? ChatEqualsNoCase(text, K(f)) : ChatStartsWithNoCase(text, K(f))) return true;
    return false;
}

// Cuts at the first space and keeps the rest as typed, further spaces included: "/rt my room"
// gives "my room". A second space after the command stays at the front of the argument.
std::string ArgumentOf(const std::string& text) {
    const std::size_t sp = text.find(' ');
    return sp == std::string::npos ? std::string() : text.substr(sp + 1);
}

// Team icon rectangles inside the team window.
constexpr std::int32_t kTeamRectX[4] = {4, 33, 62, 103};
// Row and size are shared by TeamAt, which tests clicks, and OnDraw, which places the highlight
// and the markers, so picture and click area move together.
constexpr std::int32_t kTeamRectY = 23;
constexpr std::int32_t kTeamRectW = 25;
constexpr std::int32_t kTeamRectH = 24;

// Right and bottom lie outside the rectangle, so two rectangles that touch never both claim a
// pixel.
bool Inside(const VyRect& rc, std::int32_t x, std::int32_t y) {
    return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

// Both may be null and callers have to test for it. A missing play manager counts as a waiting
// room, as in ShownMap and OnMouse.
VyRoomInfo* Room() { return VyRoomInfo::Instance(); }
VyPlayManager* Play() { return VyPlayManager::Instance(); }

}  // namespace

// ---- team window ----------------------------------------------------------------------------

int CGameStage::CTeamSelectWnd::TeamAt(std::int32_t x, std::int32_t y) {
    // Both edges are inside here: icon 0 covers x 4 to 28 and icon 1 starts at 33, so x 29 to 32
    // belongs to no team. Result -1 stands for no icon.
    for (int t = 0; t < kTeams; ++t) {
        if (x >= kTeamRectX[t] && x <= kTeamRectX[t] + kTeamRectW - 1 && y >= kTeamRectY &&
            y <= kTeamRectY + kTeamRectH - 1)
            return t;
    }
    return -1;
}

// The button number doubles as the local player: the left button chooses for player 0 and the
// right one for player 1. A click beside the icons arrives as team -1, and with one local player
// the right button names a player who is not there; RequestTeam drops both.
void CGameStage::CTeamSelectWnd::Choose(int nTeam, int nButton) { m_stage.RequestTeam(nButton, nTeam); }

void CGameStage::CTeamSelectWnd::OnCreate() {
    if (CImageLib* images = CImageLib::Instance()) m_image = CImageRef(images->GetImage("Game/ImgTeam", 0, 0, 0));
    m_nIdle = 0;
    m_nHover = -1;
}

std::int32_t CGameStage::CTeamSelectWnd::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t) {
    switch (msg) {
        case kMouseMove:
        case kMouseEnter: {
            const int hover = TeamAt(x, y);
            // The counter restarts when the cursor reaches another icon or leaves them, while
            // moves within one icon leave it running.
            if (hover != m_nHover) m_nIdle = 0;
            m_nHover = hover;
            break;
        }
        case kMouseLeave:
            m_nHover = -1;
            break;
        case kLeftDown:
            Choose(TeamAt(x, y), 0);
            break;
        case kRightDown:
            Choose(TeamAt(x, y), 1);
            break;
        default:
            break;
    }
    return 1;
}

void CGameStage::CTeamSelectWnd::OnDraw(CGraph& graph) {
    const VyRoomInfo* room = Room();
    CDataI16* image = m_image.Get();
    if (room == nullptr || image == nullptr || !VyRoomInfo::IsSlot(room->m_anLocalSlot[0])) return;
    // Drawing is relative to the window: the toolkit's Draw makes its rectangle the view.
    if (m_nHover >= 0 && m_nHover < kTeams)
        graph.DrawImageFrame(kTeamRectX[m_nHover], kTeamRectY, image, HighlightFrame());
    // Player 0's marker sits at y 22 and player 1's at y 47, so both stay visible when the two are
    // on the same team.
    for (int k = 0; k < m_stage.m_nLocalPlayers; ++k) {
        const std::int32_t slot = room->m_anLocalSlot[k];
        if (!VyRoomInfo::IsSlot(slot)) continue;
        const std::int32_t team = room->m_aSlots[slot].m_nTeam;
        // Packet 83 stores its team byte unchecked, and a seat can hold a value that is no team.
        // Without this test such a value would index past kTeamRectX.
        if (team < 0 || team >= kTeams) continue;
        // Player 0's marker one pixel above the icon, player 1's just below it.
        const int y = k == 0 ? kTeamRectY - 1 : kTeamRectY + kTeamRectH;
        graph.DrawImageFrame(kTeamRectX[team], y, image, 20 + k);
    }
}

// ---- stage ----------------------------------------------------------------------------------

CGameStage::CGameStage() : m_team(*this) {
    // Read once and kept for the life of the stage, because the stage name, the control positions
    // and the loops over local players depend on it.
    m_nLocalPlayers = LocalCount();
    // Nobody is master until packet 85 says so.
    m_btSelectMap.SetEnabled(false);
    m_btStart.SetEnabled(false);
    PeerResetAll();
}

CGameStage::~CGameStage() {
    // The links first: nothing may deliver a tick to a board while the boards go.
    PeerResetAll();
    EmptyTemplateCache();
    // The maps belong to VyMapMgr and outlive the stage. OnRoundResult clears the random cells of
    // a round that ended, and this covers a room left in mid-round.
    if (VyMapMgr* maps = VyMapMgr::GetInstance()) maps->ResetAllRandomCells();
    m_mapKickRefusals.clear();
}

// Any count other than 2 becomes 1, and so does missing player information, so loops over local
// players run once or twice.
int CGameStage::LocalCount() const {
    const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    const int n = players ? players->GetCount() : 1;
    return n == 2 ? 2 : 1;
}

std::uint32_t CGameStage::LocalSerial(int k) const {
    const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    return players ? players->GetUserSerial(k) : 0;
}

// Decided by seat: packet 85 names the master's slot, and IsLocalSlot tells whether that slot
// belongs to this client. Without a room the answer is no.
bool CGameStage::IsLocalMaster() const {
    const VyRoomInfo* room = Room();
    return room != nullptr && room->IsLocalSlot(room->m_nMasterSlot);
}

// Chosen and match map are stored apart and may differ. If map 7 is chosen while a round runs on
// map 3, this gives 3 until the match state returns to waiting and 7 from then on.
std::int32_t CGameStage::ShownMap() const {
    const VyRoomInfo* room = Room();
    if (room == nullptr) return 0;
    const VyPlayManager* play = Play();
    return (play == nullptr || play->m_nMatchState == VyPlayManager::kWaiting) ? room->m_nChosenMap : room->m_nMatchMap;
}

// An unknown map leaves the previous layout in place. Callers run this before they fill or start
// boards, since the layout has to fit the size of the new map first.
void CGameStage::ArrangeLayout(std::int32_t nMap) {
    VyScreenLayout* layout = VyScreenLayout::GetInstance();
    const VyMap* map = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMap) : nullptr;
    if (layout == nullptr || map == nullptr) return;
    layout->Arrange(map->m_nWidth, map->m_nHeight, m_nLocalPlayers);
}

// The slot is the seat number used in the packets, and the view index is the place of that seat on
// this client's screen. Board is indexed by slot, so the range test has to come before it.
void CGameStage::FillBoard(std::int32_t nSlot, std::int32_t nMap) {
    VyPlayManager* play = Play();
    VyRoomInfo* room = Room();
    if (play == nullptr || room == nullptr || !VyRoomInfo::IsSlot(nSlot)) return;
    play->Board(nSlot).Setup(nMap, nSlot, room->ViewIndexOfSlot(nSlot));
}

void CGameStage::ShowPreview(std::int32_t nMap) {
    if (VyMapPreview* preview = VyMapPreview::Instance()) preview->SetMap(nMap, Room() ? Room()->m_fItems : 1);
}

// The two training buttons keep this value only until a later step of Update, which sets the
// button of each seated local player from the state of that player's board. The start button keeps
// it until another handler changes it.
void CGameStage::SetWaitingButtons(bool bStartEnabled) {
    m_btStart.SetEnabled(bStartEnabled);
    m_btTraining1.SetEnabled(bStartEnabled);
    m_btTraining2.SetEnabled(bStartEnabled);
}

// Turning the line off clears the focus only when the line itself holds it, so another window that
// has the focus in the meantime keeps it. Focus is given only to a line that has been created.
void CGameStage::SetChatEditActive(bool bOn) {
    m_edit.SetEnabled(bOn);
    if (CMainSystem* sys = CMainSystem::Instance()) {
        if (bOn && m_edit.IsCreated())
            sys->SetFocusWindow(m_edit.GetId());
        else if (!bOn && m_edit.HasFocus())
            sys->ClearFocusId();
    }
}

// ---- world --------------------------------------------------------------------------------

void CGameStage::PeerConnectServer(std::uint32_t dwAddress, std::uint16_t wPort) {
    // The peer wrappers turn into no-ops without a peer manager, so the stage's logic can call
    // them without testing for one.
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->ConnectServer(dwAddress, wPort);
}
void CGameStage::PeerSendToServer(const std::uint8_t* pData, std::uint16_t nLength) {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->SendToServer(pData, nLength);
}
void CGameStage::PeerSetEndpoints(std::uint32_t nSlot, const UdpEndpoint* pEndpoints, std::uint32_t dwOwn,
                                  std::uint32_t dwPeer) {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->SetPeerEndpoints(nSlot, pEndpoints, dwOwn, dwPeer);
}
void CGameStage::PeerSetOwnSlot(std::uint32_t nSlot) {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->SetOwnSlot(nSlot);
}
void CGameStage::PeerSetRelayed(std::uint32_t nSlot) {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->SetPeerRelayed(nSlot);
}
void CGameStage::PeerReset(std::uint32_t nSlot) {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->ResetPeer(nSlot);
}
void CGameStage::PeerResetAll() {
    if (CUDPPeerMan* peers = CUDPPeerMan::GetInstance()) peers->ResetAllPeers();
}
std::int32_t CGameStage::PeerLinkOfSlot(std::uint32_t nSlot) const {
    CUDPPeerMan* peers = CUDPPeerMan::GetInstance();
    // -1 equals no slot, so without a peer manager OnPeerMessage keeps the sender's own slot as
    // the speaker.
    return peers ? peers->LinkOfSlot(nSlot) : -1;
}
std::uint16_t CGameStage::PeerLocalPort() const {
    CUDPPeerMan* peers = CUDPPeerMan::GetInstance();
    return peers ? peers->GetLocalPort() : 0;
}
bool CGameStage::LocalAddresses(std::uint32_t (&out)[2]) const { return CUDPPeerManBase::GetLocalAddresses(out); }
void CGameStage::PlayMusic(const std::string& strEntry) {
    if (CSoundMan* sound = CSoundMan::Instance()) sound->PlayMusic(strEntry.c_str());
}
void CGameStage::StopMusic() {
    if (CSoundMan* sound = CSoundMan::Instance()) sound->StopMusic();
}
void CGameStage::PlayClick() {
    // The button-down sound, never two at once, as every button plays it.
    if (CSoundMan* sound = CSoundMan::Instance()) sound->PlaySound(1, true, false);
}
void CGameStage::RequestLobbyStage() {
    // Callers go on cleaning up after this call, so the stage has to outlive the request.
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->RequestStage(kStageLobby);
}
void CGameStage::EndOpenDialogs() {
    CMainSystem* sys = CMainSystem::Instance();
    if (sys == nullptr) return;
    // Modal dialogs are the popups; each one's loop sees its result and ends on its next pass.
    const std::list<std::uint32_t> popups = sys->GetPopups();
    // Popups that are no dialogs are passed over, and a dialog that already has a result keeps it:
    // one closed with OK is not turned into a cancel.
    for (std::uint32_t id : popups)
        if (auto* dialog = dynamic_cast<CDialogWnd*>(sys->FindWindow(id)); dialog && dialog->GetResult() == DLG_RUNNING)
            dialog->EndDialog(DLG_CANCEL);
}
void CGameStage::EndKickQuestion() { CAskBanPlayerDialog::EndLatest(); }
void CGameStage::SetCursorAutoHide(bool bOn) {
    if (CCursor* cursor = CCursor::Instance()) {
        cursor->m_bAutoHide = bOn ? 1 : 0;
        // Stamping the last move as now makes the idle time count from the switch and not from an
        // older mouse movement.
        cursor->m_dwLastMove = plat::TickCount();
    }
}
void CGameStage::RunMacroEditor() {
    // The modal loop below keeps handling input, so this can be reached again while the editor is
    // open. The test keeps it to one editor.
    if (CMacroEditDlg::Current() != nullptr) return;
    CMacroEditDlg dialog;
    dialog.DoModal();
}
// Blocks in a modal loop while the stage goes on receiving packets, so OnKickResult can end the
// question from inside through EndKickQuestion. OnKickQuestion takes any result other than 0 as a
// yes.
int CGameStage::AskKickVote(const std::string& strName) {
    CAskBanPlayerDialog dialog;
    return AskRetNotice(dialog, Format1(K(" 방장이 '%s'님을 퇴장시키는 것을 건의했습니다. 동의하십니까?\n"), strName),
                        g_wDefaultTextColor2, g_wDefaultTextColor);
}
int CGameStage::AskKick(const std::string& strName) {
    return AskYesNo(Format1(K(" '%s'님을 강퇴시키겠습니까?"), strName), 1, g_wDefaultTextColor2, g_wDefaultTextColor);
}
void CGameStage::GameServerAddress(std::uint32_t& dwAddress, std::uint16_t& wPort) const {
    dwAddress = 0;
    wPort = 0;
    if (const CVyMainSystem* system = CVyMainSystem::Instance()) {
        dwAddress = system->GetServerAddress();
        wPort = system->GetServerPort();
    }
}

// ---- lifecycle ----------------------------------------------------------------------------

namespace {
CCtrlDesc ButtonDesc(CWnd* pParent, const char* pszName, const std::string& strImage, int x, int y, std::uint32_t nId) {
    return PictureCtrlDesc(pParent, pszName, strImage, x, y, nId);
}
}  // namespace

// Templates of the pictures of the last room or match go with the images of the stage switch;
// those a live object (pooled balls, slot decorations, the master mark) holds stay.
void CGameStage::EmptyTemplateCache() {
    if (CGameObjectTemplateLib* templates = CGameObjectTemplateLib::Instance()) templates->Clear();
}

// The order matters: the base stage first, then pictures and controls, then the network, so that
// the controls exist before the room is announced as ready. The name passed in is ignored in
// favour of one built from the player count.
int CGameStage::Enter(const char* /*pszName*/) {
    EmptyTemplateCache();
    char name[32];
    // Gives HFStage1 or HFStage2. The pictures that differ between the two layouts are loaded
    // below from the folder that GetName returns.
    std::snprintf(name, sizeof name, "%s%d", "HFStage", m_nLocalPlayers);
    if (CStage::Enter(name) == 0) return 0;
    // For two local players the five buttons and the team window sit 14 pixels further right, for
    // example Exit at 652 instead of 638. A control added to this column needs both positions.
    const bool two = m_nLocalPlayers == 2;
    if (CImageLib* images = CImageLib::Instance()) {
        m_imgEtc.Reset(images->GetImage("Etc/EtcImg", 0, 0, 0));
        m_imgRoomChar.Reset(images->GetImage("Etc/SpecialRoomChar", 0, 0, 0));
        m_imgMapMark.Reset(images->GetImage("Etc/MapMark", 0, 0, 0));
    }
    m_slotView.LoadImages();
    // The controls are children of the main window and not of the stage, which is why Leave has to
    // destroy them one by one.
    if (CMainWnd* root = CMainWnd::Instance()) {
        const std::string folder = GetName();
        auto image = [&](const char* n) { return folder + "/" + n; };
        m_btExit.Create(ButtonDesc(root, "Button Exit", "Game/BtExit", two ? 652 : 638, 529, kIdExit));
        m_btStart.Create(ButtonDesc(root, "Button for StartGame", image("BtStart"), two ? 654 : 640, 427, kIdStart));
        m_btSelectMap.Create(ButtonDesc(root, "Button for map select", image(two ? "BtSelectMap_S" : "BtSelectMap"),
                                        two ? 703 : 689, 390, kIdSelectMap));
        m_btTraining1.Create(ButtonDesc(root, "", image("BtTraining1P"), two ? 646 : 632, 473, kIdTraining1));
        m_btTraining2.Create(ButtonDesc(root, "", image("BtTraining2P"), two ? 720 : 706, 473, kIdTraining2));
        CWndDesc team;
        team.strName = "Select Team Wnd";
        team.x = two ? 649 : 635;
        team.y = 307;
        team.nWidth = 134;
        team.nHeight = 72;
        team.pParent = root;
        // Render draws this window itself, between the room header and the boards.
        team.dwStyle = WS_CHILD_WND | WS_OWNER_DRAWN;
        m_team.Create(team);
        if (two)
            CreateChatControls(kIdChatView, 232, 451, 158, 65, 399, 443, 15, 84, MVS_SCROLLBAR, 1, kIdChatEdit, 229, 538,
                               185, 18, false, 1, g_wDefaultTextColor2, g_wDefaultTextColor, "Vy");
        else
            CreateChatControls(kIdChatView, 65, 451, 284, 72, 354, 443, 15, 84, MVS_SCROLLBAR, 1, kIdChatEdit, 57, 538,
                               311, 18, false, 1, g_wDefaultTextColor2, g_wDefaultTextColor, "Vy");
    }
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    GameServerAddress(address, port);
    // The UDP server listens one port above the game server's: a game port of 5000 gives 5001
    // here. This has to come before the first registration, which is sent to that endpoint.
    PeerConnectServer(address, static_cast<std::uint16_t>(port + 1));
    // With 0 the first Update sees the whole tick count as elapsed time. The boards still get at
    // most kMaxSteps of it, and the step clock lands less than one step behind the present.
    m_dwStepTime = 0;
    // Each entry into a room gets a fresh allowance of registrations, and the first one is sent
    // right away.
    m_nRegistrations = 0;
    SendRegistration();
    CSendPacket ready(kSendRoomReady);
    SendNow(ready);
    m_fMatchChat = 0;
    if (VyPlayManager* play = Play()) play->Stop();
    m_btSelectMap.SetEnabled(false);
    m_btStart.SetEnabled(false);
    m_btTraining1.SetEnabled(true);
    m_btTraining2.SetEnabled(true);
    m_fLeaving = 0;
    m_nPressedSlot = -1;
    SetCursorAutoHide(false);
    StopMusic();
    PlayMusic("Mp3/Wait");
    // Update acts on changes of this flag, so it has to start out as not busy for the first
    // training or match to switch the chat line off.
    m_fLocalBusy = 0;
    m_fEntered = true;
    return 1;
}

void CGameStage::Leave() {
    m_fFps = 0;
    // Enter creates the controls only when there is a main window, hence the test before each
    // Destroy.
    for (CCtrlButton* b : {&m_btExit, &m_btSelectMap, &m_btStart, &m_btTraining1, &m_btTraining2})
        if (b->IsCreated()) b->Destroy();
    if (m_team.IsCreated()) m_team.Destroy();
    DestroyChatControls();
    // The peer links go before the boards are touched again: a late tick would otherwise reach
    // a board of a match that is over.
    PeerResetAll();
    if (VyPlayManager* play = Play()) play->Stop();
    CStage::Leave();
    StopMusic();
    SetCursorAutoHide(false);
    m_fEntered = false;
}

// For leaving on the player's own wish or on packet 98 or kick results 5 and 7: the same steps as
// GoToLobby, and then the server is told. The leave packet names no room, so it can follow the
// reset of the room data.
void CGameStage::BackToLobby() {
    RequestLobbyStage();
    PeerResetAll();
    if (VyPlayManager* play = Play()) play->Stop();
    if (VyRoomInfo* room = Room()) room->Reset();
    CSendPacket leave(kSendLeaveRoom);
    SendNow(leave);
}

// Goes to the lobby without sending the leave packet. Use BackToLobby where the server still has
// to be told.
void CGameStage::GoToLobby() {
    RequestLobbyStage();
    PeerResetAll();
    if (VyPlayManager* play = Play()) play->Stop();
    if (VyRoomInfo* room = Room()) room->Reset();
}

// ---- registration -------------------------------------------------------------------------

void CGameStage::MakeRegistration(std::uint8_t (&out)[23]) const {
    // Fields that cannot be found stay 0: the addresses, and room index and key without a room.
    // Only local player 0's serial goes in, since two local players share one link.
    std::uint32_t addresses[2] = {0, 0};
    LocalAddresses(addresses);
    const VyRoomInfo* room = Room();
    CUDPPeerManBase::MakeRegistration(out, LocalSerial(0), room ? room->m_wRoomIndex : 0, room ? room->m_dwRoomKey : 0,
                                      addresses, PeerLocalPort());
}

// Counts the attempt and restarts the gap whether or not a peer manager was there to send it, so
// Update makes at most kMaxRegistrations of them per entry, the one from Enter included.
void CGameStage::SendRegistration() {
    std::uint8_t record[23];
    MakeRegistration(record);
    PeerSendToServer(record, sizeof record);
    ++m_nRegistrations;
    m_dwLastRegistration = Now();
}

// ---- update and render --------------------------------------------------------------------

int CGameStage::Update() {
    // Runs in every turn, even when no step is due, and before the boards advance, so messages
    // that have already arrived count in this turn's steps.
    DrainPeerMessages();
    const std::uint32_t now = Now();
    // Unsigned subtraction stays right when the 32-bit tick count wraps: now 5 and step time
    // 4294967291 give 10.
    const std::uint32_t e = now - m_dwStepTime;
    if (e >= kStepMs) {
        // Whole steps only: 2.5 steps of elapsed time give 2, and the remaining half stays for a
        // later turn. The walk over the controls below runs once, however many steps are due.
        const std::int32_t steps = e < 2 * kStepMs ? 1 : static_cast<std::int32_t>(e / kStepMs);
        // Hover and pressed frames, check marks and scroll-bound lists of the room and its dialogs.
        RunIdleWalk();
        VyPlayManager* play = Play();
        if (play != nullptr) {
            // While the player types in match chat, the boards must not take the same keys as game
            // input.
            play->m_fInputOn = m_fMatchChat ? 0 : 1;
            // The cap bounds the work of one turn after a stall. The clock below still moves on by
            // the full number of steps, so the excess is dropped and not caught up later.
            play->Update(steps < kMaxSteps ? steps : kMaxSteps);
            for (int k = 0; k < m_nLocalPlayers; ++k) {
                const VyRoomInfo* room = Room();
                const std::int32_t slot = room ? room->m_anLocalSlot[k] : -1;
                if (!VyRoomInfo::IsSlot(slot)) continue;
                const std::int32_t state = play->Board(slot).m_nState;
                // Training can be started, or started again, unless the board is in a real match.
                // With two local players each button follows its own board.
                TrainingButton(k).SetEnabled(state != VyPlayField::kInMatch);
            }
            // Busy means that at least one local board is neither idle nor finished. With two
            // players the client stays busy until the second one is done as well.
            bool busy = false;
            const VyRoomInfo* room = Room();
            for (int k = 0; room != nullptr && k < m_nLocalPlayers; ++k) {
                const std::int32_t slot = room->m_anLocalSlot[k];
                if (!VyRoomInfo::IsSlot(slot)) continue;
                const std::int32_t state = play->Board(slot).m_nState;
                if (state != VyPlayField::kIdle && state != VyPlayField::kFinished) busy = true;
            }
            // Acts on the change only. Setting the chat line in every step would close the line
            // that Enter opens during a match, and would pull the focus back again and again while
            // waiting.
            if (busy && !m_fLocalBusy) {
                SetChatEditActive(false);
                m_fMatchChat = 0;
            } else if (!busy && m_fLocalBusy) {
                m_fMatchChat = 0;
                SetChatEditActive(true);
            }
            m_fLocalBusy = busy ? 1 : 0;
        }
        // Adding whole steps instead of setting the clock to now keeps the fraction, so the
        // average speed does not depend on how often Update is called.
        m_dwStepTime += static_cast<std::uint32_t>(steps) * kStepMs;
    }
    // Registrations: up to 15 per room entry, one a second after the last one. The first goes
    // out on entry; the rest keep the server endpoint's record fresh while no peer link is up.
    if (m_nRegistrations < kMaxRegistrations && now - m_dwLastRegistration > kRegistrationGapMs &&
        now - m_dwRoundStart > kRegistrationGapMs)
        SendRegistration();
    return 1;
}

// Draws from back to front: base stage, chat view, room header with map preview, team window,
// boards and last the frame rate. The early returns keep out whatever has no data yet.
void CGameStage::Render(CGraph& graph) {
    const VyRoomInfo* room = Room();
    if (room == nullptr) return;
    // Nothing until every local player has a seat.
    for (int k = 0; k < LocalCount(); ++k)
        if (!VyRoomInfo::IsSlot(room->m_anLocalSlot[k])) return;
    CStage::Render(graph);
    // Set by kick results 5 and 7 before their notice is shown, so the room is no longer drawn
    // behind it.
    if (m_fLeaving) return;
    if (m_view.IsCreated()) m_view.Draw(graph);
    // Without a room there is no header, team or board to show, but the chat view above has
    // already been drawn.
    if (room->m_wRoomIndex == kNoRoom) return;
    DrawRoomHeader(graph);
    if (m_team.IsCreated()) m_team.Draw(graph);
    if (VyPlayManager* play = Play()) play->Draw();
    ++m_nFpsFrames;
    const std::uint32_t now = Now();
    // Averaged over a bit more than half a second: 31 frames in 510 ms give 60.78. Frames are
    // counted even while the display is off, so F12 shows a current value at once.
    if (now - m_dwFpsTime > 500) {
        m_dFps = m_nFpsFrames * 1000.0 / static_cast<double>(now - m_dwFpsTime);
        m_nFpsFrames = 0;
        m_dwFpsTime = now;
    }
    if (m_fFps) {
        char text[32];
        std::snprintf(text, sizeof text, "FPS: %0.2f", m_dFps);
        graph.DrawText(0, 720, 10, text, -1, g_wDefaultTextColor2, g_wDefaultTextColor);
    }
}

CGameStage::RoomHeader CGameStage::MakeRoomHeader(const VyMap* pMap) const {
    RoomHeader h;
    const VyRoomInfo* room = Room();
    if (room == nullptr) return h;
    // Rooms 0..9999 are shown from 1; the special rooms above carry a sign and count from 1 again.
    if (room->m_wRoomNumber < 10000) {
        h.nRoomDigits = 3;
        // Room number 0 is shown as 1, in a field of three digits.
        h.nRoomShown = room->m_wRoomNumber + 1u;
        h.nRoomX = 439;
    } else {
        h.bSpecialRoom = true;
        h.nRoomDigits = 2;
        // Number 10000 is shown as 1 and 10004 as 5, in a field of two digits that starts further
        // right to leave space for the sign.
        h.nRoomShown = room->m_wRoomNumber - 9999u;
        h.nRoomX = 452;
    }
    h.bThird = room->m_fLocked != 0;
    h.nSecondFrame = room->m_nOption != 0 ? 19 : 18;
    h.nItemFrame = room->m_fItems > 0 ? 12 : 13;
    const bool two = m_nLocalPlayers == 2;
    const int boxX = two ? 707 : 690;
    const int boxW = two ? 75 : 85;
    if (pMap != nullptr) {
        static const char* const kGroups[4] = {"easy", "medium", "hard", "Random"};
        // The position in this list is also the frame in the map mark picture. A group that is not
        // listed leaves the header's default mark.
        for (int i = 0; i < 4; ++i)
            if (pMap->m_strGroup == kGroups[i]) h.nMapMark = i;
        // Counts six pixels per byte, so a two-byte character takes twelve. For one player a name
        // of 10 bytes is 60 wide and starts at 690 + 25 / 2 = 702. From 15 bytes on the name is
        // wider than its box of 85 and begins left of it.
        const int width = 6 * static_cast<int>(pMap->GetName().size());
        h.nMapNameX = boxX + (boxW - width) / 2;
    }
    h.nMapNameY = 369 + 3;
    return h;
}

void CGameStage::DrawRoomHeader(CGraph& graph) {
    // Render has tested the room for null before it calls this, and the title below relies on
    // that.
    const VyRoomInfo* room = Room();
    const VyMapMgr* maps = VyMapMgr::GetInstance();
    const VyMap* map = maps ? maps->GetMap(ShownMap()) : nullptr;
    const RoomHeader h = MakeRoomHeader(map);
    // Skips a missing picture or a frame number outside it, so one absent image costs only its own
    // spot in the header.
    auto frame = [&graph](CDataI16* image, int x, int y, int n) {
        if (image != nullptr && n >= 0 && n < image->GetFrameCount()) graph.DrawImageFrame(x, y, image, n);
    };
    // The digits are frames 0 to 9, and DrawNumberPadded does not pass through the frame helper,
    // so the count is tested here.
    if (CDataI16* etc = m_imgEtc.Get(); etc != nullptr && etc->GetFrameCount() >= 10) {
        if (h.bSpecialRoom) frame(m_imgRoomChar.Get(), 439, 26, 0);
        graph.DrawNumberPadded(etc, h.nRoomX, 18, 13, h.nRoomDigits, h.nRoomShown, 0);
    }
    const std::uint16_t blue = MakeColor(graph.GetPixelFormat(), 0, 92, 164);
    graph.DrawText(0, 490, 19, room->m_strTitle.c_str(), static_cast<int>(room->m_strTitle.size()), blue,
                   g_wDefaultTextColor);
    if (h.bThird) frame(m_imgEtc.Get(), 728, 12, 20);
    frame(m_imgEtc.Get(), 752, 10, h.nSecondFrame);
    frame(m_imgEtc.Get(), 738, 26, h.nItemFrame);
    if (VyMapPreview* preview = VyMapPreview::Instance()) preview->Draw(graph);
    // The preview above is drawn even for an unknown map, while the mark and the name need the map
    // itself.
    if (map == nullptr) return;
    frame(m_imgMapMark.Get(), m_nLocalPlayers == 2 ? 655 : 641, 373, h.nMapMark);
    const std::string& name = map->GetName();
    graph.DrawText(0, h.nMapNameX, h.nMapNameY, name.c_str(), static_cast<int>(name.size()), g_wDefaultTextColor2,
                   g_wDefaultTextColor);
}

// ---- input --------------------------------------------------------------------------------

void CGameStage::OnCommand(std::uint32_t nCtrlId) {
    switch (nCtrlId) {
        case kIdExit:
            BackToLobby();
            return;
        case kIdStart:
            RequestStart();
            return;
        case kIdSelectMap:
            SelectMap();
            return;
        case kIdTraining1:
            StartTraining(0);
            return;
        case kIdTraining2:
            // The second training button is created for a single player too, and then does
            // nothing.
            if (m_nLocalPlayers == 2) StartTraining(1);
            return;
        default:
            CChatStage::OnCommand(nCtrlId);
    }
}

// The left button is for a master in a waiting room: press and release over the same foreign seat
// ask to kick its player or, if nobody sits there, send slot command 1. Releasing the right button
// over a seat requests information about its player, in any phase and for anyone. Every message
// then goes on to the chat stage.
int CGameStage::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t flags) {
    VyRoomInfo* room = Room();
    VyScreenLayout* layout = VyScreenLayout::GetInstance();
    const VyPlayManager* play = Play();
    const bool waiting = play == nullptr || play->m_nMatchState == VyPlayManager::kWaiting;
    if (room != nullptr && layout != nullptr && (msg == kLeftDown || msg == kLeftUp) && IsLocalMaster()) {
        std::int32_t slot = -1;
        // The frames are stored by place on the screen, so the hit is a view index that still has
        // to be translated into a slot.
        for (int v = 0; v < VyScreenLayout::kViews; ++v) {
            if (Inside(layout->m_aSlotRecords[v].m_rcFrame, x, y)) {
                slot = room->SlotOfViewIndex(v);
                break;
            }
        }
        // Tested for the press and again for the release, so a click does nothing if the match
        // began in between.
        const bool other = VyRoomInfo::IsSlot(slot) && !room->IsLocalSlot(slot) && waiting;
        if (msg == kLeftDown) {
            // A press anywhere else forgets the earlier one, so dragging from one seat to another
            // never counts as a click.
            m_nPressedSlot = other ? slot : -1;
            if (other) PlayClick();
        } else if (other && slot == m_nPressedSlot) {
            // Cleared before the request, because the kick question is modal and mouse messages
            // can arrive while it is open.
            m_nPressedSlot = -1;
            if (room->GetUser(slot) != nullptr)
                RequestKick(slot);
            else
                room->SendSlotCommand(1, static_cast<std::uint8_t>(slot), 0);
        }
    } else if (room != nullptr && layout != nullptr && msg == kRightUp) {
        for (std::int32_t slot = 0; slot < kSlots; ++slot) {
            const std::int32_t v = room->m_aSlots[slot].m_nViewIndex;
            // Seats without a place on the screen are skipped, and the test also keeps the index
            // within the layout records.
            if (v < 0 || v >= VyScreenLayout::kViews) continue;
            const VyLayoutSlot& rec = layout->m_aSlotRecords[v];
            if (Inside(rec.m_rcIndex, x, y) || Inside(rec.m_rcFrame, x, y)) {
                if (const CUser* user = room->GetUser(slot)) RequestUserInfo(user->GetName());
                break;
            }
        }
    }
    return CChatStage::OnMouse(msg, x, y, flags);
}

int CGameStage::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg != kKeyDown && msg != kSysKeyDown) return CChatStage::OnKey(msg, wParam, lParam);
    switch (wParam) {
        case kKeyEnter: {
            bool busy = false;
            const VyRoomInfo* room = Room();
            const VyPlayManager* play = Play();
            for (int k = 0; room && play && k < m_nLocalPlayers; ++k) {
                const std::int32_t slot = room->m_anLocalSlot[k];
                if (VyRoomInfo::IsSlot(slot) && play->Board(slot).m_nState != VyPlayField::kIdle) busy = true;
            }
            // Opens the chat line during a match or training. Setting m_fMatchChat makes the next
            // step of Update take the keys away from the boards. In a waiting room the line is
            // already enabled, so nothing changes.
            if (busy && !m_edit.IsEnabled()) {
                m_fMatchChat = 1;
                SetChatEditActive(true);
            }
            return 1;
        }
        case kKeyF5:
            RequestStart();
            return 1;
        case kKeyF12:
            m_fFps = !m_fFps;
            return 1;
        default:
            return CChatStage::OnKey(msg, wParam, lParam);
    }
}

int CGameStage::OnControlKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    // F5 has to be handled here as well as in OnKey, because a key pressed while a control has the
    // focus arrives through this method.
    if ((msg == kKeyDown || msg == kSysKeyDown) && wParam == kKeyF5) {
        RequestStart();
        return 1;
    }
    // Enter ends a match chat: the line is disabled and loses the focus, and with the flag cleared
    // Update gives the keys back to the boards. The key still goes on to the chat stage below,
    // which handles what was typed.
    if ((msg == kKeyDown || msg == kSysKeyDown) && wParam == kKeyEnter && nCtrlId == kIdChatEdit && m_fMatchChat) {
        m_fMatchChat = 0;
        m_edit.SetEnabled(false);
        if (CMainSystem* sys = CMainSystem::Instance(); sys && m_edit.HasFocus()) sys->ClearFocusId();
    }
    return CChatStage::OnControlKey(msg, wParam, lParam, nCtrlId);
}

// ---- requests -----------------------------------------------------------------------------

void CGameStage::RequestStart() {
    const VyPlayManager* play = Play();
    // The enabled state of the button is the permission: F5 comes here with no master test of its
    // own, and packet 85 enables the button for the master's client.
    if (!m_btStart.IsEnabled() || (play != nullptr && play->m_nMatchState != VyPlayManager::kWaiting)) return;
    CSendPacket start(kSendStart);
    start.AddWord(Room() ? Room()->m_wRoomIndex : 0);
    SendNow(start);
    // Stops a second request while the answer is on its way. OnStartResult turns the buttons on
    // again if the server refuses.
    SetWaitingButtons(false);
}

// Changes layout, local boards and preview but not m_nChosenMap, so calling it again with the
// chosen map undoes the browsing.
void CGameStage::PreviewMap(std::int32_t nMap) {
    const VyRoomInfo* room = Room();
    if (room == nullptr) return;
    ArrangeLayout(nMap);
    for (int k = 0; k < m_nLocalPlayers; ++k)
        if (VyRoomInfo::IsSlot(room->m_anLocalSlot[k])) FillBoard(room->m_anLocalSlot[k], nMap);
    ShowPreview(nMap);
}

std::uint32_t CGameStage::RunMapDialog(std::int32_t& nMap, bool& bItems) {
    // The first callback shows the map here and the second tells the server. The leading 0 marks
    // the packet as browsing, while SelectMap sends 1 for the real choice.
    CVyMapSelDlg dialog([this](std::int32_t map) { PreviewMap(map); },
                        [this](std::int32_t map) {
                            CSendPacket browse(kSendMap);
                            browse.AddByte(0);
                            browse.AddDWord(static_cast<std::uint32_t>(map));
                            SendNow(browse);
                        });
    const std::uint32_t result = dialog.DoModal();
    // The map and the item box are read out even after a cancel, so callers have to look at the
    // result first.
    nMap = dialog.SelectedMap();
    bItems = dialog.IsItemChecked();
    return result;
}

void CGameStage::SelectMap() {
    VyRoomInfo* room = Room();
    if (room == nullptr || !m_btSelectMap.IsEnabled()) return;
    if (VyPlayManager* play = Play()) play->ResetLocalMaps();
    std::int32_t map = -1;
    bool items = false;
    const std::uint32_t result = RunMapDialog(map, items);
    // Compared after the dialog has closed, thus with the room's settings of that moment. An
    // option other than 1 counts as a change by itself, because the choice below sends 1 for it.
    const bool changed = map != room->m_nChosenMap || (items ? 1 : 0) != room->m_fItems || room->m_nOption != 1;
    if (result == DLG_OK && map >= 0 && changed) {
        // The choice is not applied here. It takes effect when packet 95 arrives with kind 1, so
        // this client changes over by the same route as the others.
        CSendPacket choice(kSendMap);
        choice.AddByte(1);
        choice.AddDWord(static_cast<std::uint32_t>(map));
        choice.AddByte(items ? 1 : 0);
        choice.AddByte(1);
        SendNow(choice);
        return;
    }
    // Cancelled or unchanged: the previews are undone here and at the others'.
    PreviewMap(room->m_nChosenMap);
    CSendPacket browse(kSendMap);
    browse.AddByte(0);
    browse.AddDWord(static_cast<std::uint32_t>(room->m_nChosenMap));
    SendNow(browse);
}

void CGameStage::StartTraining(int k) {
    VyRoomInfo* room = Room();
    VyPlayManager* play = Play();
    if (room == nullptr || play == nullptr || k < 0 || k >= m_nLocalPlayers) return;
    ArrangeLayout(room->m_nMatchMap);
    // Chat line and dialogs are left alone when the board refuses to start. Once it runs they have
    // to go, so that the keys reach the board.
    if (play->StartLocalBoard(k)) {
        EndOpenDialogs();
        SetChatEditActive(false);
    }
}

void CGameStage::RequestTeam(int k, int nTeam) {
    VyRoomInfo* room = Room();
    if (room == nullptr || k < 0 || k >= m_nLocalPlayers || nTeam < 0 || nTeam > 3) return;
    const std::int32_t slot = room->m_anLocalSlot[k];
    if (!VyRoomInfo::IsSlot(slot)) return;
    const std::int32_t current = room->m_aSlots[slot].m_nTeam;
    // A value of 4 or more means that the seat holds no team to change, and asking for the present
    // team would be a useless packet. The new team is stored when packet 83 arrives.
    if (current >= 4 || current == nTeam) return;
    CSendPacket packet(kSendSlotCommand);
    packet.AddByte(0);
    packet.AddByte(static_cast<std::uint8_t>(slot));
    packet.AddByte(static_cast<std::uint8_t>(nTeam));
    SendNow(packet);
}

void CGameStage::RequestKick(std::int32_t nSlot) {
    VyRoomInfo* room = Room();
    const CUser* user = room ? room->GetUser(nSlot) : nullptr;
    if (user == nullptr) return;
    const std::string name = user->GetName();
    // Looked up under the lowered name, the same form that OnKickResult uses, so "Bob" and "BOB"
    // share one count.
    auto it = m_mapKickRefusals.find(LowerName(name));
    if (it != m_mapKickRefusals.end() && it->second >= kMaxKickRefusals) {
        Notice(K(" 더 이상 강퇴요청을 하실 수 없습니다."));
        return;
    }
    if (AskKick(name) == 0) return;
    CSendPacket kick(kSendKick);
    kick.AddByte(static_cast<std::uint8_t>(nSlot));
    kick.AddDWord(user->m_dwSerial);
    if (!SendThrottled(kick)) AddSystemLine(K(kBusy));
}

// A recognised command returns 1 even when it is refused with a message, while other text gets the
// chat stage's answer.
int CGameStage::OnChatCommand(const std::string& strText) {
    VyRoomInfo* room = Room();
    // The middle form is what a Korean keyboard gives for the same keys in Hangul mode: i and n
    // produce ㅑ and ㅜ. The other commands list such a form too, so a wrong input mode does not
    // matter.
    if (MatchesAny(strText, {"/in ", "/ㅑㅜ ", "/초대 "}, false)) {
        const std::string id = ArgumentOf(strText);
        if (!IsValidUserId(id.c_str())) {
            AddSystemLine(K(kInvalidId));
            return 1;
        }
        const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        // Checks both local players, so neither can invite the other from the same client.
        for (int k = 0; players && k < m_nLocalPlayers; ++k) {
            if (ChatEqualsNoCase(players->GetId(k), id)) {
                AddSystemLine(K(" 자기 자신을 초대할 수는 없습니다.\n"));
                return 1;
            }
        }
        CSendPacket invite(kSendInvite);
        invite.AddWord(room ? room->m_wRoomIndex : 0);
        invite.AddDWord(room ? room->m_dwRoomKey : 0);
        invite.AddString(id);
        SendThrottled(invite);
        Notice(Format1(K(" '%s'님을 초대했습니다. 만약 채널에 접속 중이 아니라면 초대에 응하지 못할 수도 있습니다.\n"), id));
        return 1;
    }
    if (MatchesAny(strText, {"/rt ", "/방제 ", "/ㄳ "}, false)) {
        if (!IsLocalMaster()) {
            AddSystemLine(K(kMasterOnly));
            return 1;
        }
        std::string title = ArgumentOf(strText);
        if (title.empty()) {
            AddSystemLine(K(" 유효한 방제목이 아닙니다.\n"));
            return 1;
        }
        // Filtering comes before the cut, so the length limit applies to the text that is really
        // sent.
        FilterChatWords(title);
        if (title.size() > kMaxTitle) CutText(title, kMaxTitle - 1);
        CSendPacket packet(kSendTitle);
        // The shown title does not change yet: it is replaced when packet 90 arrives.
        packet.AddString(title);
        SendThrottled(packet);
        return 1;
    }
    if (MatchesAny(strText, {"/ban ", "/ㅠ무 ", "/퇴장 "}, false)) {
        if (!IsLocalMaster()) {
            AddSystemLine(K(kMasterOnly));
            return 1;
        }
        const std::string id = ArgumentOf(strText);
        if (!IsValidUserId(id.c_str())) {
            AddSystemLine(K(kInvalidId));
            return 1;
        }
        // Compares with everyone seated, ignoring ASCII case. The packet then names both the seat
        // and the serial, and so a person and not merely a place.
        std::int32_t found = -1;
        for (std::int32_t s = 0; room && s < kSlots; ++s) {
            const CUser* user = room->GetUser(s);
            if (user != nullptr && ChatEqualsNoCase(user->GetName(), id)) {
                found = s;
                break;
            }
        }
        if (found < 0) {
            AddSystemLine(K(" 현재 같은 방에 참가한 유저의 아이디가 아닙니다.\n"));
            return 1;
        }
        if (room->IsLocalSlot(found)) {
            AddSystemLine(K(" 자기 자신을 퇴장시킬 수는 없습니다.\n"));
            return 1;
        }
        CSendPacket kick(kSendKick);
        kick.AddByte(static_cast<std::uint8_t>(found));
        kick.AddDWord(room->GetUser(found)->m_dwSerial);
        if (!SendThrottled(kick)) AddSystemLine(K(kBusy));
        return 1;
    }
    // Has to match as a whole, so "/starting" is not taken for it. From a player who is not the
    // master the command is dropped without a message.
    if (MatchesAny(strText, {"/start", "/ㄴㅅㅁㄳ"}, true)) {
        if (IsLocalMaster()) RequestStart();
        return 1;
    }
    return CChatStage::OnChatCommand(strText);
}

// ---- packets ------------------------------------------------------------------------------

void CGameStage::PassToChat(CReceivedPacketBase& packet) {
    // The handlers have already consumed part of the packet, so it is rewound to the type byte
    // before the chat stage reads it.
    packet.SetPosition(0);
    CChatStage::OnPacket(packet);
}

void CGameStage::OnPacket(CReceivedPacketBase& packet) {
    packet.SetPosition(0);
    const std::uint8_t type = packet.ReadByte();
    VyRoomInfo* room = Room();
    VyPlayManager* play = Play();
    // A return ends the packet here, while a break also hands it to the chat stage. Choose between
    // the two with care when adding a type.
    switch (type) {
        case 25:
            break;
        case 81:
            OnPlayerEntered(packet);
            return;
        case 82:
            OnPlayerLeft(packet);
            return;
        case 83: {
            const std::uint8_t slot = packet.ReadByte();
            const std::uint8_t team = packet.ReadByte();
            if (room != nullptr && VyRoomInfo::IsSlot(slot)) room->m_aSlots[slot].m_nTeam = team;
            return;
        }
        case 84:
            OnPeerAddresses(packet);
            return;
        case 85: {
            const std::uint8_t slot = packet.ReadByte();
            if (room == nullptr) return;
            // A slot out of range leaves the room without a master.
            room->m_nMasterSlot = VyRoomInfo::IsSlot(slot) ? slot : -1;
            // During a match the buttons stay as they are. A mastership that changes in that time
            // takes effect in OnBackToWaiting.
            if (play == nullptr || play->m_nMatchState == VyPlayManager::kWaiting) {
                // Mastership that moved away takes the master's buttons with it.
                const bool master = room->IsLocalSlot(room->m_nMasterSlot);
                m_btSelectMap.SetEnabled(master);
                m_btStart.SetEnabled(master);
            }
            return;
        }
        case 86: {
            const std::uint8_t state = packet.ReadByte();
            // States above kShowingResult are ignored and the old one stays, since the permissions
            // in this stage depend on the value.
            if (play != nullptr && state <= VyPlayManager::kShowingResult) play->m_nMatchState = state;
            return;
        }
        case 87:
            OnGroupScores(packet);
            return;
        case 88:
            OnKickQuestion(packet);
            break;
        case 89:
            OnKickResult(packet);
            break;
        case 90: {
            std::string title;
            packet.ReadString(title);
            if (room != nullptr) room->m_strTitle = title;
            break;
        }
        case 91:
            OnStartResult(packet);
            return;
        case 95:
            OnMapSettings(packet);
            return;
        case 96:
            return;
        case 98:
            BackToLobby();
            break;
        case 126:
            OnRoundResult(packet);
            return;
        case 127:
            OnBackToWaiting();
            return;
        case 129:
            OnRoomInfo(packet);
            break;
        case 134: {
            const std::uint8_t slot = packet.ReadByte();
            // The link is switched for other players only, as this client has no peer link to its
            // own seats.
            if (VyRoomInfo::IsSlot(slot) && !(room && room->IsLocalSlot(slot))) PeerSetRelayed(slot);
            return;
        }
        case 93: case 94: case 97: case 100: case 101: case 102: case 103: case 104: case 106: case 107:
        case 108: case 111: case 112: case 113: case 114: case 115: case 116: case 117: case 118: case 119:
        case 120: case 121: case 122: case 123: case 124: case 125: {
            if (play != nullptr) play->OnPacket(type, packet);
            // Of the types listed, 100 to 104, 106 and 107 end with the play manager. The others
            // go to the chat stage as well, rewound by PassToChat.
            const bool andChat = type == 93 || type == 94 || type == 97 || type == 108 || type >= 111;
            if (!andChat) return;
            break;
        }
        default:
            break;
    }
    PassToChat(packet);
}

void CGameStage::OnPlayerEntered(CReceivedPacketBase& packet) {
    const std::uint8_t slot = packet.ReadByte();
    const std::uint32_t serial = packet.ReadDWord();
    const std::uint8_t team = packet.ReadByte();
    const std::uint8_t state = packet.ReadByte();
    const std::uint8_t announce = packet.ReadByte();
    std::string name;
    // The fixed fields after the name: u8, 2 x u16, 2 x u32, u16, 12 x u32, 5 x u32 (the two
    // trailing words are not kept). A packet cut short seats nobody.
    constexpr std::uint32_t kRest = 1 + 2 + 2 + 4 + 4 + 2 + 4 * CUser::kBallStyles + 4 * CUser::kDecorations;
    // Tested before the remaining fields are read and before anything is seated. The part after
    // the name is 15 bytes plus four for every ball style and decoration.
    if (packet.ReadString(name) == 0 || packet.GetLength() < packet.GetPosition() + kRest) {
        std::fprintf(stderr, "game room: player packet cut short\n");
        return;
    }
    const std::uint8_t attribute = packet.ReadByte();
    const std::uint16_t level = packet.ReadWord();
    const std::uint16_t wordB = packet.ReadWord();
    const std::uint32_t valueA = packet.ReadDWord();
    const std::uint32_t valueB = packet.ReadDWord();
    const std::uint16_t wordC = packet.ReadWord();
    std::int32_t extras[CUser::kBallStyles];
    for (auto& v : extras) v = static_cast<std::int32_t>(packet.ReadDWord());
    std::int32_t decorations[CUser::kDecorations];
    for (auto& v : decorations) v = static_cast<std::int32_t>(packet.ReadDWord());
    if (!VyRoomInfo::IsSlot(slot)) {
        std::fprintf(stderr, "game room: player packet for slot %u ignored\n", static_cast<unsigned>(slot));
        return;
    }
    VyRoomInfo* room = Room();
    if (room == nullptr) return;
    // From EnterSlot on the room keeps this object; nothing here deletes it.
    auto* user = new CUser();
    // The packet carries the extras before the decorations, but Fill takes them the other way
    // round. Both are arrays of the same element type, so swapping them would go unnoticed by the
    // compiler.
    user->Fill(serial, name, attribute, level, wordB, valueA, valueB, wordC, decorations, extras);
    room->EnterSlot(slot, user, team, state);
    VyPlayManager* play = Play();
    if (play != nullptr) play->ActivateBoard(slot);
    if (announce) {
        const std::string line = Format1(K(" %s님이 참가하셨습니다.\n"), name);
        AppendChat(line.c_str(), static_cast<std::int32_t>(line.size()), m_nChatFont, DisplayColor(255, 152, 0),
                   g_wDefaultTextColor);
    }
    // During a match the layout and the boards must not be disturbed, so a newcomer's board is
    // filled only in a waiting room. FillBoard asks for the seat's view index, which is why the
    // seat is taken first.
    if (play == nullptr || play->m_nMatchState == VyPlayManager::kWaiting) {
        ArrangeLayout(room->m_nChosenMap);
        FillBoard(slot, room->m_nChosenMap);
        ShowPreview(room->m_nChosenMap);
    }
}

void CGameStage::OnPlayerLeft(CReceivedPacketBase& packet) {
    const std::uint8_t slot = packet.ReadByte();
    const std::uint32_t serial = packet.ReadDWord();
    const std::uint8_t mark = packet.ReadByte();
    const std::uint8_t quiet = packet.ReadByte();
    VyRoomInfo* room = Room();
    if (room == nullptr || !VyRoomInfo::IsSlot(slot)) return;
    if (const CUser* user = room->GetUser(slot); user != nullptr && quiet == 0) {
        const std::string line = Format1(K(" %s님이 퇴장하셨습니다.\n"), user->GetName());
        AppendChat(line.c_str(), static_cast<std::int32_t>(line.size()), m_nChatFont, DisplayColor(255, 150, 0),
                   g_wDefaultTextColor);
        PeerReset(slot);
    }
    const CUser* user = room->GetUser(slot);
    // The serial has to match, so a late packet about a former player does not clear a seat that
    // someone else has taken since. The board is cleared while its player is still seated.
    if (user != nullptr && user->m_dwSerial == serial) {
        if (VyPlayManager* play = Play()) play->ClearBoard(slot);
        // A mark other than kTeamEmpty is stored as kTeamEmptied, so no unknown value gets into
        // the seat.
        room->LeaveSlot(slot, serial, mark == VyRoomSlot::kTeamEmpty ? VyRoomSlot::kTeamEmpty : VyRoomSlot::kTeamEmptied);
    }
}

void CGameStage::OnPeerAddresses(CReceivedPacketBase& packet) {
    PeerAddressList list;
    if (!ReadPeerAddressPacket(packet, list)) return;
    VyRoomInfo* room = Room();
    if (room == nullptr) return;
    for (int slot = 0; slot < PeerAddressList::kSlots; ++slot) {
        // Seats that are not in the packet keep their endpoints, and this client's own seats need
        // none.
        if (!list.bPresent[slot] || room->IsLocalSlot(slot)) continue;
        // The peer's serial is taken from the seat and not from the packet, so the player must
        // have been seated before the addresses are of use.
        PeerSetEndpoints(static_cast<std::uint32_t>(slot), list.endpoints[slot], LocalSerial(0),
                         room->m_aSlots[slot].m_dwUserSerial);
    }
    if (VyRoomInfo::IsSlot(room->m_anLocalSlot[0])) PeerSetOwnSlot(static_cast<std::uint32_t>(room->m_anLocalSlot[0]));
}

void CGameStage::OnGroupScores(CReceivedPacketBase& packet) {
    VyRoomInfo* room = Room();
    const std::uint8_t kind = packet.ReadByte();
    if (room == nullptr) return;
    // The groups are rebuilt for every kind of this packet, but only kind 0 carries scores after
    // it.
    room->RebuildGroups();
    if (kind != 0) return;
    const std::uint32_t round = packet.ReadDWord();
    std::int32_t scores[VyRoomInfo::kGroups] = {};
    for (auto& s : scores) {
        // A flag byte precedes each group, and the score follows only when it is not 0. Groups
        // without one get 0, and a negative score is raised to 0: the bytes of 0xFFFFFFFF read as
        // -1 and are stored as 0.
        if (packet.ReadByte() != 0) {
            const auto v = static_cast<std::int32_t>(packet.ReadDWord());
            s = v < 0 ? 0 : v;
        }
    }
    room->m_dwRoundValue = round;
    for (int g = 0; g < VyRoomInfo::kGroups; ++g) room->SetGroupScore(g, scores[g]);
}

void CGameStage::OnKickQuestion(CReceivedPacketBase& packet) {
    const std::uint32_t serial = packet.ReadDWord();
    std::string name;
    packet.ReadString(name);
    const VyRoomInfo* room = Room();
    int vote = 0;
    // The question takes the mouse: a press on a board from before it is no half of a click any
    // more, and a release that reaches the room once the question is gone (the question can end
    // while its button is held over a board) must not open or close that slot.
    m_nPressedSlot = -1;
    // If the named player has already left, nobody is asked and the vote counts as no. An answer
    // is sent in either case.
    if (room != nullptr && room->FindSlotByUserId(serial) >= 0) vote = AskKickVote(name) ? 1 : 0;
    CSendPacket answer(kSendKickVote);
    answer.AddDWord(serial);
    answer.AddByte(static_cast<std::uint8_t>(vote));
    SendNow(answer);
}

void CGameStage::OnKickResult(CReceivedPacketBase& packet) {
    const std::uint8_t result = packet.ReadByte();
    std::string name;
    // Only results 2 and 3 carry a name, and reading one for the others would run past their data.
    if (result == 2 || result == 3) packet.ReadString(name);
    // The vote is over (or refused): a question still open is answered no.
    if (result >= 2 && result <= 7) EndKickQuestion();
    switch (result) {
        case 0:
            AddSystemLine(K(" 다른 플레이어들에게 강퇴 신청 메시지를 보냈습니다.투표 결과를 기다려주세요.\n"));
            break;
        case 1:
            AddSystemLine(K(" 다른 강퇴 요청을 처리 중입니다. 투표가 끝날 때까지 기다려 주세요.\n"));
            break;
        case 2:
            AddSystemLine(Format1(K(" 과반수의 동의로 %s님을 퇴장시킵니다.\n"), name));
            break;
        case 3:
            AddSystemLine(Format1(K(" 과반수 이상이 동의하지않아 %s님을 퇴장시키지 않았습니다.\n"), name));
            // Counted on the master's client only, as that is where RequestKick is used. A name
            // not seen before starts from 0.
            if (IsLocalMaster()) ++m_mapKickRefusals[LowerName(name)];
            break;
        case 5:
            // Set before the notice, so Render stops drawing the room while the notice is open.
            m_fLeaving = 1;
            Notice(K(" 방장에 의해 강퇴 당했습니다. 다른 게임에 참여하세요.\n"));
            BackToLobby();
            break;
        case 6:
            m_fLeaving = 0;
            Notice(K("사용자가 강퇴 거부를 가지고 있어서 강퇴시킬 수 없습니다."));
            break;
        case 7:
            m_fLeaving = 1;
            Notice(K("슈프림 방장이 퇴장하였습니다."));
            BackToLobby();
            break;
        default:
            break;
    }
}

// Result 0 starts the round: input and dialogs are shut first, then the match map and its random
// cells are set, and the boards start last, on a finished map. Results 1 to 5 show why the start
// was refused.
void CGameStage::OnStartResult(CReceivedPacketBase& packet) {
    const std::uint8_t result = packet.ReadByte();
    VyRoomInfo* room = Room();
    VyPlayManager* play = Play();
    if (result == 0) {
        const std::uint32_t map = packet.ReadDWord();
        const std::uint16_t mapSeed = packet.ReadWord();
        const std::uint16_t ballSeed = packet.ReadWord();
        packet.ReadWord();
        m_btSelectMap.SetEnabled(false);
        // Ends an unfinished Hangul syllable before the line is disabled, so the composition does
        // not go on into the match.
        if (CInputMan* input = CInputMan::Instance()) input->CancelComposition();
        if (m_edit.IsCreated()) m_edit.OnKillFocus();
        // An open modal dialog would hold the input during the round, so those still running are
        // cancelled.
        EndOpenDialogs();
        m_edit.SetEnabled(false);
        if (CMainSystem* sys = CMainSystem::Instance(); sys && m_edit.HasFocus()) sys->ClearFocusId();
        m_fMatchChat = 0;
        if (room != nullptr) {
            // The match map comes from the server's packet and not from m_nChosenMap, and so do
            // the seeds: a local random source would give this client cells of its own.
            room->m_nMatchMap = static_cast<std::int32_t>(map);
            room->m_nMapSeed = mapSeed;
            room->m_nMatchSeed = ballSeed;
            if (VyMapMgr* maps = VyMapMgr::GetInstance())
                if (VyMap* m = maps->GetMap(room->m_nMatchMap)) m->FillRandomCells(mapSeed);
            ArrangeLayout(room->m_nMatchMap);
            room->BeginRound();
        }
        StopMusic();
        const VyMap* m = (room && VyMapMgr::GetInstance()) ? VyMapMgr::GetInstance()->GetMap(room->m_nMatchMap) : nullptr;
        // The music follows the map's group, so a map of group "easy" plays the entry "Mp3/easy".
        if (m != nullptr) PlayMusic("Mp3/" + m->m_strGroup);
        // With background music switched off the piece is still started and then paused, so this
        // has to come after PlayMusic.
        if (const CConfig* config = CConfig::GetInstance(); config && !config->IsBgmOn())
            if (CSoundMan* sound = CSoundMan::Instance()) sound->PauseMusic();
        if (play != nullptr) play->StartRound(ballSeed);
        m_dwRoundStart = Now();
        SetCursorAutoHide(true);
    } else if (result <= 5) {
        // Result 1 is the first text and result 5 the last, so the subtraction stays within the
        // array. Higher results show nothing.
        Notice(K(kStartRefusals[result - 1]));
    }
    // Result 0 leaves the buttons off for the round. A refusal undoes what RequestStart switched
    // off, so the start can be tried again.
    SetWaitingButtons(result != 0);
}

void CGameStage::OnMapSettings(CReceivedPacketBase& packet) {
    VyRoomInfo* room = Room();
    VyPlayManager* play = Play();
    const bool waiting = play == nullptr || play->m_nMatchState == VyPlayManager::kWaiting;
    const std::uint8_t kind = packet.ReadByte();
    if (room == nullptr) return;
    // Kind 1 holds the settled settings and changes the room. Kind 0 is a map the master is just
    // looking at, shown on the master's board and in the preview without changing m_nChosenMap.
    if (kind == 1) {
        room->m_nChosenMap = static_cast<std::int32_t>(packet.ReadDWord());
        room->m_nMatchMap = static_cast<std::int32_t>(packet.ReadDWord());
        room->m_fItems = packet.ReadByte();
        room->m_nOption = packet.ReadByte();
        ArrangeLayout(waiting ? room->m_nChosenMap : room->m_nMatchMap);
        if (waiting && play != nullptr) {
            // Only idle boards are refilled, so somebody who is training keeps the board in use.
            for (std::int32_t s = 0; s < kSlots; ++s)
                if (room->GetUser(s) != nullptr && play->Board(s).m_nState == VyPlayField::kIdle)
                    FillBoard(s, room->m_nChosenMap);
        }
        ShowPreview(room->m_nChosenMap);
    } else if (kind == 0) {
        const auto map = static_cast<std::int32_t>(packet.ReadDWord());
        // A preview is of no interest during a match, and without a seated master there is no
        // board to show it on.
        if (!waiting || room->GetUser(room->m_nMasterSlot) == nullptr) return;
        ArrangeLayout(map);
        FillBoard(room->m_nMasterSlot, map);
        ShowPreview(map);
    }
}

void CGameStage::OnRoundResult(CReceivedPacketBase& packet) {
    // The play manager reads the result before the random cells are cleared. The cells have to go
    // because the map object is kept and would otherwise carry them beyond this round.
    if (VyPlayManager* play = Play()) play->OnRoundResult(packet);
    if (VyRoomInfo* room = Room(); room && VyMapMgr::GetInstance())
        if (VyMap* m = VyMapMgr::GetInstance()->GetMap(room->m_nMatchMap)) m->ResetRandomCells();
    StopMusic();
    SetCursorAutoHide(false);
}

void CGameStage::OnBackToWaiting() {
    // OnStartResult has switched both buttons off, so the present master needs them back. The
    // question is asked now, as the master may have changed during the match.
    if (IsLocalMaster()) {
        m_btSelectMap.SetEnabled(true);
        m_btStart.SetEnabled(true);
    }
    // To black from the stage's brightness at once, then the stage fades in again.
    if (CGraph* graph = CGraph::Instance()) graph->FadeOut(static_cast<unsigned>(std::clamp(m_nFade, 0, kFullBrightness)), 0);
    // The picture has just gone to black, so the fade has to start from 0 as well to match it.
    m_nFade = 0;
    m_team.SetEnabled(true);
    m_fMatchChat = 0;
    EndOpenDialogs();
    SetChatEditActive(true);
    if (VyPlayManager* play = Play()) play->ShowWaitingBoards();
    StopMusic();
    PlayMusic("Mp3/Wait");
}

void CGameStage::OnRoomInfo(CReceivedPacketBase& packet) {
    VyRoomInfo* room = Room();
    const std::uint16_t id = packet.ReadWord();
    const std::uint16_t number = packet.ReadWord();
    const std::uint32_t key = packet.ReadDWord();
    std::string title;
    packet.ReadString(title);
    const std::uint8_t third = packet.ReadByte();
    const std::uint8_t items = packet.ReadByte();
    const std::uint8_t second = packet.ReadByte();
    if (room == nullptr) return;
    // The index is what the start, invitation and registration messages carry, while the number is
    // the one shown in the header.
    room->m_wRoomIndex = id;
    room->m_wRoomNumber = number;
    room->m_dwRoomKey = key;
    room->m_strTitle = title;
    room->m_fLocked = third;
    room->m_fItems = items;
    room->m_nOption = second;
}

void CGameStage::OnUdpPacket(CReceivedPacketBase& packet, const CUdpSender& sender) {
    // Datagrams that did not come through a peer link (no link, no slot) are not taken: a tick
    // message is accepted only from the link of the slot it names.
    OnPeerMessage(packet.GetPayload(), packet.GetLength(), sender.nSlot);
}

void CGameStage::DrainPeerMessages() {
    CUDPPeerMan* peers = CUDPPeerMan::GetInstance();
    if (peers == nullptr) return;
    // A read of 0 is also a hello or a refused datagram, not only an empty socket: a bounded
    // number of reads per turn takes everything a turn brings without spinning on a flood.
    for (int i = 0; i < kPeerReadsPerTurn; ++i) {
        std::uint8_t buffer[CUDPPeerManBase::kMaxPeerMessage + 2];
        UdpEndpoint from;
        const std::uint16_t n = peers->ReadPacket(buffer, sizeof buffer, &from);
        // The slot is the one of the link the datagram came through, not one read from the
        // message. OnPeerMessage weighs it against the slot the message names.
        if (n > 0) OnPeerMessage(buffer, n, from.nSlot);
    }
}

void CGameStage::OnPeerMessage(const std::uint8_t* pData, std::size_t nLength, std::int32_t nSlot) {
    const VyRoomInfo* room = Room();
    // Messages without a link slot are dropped, and so are those for this client's own seats,
    // whose boards are played here.
    if (!VyRoomInfo::IsSlot(nSlot) || (room && room->IsLocalSlot(nSlot))) return;
    // A client with two local players sends both boards' messages over its one link, and the
    // prefix names its first player: a message speaks for any slot whose messages that link carries.
    std::int32_t nSpeaker = nSlot;
    // If slots 2 and 5 share link 2, a message from that link that names 5 speaks for 5. If slot 5
    // has another link, the speaker stays 2, and OnTickRange gets 2 with a message that names 5.
    if (pData && nLength > 0 && pData[0] != nSlot && PeerLinkOfSlot(pData[0]) == nSlot) nSpeaker = pData[0];
    if (VyPlayManager* play = Play()) play->OnTickRange(pData, nLength, nSpeaker);
}
