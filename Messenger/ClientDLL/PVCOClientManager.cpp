/*
 * Gives the host process its side of the core program: it finds or starts the core, attaches to
 * its shared block and named events, and sends host calls as request records that are answered in
 * place, one at a time under the global lock. A thread of its own takes the core's callbacks,
 * updates the cached friend list, own info and session objects, and posts notices to the host's
 * window. Init comes first; Terminate joins the thread before the block is released. The data lock
 * guards the cached lists and texts, the session lock the session map.
 */
#include "PVCOClientManager.h"

#include "PVSession.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "SsiStream.h"
#include "TextUtil.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/msg.h"
#include "plat/thread.h"
#include "plat/ipc.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/procwatch.h"

using namespace pvipc;

namespace {

// The core program lives beside the library.
constexpr char kCoreProgram[] = "PVCOSrv";
constexpr std::uint32_t kCoreStartPollMs = 50;
// Longest single wait for the reply event, so a core that exits without setting it is noticed
// after about this time.
constexpr std::uint32_t kReplyWaitSliceMs = 100;
// After this client has consumed a callback, it looks again this soon whether the core has ended
// it; while the same callback stays out (another client is slow or stopped) the wait doubles up
// to kConsumedPollMaxMs.
constexpr std::uint32_t kConsumedPollMs = 2;
// Starting at 2 ms, the waits run 2, 4, 8, 16, 25 and then stay at 25.
constexpr std::uint32_t kConsumedPollMaxMs = 25;

// The zeroed result field doubles as the failure value: SendRequest copies into the record only
// when an answer comes, so a wrapper whose request fails returns 0.
template <typename T>
T Zeroed() {
    T r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// A null source counts as an empty text, so the wrappers accept null for their text arguments.
void CopyText(char* dst, const char* src, std::size_t size) { SafeStrCopy(dst, src ? src : "", size); }

// The library's own symbol: the installation folder is where this code was loaded from.
void LibraryAnchor() {}

}  // namespace

// The instance is built on the first call, and its destructor runs Terminate, so a host that ends
// normally detaches even if it never calls Terminate itself.
PVCOClientManager* GetPVCOClientManager() {
    static PVCOClientManager manager;
    return &manager;
}

// The global and callback locks have names because they are shared with the other clients'
// processes; the data lock has none and guards this object's caches.
PVCOClientManager::PVCOClientManager()
    : m_GlobalLock(kGlobalLockName, CSLock::kDefaultSpinCount, false),
      m_CallbackLock(kCallbackLockName, CSLock::kDefaultSpinCount, false),
      m_DataLock(CSLock::kDefaultSpinCount) {}

PVCOClientManager::~PVCOClientManager() { Terminate(); }

// The compare-exchange lets one caller move the mode away from 0; a second Init, or one with mode
// 0, returns without effect. Each failing path of AttachToCore goes through AttachFailed, which
// puts the mode back to 0, so a failed Init can be repeated.
void PVCOClientManager::Init(unsigned mode, const char* domain) {
    unsigned expected = 0;
    if (mode == 0 || !m_nMode.compare_exchange_strong(expected, mode)) return;
    if (!AttachToCore(domain ? domain : kDefaultDomain)) {
        m_bAttached = false;
        return;
    }
    // Set before the thread starts, because the thread's loop runs while this flag is true and
    // would otherwise end at once.
    m_bAttached = true;
    m_CallbackThread = std::thread([this] { CallbackThread(); });
    // A core that was already running may be logged in by now, so the caches are filled here
    // instead of waiting for a login result.
    if (FetchMyInfo() && m_dwMyStatus.load() != kStatusOffline) FetchFriendList();
}

// The format takes one int, the last error code, which is read before any other call here can
// replace it. Clearing the mode makes SendRequest refuse further requests and opens the way for
// another Init.
void PVCOClientManager::AttachFailed(const char* format) {
    char text[256];
    std::snprintf(text, sizeof text, format, static_cast<int>(plat::LastErrorCode()));
    // A library has no window of its own to show this in; the host's error stream gets it.
    std::fprintf(stderr, "Error!: %s\n", text);
    m_nMode = 0;
    m_bAttached = false;
}

// A core is serving when its block has the expected size, its ready word is set and the process it
// names still runs. The process test rejects a block that outlived its core. The mapping opened
// here is closed on return and the members stay untouched; m_Domain must be set before the call.
bool PVCOClientManager::CoreIsServing() {
    auto mapping = plat::SharedMemory::Open(BlockName(m_Domain), kBlockSize);
    if (!mapping || mapping->size() < kBlockSize) return false;
    void* block = mapping->data();
    // The acquire read keeps the later read of the process id from moving ahead of the ready test.
    if (Word(block, kSizeOffset).load() != kBlockSize || Word(block, kReadyOffset).load(std::memory_order_acquire) == 0)
        return false;
    auto core = plat::ProcessWatch::Open(static_cast<std::int32_t>(Word(block, kCorePidOffset).load()));
    return core && !core->HasExited();
}

// Lower-cases the domain so that "Office" and "office" reach the same core, then makes up to
// kAttachRounds attempts. A round starts the core if none is serving, opens its objects and sends
// the attach request; if an object is missing or no answer comes, all are closed and the next
// round begins afresh. A core that cannot be started or does not come up in time ends the attempts
// at once.
bool PVCOClientManager::AttachToCore(const char* domain) {
    std::string name = domain;
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!IsValidDomain(name)) {
        plat::SetLastErrorCode(22);  // EINVAL: the domain cannot name the core's objects
        AttachFailed("PVCO Server Attach Error! (Error Code = %d)");
        return false;
    }
    m_Domain = name;
    for (int round = 0; round < kAttachRounds; ++round) {
        if (!CoreIsServing()) {
            const std::string folder = plat::ModuleFolderOf(reinterpret_cast<const void*>(&LibraryAnchor));
            const std::string program = folder + "/" + kCoreProgram;
            const auto started = plat::SpawnDetached(program, {program, "-domain:" + name});
            if (!started.pid) {
                plat::SetLastErrorCode(static_cast<std::uint32_t>(started.os_error));
                AttachFailed("Cannot Execute PVCO Server! (Error Code = %d)");
                return false;
            }
            bool up = false;
            // The limit adds up the pauses alone, so the time spent in the checks comes on top of
            // it.
            for (std::uint32_t waited = 0; waited < kCoreStartWaitMs && !up; waited += kCoreStartPollMs) {
                plat::Sleep(kCoreStartPollMs);
                up = CoreIsServing();
            }
            if (!up) {
                AttachFailed("Cannot Open PVCO Server! (Error Code = %d)");
                return false;
            }
        }
        m_pCallbackEvent = plat::Event::OpenNamed(CallbackEventName(name), true, false);
        m_pRequestEvent = plat::Event::OpenNamed(RequestEventName(name), false, false);
        m_pReplyEvent = plat::Event::OpenNamed(ReplyEventName(name), false, false);
        m_pMapping = plat::SharedMemory::Open(BlockName(name), kBlockSize);
        if (m_pCallbackEvent && m_pRequestEvent && m_pReplyEvent && m_pMapping && m_pMapping->size() >= kBlockSize) {
            m_pBlock = m_pMapping->data();
            // Tested again on this mapping, because the core may have ended or been replaced since
            // CoreIsServing closed its own.
            if (Word(m_pBlock, kSizeOffset).load() == kBlockSize &&
                Word(m_pBlock, kReadyOffset).load(std::memory_order_acquire) != 0) {
                m_pCoreProcess =
                    plat::ProcessWatch::Open(static_cast<std::int32_t>(Word(m_pBlock, kCorePidOffset).load()));
                if (m_pCoreProcess) {
                    // Sequence numbers start again with every core. A callback still pending when
                    // the attach is answered was written before this client was counted: it is
                    // the others' alone, and this client never takes it. The next one cannot be
                    // written before the global lock is free, and it counts this client.
                    m_nLastSequence = -1;
                    ReqAttach r{plat::CurrentProcessId(), m_nMode.load()};
                    // SendRequest runs this while it still holds the global lock, so no other
                    // client's request can come between the answer and this look at the pending
                    // word.
                    auto skipPending = [this] {
                        if (Word(m_pBlock, kCallbackPendingOffset).load(std::memory_order_acquire) != 0)
                            m_nLastSequence = Word(m_pBlock, kCallbackSequenceOffset).load();
                    };
                    if (SendRequest(kReqAttach, &r, sizeof r, skipPending)) return true;
                }
            }
        }
        CloseCoreObjects();
    }
    AttachFailed("PVCO Server Attach Error! (Error Code = %d)");
    return false;
}

// The block pointer leads into the mapping, so it is cleared before the mapping goes. The call can
// be repeated, which Terminate does after DetachFromCore.
void PVCOClientManager::CloseCoreObjects() {
    m_pCoreProcess.reset();
    m_pBlock = nullptr;
    m_pMapping.reset();
    m_pCallbackEvent.reset();
    m_pReplyEvent.reset();
    m_pRequestEvent.reset();
}

int PVCOClientManager::SendRequest(std::uint32_t code, void* record, std::size_t size,
                                   const std::function<void()>& whenAnswered) {
    // The test is on the mode and the core objects, not on m_bAttached, because the attach and
    // detach requests are sent while that flag is false.
    if (m_nMode.load() == 0 || !m_pCoreProcess || !m_pBlock || size > kRequestRecordCapacity) return 0;
    // Becomes 1 when the core answers, which says nothing about the request's own success: that is
    // in the record's result field. Without an answer the caller's record stays as it was. The
    // timeout starts once the global lock is held and covers both the wait for a free slot and the
    // wait for the answer.
    int answered = 0;
    for (CSLockScope s(m_GlobalLock); s.Active(); s.Done()) {
        auto flag = Word(m_pBlock, kRequestFlagOffset);
        const std::uint32_t start = plat::TickCount();
        // The subtraction is unsigned, so it survives a wrap of the tick count: a start of
        // 0xFFFFFFF0 and a present 0x10 give 32 ms. Returning 0 past the limit keeps the second
        // subtraction from wrapping.
        auto remaining = [start]() -> std::uint32_t {
            const std::uint32_t elapsed = plat::TickCount() - start;
            return elapsed >= kReplyTimeoutMs ? 0 : kReplyTimeoutMs - elapsed;
        };
        bool coreGone = false;
        // The block takes a new request only when its word is idle. It is not while the core still
        // works on a request whose client gave up (the core frees it when done), and a request or
        // an answer that a client left behind when it died is cleared here.
        std::uint32_t word = flag.load(std::memory_order_acquire);
        while (RequestState(word) != kRequestIdle) {
            // Clients post and read back under the global lock held here, so a posted or answered
            // word has no one waiting on it and can be cleared. A taken or abandoned request is in
            // the core's hands and has to be waited out.
            const std::uint32_t state = RequestState(word);
            if ((state == kRequestPosted || state == kRequestAnswered) &&
                flag.compare_exchange_strong(word, RequestWord(RequestSequence(word), kRequestIdle)))
                break;
            if (remaining() == 0 || m_pCoreProcess->HasExited()) {
                coreGone = m_pCoreProcess->HasExited();
                break;
            }
            m_pReplyEvent->Wait(std::min(kReplyWaitSliceMs, remaining()));
            word = flag.load(std::memory_order_acquire);
        }
        word = flag.load(std::memory_order_acquire);
        if (RequestState(word) == kRequestIdle) {
            // The sequence has 24 bits and shares one word with the state; after 0xFFFFFF comes 0.
            // Comparing the whole word later makes sure that an answer belongs to this request.
            const std::uint32_t sequence = (RequestSequence(word) + 1) & 0xFFFFFF;
            Word(m_pBlock, kRequestCodeOffset).store(code);
            if (record && size) std::memcpy(RequestRecord(m_pBlock), record, size);
            // The request becomes visible only once it is complete.
            flag.store(RequestWord(sequence, kRequestPosted), std::memory_order_release);
            m_pRequestEvent->Set();
            for (;;) {
                word = flag.load(std::memory_order_acquire);
                if (word == RequestWord(sequence, kRequestAnswered)) {
                    answered = 1;
                    break;
                }
                if (remaining() == 0) {
                    // Withdrawn when the core has not taken it yet, abandoned when it has: either
                    // way the core's answer, should it still come, is never read as this
                    // request's or the next one's.
                    std::uint32_t expect = RequestWord(sequence, kRequestPosted);
                    // Each exchange works only from the state it names. If the core takes the
                    // request first, this one fails and the next succeeds; if the core has
                    // answered by then, both fail and the next turn of the loop reads the answer,
                    // although the time is up.
                    if (flag.compare_exchange_strong(expect, RequestWord(sequence, kRequestIdle))) break;
                    expect = RequestWord(sequence, kRequestTaken);
                    if (flag.compare_exchange_strong(expect, RequestWord(sequence, kRequestAbandoned))) {
                        coreGone = m_pCoreProcess->HasExited();
                        break;
                    }
                    continue;  // answered meanwhile
                }
                // The word is read again after the exit test, because the core may have answered
                // just before it ended; such an answer is still picked up on the next turn.
                if (m_pCoreProcess->HasExited() && RequestState(flag.load()) != kRequestAnswered) {
                    coreGone = true;
                    break;
                }
                // The event is no more than a hint, since CountOff sets it too at the end of a
                // callback; the word decides.
                m_pReplyEvent->Wait(std::min(kReplyWaitSliceMs, remaining()));
            }
            if (answered) {
                // Copied out, and for a login wiped, before the word goes idle, because an idle
                // word gives the record up for the next request.
                if (record && size) std::memcpy(record, RequestRecord(m_pBlock), size);
                if (code == kReqLogin) std::memset(RequestRecord(m_pBlock), 0, size);
                flag.store(RequestWord(sequence, kRequestIdle), std::memory_order_release);
                // The slot is idle again but the global lock is still held, so the function sees
                // the block before another client can post.
                if (whenAnswered) whenAnswered();
            } else if (code == kReqLogin) {
                // The password stays in the block no longer than the request does.
                std::uint32_t expect = RequestWord(sequence, kRequestIdle);
                // An abandoned record is left alone, as the core may still be working on it; a
                // withdrawn one is idle under this request's own sequence.
                if (flag.load() == expect) std::memset(RequestRecord(m_pBlock), 0, size);
            }
        }
        // A core that has ended is reported to the host as a lost connection. A timeout with the
        // core still running posts nothing and shows only in the return value.
        if (coreGone) PostClientNotice(PVCO_NOTICE_CONNECTION_LOST, 0);
    }
    return answered;
}

// The callback thread has ended. A callback that counted this client and that it has not taken
// yet is given up once the core no longer counts the client, so the others' callback ends
// without waiting for one that has left.
void PVCOClientManager::DetachFromCore() {
    ReqDetach r{plat::CurrentProcessId()};
    SendRequest(kReqDetach, &r, sizeof r, [this] {
        for (CSLockScope c(m_CallbackLock); c.Active(); c.Done())
            if (Word(m_pBlock, kCallbackPendingOffset).load(std::memory_order_acquire) != 0) {
                const std::uint32_t sequence = Word(m_pBlock, kCallbackSequenceOffset).load();
                // DispatchCallback has already counted this client off for that sequence; doing it
                // twice would use up another client's turn and could end the callback before that
                // client has seen it.
                if (static_cast<std::int64_t>(sequence) == m_nLastSequence) break;
                m_nLastSequence = sequence;
                CountOff();
            }
    });
    CloseCoreObjects();
}

void PVCOClientManager::Terminate() {
    // The callback thread reads the block, so it ends before the block goes.
    m_bAttached = false;
    if (m_CallbackThread.joinable()) m_CallbackThread.join();
    // The mode is cleared after the detach, because SendRequest refuses everything at mode 0.
    // After a failed Init the mode is already 0 and no detach is sent.
    if (m_nMode.load() != 0) {
        DetachFromCore();
        m_nMode = 0;
    }
    CloseCoreObjects();
}

void PVCOClientManager::RegisterCallbackMessage(plat::WindowHandle window, unsigned message) {
    // Stored before the window, because a set window is what makes PostClientNotice post, possibly
    // from the callback thread, and it must then find the right message number.
    m_NoticeMessage = message;
    m_NoticeWindow = window;
}

// Posting hands the notice to the window's queue, so the callback thread does not run the host's
// handler while it holds the callback lock. Without a registered window the notice is dropped.
void PVCOClientManager::PostClientNotice(unsigned code, plat::LParam lparam) {
    const plat::WindowHandle window = m_NoticeWindow.load();
    if (window) plat::PostMessage(window, m_NoticeMessage.load(), code, lparam);
}

// ---------------------------------------------------------------------------------------------
// Request wrappers.

int PVCOClientManager::Login(const char* accountName, const char* loginId, const char* password, unsigned kind,
                             int option) {
    if (!IsAttached()) return 0;
    // OnNoteArrived reads this later: notes are posted to the host when the kind is 1.
    m_dwLoginKind = kind;
    auto r = Zeroed<LoginRequest>();
    CopyText(r.szAccountName, accountName, sizeof r.szAccountName);
    CopyText(r.szLoginId, loginId, sizeof r.szLoginId);
    CopyText(r.szPassword, password, sizeof r.szPassword);
    r.dwKind = kind;
    r.nOption = option;
    // The record lies masked in the block. The second call works on the core's answer, or on the
    // unchanged record when none came, so the result is read only after it.
    MaskLoginRecord(&r);
    SendRequest(kReqLogin, &r, sizeof r);
    MaskLoginRecord(&r);
    const int result = r.nResult;
    std::memset(&r, 0, sizeof r);
    return result;
}

int PVCOClientManager::Logout() {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqResultOnly>();
    SendRequest(kReqLogout, &r, sizeof r);
    return r.nResult;
}

// The wrappers that follow share one shape: a zeroed record, the inputs copied in, the request,
// and the result read from the same record. A returned 0 can mean not attached, no answer or the
// core's own 0, and the caller cannot tell these apart.
int PVCOClientManager::AddNewFriend(const char* loginId, const char* category, const char* message) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqAddNewFriend>();
    CopyText(r.szLoginId, loginId, sizeof r.szLoginId);
    CopyText(r.szCategory, category, sizeof r.szCategory);
    CopyText(r.szMessage, message, sizeof r.szMessage);
    SendRequest(kReqAddNewFriend, &r, sizeof r);
    return r.nResult;
}

void PVCOClientManager::ConfirmAddFriend(const char* loginId, int accept, const char* category) {
    if (!IsAttached()) return;
    auto r = Zeroed<ReqConfirmAddFriend>();
    CopyText(r.szLoginId, loginId, sizeof r.szLoginId);
    r.nAccept = accept;
    CopyText(r.szCategory, category ? category : loginId, sizeof r.szCategory);
    SendRequest(kReqConfirmAddFriend, &r, sizeof r);
}

void PVCOClientManager::ChangeMyInfo(const char* screenName, const char* position, unsigned status) {
    if (!IsAttached()) return;
    auto r = Zeroed<ReqChangeMyInfo>();
    CopyText(r.szScreenName, screenName, sizeof r.szScreenName);
    CopyText(r.szPosition, position, sizeof r.szPosition);
    r.dwStatus = status;
    SendRequest(kReqChangeMyInfo, &r, sizeof r);
}

int PVCOClientManager::AddNewCategory(const char* name) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqCategory>();
    CopyText(r.szName, name, sizeof r.szName);
    SendRequest(kReqAddCategory, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::ChangeCategoryName(const char* oldName, const char* newName) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqRenameCategory>();
    CopyText(r.szOld, oldName, sizeof r.szOld);
    CopyText(r.szNew, newName, sizeof r.szNew);
    SendRequest(kReqRenameCategory, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::DeleteCategory(const char* name) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqCategory>();
    CopyText(r.szName, name, sizeof r.szName);
    SendRequest(kReqDeleteCategory, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::MoveUserCategory(std::uint64_t idCode, const char* from, const char* to) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqMoveUser>();
    r.idCode = idCode;
    CopyText(r.szFrom, from, sizeof r.szFrom);
    CopyText(r.szTo, to, sizeof r.szTo);
    SendRequest(kReqMoveUser, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::BlockUser(std::uint64_t idCode, int value) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqUserValue>();
    r.idCode = idCode;
    r.nValue = value;
    SendRequest(kReqBlockUser, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::DeleteUser(std::uint64_t idCode, int value) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqUserValue>();
    r.idCode = idCode;
    r.nValue = value;
    SendRequest(kReqDeleteUser, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::ChangeUserAlias(std::uint64_t idCode, const char* alias) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqChangeAlias>();
    r.idCode = idCode;
    CopyText(r.szAlias, alias, sizeof r.szAlias);
    SendRequest(kReqChangeAlias, &r, sizeof r);
    return r.nResult;
}

// A friend who already has a chat gets no second one: if the session is known here or the core
// still describes it, the host is asked to give it a window and the result is 1. A stored id that
// can no longer be fetched falls through to a new request.
int PVCOClientManager::CreateChatSession(std::uint64_t idCode) {
    if (!IsAttached()) return 0;
    FriendInfo info;
    if (GetFriendInfo(idCode, info) && info.dwChatSession != 0) {
        if (FetchSession(info.dwChatSession, PVSESSION_CHAT)) {
            PostClientNotice(PVCO_NOTICE_SESSION_NEEDS_WINDOW, info.dwChatSession);
            return 1;
        }
    }
    auto r = Zeroed<ReqCreateSession>();
    r.idCode = idCode;
    SendRequest(kReqCreateChat, &r, sizeof r);
    if (r.nResult) {
        for (CSLockScope s(m_DataLock); s.Active(); s.Done()) m_PendingChats.push_back(idCode);
    }
    return r.nResult;
}

// Reuses an open session in the same way as CreateChatSession, but a new one leaves no entry in
// the pending list.
int PVCOClientManager::CreateWBSession(std::uint64_t idCode) {
    if (!IsAttached()) return 0;
    FriendInfo info;
    if (GetFriendInfo(idCode, info) && info.dwWBSession != 0) {
        if (FetchSession(info.dwWBSession, PVSESSION_WHITEBOARD)) {
            PostClientNotice(PVCO_NOTICE_SESSION_NEEDS_WINDOW, info.dwWBSession);
            return 1;
        }
    }
    auto r = Zeroed<ReqCreateSession>();
    r.idCode = idCode;
    SendRequest(kReqCreateWB, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::CreateFileUploadSession(std::uint64_t idCode, unsigned count, const char* paths) {
    if (!IsAttached()) return 0;
    // Kept on the heap because of its size: 128 paths of 256 bytes alone take 32 KB.
    auto r = std::make_unique<ReqCreateUpload>();
    std::memset(r.get(), 0, sizeof *r);
    r->idCode = idCode;
    // The record holds at most 128 paths; more are not sent.
    r->dwCount = std::min(count, PVCO_MAX_UPLOAD_FILES);
    // The paths come as one flat array of 256-byte slots, so the third path starts at byte 512. A
    // null array sends a count of 0, whatever count was given.
    if (paths)
        for (unsigned i = 0; i < r->dwCount; ++i) CopyField(r->szPaths[i], paths + 256 * static_cast<std::size_t>(i), 256);
    else
        r->dwCount = 0;
    SendRequest(kReqCreateUpload, r.get(), sizeof *r);
    return r->nResult;
}

// The notice for a server message carries no content, so the host collects it here. The output is
// written only on a nonzero result and may be null.
int PVCOClientManager::GetServerMessage(CustomMessageData* out) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqServerMessage>();
    SendRequest(kReqGetServerMessage, &r, sizeof r);
    if (r.nResult && out) *out = r.data;
    return r.nResult;
}

int PVCOClientManager::GetAddFriendConfirmMessage(CustomAddFriendConfirmData* out) {
    if (!IsAttached()) return 0;
    auto r = Zeroed<ReqAddFriendConfirm>();
    SendRequest(kReqGetAddFriendConfirm, &r, sizeof r);
    if (r.nResult && out) *out = r.data;
    return r.nResult;
}

// Needs no attached test of its own: without a core SendRequest refuses and the zeroed result is
// returned. The output must have room for 256 bytes.
int PVCOClientManager::GetDownloadDir(char* out) {
    auto r = Zeroed<ReqDirectory>();
    SendRequest(kReqGetDownloadDir, &r, sizeof r);
    if (r.nResult && out) CopyField(*reinterpret_cast<char(*)[256]>(out), r.szPath, sizeof r.szPath);
    return r.nResult;
}

int PVCOClientManager::SetDownloadDir(const char* path) {
    auto r = Zeroed<ReqDirectory>();
    CopyText(r.szPath, path, sizeof r.szPath);
    SendRequest(kReqSetDownloadDir, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::SendNoteMsg(NoteInfo& note) {
    auto r = Zeroed<ReqSendNote>();
    r.note = note;
    SendRequest(kReqSendNote, &r, sizeof r);
    return r.nResult;
}

int PVCOClientManager::GetNoteBox(unsigned box, NoteInfo* out, unsigned& count, unsigned index) {
    auto r = std::make_unique<ReqNoteBox>();
    std::memset(r.get(), 0, sizeof *r);
    r->dwBox = box;
    r->nSelector = static_cast<std::int32_t>(index);
    SendRequest(kReqGetNoteBox, r.get(), sizeof *r);
    // The core's count is capped at what the record can hold before it is used for copying. On
    // entry count is the room in the caller's array, on return the notes copied: room for 10 and 3
    // notes returned gives 3, and a null array gives 0.
    const unsigned returned = std::min(r->dwCount, kNoteBoxCapacity);
    count = out ? std::min(count, returned) : 0;
    if (out) std::copy_n(r->notes, count, out);
    return r->nResult;
}

int PVCOClientManager::FetchMyInfo() {
    auto r = Zeroed<MyInfo>();
    if (!IsAttached()) return 0;
    SendRequest(kReqGetMyInfo, &r, sizeof r);
    if (r.nResult) {
        // The lock keeps the two texts from being read half written. The id code and status are
        // atomic, which is why their getters do without it.
        for (CSLockScope s(m_DataLock); s.Active(); s.Done()) {
            m_MyIdCode = r.idCode;
            m_dwMyStatus = r.dwStatus;
            CopyField(m_szMyScreenName, r.szScreenName, sizeof r.szScreenName);
            CopyField(m_szMyPosition, r.szPosition, sizeof r.szPosition);
        }
    }
    return r.nResult;
}

// Builds the new list aside and swaps it in at the end, so readers see either the old or the new
// one and the data lock is not held while the core is asked. When the request fails the old list
// stays.
int PVCOClientManager::FetchFriendList() {
    if (!IsAttached()) return 0;
    auto r = std::make_unique<ReqFriendList>();
    std::memset(r.get(), 0, sizeof *r);
    SendRequest(kReqGetFriendList, r.get(), sizeof *r);
    if (!r->nResult) return 0;
    SsiReader reader;
    if (!reader.Attach(r->image, kFriendListImageMax)) return r->nResult;
    std::list<Category> list;
    // The packed list must fit the host's buffer: what would not fit is left out.
    std::size_t packed = 4;
    const unsigned categories = reader.ReadWord();
    for (unsigned c = 0; c < categories && reader.More(); ++c) {
        Category cat{};
        char16_t name[256];
        std::uint32_t capacity = 256;
        reader.ReadString(name, capacity);
        if (capacity == 0) name[0] = 0;
        WideToAnsi(cat.szName, name, sizeof cat.szName);
        const unsigned friends = reader.ReadWord();
        // A category costs 36 bytes in the layout GetFriendList writes, its name and a 4-byte
        // friend count, on top of the 4 bytes for the number of categories. With two friends it
        // adds 36 plus twice the size of FriendInfo.
        if (packed + 36 > PVCO_FRIEND_LIST_BUFFER_SIZE) break;
        packed += 36;
        for (unsigned f = 0; f < friends && reader.More(); ++f) {
            FriendInfo info;
            std::memset(&info, 0, sizeof info);
            std::uint32_t size = sizeof info;
            reader.ReadBlob(&info, size);
            if (size == 0 || packed + sizeof info > PVCO_FRIEND_LIST_BUFFER_SIZE) break;
            TerminateFields(info);
            packed += sizeof info;
            cat.friends.push_back(info);
        }
        list.push_back(std::move(cat));
    }
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) m_FriendList.swap(list);
    return r->nResult;
}

// Packs the cache as a category count, then for each category its name, friend count and friend
// records. With a null output it only measures; an empty list gives 4 bytes. FetchFriendList keeps
// the total within PVCO_FRIEND_LIST_BUFFER_SIZE, so a buffer of that size is enough even if the
// list changes between two calls.
std::size_t PVCOClientManager::GetFriendList(unsigned char* out) {
    std::size_t at = 0;
    auto put = [&](const void* data, std::size_t n) {
        if (out) std::memcpy(out + at, data, n);
        at += n;
    };
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) {
        const std::uint32_t count = static_cast<std::uint32_t>(m_FriendList.size());
        put(&count, 4);
        for (const auto& c : m_FriendList) {
            put(c.szName, sizeof c.szName);
            const std::uint32_t n = static_cast<std::uint32_t>(c.friends.size());
            put(&n, 4);
            for (const auto& f : c.friends) put(&f, sizeof f);
        }
    }
    return at;
}

// Hands out a copy made under the lock, because a pointer into the list would dangle as soon as
// FetchFriendList swaps in a new one.
int PVCOClientManager::GetFriendInfo(std::uint64_t idCode, FriendInfo& out) {
    if (!IsAttached()) return 0;
    for (CSLockScope s(m_DataLock); s.Active(); s.Done())
        for (const auto& c : m_FriendList)
            for (const auto& f : c.friends)
                if (f.idCode == idCode) {
                    out = f;
                    return 1;
                }
    return 0;
}

int PVCOClientManager::GetMyScreenName(char* out) {
    if (!IsAttached()) return 0;
    if (!out) return 1;
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) std::memcpy(out, m_szMyScreenName, sizeof m_szMyScreenName);
    return 1;
}

int PVCOClientManager::GetMyPosition(char* out) {
    if (!IsAttached()) return 0;
    if (!out) return 1;
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) std::memcpy(out, m_szMyPosition, sizeof m_szMyPosition);
    return 1;
}

int PVCOClientManager::GetMyStatus() const {
    return IsAttached() ? static_cast<int>(m_dwMyStatus.load()) : static_cast<int>(kStatusOffline);
}

std::uint64_t PVCOClientManager::GetMyIdCode() const { return IsAttached() ? m_MyIdCode.load() : 0; }

// Turns the number in a friend-changed notice back into an id code. OnFriendChanged files the code
// under the same masked counter, so an entry lasts until kRingSize further changes overwrite it.
// The mask needs a power of two: with a size of 64, say, counter 70 would use slot 6.
std::uint64_t PVCOClientManager::GetIdCodeFromIdx(unsigned index) {
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) return m_Ring[index & (kRingSize - 1)];
    return 0;
}

// Notes in the cached friend record which session of the given type is open; CreateChatSession and
// CreateWBSession read it and take 0 as none. The range test on the type also guards the array
// index below.
void PVCOClientManager::SetFriendSessionId(unsigned sessionId, std::uint64_t idCode, unsigned type) {
    if (idCode == 0 || type < PVSESSION_CHAT || type > PVSESSION_WHITEBOARD) return;
    for (CSLockScope s(m_DataLock); s.Active(); s.Done())
        for (auto& c : m_FriendList)
            for (auto& f : c.friends)
                if (f.idCode == idCode) {
                    // The order follows the type numbers less one: whiteboard, type 4, uses slot
                    // 3.
                    std::uint32_t* slots[] = {&f.dwChatSession, &f.dwUploadSession, &f.dwDownloadSession, &f.dwWBSession};
                    *slots[type - 1] = sessionId;
                    return;
                }
}

// Takes out one entry and tells whether there was one. Two accepted requests for the same friend
// leave two entries and need two calls.
bool PVCOClientManager::RemovePendingChat(std::uint64_t idCode) {
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) {
        auto it = std::find(m_PendingChats.begin(), m_PendingChats.end(), idCode);
        if (it == m_PendingChats.end()) return false;
        m_PendingChats.erase(it);
        return true;
    }
    return false;
}

// The returned pointer shares ownership, so the session stays valid for the caller even if the
// callback thread removes it from the map right after. A session of another type counts as not
// found.
std::shared_ptr<PVSession> PVCOClientManager::FindSession(unsigned id, unsigned type) {
    std::lock_guard<std::mutex> g(m_SessionLock);
    auto it = m_Sessions.find(id);
    if (it == m_Sessions.end() || (type != PVSESSION_ANY && it->second->Type() != type)) return nullptr;
    return it->second;
}

std::shared_ptr<PVSession> PVCOClientManager::CreateSessionObject(unsigned id, const SessionData& data) {
    std::shared_ptr<PVSession> session;
    if (data.dwType == PVSESSION_CHAT) session = std::make_shared<PVChatSession>(*this, id);
    else if (data.dwType == PVSESSION_WHITEBOARD) session = std::make_shared<PVWhiteboardSession>(*this, id);
    else if (data.dwType == PVSESSION_UPLOAD) session = std::make_shared<PVFileUploadSession>(*this, id);
    else if (data.dwType == PVSESSION_DOWNLOAD) session = std::make_shared<PVFileDownloadSession>(*this, id);
    else return nullptr;
    // Header and members are filled in before the session enters the map, so another thread cannot
    // find it half built.
    session->UpdateHeader(data.dwKey, data.dwGroup, data.peer, data.dwState);
    session->SetMembers(std::min(data.dwMemberCount, kMaxSessionMembers), data.members);
    std::lock_guard<std::mutex> g(m_SessionLock);
    // An existing entry is kept: when a host thread and the callback thread create the same id at
    // once, both get the object stored first and the other is dropped.
    auto [it, added] = m_Sessions.emplace(id, session);
    return it->second;
}

// The map is tried first, then the core is asked. The session lock is not held during the request,
// so the callback thread can go on using the map meanwhile.
std::shared_ptr<PVSession> PVCOClientManager::FetchSession(unsigned id, unsigned type) {
    if (auto s = FindSession(id, type)) return s;
    if (!IsAttached()) return nullptr;
    auto r = std::make_unique<ReqSessionInfo>();
    std::memset(r.get(), 0, sizeof *r);
    r->dwSession = id;
    SendRequest(kReqSessionInfo, r.get(), sizeof *r);
    if (!r->nResult || (type != PVSESSION_ANY && r->data.dwType != type)) return nullptr;
    for (auto& m : r->data.members) TerminateFields(m);
    return CreateSessionObject(id, r->data);
}

// ---------------------------------------------------------------------------------------------
// Callback thread.

void PVCOClientManager::CallbackThread() {
    // The last time the global lock was seen free or was tried.
    std::uint32_t busySince = plat::TickCount();
    std::uint32_t consumedWait = kConsumedPollMs;
    while (m_bAttached.load()) {
        // The follow-up work needs the global lock; it is only tried when there is work and
        // nobody visibly holds it (a try spins for a while before it gives up).
        // A holder that died leaves its mark in the record until the next taker: after a while
        // the lock is tried anyway.
        const CSLockRecord* record = m_GlobalLock.Record();
        const bool work = m_bRefresh.load() || m_bLoginDeferred.load();
        const std::uint32_t now = plat::TickCount();
        const bool held = record && record->dwOwner != 0;
        if (!held) busySince = now;
        if (work && (!held || now - busySince >= kBusyRetryMs)) {
            // Restarted before the try, so while the lock stays marked as held the next try comes
            // only after another kBusyRetryMs.
            busySince = now;
            // A try instead of a wait keeps this thread free to take callbacks, whose end the core
            // sleeps for. The fetches below enter the same lock again through SendRequest, so it
            // has to admit its holder a second time.
            for (CSLockTryScope g(m_GlobalLock); g.Active(); g.Done()) {
                // A failed fetch leaves both flags set, and the refresh is tried again on a later
                // turn.
                if (m_bRefresh.load() && FetchFriendList()) {
                    if (m_bAnnounceRefresh.exchange(false)) PostClientNotice(PVCO_NOTICE_FRIEND_LIST, 0);
                    m_bRefresh = false;
                }
                // The caches are renewed before the notice goes out, so the host finds the new
                // account's data when it learns of the login.
                if (m_bLoginDeferred.load()) {
                    FetchMyInfo();
                    FetchFriendList();
                    m_bLoginDeferred = false;
                    PostClientNotice(PVCO_NOTICE_LOGIN_RESULT, m_dwDeferredLoginResult.load());
                }
            }
        }
        // The wait is limited so that deferred work and a cleared m_bAttached are noticed without
        // any callback.
        const plat::WaitResult w = m_pCallbackEvent->Wait(kCallbackWaitMs);
        if (!m_bAttached.load()) break;
        if (w != plat::WaitResult::Signaled) continue;
        for (;;) {
            // pending means a callback is out, mine that this client had not taken it yet.
            // dispatched is also set for a callback taken earlier, because DispatchCallback then
            // returns without doing anything.
            bool pending = false, dispatched = false, mine = false;
            // Held through the handler, so one client at a time reads the callback and changes its
            // counters.
            for (CSLockScope c(m_CallbackLock); c.Active(); c.Done()) {
                pending = Word(m_pBlock, kCallbackPendingOffset).load(std::memory_order_acquire) != 0;
                if (!pending) break;
                mine = static_cast<std::int64_t>(Word(m_pBlock, kCallbackSequenceOffset).load()) != m_nLastSequence;
                // Clients of mode 2 see every callback first; the others take it once no mode-2
                // client is left to see it.
                if (m_nMode.load() == 2 || Word(m_pBlock, kPriorityLeftOffset).load() == 0) {
                    DispatchCallback();
                    dispatched = true;
                }
            }
            if (!pending || !m_bAttached.load()) {
                consumedWait = kConsumedPollMs;
                break;
            }
            // Back to the outer loop at once, since the callback just handled may have left a
            // refresh or a login to finish.
            if (dispatched && mine) {
                consumedWait = kConsumedPollMs;
                break;
            }
            // Consumed already, or waiting for the mode-2 clients: look again shortly.
            if (!dispatched) {
                plat::Sleep(kConsumerPollMs);
                continue;
            }
            // Sleeping here keeps the loop from spinning on a callback that this client has
            // finished and others have not.
            plat::Sleep(consumedWait);
            consumedWait = std::min(consumedWait * 2, kConsumedPollMaxMs);
            break;
        }
    }
}

int PVCOClientManager::DispatchCallback() {
    const std::uint32_t sequence = Word(m_pBlock, kCallbackSequenceOffset).load();
    // The widened sequence is never negative, so the start value -1 matches none and the first
    // callback is taken. Returning here also keeps the client from counting itself off twice.
    if (static_cast<std::int64_t>(sequence) == m_nLastSequence) return 1;
    m_nLastSequence = sequence;
    const std::uint32_t code = Word(m_pBlock, kCallbackCodeOffset).load();
    auto consumers = Word(m_pBlock, kConsumersLeftOffset);
    auto priority = Word(m_pBlock, kPriorityLeftOffset);
    // A handler's 0 ends the callback for all clients. With three consumers left, the store of 1
    // makes CountOff reach 0 and clear the callback; after a 1 from the handler, CountOff would
    // leave two and the callback would stay out.
    if (HandleCallback(code) == 0) {
        // Consumed for every client: this client counts as the last one.
        consumers.store(1);
        priority.store(0);
    }
    return CountOff();
}

// Takes this client off the counters and ends the callback if it was the last. Mode-2 clients are
// in both counters, and the other clients wait for the priority one to reach 0.
int PVCOClientManager::CountOff() {
    if (m_nMode.load() == 2) {
        auto priority = Word(m_pBlock, kPriorityLeftOffset);
        std::uint32_t p = priority.load();
        while (p > 0 && !priority.compare_exchange_weak(p, p - 1)) {
        }
    }
    auto consumers = Word(m_pBlock, kConsumersLeftOffset);
    // After the loop left holds the count before the decrement: 1 means this was the last client,
    // 3 means two remain. The test for 0 stops the counter from wrapping to 0xFFFFFFFF.
    std::uint32_t left = consumers.load();
    while (left > 0 && !consumers.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 1) return 0;
    Word(m_pBlock, kCallbackPendingOffset).store(0, std::memory_order_release);
    m_pReplyEvent->Set();
    // The core sleeps until its callback is done: the request event wakes it (a request event
    // without a request is only a turn of its loop).
    m_pRequestEvent->Set();
    return 1;
}

// Runs under the callback lock, which DetachFromCore takes while it holds the global lock. A
// request from here would take the two in the opposite order and could deadlock, so work that
// needs one is only flagged for CallbackThread. Unknown codes return 1 and are counted off like
// the others, so they do not hold up the core.
int PVCOClientManager::HandleCallback(std::uint32_t code) {
    switch (code) {
    case kCbLoginResult: return OnLoginResult();
    case kCbLoggedOut: return OnLoggedOut();
    case kCbFriendListChanged:
        m_bAnnounceRefresh = true;
        m_bRefresh = true;
        return 1;
    case kCbMyInfoChanged: return OnMyInfoChanged();
    case kCbFriendChanged: return OnFriendChanged();
    case kCbAddFriendRequest: return OnAddFriendConfirmArrived();
    case kCbServerMessage: return OnServerMessageArrived();
    case kCbNote: return OnNoteArrived();
    case kCbSessionCreated:
    case kCbSessionMembers:
    case kCbSessionReset:
    case kCbSessionClosed:
    case kCbSessionHeader:
    case kCbMemberEntered:
    case kCbMemberLeft:
    case kCbMemberChanged:
    case kCbSessionAnnounced:
    case kCbChatLine:
    case kCbUploadEvents:
    case kCbDownloadEvents:
    case kCbWhiteBoardData: return OnSessionCallback(code);
    default: return 1;
    }
}

int PVCOClientManager::OnLoginResult() {
    const auto& v = *reinterpret_cast<const CbValue*>(CallbackData(m_pBlock));
    // Both halves are joined so that only a true 0 or 1 is deferred: a high word of 1 with a low
    // word of 0 makes 4294967296 and is posted at once.
    const std::uint64_t value = static_cast<std::uint64_t>(v.dwHigh) << 32 | v.dwValue;
    if (value == 0 || value == 1) {
        m_dwDeferredLoginResult = v.dwValue;
        m_bLoginDeferred = true;
    } else {
        PostClientNotice(PVCO_NOTICE_LOGIN_RESULT, static_cast<plat::LParam>(v.dwValue));
    }
    return 1;
}

int PVCOClientManager::OnLoggedOut() {
    const auto& v = *reinterpret_cast<const CbValue*>(CallbackData(m_pBlock));
    if (v.dwValue == 1) PostClientNotice(PVCO_NOTICE_CONNECTION_LOST, 0);
    else if (v.dwValue == 0 || v.dwValue == 2) PostClientNotice(PVCO_NOTICE_LOGGED_OUT, 0);
    return 1;
}

int PVCOClientManager::OnMyInfoChanged() {
    const auto& info = *reinterpret_cast<const MyInfo*>(CallbackData(m_pBlock));
    // The callback brings the complete own info, so the cache is updated here without a request to
    // the core.
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) {
        m_MyIdCode = info.idCode;
        m_dwMyStatus = info.dwStatus;
        CopyField(m_szMyScreenName, info.szScreenName, sizeof info.szScreenName);
        CopyField(m_szMyPosition, info.szPosition, sizeof info.szPosition);
    }
    PostClientNotice(PVCO_NOTICE_MY_INFO, 0);
    return 1;
}

int PVCOClientManager::OnFriendChanged() {
    FriendInfo info;
    // Copied first, so the texts are terminated in a private copy and the shared record stays as
    // it is for the other clients.
    std::memcpy(&info, CallbackData(m_pBlock), sizeof info);
    TerminateFields(info);
    std::uint32_t counter = 0;
    // The record is replaced in each category that lists the friend. One who is not listed is not
    // added, but the notice still goes out.
    for (CSLockScope s(m_DataLock); s.Active(); s.Done()) {
        for (auto& c : m_FriendList)
            for (auto& f : c.friends)
                if (f.idCode == info.idCode) f = info;
        counter = m_dwRingCounter++;
        m_Ring[counter & (kRingSize - 1)] = info.idCode;
    }
    PostClientNotice(PVCO_NOTICE_FRIEND_CHANGED, static_cast<plat::LParam>(counter));
    return 1;
}

// Whether the host's foreground window belongs to another process cannot be asked here: the
// first client to see the request shows it, and only that one.
int PVCOClientManager::OnAddFriendConfirmArrived() {
    PostClientNotice(PVCO_NOTICE_ADD_FRIEND_REQUEST, 0);
    return 0;
}

int PVCOClientManager::OnServerMessageArrived() {
    PostClientNotice(PVCO_NOTICE_SERVER_MESSAGE, 0);
    return 0;
}

int PVCOClientManager::OnNoteArrived() {
    const auto& note = *reinterpret_cast<const NoteInfo*>(CallbackData(m_pBlock));
    if (m_dwLoginKind.load() == 1) PostClientNotice(PVCO_NOTICE_NOTE, static_cast<plat::LParam>(note.dwNumber));
    return 0;
}

// Session callbacks go to the local session objects; a session this library does not hold is
// ignored, and the chat line's taken word stays as the core wrote it.
int PVCOClientManager::OnSessionCallback(std::uint32_t code) {
    unsigned char* data = CallbackData(m_pBlock);
    // The session id is the first word of these records, so it can be read before the code decides
    // which record type applies.
    const std::uint32_t id = Word(m_pBlock, kCallbackDataOffset).load();
    if (code == kCbChatLine) {
        auto* line = reinterpret_cast<CbChatLine*>(data);
        auto s = std::dynamic_pointer_cast<PVChatSession>(FindSession(id, PVSESSION_CHAT));
        if (!s) return 1;
        ChatMessage m = line->message;
        m.szSender[sizeof m.szSender - 1] = 0;
        m.szSecond[sizeof m.szSecond - 1] = 0;
        m.szText[sizeof m.szText - 1] = 0;
        // The taken word tells later clients that someone has accepted the line. With three
        // clients where the first two decline, the third finds it 0 and one consumer left, and
        // passes force as true.
        auto taken = Word(m_pBlock, kCallbackDataOffset + offsetof(CbChatLine, dwTaken));
        const bool force = taken.load() == 0 && Word(m_pBlock, kConsumersLeftOffset).load() == 1;
        if (s->PushChatMessage(m, force)) taken.store(1);
        return 1;
    }
    if (code == kCbWhiteBoardData) {
        const auto* wb = reinterpret_cast<const CbWhiteBoard*>(data);
        // The length comes from the shared block, so it is capped at PVWS_MAX_DATA before it is
        // used.
        if (auto s = std::dynamic_pointer_cast<PVWhiteboardSession>(FindSession(id, PVSESSION_WHITEBOARD)))
            s->PushWhiteBoardData(std::min<std::uint32_t>(wb->dwLength, PVWS_MAX_DATA), wb->data);
        return 1;
    }
    if (code == kCbUploadEvents || code == kCbDownloadEvents) {
        const auto* ev = reinterpret_cast<const CbFileEvents*>(data);
        const unsigned type = code == kCbUploadEvents ? PVSESSION_UPLOAD : PVSESSION_DOWNLOAD;
        if (auto s = std::dynamic_pointer_cast<PVFileSession>(FindSession(id, type)))
            s->SetEvents(std::min(ev->dwCount, kMaxFileEvents), ev->events);
        return 1;
    }
    // Session records: copied out of the block, their texts terminated.
    auto cb = std::make_unique<CbSession>();
    std::memcpy(cb.get(), data, sizeof *cb);
    for (auto& m : cb->data.members) TerminateFields(m);
    const SessionData& d = cb->data;
    if (code == kCbSessionCreated) {
        // The session may be here already, through an earlier announcement or a fetch. It then
        // keeps its object and gets the new header; Announce follows in both cases.
        auto s = FindSession(id, PVSESSION_ANY);
        if (!s) s = CreateSessionObject(id, d);
        if (s) {
            s->UpdateHeader(d.dwKey, d.dwGroup, d.peer, d.dwState);
            s->Announce();
        }
        return 1;
    }
    if (code == kCbSessionAnnounced) {
        // Adds the session quietly: no Announce, and one that is already held is left unchanged.
        if (!FindSession(id, PVSESSION_ANY)) CreateSessionObject(id, d);
        return 1;
    }
    auto s = FindSession(id, PVSESSION_ANY);
    if (!s) return 1;
    s->UpdateHeader(d.dwKey, d.dwGroup, d.peer, d.dwState);
    switch (code) {
    case kCbSessionMembers: s->SetMembers(std::min(d.dwMemberCount, kMaxSessionMembers), d.members); break;
    case kCbSessionReset: s->RemoveMembers(); break;
    case kCbSessionClosed: {
        // Called before the session lock is taken: a std::mutex cannot be locked twice by one
        // thread, so a session looking itself up from here would otherwise hang. Erasing drops
        // only the map's share of the object.
        s->Closed();
        std::lock_guard<std::mutex> g(m_SessionLock);
        m_Sessions.erase(id);
        break;
    }
    case kCbMemberEntered: s->MemberEntered(d.members[0]); break;
    case kCbMemberLeft: s->MemberLeft(d.members[0]); break;
    case kCbMemberChanged: s->MemberChanged(d.members[0], d.members[1]); break;
    // A plain header change ends here, as UpdateHeader has already done its work.
    default: break;
    }
    return 1;
}
