// PVCOClientManager: the one object of the client library in a host process. It finds or
// starts the messenger core of a domain, maps the core's shared block, turns each exported call
// into a numbered request, keeps caches of the own information and the friend list, and runs
// the callback thread that turns the core's callbacks into notices for the host.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CSLock.h"
#include "IpcBlock.h"
#include "pvco.h"

namespace plat {
class Event;
class SharedMemory;
class ProcessWatch;
}  // namespace plat

class PVSession;

class PVCOClientManagerBase {
public:
    virtual ~PVCOClientManagerBase() = default;
};

class PVCOClientManager : public PVCOClientManagerBase {
public:
    static constexpr std::uint32_t kStatusOffline = 5;
    static constexpr std::uint32_t kRingSize = 1024;
    static constexpr int kAttachRounds = 6;
    static constexpr std::uint32_t kCoreStartWaitMs = 5000;
    static constexpr std::uint32_t kCallbackWaitMs = 200;
    static constexpr std::uint32_t kConsumerPollMs = 100;
    static constexpr std::uint32_t kThreadStopWaitMs = 10000;
    static constexpr std::uint32_t kBusyRetryMs = 1000;

    PVCOClientManager();
    ~PVCOClientManager() override;

    void Init(unsigned mode, const char* domain);
    void Terminate();
    void RegisterCallbackMessage(plat::WindowHandle window, unsigned message);
    // 1 when the core answered (the answer is in `record`), 0 otherwise (record unchanged).
    // `whenAnswered` runs once the answer is in, while the global lock is still held (no callback can
    // be written meanwhile).
    int SendRequest(std::uint32_t code, void* record, std::size_t size, const std::function<void()>& whenAnswered = {});

    bool IsAttached() const { return m_bAttached.load(); }
    unsigned Mode() const { return m_nMode.load(); }

    // Request wrappers.
    int Login(const char* accountName, const char* loginId, const char* password, unsigned kind, int option);
    int Logout();
    int AddNewFriend(const char* loginId, const char* category, const char* message);
    void ConfirmAddFriend(const char* loginId, int accept, const char* category);
    void ChangeMyInfo(const char* screenName, const char* position, unsigned status);
    int AddNewCategory(const char* name);
    int ChangeCategoryName(const char* oldName, const char* newName);
    int DeleteCategory(const char* name);
    int MoveUserCategory(std::uint64_t idCode, const char* from, const char* to);
    int BlockUser(std::uint64_t idCode, int value);
    int DeleteUser(std::uint64_t idCode, int value);
    int ChangeUserAlias(std::uint64_t idCode, const char* alias);
    int CreateChatSession(std::uint64_t idCode);
    int CreateFileUploadSession(std::uint64_t idCode, unsigned count, const char* paths);
    int CreateWBSession(std::uint64_t idCode);
    int GetServerMessage(CustomMessageData* out);
    int GetAddFriendConfirmMessage(CustomAddFriendConfirmData* out);
    int GetDownloadDir(char* out);
    int SetDownloadDir(const char* path);
    int SendNoteMsg(NoteInfo& note);
    int GetNoteBox(unsigned box, NoteInfo* out, unsigned& count, unsigned index);

    int FetchMyInfo();
    int FetchFriendList();
    // The cached friend list packed for PVCOGetFriendList (never more than the buffer size).
    std::size_t GetFriendList(unsigned char* out);
    int GetFriendInfo(std::uint64_t idCode, FriendInfo& out);
    int GetMyScreenName(char* out);
    int GetMyPosition(char* out);
    int GetMyStatus() const;
    std::uint64_t GetMyIdCode() const;
    std::uint64_t GetIdCodeFromIdx(unsigned index);

    void SetFriendSessionId(unsigned sessionId, std::uint64_t idCode, unsigned type);
    bool RemovePendingChat(std::uint64_t idCode);

    // Local session objects (by id, of the given type or any type for 0). Fetching asks the core
    // for a session the library does not know yet (request 105).
    std::shared_ptr<PVSession> FindSession(unsigned id, unsigned type);
    std::shared_ptr<PVSession> FetchSession(unsigned id, unsigned type);
    std::shared_ptr<PVSession> CreateSessionObject(unsigned id, const pvipc::SessionData& data);
    unsigned LoginKind() const { return m_dwLoginKind.load(); }

    void PostClientNotice(unsigned code, plat::LParam lparam);

private:
    // The fuzz harness of the callback records: it hands the reader a block of its own.
    friend struct PVCOClientManagerFuzzAccess;
    // The session objects' tests: a client's mode and login kind without a core.
    friend struct PVCOClientManagerTestAccess;

    struct Category {
        char szName[32];
        std::vector<FriendInfo> friends;
    };

    bool AttachToCore(const char* domain);
    bool CoreIsServing();
    void CloseCoreObjects();
    void DetachFromCore();
    void CallbackThread();
    int DispatchCallback();
    // Counts this client off the callback in the block; the last one ends the callback.
    int CountOff();
    int HandleCallback(std::uint32_t code);
    void AttachFailed(const char* format);

    int OnLoginResult();
    int OnLoggedOut();
    int OnMyInfoChanged();
    int OnFriendChanged();
    int OnAddFriendConfirmArrived();
    int OnServerMessageArrived();
    int OnNoteArrived();
    int OnSessionCallback(std::uint32_t code);

    std::string m_Domain;
    std::unique_ptr<plat::SharedMemory> m_pMapping;
    CSLock m_GlobalLock;
    CSLock m_CallbackLock;
    std::unique_ptr<plat::Event> m_pRequestEvent, m_pReplyEvent, m_pCallbackEvent;
    std::unique_ptr<plat::ProcessWatch> m_pCoreProcess;
    void* m_pBlock = nullptr;
    std::atomic<plat::WindowHandle> m_NoticeWindow{0};
    std::atomic<unsigned> m_NoticeMessage{0};
    std::atomic<unsigned> m_nMode{0};
    std::atomic<unsigned> m_dwLoginKind{0};
    std::atomic<bool> m_bAttached{false};
    std::thread m_CallbackThread;
    CSLock m_DataLock;
    std::vector<std::uint64_t> m_PendingChats;
    std::int64_t m_nLastSequence = -1;
    std::array<std::uint64_t, kRingSize> m_Ring{};
    std::uint32_t m_dwRingCounter = 0;
    std::atomic<bool> m_bRefresh{false}, m_bAnnounceRefresh{false}, m_bLoginDeferred{false};
    std::atomic<std::uint32_t> m_dwDeferredLoginResult{0};
    std::atomic<std::uint64_t> m_MyIdCode{0};
    std::atomic<std::uint32_t> m_dwMyStatus{kStatusOffline};
    char m_szMyScreenName[64] = {};
    char m_szMyPosition[256] = {};
    std::list<Category> m_FriendList;
    std::mutex m_SessionLock;
    std::map<unsigned, std::shared_ptr<PVSession>> m_Sessions;
};

PVCOClientManager* GetPVCOClientManager();
