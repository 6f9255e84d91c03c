/*
 * Keeps the client's side of a session between the core and the host's threads. Core events enter
 * through methods such as SetMembers, MemberEntered and PushChatMessage, which change the state
 * under m_Lock, release it and then call PostNotice. Host actions go the other way as request
 * structures handed to m_Manager.SendRequest, and where an answer is wanted it is read back from
 * the same structure. m_Window, m_Pending and m_bAnnounced together decide whether a notice is
 * posted, queued or dropped, so without a window AnnounceNeedsWindow has to run before PostNotice.
 * The manager is called only with m_Lock released.
 */
#include "PVSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "IpcBlock.h"
#include "PVCOClientManager.h"
#include "SsiStream.h"
#include "plat/text.h"

using namespace pvipc;

PVSession::PVSession(PVCOClientManager& manager, std::uint32_t id, std::uint32_t type)
    : m_Manager(manager), m_Lock(CSLock::kDefaultSpinCount), m_dwId(id), m_dwType(type) {}

// The one-pass for loop holds m_Lock around its body, and the return after it covers a scope that
// was not active. The answer can be out of date as soon as the lock is released.
bool PVSession::HasWindow() {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) return m_Window != 0;
    return false;
}

// Window test and queueing share one lock scope, so RegisterCallbackMsg cannot empty the queue
// between them and leave a notice stranded.
bool PVSession::PostNotice(unsigned code, bool queueAlways) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        if (m_Window) return plat::PostMessage(m_Window, m_nMessage, code, m_dwId);
        if (m_bAnnounced || queueAlways) {
            m_Pending.emplace_back(code, static_cast<plat::LParam>(m_dwId));
            return true;
        }
    }
    return false;
}

// Testing and setting the flag under one lock lets a single caller win when several threads arrive
// together. The flag is already set when notice 6 goes out, so session notices raised from then on
// are queued.
void PVSession::AnnounceNeedsWindow() {
    bool post = false;
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        post = !m_bAnnounced;
        m_bAnnounced = true;
    }
    if (post) m_Manager.PostClientNotice(PVCO_NOTICE_SESSION_NEEDS_WINDOW, m_dwId);
}

// Depends on m_Peer, which stays 0 until UpdateHeader has run.
void PVSession::Announce() {
    if (m_Manager.RemovePendingChat(m_Peer)) AnnounceNeedsWindow();
}

void PVSession::RegisterCallbackMsg(plat::WindowHandle window, unsigned message) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        m_Window = window;
        m_nMessage = message;
        // Drained oldest first with the lock held, so a notice raised meanwhile cannot overtake
        // the queued ones. With a window of 0 the queue is kept for a later registration.
        while (window && !m_Pending.empty()) {
            plat::PostMessage(window, message, m_Pending.front().first, m_Pending.front().second);
            m_Pending.pop_front();
        }
        // Cleared for a zero window too, so the session can ask for a window again once it has
        // none.
        m_bAnnounced = false;
    }
}

void PVSession::WantClose() {
    // The window is forgotten before the request goes out, so notices raised while the core closes
    // the session no longer reach it.
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        m_Window = 0;
        m_nMessage = 0;
    }
    ReqSessionValue r{m_dwId, m_dwType == PVSESSION_WHITEBOARD ? 1u : 0u};
    m_Manager.SendRequest(kReqSessionWantClose, &r, sizeof r);
}

int PVSession::InviteUser(std::uint64_t idCode) {
    // Zeroed first, so nResult reads 0 unless an answer is written into it.
    ReqSessionInvite r{};
    r.dwSession = m_dwId;
    r.idCode = idCode;
    m_Manager.SendRequest(kReqSessionInvite, &r, sizeof r);
    return r.nResult;
}

// Request 102 or 103: a list of records in an ssi2 image; false when the core refused it.
bool PVSession::RequestList(std::uint32_t code, std::vector<FriendInfo>& out) {
    auto r = std::make_unique<ReqSessionList>();
    std::memset(r.get(), 0, sizeof *r);
    r->dwSession = m_dwId;
    m_Manager.SendRequest(code, r.get(), sizeof *r);
    if (!r->nResult) return false;
    SsiReader reader;
    if (!reader.Attach(r->image, sizeof r->image)) return false;
    const std::uint16_t count = reader.ReadWord();
    // Stops at the announced count or at the end of the image, whichever comes first: a count of 3
    // with only two records present yields two, and the result is still true. Records are
    // appended, so out keeps what it held before.
    for (std::uint32_t i = 0; i < count && reader.More(); ++i) {
        FriendInfo f;
        // Cleared so that whatever ReadBlob does not fill stays zero.
        std::memset(&f, 0, sizeof f);
        std::uint32_t size = sizeof f;
        reader.ReadBlob(&f, size);
        TerminateFields(f);
        out.push_back(f);
    }
    return true;
}

int PVSession::GetInviteCandidateList(std::vector<FriendInfo>& out) {
    return RequestList(kReqSessionCandidates, out) ? 1 : 0;
}

void PVSession::RefreshMemberList() {
    // Fetched into a local list without the lock, so other threads are not held up while the core
    // answers; only the move into m_Members is locked.
    std::vector<FriendInfo> list;
    if (!RequestList(kReqSessionMembers, list)) return;
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) m_Members = std::move(list);
}

void PVSession::GetMemberList(std::vector<FriendInfo>& out) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) out = m_Members;
}

void PVSession::GetInfo(unsigned& type, unsigned& state, std::uint64_t& peer) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        type = m_dwType;
        state = m_dwState;
        peer = m_Peer;
    }
}

void PVSession::UpdateHeader(std::uint32_t key, std::uint32_t group, std::uint64_t peer, std::uint32_t state) {
    // Must run while m_Peer still holds the old peer: that friend's entry for this session type is
    // set to 0, then the new peer's entry gets this id.
    if (peer != m_Peer) {
        m_Manager.SetFriendSessionId(0, m_Peer, m_dwType);
        m_Manager.SetFriendSessionId(m_dwId, peer, m_dwType);
    }
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        m_dwKey = key;
        m_dwGroup = group;
        m_Peer = peer;
        m_dwState = state;
    }
}

void PVSession::SetMembers(std::uint32_t count, const FriendInfo* records) {
    bool announce = false;
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        // The records are copied, and a count above kMaxSessionMembers is cut to it. A count of 0
        // empties the list.
        m_Members.assign(records, records + std::min<std::uint32_t>(count, kMaxSessionMembers));
        for (auto& m : m_Members) TerminateFields(m);
        announce = m_dwGroup == 1 && !m_Window && !m_bAnnounced;
    }
    // Goes before PostNotice because it sets m_bAnnounced. In group 1 without a window, notice 307
    // is then queued and delivered on registration; the other way round it would be dropped.
    if (announce) AnnounceNeedsWindow();
    PostNotice(PVGS_NOTICE_MEMBERS_CHANGED);
}

void PVSession::RemoveMembers() {
    FriendInfo first{};
    bool left = false;
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        left = m_dwGroup == 0 && !m_Members.empty();
        // A copy, because MemberLeft erases the entry from m_Members and a reference into the list
        // would dangle.
        if (left) first = m_Members.front();
    }
    // Only the first member is reported, and only in group 0; the others are cleared without a
    // notice of their own. The call is virtual and made outside the lock, which MemberLeft takes
    // itself.
    if (left) MemberLeft(first);
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) m_Members.clear();
}

void PVSession::Closed() {
    m_Manager.SetFriendSessionId(0, m_Peer, m_dwType);
    PostNotice(PVGS_NOTICE_CLOSED);
}

void PVSession::MemberEntered(const FriendInfo& record) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) m_Members.push_back(record);
    PostNotice(PVGS_NOTICE_MEMBER_ENTERED);
}

// Removes every entry with this idCode and posts the notice even when none matched. The record
// must not refer into m_Members, since the chat override reads it after the erase.
void PVSession::MemberLeft(const FriendInfo& record) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done())
        std::erase_if(m_Members, [&](const FriendInfo& m) { return m.idCode == record.idCode; });
    PostNotice(PVGS_NOTICE_MEMBER_LEFT);
}

void PVSession::MemberChanged(const FriendInfo& before, const FriendInfo& after) {
    (void)before;
    for (CSLockScope s(m_Lock); s.Active(); s.Done())
        for (auto& m : m_Members)
            if (m.idCode == after.idCode) m = after;
    PostNotice(PVGS_NOTICE_MEMBERS_CHANGED);
}

// ---------------------------------------------------------------------------------------------
// Chat.

int PVChatSession::SendChatMessage(const ChatMessage* message) {
    if (!message) return 0;
    auto r = std::make_unique<ReqChatSend>();
    std::memset(r.get(), 0, sizeof *r);
    r->dwSession = m_dwId;
    r->message = *message;
    m_Manager.SendRequest(kReqChatSend, r.get(), sizeof *r);
    return r->nResult;
}

int PVChatSession::GetChatMessage(ChatMessage* out) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        if (m_Lines.empty()) return 0;
        // A null out still consumes the line.
        if (out) *out = m_Lines.front();
        m_Lines.pop_front();
        return 1;
    }
    return 0;
}

bool PVChatSession::PushChatMessage(const ChatMessage& message, bool force) {
    const bool window = HasWindow();
    const bool mode2 = m_Manager.Mode() == 2;
    if (window || mode2 || force) {
        for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
            // When the host does not read, the oldest lines are given up first, which keeps the
            // queue bounded.
            if (m_Lines.size() > kMaxLines) m_Lines.pop_front();
            m_Lines.push_back(message);
        }
    }
    if (window || (!mode2 && !force)) return PostNotice(PVGS_NOTICE_CHAT_LINE);
    AnnounceNeedsWindow();
    // queueAlways keeps the notice even if a registration with window 0 clears m_bAnnounced after
    // the call above. If a real window was registered in between, it is posted there directly.
    PostNotice(PVGS_NOTICE_CHAT_LINE, true);
    return true;
}

// Converts to CP949, the encoding of ChatMessage text, and cuts the line to fit szText. It is
// pushed unforced, so without a window it is stored only in mode 2.
void PVChatSession::SystemLine(const std::string& utf8) {
    ChatMessage line;
    std::memset(&line, 0, sizeof line);
    std::snprintf(line.szSender, sizeof line.szSender, "_SYSTEM_");
    const std::string text = plat::Utf8ToCp949(utf8);
    // The text goes through "%s" because it contains member names, whose percent signs would
    // otherwise be read as format directives.
    std::snprintf(line.szText, sizeof line.szText, "%s", text.c_str());
    PushChatMessage(line, false);
}

namespace {

// "screen name(account or login id)" as the chat's system lines show a member; both in CP949,
// turned into UTF-8 for the line's template.
std::string Names(const FriendInfo& m, unsigned loginKind) {
    const char* second = (loginKind == 3 || loginKind == 4) ? m.szAccountName : m.szLoginId;
    return plat::Cp949ToUtf8(m.szScreenName) + "(" + plat::Cp949ToUtf8(second) + ")";
}

}  // namespace

void PVChatSession::MemberEntered(const FriendInfo& record) {
    // The base runs first, so notice 305 precedes the notice for the system line.
    PVSession::MemberEntered(record);
    if (m_dwGroup == 1) SystemLine(Names(record, m_Manager.LoginKind()) + " 님이 들어오셨습니다.");
}

void PVChatSession::MemberLeft(const FriendInfo& record) {
    PVSession::MemberLeft(record);
    // RemoveMembers gets here only when it found m_dwGroup 0, so that path normally adds no line.
    if (m_dwGroup == 1) SystemLine(Names(record, m_Manager.LoginKind()) + " 님이 나가셨습니다.");
}

void PVChatSession::MemberChanged(const FriendInfo& before, const FriendInfo& after) {
    // This overwrites the stored entry, so before must be a separate copy or the comparisons below
    // would see no change.
    PVSession::MemberChanged(before, after);
    static const char* const kStates[] = {"온라인", "바쁨", "자리비움", "게임중", "오프라인", "오프라인"};
    // A status change takes precedence: if status and name change together, only the status line
    // appears. States above 5 have no text and produce no line.
    if (before.dwStatus != after.dwStatus) {
        const std::uint32_t state = after.dwStatus;
        if (state <= 5)
            SystemLine(plat::Cp949ToUtf8(before.szScreenName) + "님의 상태가 " + kStates[state] + "(으)로 바뀌었습니다.");
    } else if (strcasecmp(before.szScreenName, after.szScreenName) != 0) {
        // Reached only when the names differ by more than ASCII letter case, so "Min" becoming
        // "MIN" stays silent.
        SystemLine(plat::Cp949ToUtf8(before.szScreenName) + "님의 대화명이 " + plat::Cp949ToUtf8(after.szScreenName) +
                   "(으)로 바뀌었습니다.");
    }
}

// ---------------------------------------------------------------------------------------------
// Whiteboard.

void PVWhiteboardSession::SetMembers(std::uint32_t count, const FriendInfo* records) {
    PVSession::SetMembers(count, records);
    // If the base call has just announced the session, m_bAnnounced keeps notice 6 from going out
    // twice.
    if (m_Manager.Mode() == 1) AnnounceNeedsWindow();
}

void PVWhiteboardSession::SendWhiteBoardMsg(const unsigned char* data, int length) {
    // A negative length has to be refused here, as memcpy would take it as a huge size. Length 0
    // passes and sends an empty block.
    if (!data || length < 0 || length > PVWS_MAX_DATA) return;
    auto r = std::make_unique<ReqWhiteBoard>();
    std::memset(r.get(), 0, sizeof *r);
    r->dwSession = m_dwId;
    std::memcpy(r->data, data, length);
    r->dwLength = static_cast<std::uint32_t>(length);
    m_Manager.SendRequest(kReqWhiteBoardSend, r.get(), sizeof *r);
}

// length is the room in out on entry and the bytes copied on return. The block is removed even if
// it did not fit: with 100 bytes queued and a length of 40, 40 are copied and 60 are lost. The
// result is 1 in every case, so an empty queue shows only as length 0.
int PVWhiteboardSession::GetWhiteBoardMsg(unsigned char* out, int& length) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        if (m_Blocks.empty()) {
            length = 0;
            return 1;
        }
        const auto& block = m_Blocks.front();
        length = std::min<int>(std::max(length, 0), static_cast<int>(block.size()));
        if (out && length) std::memcpy(out, block.data(), length);
        m_Blocks.pop_front();
    }
    return 1;
}

// Copies the bytes, so data need only stay valid, for length bytes, during the call.
void PVWhiteboardSession::PushWhiteBoardData(std::uint32_t length, const unsigned char* data) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) m_Blocks.emplace_back(data, data + length);
    PostNotice(PVGS_NOTICE_WHITEBOARD_DATA);
}

// ---------------------------------------------------------------------------------------------
// Files.

void PVFileSession::SetEvents(std::uint32_t count, const FileEvent* records) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        m_Events.assign(records, records + std::min<std::uint32_t>(count, kMaxFileEvents));
        // Forces an end on each name, so later readers can treat it as a string.
        for (auto& e : m_Events) e.szFileName[sizeof e.szFileName - 1] = 0;
    }
    // Asks for a window first so that the notice below is queued. Outside mode 1 that notice may
    // be dropped, but the events stay readable through GetEvents.
    if (m_Manager.Mode() == 1 && !HasWindow()) AnnounceNeedsWindow();
    PostNotice(m_dwType == PVSESSION_UPLOAD ? PVGS_NOTICE_UPLOAD_EVENTS : PVGS_NOTICE_DOWNLOAD_EVENTS);
}

// count is the capacity on entry and the number copied on return: 5 events and a count of 3 give
// 3. Nothing is removed, so repeated calls return the same list until SetEvents replaces it.
int PVFileSession::GetEvents(FileEvent* out, int& count) {
    for (CSLockScope s(m_Lock); s.Active(); s.Done()) {
        const int n = std::min<int>(std::max(count, 0), static_cast<int>(m_Events.size()));
        if (out && n) std::memcpy(out, m_Events.data(), n * sizeof(FileEvent));
        count = n;
    }
    return 1;
}

// Replaces the base's pending chat test with a test of the mode; download sessions keep the base
// version.
void PVFileUploadSession::Announce() {
    if (m_Manager.Mode() == 1) AnnounceNeedsWindow();
}

unsigned PVFileUploadSession::SendFile(const char* path) {
    if (!path) return 0;
    ReqSessionPath r{};
    r.dwSession = m_dwId;
    std::snprintf(r.szPath, sizeof r.szPath, "%s", path);
    m_Manager.SendRequest(kReqUploadSendFile, &r, sizeof r);
    return static_cast<unsigned>(r.nResult);
}

// Nothing is read back, so the caller does not learn the outcome here.
void PVFileUploadSession::FileRequest(std::uint32_t code, unsigned number) {
    ReqSessionValue r{m_dwId, number};
    m_Manager.SendRequest(code, &r, sizeof r);
}

void PVFileDownloadSession::FileRequest(std::uint32_t code, unsigned number) {
    ReqSessionValue r{m_dwId, number};
    m_Manager.SendRequest(code, &r, sizeof r);
}

void PVFileDownloadSession::SetDownloadDir(const char* path) {
    ReqSessionPath r{};
    r.dwSession = m_dwId;
    // Unlike SendFile, a null path is not refused but sent as an empty one.
    std::snprintf(r.szPath, sizeof r.szPath, "%s", path ? path : "");
    m_Manager.SendRequest(kReqDownloadSetDir, &r, sizeof r);
}

void PVFileDownloadSession::GetDownloadDir(char* out) {
    if (!out) return;
    ReqSessionPath r{};
    r.dwSession = m_dwId;
    m_Manager.SendRequest(kReqDownloadGetDir, &r, sizeof r);
    // The cast gives CopyField an array of known size, so the caller's buffer must really hold 256
    // bytes.
    CopyField(*reinterpret_cast<char(*)[256]>(out), r.szPath, sizeof r.szPath);
}
