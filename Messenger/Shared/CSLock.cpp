/*
 * Builds a re-entrant lock on a robust system lock, and a reader/writer lock on top of that. The
 * system lock decides who gets in, while the record beside it notes owner, depth and waiters and
 * carries the watch id. Lock first tries TryLock, then sleeps with a time-out; both ways end in
 * TakeOwnership, which fills in what Unlock later checks and clears. After set-up, owner and depth
 * change only while the system lock is held, so Unlock must finish with the record before
 * releasing it.
 */
#include "CSLock.h"

#include <atomic>
#include <cstring>
#include <string>

#include "CSLockWatch.h"
#include "TextUtil.h"
#include "plat/ipc.h"
#include "plat/thread.h"

namespace {

constexpr char kEventPrefix[] = "CSLock_Event_";
constexpr char kMappingPrefix[] = "CSLock_MMF_";

// -1 unknown, 0 several processors, 1 one processor; set by the first lock constructed.
std::atomic<int> g_singleProcessor{-1};

// Threads that race here each compute the same answer and store it again, so relaxed ordering is
// enough.
bool SingleProcessor() {
    int v = g_singleProcessor.load(std::memory_order_relaxed);
    if (v < 0) {
        v = plat::ProcessorCount() <= 1 ? 1 : 0;
        g_singleProcessor.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

std::atomic_ref<std::int32_t> Word(CSLockRecord* r) { return std::atomic_ref<std::int32_t>(r->nLockWord); }
std::atomic_ref<std::uint32_t> Owner(CSLockRecord* r) { return std::atomic_ref<std::uint32_t>(r->dwOwner); }
std::atomic_ref<std::int32_t> WatchId(CSLockRecord* r) { return std::atomic_ref<std::int32_t>(r->nWatchId); }
std::atomic_ref<std::int32_t> Spin(CSLockRecord* r) { return std::atomic_ref<std::int32_t>(r->nSpinCount); }

}  // namespace

CSLock::CSLock(const char* name, std::int32_t spinCount, bool watch) { Init(name, spinCount, watch); }

CSLock::CSLock(std::int32_t spinCount, bool watch) { Init(nullptr, spinCount, watch); }

CSLock::~CSLock() { Close(); }

void CSLock::Init(const char* name, std::int32_t spinCount, bool watch) {
    const bool single = SingleProcessor();
    if (name && *name) {
        m_bNamed = true;
        m_pLock = plat::CrossProcessLock::OpenNamed(std::string(kEventPrefix) + name);
        m_pMapping = plat::SharedMemory::Open(std::string(kMappingPrefix) + name, sizeof(CSLockRecord));
        // Without both objects the lock stays unusable: every Lock and TryLock then fails.
        if (m_pLock && m_pMapping)
            m_pRecord = static_cast<CSLockRecord*>(m_pMapping->data());
    } else {
        m_pLock = plat::CrossProcessLock::CreateUnnamed();
        m_pLocalRecord = std::make_unique<CSLockRecord>();
        std::memset(m_pLocalRecord.get(), 0, sizeof(CSLockRecord));
        if (m_pLock) m_pRecord = m_pLocalRecord.get();
    }
    if (!m_pRecord) return;
    // On one processor spinning only delays the holder, so the count is left alone; in a fresh
    // unnamed record it stays 0 and TryLock makes one attempt. For a named lock this store
    // replaces the count for every process that shares the record.
    if (!single) Spin(m_pRecord).store(spinCount);
    if (watch) EnableWatch();
}

void CSLock::Close() {
    // m_pRecord points into one of the two objects freed next. Clearing it first makes later calls
    // take their unusable-lock exits.
    m_pRecord = nullptr;
    m_pMapping.reset();
    m_pLocalRecord.reset();
    m_pLock.reset();
}

// The watch id sits in the record, so a named lock needs an id from the table that all its
// processes share; an id from a local table would mean something else elsewhere.
CSLockWatch* CSLock::Watcher() const { return m_bNamed ? &GetGlobalLockWatch() : &GetLocalLockWatch(); }

// Called by a thread that has just been given the robust lock.
void CSLock::TakeOwnership(std::uint32_t me, bool countedAsWaiter, bool abandoned) {
    CSLockRecord* r = m_pRecord;
    // Example: a holder dies at depth 3 while two threads wait, so the word is 5. Subtracting 3
    // leaves 2: the new owner, already counted as a waiter, and the one still waiting.
    if (abandoned) {
        // The previous holder died holding the lock: its holds leave the lock word with it.
        if (Owner(r).load() != 0) Word(r).fetch_sub(r->nDepth > 0 ? r->nDepth : 0);
    } else if (Owner(r).load() == me) {
        // Re-entry (only TryLock gets here; the robust lock counts the level itself).
        Word(r).fetch_add(1);
        ++r->nDepth;
        return;
    }
    if (!countedAsWaiter) Word(r).fetch_add(1);
    Owner(r).store(me);
    r->nDepth = 1;
    if (const std::int32_t id = WatchId(r).load()) Watcher()->EnterLock(id);
}

bool CSLock::TryLock() {
    if (!m_pRecord) return false;
    const std::uint32_t me = plat::CurrentThreadId();
    const std::int32_t spin = Spin(m_pRecord).load();
    // A spin count of 4000 gives 4001 attempts; 0 or less gives one.
    const std::int32_t attempts = spin > 0 ? spin + 1 : 1;
    for (std::int32_t i = 0; i < attempts; ++i) {
        // A wait of 0 ms tries once and, unlike a bare try, tells an abandoned lock apart.
        const plat::LockResult result = m_pLock->Lock(0);
        if (result == plat::LockResult::Acquired || result == plat::LockResult::Abandoned) {
            TakeOwnership(me, false, result == plat::LockResult::Abandoned);
            return true;
        }
    }
    return false;
}

bool CSLock::Lock() {
    if (!m_pRecord) return false;
    // This also covers re-entry: the owner gets the robust lock again at once and never reaches
    // the waiting part below.
    if (TryLock()) return true;
    const std::uint32_t me = plat::CurrentThreadId();
    Word(m_pRecord).fetch_add(1);  // counted as a waiter until the lock comes
    const std::int32_t id = WatchId(m_pRecord).load();
    if (id) Watcher()->WaitLock(id);
    std::uint32_t timeout = kLockTimeoutMs;
    if (m_WaitSeam) timeout = m_WaitSeam(timeout);
    const plat::LockResult result = m_pLock->Lock(timeout);
    if (result != plat::LockResult::Acquired && result != plat::LockResult::Abandoned) {
        // A waiter that gives up takes its count back, or the word would never reach 0 again.
        Word(m_pRecord).fetch_sub(1);
        return false;
    }
    TakeOwnership(me, true, result == plat::LockResult::Abandoned);
    return true;
}

void CSLock::Unlock() {
    if (!m_pRecord) return;
    CSLockRecord* r = m_pRecord;
    // The owner test comes first because nDepth belongs to the owner and may be read only by it.
    if (Owner(r).load() != plat::CurrentThreadId() || r->nDepth <= 0) return;
    if (--r->nDepth > 0) {
        Word(r).fetch_sub(1);
        m_pLock->Unlock();
        return;
    }
    // Owner, watch entry and word are settled before the robust lock is released. Done afterwards,
    // clearing the owner could wipe out the next holder's id, and that holder's Unlock would then
    // do nothing.
    Owner(r).store(0);
    if (const std::int32_t id = WatchId(r).load()) Watcher()->LeaveLock(id);
    Word(r).fetch_sub(1);
    m_pLock->Unlock();
}

bool CSLock::EnableWatch() {
    if (!m_pRecord) return false;
    if (WatchId(m_pRecord).load() == 0 && Lock()) {
        // Tested again under the lock, as another thread may have registered meanwhile.
        // RegisterLock also enters the caller as owner, which the matching LeaveLock in the
        // outermost Unlock removes.
        if (WatchId(m_pRecord).load() == 0) WatchId(m_pRecord).store(Watcher()->RegisterLock());
        Unlock();
    }
    return WatchId(m_pRecord).load() != 0;
}

void CSLock::SetSpinCount(std::int32_t n) {
    if (m_pRecord && !SingleProcessor()) Spin(m_pRecord).store(n);
}

char* FormatLockName(char* buffer, std::size_t size, const char* prefix, bool wide,
                     const void* name) {
    if (size) buffer[0] = 0;
    if (!name || size == 0) return nullptr;
    std::string text = prefix ? prefix : "";
    if (wide) {
        const auto* w = static_cast<const char16_t*>(name);
        std::size_t n = 0;
        while (w[n]) ++n;
        // A UTF-16 unit takes at most two CP949 bytes: 3 units need 7 bytes with the terminator.
        // Appending through c_str() drops the unused tail.
        std::string narrow(2 * n + 1, '\0');
        WideToAnsi(narrow.data(), w, narrow.size());
        text += narrow.c_str();
    } else {
        text += static_cast<const char*>(name);
    }
    SafeStrCopy(buffer, text.c_str(), size);
    return buffer;
}

// ---------------------------------------------------------------------------------------------
CSSharedLock::CSSharedLock() : m_Lock(CSLock::kDefaultSpinCount, false),
                               m_pDrain(plat::Event::CreateUnnamed(false, false)) {}

CSSharedLock::~CSSharedLock() { Close(); }

void CSSharedLock::Spin() {
    std::atomic_ref<std::int32_t> word(m_nSpin);
    while (word.exchange(1) != 0) {
    }
}

void CSSharedLock::Unspin() { std::atomic_ref<std::int32_t>(m_nSpin).exchange(0); }

void CSSharedLock::EnterShared() {
    // A writer keeps m_Lock for its whole stay, so new readers queue here. A thread already inside
    // must not enter again: with a writer draining, it would wait for the writer that waits for
    // it.
    const bool taken = m_Lock.Lock();
    Spin();
    ++m_nReaders;
    Unspin();
    if (taken) m_Lock.Unlock();
}

void CSSharedLock::LeaveShared() {
    Spin();
    const bool drained = --m_nReaders == 0 && m_bWriterWaiting;
    Unspin();
    if (drained && m_pDrain) m_pDrain->Set();
}

void CSSharedLock::LockExclusive() {
    m_Lock.Lock();
    Spin();
    // LeaveShared uses the same spin, so no wake-up is lost: the last reader either leaves first
    // and the count here is 0, or it sees the flag and sets the event.
    if (m_nReaders > 0) m_bWriterWaiting = 1;
    const bool wait = m_bWriterWaiting != 0;
    Unspin();
    if (wait && m_pDrain) m_pDrain->Wait(plat::kWaitInfinite);
}

void CSSharedLock::UnlockExclusive() {
    // Cleared while m_Lock still keeps other writers out; cleared later, it could erase the next
    // writer's flag, and that writer would not be woken.
    m_bWriterWaiting = 0;
    m_Lock.Unlock();
}

void CSSharedLock::Close() {
    m_Lock.Close();
    m_pDrain.reset();
}
