// SrvSession: the core's side of one session (chat, file upload, file download, whiteboard). It
// owns the session's connection (to the friend's session host, the own one, or a session server),
// joins the session, keeps the member list, follows the session through its states and reports
// every change to the attached clients as callbacks 300 to 308.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "IpcBlock.h"
#include "pvco.h"

class EventSocket;
class NetMessage;

class SrvSession {
public:
    enum State : std::uint32_t {
        kConnecting = 0, kJoining = 1, kAlone = 2, kInSession = 3, kSwitching = 4, kRejoining = 5,
        kClosed = 6, kFailed = 7,
    };
    enum Route : std::uint32_t { kRouteOwnHost = 0, kRouteDirect = 1, kRouteServer = 2 };
    static constexpr std::uint32_t kHelloMs = 30000;
    static constexpr std::uint32_t kRejoinMs = 5000;

    SrvSession(std::uint32_t id, std::uint64_t peer, std::uint32_t type, std::uint32_t key);
    virtual ~SrvSession();
    SrvSession(const SrvSession&) = delete;
    SrvSession& operator=(const SrvSession&) = delete;

    virtual void Tick();
    virtual void OnMessage(NetMessage* message);
    virtual void ReportCreated();
    virtual void ReportMembers();
    virtual void ReportReset();
    virtual void ReportClosed();
    virtual void ReportMemberEntered(const FriendInfo& record);
    virtual void ReportMemberLeft(const FriendInfo& record);
    virtual void ReportMemberChanged(const FriendInfo& before, const FriendInfo& after);

    void SetFallback(const char* address, std::uint16_t port);
    bool Connect(const char* address, std::uint16_t port, std::uint32_t kind);
    bool Reconnect(const char* address, std::uint16_t port, std::uint32_t kind);
    void OnSocketEvent(int kind, int error);
    // The answer of a host-name lookup; false when the ticket is not this session's.
    bool OnLookupDone(std::uint64_t ticket, const std::vector<std::uint32_t>& addresses);
    int InviteUser(std::uint64_t idCode);
    void Leave(bool permanent);
    void Close();
    void SendOwnInfo();
    void FillSessionData(pvipc::SessionData& out) const;
    void Announce();
    void GetMembers(std::vector<FriendInfo>& out) const { out.assign(m_Members.begin(), m_Members.end()); }
    void GetInviteCandidates(std::vector<FriendInfo>& out);
    void ReportHeaderIfChanged();
    // Work left for a quiet moment of the core (see DirectConsumer::WantIdleWork).
    virtual void OnIdle() {}
    // The creator adds the friend the session is opened with (or the inviter).
    void AddMember(const FriendInfo& record);
    void SetKey(std::uint32_t key);

    std::uint32_t Id() const { return m_dwId; }
    std::uint32_t Type() const { return m_dwType; }
    std::uint32_t Key() const { return m_dwKey; }
    std::uint32_t State() const { return m_dwState; }
    std::uint64_t Peer() const { return m_Peer; }
    bool IsGroup() const { return m_dwGroup != 0; }
    bool Alive() const { return m_bAlive; }
    std::size_t MemberCount() const { return m_Members.size(); }
    EventSocket* Connection() const { return m_pConnection; }

protected:
    // Queues callback `code` with the session header and the given member records.
    void Report(std::uint32_t code, const FriendInfo* members, std::uint32_t count, bool setCount);
    void Send(NetMessage* message);
    void DestroyConnection();
    void Fail();
    void OnMemberList(NetMessage* message);
    void OnMemberInfo(NetMessage* message);
    void CompleteJoin();
    void InvitePending(const char* address);
    FriendInfo RecordFor(std::uint64_t idCode, const char* loginId, const char* screenName, const char* account);

    std::uint32_t m_dwId;
    std::uint32_t m_dwType;
    std::uint32_t m_dwKey;
    std::uint32_t m_dwGroup = 0;
    std::uint64_t m_Peer;
    std::uint32_t m_dwState = kFailed;
    bool m_bClosing = false;
    std::uint64_t m_PendingInvitee = 0;
    bool m_bInviteePending = false;
    std::uint32_t m_dwReportedKey = 0, m_dwReportedGroup = 0, m_dwReportedState = kFailed;
    std::uint64_t m_ReportedPeer = 0;
    bool m_bMembersComplete = false;
    std::uint32_t m_dwSwitchTime = 0;
    std::uint32_t m_dwKind = kRouteDirect;
    EventSocket* m_pConnection = nullptr;
    std::uint64_t m_Lookup = 0;  // ticket of the address name being looked up, 0: none
    char m_szAddress[256] = {};
    std::uint16_t m_wPort = 0;
    char m_szFallback[256] = {};
    std::uint16_t m_wFallbackPort = 0;
    FriendInfo m_Own{};
    std::list<FriendInfo> m_Members;
    std::vector<FriendInfo> m_Candidates;
    bool m_bAlive = true;
    std::uint32_t m_dwLastHello = 0;
};
