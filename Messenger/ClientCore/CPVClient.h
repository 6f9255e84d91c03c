// CPVClient: the messenger core's one central object. It owns the shared block and the named
// events through which the client libraries talk to the core, the list of attached clients and
// the queue of callbacks; all of its work runs on the core thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "CSLock.h"
#include "IpcBlock.h"
#include "SocketManager.h"

class EventSocket;
class NetMessage;
class SsiReader;
class SrvSession;

namespace plat {
class Event;
class SharedMemory;
class CrossProcessLock;
class ProcessWatch;
}  // namespace plat

// Cleared by the core thread as its very last action; the process ends once it is clear.
extern std::atomic<bool> g_bProcessRunning;

// Writes a diagnostic line of the core (kept quiet unless the debug output is switched on).
void CoreLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

class CPVClientBase {
public:
    virtual ~CPVClientBase() = default;
};

// The core's socket events are handled at once by the network thread when the core is free (the
// core thread holds the core through each turn of its loop), else in the core's next turn.
class CPVClient : public CPVClientBase, public DirectConsumer {
public:
    static constexpr std::uint32_t kStatusOffline = 5;
    static constexpr std::uint32_t kLoopWaitMs = 500;
    // Network events handled in one turn of the core loop at most.
    static constexpr int kNetworkBatch = 64;
    // A hello goes to the server every 30 seconds while online.
    static constexpr std::uint32_t kHelloTicks = 30;
    // The user data image arrives in chunks into a buffer of this size at most.
    static constexpr std::size_t kUserDataMax = 1 << 20;
    static constexpr std::uint32_t kStatusOnline = 0;
    // How soon a callback delivery is tried again when a client held the global lock.
    static constexpr std::uint32_t kDeferredDeliveryWaitMs = 5;
    static constexpr std::uint32_t kInlineNotifySize = 4000;
    // How long a callback waits for its clients once one of them let a callback time out.
    static constexpr std::uint32_t kStalledReplyMs = 500;
    // How long a delivery waits for a visibly held global lock before it tries it anyway.
    static constexpr std::uint32_t kBusyRetryMs = 1000;
    // How long a starting core waits for the domain's previous core to let go of it.
    static constexpr std::uint32_t kInstanceWaitMs = 300;
    static constexpr std::uint32_t kInstanceRetryMs = 10;

    CPVClient();
    ~CPVClient() override;

    // 1 when the core runs (also when called again), 0 on failure.
    int Init(const char* domain);
    // Waits for the core thread to end (the process's entry polls g_bProcessRunning instead).
    void Join();

    // Any thread: 1 when queued, 0 when refused.
    int QueueNotifyEvent(std::uint32_t code, const void* data, std::int32_t size);
    bool HasNotifyEvents();
    void QueueNotifyValue(std::uint32_t code, std::uint32_t a, std::uint32_t b);
    void NotifyMyInfo();

    // One entry of the messenger server list.
    struct ServerEntry {
        std::uint32_t dwIndex;
        char szAddress[20];
        std::uint16_t wPort;
    };
    // The IdCode the core and the server both compute from a login id.
    static std::uint64_t ComputeIdCode(const char* loginId);
    // The entry a login goes to: the one whose index is bits 24-31 of the IdCode's low half
    // modulo the number of entries, else the first. The list must not be empty.
    static std::size_t ChooseServer(const std::vector<ServerEntry>& list, std::uint64_t idCode);
    // Reads a server list image (u32 103, u16 count, entries); false when it is not valid or
    // holds no entry.
    static bool ParseServerList(SsiReader& reader, std::vector<ServerEntry>& out);

    std::uint32_t GetStatus() const { return m_dwStatus; }
    std::uint64_t GetIdCode() const { return m_IdCode; }
    const char* GetAccountName() const { return m_szAccountName; }
    const char* GetLoginId() const { return m_szLoginId; }
    const char* GetScreenName() const { return m_szScreenName; }
    int GetFriendInfo(std::uint64_t idCode, FriendInfo& out) const;
    // Sessions.
    void RegisterSession(SrvSession* session);
    void ForgetChatSession(SrvSession* session);
    void CopyFriends(std::vector<FriendInfo>& out) const;
    int InviteUser(std::uint64_t idCode, std::uint32_t key, std::uint32_t type, const char* address,
                   std::uint16_t port, std::uint8_t group);
    // Any thread: whether the IdCode is in the friend list.
    bool IsFriend(std::uint64_t idCode);
    // Called by the session host's thread when a friend's connection probe arrived.
    void SetConnAcceptFlag(std::uint64_t idCode, int flag);
    // Reads the bytes of a user data file (what a login reads from "PVDATA/<IdCode>.dat"): the
    // friend list they hold replaces the current one when they are a file of the logged-in user.
    // The version the file holds; 0 when it is refused.
    std::uint32_t LoadUserDataFile(std::span<const std::uint8_t> file, bool* loaded = nullptr);

    // The accept list keeps probes of users not (yet) in the friend list only this long and only
    // this many of them.
    static constexpr std::uint32_t kAcceptEntryMs = 60000;
    static constexpr std::size_t kAcceptListMax = 256;

private:
    // The fuzz harness of the server messages: it sets up a logged-in state and hands messages
    // to the handler as the server connection does.
    friend struct CPVClientFuzzAccess;

    struct Client {
        std::uint32_t pid;
        std::uint32_t mode;
        std::unique_ptr<plat::ProcessWatch> process;
    };
    struct NotifyEvent {
        std::uint32_t code = 0;
        std::int32_t size = 0;
        std::array<unsigned char, kInlineNotifySize> inlineData;
        std::unique_ptr<unsigned char[]> heapData;
        const unsigned char* Data() const { return heapData ? heapData.get() : inlineData.data(); }
    };
    struct Category {
        char szName[32];
        std::vector<FriendInfo> friends;
    };

    void CoreThread();
    void CoreLoop();
    void OnTimer();
    bool DispatchRequest();
    void HandleRequest(std::uint32_t code, unsigned char* record);
    bool DeliverNotifyEvents();
    bool FinishCallback();
    // How long the callback in flight may still wait for its clients (at least 1 ms).
    std::uint32_t CallbackTimeLeft() const;
    void CheckClientProcesses();
    void UpdateAttachedCount();
    void CloseBlock();

    void OnReqAttach(pvipc::ReqAttach& r);
    void OnReqDetach(pvipc::ReqDetach& r);
    void OnReqLogin(pvipc::LoginRequest& r);
    int OnReqLogout();
    void OnReqGetFriendList(pvipc::ReqFriendList& r);
    void OnReqNoteBox(pvipc::ReqNoteBox& r);
    void OnReqSetDownloadDir(pvipc::ReqDirectory& r);

    // Server connection and login.
    std::uint32_t LoadServerList(SsiReader* image);
    bool ConnectServer(const char* address, std::uint16_t port, const char* logFormat);
    void DestroyServerSocket();
    void SendToServer(NetMessage* message);
    // Handles the next network event; false when there was none.
    bool OnNetworkEvent();
    void OnSocketEvent(EventSocket* socket, int kind, int error) override;
    void OnIdle() override;
    void OnServerSocketEvent(EventSocket* socket, int kind, int error);
    void OnServerClosed(int error);
    void OnServerMessage(NetMessage* message);
    void SendLogin();
    void ForgetLoginSecrets();
    void DiscardUserData();
    std::string UserDataPath() const;

    // Sessions.
    int CreateSession(std::uint32_t type, std::uint64_t idCode, const pvipc::ReqCreateUpload* files = nullptr);
    void Route(FriendInfo& f, SrvSession* session, bool again);
    void OnSessionServer(NetMessage* message);
    void OnInvite(NetMessage* message);
    void HandleSessionRequest(std::uint32_t code, unsigned char* record);
    void SweepSessions();
    void CloseAllSessions();
    void AnnounceSessions();
    SrvSession* FindSession(std::uint32_t id, std::uint32_t type);
    bool OnSessionSocketEvent(EventSocket* socket, int kind, int error);
    // Host names looked up off the core thread: their answers, taken on each loop turn.
    void CollectLookups();
    void OnServerLookup(const std::vector<std::uint32_t>& addresses);

    // Connection checks and the accept list.
    struct AcceptEntry {
        std::uint64_t idCode;
        std::uint32_t tick;
    };
    void StartCheck(FriendInfo& f, bool local);
    void OnCheckEvent(EventSocket* socket, int kind, int error);
    void DestroyCheck(EventSocket* socket);
    void DestroyAllChecks(const char* logFormat);
    void ProcessAcceptList();

    // Friends, categories and notes.
    std::uint32_t LoadUserData(SsiReader* image, bool* loaded = nullptr);
    bool Online() const { return m_dwStatus != kStatusOffline; }
    bool Connected() const { return Online() && m_pServerSocket != nullptr; }
    FriendInfo* FindFirstFriend(std::uint64_t idCode);
    void OnFriendState(NetMessage* message);
    void OnNoteList(NetMessage* message);
    void OnReqChangeMyInfo(const pvipc::ReqChangeMyInfo& r);
    int OnReqCategory(std::uint32_t code, unsigned char* record);
    int OnReqUserChange(std::uint32_t code, unsigned char* record);
    int OnReqAddNewFriend(const pvipc::ReqAddNewFriend& r);
    void OnReqConfirmAddFriend(const pvipc::ReqConfirmAddFriend& r);
    int OnReqSendNote(pvipc::ReqSendNote& r);

    std::string m_Domain;
    std::unique_ptr<plat::Event> m_pCallbackEvent, m_pReplyEvent, m_pRequestEvent, m_pNetworkEvent;
    std::unique_ptr<plat::SharedMemory> m_pMapping;
    std::unique_ptr<plat::CrossProcessLock> m_pInstanceLock;
    void* m_pBlock = nullptr;
    std::thread m_CoreThread;
    bool m_bInitialised = false;
    std::atomic<bool> m_bRunning{false};
    bool m_bNeverAttached = true;
    std::vector<Client> m_Clients;

    std::deque<NotifyEvent> m_NotifyQueue;
    std::uint32_t m_dwNotifySequence = 0;
    bool m_bCallbackInFlight = false;
    std::thread::id m_CoreThreadId;
    std::uint32_t m_dwCallbackStart = 0;
    // Set when a callback timed out: the number of attached clients then (0: none stalled) and
    // how many priority clients had not taken it.
    std::uint32_t m_dwStalledAttached = 0;
    std::uint32_t m_dwStalledPriority = 0;
    CSLock m_AcceptListLock;
    CSLock m_NotifyQueueLock;
    CSLock m_GlobalLock;
    CSLock m_CallbackLock;

    std::uint32_t m_dwLastSecondTick = 0;
    std::uint32_t m_dwTicks = 0;
    std::uint32_t m_dwBusySince = 0;

    // Server connection and own user.
    EventSocket* m_pServerSocket = nullptr;
    // How long a connect waits for its server name's answer before it goes on without it.
    static constexpr std::uint32_t kQuickLookupMs = 250;
    std::uint64_t m_ServerLookup = 0;  // the server's name being looked up (its ticket), 0: none
    std::uint16_t m_wLookupPort = 0;
    bool m_bSwitchPending = false;
    bool m_bLogoutRequested = false;
    std::vector<ServerEntry> m_ServerList;
    char m_szServerAddress[20] = {};
    std::uint16_t m_wServerPort = 0;
    std::uint32_t m_dwServerListResult = 0;
    std::uint32_t m_dwSessionServerAddress = 0;
    std::uint16_t m_wSessionServerPort = 0;
    std::uint32_t m_dwSessionKeyCounter = 0;
    char m_szPassword[32] = {};
    char m_szReportedScreenName[64] = {};
    char m_szReportedPosition[256] = {};
    // The user data image as it arrives in chunks: bounded, and discarded when a transfer is cut.
    std::vector<std::uint8_t> m_UserData;
    std::uint32_t m_dwNextChunk = 0;
    std::uint32_t m_dwLoginKind = 0;
    std::vector<EventSocket*> m_CheckConnections;
    std::uint32_t m_dwNextCheckId = 0;
    std::deque<AcceptEntry> m_AcceptList;
    std::map<std::uint32_t, SrvSession*> m_Sessions;
    // The friends' IdCodes for other threads, renewed with every change of the friend list.
    std::mutex m_FriendIdLock;
    std::vector<std::uint64_t> m_FriendIds;
    void UpdateFriendIds();
    std::uint32_t m_dwNextSessionId = 1000;
    std::int32_t m_nLoginOption = 0;
    std::uint32_t m_dwStatus = kStatusOffline;
    std::uint32_t m_dwRequestedStatus = kStatusOffline;
    std::uint64_t m_IdCode = 0;
    char m_szAccountName[64] = {};
    char m_szLoginId[64] = {};
    char m_szScreenName[64] = {};
    char m_szPosition[256] = {};

    std::list<Category> m_Categories;
    std::deque<CustomMessageData> m_ServerMessages;
    std::deque<CustomAddFriendConfirmData> m_AddFriendRequests;
    std::vector<NoteInfo> m_NoteBoxes[2];
    std::uint32_t m_dwNoteBoxFlags = 0;
    char m_szDownloadDir[256] = {};
};

CPVClient* GetPVClient();

// "-domain:<name>" anywhere in the (lower-cased) command line; "default" without it.
std::string ParseDomainArg(const char* commandLine);
