/*
 * Accepts connections on a listener, gathers them into groups by the key in their join message,
 * and passes later messages among a group's members. Socket events come in through OnSocketEvent
 * on the raising thread, or through the queue that Thread drains; both paths hold the consumer and
 * end in OnEvent, so m_Accepted and m_Groups need no mutex. The session keys and the counters can
 * be reached without that hold and have their own locks. A false result from OnMessage or OnJoin
 * travels back to OnEvent, which then removes and deletes the connection.
 */
#include "SessionHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CPVClient.h"
#include "EventSocket.h"
#include "NetMessages.h"
#include "SocketManager.h"
#include "TextUtil.h"
#include "plat/ipc.h"
#include "plat/netpoll.h"
#include "plat/text.h"

namespace {

constexpr char kSystemSender[] = "_SYSTEM_";

// The address the listener binds: every interface, unless the environment names one (tests
// keep it on the loopback address).
std::uint32_t ListenAddress() {
    std::uint32_t address = 0;
    if (const char* text = std::getenv("PVCO_SESSION_HOST_ADDRESS")) plat::ParseDottedIpv4(text, address);
    return address;
}

}  // namespace

SessionHost& GetSessionHost() {
    static SessionHost host;
    return host;
}

SessionHost::SessionHost() = default;

SessionHost::~SessionHost() { Stop(); }

// Returns 1 when the host runs, also when it already did, and 0 on failure with everything undone.
// The thread starts last, so a failed Listen has no thread to join, and m_bRunning is set before
// it, or its loop would end at once.
int SessionHost::Start() {
    if (m_bRunning) return 1;
    m_pEvent = plat::Event::CreateUnnamed(false, false);
    if (!m_pEvent) return 0;
    m_pListener = std::make_unique<EventSocket>(EventSocket::kFlagStream | EventSocket::kFlagAccepted, m_pEvent.get());
    m_bRunning = true;
    // Registered before Listen, so a connection accepted as soon as the port opens already finds
    // the direct consumer.
    GetSocketManager().SetDirectConsumer(m_pEvent.get(), this);
    if (!m_pListener->Listen(ListenAddress(), 0)) {
        // Waits out a handler still at work on another thread; only then may the listener go, and
        // after it the event that the listener points to.
        GetSocketManager().SetDirectConsumer(m_pEvent.get(), nullptr);
        m_bRunning = false;
        m_pListener.reset();
        m_pEvent.reset();
        return 0;
    }
    m_Thread = std::thread([this] { Thread(); });
    return 1;
}

// The order matters: removing the direct consumer waits for a running handler, clearing m_bRunning
// before Set lets the woken thread see it, and the join comes before the listener and event are
// freed. The host's own thread must not call this, as it cannot join itself.
void SessionHost::Stop() {
    if (!m_bRunning) return;
    GetSocketManager().SetDirectConsumer(m_pEvent.get(), nullptr);
    m_bRunning = false;
    m_pEvent->Set();
    if (m_Thread.joinable()) m_Thread.join();
    m_pListener.reset();
    m_pEvent.reset();
}

std::uint16_t SessionHost::GetPort() { return m_pListener ? m_pListener->PeerPort() : 0; }

// The keys form a set: allowing one twice still takes a single ForgetKey to withdraw it.
void SessionHost::AllowKey(std::uint32_t key) {
    std::lock_guard<std::mutex> g(m_KeyLock);
    m_Keys.insert(key);
}

// Affects later joins only; a group already open under the key keeps its members.
void SessionHost::ForgetKey(std::uint32_t key) {
    std::lock_guard<std::mutex> g(m_KeyLock);
    m_Keys.erase(key);
}

// Reads the copy UpdateStats last made, so the caller need not hold the consumer to look at
// m_Groups.
std::size_t SessionHost::GroupCount() {
    std::lock_guard<std::mutex> g(m_StatsLock);
    return m_nGroups;
}

std::size_t SessionHost::ConnectionCount() {
    std::lock_guard<std::mutex> g(m_StatsLock);
    return m_nConnections;
}

void SessionHost::OnEvent(EventSocket* socket, int kind) {
    switch (kind) {
    case SocketManager::kAccepted:
        // The new socket is in no list yet, so a refused one can be deleted on the spot. Once in
        // m_Accepted it belongs to the host until RemoveConnection or the end of Thread.
        if (m_Accepted.size() >= kMaxConnections) {
            CoreLog("Session host full: connection refused");
            delete socket;
            break;
        }
        m_Accepted.push_back(socket);
        break;
    case SocketManager::kReceived: {
        // Compares pointers only, so an event for a socket that is not an accepted connection is
        // dropped without touching that socket.
        if (std::find(m_Accepted.begin(), m_Accepted.end(), socket) == m_Accepted.end()) break;
        NetMessage* m = socket->PeekMessage();
        const bool keep = !m || OnMessage(socket, m);
        // Popped only after OnMessage has finished with the message, and before RemoveConnection
        // deletes the socket that holds the queue.
        socket->PopMessage();
        if (!keep) RemoveConnection(socket);
        break;
    }
    case SocketManager::kClosed:
        if (std::find(m_Accepted.begin(), m_Accepted.end(), socket) == m_Accepted.end()) break;
        // What a connection of this process handed over before it closed is handled first.
        while (NetMessage* m = socket->PeekMessage()) {
            const bool keep = OnMessage(socket, m);
            socket->PopMessage();
            // Leaves only the inner loop; the connection is removed below however the loop ended.
            if (!keep) break;
        }
        RemoveConnection(socket);
        break;
    default: break;
    }
}

// Call with the consumer held, since it reads both containers.
void SessionHost::UpdateStats() {
    std::lock_guard<std::mutex> g(m_StatsLock);
    m_nGroups = m_Groups.size();
    m_nConnections = m_Accepted.size();
}

// The socket manager already holds the consumer when it calls this, so there is no Hold here.
void SessionHost::OnSocketEvent(EventSocket* socket, int kind, int /*error*/) {
    OnEvent(socket, kind);
    UpdateStats();
}

void SessionHost::Thread() {
    while (m_bRunning) {
        if (m_pEvent->Wait(plat::kWaitInfinite) != plat::WaitResult::Signaled) continue;
        if (!m_bRunning) break;
        // The events that could not be handled where they arose: everything that is waiting is
        // handled in this turn, one event at a time.
        Hold();
        int kind = 0, error = 0;
        // The host stays held for the whole drain, so events from other threads line up in the
        // queue and keep their order. One that a handler raises here for the host itself is queued
        // too, since TryHold refuses the owning thread, and this loop picks it up.
        while (EventSocket* socket = GetSocketManager().GetNextEvent(m_pEvent.get(), kind, error)) {
            OnEvent(socket, kind);
            if (!m_bRunning) break;
        }
        UpdateStats();
        Release();
        // Comes after Release: while this thread holds the host, a deferred event for it could
        // only go back to the queue.
        GetSocketManager().RunDeferred();
    }
    Hold();
    int kind = 0, error = 0;
    while (GetSocketManager().GetNextEvent(m_pEvent.get(), kind, error)) {
    }
    // The groups hold the same pointers without owning them, so each socket is deleted once, here.
    for (EventSocket* s : m_Accepted) delete s;
    m_Accepted.clear();
    m_Groups.clear();
    UpdateStats();
    Release();
}

// Searches every group; a connection is in at most one, because OnJoin refuses a second join. The
// member pointer lasts only until that group's vector changes.
SessionHost::Group* SessionHost::GroupOf(EventSocket* connection, Member** member) {
    for (auto& [key, group] : m_Groups)
        for (auto& m : group.members)
            if (m.connection == connection) {
                if (member) *member = &m;
                return &group;
            }
    return nullptr;
}

void SessionHost::RemoveConnection(EventSocket* connection) {
    std::erase(m_Accepted, connection);
    for (auto it = m_Groups.begin(); it != m_Groups.end(); ++it) {
        Group& g = it->second;
        const auto before = g.members.size();
        std::erase_if(g.members, [connection](const Member& m) { return m.connection == connection; });
        if (g.members.size() == before) continue;
        // An empty group goes at once, which frees its place under kMaxGroups.
        if (g.members.empty()) {
            m_Groups.erase(it);
        } else if (g.state == 0 && g.members.size() == 1) {
            // A two-person session ends with either of them.
            g.members.front().connection->Close();
        }
        // Needed after the erase above, which leaves both the iterator and g invalid.
        break;
    }
    delete connection;
}

bool SessionHost::OnJoin(EventSocket* connection, NetMessage* message) {
    const auto* join = static_cast<const JoinSessionPacket*>(message);
    if (GroupOf(connection)) return false;  // one connection, one membership
    auto it = m_Groups.find(join->dwKey);
    bool held;
    {
        std::lock_guard<std::mutex> g(m_KeyLock);
        // Only the answer is carried out of the lock, so m_KeyLock is not held during the friend
        // check or the sends.
        held = m_Keys.count(join->dwKey) != 0;
    }
    // A friend may open a group its session joins first (the route straight to this user's
    // host); anyone else only joins a session of this user's.
    if (!held && (it == m_Groups.end() || it->second.members.empty()) && !GetPVClient()->IsFriend(join->idCode)) {
        CoreLog("Join for session key %08X refused: not a session of this user", join->dwKey);
        return false;
    }
    if (it == m_Groups.end()) {
        if (m_Groups.size() >= kMaxGroups) return false;
        it = m_Groups.emplace(join->dwKey, Group{}).first;
        it->second.key = join->dwKey;
    }
    Group& group = it->second;
    // Only a group that already has members can be full, so this refusal never leaves an empty
    // group behind.
    if (group.members.size() >= kMaxMembers) return false;
    Member joiner{};
    joiner.record.idCode = join->idCode;
    SafeStrCopy(joiner.record.szLoginId, join->szLoginId, sizeof joiner.record.szLoginId);
    SafeStrCopy(joiner.record.szScreenName, join->szScreenName, sizeof joiner.record.szScreenName);
    SafeStrCopy(joiner.record.szAccountName, join->szAlias, sizeof joiner.record.szAccountName);
    joiner.record.dwStatus = join->dwValue;
    joiner.connection = connection;
    joiner.key = join->dwKey;
    // Starts set, as if the member had already agreed to leave; traffic clears it, so a two-person
    // session in which nothing was sent ends at the first leave message.
    joiner.relay = true;

    NetMessageRef reply(new MemberListPacket);
    auto* list = static_cast<MemberListPacket*>(reply.get());
    list->dwValue = join->dwKey;
    if (!group.members.empty()) {
        NetMessageRef info(new MemberInfoPacket);
        auto* mi = static_cast<MemberInfoPacket*>(info.get());
        mi->byKind = 0;
        mi->member.idCode = joiner.record.idCode;
        mi->member.dwValue = joiner.record.dwStatus;
        SafeStrCopy(mi->member.szLoginId, joiner.record.szLoginId, sizeof mi->member.szLoginId);
        SafeStrCopy(mi->member.szScreenName, joiner.record.szScreenName, sizeof mi->member.szScreenName);
        SafeStrCopy(mi->member.szAlias, joiner.record.szAccountName, sizeof mi->member.szAlias);
        list->byFlag = 1;
        list->byValue = 0;
        // The joiner is not in the group yet, so it gets no notice of itself and its list names
        // only the others.
        for (const Member& m : group.members) {
            m.connection->Send(mi);
            SessionMember sm;
            sm.idCode = m.record.idCode;
            SafeStrCopy(sm.szLoginId, m.record.szLoginId, sizeof sm.szLoginId);
            SafeStrCopy(sm.szScreenName, m.record.szScreenName, sizeof sm.szScreenName);
            SafeStrCopy(sm.szAlias, m.record.szAccountName, sizeof sm.szAlias);
            sm.dwValue = m.record.dwStatus;
            list->members.push_back(sm);
        }
    } else {
        list->byFlag = 0;
        group.state = 0;
    }
    group.members.push_back(joiner);
    // The third member makes the state 1, and it does not return to 0 when members go.
    // RemoveConnection therefore closes the last one only in a group that never grew past two or
    // changed state otherwise.
    if (group.members.size() > 2) group.state = 1;
    connection->Send(list);
    return true;
}

bool SessionHost::OnMessage(EventSocket* connection, NetMessage* message) {
    const std::uint32_t type = message->Type();
    if (type == kMsgHello) return true;
    if (type == kMsgJoinSession) return OnJoin(connection, message);
    if (type == kMsgConnectionProbe) {
        GetPVClient()->SetConnAcceptFlag(static_cast<ConnectionProbePacket*>(message)->idCode, 1);
        // The connection has served its purpose once the flag is set, so it is dropped.
        return false;
    }
    Member* sender = nullptr;
    Group* group = GroupOf(connection, &sender);
    switch (type) {
    case kMsgChat: {
        if (!group) return false;
        const auto* in = static_cast<const ChatPacket*>(message);
        NetMessageRef out(new ChatPacket);
        auto* chat = static_cast<ChatPacket*>(out.get());
        // A lone member gets its chat answered with a system notice, converted to CP949, instead
        // of having it relayed.
        if (group->members.size() == 1) {
            SafeStrCopy(chat->szSender, kSystemSender, sizeof chat->szSender);
            const std::string text = plat::Utf8ToCp949("메시지를 보낼 수 없습니다.");
            SafeStrCopy(chat->szText, text.c_str(), sizeof chat->szText);
            connection->Send(chat);
            return true;
        }
        // The name comes from the member's record, not from the packet's own szSender.
        SafeStrCopy(chat->szSender, sender->record.szLoginId, sizeof chat->szSender);
        SafeStrCopy(chat->szText, in->szText, sizeof chat->szText);
        // The sender is skipped by idCode, not by connection. Its own relay flag stays as it was.
        for (Member& m : group->members)
            if (m.record.idCode != sender->record.idCode) {
                m.relay = false;
                m.connection->Send(chat);
            }
        return true;
    }
    case kMsgLeaveSession: {
        if (!group) return false;
        const auto* leave = static_cast<const LeaveSessionPacket*>(message);
        if (group->members.size() == 1 || leave->byValue != 0) return false;
        sender->relay = true;
        // For two members: A chats, which clears B's flag. A's leave then finds B's still clear
        // and A stays connected; B's leave finds both set, so B is removed, and in state 0 A is
        // closed after it.
        return !(group->members.size() >= 2 && group->members[0].relay && group->members[1].relay);
    }
    case kMsgMemberInfo: {
        if (!group) return false;
        const auto* in = static_cast<const MemberInfoPacket*>(message);
        if (in->byKind == 2) {
            // Kept in the record so that later joiners and chat lines show the new values.
            sender->record.dwStatus = in->member.dwValue;
            SafeStrCopy(sender->record.szLoginId, in->member.szLoginId, sizeof sender->record.szLoginId);
            SafeStrCopy(sender->record.szScreenName, in->member.szScreenName, sizeof sender->record.szScreenName);
            NetMessageRef out(new MemberInfoPacket);
            auto* mi = static_cast<MemberInfoPacket*>(out.get());
            mi->byKind = 2;
            mi->member = in->member;
            // The id stays the one given at the join, whatever the packet says, since chat
            // relaying compares ids.
            mi->member.idCode = sender->record.idCode;
            for (Member& m : group->members) m.connection->Send(mi);
        } else if (in->byKind == 3) {
            // With the state no longer 0, the departure of one of two members does not close the
            // other.
            group->state = 2;
            NetMessageRef out(new MemberInfoPacket);
            auto* mi = static_cast<MemberInfoPacket*>(out.get());
            mi->byKind = 3;
            SafeStrCopy(mi->szText, in->szText, sizeof mi->szText);
            mi->wValue = in->wValue;
            for (Member& m : group->members) m.connection->Send(mi);
        }
        return true;
    }
    case kMsgFileOffer:
    case kMsgGetFile:
    case kMsgFileControl:
    case kMsgFileData:
    case kMsgFileAck:
        if (!group) return false;
        // File messages pass only between the two members of a two-person session.
        if (group->members.size() == 2) {
            for (Member& m : group->members) m.relay = false;
            Member& other = group->members[0].connection == connection ? group->members[1] : group->members[0];
            other.connection->Send(message);
        }
        // With any other member count the message is dropped, but the connection stays.
        return true;
    case kMsgWhiteBoard:
        if (!group) return false;
        // Unlike chat, this goes back to the sender as well.
        for (Member& m : group->members) {
            m.relay = false;
            m.connection->Send(message);
        }
        return true;
    default: return false;
    }
}
