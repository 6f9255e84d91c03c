/*
 * Runs the lobby screen: room list, user list, chat and the dialogs opened from them. Enter builds
 * the controls, clears the room table and then sends the ready packet; from there OnPacket hands
 * server packets to the handlers, while OnCommand, OnKey and OnChatCommand turn input into
 * requests. OnIdle refreshes the button states and the hovered user row, and Render draws from the
 * same tables. m_fWaitReply joins the two directions: requests that await an answer set it and the
 * answer clears it, which holds back a second request in between. VyRoomInfo holds the chosen room
 * by the time the game stage is requested.
 */
#include "CLobbyStage.h"

#include "CDataI16.h"
#include "CGameNoticeMessage.h"
#include "CMacroEditDlg.h"
#include "CMyInfoDlg.h"
#include "CRoomDetailInfoDialog.h"
#include "CSelectUserDlg.h"
#include "CSoundMan.h"
#include "CUserList.h"
#include "CVyApp.h"
#include "ChatText.h"
#include "NoticeDlg.h"
#include "VyMap.h"
#include "plat/clock.h"
#include "plat/msg.h"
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
#include <cstring>
#include <map>

namespace {
// The notice colour: red 255, green about 220, blue 0, as the display packs it.
std::uint16_t NoticeColor() {
    // 0x7F60 is red 31, green 27 of 31 (about 222) in 5-5-5; 0xFEC0 is red 31, green 54 of 63
    // (about 219) in 5-6-5. Without a graph the 5-6-5 value is returned.
    CGraph* graph = CGraph::Instance();
    return graph && graph->GetPixelFormat() == kPixelFormat555 ? 0x7F60 : 0xFEC0;
}

// Korean texts are written here in UTF-8 and shown in CP949; each is converted once.
const std::string& K(const char* utf8) {
    // The key is the pointer, not the text, so callers must pass string constants: a reused buffer
    // would get the text first converted at its address. Map nodes do not move, so the returned
    // reference stays valid as more texts are added.
    static std::map<const char*, std::string> texts;
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(utf8, plat::Utf8ToCp949(utf8)).first;
    return it->second;
}

// In bytes. CreateRoom leaves a title of this length whole and shortens a longer one.
constexpr std::size_t kMaxRoomTitle = 22;
// Shared by the create, join and quick-join answers, so OnRoomAnswer tests it before the results
// that differ by packet.
constexpr std::uint8_t kResultNewGrade = 4;

constexpr const char kNoSlots[] = " 더이상 게임을 만들 수 있는 슬롯이 없습니다. 잠시 후 다시 시도하세요.\n";
constexpr const char kCannotCreate[] = " 방을 만들 수 없습니다. 잠시 후 다시 시도하세요.\n";
constexpr const char kNoRight[] = " 방을 만들기 위한 권한이 없습니다.\n";
constexpr const char kNewGrade[] = "단이 바뀌었으므로 단수에 맞는 채널을 이용해 주세요.";
constexpr const char kWrongPassword[] = " 비밀번호가 틀렸습니다.\n방에 참가 할 수 없습니다.";
constexpr const char kCannotJoin[] = " 방에 참가 할 수 없습니다.";
constexpr const char kOwnRoomSuffix[] = "님의 방";
constexpr const char kNoSuchRoom[] = " 유효한 방 번호를 입력하세요.\n";
constexpr const char kRoomNotValid[] = " 유효한 방이 아닙니다. 방 정보를 확인 할 수 없습니다.\n";
// Filled by Fill in this order: the inviter's name, then the room number.
constexpr const char kInvitation[] = " '%s'님께서 (%s)방으로 초청하셨습니다. 초청에 응하시겠습니까?";
constexpr const char kRoomGone[] = " 방이 이미 없어졌습니다.";
constexpr const char kCannotMove[] = " 선택한 채널에 접속할 수 없습니다.";
constexpr const char kMyInfoFailed[] = " 개인 정보를 수정하는 중에 오류가 발생했습니다.";
constexpr const char kMyInfoDone[] = " 개인 정보가 수정되었습니다.";

// These equal the Win32 message and virtual-key numbers, as OnMouse and OnKey receive them.
constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kLeftDown = 513;
constexpr std::uint32_t kRightDown = 516;
constexpr std::uint32_t kVkPageUp = 33;
constexpr std::uint32_t kVkPageDown = 34;
constexpr std::uint32_t kVkF5 = 116;
// The most icon ticks one Update makes up for, however long the program stood still.
constexpr std::int32_t kMaxIconSteps = 15;
// Longest name taken from the room details (the rest is dropped at a character boundary).
constexpr std::size_t kMaxDetailName = 32;

// Frames of "Etc/EtcImg".
constexpr int kFramePrivate = 20;
constexpr int kFrameOptionOn = 17, kFrameOptionOff = 16;
constexpr int kFrameItemOn = 10, kFrameItemOff = 11;
constexpr int kFramePlaying = 58, kFrameFull = 59, kFrameWaiting = 60;
constexpr int kDigitSpacing = 13;

// Replaces the "%s" marks of a text in order, without reading the values as a format.
std::string Fill(const std::string& text, std::initializer_list<std::string> values) {
    // The search moves on in the text and does not look into inserted values: "%s (%s)" with "a%s"
    // and "12" gives "a%s (12)". Values beyond the last mark are dropped, and marks without a
    // value stay as they are.
    std::string out;
    std::size_t from = 0;
    for (const std::string& v : values) {
        const std::size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        out += text.substr(from, at - from) + v;
        from = at + 2;
    }
    return out + text.substr(from);
}

// The decimal value at the start of a text: blanks, an optional sign, then digits (no digits: 0).
// Large values stop growing (they only need to be out of range).
long DecimalPrefix(const std::string& text) {
    // Digits are still read past the limit but no longer added: "12345678" gives 1234567, since
    // growth stops once v reaches 1000000. The result therefore has at most seven digits and fits
    // a 32-bit long.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v < 1000000) v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

// The forms go through K because the chat text is in CP949, so each form must be a string
// constant.
bool StartsWithAny(const std::string& text, std::initializer_list<const char*> forms) {
    for (const char* f : forms)
        if (ChatStartsWithNoCase(text, K(f))) return true;
    return false;
}

// Takes what follows the first blank, further blanks included; a text without a blank gives an
// empty argument.
std::string ArgumentOf(const std::string& text) {
    const std::size_t sp = text.find(' ');
    return sp == std::string::npos ? std::string() : text.substr(sp + 1);
}

std::uint16_t Colour(unsigned r, unsigned g, unsigned b) { return CChatStage::DisplayColor(r, g, b); }

// Overwrites a password before its memory is given back, so it stays nowhere after its packet.
void Forget(std::string& str) {
    std::fill(str.begin(), str.end(), '\0');
    str.clear();
}

// True when n more bytes can be read. At position 3 of a 10-byte packet, 7 passes and 8 does not.
// The sum is made in 64 bits so that it cannot wrap. Handlers ask this before fixed-size reads,
// while ReadString reports a short packet through its own result.
bool Has(const CReceivedPacketBase& packet, std::uint32_t n) {
    return std::uint64_t(packet.GetPosition()) + n <= packet.GetLength();
}

// Counts as one player when there is no player info, so requests and room checks still have a
// usable number.
int LocalPlayers() {
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    return players ? players->GetCount() : 1;
}
}  // namespace

// In the order of their creation; the whisper button comes after the sixth.
const CLobbyStage::TopButton CLobbyStage::kTopButtons[9] = {
    {kCmdShowAll, "Lobby/BtShowAll", "Button show all room", 258, 14, true},
    {kCmdCreateRoom, "Lobby/BtCreate", "Button create room", 367, 14, true},
    {kCmdQuickJoin, "Lobby/BtQuickJoin", "Button AutoJoin", 476, 14, true},
    {kCmdQJSetting, "Lobby/BtQJSetting", "Button QJSetting", 494, 53, true},
    {kCmdShop, "Lobby/BtShop", "Button shop move", 585, 14, false},
    {kCmdFriend, "Lobby/BtFriend", "Button friends list", 694, 14, false},
    {kCmdMyInfo, "Lobby/BtMyInfo", "Button MyInfo", 627, 421, true},
    {kCmdRanking, "Lobby/BtRanking", "Button bbs move", 627, 462, false},
    {kCmdExit, "Lobby/BtExit", "Button exit", 627, 503, true},
};

namespace {
// Adds what PictureCtrlDesc is not given here: the control style and the two default text colours,
// shared by the top, paging and room buttons.
CCtrlDesc LobbyButton(std::uint32_t nId, const char* pszImage, const char* pszName, std::int32_t x, std::int32_t y,
                      std::uint32_t dwStyle, std::uint32_t dwCtrlStyle) {
    CCtrlDesc d = PictureCtrlDesc(CMainWnd::Instance(), pszName, pszImage, x, y, nId, dwStyle);
    d.dwCtrlStyle = dwCtrlStyle;
    d.wColor = g_wDefaultTextColor;
    d.wColor2 = g_wDefaultTextColor2;
    return d;
}

// Null when the image library is missing; callers test the image before they use it.
CDataI16* Image(const char* pszName) {
    CImageLib* images = CImageLib::Instance();
    return images ? images->GetImage(pszName, 0, 0, 1) : nullptr;
}
}  // namespace

CLobbyStage::CLobbyStage() = default;
CLobbyStage::~CLobbyStage() = default;

// The base stage goes first, and if it fails nothing of the lobby has been created. The rest runs
// from controls to pictures to state, and the server hears from the lobby at the very end.
int CLobbyStage::Enter(const char* pszName) {
    if (!CStage::Enter(pszName)) return 0;
    CreateChatControls(2001, 42, 414, 500, 129, 557, 406, 15, 145, MVS_SCROLLBAR, 1, 2000, 119, 565, 367, 12, false,
                       1, g_wDefaultTextColor2, g_wDefaultTextColor, "vy");
    for (std::size_t i = 0; i < std::size(kTopButtons); ++i) {
        const TopButton& b = kTopButtons[i];
        m_abtTop[i].Create(LobbyButton(b.nId, b.pszImage, b.pszName, b.x, b.y, WS_CHILD_WND, 0x21));
        // Buttons marked false in the table are greyed out here, and nothing in this stage enables
        // them later.
        if (!b.fEnabled) m_abtTop[i].SetEnabled(false);
        if (i == 5) m_btWhisper.Create(496, 558, "Lobby/BtWhisper", kWhisperButtonId, CMainWnd::Instance());
    }
    LoadRoomPictures();
    const struct {
        CCtrlButton* pButton;
        std::uint32_t nId;
        const char* pszImage;
        std::int32_t x;
    } paging[] = {{&m_btLeft, kCmdPageBack, "Lobby/BtLeft", 232},
                  {&m_btRight, kCmdPageForward, "Lobby/BtRight", 306},
                  {&m_btUserLeft, kCmdUserPageBack, "Lobby/BtLeft", 627},
                  {&m_btUserRight, kCmdUserPageForward, "Lobby/BtRight", 701}};
    // The room arrows and user arrows share pictures and names, so the command id tells them
    // apart. They start disabled; OnIdle enables them once it knows which pages exist.
    for (const auto& p : paging) {
        p.pButton->Create(LobbyButton(p.nId, p.pszImage, p.nId == kCmdPageBack || p.nId == kCmdUserPageBack
                                                             ? "Button left" : "Button right",
                                      p.x, 353, WS_CHILD_WND, 0x21));
        p.pButton->SetEnabled(false);
    }
    // The room boxes' buttons are drawn by the lobby, under the boxes (owner-drawn windows).
    for (int i = 0; i < CRoomTable::kView; ++i) {
        // The command id is the base id plus the view position, which OnCommand turns back into
        // the position. The button stays disabled until UpdateRoomButtons finds a room to join
        // there.
        m_aBtSlot[i].Create(LobbyButton(kCmdJoinFirst + std::uint32_t(i), "Lobby/BtSessionSlot", "Button session slot",
                                        kRoomX[i], kRoomY[i], WS_CHILD_WND | WS_OWNER_DRAWN, 0x20));
        m_aBtSlot[i].SetEnabled(false);
    }
    for (int i = 0; i < CRoomTable::kView; ++i) {
        // Placed 224 right and 11 down from the corner of its room box, with an id range of its
        // own so that OnCommand can tell it from the box itself.
        m_aBtRoomInfo[i].Create(LobbyButton(kCmdRoomInfoFirst + std::uint32_t(i), "Lobby/BtRoomInfo", "Button room info",
                                            kRoomX[i] + 224, kRoomY[i] + 11, WS_CHILD_WND | WS_OWNER_DRAWN, 0x21));
        m_aBtRoomInfo[i].SetEnabled(false);
    }
    m_rooms.Reset();
    // A request left open by an earlier visit would otherwise block creating and joining rooms for
    // the whole of this one.
    m_fWaitReply = 0;
    m_nHotUser = -1;
    StopMusic();
    PlayMusic("Mp3/Lobby");
    m_strNoticeLine.clear();
    if (CGameNoticeMessage* notices = CGameNoticeMessage::GetInstance()) {
        // The newline is part of the stored line, and so of the length given to AppendChat.
        // Without a notice manager the line stays empty and nothing is added to the chat.
        m_strNoticeLine = notices->PickNext() + "\n";
        AppendChat(m_strNoticeLine.c_str(), static_cast<std::int32_t>(m_strNoticeLine.size()), m_nChatFont,
                   NoticeColor(), g_wDefaultTextColor);
    }
    if (CUserList* users = CUserList::GetInstance()) {
        for (int i = 0; i < CUserList::kEntries; ++i) {
            UserListEntry& e = users->Entry(i);
            if (e.fValid && e.dwValue != 0) e.icon.Reset(static_cast<std::int32_t>(e.dwValue));
        }
    }
    // Sent last, when the controls exist and the room table has been cleared, so that the reset
    // above cannot wipe rooms sent in answer.
    CSendPacket ready(kPacketLobbyReady);
    ready.Send();
    return 1;
}

// Each control is tested before it is destroyed, so this also works when some were not created.
// The base stage leaves last, after the lobby's own controls are gone.
void CLobbyStage::Leave() {
    DestroyChatControls();
    if (m_btWhisper.IsCreated()) m_btWhisper.Destroy();
    for (CCtrlButton& b : m_abtTop)
        if (b.IsCreated()) b.Destroy();
    for (CCtrlButton* b : {&m_btLeft, &m_btRight, &m_btUserLeft, &m_btUserRight})
        if (b->IsCreated()) b->Destroy();
    for (int i = 0; i < CRoomTable::kView; ++i) {
        if (m_aBtSlot[i].IsCreated()) m_aBtSlot[i].Destroy();
        if (m_aBtRoomInfo[i].IsCreated()) m_aBtRoomInfo[i].Destroy();
    }
    CStage::Leave();
}

// Works in whole idle intervals. After two and a half of them n is 2, the icons tick twice, and
// the remaining half counts towards the next call. RunIdleWalk runs once however large n is.
int CLobbyStage::Update() {
    const std::uint32_t d = Now() - g_dwLastIdleTime;
    if (d < kIdleIntervalMs) return 0;
    const std::uint32_t n = d / kIdleIntervalMs;
    RunIdleWalk();
    AdvanceUserIcons(static_cast<int>(std::min<std::uint32_t>(n, kMaxIconSteps)));
    // Moves on by all n intervals, even when the icon steps were capped, so a long stall is not
    // made up for in later calls. Setting it to the current time instead would lose the remainder
    // and slow the rhythm.
    g_dwLastIdleTime += n * kIdleIntervalMs;
    return 1;
}

void CLobbyStage::AdvanceUserIcons(int nSteps) {
    CUserList* users = CUserList::GetInstance();
    if (!users || nSteps < 1) return;
    // Valid entries stand at the front of the list, so the first invalid one ends the round;
    // Render relies on the same layout.
    for (int k = 0; k < nSteps; ++k)
        for (int i = 0; i < CUserList::kEntries && users->GetEntry(i).fValid; ++i) users->Entry(i).icon.Tick();
}

// The base stage does its idle work first. The left user arrow depends on the current page, while
// the right one is enabled regardless and the room arrows follow the room table.
void CLobbyStage::OnIdle() {
    CChatStage::OnIdle();
    UpdateRoomButtons();
    const CUserList* users = CUserList::GetInstance();
    if (m_btUserLeft.IsCreated()) m_btUserLeft.SetEnabled(users && users->GetPage() > 0);
    if (m_btUserRight.IsCreated()) m_btUserRight.SetEnabled(true);
    if (m_btLeft.IsCreated()) m_btLeft.SetEnabled(m_rooms.HasPrevPage());
    if (m_btRight.IsCreated()) m_btRight.SetEnabled(m_rooms.HasNextPage());
    // The row under the cursor is worked out here and kept for Render, which colours it, and for
    // OnMouse, which acts on it. With no system the cursor stays at -1, -1, which is meant to hit
    // no row.
    std::int32_t x = -1, y = -1;
    CursorPos(x, y);
    m_nHotUser = UserRowAt(x, y);
}

// A row is 92 pixels wide and 16 high, both edges included; a point between rows or outside gives
// -1. The row may hold no user, so callers check the entry themselves.
int CLobbyStage::UserRowAt(std::int32_t x, std::int32_t y) {
    for (int row = 0; row < CUserList::kEntries; ++row) {
        const std::int32_t ry = kUserY + kUserRowStep * row;
        if (x >= kUserX && x <= kUserX + 91 && y >= ry && y <= ry + 15) return row;
    }
    return -1;
}

// The info button needs just a valid room, but the box itself must also pass CanJoin for the
// number of local players. A position without a room has both disabled.
void CLobbyStage::UpdateRoomButtons() {
    const int players = LocalPlayers();
    for (int i = 0; i < CRoomTable::kView; ++i) {
        const CGameSessionSlot* r = m_rooms.GetViewRoom(i);
        if (m_aBtRoomInfo[i].IsCreated()) m_aBtRoomInfo[i].SetEnabled(r && r->m_fValid);
        if (m_aBtSlot[i].IsCreated()) m_aBtSlot[i].SetEnabled(r && CRoomTable::CanJoin(*r, players));
    }
}

void CLobbyStage::CursorPos(std::int32_t& x, std::int32_t& y) const {
    // Preset to a point off the screen for the case that there is no system to ask.
    CPoint pt{-1, -1};
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->GetCursorPos(pt);
    x = pt.x;
    y = pt.y;
}

// Any of the three may be null if its picture cannot be loaded; DrawRoom tests each one and leaves
// out what depends on it.
void CLobbyStage::LoadRoomPictures() {
    m_pEtcImg = CImageRef(Image("Etc/EtcImg"));
    m_pSpecialRoomChar = CImageRef(Image("Etc/SpecialRoomChar"));
    m_pMapMark = CImageRef(Image("Etc/MapMark"));
}

// An empty room still gets its number, which is drawn before the m_fValid test; name, icons, map
// and user count follow for a valid room.
void CLobbyStage::DrawRoom(CGraph& graph, int nPosition, const CGameSessionSlot& r) {
    if (nPosition < 0 || nPosition >= CRoomTable::kView) return;
    const std::int32_t x = kRoomX[nPosition], y = kRoomY[nPosition];
    CDataI16* etc = m_pEtcImg.Get();
    if (r.m_wNumber != CGameSessionSlot::kNoNumber && etc) {
        // Numbers are stored from 0 and shown from 1, so 0 appears as 1. From 10000 on, a special
        // sign comes first and counting starts over: 10000 appears as the sign and 1.
        if (r.m_wNumber < 10000) {
            graph.DrawNumberPadded(etc, x + 20, y + 19, kDigitSpacing, 3, r.m_wNumber + 1u, 0);
        } else {
            if (CDataI16* special = m_pSpecialRoomChar.Get()) graph.DrawImageFrame(x + 20, y + 28, special, 0);
            graph.DrawNumberPadded(etc, x + 33, y + 19, kDigitSpacing, 2, r.m_wNumber - 9999u, 0);
        }
    }
    if (!r.m_fValid) return;
    const std::uint16_t gold = Colour(255, 222, 20);
    graph.DrawText(2, x + 71, y + 19, r.GetName().c_str(), -1, g_wDefaultTextColor2, Colour(0, 92, 164));
    if (etc) {
        if (r.m_bPrivate) graph.DrawImageFrame(x + 172, y + 15, etc, kFramePrivate);
        graph.DrawImageFrame(x + 206, y + 11, etc, r.m_bOption ? kFrameOptionOn : kFrameOptionOff);
        graph.DrawImageFrame(x + 190, y + 27, etc, r.m_bItem ? kFrameItemOn : kFrameItemOff);
        // Playing is tested first, so a full room with a game running shows as playing, not as
        // full.
        const int state = r.m_bPlaying ? kFramePlaying : r.m_bUsers == r.m_bMaxUsers ? kFrameFull : kFrameWaiting;
        graph.DrawImageFrame(x + 8, y + 46, etc, state);
    }
    // The map number comes from the server: only a map the map manager holds is shown.
    const VyMapMgr* maps = VyMapMgr::GetInstance();
    // The upper half of the range is refused before the cast, because it would become a negative
    // map number.
    const VyMap* map = maps && r.m_dwMap < 0x80000000u ? maps->GetMap(static_cast<std::int32_t>(r.m_dwMap)) : nullptr;
    if (map) {
        graph.DrawText(2, x + 130, y + 52, map->GetName().c_str(), -1, gold, g_wDefaultTextColor);
        // The mark follows the map's group, and a group other than these four shows the map name
        // without one.
        int mark = -1;
        if (map->m_strGroup == VyMapMgr::kRandomName) mark = 7;
        else if (map->m_strGroup == "easy") mark = 4;
        else if (map->m_strGroup == "medium") mark = 5;
        else if (map->m_strGroup == "hard") mark = 6;
        if (mark >= 0 && m_pMapMark) graph.DrawImageFrame(x + 105, y + 46, m_pMapMark.Get(), mark);
    }
    const std::string players = std::to_string(r.m_bUsers) + "/" + std::to_string(r.m_bMaxUsers);
    graph.DrawText(2, x + 225, y + 51, players.c_str(), -1, gold, g_wDefaultTextColor);
}

// Draws back to front: base stage, chat log, room boxes, user list and then the whisper target.
void CLobbyStage::Render(CGraph& graph) {
    CStage::Render(graph);
    // The chat log is drawn by its owner, this stage, not by the root window.
    if (m_view.IsCreated()) m_view.Draw(graph);
    CMainWnd* root = CMainWnd::Instance();
    const CRect rcRoot = root ? root->GetScreenRect() : graph.GetClipRect();
    // Set again after each pair of buttons and at the end, so that a clip area left behind by a
    // control does not cut off what is drawn next.
    graph.SetClipRect(rcRoot);
    for (int i = 0; i < CRoomTable::kView; ++i) {
        // The buttons come before DrawRoom, since its text and icons lie on top of the box
        // picture.
        if (m_aBtSlot[i].IsCreated()) m_aBtSlot[i].Draw(graph);
        if (m_aBtRoomInfo[i].IsCreated()) m_aBtRoomInfo[i].Draw(graph);
        graph.SetClipRect(rcRoot);
        const CGameSessionSlot* r = m_rooms.GetViewRoom(i);
        if (!r) break;  // all rooms shown: past the last room id
        DrawRoom(graph, i, *r);
    }
    if (const CUserList* users = CUserList::GetInstance()) {
        for (int row = 0; row < CUserList::kEntries; ++row) {
            const UserListEntry& e = users->GetEntry(row);
            if (!e.fValid) break;
            const std::int32_t x = kUserX, y = kUserY + kUserRowStep * row;
            e.icon.Draw(graph, x + 18, y + 2, e.nLevel);
            // The name may fill its array without a closing zero, so its length is limited to the
            // array's size.
            const std::string name(e.szName, strnlen(e.szName, sizeof(e.szName)));
            graph.DrawText(2, x + 35, y + 3, name.c_str(), -1, row == m_nHotUser ? g_wYellow : g_wDefaultTextColor2,
                           g_wDefaultTextColor);
        }
    }
    if (IsValidUserId(m_strWhisperTarget.c_str()))
        graph.DrawText(2, 34, 565, m_strWhisperTarget.c_str(), -1, g_wYellow, g_wDefaultTextColor);
    graph.SetClipRect(rcRoot);
}

// The first byte picks the handler, which reads on from position 1. Some handlers open a dialog
// and return when it closes, so the chat stage gets such a packet only after that.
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
    } else if (type == kPacketRoomDetails) {
        OnRoomDetails(packet);
    } else if (type == kPacketMyInfo) {
        OnMyInfo(packet);
    } else if (type == kPacketMyInfoResult) {
        OnMyInfoResult(packet);
    } else if (type == kPacketInvitation) {
        OnInvitation(packet);
    } else if (type == kPacketDownloadServers || type == kPacketDownloadServers2) {
        OnDownloadServers(packet);
    } else if (type == kPacketChannelMove) {
        OnChannelMove(packet);
    }
    // Every packet, rewound, goes on to the chat stage as well.
    packet.SetPosition(0);
    CChatStage::OnPacket(packet);
}

std::uint32_t CLobbyStage::RunQuickJoinDialog(std::uint8_t& byChoice) {
    CQJSettingDlg dialog;
    const std::uint32_t result = dialog.DoModal();
    // Copied whatever the result was; EditQuickJoinSetting looks at it only after DLG_OK.
    byChoice = dialog.m_byChoice;
    return result;
}

void CLobbyStage::EditQuickJoinSetting() {
    CConfig* cfg = CConfig::GetInstance();
    if (!cfg) return;
    std::uint8_t choice = 0;
    if (RunQuickJoinDialog(choice) != DLG_OK) return;
    if (choice > CQJSettingDlg::kAnyType) choice = CQJSettingDlg::kAnyType;
    // Nothing is stored or sent if the setting stays the same. A second value other than 0 counts
    // as a difference: with 2 and 1 stored, choosing 2 again still sends the choice and clears the
    // second value.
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
    // One byte holds both values, the low four bits first: 0x21 stores 1 and then 2.
    cfg->m_byQuickJoin[0] = b & 0x0F;
    cfg->m_byQuickJoin[1] = static_cast<std::uint8_t>(b >> 4);
}

void CLobbyStage::RequestGameStage() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->RequestStage(kStageGame);
}

// The outputs are filled on DLG_OK alone, but the dialog's own copy of the password is wiped
// either way. The caller has to wipe the copy it receives.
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
    // On cancel the caller's string is left as it was.
    if (result == DLG_OK) strPassword = dialog.GetPasswordText();
    dialog.ForgetPassword();
    return result;
}

// Records the room locally, sends the request and then waits. The room's id and key are not known
// yet; OnRoomAnswer adds them when the server agrees and resets the record when it refuses.
void CLobbyStage::CreateRoom(const std::string& strTitle, const std::string& strPassword, std::uint8_t byItem,
                             std::uint8_t bySecond, std::uint8_t byThird) {
    if (m_fWaitReply) return;
    std::string title = strTitle;
    FilterChatWords(title);
    // Applies to the title kept in VyRoomInfo: 22 bytes stay whole, while 23 are cut to at most
    // 21.
    if (title.size() > kMaxRoomTitle) CutText(title, kMaxRoomTitle - 1);
    if (VyRoomInfo* room = VyRoomInfo::Instance()) {
        room->Reset();
        room->m_strTitle = title;
    }
    // A local copy, cut to the allowed length, because the caller's string is const; it is wiped
    // as soon as the packet holds it.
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

// Joins by room id. A public room sends an empty password and ignores pPassword; a private one
// takes pPassword, or asks in a dialog when it is null. Any early return leaves m_fWaitReply
// unset, so the user can try again.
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
    // Filled before the request goes out, because a successful join answer brings nothing but its
    // result byte. OnRoomAnswer then moves on with this record, or resets it on failure.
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

// Starts from a row on screen, which can lag behind the room table, so it must be valid, joinable
// and current before the request. The null password makes JoinRoom ask for one if the room is
// private.
void CLobbyStage::JoinViewRoom(int nPosition) {
    if (m_fWaitReply) return;
    CGameSessionSlot* view = m_rooms.GetViewRoom(nPosition);
    if (!view || view->m_wId >= CRoomTable::kRooms || !view->m_fValid) return;
    const int players = LocalPlayers();
    if (!CRoomTable::CanJoin(*view, players) || !m_rooms.IsViewRoomCurrent(*view, players)) return;
    JoinRoom(view->m_wId, nullptr);
}

// Ends the wait for a create, join or quick-join request. A 0 leads to the game stage once the
// data is found complete; the listed failures reset VyRoomInfo and tell the user.
void CLobbyStage::OnRoomAnswer(std::uint8_t byType, CReceivedPacketBase& packet) {
    // Cleared before the packet is examined, so that even a damaged answer frees the lobby for a
    // new request.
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
            // Room id, key and three single bytes, 9 in all. A shorter answer is dropped and the
            // player stays in the lobby.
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
            // No Reset here: the title that CreateRoom stored has to survive. The answer does not
            // carry the room number, so that comes from the room table.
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
        // JoinRoom has already stored the room, so nothing more is read.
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
        // For a quick join the server picked the room, so the record is built now, from the
        // lobby's own table entry for that id.
        const CGameSessionSlot& entry = m_rooms.Room(id);
        if (room) {
            room->Reset();
            room->m_wRoomIndex = id;
            room->m_wRoomNumber = entry.m_wNumber;
            room->m_dwRoomKey = entry.m_dwKey;
            room->m_strTitle = entry.GetName();
        }
        // On result 2 the player opens a room instead, titled with the first player's id and a
        // suffix and without a password. CreateRoom accepts this because the wait flag was cleared
        // at the top.
        RequestGameStage();
    } else if (result == 2) {
        if (room) room->Reset();
        CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
        const std::string id = players && players->GetCount() > 0 ? players->GetId(0) : std::string();
        CreateRoom(id + K(kOwnRoomSuffix), std::string(), 1, 1, 0);
    }
}

// Handles fixed commands in the switch and then the two id ranges of the room boxes. What is left
// goes to the chat stage, the whisper button included.
void CLobbyStage::OnCommand(std::uint32_t nCtrlId) {
    const int players = LocalPlayers();
    switch (nCtrlId) {
        case kCmdShowAll:
            ToggleShowAll();
            return;
        case kCmdQJSetting:
            EditQuickJoinSetting();
            return;
        case kCmdShop:
        case kCmdRanking:
            return;
        case kCmdMyInfo:
            RequestMyInfo();
            return;
        case kCmdExit:
            Exit();
            return;
        case kCmdPageBack:
            m_rooms.PageBack(players);
            return;
        case kCmdPageForward:
            if (!m_rooms.HasNextPage()) break;
            m_rooms.PageForward(players);
            return;
        case kCmdUserPageBack:
        case kCmdUserPageForward:
            // The user list asks for the page itself; the lobby just gives the direction.
            if (CUserList* users = CUserList::GetInstance()) users->RequestPage(nCtrlId == kCmdUserPageBack ? -1 : 1);
            return;
        case kCmdCreateRoom: {
            // Tested before the dialog opens, so the user does not fill in a form that could not
            // be sent.
            if (m_fWaitReply) return;
            std::string title;
            std::string password;
            bool item = false;
            const std::uint32_t result = RunCreateRoomDialog(title, password, item);
            if (result == DLG_OK) CreateRoom(title, password, item ? 1 : 0, 1, 0);
            Forget(password);
            return;
        }
        case kCmdQuickJoin: {
            if (m_fWaitReply) return;
            CSendPacket packet(kPacketQuickJoin);
            packet.AddByte(static_cast<std::uint8_t>(players));
            SendNow(packet);
            // OnRoomAnswer clears it again, whichever way the quick join ends.
            m_fWaitReply = 1;
            return;
        }
        default:
            break;
    }
    // The distance from the first id is the position on the page: kCmdJoinFirst + 2 joins the
    // third room shown.
    if (nCtrlId >= kCmdJoinFirst && nCtrlId < kCmdJoinFirst + CRoomTable::kView) {
        JoinViewRoom(static_cast<int>(nCtrlId - kCmdJoinFirst));
        return;
    }
    if (nCtrlId >= kCmdRoomInfoFirst && nCtrlId < kCmdRoomInfoFirst + CRoomTable::kView) {
        if (m_fWaitReply) return;
        CGameSessionSlot* view = m_rooms.GetViewRoom(static_cast<int>(nCtrlId - kCmdRoomInfoFirst));
        if (!view || view->m_wId >= CRoomTable::kRooms || !view->m_fValid) return;
        // A row that has fallen behind the table is not asked about, as its id and key may belong
        // to a room that is gone.
        if (!m_rooms.IsViewRoomCurrent(*view, players)) return;
        RequestRoomDetails(*view);
        return;
    }
    CChatStage::OnCommand(nCtrlId);
}

void CLobbyStage::ToggleShowAll() {
    m_rooms.ToggleShowAll(LocalPlayers());
    // Entry 0 of the button table is the show-all button. Its picture shows what the next press
    // brings: show all while just waiting rooms are listed, waiting rooms otherwise. If the
    // picture cannot be loaded the old one stays.
    CCtrlButton& b = m_abtTop[0];
    if (b.IsCreated()) {
        if (CDataI16* image = Image(m_rooms.IsWaitingOnly() ? "Lobby/BtShowAll" : "Lobby/BtWaitRoom")) b.SetImage(image);
    }
}

// Either mouse button on a user asks for that user's information. The row comes from the last
// OnIdle, not from x and y, and the entry is checked again because the list may have changed
// since.
int CLobbyStage::OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t flags) {
    if ((msg == kLeftDown || msg == kRightDown) && m_nHotUser >= 0 && m_nHotUser < CUserList::kEntries) {
        const CUserList* users = CUserList::GetInstance();
        if (users && users->GetEntry(m_nHotUser).fValid) {
            const UserListEntry& e = users->GetEntry(m_nHotUser);
            RequestUserInfo(std::string(e.szName, strnlen(e.szName, sizeof(e.szName))));
            return 1;
        }
    }
    return CChatStage::OnMouse(msg, x, y, flags);
}

// The page keys act through the arrow buttons' commands and obey their enabled state, but are used
// up even when there is no page to turn to. F5 refreshes the waiting rooms, or returns to them
// from the full list.
int CLobbyStage::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == kKeyDown) {
        if (wParam == kVkPageUp) {
            if (m_btLeft.IsCreated() && m_btLeft.IsEnabled()) OnCommand(kCmdPageBack);
            return 1;
        }
        if (wParam == kVkPageDown) {
            if (m_btRight.IsCreated() && m_btRight.IsEnabled()) OnCommand(kCmdPageForward);
            return 1;
        }
        if (wParam == kVkF5) {
            if (m_rooms.IsWaitingOnly()) m_rooms.RefreshWaitingView(true, LocalPlayers());
            else ToggleShowAll();
            return 1;
        }
    }
    return CChatStage::OnKey(msg, wParam, lParam);
}

int CLobbyStage::OnChatCommand(const std::string& strText) {
    // The Hangul forms are what the keys of "join" and "go" type on a Korean keyboard. Each form
    // ends in a blank, so a bare "/join" does not match and goes on to the chat stage.
    if (StartsWithAny(strText, {"/join ", "/go ", "/ㅓㅐㅑㅜ ", "/해 "})) {
        CGameSessionSlot* room = m_rooms.FindRoomByNumber(ArgumentOf(strText).c_str());
        // An unknown room gets an error line; a known one is passed over silently while an answer
        // is pending. Both count as handled, so the command is not sent as chat.
        if (!room) AddSystemLine(K(kNoSuchRoom));
        else if (!m_fWaitReply) JoinRoom(room->m_wId, nullptr);
        return 1;
    }
    if (StartsWithAny(strText, {"/st ", "/ㄴㅅ "})) {
        const std::string arg = ArgumentOf(strText);
        const long n = DecimalPrefix(arg);
        // Text without digits reads as 0 and fails here along with numbers out of range. The room
        // is then looked up by the typed argument, not by n.
        if (n < 1 || n > CRoomTable::kRooms) {
            AddSystemLine(K(kNoSuchRoom));
        } else if (!m_fWaitReply) {
            CGameSessionSlot* room = m_rooms.FindRoomByNumber(arg.c_str());
            if (!room) AddSystemLine(K(kNoSuchRoom));
            else if (RequestRoomDetails(*room)) m_fWaitReply = 1;
        }
        return 1;
    }
    return CChatStage::OnChatCommand(strText);
}

// Tells whether the request was sent. It does not set m_fWaitReply itself; the "/st" command does
// so on success, and OnRoomDetails clears it.
bool CLobbyStage::RequestRoomDetails(const CGameSessionSlot& room) {
    if (m_fWaitReply) return false;
    CSendPacket packet(kPacketRoomDetailsRequest);
    packet.AddWord(room.m_wId);
    packet.AddDWord(room.m_dwKey);
    SendNow(packet);
    return true;
}

std::uint32_t CLobbyStage::RunRoomDetailDialog(CRoomDetailInfoDialog& dialog) { return dialog.DoModal(); }

// Reads a result byte, the master's row and then one record per row. Everything is collected
// before the dialog is made, so a packet that breaks off shows no half-filled list.
void CLobbyStage::OnRoomDetails(CReceivedPacketBase& packet) {
    m_fWaitReply = 0;
    if (!Has(packet, 1)) return;
    if (packet.ReadByte() == 0) {
        Notice(K(kRoomNotValid));
        return;
    }
    struct Row {
        bool present = false;
        std::string name;
        std::uint16_t level = 0;
        std::uint8_t state = 0;
    } rows[CRoomDetailInfoDialog::kRows];
    if (!Has(packet, 1)) return;
    const std::uint8_t master = packet.ReadByte();
    for (Row& row : rows) {
        if (!Has(packet, 1)) {
            plat::DebugOutput("lobby: room details cut short, ignored\n");
            return;
        }
        // A used row has a word, the name, a level word and a state byte.
        if (packet.ReadByte() == 0) continue;  // an empty slot: nothing more of it follows
        if (!Has(packet, 2)) {
            plat::DebugOutput("lobby: room details cut short, ignored\n");
            return;
        }
        packet.ReadWord();  // not used
        if (!packet.ReadString(row.name) || !Has(packet, 3)) {
            plat::DebugOutput("lobby: room details cut short, ignored\n");
            return;
        }
        CutText(row.name, kMaxDetailName);
        row.level = packet.ReadWord();
        row.state = packet.ReadByte();
        row.present = true;
    }
    CRoomDetailInfoDialog dialog;
    for (int i = 0; i < CRoomDetailInfoDialog::kRows; ++i)
        if (rows[i].present) dialog.SetRow(i, rows[i].name, rows[i].level, rows[i].state, i == master);
    // A click on a name in the dialog is sent through this stage. The dialog is a local that ends
    // before this method does, so it cannot outlive the captured pointer.
    dialog.m_fnAskUser = [this](const std::string& name) {
        CSendPacket ask(CRoomDetailInfoDialog::kPacketUserInfo);
        ask.AddString(name);
        SendNow(ask);
    };
    RunRoomDetailDialog(dialog);
}

std::uint32_t CLobbyStage::RunSelectUserDialog() {
    CSelectUserDlg dialog;
    return dialog.DoModal();
}

// With two local players a dialog asks which one is meant, and the result's distance from
// kResultPlayer0 is the index. A lower result means no player was picked. The last check also
// stops the request when there are no players.
void CLobbyStage::RequestMyInfo() {
    if (m_fWaitReply) return;
    const int players = LocalPlayers();
    int index = 0;
    if (players == 2) {
        const std::uint32_t result = RunSelectUserDialog();
        if (result < CSelectUserDlg::kResultPlayer0) return;
        index = static_cast<int>(result - CSelectUserDlg::kResultPlayer0);
    }
    if (index >= players) return;
    CSendPacket packet(kPacketMyInfoRequest);
    packet.AddByte(static_cast<std::uint8_t>(index));
    SendNow(packet);
    m_fWaitReply = 1;
}

std::uint32_t CLobbyStage::RunMyInfoDialog(CMyInfoDlg& dialog) { return dialog.DoModal(); }

// Shows the data asked for by RequestMyInfo and stays in the dialog until it closes. While such a
// dialog is open, further data is ignored and the wait flag is left alone.
void CLobbyStage::OnMyInfo(CReceivedPacketBase& packet) {
    if (CMyInfoDlg::Current() != nullptr) return;
    m_fWaitReply = 0;
    if (!Has(packet, 1)) return;
    const std::uint8_t index = packet.ReadByte();
    if (index >= LocalPlayers()) return;
    std::string name, mail, text1, unused, text4;
    std::uint8_t choice = 0, flag = 0;
    std::uint16_t level = 0;
    std::uint32_t money = 0;
    std::uint32_t look[5] = {};
    // The && chain keeps the reads in packet order and stops at the first that fails. The fixed
    // tail checked below is a byte, a word, a double word and five double words, 27 bytes in all.
    bool ok = packet.ReadString(name) && packet.ReadString(mail) && Has(packet, 2);
    if (ok) {
        packet.ReadByte();  // not used
        choice = packet.ReadByte();
        ok = packet.ReadString(text1) && packet.ReadString(unused) && packet.ReadString(text4) &&
             Has(packet, 1 + 2 + 4 + 5 * 4);
    }
    if (!ok) {
        plat::DebugOutput("lobby: my-info data cut short, ignored\n");
        return;
    }
    flag = packet.ReadByte();
    level = packet.ReadWord();
    money = packet.ReadDWord();
    for (std::uint32_t& v : look) v = packet.ReadDWord();

    CMyInfoDlg dialog;
    dialog.SetPlayerIndex(index);
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    dialog.Fill(players ? players->GetId(index) : std::string(), name, mail, choice, text1, text4, flag, level,
                static_cast<std::int32_t>(money));
    dialog.SetLook(look);
    dialog.m_fnSend = [this](CSendPacketBase& p) { SendNow(p); };
    // Comes after Fill and SetLook, so that the loaded values do not pass for changes by the user.
    dialog.ClearModified();
    // Points at a local object, so it is set just for the time the dialog runs and cleared as soon
    // as it returns.
    m_pMyInfo = &dialog;
    const std::uint32_t result = RunMyInfoDialog(dialog);
    m_pMyInfo = nullptr;
    // The mail address is taken over if the server had none and the dialog linked one; an address
    // that was already there is left alone.
    if (result == DLG_OK && mail.empty() && dialog.IsMailLinked() && players)
        players->SetMemberMail(index, dialog.Edit(CMyInfoDlg::kMailId).GetText());
}

// Arrives while OnMyInfo is still inside its dialog, and ends that dialog from here. It acts for a
// single local player, which is why index 0 is used; results other than 0 and 1 leave the dialog
// open.
void CLobbyStage::OnMyInfoResult(CReceivedPacketBase& packet) {
    CMyInfoDlg* dialog = CMyInfoDlg::Current();
    if (!dialog || LocalPlayers() != 1 || !Has(packet, 1)) return;
    const std::uint8_t result = packet.ReadByte();
    if (result == 0) {
        dialog->EndDialog(DLG_CANCEL);
        Notice(K(kMyInfoFailed));
    } else if (result == 1) {
        // The edit field is read before the dialog is told to end.
        if (CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance())
            players->SetMemberMail(0, dialog->Edit(CMyInfoDlg::kMailId).GetText());
        dialog->EndDialog(DLG_OK);
        Notice(K(kMyInfoDone));
    }
}

bool CLobbyStage::AskInvitation(const std::string& strText) {
    return ::AskYesNo(strText, 0, g_wDefaultTextColor2, g_wDefaultTextColor) != 0;
}

// An invitation brings the room id, its key, the inviter and the password. It is dropped without a
// question while another request is pending. Each way out after the strings are read wipes the
// password.
void CLobbyStage::OnInvitation(CReceivedPacketBase& packet) {
    if (!Has(packet, 2 + 4)) return;
    const std::uint16_t id = packet.ReadWord();
    const std::uint32_t key = packet.ReadDWord();
    std::string inviter, password;
    if (!packet.ReadString(inviter) || !packet.ReadString(password)) {
        Forget(password);
        return;
    }
    // Room passwords hold at most 8 bytes: a longer one is cut.
    if (password.size() > kMaxPassword) password.resize(kMaxPassword);
    CutText(inviter, kMaxDetailName);
    if (m_fWaitReply || id >= CRoomTable::kRooms) {
        Forget(password);
        return;
    }
    if (AskInvitation(Fill(K(kInvitation), {inviter, CRoomTable::FormatRoomNumber(id)}))) {
        const CGameSessionSlot& entry = m_rooms.Room(id);
        // Checked after the question, since the room may have changed while it was open. The key
        // tells a new room under the same id from the one in the invitation. Passing the password
        // spares the user the password dialog.
        if (entry.m_fValid && !entry.m_bPlaying && entry.m_dwKey == key) JoinRoom(id, &password);
        else Notice(K(kRoomGone));
    }
    Forget(password);
}

// Up to 255 addresses may follow and the first kMaxServers are kept. A list that breaks off keeps
// what was complete, and the agent is started even if that is nothing.
void CLobbyStage::OnDownloadServers(CReceivedPacketBase& packet) {
    if (!Has(packet, 1)) return;
    const std::uint8_t count = packet.ReadByte();
    std::vector<std::uint32_t> servers;
    for (unsigned i = 0; i < count && Has(packet, 4); ++i) {
        const std::uint32_t address = packet.ReadDWord();
        if (servers.size() < VyRoomInfo::kMaxServers) servers.push_back(address);
    }
    if (VyRoomInfo* room = VyRoomInfo::Instance()) room->SetDownloadServers(servers);
    StartDownloadAgent();
}

// Moves the client to another channel's server. A refusal, missing data or a zero address or port
// gives a notice and clears the wait flag, with the present connection still in place.
void CLobbyStage::OnChannelMove(CReceivedPacketBase& packet) {
    auto fail = [this] {
        Notice(K(kCannotMove));
        m_fWaitReply = 0;
    };
    if (!Has(packet, 1)) return;
    if (packet.ReadByte() == 0 || !Has(packet, 1 + 4 + 4 + 2)) {
        fail();
        return;
    }
    const std::uint8_t group = packet.ReadByte();
    const std::uint32_t index = packet.ReadDWord();
    const std::uint32_t address = packet.ReadDWord();
    const std::uint16_t port = packet.ReadWord();
    if (address == 0 || port == 0) {
        fail();
        return;
    }
    // By now the old connection may be closed and there is no lobby to go back to, so the program
    // ends.
    if (!MoveToServer(group, index, address, port)) {
        Quit();
        return;
    }
    // Introduces the players on the new connection: their count, then id and serial for each, then
    // a zero byte. Without player info one empty id with serial 0 is sent.
    CSendPacket enter(kPacketEnterAfterMove);
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    const int n = LocalPlayers();
    enter.AddByte(static_cast<std::uint8_t>(n));
    for (int i = 0; i < n; ++i) {
        enter.AddString(players ? players->GetId(i) : std::string());
        enter.AddDWord(players ? players->GetUserSerial(i) : 0);
    }
    enter.AddByte(0);
    SendNow(enter);
}

// The order matters: the old connection is closed, the new channel is set, and then the connection
// is made. False means there is no system or the connection failed.
bool CLobbyStage::MoveToServer(std::uint8_t byGroup, std::uint32_t dwIndex, std::uint32_t dwAddress, std::uint16_t wPort) {
    CVyMainSystem* system = CVyMainSystem::Instance();
    if (!system) return false;
    system->Disconnect();
    system->SetChannel(byGroup, static_cast<std::int32_t>(dwIndex), dwAddress, wPort);
    return system->ConnectServer(true) != 0;
}

void CLobbyStage::Quit() {
    // Set before the message is posted, so the flag is already up when the quit message is
    // handled.
    SetQuitFlag();
    plat::PostQuitMessage(0);
}

void CLobbyStage::StartDownloadAgent() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->StartDownloadAgent();
}

// The leave packet is sent while the lobby is still the current stage, and the change to server
// selection is requested after it.
void CLobbyStage::Exit() {
    StopMusic();
    CSendPacket packet(kPacketLeaveLobby);
    SendNow(packet);
    RequestSelectServerStage();
}

void CLobbyStage::RequestSelectServerStage() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->RequestStage(kStageSelectServer);
}

void CLobbyStage::PlayMusic(const char* pszEntry) {
    // Without a sound manager the lobby runs silently; StopMusic does the same.
    if (CSoundMan* sound = CSoundMan::Instance()) sound->PlayMusic(pszEntry);
}

void CLobbyStage::StopMusic() {
    if (CSoundMan* sound = CSoundMan::Instance()) sound->StopMusic();
}

void CLobbyStage::RunMacroEditor() {
    // DoModal keeps this call waiting while the editor is open, so a second request in that time
    // must not stack another one on top.
    if (CMacroEditDlg::Current() != nullptr) return;
    CMacroEditDlg dialog;
    dialog.DoModal();
}
