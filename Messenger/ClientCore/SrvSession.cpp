/*
 * Runs one session from its connection to its end and reports each step to the host. Connect leads
 * to a join message, the member list in reply settles whether we are alone, in session or back
 * after a switch, and later member messages keep the list up to date. A direct session of two can
 * move to a session server: it leaves, waits for the close, connects to the fallback address with
 * its members kept, and joins again as a group. A connection that fails or closes without a
 * planned end clears the session and reports a reset. Socket events and Tick finish by reporting a
 * changed header, so state changes need no report of their own.
 */
#include "SrvSession.h"

#include <algorithm>
#include <cstring>

#include "CPVClient.h"
#include "EventSocket.h"
#include "HostLookup.h"
#include "NetMessages.h"
#include "SessionHost.h"
#include "TextUtil.h"
#include "plat/clock.h"

namespace {

constexpr std::size_t kAcceptedOffset = 448;  // FriendInfo::bAccepted: "joined" mark of a re-join

}  // namespace

SrvSession::SrvSession(std::uint32_t id, std::uint64_t peer, std::uint32_t type, std::uint32_t key)
    : m_dwId(id), m_dwType(type), m_dwKey(key), m_Peer(peer) {
    // Stops the build when a change to FriendInfo moves this field; the records go to the host as
    // raw bytes inside the callback structure.
    static_assert(offsetof(FriendInfo, bAccepted) == kAcceptedOffset);
    CPVClient* core = GetPVClient();
    // A copy of our own identity as it is now. The join message sends it, and a member message
    // about ourselves updates it later.
    m_Own.idCode = core->GetIdCode();
    m_Own.dwStatus = core->GetStatus();
    SafeStrCopy(m_Own.szLoginId, core->GetLoginId(), sizeof m_Own.szLoginId);
    SafeStrCopy(m_Own.szScreenName, core->GetScreenName(), sizeof m_Own.szScreenName);
    SafeStrCopy(m_Own.szAccountName, core->GetAccountName(), sizeof m_Own.szAccountName);
    m_dwLastHello = plat::TickCount();
    GetSessionHost().AllowKey(m_dwKey);
    core->RegisterSession(this);
}

SrvSession::~SrvSession() {
    DestroyConnection();
    GetSessionHost().ForgetKey(m_dwKey);
}

// The old key is given up first, so that setting the same key again still ends with AllowKey.
void SrvSession::SetKey(std::uint32_t key) {
    GetSessionHost().ForgetKey(m_dwKey);
    m_dwKey = key;
    GetSessionHost().AllowKey(key);
}

void SrvSession::AddMember(const FriendInfo& record) {
    // A second record for the same person is dropped and the first one kept.
    for (auto& m : m_Members)
        if (m.idCode == record.idCode) return;
    m_Members.push_back(record);
}

void SrvSession::FillSessionData(pvipc::SessionData& out) const {
    std::memset(&out, 0, sizeof out);
    out.dwType = m_dwType;
    out.dwKey = m_dwKey;
    out.dwGroup = m_dwGroup;
    out.peer = m_Peer;
    out.dwState = m_dwState;
    out.dwMemberCount = static_cast<std::uint32_t>(m_Members.size());
    std::uint32_t i = 0;
    for (const auto& m : m_Members) {
        if (i == pvipc::kMaxSessionMembers) break;
        out.members[i++] = m;
    }
}

void SrvSession::Report(std::uint32_t code, const FriendInfo* members, std::uint32_t count, bool setCount) {
    auto cb = std::make_unique<pvipc::CbSession>();
    std::memset(cb.get(), 0, sizeof *cb);
    cb->dwSession = m_dwId;
    cb->data.dwType = m_dwType;
    cb->data.dwKey = m_dwKey;
    cb->data.dwGroup = m_dwGroup;
    cb->data.peer = m_Peer;
    cb->data.dwState = m_dwState;
    count = std::min(count, pvipc::kMaxSessionMembers);
    // Events about single members leave the count at 0 although records are filled in: an entered
    // or left event has one record, a change has two, the old one first.
    if (setCount) cb->data.dwMemberCount = count;
    for (std::uint32_t i = 0; i < count; ++i) cb->data.members[i] = members[i];
    // Remembers what the host has now been told. ReportHeaderIfChanged compares with these values,
    // so a header that went out with another event is not reported twice.
    m_dwReportedKey = m_dwKey;
    m_dwReportedGroup = m_dwGroup;
    m_dwReportedState = m_dwState;
    m_ReportedPeer = m_Peer;
    GetPVClient()->QueueNotifyEvent(code, cb.get(), sizeof *cb);
}

void SrvSession::ReportCreated() { Report(pvipc::kCbSessionCreated, nullptr, 0, true); }
void SrvSession::ReportReset() { Report(pvipc::kCbSessionReset, nullptr, 0, true); }
void SrvSession::ReportClosed() { Report(pvipc::kCbSessionClosed, nullptr, 0, true); }
void SrvSession::ReportMemberEntered(const FriendInfo& r) { Report(pvipc::kCbMemberEntered, &r, 1, false); }
void SrvSession::ReportMemberLeft(const FriendInfo& r) { Report(pvipc::kCbMemberLeft, &r, 1, false); }

void SrvSession::ReportMemberChanged(const FriendInfo& before, const FriendInfo& after) {
    const FriendInfo pair[2] = {before, after};
    Report(pvipc::kCbMemberChanged, pair, 2, false);
}

void SrvSession::ReportMembers() {
    std::vector<FriendInfo> v(m_Members.begin(), m_Members.end());
    Report(pvipc::kCbSessionMembers, v.data(), static_cast<std::uint32_t>(v.size()), true);
}

void SrvSession::Announce() {
    std::vector<FriendInfo> v(m_Members.begin(), m_Members.end());
    Report(pvipc::kCbSessionAnnounced, v.data(), static_cast<std::uint32_t>(v.size()), true);
}

void SrvSession::ReportHeaderIfChanged() {
    if (m_dwKey != m_dwReportedKey || m_dwGroup != m_dwReportedGroup || m_Peer != m_ReportedPeer ||
        m_dwState != m_dwReportedState)
        Report(pvipc::kCbSessionHeader, nullptr, 0, true);
}

void SrvSession::SetFallback(const char* address, std::uint16_t port) {
    SafeStrCopy(m_szFallback, address ? address : "", sizeof m_szFallback);
    m_wFallbackPort = port;
}

void SrvSession::DestroyConnection() {
    delete m_pConnection;
    m_pConnection = nullptr;
    // Without a ticket, OnLookupDone ignores the answer to a lookup that is still running, so a
    // late answer cannot start a connect on the next socket.
    m_Lookup = 0;
}

// Returns false when the answer does not belong to this session's current lookup. A lookup that
// was ours returns true even if it failed, since it has been dealt with here.
bool SrvSession::OnLookupDone(std::uint64_t ticket, const std::vector<std::uint32_t>& addresses) {
    if (!m_Lookup || ticket != m_Lookup || !m_pConnection) return false;
    m_Lookup = 0;
    if (!addresses.empty() && m_pConnection->SetAddress(host_lookup::PickDotted(addresses).c_str(), m_wPort) &&
        m_pConnection->Connect())
        return true;
    // A name that is not known fails as a connect does.
    OnSocketEvent(0, -1);
    return true;
}

void SrvSession::Send(NetMessage* message) {
    // Without a connection the message is dropped, not kept for later.
    if (m_pConnection) m_pConnection->Send(message);
}

// The state and the other fields are set before the report, because the report carries them.
// ReportReset comes last as it is virtual, and a derived session may end itself there.
void SrvSession::Fail() {
    m_dwState = kFailed;
    DestroyConnection();
    m_dwGroup = 0;
    m_bClosing = false;
    m_bInviteePending = false;
    m_Members.clear();
    ReportReset();
}

bool SrvSession::Connect(const char* address, std::uint16_t port, std::uint32_t kind) {
    // Address, port and route always follow the last connect, even when only the port or the
    // route changed (a session host and the session server may share one address): the
    // invitations the session sends name them.
    {
        // Copied through a local buffer, so address may point into m_szAddress itself.
        char copy[256];
        SafeStrCopy(copy, address, sizeof copy);
        std::memcpy(m_szAddress, copy, sizeof m_szAddress);
    }
    m_wPort = port;
    m_dwKind = kind;
    DestroyConnection();
    m_pConnection = new EventSocket(EventSocket::kFlagStream, nullptr);
    m_pConnection->m_dwId = m_dwId;
    std::uint32_t dotted;
    if (!host_lookup::IsDotted(address, dotted)) {
        // A name is looked up off the core thread; the connect starts with its answer. Text
        // that can name no host fails at once.
        if (host_lookup::IsHostName(address)) {
            // The new socket exists but is not connected while the name is looked up. OnLookupDone
            // goes on from here and treats a failed lookup like a failed connect, fallback
            // included.
            m_Lookup = host_lookup::Start(address);
            m_dwState = kConnecting;
            return true;
        }
    } else if (m_pConnection->SetAddress(address, port) && m_pConnection->Connect()) {
        m_dwState = kConnecting;
        return true;
    }
    CoreLog("Connect to session server failed! (%s:%d)", address, port);
    Fail();
    return false;
}

bool SrvSession::Reconnect(const char* address, std::uint16_t port, std::uint32_t kind) {
    char copy[256];
    // Copied first, because address may point into m_szFallback or m_szAddress, which are both
    // cleared below.
    SafeStrCopy(copy, address, sizeof copy);
    DestroyConnection();
    m_dwState = kFailed;
    m_dwGroup = 0;
    m_szAddress[0] = 0;
    m_wPort = 0;
    m_szFallback[0] = 0;
    // With no fallback port left, a failure of the new connection ends in Fail instead of trying
    // the same server again.
    m_wFallbackPort = 0;
    m_bClosing = false;
    m_bInviteePending = false;
    // A reconnect joins afresh: the member list that arrives is not a re-join after a switch
    // (which would turn a two-person session into a group session).
    m_bMembersComplete = false;
    // Connect, unlike this method, leaves the group, fallback and member-list state alone; that is
    // why a switch calls it directly.
    return Connect(copy, port, kind);
}

void SrvSession::OnSocketEvent(int kind, int error) {
    switch (kind) {
    case 0:
        if (error || !m_pConnection || !m_pConnection->OnConnectResult(0)) {
            DestroyConnection();
            // A direct route gets one more try through the server. That attempt runs as
            // kRouteServer, so its own failure goes to Fail.
            if (m_dwKind != kRouteServer && m_wFallbackPort) {
                char fallback[256];
                SafeStrCopy(fallback, m_szFallback, sizeof fallback);
                // The friend still waits for its invitation: a reconnect would forget it, and
                // the session would reach the server without ever inviting anyone.
                const bool pending = m_bInviteePending;
                const std::uint64_t invitee = m_PendingInvitee;
                Reconnect(fallback, m_wFallbackPort, kRouteServer);
                m_bInviteePending = pending;
                m_PendingInvitee = invitee;
            } else {
                Fail();
            }
            break;
        }
        // Connected, but not yet a member: the member list sent in answer decides the next state.
        m_dwState = kJoining;
        {
            NetMessageRef m(new JoinSessionPacket);
            auto* join = static_cast<JoinSessionPacket*>(m.get());
            join->dwKey = m_dwKey;
            join->idCode = m_Own.idCode;
            SafeStrCopy(join->szLoginId, m_Own.szLoginId, sizeof join->szLoginId);
            SafeStrCopy(join->szScreenName, m_Own.szScreenName, sizeof join->szScreenName);
            SafeStrCopy(join->szAlias, m_Own.szAccountName, sizeof join->szAlias);
            join->dwValue = GetPVClient()->GetStatus();
            Send(join);
        }
        break;
    case 1:
        if (m_pConnection) {
            // One message is handled per event. It stays in the socket's queue until the handler
            // returns, since the handler reads it in place.
            if (NetMessage* m = m_pConnection->PeekMessage()) {
                EventSocket* connection = m_pConnection;
                OnMessage(m);
                // The handler may have replaced the connection.
                if (connection == m_pConnection) m_pConnection->PopMessage();
            }
        }
        break;
    case 2:
        DestroyConnection();
        // This close was expected: we left to move to the session server. Members and
        // m_bMembersComplete are kept, which is how OnMemberList tells the re-join from a first
        // join.
        if (m_dwState == kSwitching) {
            char fallback[256];
            SafeStrCopy(fallback, m_szFallback, sizeof fallback);
            Connect(fallback, m_wFallbackPort, kRouteServer);
        } else if (m_bClosing) {
            // A planned end: the session is marked dead and no reset is reported.
            m_Members.clear();
            m_dwState = kClosed;
            m_bAlive = false;
        } else {
            Fail();
        }
        break;
    default: break;
    }
    ReportHeaderIfChanged();
}

FriendInfo SrvSession::RecordFor(std::uint64_t idCode, const char* loginId, const char* screenName,
                                 const char* account) {
    FriendInfo r;
    // The friend list's own record is preferred; the names from the message serve for people who
    // are not in it. The callers then set the status from the message in either case.
    if (GetPVClient()->GetFriendInfo(idCode, r)) return r;
    std::memset(&r, 0, sizeof r);
    r.idCode = idCode;
    SafeStrCopy(r.szLoginId, loginId, sizeof r.szLoginId);
    SafeStrCopy(r.szScreenName, screenName, sizeof r.szScreenName);
    SafeStrCopy(r.szAccountName, account, sizeof r.szAccountName);
    return r;
}

void SrvSession::OnMessage(NetMessage* message) {
    if (message->Type() == kMsgMemberList) OnMemberList(message);
    else if (message->Type() == kMsgMemberInfo) OnMemberInfo(message);
}

void SrvSession::InvitePending(const char* address) {
    if (!m_bInviteePending) return;
    // Cleared before the call, so one request leads to one invitation even if the session joins
    // again.
    m_bInviteePending = false;
    // Seen from the invitee: our own host is its "remote" peer, the friend's host its "local" one.
    const char* text = m_dwKind == kRouteOwnHost ? "remote" : m_dwKind == kRouteDirect ? "local" : address;
    GetPVClient()->InviteUser(m_PendingInvitee, m_dwKey, m_dwType, text, m_wPort, static_cast<std::uint8_t>(m_dwGroup));
}

void SrvSession::OnMemberList(NetMessage* message) {
    const auto* list = static_cast<const MemberListPacket*>(message);
    // We are back after a switch. The flag tells whether the other member is there already; if
    // not, its later entry message marks it and calls CompleteJoin again.
    if (!m_Members.empty() && m_bMembersComplete) {
        m_dwState = kRejoining;
        m_Members.front().bAccepted = list->byFlag ? 1 : 0;
        CompleteJoin();
        return;
    }
    // Nobody is there yet. An invitation that waited for the session can go out now, because
    // address, port and key are settled.
    if (list->byFlag == 0) {
        m_dwState = kAlone;
        InvitePending(m_szAddress);
        return;
    }
    m_Members.clear();
    m_bInviteePending = false;
    m_bMembersComplete = true;
    for (const SessionMember& sm : list->members) {
        // The list may include ourselves, and m_Members holds the others only.
        if (sm.idCode == m_Own.idCode) continue;
        FriendInfo r = RecordFor(sm.idCode, sm.szLoginId, sm.szScreenName, sm.szAlias);
        r.dwStatus = sm.dwValue;
        r.bAccepted = 0;
        m_Members.push_back(r);
    }
    // A group has no single peer, so the peer is cleared and the core is told to forget this
    // session as a chat with one person.
    if (list->byValue >= 1 || list->members.size() > 1) {
        m_dwGroup = 1;
        m_Peer = 0;
        GetPVClient()->ForgetChatSession(this);
    }
    m_dwState = kInSession;
    ReportMembers();
}

// Called from both places that can learn of the other member's return, and does nothing until its
// mark is set, so the order in which the two sides come back does not matter.
void SrvSession::CompleteJoin() {
    if (m_Members.empty() || m_Members.front().bAccepted == 0) return;
    if (m_bClosing) {
        Leave(true);
        return;
    }
    m_dwGroup = 1;
    m_Peer = 0;
    GetPVClient()->ForgetChatSession(this);
    // Comes after the group mark is set, because the invitation carries it, and uses the server
    // address stored by the last Connect.
    InvitePending(m_szAddress);
    m_dwState = kInSession;
    ReportMembers();
}

void SrvSession::OnMemberInfo(NetMessage* message) {
    const auto* info = static_cast<const MemberInfoPacket*>(message);
    const SessionMember& sm = info->member;
    switch (info->byKind) {
    case 0: {
        FriendInfo r = RecordFor(sm.idCode, sm.szLoginId, sm.szScreenName, sm.szAlias);
        r.dwStatus = sm.dwValue;
        // The mark matters while re-joining; a member who enters at another time gets 0.
        r.bAccepted = m_dwState == kRejoining ? 1 : 0;
        for (auto& m : m_Members)
            if (m.idCode == sm.idCode) {
                if (m_dwState == kRejoining) {
                    m.bAccepted = 1;
                    CompleteJoin();
                }
                return;
            }
        if (m_Members.size() >= MemberListPacket::kMaxMembers) return;
        m_Members.push_back(r);
        ReportMemberEntered(r);
        if (m_dwState == kAlone) {
            // Set before Leave, which sends its message only in kInSession: a close asked for
            // while we were alone is carried out here.
            m_dwState = kInSession;
            if (m_bClosing) Leave(true);
            else ReportMembers();
            // The session's first member has come to us: we know every member, as a joiner does
            // from its member list, so a later switch re-joins it whichever member is back first.
            m_bMembersComplete = true;
        }
        return;
    }
    case 1: {
        auto it = std::find_if(m_Members.begin(), m_Members.end(), [&](const FriendInfo& m) { return m.idCode == sm.idCode; });
        if (it == m_Members.end()) return;
        // Copied before the erase, which destroys the record the report needs.
        const FriendInfo r = *it;
        m_Members.erase(it);
        ReportMemberLeft(r);
        return;
    }
    case 2: {
        if (sm.idCode == m_Own.idCode) {
            // Our own change comes back as a member message. The host gets the old record and the
            // new one, so the old one is copied before it is overwritten.
            const FriendInfo before = m_Own;
            m_Own.dwStatus = sm.dwValue;
            SafeStrCopy(m_Own.szLoginId, sm.szLoginId, sizeof m_Own.szLoginId);
            SafeStrCopy(m_Own.szScreenName, sm.szScreenName, sizeof m_Own.szScreenName);
            ReportMemberChanged(before, m_Own);
            return;
        }
        for (auto& m : m_Members)
            if (m.idCode == sm.idCode) {
                const FriendInfo before = m;
                m.dwStatus = sm.dwValue;
                SafeStrCopy(m.szLoginId, sm.szLoginId, sizeof m.szLoginId);
                SafeStrCopy(m.szScreenName, sm.szScreenName, sizeof m.szScreenName);
                ReportMemberChanged(before, m);
            }
        return;
    }
    case 3: {
        // A member moves the session to a session server. That happens only when a member of a
        // two-person session on a direct connection invites a third friend, so a switch in a
        // group session or on a session server connection is not honoured.
        if (IsGroup() || m_dwKind == kRouteServer) return;
        SetFallback(info->szText, info->wValue);
        // The new connection is not opened here. The state is set to kSwitching, and the close
        // that follows the leave message starts the connect in OnSocketEvent.
        NetMessageRef leave(new LeaveSessionPacket);
        static_cast<LeaveSessionPacket*>(leave.get())->byValue = 2;
        Send(leave.get());
        m_dwState = kSwitching;
        m_dwSwitchTime = plat::TickCount();
        return;
    }
    default: return;
    }
}

void SrvSession::Tick() {
    const std::uint32_t now = plat::TickCount();
    if (now - m_dwLastHello > kHelloMs) {
        // Relies on the order of the state values from kJoining to kRejoining: a state added
        // between them would send hellos too.
        if (m_dwState >= kJoining && m_dwState <= kRejoining) {
            NetMessageRef hello(new HelloPacket);
            Send(hello.get());
        }
        m_dwLastHello = now;
    }
    // Ends the wait for the other member after a switch. A switch time of 0 means that no switch
    // message was received here, and then the wait ends at the first tick that finds the session
    // re-joining.
    if (m_dwState == kRejoining && (m_dwSwitchTime == 0 || now - m_dwSwitchTime > kRejoinMs)) {
        m_dwState = kJoining;
        NetMessageRef leave(new LeaveSessionPacket);
        static_cast<LeaveSessionPacket*>(leave.get())->byValue = 0;
        Send(leave.get());
    }
    ReportHeaderIfChanged();
}

int SrvSession::InviteUser(std::uint64_t idCode) {
    // With nobody in the session the invitation is stored until the member list arrives. This is
    // the one case that returns 1; the paths below return 0 even when they send something.
    if (!IsGroup() && m_Members.empty()) {
        m_PendingInvitee = idCode;
        m_bInviteePending = true;
        return 1;
    }
    if (m_dwState != kInSession) return 0;
    // Checked against the list from the last GetInviteCandidates call, so that must have been
    // called before a third person can be invited.
    const bool candidate = std::any_of(m_Candidates.begin(), m_Candidates.end(),
                                       [&](const FriendInfo& f) { return f.idCode == idCode; });
    const bool member = std::any_of(m_Members.begin(), m_Members.end(),
                                    [&](const FriendInfo& f) { return f.idCode == idCode; });
    if (!candidate || member) return 0;
    // The third person can reach this connection's address directly, so no move is needed.
    if (IsGroup() || m_dwKind == kRouteServer) {
        GetPVClient()->InviteUser(idCode, m_dwKey, m_dwType, m_szAddress, m_wPort, static_cast<std::uint8_t>(m_dwGroup));
        m_bInviteePending = false;
        return 0;
    }
    NetMessageRef m(new MemberInfoPacket);
    auto* info = static_cast<MemberInfoPacket*>(m.get());
    // A direct session of two must move to the server first. The invitation waits, and
    // CompleteJoin sends it once both members are back.
    info->byKind = 3;
    SafeStrCopy(info->szText, m_szFallback, sizeof info->szText);
    info->wValue = m_wFallbackPort;
    Send(info);
    m_PendingInvitee = idCode;
    m_bInviteePending = true;
    return 0;
}

// In session the leave message goes out and the session ends when the connection closes. A failed
// session has no close to wait for and ends at once. In the other states just the wish is noted,
// and later events act on it.
void SrvSession::Leave(bool permanent) {
    if (m_dwState == kInSession) {
        NetMessageRef m(new LeaveSessionPacket);
        static_cast<LeaveSessionPacket*>(m.get())->byValue = permanent ? 2 : 0;
        Send(m.get());
        m_bClosing = true;
    } else if (m_dwState == kFailed) {
        m_Members.clear();
        m_dwState = kClosed;
        DestroyConnection();
        m_bAlive = false;
    } else {
        m_bClosing = true;
    }
}

void SrvSession::Close() {
    // Sent before the leave message, so the other member gets our latest name and status while we
    // are still in the session.
    if (!IsGroup()) SendOwnInfo();
    Leave(true);
}

void SrvSession::SendOwnInfo() {
    if (m_dwState != kAlone && m_dwState != kInSession && m_dwState != kRejoining) return;
    NetMessageRef m(new MemberInfoPacket);
    auto* info = static_cast<MemberInfoPacket*>(m.get());
    info->byKind = 2;
    info->member.idCode = m_Own.idCode;
    // Status and screen name are read from the core, because m_Own may still hold the older
    // values.
    info->member.dwValue = GetPVClient()->GetStatus();
    SafeStrCopy(info->member.szLoginId, m_Own.szLoginId, sizeof info->member.szLoginId);
    SafeStrCopy(info->member.szScreenName, GetPVClient()->GetScreenName(), sizeof info->member.szScreenName);
    Send(info);
}

void SrvSession::GetInviteCandidates(std::vector<FriendInfo>& out) {
    out.clear();
    if (!m_bAlive) return;
    std::vector<FriendInfo> friends;
    GetPVClient()->CopyFriends(friends);
    for (const FriendInfo& f : friends) {
        // The upper 16 bits hold the state and the two lowest bits are tested as flags: 0x00050000
        // is left out for state 5, and 0x00010002 for its low bits.
        const std::uint32_t state = f.dwStatus >> 16;
        if (state == 4 || state == 5 || state == 6 || (f.dwStatus & 3)) continue;
        if (std::any_of(m_Members.begin(), m_Members.end(), [&](const FriendInfo& m) { return m.idCode == f.idCode; }))
            continue;
        if (std::any_of(out.begin(), out.end(), [&](const FriendInfo& m) { return m.idCode == f.idCode; })) continue;
        out.push_back(f);
    }
    // Kept for InviteUser, which accepts a third person only from this list.
    m_Candidates = out;
}
