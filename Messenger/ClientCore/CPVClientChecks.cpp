// Connection checks: trial connections to a friend's session host (its outside address, then its
// local one) that tell the core whether sessions can go to the friend directly; and the accept
// list of friends whose own checks have reached this core's session host.
#include <algorithm>

#include "CPVClient.h"
#include "EventSocket.h"
#include "NetMessages.h"
#include "SocketManager.h"
#include "SrvSession.h"
#include "plat/clock.h"

namespace {

constexpr std::uint32_t kCheckingOutside = 1, kCheckingLocal = 2, kOutsideWorks = 3, kLocalWorks = 4,
                        kNothingWorks = 5;
// Check connections carry ids below 1,000 (sessions use 1,001 and up).
constexpr std::uint32_t kMaxCheckId = 999;

}  // namespace

void CPVClient::StartCheck(FriendInfo& f, bool local) {
    auto* socket = new EventSocket(EventSocket::kFlagStream, nullptr);
    m_dwNextCheckId = m_dwNextCheckId % kMaxCheckId + 1;
    socket->m_dwId = m_dwNextCheckId;
    const std::string address = FormatAddress(local ? f.dwLocalAddress : f.dwOutsideAddress);
    CoreLog(local ? "Add CheckConnection for LocalIpCheck! (%08X)" : "Add CheckConnection for VirtualIpCheck! (%08X)",
            socket->m_dwId);
    m_CheckConnections.push_back(socket);
    f.uConnectType = local ? kCheckingLocal : kCheckingOutside;
    f.dwCheckConnection = socket->m_dwId;
    // A check that cannot even start ends as a failed connect.
    if (!socket->SetAddress(address.c_str(), f.wSessionPort) || !socket->Connect()) {
        CoreLog("Remove CheckConnection by connect failure! (%08X)", socket->m_dwId);
        f.dwCheckConnection = 0;
        DestroyCheck(socket);
        if (!local && f.dwLocalAddress) StartCheck(f, true);
        else f.uConnectType = kNothingWorks;
        return;
    }
    // An open chat with the friend learns the friend again; a failed one goes through the
    // session server meanwhile.
    if (!local) {
        if (SrvSession* chat = FindSession(f.dwChatSession, PVSESSION_CHAT)) {
            chat->AddMember(f);
            if (chat->State() == SrvSession::kFailed) {
                chat->Reconnect(FormatAddress(m_dwSessionServerAddress).c_str(), m_wSessionServerPort,
                                SrvSession::kRouteServer);
                if (m_pServerSocket) {
                    NetMessageRef m(new RequestSessionServerPacket);
                    static_cast<RequestSessionServerPacket*>(m.get())->dwSession = chat->Id();
                    SendToServer(m.get());
                    CoreLog("Send Request Session Server Packet!");
                }
            }
        } else {
            f.dwChatSession = 0;
        }
    }
    // Probes that reached this core before the check find the friend now.
    for (CSLockScope s(m_AcceptListLock); s.Active(); s.Done()) {
        const auto before = m_AcceptList.size();
        std::erase_if(m_AcceptList, [&](const AcceptEntry& e) { return e.idCode == f.idCode; });
        if (m_AcceptList.size() != before) f.bAccepted = 1;
    }
}

void CPVClient::DestroyCheck(EventSocket* socket) {
    std::erase(m_CheckConnections, socket);
    delete socket;
}

void CPVClient::DestroyAllChecks(const char* logFormat) {
    for (EventSocket* s : m_CheckConnections) {
        CoreLog(logFormat, s->m_dwId);
        delete s;
    }
    m_CheckConnections.clear();
}

void CPVClient::OnCheckEvent(EventSocket* socket, int kind, int error) {
    if (std::find(m_CheckConnections.begin(), m_CheckConnections.end(), socket) == m_CheckConnections.end()) {
        CoreLog("Unregistered Check Connection (%08X)", socket->m_dwId);
        return;
    }
    FriendInfo* f = nullptr;
    for (auto& c : m_Categories)
        for (auto& fr : c.friends)
            if (!f && fr.dwCheckConnection == socket->m_dwId) f = &fr;
    if (!f) {
        DestroyCheck(socket);
        return;
    }
    if (kind != SocketManager::kConnectResult) {
        if (kind == SocketManager::kClosed) {
            CoreLog("Remove CheckConnection by close connection! (%08X)", socket->m_dwId);
            f->dwCheckConnection = 0;
            DestroyCheck(socket);
        }
        return;
    }
    if (error != 0 || !socket->OnConnectResult(0)) {
        CoreLog("Remove CheckConnection by connect failure! (%08X)", socket->m_dwId);
        f->dwCheckConnection = 0;
        DestroyCheck(socket);
        if (f->uConnectType == kCheckingOutside) StartCheck(*f, true);
        else if (f->uConnectType == kCheckingLocal) f->uConnectType = kNothingWorks;
        else CoreLog("Wrong Connect Type %u in Connect Fail!", f->uConnectType);
        return;
    }
    if (f->uConnectType == kCheckingOutside) f->uConnectType = kOutsideWorks;
    else if (f->uConnectType == kCheckingLocal) f->uConnectType = kLocalWorks;
    else CoreLog("Wrong Connect Type %u in Connect OK", f->uConnectType);
    f->bCanConnect = 1;
    NetMessageRef probe(new ConnectionProbePacket);
    static_cast<ConnectionProbePacket*>(probe.get())->idCode = m_IdCode;
    socket->Send(probe.get());
    if (Connected()) {
        NetMessageRef m(new ChangeUserInfoPacket);
        auto* p = static_cast<ChangeUserInfoPacket*>(m.get());
        p->idCode = f->idCode;
        p->dwFlags = ChangeUserInfoPacket::kConnect;
        p->byAccepted = static_cast<std::uint8_t>(f->bAccepted);
        p->byCanConnect = static_cast<std::uint8_t>(f->bCanConnect);
        SendToServer(p);
        CoreLog("Send Change User Info Packet!");
    }
    QueueNotifyValue(pvipc::kCbFriendListChanged, 0, 0);
}

void CPVClient::SetConnAcceptFlag(std::uint64_t idCode, int flag) {
    CoreLog("SetConnAcceptFlag : %08llX, %d", static_cast<unsigned long long>(idCode), flag);
    if (!flag) return;
    for (CSLockScope s(m_AcceptListLock); s.Active(); s.Done()) {
        // Anyone can probe: the list never grows past its bound (the oldest entry gives way).
        if (m_AcceptList.size() >= kAcceptListMax) m_AcceptList.pop_front();
        m_AcceptList.push_back(AcceptEntry{idCode, plat::TickCount()});
    }
}

void CPVClient::ProcessAcceptList() {
    std::vector<std::uint64_t> accepted;
    const std::uint32_t now = plat::TickCount();
    for (CSLockScope s(m_AcceptListLock); s.Active(); s.Done()) {
        std::erase_if(m_AcceptList, [&](const AcceptEntry& e) {
            if (FindFirstFriend(e.idCode)) {
                accepted.push_back(e.idCode);
                return true;
            }
            // A probe from someone who is not a friend is kept a while (the friend list may
            // still be on its way), then dropped.
            return now - e.tick > kAcceptEntryMs;
        });
    }
    for (std::uint64_t id : accepted)
        if (FriendInfo* f = FindFirstFriend(id)) {
            f->bAccepted = 1;
            QueueNotifyEvent(pvipc::kCbFriendChanged, f, sizeof *f);
        }
}
