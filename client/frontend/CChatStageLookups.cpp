// The user-info and where lookups of the chat stage: the two requests, which share one pending
// flag, and their replies (a line in the chat log; the user detail dialog).
#include <algorithm>
#include <cinttypes>
#include <map>

#include "CChannelList.h"
#include "CChatStage.h"
#include "CLocalPlayerInfo.h"
#include "CReceivedPacketBase.h"
#include "PacketReader.h"
#include "CSendPacket.h"
#include "Common/ClientShare/ShareContext.h"
#include "Common/Utility.h"
#include "plat/text.h"

namespace {

// Each text is converted to CP949 on first use and kept for the rest of the run. The map compares
// the pointers, not the characters, so pass only string literals or other static texts: a reused
// buffer would get back the text first stored for its address. Map entries do not move, so a
// returned reference stays good while further texts are added.
const std::string& K(const char* utf8) {
    static std::map<const char*, std::string> texts;
    auto it = texts.find(utf8);
    if (it == texts.end()) it = texts.emplace(utf8, plat::Utf8ToCp949(utf8)).first;
    return it->second;
}

constexpr const char kUnknownUser[] = " 등록되지 않은 유저 아이디입니다.\n";
constexpr const char kBusy[] = " 다른 요청을 처리 중 입니다. 잠시 기다려 주세요.\n";

// These two values in a reply's room field stand for a state instead of a room; with any other
// value the reply's room number text is shown.
constexpr std::uint16_t kRoomLobby = 0xFFFF;
constexpr std::uint16_t kRoomConnected = 0xFFFE;
// The largest signed 32-bit value. The user-info reply shows it as unlimited, but only when the
// plain progress text is too long.
constexpr std::uint32_t kNoLimit = 0x7FFFFFFF;
// Texts of a reply are cut to these lengths (at character boundaries) before they are shown.
constexpr std::size_t kMaxIdText = 12;
constexpr std::size_t kMaxNameText = 64;
constexpr std::size_t kMaxProfileText = 256;

// Pads with spaces to n bytes and never cuts, so a longer text comes back unchanged and pushes
// whatever follows it to the right.
std::string PadRight(std::string s, std::size_t n) {
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
}

}  // namespace

// Gives an empty name when there is no share context, so the replies then show empty brackets
// instead of failing.
std::string CChatStage::ServerName(std::uint8_t byServer) const {
    CShareContext* share = CShareContext::GetInstance();
    std::string name = share ? share->GetGameName(byServer) : std::string();
    CutText(name, kMaxNameText);
    return name;
}

// Both lookup replies name a channel through this, and it always yields something to show: the
// list's name, or else the number in decimal.
std::string CChatStage::ChannelName(std::uint8_t byServer, std::uint32_t dwChannel) const {
    CChannelList* list = CChannelList::GetInstance();
    // A channel the list does not hold is told by its number.
    if (!list || dwChannel > 0xFFFF) return StrFormat("%" PRIu32, dwChannel);
    // The list takes 16-bit numbers. Without the range test above, channel 65537 would be cast to
    // 1 and told under the name of channel 1.
    const std::int32_t i = list->FindIndex(byServer, static_cast<std::uint16_t>(dwChannel));
    if (!list->IsValidIndex(i)) return StrFormat("%" PRIu32, dwChannel);
    std::string name = list->GetName(i);
    CutText(name, kMaxNameText);
    return name;
}

// The flag goes up before the packet leaves and comes down only when a reply arrives, so one
// lookup of either kind is open at a time. The packet goes out through SendNow because
// SendThrottled may refuse it, and a refused request would leave the flag set with no reply to
// clear it.
void CChatStage::RequestUserInfo(const std::string& strId) {
    if (strId.empty()) return;
    if (m_fRequestPending) {
        AddSystemLine(K(kBusy));
        return;
    }
    m_fRequestPending = 1;
    CSendPacket packet(kSendUserInfo);
    packet.AddString(strId);
    SendNow(packet);
}

void CChatStage::RequestWhere(const std::string& strId) {
    if (m_fRequestPending) {
        AddSystemLine(K(kBusy));
        return;
    }
    m_fRequestPending = 1;
    CSendPacket packet(kSendWhere);
    packet.AddString(strId);
    SendNow(packet);
}

// The flag is cleared before anything is read, so a damaged or cut reply still lets the next
// lookup start.
void CChatStage::OnWhereReply(CReceivedPacketBase& packet) {
    m_fRequestPending = 0;
    PacketReader r{packet};
    // A zero byte means an unknown id, but only if it was really read; r.ok keeps an empty packet
    // from being reported as an unknown user.
    if (r.U8() == 0) {
        if (r.ok) AddSystemLine(K(kUnknownUser));
        return;
    }
    const std::string id = r.Str(kMaxIdText);
    const std::uint8_t location = r.U8();
    const std::uint32_t channel = r.U32();
    const std::uint16_t room = r.U16();
    const std::string roomNumber = r.Str(kMaxIdText);
    if (!r.ok) return;
    const char* c = id.c_str();
    std::string text;
    // The listed locations have fixed texts. Any other value is taken as a server number, and only
    // then do the channel and room fields matter.
    switch (location) {
        case 0: text = StrFormat(K(" '%s'님은 현재 접속 중이 아닙니다.\n").c_str(), c); break;
        case 1: text = StrFormat(K("'%s'님은 로그인 서버에 접속 중입니다.\n").c_str(), c); break;
        case 11: text = StrFormat(K(" '%s'님은 Zimble 상점에 접속 중입니다.\n").c_str(), c); break;
        case 21: text = StrFormat(K(" '%s'님은 Fennick 상점에 접속 중입니다.\n").c_str(), c); break;
        case 31: text = StrFormat(K(" '%s'님은 Quillon 상점에 접속 중입니다.\n").c_str(), c); break;
        default: {
            const std::string server = ServerName(location);
            const std::string chan = ChannelName(location, channel);
            if (room == kRoomLobby)
                text = StrFormat(K(" '%s'님은 [%s][%s]에 접속, 채널 대기실을 이용 중입니다.\n").c_str(), c,
                                 server.c_str(), chan.c_str());
            else if (room == kRoomConnected)
                text = StrFormat(K(" '%s'님은 [%s][%s]에 접속 중입니다.\n").c_str(), c, server.c_str(), chan.c_str());
            else
                text = StrFormat(K(" '%s'님은 [%s][%s]에 접속, (%s)번 방을 이용 중입니다.\n").c_str(), c,
                                 server.c_str(), chan.c_str(), roomNumber.c_str());
            break;
        }
    }
    AddSystemLine(text);
}

// Reads the reply strictly in packet order into one CUserDetailInfo, then runs the dialog. Even a
// field that is not shown must be read, or all those behind it would shift. An unknown id is told
// in a notice here, while the where reply writes it to the chat log.
void CChatStage::OnUserInfoReply(CReceivedPacketBase& packet) {
    m_fRequestPending = 0;
    PacketReader r{packet};
    if (r.U8() == 0) {
        if (r.ok) Notice(K(kUnknownUser));
        return;
    }
    CUserDetailInfo info;
    const std::string id = r.Str(kMaxIdText);
    info.strViewedId = id;
    info.fields[CUserDetailInfo::kId] = id;
    info.fields[CUserDetailInfo::kNick] = r.Str(kMaxNameText);
    info.fields[CUserDetailInfo::kSex] = K(r.U8() ? "여자" : "남자");
    const std::uint32_t wins = r.U32();
    const std::uint32_t losses = r.U32();
    const std::int32_t progress = static_cast<std::int32_t>(r.U32());
    const std::uint32_t limit = r.U32();
    std::string progressText = StrFormat("%d / %d", progress, static_cast<std::int32_t>(limit));
    // More than 20 characters switches to a shorter form. With the limit 2147483647 a progress of
    // 1234567 gives exactly 20 characters and stays as it is; 12345678 gives 21 and is shown with
    // the unlimited sign. Another long pair only loses the spaces around the slash.
    if (progressText.size() > 20) {
        progressText = limit == kNoLimit ? StrFormat(K("%d / 無限").c_str(), progress)
                                         : StrFormat("%d/%d", progress, static_cast<std::int32_t>(limit));
    }
    info.fields[CUserDetailInfo::kProgress] = progressText;
    info.wLevel = r.U16();
    info.dwReserved = r.U32();
    const std::uint8_t location = r.U8();
    const std::uint32_t channel = r.U32();
    r.Str(kMaxNameText);  // read and dropped
    const std::uint16_t room = r.U16();
    const std::string roomNumber = r.Str(kMaxIdText);
    // Whispering is offered only to a user on this client's own channel number. The own-id test
    // further down can also switch it off, and nothing switches it back on.
    if (channel != CurrentChannel()) info.bWhisperEnabled = false;

    std::string where;
    switch (location) {
        case 0: where = K(" 현재 접속 중이 아닙니다."); break;
        case 1: where = K(" 로그인 서버에 접속 중입니다."); break;
        case 11: where = K(" Zimble 상점에 접속 중입니다."); break;
        case 21: where = K(" Fennick 상점에 접속 중입니다."); break;
        case 31: where = K(" Quillon 상점에 접속 중입니다."); break;
        case 51: where = K(" Kw 상점에 접속 중입니다."); break;
        default: {
            const std::string server = ServerName(location);
            const std::string chan = ChannelName(location, channel);
            if (room == kRoomLobby)
                where = StrFormat(K(" [%s][%s]에 접속\n 채널 대기실을 이용 중입니다.").c_str(), server.c_str(),
                                  chan.c_str());
            else if (room == kRoomConnected)
                where = StrFormat(K(" [%s][%s]에 접속 중입니다.").c_str(), server.c_str(), chan.c_str());
            else
                where = StrFormat(K(" [%s][%s]에 접속\n (%s)번 방을 이용 중입니다.").c_str(), server.c_str(),
                                  chan.c_str(), roomNumber.c_str());
            break;
        }
    }
    info.viewLines[CUserDetailInfo::kLocationView].push_back(where);

    // A zero here means a private profile, and the three texts are then not in the packet, so
    // reading them anyway would eat the fields that follow.
    if (r.U8() == 0) {
        info.fields[CUserDetailInfo::kProfile1] = K("비공개");
        info.fields[CUserDetailInfo::kProfile2] = K("비공개");
        info.viewLines[CUserDetailInfo::kProfileView].push_back(K("비공개"));
    } else {
        const std::string p1 = r.Str(kMaxProfileText);
        const std::string p2 = r.Str(kMaxProfileText);
        const std::string message = r.Str(kMaxProfileText);
        // Empty texts get no entry at all, so the dialog can tell them from a filled field by the
        // missing key.
        if (!p1.empty()) info.fields[CUserDetailInfo::kProfile1] = p1;
        if (!p2.empty()) info.fields[CUserDetailInfo::kProfile2] = p2;
        if (!message.empty()) info.viewLines[CUserDetailInfo::kProfileView].push_back(message);
    }

    // The win rate in tenths of a percent, in 64 bits so that large counts cannot overflow.
    const std::int64_t total = std::int64_t(wins) + losses;
    // Rounded down, and 0 when no game was played. 2 wins and 1 loss give 2000 / 3 = 666, which
    // the next statement splits into 66 and 6 for "66.6%".
    const std::int64_t rate = total ? std::int64_t(wins) * 1000 / total : 0;
    info.fields[CUserDetailInfo::kRecord] =
        StrFormat(K("%d승 %d패 (%2d.%01d%%)").c_str(), static_cast<std::int32_t>(wins),
                  static_cast<std::int32_t>(losses), static_cast<int>(rate / 10), static_cast<int>(rate % 10));

    // The name follows only a combo other than zero, so it is read in that branch alone.
    const std::uint8_t combo = r.U8();
    if (combo == 0) {
        info.fields[CUserDetailInfo::kCombo] = "0 Combo";
    } else {
        const std::string name = r.Str(kMaxNameText);
        // "5 Combo" fills the 7 bytes exactly; "12 Combo" is already longer, so its bracket starts
        // one place further right.
        info.fields[CUserDetailInfo::kCombo] =
            PadRight(StrFormat("%d Combo", combo), 7) + PadRight("[" + name + "]", 16);
    }
    info.dwCurrency = r.U32();
    const std::uint32_t playTime = r.U32();
    const std::uint32_t hits = r.U32();
    const std::uint32_t good = r.U32();
    const std::uint32_t cool = r.U32();
    const std::uint32_t great = r.U32();
    // The factor 60 turns a play time in seconds into hits per minute: 300 hits in 120 seconds
    // show as 150.0. Since 60.0 is a double, a large hit count cannot wrap in 32 bits.
    info.fields[CUserDetailInfo::kRate] = StrFormat("%.1f HIT/min ", playTime ? hits * 60.0 / playTime : 0.0);
    const double games = static_cast<double>(total);
    // Averages per game: 50 good hits in 4 games show as 12.5. The test on total keeps a user
    // without games from dividing by zero.
    info.fields[CUserDetailInfo::kGrades] =
        StrFormat("%.1f/ %.1f/ %.1f [Good/Cool/Great]", total ? good / games : 0.0, total ? cool / games : 0.0,
                  total ? great / games : 0.0);
    for (std::uint32_t& d : info.adwDecorations) d = r.U32();
    if (!r.ok) return;  // a reply cut short is not shown
    if (IsLocalId(id)) info.bWhisperEnabled = false;
    info.fields[CUserDetailInfo::kPrivatePage] = "";

    // The dialog only reports the choice. The target and the button are set together here, so that
    // the button does not show whisper mode without its target.
    if (RunUserDetail(info) == CUserDetailInfo::kResultWhisper) {
        m_strWhisperTarget = id;
        m_btWhisper.SetOn(true);
    }
}
