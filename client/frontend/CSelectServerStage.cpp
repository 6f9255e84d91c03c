/*
 * Drives the channel-selection screen: it maps the channel list onto tabs and pages of rows,
 * judges whether the local players may enter a channel, and moves the connection to the chosen
 * server. The selection lives in plain fields that ApplyControls copies to the buttons. A chosen
 * row ends in EnterChannel, which either asks the server to connect or starts a member check that
 * OnIdle polls and OnMemberConfirm finishes by entering again. m_nEntryState is 0 when idle, 1
 * while an answer is awaited and 2 after the move; m_anMap turns a screen position into a list
 * index, -1 meaning empty.
 */
#include "CSelectServerStage.h"

#include <algorithm>

#include "CChannelList.h"
#include "CDockingFacade.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CLocalPlayerInfo.h"
#include "CMainWindow.h"
#include "CMainWnd.h"
#include "CNetworkFacade.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CSoundMan.h"
#include "CStringMan.h"
#include "CVyApp.h"
#include "CVyMainSystem.h"
#include "Common/ClientShare/ShareContext.h"
#include "Common/Utility.h"
#include "NoticeDlg.h"
#include "PixelConvert.h"
#include "plat/clock.h"
#include "plat/text.h"
#include "plat/winmsg.h"

namespace {

// Owns the one web fetcher. It is empty until SetMemberWeb fills it, and setting another destroys
// the former, so a pointer from GetMemberWeb must not be kept across that call.
std::unique_ptr<IMemberWeb>& MemberWeb() {
    static std::unique_ptr<IMemberWeb> web;
    return web;
}

constexpr std::uint32_t VK_RETURN = 13, VK_PRIOR = 33, VK_NEXT = 34, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39,
                        VK_DOWN = 40;
constexpr std::uint32_t kWheelMessage = 0x020A;
constexpr int kServerMessageBuffer = 512;

constexpr const char kBusyCheck[] = "인증중";
constexpr const char kBusyPending[] = "인증중1";
constexpr const char kLadderLevel[] = "  래더 채널에 입장하기 위해서는\n 레벨    이상 되어야 합니다.";
constexpr const char kLadderGrade[] = "단수가 맞지 않아서 입장할 수 없습니다.";
constexpr const char kPracticeLow[] = "  이 래더 연습 채널에 입장하기 위해서는 %d단 이하가 되어야 합니다.";
constexpr const char kPracticeHigh[] = "  이 래더 연습 채널에 입장하기 위해서는 %d단 이상이 되어야 합니다.";
constexpr const char kChatChannel[] =
    " 채팅/교환채널에는 TalveraClub을 등록한 사용자만 들어갈 수 있습니다. My Info에서 TalveraClub을 등록하세요!";

// The last digit of a ladder kind is the grade it admits: LadderCheck compares a player's grade
// with kind - 50, so kind 53 takes grade 3.
bool IsLadder(int nKind) { return nKind >= 50 && nKind <= 59; }
bool IsPractice(int nKind) { return nKind >= 67 && nKind <= 69; }

// Control record of a button of the stage: a child of the root window at the size of its image.
CCtrlDesc ButtonDesc(CWnd* pParent, const char* pszName, const std::string& strImage, int x, int y,
                     std::uint32_t nId, std::uint32_t dwCtrlStyle = 0) {
    CCtrlDesc desc = PictureCtrlDesc(pParent, pszName, strImage, x, y, nId);
    desc.dwCtrlStyle |= dwCtrlStyle;
    return desc;
}

}  // namespace

IMemberWeb* GetMemberWeb() { return MemberWeb().get(); }
void SetMemberWeb(std::unique_ptr<IMemberWeb> web) { MemberWeb() = std::move(web); }

// Encodes letters and digits too, so no byte of the text can act as URL syntax: "a1" becomes
// "%61%31". The loop variable is unsigned because a negative char, shifted right, would index
// outside kHex.
std::string PercentEncodeAll(const std::string& strText) {
    std::string out;
    out.reserve(strText.size() * 3);
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char c : strText) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

CSelectServerStage::CSelectServerStage() { m_anMap.fill(-1); }

CSelectServerStage::~CSelectServerStage() { DestroyControls(); }

// ---- the world ------------------------------------------------------------------------------

void CSelectServerStage::Notice(const std::string& strKeyOrText, bool fKey) {
    // A key is looked up in the string table; literal text from this source is UTF-8 and has to be
    // converted to code page 949 first. LevelNotice does no such conversion, so its callers hand
    // over converted text.
    const std::string text = fKey ? LookupText(strKeyOrText) : plat::Utf8ToCp949(strKeyOrText);
    ShowNotice(text, g_wDefaultTextColor2, 0);
}

void CSelectServerStage::LevelNotice(const std::string& strText, int nLevel) {
    ShowLevelNotice(strText, nLevel, g_wDefaultTextColor2, 0);
}

std::string CSelectServerStage::LookupText(const std::string& strKey) { return GetStringText(m_strCategory, strKey); }

void CSelectServerStage::Send(CSendPacketBase& packet) {
    if (CNetworkFacade* net = CNetworkFacade::GetInstance()) net->SendPacket(packet);
}

// With a key the player gets a final notice; with an empty key the connection is just closed. Both
// ways end in the quit flag and the quit message, even without a main system.
void CSelectServerStage::EndClient(const std::string& strKey) {
    CVyMainSystem* system = CVyMainSystem::Instance();
    if (!strKey.empty() && system != nullptr) {
        system->ShowFinalNotice(LookupText(strKey), "");
    } else if (system != nullptr) {
        system->Disconnect();
    }
    SetQuitFlag();
    CMainWindow::PostQuitMessage(0);
}

bool CSelectServerStage::MoveToServer(std::uint8_t byGameId, std::uint16_t wChannel, std::uint32_t dwAddress,
                                      std::uint16_t wPort) {
    CVyMainSystem* system = CVyMainSystem::Instance();
    if (system == nullptr) return false;
    // The old connection is closed before the new one is tried, so a false result from here on
    // leaves the client with no server to fall back to. That is why OnConnectAnswer ends the
    // client on failure.
    system->Disconnect();
    // ConnectServer is given no address, so the target has to be set before it.
    system->SetChannel(byGameId, wChannel, dwAddress, wPort);
    // Without the connection's own error text: the stage tells the player once, below.
    if (!system->ConnectServer(false)) return false;
    if (CNetworkFacade* net = CNetworkFacade::GetInstance()) net->SendEnterRequest();
    return true;
}

void CSelectServerStage::RedirectThroughLauncher(std::uint8_t byGameId, std::uint16_t wChannel,
                                                 std::uint32_t dwAddress, std::uint16_t wPort) {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) system->Disconnect();
    if (CDockingFacade* docking = CDockingFacade::GetInstance()) {
        // The hand-off block must hold the new target before SendHandOff passes it on; after that
        // this client stops its music and quits, as the launcher takes over the move.
        HandOffBlock* block = docking->GetHandOffBlock();
        block->byServerGameId = byGameId;
        block->nServerChannel = wChannel;
        block->dwServerAddress = dwAddress;
        block->wServerPort = wPort;
        docking->SendHandOff();
        docking->SetSwitching(1);
    }
    if (CSoundMan* sound = CSoundMan::Instance()) sound->StopMusic();
    SetQuitFlag();
    CMainWindow::PostQuitMessage(0);
}

void CSelectServerStage::ReturnToConnectedLobby() {
    if (CVyMainSystem* system = CVyMainSystem::Instance()) {
        system->RequestStage(kStageLobby);
        system->LeaveRoom();
    }
}

std::uint32_t CSelectServerStage::Now() const { return plat::TickCount(); }

bool CSelectServerStage::IsConnectedTo(std::uint8_t byGameId, std::int32_t nChannel) const {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    // Game id and channel must both match on an existing socket; EnterChannel then skips the
    // connect request and goes back to the lobby.
    return net != nullptr && net->GetSocket() != nullptr && net->GetServerId() == byGameId &&
           static_cast<std::int32_t>(net->GetChannelId()) == nChannel;
}

bool CSelectServerStage::IsChannelListRequested() const {
    const CVyMainSystem* system = CVyMainSystem::Instance();
    return system != nullptr && system->IsChannelListRequested();
}

// ---- players and list -----------------------------------------------------------------------

CChannelList* CSelectServerStage::List() const { return CChannelList::GetInstance(); }

int CSelectServerStage::Players() const {
    const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    // Clamped to the size of the level record, so loops up to this count index its entries within
    // bounds. It is 0 without a player object, which also keeps loops over the players from
    // touching a null pointer.
    return players ? std::clamp(players->GetCount(), 0, CLevelRecord::kPlayers) : 0;
}

int CSelectServerStage::Level(int i) const {
    const CLevelRecord* record = CLevelRecord::GetInstance();
    // The index is not checked here: callers pass one below Players(). Without a record the level
    // counts as 0.
    return record ? record->m_aEntries[i].wLevel : 0;
}

int CSelectServerStage::Grade(int i) const {
    const CLevelRecord* record = CLevelRecord::GetInstance();
    return record ? record->m_aEntries[i].wGrade : 0;
}

// ---- enter and leave ------------------------------------------------------------------------

int CSelectServerStage::Enter(const char* pszName) {
    CStage::Enter(pszName);
    CreateControls();
    if (CImageLib* images = CImageLib::Instance()) {
        m_pRowImage = images->GetImage(StrFormat("%s/%s", GetName(), "SelChannelImg").c_str(), 0, 0, 0);
        m_pPlayersImage = images->GetImage(
            StrFormat("%s/%s", GetName(), Players() == 2 ? "ImgNoticeAlt2" : "ImgNoticeAlt1").c_str(), 0, 0, 0);
    }
    // State left from an earlier visit is cleared before ChooseDefaultTab, which fills the map and
    // picks the page anew. A leftover entry state or pending mask would make EnterChannel refuse
    // each attempt.
    m_nEntryState = 0;
    m_nSelected = -1;
    m_nFirstPosition = 0;
    m_dwPendingMask = 0;
    m_dwCheckMask = 0;
    m_nCheckPlayer = -1;
    m_nWaitingChannel = -1;
    m_dwCheckStart = 0;
    m_anMap.fill(-1);
    // Music that is already playing is left to run on rather than restarted.
    if (CSoundMan* sound = CSoundMan::Instance(); sound != nullptr && !sound->IsMusicPlaying()) {
        sound->PlayMusic("Mp3/StageChannel");
    }
    ChooseDefaultTab();
    return 1;
}

void CSelectServerStage::Leave() {
    DestroyControls();
    CStage::Leave();
}

void CSelectServerStage::CreateControls() {
    CVyMainSystem* system = CVyMainSystem::Instance();
    CMainWnd* root = system ? system->GetRoot() : nullptr;
    // Without a root window no buttons are made and m_fControls stays false; ApplyControls and
    // DestroyControls then do nothing, while the selection fields still work.
    if (root == nullptr) return;
    const auto image = [this](const char* psz) { return StrFormat("%s/%s", GetName(), psz); };
    m_btEnter.Create(ButtonDesc(root, "BtEnter", image("BtEntry"), 600, 456, kIdEnter));
    m_btBack.Create(ButtonDesc(root, "BtBack", image("BtGameSelect"), 600, 500, kIdBack));
    m_btExit.Create(ButtonDesc(root, "BtExit", image("BtGameExit"), 600, 544, kIdExit));
    static const char* const tabImages[kTabs] = {"BtNormal", "BtFree", "BtEmpty", "BtEmpty"};
    static const char* const tabNames[kTabs] = {"BtNormal", "BtFree", "BtLadder", "BtSpecial"};
    static const int tabX[kTabs] = {548, 607, 666, 725};
    for (int t = 0; t < kTabs; ++t) {
        // Tab and row ids are consecutive, since OnCommand recovers the tab or row number by
        // subtracting the first id.
        m_btTabs[t].Create(ButtonDesc(root, tabNames[t], image(tabImages[t]), tabX[t], 30, kIdTab0 + t, BS_TOGGLE));
    }
    m_btPrev.Create(ButtonDesc(root, "BtTabLeft", image("BtLeft01"), 622, 402, kIdPrev));
    m_btNext.Create(ButtonDesc(root, "BtTabRight", image("BtRight01"), 669, 402, kIdNext));
    for (int r = 0; r < kRows; ++r) {
        m_btRows[r].Create(ButtonDesc(root, "SelChannelImg", image("SelChannelImg"), 580, 80 + 23 * r, kIdRow0 + r));
    }
    // Has to be set before ApplyControls, which returns at once while it is false.
    m_fControls = true;
    const CVyApp* app = CVyApp::Instance();
    // Set once here and not by ApplyControls: going back depends on an attached launcher, not on
    // the selection.
    m_btBack.SetEnabled(app != nullptr && app->IsLauncherAttached());
    ApplyControls();
}

void CSelectServerStage::DestroyControls() {
    // The flag makes a second call harmless: Leave destroys the buttons and the destructor calls
    // this again.
    if (!m_fControls) return;
    m_fControls = false;
    for (CCtrlButton* b : {&m_btEnter, &m_btBack, &m_btExit, &m_btPrev, &m_btNext}) b->Destroy();
    for (CCtrlButton& b : m_btRows) b.Destroy();
    for (CCtrlButton& b : m_btTabs) b.Destroy();
}

// Copies the selection fields to the buttons. Code that changes m_abRowEnabled, m_abTabDown or one
// of the enable flags has to call this afterwards, or the screen keeps showing the old state.
void CSelectServerStage::ApplyControls() {
    if (!m_fControls) return;
    for (int r = 0; r < kRows; ++r) m_btRows[r].SetEnabled(m_abRowEnabled[r]);
    m_btEnter.SetEnabled(m_bEnterEnabled);
    m_btPrev.SetEnabled(m_bPrevEnabled);
    m_btNext.SetEnabled(m_bNextEnabled);
    for (int t = 0; t < kTabs; ++t) m_btTabs[t].m_nState = m_abTabDown[t] ? CCtrlButton::kChecked : CCtrlButton::kUp;
}

// ---- tabs, pages, selection -----------------------------------------------------------------

int CSelectServerStage::TabOfKind(int nKind) {
    // Kinds outside these groups have no tab: 67 gives -1, which SelectTab ignores.
    if (nKind == 1) return 0;
    if (nKind == 0) return 1;
    if (IsLadder(nKind)) return 2;
    if (nKind >= 72 && nKind <= 100) return 3;
    return -1;
}

bool CSelectServerStage::ChannelExists(int nKind) const {
    const CChannelList* list = List();
    const CShareContext* share = CShareContext::GetInstance();
    if (list == nullptr || share == nullptr) return false;
    for (int i = 0; i < list->GetCount(); ++i) {
        // A user count of -1 marks a channel that cannot be entered; EnterChannel turns it away by
        // the same test.
        if (list->GetGameId(i) == share->GetGameId() && list->GetKind(i) == nKind && list->GetUserCount(i) != -1) {
            return true;
        }
    }
    return false;
}

void CSelectServerStage::SelectTab(int nTab) {
    if (nTab < 0 || nTab >= kTabs) return;
    // The selection is a position in the map about to be rebuilt, so it is dropped first; kept, it
    // would point at a different channel.
    m_abTabDown.fill(false);
    m_abTabDown[nTab] = true;
    m_abRowEnabled.fill(false);
    m_nSelected = -1;
    m_bEnterEnabled = false;
    m_nCurrentTab = nTab;

    m_anMap.fill(-1);
    const CChannelList* list = List();
    const CShareContext* share = CShareContext::GetInstance();
    int filled = 0;
    if (list != nullptr && share != nullptr) {
        // Takes the list indexes of this game's channels in this display group, in list order and
        // without gaps. Channels beyond kPositions are left out.
        for (int i = 0; i < list->GetCount() && filled < kPositions; ++i) {
            if (list->GetDisplayGroup(i) == nTab && list->GetGameId(i) == share->GetGameId()) m_anMap[filled++] = i;
        }
    }
    for (int r = 0; r < kRows && r < filled; ++r) m_abRowEnabled[r] = true;

    const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    bool anyAdult = false;
    // An adult state of 0 is the one that passes; a single such player is enough, as in
    // EnterChannel.
    for (int p = 0; p < Players(); ++p) anyAdult |= players->GetAdultState(p) == 0;
    const int common = players ? (players->GetCommonCommunity() & 0x0F) : 0;
    // Sorting stays inside a page: a channel changes its row but not its page, so what a page
    // holds depends on list order alone.
    for (int page = 0; page < filled; page += kRows) {
        const int end = std::min(page + kRows, filled);
        if (anyAdult && list != nullptr) {
            // Adults-only channels to the front of the page, both groups in their own order.
            std::stable_partition(m_anMap.begin() + page, m_anMap.begin() + end,
                                  [list](int idx) { return (list->GetEntryFlags(idx) & 1) != 0; });
        }
        if (list != nullptr) {
            // Moves channels up by swapping neighbours. With a common community of 2, a page with
            // communities 0, 3, 2 ends as 2, 3, 0: the players' own first, other communities next,
            // open ones last. With a common value of 0 the open ones come first. Equal ranks are
            // not swapped, so the adults-first order above survives among them.
            for (int p = page + 1; p < end; ++p) {
                for (int j = p; j > page; --j) {
                    const int before = list->GetCommunity(m_anMap[j - 1]) & 0x0F;
                    const int here = list->GetCommunity(m_anMap[j]) & 0x0F;
                    if (before != common && (here == common || (common != 0 && here != 0 && before == 0))) {
                        std::swap(m_anMap[j - 1], m_anMap[j]);
                    }
                }
            }
        }
    }

    m_nFirstPosition = 0;
    m_bPrevEnabled = false;
    // The map has no gaps, so the first position of the second page tells whether that page
    // exists.
    m_bNextEnabled = m_anMap[kRows] != -1;
    ApplyControls();
    const int start = ChooseStartPage();
    // Pages forward through the Next command, so the paging flags and row states are set just as
    // they are for the player.
    for (int k = 0; k < start; ++k) OnCommand(kIdNext);
}

// Covers the ladder kinds 50 to 59 but not the practice kinds, whose channels still count towards
// a page's load.
bool CSelectServerStage::RefusedLadder(int nIndex) const {
    const CChannelList* list = List();
    return list != nullptr && IsLadder(list->GetKind(nIndex)) && LadderCheck(nIndex) != 0;
}

// Picks the page to open by load. The first full page at or below 60 percent wins at once; failing
// that, the least loaded one. Pages at 90 of 100 and 80 of 100 users give the second. Closed
// channels and refused ladder channels are left out of the sums.
int CSelectServerStage::ChooseStartPage() const {
    const CChannelList* list = List();
    if (list == nullptr) return 0;
    int bestPage = -1;
    int bestLoad = 100;
    for (int page = 0; page + kRows <= kPositions; page += kRows) {
        if (m_anMap[page + kRows - 1] == -1) break;  // only full pages count
        long users = 0, capacity = 0;
        for (int p = page; p < page + kRows; ++p) {
            const int idx = m_anMap[p];
            if (list->GetUserCount(idx) == -1 || RefusedLadder(idx)) continue;
            users += list->GetUserCount(idx);
            capacity += list->GetMaxUsers(idx);
        }
        if (users <= capacity * 60 / 100) return page / kRows;
        const int load = capacity == 0 ? 100 : static_cast<int>(users * 100 / capacity);
        if (load < bestLoad) {
            bestLoad = load;
            bestPage = page / kRows;
        }
    }
    // Stays at -1 when no page is below 100 percent or there is no full page; the first page is
    // shown then.
    return bestPage < 0 ? 0 : bestPage;
}

void CSelectServerStage::ShowPage(int nPosition) {
    // Prev on the first page and Next on the last arrive here with a position that is negative,
    // too large or empty, and are dropped. Callers can therefore page without checking.
    if (nPosition < 0 || nPosition >= kPositions || m_anMap[nPosition] == -1) return;
    // Rounds down to the start of the page, so a position in the middle of a page shows that whole
    // page. The selection is left as it is, even when it now lies on another page.
    const int start = nPosition - nPosition % kRows;
    m_bPrevEnabled = start > 0;
    m_bNextEnabled = start + kRows < kPositions && m_anMap[start + kRows] != -1;
    for (int r = 0; r < kRows; ++r) m_abRowEnabled[r] = start + r < kPositions && m_anMap[start + r] != -1;
    m_nFirstPosition = start;
    ApplyControls();
}

void CSelectServerStage::SelectPosition(int nPosition) {
    // A position outside the page on show clears the selection, so callers that move across a page
    // edge must turn the page first.
    if (nPosition < m_nFirstPosition || nPosition >= m_nFirstPosition + kRows) {
        m_nSelected = -1;
        m_bEnterEnabled = false;
        ApplyControls();
        return;
    }
    // Choosing the selected row a second time enters its channel.
    if (nPosition == m_nSelected) {
        EnterChannel(m_anMap[nPosition]);
        return;
    }
    if (!m_abRowEnabled[nPosition - m_nFirstPosition]) {
        m_nSelected = -1;
        m_bEnterEnabled = false;
    } else {
        m_nSelected = nPosition;
        m_bEnterEnabled = true;
    }
    ApplyControls();
}

// Opens the tab that suits the players: the first list entry that fits decides, and kind 0 is the
// fallback. Both players have to fit: with levels 5 and 12, kind 99 needs a limit of at most 5 and
// kind 1 a limit of at least 12. A ladder also asks for equal grades above 0.
void CSelectServerStage::ChooseDefaultTab() {
    const CChannelList* list = List();
    const CShareContext* share = CShareContext::GetInstance();
    int tab = TabOfKind(0);
    const int players = Players();
    if (list != nullptr && share != nullptr && players > 0) {
        const bool two = players == 2;
        // A single player's values stand in for the second, so the minimum, maximum and
        // equal-grade tests work for one or two players.
        const int level0 = Level(0), level1 = two ? Level(1) : Level(0);
        const int grade0 = Grade(0), grade1 = two ? Grade(1) : Grade(0);
        const int minLevel = std::min(level0, level1), maxLevel = std::max(level0, level1);
        for (int i = 0; i < list->GetCount(); ++i) {
            if (two && list->GetGameId(i) != 50) continue;
            const int kind = list->GetKind(i);
            const int limit = list->GetLimit(i);
            if (kind == 99 && limit <= minLevel && ChannelExists(99)) {
                tab = TabOfKind(99);
                break;
            }
            if (kind == 1 && limit >= maxLevel && ChannelExists(1)) {
                tab = TabOfKind(1);
                break;
            }
            if (IsLadder(kind) && list->GetGameId(i) == share->GetGameId() && limit <= minLevel &&
                ChannelExists(kind) && grade0 == grade1 && grade0 > 0) {
                tab = TabOfKind(kind);
                break;
            }
        }
    }
    SelectTab(tab);
}

// ---- input ----------------------------------------------------------------------------------

void CSelectServerStage::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId >= kIdRow0 && nCtrlId < kIdRow0 + kRows) {
        // Rows are numbered within the page; adding the first position gives the place in the map.
        SelectPosition(m_nFirstPosition + static_cast<int>(nCtrlId - kIdRow0));
        return;
    }
    if (nCtrlId >= kIdTab0 && nCtrlId < kIdTab0 + kTabs) {
        if (static_cast<int>(nCtrlId - kIdTab0) != m_nCurrentTab) SelectTab(static_cast<int>(nCtrlId - kIdTab0));
        else ApplyControls();  // a toggle pressed again stays down
        return;
    }
    switch (nCtrlId) {
    case kIdEnter:
        if (m_nSelected >= 0) EnterChannel(m_anMap[m_nSelected]);
        break;
    case kIdBack:
        if (m_nEntryState == 0 && IsChannelListRequested()) {
            // State 1 is what OnConnectAnswer demands before it accepts an answer, and it blocks
            // EnterChannel and a second press meanwhile.
            m_nEntryState = 1;
            CSendPacket packet(kPacketGameServerRequest);
            packet.AddByte(1);
            packet.AddWord(0);
            Send(packet);
        }
        break;
    case kIdExit:
        if (CSoundMan* sound = CSoundMan::Instance()) sound->StopMusic();
        EndClient("");
        break;
    case kIdPrev:
        ShowPage(m_nFirstPosition - kRows);
        break;
    case kIdNext:
        ShowPage(m_nFirstPosition + kRows);
        break;
    default:
        CStage::OnCommand(nCtrlId);
        break;
    }
}

void CSelectServerStage::OnCommand2(std::uint32_t nCtrlId) {
    // Enters the selected channel, whichever row sent the id. If the first command has already
    // sent a connect request, the entry state makes EnterChannel return without a second one.
    if (nCtrlId >= kIdRow0 && nCtrlId < kIdRow0 + kRows && m_nSelected >= 0) EnterChannel(m_anMap[m_nSelected]);
}

int CSelectServerStage::OnMouse(std::uint32_t msg, std::int32_t /*x*/, std::int32_t /*y*/, std::uint32_t flags) {
    if (msg == kWheelMessage) {
        // The high word is a signed distance, 120 for a notch: 0xFF88 is -120, one notch down, one
        // page forward. Without the 16-bit cast it would read as a large positive number. Less
        // than a full notch divides to 0 and does nothing.
        const int n = static_cast<std::int16_t>(flags >> 16) / 120;
        for (int k = 0; k < (n < 0 ? -n : n); ++k) OnCommand(n > 0 ? kIdPrev : kIdNext);
    }
    return 0;
}

int CSelectServerStage::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg != plat::WM_KEYDOWN) return CStage::OnKey(msg, wParam, lParam);
    switch (wParam) {
    case VK_RETURN:
        if (m_bEnterEnabled) OnCommand(kIdEnter);
        return 1;
    case VK_PRIOR:
        OnCommand(kIdPrev);
        return 1;
    case VK_NEXT:
        OnCommand(kIdNext);
        return 1;
    case VK_LEFT:
        if (m_nCurrentTab - 1 >= 0) SelectTab(m_nCurrentTab - 1);
        return 1;
    case VK_RIGHT:
        if (m_nCurrentTab + 1 < kTabs) SelectTab(m_nCurrentTab + 1);
        return 1;
    case VK_UP:
        if (m_nSelected < 0) {
            SelectPosition(m_nFirstPosition);
        } else {
            const int sel = m_nSelected;
            // The page turns before the new position is selected, because SelectPosition clears
            // the selection for a row that is not on show. On the very first row there is no
            // earlier page, so position -1 clears the selection and the next press starts at the
            // top again.
            if (sel == m_nFirstPosition) OnCommand(kIdPrev);
            SelectPosition(sel - 1);
        }
        return 1;
    case VK_DOWN:
        if (m_nSelected < 0) {
            SelectPosition(m_nFirstPosition);
        } else {
            const int sel = m_nSelected;
            // Same order as for the up key. Past the last channel the next position is empty or
            // off the page, so the selection is cleared rather than kept.
            if (sel + 1 >= m_nFirstPosition + kRows) OnCommand(kIdNext);
            SelectPosition(sel + 1);
        }
        return 1;
    default:
        return CStage::OnKey(msg, wParam, lParam);
    }
}

// ---- packets --------------------------------------------------------------------------------

void CSelectServerStage::GoToLobby() {
    // Ignored until MoveToServer has succeeded and set state 2.
    if (m_nEntryState == 2) CStage::GoToLobby();
}

void CSelectServerStage::OnPacket(CReceivedPacketBase& packet) {
    // Rewinds to the type byte; the handlers below go on reading right behind it.
    packet.SetPosition(0);
    switch (packet.ReadByte()) {
    case kPacketConnect:
        OnConnectAnswer(packet, false);
        break;
    case kPacketRedirect:
        OnConnectAnswer(packet, true);
        break;
    case kPacketUserCounts:
        OnUserCounts(packet);
        break;
    case kPacketGameStates:
        OnGameStates(packet);
        break;
    case kPacketGuildOnly:
        EndClient("GuildUserOnly");
        break;
    case kPacketMemberConfirm:
        OnMemberConfirm(packet);
        break;
    default:
        CStage::OnPacket(packet);
        break;
    }
}

void CSelectServerStage::OnConnectAnswer(CReceivedPacketBase& packet, bool fRedirect) {
    // An answer nobody asked for means the two sides disagree about the state, so the client ends
    // instead of following it.
    if (m_nEntryState != 1) {
        EndClient("ErrDisconnect");
        return;
    }
    const int result = packet.ReadByte();
    static const char* const failures[] = {"ErrCannotConnect", nullptr, "PremiumRecommend", nullptr,
                                           "ErrVersionMisMatch", "ErrServerNotActive"};
    // Results 0, 2, 4 and 5 are refusals: the stage returns to idle and the player may choose
    // again. Results 1 and 3, and those above 5, go on to the server address.
    if (result <= 5 && failures[result] != nullptr) {
        m_nEntryState = 0;
        Notice(failures[result], true);
        return;
    }
    const std::uint8_t byGameId = packet.ReadByte();
    // The channel travels as 32 bits, but its low 16 are what is used. The four fields must be
    // read in this order.
    const auto wChannel = static_cast<std::uint16_t>(packet.ReadDWord() & 0xFFFF);
    const std::uint32_t dwAddress = packet.ReadDWord();
    const std::uint16_t wPort = packet.ReadWord();
    if (dwAddress == 0 || wPort == 0) {
        m_nEntryState = 0;
        Notice("ErrCannotConnect", true);
        return;
    }
    if (fRedirect) {
        RedirectThroughLauncher(byGameId, wChannel, dwAddress, wPort);
        return;
    }
    if (!MoveToServer(byGameId, wChannel, dwAddress, wPort)) {
        EndClient("ErrDisconnectByServer");
        return;
    }
    m_nEntryState = 2;
}

void CSelectServerStage::OnUserCounts(CReceivedPacketBase& packet) {
    CChannelList* list = List();
    if (list == nullptr || list->GetCount() == 0) return;
    if (!list->OnUserCounts(packet)) {
        // Counts that do not describe the list this screen shows: the client cannot go on.
        EndClient("");
        return;
    }
    // New counts can change which tab and page suit best, so both are chosen again; the player's
    // current selection is lost with that.
    ChooseDefaultTab();
}

void CSelectServerStage::OnGameStates(CReceivedPacketBase& packet) {
    CShareContext* share = CShareContext::GetInstance();
    const int n = packet.ReadByte();
    for (int k = 0; k < n; ++k) {
        // A record takes 6 bytes: two single bytes and two words. With a count of 3 but 14 bytes
        // left, two records are taken and the loop stops before reading past the end.
        if (packet.GetPosition() + 6u > packet.GetLength()) break;
        const std::uint8_t byGameId = packet.ReadByte();
        const std::uint8_t byStatus = packet.ReadByte();
        const std::uint16_t w1 = packet.ReadWord();
        const std::uint16_t w2 = packet.ReadWord();
        // The record has been read by now, so the position stays right even when there is nowhere
        // to store it.
        if (share == nullptr) continue;
        share->SetGameState(byGameId, byStatus);
        share->SetGameWord1(byGameId, w1);
        share->SetGameWord2(byGameId, w2);
    }
}

// ---- entry rules ----------------------------------------------------------------------------

int CSelectServerStage::LadderCheck(int nIndex) const {
    // Returns 0 when all local players may enter, 1 for a level below the limit, 3 for a grade
    // other than the ladder's, and 4 for a grade beyond a practice limit. The list must exist and
    // the index be valid; callers see to both.
    const CChannelList* list = List();
    const int limit = list->GetLimit(nIndex);
    const int kind = list->GetKind(nIndex);
    const int players = Players();
    // A practice channel's limit is a grade, not a level, so the level test is skipped for it.
    if (!IsPractice(kind)) {
        for (int p = 0; p < players; ++p) {
            if (Level(p) < limit) return 1;
        }
    }
    if (kind == 69) return 0;
    for (int p = 0; p < players; ++p) {
        if (IsLadder(kind) && Grade(p) != kind - 50) return 3;
        // With a limit of 5, kind 67 refuses grade 6 and kind 68 refuses grade 4; grade 5 passes
        // in both.
        if (kind == 67 && Grade(p) > limit) return 4;
        if (kind == 68 && Grade(p) < limit) return 4;
    }
    return 0;
}

void CSelectServerStage::EnterChannel(int nIndex) {
    // While a request is out or the move is done, further attempts are dropped silently. A running
    // member check is answered with a notice instead, first for the page fetches and then for the
    // server's confirmations.
    if (m_nEntryState != 0) return;
    if (m_nCheckPlayer != -1) {
        Notice(kBusyCheck, false);
        return;
    }
    if (m_dwPendingMask != 0) {
        Notice(kBusyPending, false);
        return;
    }
    CChannelList* list = List();
    if (list == nullptr || !list->IsValidIndex(nIndex) || list->GetUserCount(nIndex) == -1) return;
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    const int count = Players();
    const int kind = list->GetKind(nIndex);
    const int limit = list->GetLimit(nIndex);

    // Players who all have right 0 skip the rules in this block, including the limits on users,
    // community and entry flags. Otherwise the first rule that fails shows its notice and ends the
    // attempt.
    if (players == nullptr || !players->AllHaveRight(0)) {
        if (IsLadder(kind) || IsPractice(kind)) {
            switch (LadderCheck(nIndex)) {
            case 1:
                LevelNotice(plat::Utf8ToCp949(kLadderLevel), limit);  // the level icon fills the gap
                return;
            case 3:
                Notice(kLadderGrade, false);
                return;
            case 4:
                if (kind == 67) Notice(StrFormat(kPracticeLow, limit), false);
                else Notice(StrFormat(kPracticeHigh, limit), false);
                return;
            default:
                break;
            }
        }
        switch (kind) {
        case 1:
            for (int p = 0; p < count; ++p) {
                // The limit is the highest level allowed for kind 1 and the lowest for kind 99
                // below; one player outside it refuses both.
                if (Level(p) > limit) {
                    LevelNotice(StrFormat(LookupText("LowerLevelOnly").c_str(), limit), limit);
                    return;
                }
            }
            break;
        case 99:
            for (int p = 0; p < count; ++p) {
                if (Level(p) < limit) {
                    LevelNotice(StrFormat(LookupText("UpperLevelOnly").c_str(), limit), limit);
                    return;
                }
            }
            break;
        case 77:
            if (players == nullptr || players->m_fAllTicketsValid == 0) {
                Notice("GuildUserOnly", true);
                return;
            }
            break;
        case 128:
            for (int p = 0; p < count; ++p) {
                if (players->GetMemberId(p).empty()) {
                    Notice(kChatChannel, false);
                    return;
                }
            }
            break;
        case 41:
            if (players == nullptr || !players->HasPremium(list->GetGameId(nIndex))) {
                Notice("PremiumRecommend", true);
                return;
            }
            break;
        default:
            break;
        }
        // A channel at exactly its maximum is still entered.
        if (list->GetMaxUsers(nIndex) != -1 && list->GetUserCount(nIndex) > list->GetMaxUsers(nIndex)) {
            Notice("TooManyUser", true);
            return;
        }
        // Community 0 is open to everyone; another value has to equal the one the local players
        // share.
        const int community = list->GetCommunity(nIndex) & 0xFF;
        if (community != 0 && players != nullptr && community != players->GetCommonCommunity()) {
            Notice("MustMatchCommunity", true);
            return;
        }
        const int flags = list->GetEntryFlags(nIndex);
        bool adultOk = false, femaleOk = false;
        for (int p = 0; p < count; ++p) {
            // One player who passes is enough for the pair, hence the OR. Flag bit 1 asks for an
            // adult, bit 2 for a female player.
            adultOk |= players->GetAdultState(p) == 0;
            femaleOk |= players->m_byFemaleState[p] == 0;
        }
        if (((flags & 1) && !adultOk) || ((flags & 2) && !femaleOk)) {
            const std::uint32_t m = players->UnconfirmedMask();
            // Nobody is left to confirm, so the refusal is final. Otherwise the member service is
            // asked before deciding.
            if (m == 0) {
                Notice((flags & 1) ? "AdultOnlyCh" : "FemaleOnlyCh", true);
                return;
            }
            std::uint32_t listed = 0;
            int first = -1;
            for (int j = 0; j < count; ++j) {
                if (!(m & (1u << j))) continue;
                const std::size_t len = players->GetMemberId(j).size();
                // Member ids shorter than 4 or longer than 24 characters are not sent for a check.
                // If that leaves no player, there is nothing to ask and the notice below is shown.
                if (len < 4 || len > 24) continue;
                listed |= 1u << j;
                if (first < 0) first = j;
            }
            if (listed == 0) {
                m_nCheckPlayer = -1;
                Notice("TalvClubRegNotice", true);
                return;
            }
            m_nCheckPlayer = first;
            // This is a list index, not a screen position, so the retry finds the right channel
            // even if the tab was changed or sorted anew meanwhile.
            m_nWaitingChannel = nIndex;
            // Both masks start equal, 3 for players 0 and 1. m_dwCheckMask loses a bit when that
            // player's codes are sent, m_dwPendingMask when the server confirms the player.
            m_dwCheckMask = m_dwPendingMask = listed;
            m_dwCheckStart = Now();
            // Comes last because it reads m_nCheckPlayer and, if no fetch can start, clears the
            // fields set above.
            StartMemberCheck();
            return;
        }
    }

    const std::uint8_t byGameId = list->GetGameId(nIndex);
    const std::int32_t nNumber = list->GetChannelNumber(nIndex);
    if (IsConnectedTo(byGameId, nNumber)) {
        ReturnToConnectedLobby();
        return;
    }
    // Set before sending, so the answer finds the state OnConnectAnswer expects and a further
    // click sends nothing.
    m_nEntryState = 1;
    CSendPacket packet(kPacketConnect);
    packet.AddByte(byGameId);
    packet.AddDWord(static_cast<std::uint32_t>(nNumber));
    CShareContext* share = CShareContext::GetInstance();
    packet.AddWord(share ? share->GetInstalledVersion(byGameId) : 0);
    Send(packet);
}

// ---- member-service check -------------------------------------------------------------------

void CSelectServerStage::StartMemberCheck() {
    if (m_nCheckPlayer == -1) {
        m_dwCheckMask = 0;
        return;
    }
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    const CShareContext* share = CShareContext::GetInstance();
    // One fetch serves one player; OnIdle collects its answer and calls this again for the other
    // player if needed.
    const std::string url = (share ? share->GetMemberCheckUrl() : std::string()) + "?id=" +
                            PercentEncodeAll(players ? players->GetMemberId(m_nCheckPlayer) : std::string());
    IMemberWeb* web = GetMemberWeb();
    if (web == nullptr || !web->Start(url)) {
        // No fetch can run: the check fails at once rather than waiting for an answer that
        // cannot come.
        m_nCheckPlayer = -1;
        m_dwCheckMask = 0;
        m_dwPendingMask = 0;
        m_nWaitingChannel = -1;
        Notice("AuthenFailed", true);
    }
}

void CSelectServerStage::SendMemberCodes(int nPlayer, const std::string& strFirst, const std::string& strSecond) {
    CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    CSendPacket packet(kPacketMemberCodes);
    // The server learns which local player the codes belong to from this index, and its
    // confirmation comes back with a player index too.
    packet.AddByte(static_cast<std::uint8_t>(nPlayer));
    packet.AddString(players ? players->GetId(nPlayer) : std::string());
    packet.AddString(strFirst);
    packet.AddString(strSecond);
    Send(packet);
}

void CSelectServerStage::OnIdle() {
    CStage::OnIdle();
    // No page fetch is under way here; what may remain is the wait for the server's confirmations,
    // which ends after kCheckTimeoutMs. The unsigned difference stays right when the tick count
    // wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (m_nCheckPlayer == -1 || m_dwCheckMask == 0) {
        m_nCheckPlayer = -1;
        m_dwCheckMask = 0;
        if (m_dwPendingMask != 0 && Now() - m_dwCheckStart >= kCheckTimeoutMs) {
            m_dwPendingMask = 0;
            m_nWaitingChannel = -1;
            // The masks are cleared before the notice and the flag is up during it, so an idle
            // call made while the notice is open neither repeats it nor handles an answer.
            m_fFailureShown = true;
            Notice("AuthenFailed", true);
            m_fFailureShown = false;
        }
        return;
    }
    IMemberWeb* web = GetMemberWeb();
    // An unfinished fetch is simply looked at again on the next idle call.
    if (m_fFailureShown || web == nullptr || web->IsBusy()) return;
    const std::string answer = web->GetAnswer();
    const std::size_t bar = answer.find('|');
    // The two codes are the 6 and 7 characters behind the bar; a shorter answer has none.
    if (!answer.empty() && answer[0] != '-' && bar != std::string::npos && answer.size() - bar - 1 >= 13) {
        SendMemberCodes(m_nCheckPlayer, answer.substr(bar + 1, 6), answer.substr(bar + 7, 7));
        m_dwCheckMask &= ~(1u << m_nCheckPlayer);
        // Players are fetched one after the other, as there is a single fetcher; with indexes 0
        // and 1 the other one is found directly.
        const int other = m_nCheckPlayer == 0 ? 1 : 0;
        if (m_dwCheckMask & (1u << other)) {
            m_nCheckPlayer = other;
            StartMemberCheck();
        } else {
            m_dwCheckMask = 0;
            m_nCheckPlayer = -1;
            // The server's answers are awaited from now: the time the page requests took does
            // not count against them.
            m_dwCheckStart = Now();
        }
        return;
    }
    // One bad answer gives up the whole check, even when the other player's codes have gone out. A
    // confirmation that still arrives updates that player's state but no longer enters a channel.
    m_nCheckPlayer = -1;
    m_dwCheckMask = 0;
    m_nWaitingChannel = -1;
    m_dwPendingMask = 0;
    m_fFailureShown = true;
    Notice("AuthenFailed", true);
    m_fFailureShown = false;
}

void CSelectServerStage::OnMemberConfirm(CReceivedPacketBase& packet) {
    const int player = packet.ReadByte();
    const std::uint8_t byAdult = packet.ReadByte();
    const std::uint8_t byFemale = packet.ReadByte();
    if (player < 0 || player >= Players()) return;  // a player this client does not have
    if (CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance()) {
        players->SetAdultState(player, byAdult);
        players->SetFemaleState(player, byFemale);
    }
    // Remembers whether this answer was awaited, so a repeated confirmation cannot start a second
    // entry.
    const bool wasPending = (m_dwPendingMask & (1u << player)) != 0;
    m_dwPendingMask &= ~(1u << player);
    // Enters after the last awaited answer, once no fetch is left. From mask 3, player 0's answer
    // leaves 2 and player 1's leaves 0. These conditions also get past the busy notices in
    // EnterChannel.
    if (wasPending && m_dwPendingMask == 0 && m_nWaitingChannel != -1 && m_nCheckPlayer == -1 && m_dwCheckMask == 0) {
        const int channel = m_nWaitingChannel;
        // Cleared before entering, because EnterChannel may start a new check and store its own
        // waiting channel.
        m_nWaitingChannel = -1;
        EnterChannel(channel);
    }
}

// ---- drawing --------------------------------------------------------------------------------

void CSelectServerStage::Render(CGraph& graph) {
    CStage::Render(graph);
    if (m_pPlayersImage != nullptr) graph.DrawImageFrame(36, 136, m_pPlayersImage, 0);
    const CChannelList* list = List();
    if (list != nullptr) {
        const int format = graph.GetPixelFormat();
        for (int r = 0; r < kRows; ++r) {
            const int pos = m_nFirstPosition + r;
            const int idx = MapAt(pos);
            // The map is filled without gaps, so the first empty position ends the page.
            if (idx < 0 || idx >= list->GetCount()) break;
            const int y = 85 + 23 * r;
            // The text lies 5 pixels below the top of its row, so y - 5 puts the highlight exactly
            // on the row button, which starts at 80 + 23 * r.
            if (pos == m_nSelected && m_pRowImage != nullptr) graph.DrawImageFrame(580, y - 5, m_pRowImage, 1);
            const int kind = list->GetKind(idx);
            const bool refused = (IsLadder(kind) || IsPractice(kind)) && LadderCheck(idx) != 0;
            const int users = list->GetUserCount(idx);
            const std::uint16_t nameColor =
                users == -1 || refused ? MakeColor(format, 196, 196, 196) : MakeColor(format, 255, 255, 0);
            const std::string& name = list->GetName(idx);
            graph.DrawText(2, 590, y, name.c_str(), static_cast<int>(name.size()), nameColor, g_wDefaultTextColor);
            if (users != -1) {
                const std::string text = StrFormat("(%d Users)", users);
                // A channel at its maximum is drawn grey although EnterChannel still accepts it;
                // it is refused from one user more.
                const bool full = users >= list->GetMaxUsers(idx);
                const std::uint16_t color =
                    refused || full ? MakeColor(format, 196, 196, 196) : MakeColor(format, 255, 255, 255);
                // Right-aligns the count at x 746 by allowing 6 pixels a character: "(12 Users)"
                // has 10, so it starts at 686.
                graph.DrawText(2, 746 - 6 * static_cast<int>(text.size()), y, text.c_str(),
                               static_cast<int>(text.size()), color, g_wDefaultTextColor);
            }
        }
    }
    const CShareContext* share = CShareContext::GetInstance();
    if (share == nullptr) return;
    // The message comes from the login answer and may be long: only what a 512-byte drawing
    // buffer holds is drawn.
    std::string message = share->GetServerMessage().substr(0, kServerMessageBuffer - 1);
    if (message.empty()) return;
    const int format = graph.GetPixelFormat();
    const std::uint16_t color = MakeColor(format, 255, 231, 24);
    const std::uint16_t shadow = MakeColor(format, 0, 28, 48);
    const auto centred = [&](const std::string& text, int y) {
        // Centres on x 290 with half of 6 pixels for each byte: 20 bytes start at 230. The size
        // counts bytes, which suits two-byte characters drawn twice as wide.
        graph.DrawText(2, 290 - 3 * static_cast<int>(text.size()), y, text.c_str(), static_cast<int>(text.size()),
                       color, shadow);
    };
    // The first line break splits the message into two lines at y 246 and 260; a message without
    // one sits between them at 250. Later breaks stay inside the second part.
    const std::size_t br = message.find('\n');
    if (br != std::string::npos) {
        centred(message.substr(0, br), 246);
        centred(message.substr(br + 1), 260);
    } else {
        centred(message, 250);
    }
}
