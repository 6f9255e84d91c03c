#include "CPVClient.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "EventSocket.h"
#include "HostLookup.h"
#include "NetMessages.h"
#include "SessionHost.h"
#include "SrvSession.h"
#include "SocketManager.h"
#include "SsiStream.h"
#include "TextUtil.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/ipc.h"
#include "plat/procwatch.h"
#include "plat/process.h"
#include "plat/thread.h"

std::atomic<bool> g_bProcessRunning{false};

void CoreLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string text = "PVCOSrv: ";
    text += line;
    text += '\n';
    plat::DebugOutput(text);
}

std::string ParseDomainArg(const char* commandLine) {
    char buffer[256] = {};
    SafeStrCopy(buffer, commandLine ? commandLine : "", sizeof buffer);
    for (char* p = buffer; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const char* at = std::strstr(buffer, "-domain:");
    if (!at) return pvipc::kDefaultDomain;
    at += std::strlen("-domain:");
    const char* end = at;
    while (*end && *end != ' ' && *end != '\t') ++end;
    return std::string(at, end);
}

CPVClient* GetPVClient() {
    static CPVClient client;
    return &client;
}

CPVClient::CPVClient()
    : m_AcceptListLock(CSLock::kDefaultSpinCount),
      m_NotifyQueueLock(CSLock::kDefaultSpinCount),
      m_GlobalLock(pvipc::kGlobalLockName, CSLock::kDefaultSpinCount, false),
      m_CallbackLock(pvipc::kCallbackLockName, CSLock::kDefaultSpinCount, false) {
    std::error_code ec;
    SafeStrCopy(m_szDownloadDir, std::filesystem::current_path(ec).string().c_str(), sizeof m_szDownloadDir);
    // The core's data folder usually exists already.
    std::filesystem::create_directory("PVDATA", ec);
}

CPVClient::~CPVClient() {
    m_bRunning = false;
    if (m_CoreThread.joinable()) m_CoreThread.join();
}

int CPVClient::Init(const char* domain) {
    CoreLog("PVCOServer Init : Domain = %s", domain ? domain : "");
    if (m_bInitialised) return 1;
    m_bInitialised = true;
    char copy[256];
    SafeStrCopy(copy, domain ? domain : "", sizeof copy);
    m_Domain = copy;
    m_bRunning = true;
    try {
        m_CoreThread = std::thread([this] { CoreThread(); });
    } catch (const std::system_error& e) {
        char text[256];
        std::snprintf(text, sizeof text, "Cannot Initilized Talvera Messenger! (Error Code=%d)", e.code().value());
        CoreLog("%s", text);
        std::fprintf(stderr, "Talvera Messenger Error!: %s\n", text);
        m_bRunning = false;
        m_bInitialised = false;
        return 0;
    }
    return 1;
}

void CPVClient::Join() {
    if (m_CoreThread.joinable()) m_CoreThread.join();
}

void CPVClient::CoreThread() {
    if (!GetSessionHost().Start()) CoreLog("Session host not started");
    CoreLog("Thread Start!");
    CoreLoop();
    CoreLog("Thread End!");
    GetSessionHost().Stop();
    g_bProcessRunning = false;
}

void CPVClient::CoreLoop() {
    using namespace pvipc;
    // One core per domain: the instance lock stays with the core that runs, and passes to the
    // next one only when that core has ended (or died).
    m_pInstanceLock = plat::CrossProcessLock::OpenNamed(InstanceLockName(m_Domain));
    // A core that is just ending by the exit rule still holds it for a moment.
    bool owner = false;
    for (std::uint32_t waited = 0; m_pInstanceLock && !owner; waited += kInstanceRetryMs) {
        owner = m_pInstanceLock->TryLock();
        if (owner || waited >= kInstanceWaitMs) break;
        plat::Sleep(kInstanceRetryMs);
    }
    if (!owner) {
        CoreLog("Another core serves domain %s", m_Domain.c_str());
        m_pInstanceLock.reset();
        return;
    }
    m_pCallbackEvent = plat::Event::OpenNamed(CallbackEventName(m_Domain), true, false);
    m_pReplyEvent = plat::Event::OpenNamed(ReplyEventName(m_Domain), false, false);
    m_pRequestEvent = plat::Event::OpenNamed(RequestEventName(m_Domain), false, false);
    m_pNetworkEvent = plat::Event::CreateUnnamed(false, false);
    m_pMapping = plat::SharedMemory::Open(BlockName(m_Domain), kBlockSize);
    if (!m_pCallbackEvent || !m_pReplyEvent || !m_pRequestEvent || !m_pNetworkEvent || !m_pMapping ||
        m_pMapping->size() < kBlockSize) {
        CoreLog("Cannot create the shared objects of domain %s (Error Code=%u)", m_Domain.c_str(),
                plat::LastErrorCode());
        CloseBlock();
        return;
    }
    // Objects left behind by a core that died start over: its clients have to attach anew.
    m_pCallbackEvent->Reset();
    m_pReplyEvent->Reset();
    m_pRequestEvent->Reset();
    m_pBlock = m_pMapping->data();
    std::memset(m_pBlock, 0, kBlockSize);
    Word(m_pBlock, kSizeOffset).store(kBlockSize);
    Word(m_pBlock, kCorePidOffset).store(plat::CurrentProcessId());
    Word(m_pBlock, kReadyOffset).store(1, std::memory_order_release);
    m_dwLastSecondTick = plat::TickCount();
    m_CoreThreadId = std::this_thread::get_id();
    Hold();
    GetSocketManager().SetDefaultConsumer(m_pNetworkEvent.get());
    GetSocketManager().SetDirectConsumer(m_pNetworkEvent.get(), this);
    host_lookup::SetWakeEvent(m_pNetworkEvent.get());

    // The client that ends a callback sets the request event as well as the reply event (which
    // the core does not wait on: it wakes clients waiting for their answers): while a callback is
    // out the core sleeps until then or until its time is up.
    plat::Event* waits[2] = {m_pRequestEvent.get(), m_pNetworkEvent.get()};
    bool deferred = false;
    while (m_bRunning) {
        // Between two turns the network thread may handle the core's socket events itself.
        Release();
        GetSocketManager().RunDeferred();
        const std::uint32_t wait =
            m_bCallbackInFlight ? std::min(CallbackTimeLeft(), kLoopWaitMs) : deferred ? kDeferredDeliveryWaitMs : kLoopWaitMs;
        const int which = plat::WaitAny(waits, wait);
        Hold();
        if (!m_bRunning) break;
        OnTimer();
        if (!m_bRunning) break;
        // A posted request is taken even when its event was consumed by an earlier turn.
        DispatchRequest();
        CollectLookups();
        // The network events that are waiting are taken in one turn (a bounded number, so
        // requests and callbacks keep their turn), each delivered once as before.
        if (which == 1)
            for (int i = 0; i < kNetworkBatch && m_bRunning && OnNetworkEvent(); ++i) {
            }
        deferred = !DeliverNotifyEvents();
        RunIdleWork();
    }
    CloseBlock();
    Release();
}

void CPVClient::CloseBlock() {
    GetSocketManager().SetDirectConsumer(m_pNetworkEvent.get(), nullptr);
    GetSocketManager().SetDefaultConsumer(nullptr);
    host_lookup::SetWakeEvent(nullptr);
    for (auto& [id, session] : m_Sessions) delete session;
    m_Sessions.clear();
    DestroyAllChecks("Remove CheckConnection (%08X)");
    DestroyServerSocket();
    m_pCallbackEvent.reset();
    m_pReplyEvent.reset();
    m_pBlock = nullptr;
    m_pMapping.reset();
    m_pRequestEvent.reset();
    m_pNetworkEvent.reset();
    for (auto& c : m_Clients) c.process.reset();
    m_Clients.clear();
    if (m_pInstanceLock) {
        m_pInstanceLock->Unlock();
        m_pInstanceLock.reset();
    }
}

void CPVClient::OnTimer() {
    const std::uint32_t now = plat::TickCount();
    if (now - m_dwLastSecondTick > 1000) {
        ++m_dwTicks;
        // Hellos keep a server connection alive; without one the count simply runs on.
        if (m_pServerSocket && m_dwStatus != kStatusOffline && m_dwTicks >= kHelloTicks) {
            CoreLog("Send Hello Packet!");
            NetMessageRef hello(new HelloPacket);
            SendToServer(hello.get());
            m_dwTicks = 0;
        }
        m_dwLastSecondTick = now;
        CheckClientProcesses();
        if (!m_bNeverAttached && pvipc::Word(m_pBlock, pvipc::kAttachedOffset).load() == 0) {
            if (m_dwStatus == kStatusOffline && !m_ServerLookup) {
                CoreLog("No client left: the core ends");
                pvipc::Word(m_pBlock, pvipc::kReadyOffset).store(0, std::memory_order_release);
                m_bRunning = false;
            } else {
                OnReqLogout();
            }
        }
    }
    SweepSessions();
    ProcessAcceptList();
}

void CPVClient::UpdateAttachedCount() {
    pvipc::Word(m_pBlock, pvipc::kAttachedOffset).store(static_cast<std::uint32_t>(m_Clients.size()));
}

void CPVClient::CheckClientProcesses() {
    std::erase_if(m_Clients, [](Client& c) {
        if (c.process && c.process->HasExited()) {
            CoreLog("Client %u has ended", c.pid);
            return true;
        }
        return false;
    });
    UpdateAttachedCount();
}

// ---------------------------------------------------------------------------------------------
// Requests.

bool CPVClient::DispatchRequest() {
    using namespace pvipc;
    auto flag = Word(m_pBlock, kRequestFlagOffset);
    std::uint32_t word = flag.load(std::memory_order_acquire);
    if (RequestState(word) != kRequestPosted) return false;
    const std::uint32_t sequence = RequestSequence(word);
    if (!flag.compare_exchange_strong(word, RequestWord(sequence, kRequestTaken), std::memory_order_acquire))
        return false;
    const std::uint32_t code = Word(m_pBlock, kRequestCodeOffset).load();
    CoreLog("Accept Request! (%u)", code);
    HandleRequest(code, RequestRecord(m_pBlock));
    CoreLog("Reply Event!");
    std::uint32_t taken = RequestWord(sequence, kRequestTaken);
    if (!flag.compare_exchange_strong(taken, RequestWord(sequence, kRequestAnswered), std::memory_order_release)) {
        // The client gave up waiting: nobody reads this answer, the word is free for the next one.
        CoreLog("Request %u answered after its client gave up", code);
        if (code == kReqLogin) std::memset(RequestRecord(m_pBlock), 0, sizeof(LoginRequest));
        flag.store(RequestWord(sequence, kRequestIdle), std::memory_order_release);
    }
    m_pReplyEvent->Set();
    return true;
}

namespace {

template <typename T>
T& As(unsigned char* record) {
    return *reinterpret_cast<T*>(record);
}

}  // namespace

void CPVClient::HandleRequest(std::uint32_t code, unsigned char* rec) {
    using namespace pvipc;
    switch (code) {
    case kReqAttach: OnReqAttach(As<ReqAttach>(rec)); break;
    case kReqDetach: OnReqDetach(As<ReqDetach>(rec)); break;
    case kReqLogin: {
        LoginRequest copy;
        std::memcpy(&copy, rec, sizeof copy);
        MaskLoginRecord(&copy);
        OnReqLogin(copy);
        // The client needs only the result back; the password does not stay in the block.
        std::memset(copy.szPassword, 0, sizeof copy.szPassword);
        MaskLoginRecord(&copy);
        std::memcpy(rec, &copy, sizeof copy);
        break;
    }
    case kReqLogout: As<ReqResultOnly>(rec).nResult = OnReqLogout(); break;
    case kReqAddNewFriend: As<ReqAddNewFriend>(rec).nResult = OnReqAddNewFriend(As<ReqAddNewFriend>(rec)); break;
    case kReqConfirmAddFriend: OnReqConfirmAddFriend(As<ReqConfirmAddFriend>(rec)); break;
    case kReqChangeMyInfo: OnReqChangeMyInfo(As<ReqChangeMyInfo>(rec)); break;
    case kReqAddCategory: As<ReqCategory>(rec).nResult = OnReqCategory(code, rec); break;
    case kReqDeleteCategory: As<ReqCategory>(rec).nResult = OnReqCategory(code, rec); break;
    case kReqRenameCategory: As<ReqRenameCategory>(rec).nResult = OnReqCategory(code, rec); break;
    case kReqMoveUser: As<ReqMoveUser>(rec).nResult = OnReqUserChange(code, rec); break;
    case kReqBlockUser:
    case kReqDeleteUser: As<ReqUserValue>(rec).nResult = OnReqUserChange(code, rec); break;
    case kReqChangeAlias: As<ReqChangeAlias>(rec).nResult = OnReqUserChange(code, rec); break;
    case kReqCreateChat: As<ReqCreateSession>(rec).nResult = CreateSession(PVSESSION_CHAT, As<ReqCreateSession>(rec).idCode); break;
    case kReqCreateWB: As<ReqCreateSession>(rec).nResult = CreateSession(PVSESSION_WHITEBOARD, As<ReqCreateSession>(rec).idCode); break;
    case kReqCreateUpload: {
        auto& r = As<ReqCreateUpload>(rec);
        r.nResult = CreateSession(PVSESSION_UPLOAD, r.idCode, &r);
        break;
    }
    case kReqGetServerMessage: {
        auto& r = As<ReqServerMessage>(rec);
        r.nResult = 0;
        if (!m_ServerMessages.empty()) {
            r.data = m_ServerMessages.front();
            m_ServerMessages.pop_front();
            r.nResult = 1;
        }
        break;
    }
    case kReqGetAddFriendConfirm: {
        auto& r = As<ReqAddFriendConfirm>(rec);
        r.nResult = 0;
        if (!m_AddFriendRequests.empty()) {
            r.data = m_AddFriendRequests.front();
            m_AddFriendRequests.pop_front();
            r.nResult = 1;
        }
        break;
    }
    case kReqGetFriendList: OnReqGetFriendList(As<ReqFriendList>(rec)); break;
    case kReqGetFriendInfo: {
        auto& r = As<ReqFriendInfo>(rec);
        r.nResult = GetFriendInfo(r.idCode, r.info);
        break;
    }
    case kReqGetMyInfo: {
        auto& r = As<MyInfo>(rec);
        r.idCode = m_IdCode;
        r.dwStatus = m_dwStatus;
        CopyField(r.szScreenName, m_szScreenName, sizeof m_szScreenName);
        CopyField(r.szPosition, m_szPosition, sizeof m_szPosition);
        r.nResult = 1;
        break;
    }
    case kReqSetDownloadDir: OnReqSetDownloadDir(As<ReqDirectory>(rec)); break;
    case kReqGetDownloadDir: {
        auto& r = As<ReqDirectory>(rec);
        CopyField(r.szPath, m_szDownloadDir, sizeof m_szDownloadDir);
        r.nResult = 1;
        break;
    }
    case kReqSendNote: As<ReqSendNote>(rec).nResult = OnReqSendNote(As<ReqSendNote>(rec)); break;
    case kReqGetNoteBox: OnReqNoteBox(As<ReqNoteBox>(rec)); break;
    case kReqSessionWantClose:
    case kReqSessionInvite:
    case kReqSessionCandidates:
    case kReqSessionMembers:
    case kReqSessionInfo:
    case kReqChatSend:
    case kReqWhiteBoardSend:
    case kReqUploadSendFile:
    case kReqDownloadSetDir:
    case kReqDownloadGetDir:
    case kReqUploadSendAgain:
    case kReqUploadCancel:
    case kReqUploadRemove:
    case kReqDownloadGetFile:
    case kReqDownloadCancel:
    case kReqDownloadRemove: HandleSessionRequest(code, rec); break;
    default: break;  // an unknown code has no handler; the reply still goes out
    }
}

void CPVClient::OnReqAttach(pvipc::ReqAttach& r) {
    if (auto process = plat::ProcessWatch::Open(static_cast<std::int32_t>(r.pid))) {
        m_Clients.push_back(Client{r.pid, r.mode == 2 ? 2u : 1u, std::move(process)});
        UpdateAttachedCount();
        CoreLog("Client %u attached (mode %u)", r.pid, r.mode);
    }
    // Every open session announces itself again (callback 308), so a newly attached client
    // learns them.
    AnnounceSessions();
    m_bNeverAttached = false;
}

void CPVClient::OnReqDetach(pvipc::ReqDetach& r) {
    auto it = std::find_if(m_Clients.begin(), m_Clients.end(), [&](const Client& c) { return c.pid == r.pid; });
    if (it == m_Clients.end()) return;
    m_Clients.erase(it);
    UpdateAttachedCount();
    // A login whose server name is still being looked up ends with the last client as well.
    if (m_Clients.empty() && (m_dwStatus != kStatusOffline || m_ServerLookup)) OnReqLogout();
}

void CPVClient::OnReqGetFriendList(pvipc::ReqFriendList& r) {
    SsiWriter w;
    w.WriteWord(static_cast<std::uint16_t>(m_Categories.size()));
    for (const auto& c : m_Categories) {
        char16_t name[33];
        AnsiToWide(name, c.szName, 33);
        w.WriteString(name);
        w.WriteWord(static_cast<std::uint16_t>(c.friends.size()));
        for (const auto& f : c.friends) w.WriteBlob(&f, sizeof f);
    }
    r.nResult = 0;
    if (!w.Finish(true, false, false) || w.ImageSize() > pvipc::kFriendListImageMax) return;
    std::memcpy(r.image, w.ImageData(), w.ImageSize());
    r.nResult = 1;
}

int CPVClient::GetFriendInfo(std::uint64_t idCode, FriendInfo& out) const {
    for (const auto& c : m_Categories)
        for (const auto& f : c.friends)
            if (f.idCode == idCode) {
                out = f;
                return 1;
            }
    return 0;
}

void CPVClient::OnReqNoteBox(pvipc::ReqNoteBox& r) {
    r.dwCount = 0;
    r.nResult = 0;
    if (r.dwBox > 1) return;
    const auto& box = m_NoteBoxes[r.dwBox];
    if (r.nSelector == -1) {
        if (!(m_dwNoteBoxFlags & (1u << r.dwBox))) return;
        const std::size_t n = std::min<std::size_t>(box.size(), pvipc::kNoteBoxCapacity);
        std::copy_n(box.begin(), n, r.notes);
        r.dwCount = static_cast<std::uint32_t>(n);
        r.nResult = 1;
        return;
    }
    for (const auto& note : box)
        if (note.dwNumber == static_cast<std::uint32_t>(r.nSelector)) {
            r.notes[0] = note;
            r.dwCount = 1;
            r.nResult = 1;
            return;
        }
}

void CPVClient::OnReqSetDownloadDir(pvipc::ReqDirectory& r) {
    char path[256];
    pvipc::CopyField(path, r.szPath, sizeof r.szPath);
    r.nResult = 0;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path[0] ? path : ".", ec);
    if (ec || absolute.string().size() > 255 || !std::filesystem::is_directory(absolute, ec)) return;
    SafeStrCopy(m_szDownloadDir, absolute.string().c_str(), sizeof m_szDownloadDir);
    r.nResult = 1;
}

// ---------------------------------------------------------------------------------------------
// Callbacks.

int CPVClient::QueueNotifyEvent(std::uint32_t code, const void* data, std::int32_t size) {
    if (size < 0 || static_cast<std::uint32_t>(size) > pvipc::kCallbackDataMax) {
        CoreLog("Wrong Notify Event! (%u:%d)", code, size);
        return 0;
    }
    NotifyEvent e;
    e.code = code;
    e.size = size;
    unsigned char* dst = e.inlineData.data();
    if (static_cast<std::uint32_t>(size) > kInlineNotifySize) {
        e.heapData.reset(new (std::nothrow) unsigned char[size]);
        if (!e.heapData) return 0;
        dst = e.heapData.get();
    }
    if (size && data) std::memcpy(dst, data, size);
    else if (size) std::memset(dst, 0, size);
    for (CSLockScope s(m_NotifyQueueLock); s.Active(); s.Done()) {
        m_NotifyQueue.push_back(std::move(e));
        CoreLog("Notify Event! (%u)", code);
        return 1;
    }
    return 0;
}

bool CPVClient::HasNotifyEvents() {
    for (CSLockScope s(m_NotifyQueueLock); s.Active(); s.Done()) return !m_NotifyQueue.empty();
    return false;
}

void CPVClient::QueueNotifyValue(std::uint32_t code, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t v[2] = {a, b};
    QueueNotifyEvent(code, v, sizeof v);
}

void CPVClient::NotifyMyInfo() {
    pvipc::MyInfo info{};
    info.idCode = m_IdCode;
    info.dwStatus = m_dwStatus;
    pvipc::CopyField(info.szScreenName, m_szScreenName, sizeof m_szScreenName);
    pvipc::CopyField(info.szPosition, m_szPosition, sizeof m_szPosition);
    QueueNotifyEvent(pvipc::kCbMyInfoChanged, &info, sizeof info);
}

// Writes the next queued callback into the block when none is in flight and finishes the one in
// flight once every client has taken it (or its time ran out). The core never waits for a client
// here: requests are answered while a callback is out. Returns false when the loop should look
// again soon (a callback is in flight, or the global lock was held by a client's request).
bool CPVClient::DeliverNotifyEvents() {
    using namespace pvipc;
    bool delivered = true;
    for (CSLockScope q(m_NotifyQueueLock); q.Active(); q.Done()) {
        if (m_bCallbackInFlight && !FinishCallback()) {
            delivered = false;
            break;
        }
        if (m_NotifyQueue.empty()) break;
        // Waiting for the lock here could leave a client's request unanswered while the client
        // holds it: the core never blocks on it. A lock that visibly has a holder, or a request
        // in flight, is not even tried (a try spins for a while before it gives up).
        // A holder that died leaves its mark in the record until the next taker: after a
        // while the lock is tried anyway.
        const CSLockRecord* record = m_GlobalLock.Record();
        const bool busy = (record && record->dwOwner != 0) || RequestState(Word(m_pBlock, kRequestFlagOffset).load()) != kRequestIdle;
        const std::uint32_t now = plat::TickCount();
        if (!busy) m_dwBusySince = now;
        if (busy && now - m_dwBusySince < kBusyRetryMs) {
            delivered = false;
            break;
        }
        m_dwBusySince = now;
        // The lock is held only while the callback is written, never while it waits for its
        // clients.
        CSLockTryScope g(m_GlobalLock);
        if (!g.Active()) {
            delivered = false;
            break;
        }
        while (!m_NotifyQueue.empty() && !m_bCallbackInFlight) {
            const std::uint32_t attached = Word(m_pBlock, kAttachedOffset).load();
            if (attached == 0) {
                m_NotifyQueue.clear();
                break;
            }
            NotifyEvent& e = m_NotifyQueue.front();
            if (e.size < 0 || static_cast<std::uint32_t>(e.size) > kCallbackDataMax) {
                CoreLog("Wrong Notify Event - %u : size = %d", e.code, e.size);
                m_NotifyQueue.pop_front();
                continue;
            }
            CoreLog("Send Notify Event - %u, %d", e.code, e.size);
            if (m_dwStalledAttached != attached) m_dwStalledAttached = 0;
            std::uint32_t priority = 0;
            for (const auto& c : m_Clients) priority += c.mode == 2 ? 1 : 0;
            priority = std::min(priority, attached);
            // A priority client that let a callback time out is not waited for by the others.
            if (m_dwStalledAttached) priority -= std::min(priority, m_dwStalledPriority);
            std::memcpy(CallbackData(m_pBlock), e.Data(), e.size);
            Word(m_pBlock, kConsumersLeftOffset).store(attached);
            Word(m_pBlock, kPriorityLeftOffset).store(priority);
            Word(m_pBlock, kCallbackSequenceOffset).store(m_dwNotifySequence++);
            Word(m_pBlock, kCallbackCodeOffset).store(e.code);
            Word(m_pBlock, kCallbackPendingOffset).store(1, std::memory_order_release);
            m_pCallbackEvent->Set();
            m_bCallbackInFlight = true;
            m_dwCallbackStart = plat::TickCount();
            m_NotifyQueue.pop_front();
            delivered = false;
        }
    }
    return delivered;
}

std::uint32_t CPVClient::CallbackTimeLeft() const {
    const std::uint32_t limit = m_dwStalledAttached ? kStalledReplyMs : pvipc::kReplyTimeoutMs;
    const std::uint32_t elapsed = plat::TickCount() - m_dwCallbackStart;
    return elapsed >= limit ? 1 : limit - elapsed;
}

// The callback in flight counts as done when the last consumer has cleared the pending word (the
// reply event also carries request answers, so the word decides). A client that lets it wait
// kReplyTimeoutMs is no longer waited for that long: until every client takes a callback again,
// or the set of clients changes, each one gets kStalledReplyMs. A client stopped that way misses
// what was delivered meanwhile and takes part again once it runs.
bool CPVClient::FinishCallback() {
    using namespace pvipc;
    const std::uint32_t elapsed = plat::TickCount() - m_dwCallbackStart;
    bool timedOut = false;
    if (Word(m_pBlock, kCallbackPendingOffset).load(std::memory_order_acquire) == 0) {
        m_dwStalledAttached = 0;
    } else {
        if (elapsed < (m_dwStalledAttached ? kStalledReplyMs : kReplyTimeoutMs)) return false;
        // No client may still be reading this callback when the next one is written.
        for (CSLockScope c(m_CallbackLock); c.Active(); c.Done()) {
            if (!m_dwStalledAttached) {
                m_dwStalledAttached = Word(m_pBlock, kConsumersLeftOffset).load() ? Word(m_pBlock, kAttachedOffset).load() : 0;
                m_dwStalledPriority = Word(m_pBlock, kPriorityLeftOffset).load();
            }
            Word(m_pBlock, kCallbackPendingOffset).store(0, std::memory_order_release);
        }
        timedOut = true;
    }
    m_pCallbackEvent->Reset();
    m_bCallbackInFlight = false;
    CoreLog("Send Event Complete! (Elapsed Time %u)", elapsed);
    // A client that died while a callback was pending is dropped here.
    if (timedOut) CheckClientProcesses();
    return true;
}
