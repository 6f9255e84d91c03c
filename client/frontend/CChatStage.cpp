/*
 * Runs the chat half of a game stage: a scrolling log, an edit line, and the traffic between them
 * and the server. A line entered in the edit passes a flood check shared by all stages, and then
 * becomes a slash command, a whisper or ordinary chat, depending on its first character and on
 * whether a whisper target is set. Incoming packets are dispatched on their type byte, cut,
 * filtered and coloured for the log, and then still handed to the base stage. The whisper target,
 * the last whisper sender and the state of the whisper button have to change together. The
 * controls must be created before anything can be shown, since text for a missing log view is
 * dropped.
 */
#include "CChatStage.h"

#include <map>
#include <memory>

#include "CChannelList.h"
#include "CConfig.h"
#include "CGameEvent.h"
#include "CGraph.h"
#include "CLocalPlayerInfo.h"
#include "CMainWnd.h"
#include "CNetworkFacade.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CSoundMan.h"
#include "CVyMainSystem.h"
#include "CWhisperDlg.h"
#include "ChatText.h"
#include "ChatWordFilter.h"
#include "Common/ClientShare/ShareContext.h"
#include "Common/Utility.h"
#include "NoticeDlg.h"
#include "PixelConvert.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/text.h"
#include "plat/winmsg.h"

// Flood state lives in globals, so it carries over from one stage object to the next. The time is
// the tick of the last accepted line or of the start of a block, and 0 means no line yet.
std::uint32_t g_dwChatLastTime = 0;
// One number with two uses: 0 is a clean record, 1 to 3 is a probation that slow lines count down,
// and larger values are the length of a block in milliseconds. The small values are also compared
// as milliseconds, where they block next to nothing.
std::uint32_t g_dwChatPenalty = 0;

namespace {

// Korean texts are written here in UTF-8 and shown in CP949; each is converted once.
const std::string& K(const char* utf8) {
    // Keyed by the pointer and not by the text, so pass only literals or constants that live as
    // long as the program; a reused buffer would get back the conversion of its earlier content.
    // Map nodes do not move on insertion, so returned references stay valid.
    static std::map<const char*, std::string> texts;
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(utf8, plat::Utf8ToCp949(utf8)).first;
    return it->second;
}

constexpr std::uint32_t kKeyEnter = 13;
constexpr std::uint32_t kKeyF7 = 118;
constexpr std::uint32_t kKeyF8 = 119;
constexpr std::uint32_t kKeyF9 = 120;
constexpr std::uint32_t kChatMaxLength = 100;
constexpr std::size_t kMaxIdBytes = 12;

constexpr const char kInvalidCommand[] = " 유효하지 않은 명령입니다.\n";
constexpr const char kInvalidId[] = " 입력된 유저 아이디는 유효하지 않습니다.\n";
constexpr const char kWhisperEnded[] = " 귓속말이 해제 되었습니다.\n";
constexpr const char kWhisperSelf[] = " 자기 자신에게는 귓속말을 할 수 없습니다.\n";

// A function-local static is built on first use, so a runner can be installed during start-up
// without depending on the order in which globals are initialised.
CChatStage::UserDetailRunner& DetailRunner() {
    static CChatStage::UserDetailRunner runner;
    return runner;
}

// One row of the command table: the literal and its other spellings.
struct CommandForms {
    // Spellings that end in a blank demand an argument and keep short commands apart: "/ang hi"
    // does not match "/an ", because a 'g' stands where the blank should be. Several Korean
    // spellings are what the same keys give while the Korean layout is on, such as "/ㅈ" for "/w".
    std::vector<const char*> forms;  // UTF-8
    bool Prefix(const std::string& text) const {
        for (const char* f : forms)
            if (ChatStartsWithNoCase(text, K(f))) return true;
        return false;
    }
    bool Exact(const std::string& text) const {
        for (const char* f : forms)
            if (ChatEqualsNoCase(text, K(f))) return true;
        return false;
    }
};

// Takes everything after the first blank, later blanks included: "/an a b" gives "a b". Without a
// blank the result is empty, as for a bare "/whoami".
std::string ArgumentOf(const std::string& text) {
    const std::size_t sp = text.find(' ');
    return sp == std::string::npos ? std::string() : text.substr(sp + 1);
}

// A string field that must lie wholly inside the packet; false when it does not.
bool ReadStr(CReceivedPacketBase& p, std::string& s) { return p.ReadString(s) != 0; }

// Widening to 64 bits keeps the sum of position and size from wrapping round and passing the test
// by mistake.
bool Has(const CReceivedPacketBase& p, std::uint32_t n) { return std::uint64_t(p.GetPosition()) + n <= p.GetLength(); }

}  // namespace

// --- the chat log view -------------------------------------------------------------------------

void VyCtrlMsgView::OnCreate() {
    // The base sizes the view, makes the scroll bar and keeps its history; this view's scroll
    // bar is drawn by the view itself, so the base's child list must not draw it as well.
    CCtrlMsgView::OnCreate();
    if (HasScrollBar()) m_scrollBar.SetStyle(m_scrollBar.GetStyle() | WS_OWNER_DRAWN);
}

// The scroll bar is drawn after the base so that it ends up on top of the log.
void VyCtrlMsgView::OnDraw(CGraph& graph) {
    CCtrlMsgView::OnDraw(graph);
    if (HasScrollBar() && m_scrollBar.IsCreated()) m_scrollBar.Draw(graph);
}

// --- construction, controls ------------------------------------------------------------------

CChatStage::CChatStage() = default;

CChatStage::~CChatStage() = default;

// The runner is shared by all chat stages. Passing an empty one brings back the notice box in
// RunUserDetail.
void CChatStage::SetUserDetailRunner(UserDetailRunner runner) { DetailRunner() = std::move(runner); }

// Creates the log view at once but only fills in the description of the edit, which ShowChatEdit
// uses whenever an edit is needed. With fTempMode the edit appears on Enter and goes away after
// the line; otherwise it is made here and stays. Without a main window neither control is created.
void CChatStage::CreateChatControls(std::uint32_t nViewId, std::int32_t vx, std::int32_t vy, std::int32_t vw,
                                    std::int32_t vh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                                    std::uint32_t dwViewStyleBits, std::uint32_t nChatFont, std::uint32_t nEditId,
                                    std::int32_t ex, std::int32_t ey, std::int32_t ew, std::int32_t eh, bool fTempMode,
                                    std::uint32_t nEditFont, std::uint16_t wEditColor, std::uint16_t wEditColor2,
                                    const char* pszScrollPrefix) {
    m_fRequestPending = 0;
    // Must be set before ShowChatEdit runs, which reads it to choose between the two edit objects.
    m_fTempEdit = fTempMode ? 1 : 0;
    m_nViewId = nViewId;
    m_nChatFont = nChatFont;

    CMsgViewDesc view;
    view.x = vx;
    view.y = vy;
    view.nWidth = vw;
    view.nHeight = vh;
    view.rcScrollBar = CRect{sx, sy, sw, sh};
    view.pszScrollPrefix = pszScrollPrefix ? pszScrollPrefix : "";
    view.pParent = CMainWnd::Instance();
    view.dwStyle = 34;
    view.dwCtrlStyle = 1 | dwViewStyleBits;
    view.nCtrlId = nViewId;
    view.nFont = nChatFont;
    if (view.pParent) m_view.CreateMsgView(view);

    m_editDesc = CEditDesc();
    m_editDesc.SetDefaults();
    m_editDesc.nCtrlId = nEditId;
    m_editDesc.x = ex;
    m_editDesc.y = ey;
    m_editDesc.nWidth = ew;
    m_editDesc.nHeight = eh;
    m_editDesc.dwCtrlStyle = 0x001;
    m_editDesc.nMaxLength = kChatMaxLength;
    m_editDesc.strName.clear();
    m_editDesc.pParent = CMainWnd::Instance();
    m_editDesc.nFont = nEditFont;
    m_editDesc.wColor = wEditColor;
    m_editDesc.wColor2 = wEditColor2;
    if (!m_fTempEdit) ShowChatEdit();
}

void CChatStage::DestroyChatControls() {
    if (m_view.IsCreated()) m_view.Destroy();
    if (m_edit.IsCreated()) m_edit.Destroy();
    if (m_tempEdit.IsCreated()) m_tempEdit.Destroy();
}

// Does nothing if the chosen edit already exists, so repeated calls do no harm. Focus is set by
// control id, so it can only follow the creation.
void CChatStage::ShowChatEdit() {
    CCtrlEditORG& edit = m_fTempEdit ? static_cast<CCtrlEditORG&>(m_tempEdit) : m_edit;
    if (edit.IsCreated() || m_editDesc.pParent == nullptr) return;
    edit.CreateEdit(m_editDesc);
    if (CMainWnd* root = CMainWnd::Instance()) root->SetFocusToControl(m_editDesc.nCtrlId);
}

// Returns null in temporary mode while no line is being typed, so callers have to check the
// result.
CCtrlEditORG* CChatStage::GetActiveEdit() {
    if (m_edit.IsCreated()) return &m_edit;
    if (m_tempEdit.IsCreated()) return &m_tempEdit;
    return nullptr;
}

// Emptying means different things in the two modes: the permanent edit stays with no text, while
// the temporary one is destroyed. Code that calls this must not go on using the edit without
// asking IsCreated again.
void CChatStage::ClearEdit() {
    if (m_edit.IsCreated()) m_edit.Clear();
    else if (m_tempEdit.IsCreated()) m_tempEdit.Destroy();
}

// --- the world ---------------------------------------------------------------------------------

void CChatStage::AppendChat(const char* pszText, std::int32_t nLength, std::uint32_t nFont, std::uint16_t wColor,
                            std::uint16_t wColor2) {
    // Text that arrives before the view exists or after it is destroyed is dropped, and does not
    // reach the debug output either. A negative nLength means that pszText is null-terminated.
    if (!m_view.IsCreated()) return;
    m_view.AddText(pszText, nLength, nFont, wColor, wColor2);
    // The log's lines also go to the debug output (silent unless asked for), one a line with its
    // colour, line breaks written as "\n": what a player reads, for whoever checks it.
    const std::string_view text = nLength < 0 ? std::string_view(pszText) : std::string_view(pszText, static_cast<std::size_t>(nLength));
    std::string line = StrFormat("chat view %04X: ", wColor);
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else line += c;
    }
    plat::DebugOutput(line + "\n");
}

// The result tells whether the packet was accepted, and SubmitChatLine relies on it: a refused
// whisper must not be echoed as if it had been sent.
bool CChatStage::SendThrottled(CSendPacketBase& packet) {
    CVyMainSystem* sys = CVyMainSystem::Instance();
    return sys && sys->SendToServer(packet) != 0;
}

// Goes straight to the network object and reports nothing back; without that object the packet is
// silently dropped. Slash commands use this path, although their lines have already passed the
// flood check in SubmitChatLine.
void CChatStage::SendNow(CSendPacketBase& packet) {
    if (CNetworkFacade* net = CNetworkFacade::GetInstance()) net->SendPacket(packet);
}

void CChatStage::Notice(const std::string& strText) { ShowNotice(strText, White(), Black()); }

std::uint32_t CChatStage::Now() const { return plat::TickCount(); }

std::uint32_t CChatStage::RunWhisperDialog(const std::string& strInitial, std::string& strTyped) {
    CWhisperDlg dialog;
    if (!strInitial.empty()) dialog.GetEdit().InsertText(strInitial.c_str(), true);
    const std::uint32_t result = dialog.DoModal();
    // The text is read back whatever button closed the dialog, so the caller has to look at the
    // result before using strTyped.
    strTyped = dialog.GetEdit().GetText();
    return result;
}

std::uint32_t CChatStage::RunUserDetail(const CUserDetailInfo& info) {
    if (DetailRunner()) return DetailRunner()(info);
    // Without the detail dialog the main facts are told in a notice box.
    std::string text = " " + info.strViewedId;
    // Fields that the reply did not contain are skipped, so the notice may hold no more than the
    // id.
    for (std::uint32_t id : {CUserDetailInfo::kNick, CUserDetailInfo::kRecord}) {
        auto it = info.fields.find(id);
        if (it != info.fields.end()) text += "\n " + it->second;
    }
    auto it = info.viewLines.find(CUserDetailInfo::kLocationView);
    if (it != info.viewLines.end())
        for (const std::string& line : it->second) text += "\n" + line;
    Notice(text);
    return DLG_OK;
}

std::uint32_t CChatStage::CurrentChannel() const {
    CNetworkFacade* net = CNetworkFacade::GetInstance();
    return net ? net->GetChannelId() : 0;
}

void CChatStage::ToggleEffects() {
    CConfig* cfg = CConfig::GetInstance();
    if (!cfg) return;
    // The setting is flipped first and then read back for the sound manager and the message, so
    // both show the new state. It is saved even when there is no sound manager.
    cfg->SetEffectOn(!cfg->IsEffectOn());
    if (CSoundMan::HasInstance()) CSoundMan::Instance()->SetEffectsOn(cfg->IsEffectOn());
    cfg->Save();
    AddSystemLine(StrFormat(K(" 효과음 %s\n").c_str(), cfg->IsEffectOn() ? "On*" : "Off"));
}

void CChatStage::ToggleMusic() {
    CConfig* cfg = CConfig::GetInstance();
    if (!cfg) return;
    cfg->SetBgmOn(!cfg->IsBgmOn());
    if (CSoundMan::HasInstance()) CSoundMan::Instance()->SetMusicOn(cfg->IsBgmOn());
    cfg->Save();
    AddSystemLine(StrFormat(K(" 배경음 %s\n").c_str(), cfg->IsBgmOn() ? "On*" : "Off"));
}

std::uint16_t CChatStage::DisplayColor(unsigned r, unsigned g, unsigned b) {
    CGraph* graph = CGraph::Instance();
    // Without a graphics object the 565 format is assumed, so a colour can be asked for before the
    // display exists.
    return MakeColor(graph ? graph->GetPixelFormat() : kPixelFormat565, r, g, b);
}

std::uint16_t CChatStage::SystemColor() const { return DisplayColor(255, 140, 140); }
std::uint16_t CChatStage::White() const { return g_wDefaultTextColor2; }
std::uint16_t CChatStage::Black() const { return g_wDefaultTextColor; }
std::uint16_t CChatStage::Yellow() const { return g_wYellow; }

// No line break is added here or in the overload below; callers put "\n" into the text themselves.
void CChatStage::AddSystemLine(const char* pszText) { AppendChat(pszText, -1, kSystemFont, SystemColor(), Black()); }

void CChatStage::AddSystemLine(const std::string& strText) {
    AppendChat(strText.c_str(), static_cast<std::int32_t>(strText.size()), kSystemFont, SystemColor(), Black());
}

// --- local players -----------------------------------------------------------------------------

int CChatStage::LocalCount() const {
    CLocalPlayerInfo* p = CLocalPlayerInfo::GetInstance();
    return p ? p->GetCount() : 0;
}

// Joins the ids as "kim, lee", a form that IsOwnChatLine can take apart again because it accepts
// commas and blanks as separators.
std::string CChatStage::LocalIds() const {
    std::string ids;
    CLocalPlayerInfo* p = CLocalPlayerInfo::GetInstance();
    for (int i = 0; p && i < p->GetCount(); ++i) {
        if (i) ids += ", ";
        ids += p->GetId(i);
    }
    return ids;
}

bool CChatStage::IsLocalId(const std::string& strId) const {
    CLocalPlayerInfo* p = CLocalPlayerInfo::GetInstance();
    for (int i = 0; p && i < p->GetCount(); ++i) {
        const std::string id = p->GetId(i);
        // An empty local id is skipped, since it would otherwise match an empty string.
        // IsOwnChatLine depends on this to reject a line that begins with a separator.
        if (!id.empty() && ChatEqualsNoCase(id, strId)) return true;
    }
    return false;
}

// Tells whether a line was spoken from this client: before the first colon there must be local ids
// only, as many as there are local players. With kim and lee playing, "kim, lee : hi" gives two
// tokens and is own, while "kim : hi" gives one and is not. A line without a colon is not own, and
// with no local players nothing is.
bool CChatStage::IsOwnChatLine(std::string_view line) const {
    const int players = LocalCount();
    int tokens = 0;
    std::size_t i = 0;
    auto isSep = [](char c) { return c == ':' || c == ' ' || c == ',' || c == '\t' || c == '\n'; };
    for (;;) {
        const std::size_t start = i;
        while (i < line.size() && !isSep(line[i])) ++i;
        if (i >= line.size()) return false;  // no separator after the token
        const std::string token(line.substr(start, i - start));
        // The length test comes first, so a long first word of ordinary text is turned down
        // without going through the player list.
        if (token.size() > kMaxIdBytes || !IsLocalId(token)) return false;
        ++tokens;
        while (i < line.size() && isSep(line[i])) {
            if (line[i] == ':') return tokens == players;
            ++i;
        }
        if (i >= line.size()) return false;
    }
}

// --- keys --------------------------------------------------------------------------------------

int CChatStage::OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == plat::WM_KEYDOWN) {
        switch (wParam) {
            case kKeyEnter:
                // Enter opens the temporary edit only while none is open. In every other case it
                // goes on to the base stage.
                if (m_fTempEdit && !m_edit.IsCreated() && !m_tempEdit.IsCreated()) {
                    ShowChatEdit();
                    return 1;
                }
                break;
            case kKeyF7:
                ToggleEffects();
                return 1;
            case kKeyF8:
                ToggleMusic();
                return 1;
            case kKeyF9:
                RunMacroEditor();
                return 1;
            default:
                break;
        }
    }
    // Digits paste the macro of that number into the edit. Every WM_SYSCOMMAND ends here with 1,
    // digit or not, so the base stage does not see these messages.
    if (msg == plat::WM_SYSCOMMAND) {
        if (lParam >= '0' && lParam <= '9') {
            CCtrlEditORG* edit = &m_edit;
            if (m_fTempEdit) {
                if (!m_tempEdit.IsCreated()) ShowChatEdit();
                edit = &m_tempEdit;
            }
            CConfig* cfg = CConfig::GetInstance();
            // ShowChatEdit may have created nothing, for instance without a parent window, so the
            // edit is checked once more before text goes in.
            if (cfg && edit->IsCreated())
                edit->InsertText(cfg->GetMacro(static_cast<int>(lParam - '0')).c_str(), true);
        }
        return 1;
    }
    return CStage::OnKey(msg, wParam, lParam);
}

int CChatStage::OnControlKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) {
    if (msg == plat::WM_KEYDOWN && wParam == kKeyEnter && nCtrlId == m_editDesc.nCtrlId) {
        if (m_edit.IsCreated()) {
            // The text is copied before submitting, because ClearEdit may destroy the temporary
            // edit while SubmitChatLine is still using the string.
            const std::string text = m_edit.GetText();
            if (!text.empty()) SubmitChatLine(text);
            if (m_edit.IsCreated()) m_edit.Clear();
        } else if (m_tempEdit.IsCreated()) {
            const std::string text = m_tempEdit.GetText();
            if (!text.empty()) SubmitChatLine(text);
            // SubmitChatLine has often destroyed the edit already through ClearEdit. This covers
            // the paths that do not, such as slash commands, blocked lines and refused packets, so
            // the typed text goes away in those cases too.
            if (m_tempEdit.IsCreated()) m_tempEdit.Destroy();
        }
        return 1;
    }
    return CStage::OnControlKey(msg, wParam, lParam, nCtrlId);
}

void CChatStage::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == kWhisperButtonId) OnWhisperButton();
}

// --- submitting a line -------------------------------------------------------------------------

void CChatStage::SubmitChatLine(const std::string& strText) {
    // Order matters: the block test, the rate and its penalty, the new time stamp, and only then
    // the choice between command, chat and whisper. Commands therefore count towards flooding like
    // any other line.
    const std::uint32_t now = Now();
    // Unsigned subtraction stays right when the tick counter wraps. A blocked line leaves the time
    // stamp alone, so typing during a block does not prolong it.
    if (g_dwChatLastTime != 0 && now - g_dwChatLastTime < g_dwChatPenalty) return;  // blocked
    bool fast = false;
    std::uint32_t rate = 0;
    // Guards the division: two lines within the same tick have no measurable rate and are treated
    // as slow.
    if (now != g_dwChatLastTime) {
        // Bytes per second since the last line: 40 bytes after 500 ms give 40 * 1000 / 500 = 80.
        rate = static_cast<std::uint32_t>(strText.size() * 1000u / (now - g_dwChatLastTime));
        fast = rate > kFloodRate;
    }
    if (fast) {
        // The first offence only warns, and the line is still sent. A second fast line before the
        // probation has run down to 0 starts a block, and that line is lost.
        if (g_dwChatPenalty == 0) {
            g_dwChatPenalty = 3;
            AddSystemLine(K(" 채팅창에 도배를 하는 것은 좋지 못한 행동입니다.\n"));
        } else {
            g_dwChatPenalty = rate * 1000;
            AddSystemLine(K(" 앞으로 30초 동안은 채팅을 하실 수 없습니다.\n"));
            g_dwChatLastTime = now;
            return;
        }
    } else if (g_dwChatPenalty >= 4) {
        // The first slow line after a block does not clear the record but returns to probation.
        // Three more slow lines then lead from 3 to 0, and a fast one in between blocks again.
        g_dwChatPenalty = 3;
    } else if (g_dwChatPenalty >= 1) {
        --g_dwChatPenalty;
    }
    g_dwChatLastTime = now;

    if (!strText.empty() && strText[0] == '/') {
        if (!OnChatCommand(strText)) AddSystemLine(K(kInvalidCommand));
        return;
    }
    if (m_strWhisperTarget.empty()) {
        CSendPacket packet(kSendChat);
        packet.AddString(strText);
        if (SendThrottled(packet)) ClearEdit();
        return;
    }
    CSendPacket packet(kSendWhisper);
    packet.AddString(m_strWhisperTarget);
    packet.AddString(strText);
    if (!SendThrottled(packet)) return;
    // The echo is built locally once the send has succeeded, for example "  kim -> lee : hi". Its
    // final line break is added before wrapping, which is why WrapChatLine must not break in front
    // of a "\n".
    std::string echo = "  " + LocalIds() + " -> " + m_strWhisperTarget + " : " + strText + "\n";
    // One less than the line width, because a double-byte character may overshoot the limit by one
    // byte. For a width of 40 the limit is 39: from 38 such a character leads to 40, which still
    // fits.
    WrapChatLine(echo, GetChatLineWidth() - 1);
    AppendChat(echo.c_str(), static_cast<std::int32_t>(echo.size()), m_nChatFont, Yellow(), Black());
    ClearEdit();
}

// Breaks a line by bytes, not by words, and never inside a double-byte character. With nWidth 10,
// sixteen letters become rows of 10, 4 and 2, since each continued row starts with six blanks that
// count towards its width. Line breaks already in the text do not reset the count.
void CChatStage::WrapChatLine(std::string& strLine, int nWidth) {
    int count = 0;
    std::size_t i = 0;
    while (i < strLine.size()) {
        const std::size_t step =
            plat::IsLeadByte(static_cast<std::uint8_t>(strLine[i])) && i + 1 < strLine.size() ? 2 : 1;
        i += step;
        count += static_cast<int>(step);
        if (count >= nWidth && i < strLine.size() && strLine[i] != '\n') {
            strLine.insert(i, "\n      ");
            // Steps over the seven inserted bytes, the break and six blanks. The count restarts at
            // 6 because the break itself takes no room in the row.
            i += 7;
            count = 6;
        }
    }
}

// Shortens to at most nMax bytes without leaving half a character. With nMax 5, three double-byte
// characters are cut to two, or 4 bytes. A lone lead byte at the end is removed even when the text
// is short enough.
void CChatStage::CutText(std::string& strText, std::size_t nMax) {
    std::size_t i = 0;
    while (i < strText.size()) {
        const std::size_t step = plat::IsLeadByte(static_cast<std::uint8_t>(strText[i])) ? 2 : 1;
        if (i + step > nMax || i + step > strText.size()) break;
        i += step;
    }
    strText.resize(i);
}

// --- slash commands ----------------------------------------------------------------------------

void CChatStage::EndWhisper(bool bWithLine) {
    if (bWithLine) AddSystemLine(K(kWhisperEnded));
    m_strWhisperTarget.clear();
    // The last sender is forgotten too, so the whisper dialog opens empty until another whisper
    // arrives.
    m_strLastWhisperFrom.clear();
    m_btWhisper.SetOn(false);
}

void CChatStage::SetWhisperTarget(const std::string& strTarget) {
    // The second spelling is what the keys o, f, f give on a Korean layout.
    if (ChatEqualsNoCase(strTarget, "off") || strTarget == K("ㅐㄹㄹ")) {
        EndWhisper(true);
        return;
    }
    // The target is stored before it is checked, and both failing branches fall through to the
    // clearing below. A mistyped id thus also ends a whisper that was already running.
    m_strWhisperTarget = strTarget;
    if (!IsValidUserId(strTarget.c_str())) {
        AddSystemLine(K(kInvalidId));
    } else if (IsLocalId(strTarget)) {
        AddSystemLine(K(kWhisperSelf));
    } else {
        AddSystemLine(StrFormat(K(" %s님에게 귓속말을 합니다.\n").c_str(), strTarget.c_str()));
        m_btWhisper.SetOn(true);
        return;
    }
    m_strWhisperTarget.clear();
    m_btWhisper.SetOn(false);
}

// Returns 1 when the line was dealt with, even if only by an error message about the id, and 0
// when it is no known command, for which SubmitChatLine prints the notice. The first matching test
// wins, and operator events are tried last.
int CChatStage::OnChatCommand(const std::string& strText) {
    static const CommandForms announce{{"/an ", "/무 "}};
    static const CommandForms announceAll{{"/ang ", "/뭏 "}};
    static const CommandForms script{{"/sc "}};
    static const CommandForms kickOff{{"/kickoff "}};
    static const CommandForms checkEvent{{"/checkevent"}};
    static const CommandForms msn{{"/msn", "/ㅡ누"}};
    static const CommandForms userInfo{
        {"/userinfo ", "/ㅕㄴㄷ갸ㅜ래 ", "/사용자정보 ", "/사용자 ", "/누구 ", "/who ", "/좨 "}};
    static const CommandForms whoAmI{{"/whoami", "/좨므ㅑ"}};
    static const CommandForms where{{"/where ", "/어디 ", "/졷ㄱㄷ "}};
    static const CommandForms whisper{{"/whisper ", "/조ㅑ넫ㄱ ", "/w ", "/ㅈ ", "/to ", "/새 "}};
    static const CommandForms whisperOff{{"/whisper", "/조ㅑ넫ㄱ", "/w", "/ㅈ", "/to", "/새"}};

    const std::string arg = ArgumentOf(strText);
    auto sendWithArg = [&](std::uint8_t type) {
        CSendPacket packet(type);
        packet.AddString(arg);
        SendNow(packet);
        return 1;
    };
    if (announce.Prefix(strText)) return sendWithArg(kSendAnnounce);
    if (announceAll.Prefix(strText)) return sendWithArg(kSendAnnounceAll);
    if (script.Prefix(strText)) return sendWithArg(kSendScript);
    if (kickOff.Prefix(strText)) return sendWithArg(kSendKickOff);
    if (checkEvent.Prefix(strText)) {
        CSendPacket packet(kSendCheckEvent);
        SendNow(packet);
        return 1;
    }
    if (msn.Prefix(strText)) {
        if (CConfig* cfg = CConfig::GetInstance()) {
            cfg->SetAutoReply(!cfg->IsAutoReply());
            AddSystemLine(K(cfg->IsAutoReply() ? "MSN 자동응답 기능을 켰습니다.\n" : "MSN 자동응답 기능을 껐습니다.\n"));
            cfg->Save();
        }
        return 1;
    }
    if (userInfo.Prefix(strText)) {
        if (IsValidUserId(arg.c_str())) RequestUserInfo(arg);
        else AddSystemLine(K(kInvalidId));
        return 1;
    }
    if (whoAmI.Exact(strText)) {
        // With several local players it is unclear whose data is meant, so the command counts as
        // unknown. The test also guarantees that the player object exists for the next line.
        if (LocalCount() != 1) return 0;
        RequestUserInfo(CLocalPlayerInfo::GetInstance()->GetId(0));
        return 1;
    }
    if (where.Prefix(strText)) {
        if (IsValidUserId(arg.c_str())) RequestWhere(arg);
        else AddSystemLine(K(kInvalidId));
        return 1;
    }
    if (whisper.Prefix(strText)) {
        SetWhisperTarget(arg);
        return 1;
    }
    // Only the bare command gets here, since a form followed by a blank was taken as a target
    // above.
    if (whisperOff.Exact(strText)) {
        EndWhisper(true);
        return 1;
    }
    // The parser's result is owned here and freed on every return; null means that the text is no
    // event either.
    std::unique_ptr<CGameEvent> event(ParseOperatorEvent(strText));
    if (!event) return 0;
    CSendPacket packet(kSendEvent);
    event->WriteTo(packet);
    SendNow(packet);
    return 1;
}

// --- whisper button ----------------------------------------------------------------------------

void CChatStage::OnWhisperButton() {
    // The button is read as already switched by the click: off means that the user has just ended
    // the whisper, and this happens without a line in the log.
    if (!m_btWhisper.IsOn()) {
        m_strWhisperTarget.clear();
        m_strLastWhisperFrom.clear();
        return;
    }
    std::string typed;
    // The last sender is offered as the initial text, so answering a whisper takes no typing.
    const std::uint32_t result = RunWhisperDialog(m_strLastWhisperFrom, typed);
    if (result != DLG_OK) {
        m_strWhisperTarget.clear();
        m_btWhisper.SetOn(false);
        return;
    }
    // From here on, each failure must reset both the target and the button, or the button would
    // show a whisper that is not active. A bad id does so silently, an own id with a notice; on
    // success the button simply stays on.
    m_strWhisperTarget = typed;
    if (!IsValidUserId(typed.c_str())) {
        m_strWhisperTarget.clear();
        m_btWhisper.SetOn(false);
    } else if (IsLocalId(typed)) {
        m_strWhisperTarget.clear();
        m_btWhisper.SetOn(false);
        Notice(K(kWhisperSelf));
    }
}

// --- packets -----------------------------------------------------------------------------------

void CChatStage::FilterSpoken(std::string& strLine) {
    // Only what follows the first colon is filtered, so ids stay as they are: for "kim : hi" the
    // filter gets " hi". Without a colon the whole line is filtered.
    const std::size_t colon = strLine.find(':');
    const std::size_t split = colon == std::string::npos ? 0 : colon + 1;
    std::string spoken = strLine.substr(split);
    FilterChatWords(spoken);
    strLine.replace(split, std::string::npos, spoken);
}

// Handlers start reading right after the type byte. The position is then set back to 0 and the
// base stage gets the packet as well, whether or not it was handled here.
void CChatStage::OnPacket(CReceivedPacketBase& packet) {
    packet.SetPosition(0);
    const std::uint8_t type = packet.ReadByte();
    switch (type) {
        case kRecvChat:
            ShowChat(packet);
            break;
        case kRecvWhisper:
            // A muted whisper is skipped entirely, so it does not become the last sender either.
            // Without a configuration nothing is muted.
            if (!(CConfig::GetInstance() && CConfig::GetInstance()->IsMuteWhisper())) ShowWhisper(packet);
            break;
        case kRecvWhisperFailed:
            if (!(CConfig::GetInstance() && CConfig::GetInstance()->IsMuteWhisper())) ShowWhisperFailed(packet);
            break;
        case kRecvSystemText: {
            std::string text;
            if (ReadStr(packet, text)) AddSystemLine(text);
            break;
        }
        case kRecvEventList:
            ShowEventList(packet);
            break;
        case kRecvUserInfo:
            OnUserInfoReply(packet);
            break;
        case kRecvWhere:
            OnWhereReply(packet);
            break;
        case kRecvExpEvent:
            ShowExpEvent(packet);
            break;
        default:
            break;
    }
    packet.SetPosition(0);
    CStage::OnPacket(packet);
}

void CChatStage::ShowChat(CReceivedPacketBase& packet) {
    std::string line;
    if (!ReadStr(packet, line)) return;
    CutText(line, kMaxReceivedText);
    // Ownership is tested before filtering and before the line break is added. Own lines are shown
    // unfiltered and in yellow.
    const bool own = IsOwnChatLine(line);
    if (!own) FilterSpoken(line);
    line += "\n";
    AppendChat(line.c_str(), static_cast<std::int32_t>(line.size()), m_nChatFont, own ? Yellow() : White(), Black());
}

void CChatStage::ShowWhisper(CReceivedPacketBase& packet) {
    std::string line;
    if (!ReadStr(packet, line)) return;
    CutText(line, kMaxReceivedText);
    // Room for an id of 12 bytes and the terminator. A whisper without a readable leading id is
    // not shown at all.
    char from[13];
    if (!ParseLeadingId(from, line.c_str())) return;
    m_strLastWhisperFrom = from;
    // Filtering comes before wrapping, so that the filter sees words without inserted line breaks.
    if (!IsOwnChatLine(line)) FilterSpoken(line);
    WrapChatLine(line, GetChatLineWidth() - 1);
    AppendChat("  ", 2, m_nChatFont, White(), Black());
    AppendChat(line.c_str(), static_cast<std::int32_t>(line.size()), m_nChatFont, White(), Black());
    AppendChat("\n", 1, m_nChatFont, White(), Black());
}

void CChatStage::ShowWhisperFailed(CReceivedPacketBase& packet) {
    // An id is read only after a zero byte; any other value ends the handling without a message.
    if (!Has(packet, 1) || packet.ReadByte() != 0) return;
    std::string id;
    if (!ReadStr(packet, id)) return;
    CutText(id, kMaxIdBytes);
    AddSystemLine(
        StrFormat(K(" '%s'님은 같은 채널에 접속해 있지 않아 귓속말을 보낼 수 없습니다.\n").c_str(), id.c_str()));
}

void CChatStage::ShowEventList(CReceivedPacketBase& packet) {
    if (!Has(packet, 2)) return;
    const std::uint16_t count = packet.ReadWord();
    for (std::uint16_t i = 0; i < count; ++i) {
        std::unique_ptr<CGameEvent> event(ReadOperatorEvent(packet));
        // An entry that gives no event cannot be measured: what follows it is not read.
        if (!event) break;
        std::string text;
        event->ToString(text);
        AddSystemLine("    " + text + "\n");
    }
    // Printed also for an empty list and after an early stop, so it does not prove that all
    // announced events were shown.
    AddSystemLine("    --- end of events ---\n");
}

void CChatStage::ShowExpEvent(CReceivedPacketBase& packet) {
    if (!Has(packet, 1)) return;
    const std::uint8_t kind = packet.ReadByte();
    if (kind == 0) {
        std::string text;
        // The server's text is shown as received, with no line break added.
        if (ReadStr(packet, text)) AddSystemLine(text);
    } else if (kind == 1 && Has(packet, 2)) {
        const unsigned percent = packet.ReadWord();
        // The doubled percent sign prints a single one, so a value of 50 appears as "50%".
        AddSystemLine(StrFormat(K("경험치 이벤트 중이므로 모든 분들에게 경험치를 %d%%씩 더 드립니다.\n").c_str(),
                                static_cast<int>(percent)));
    }
}
