/*
 * Keeps a table of lock owners and waiters and searches it for deadlocks and overlong waits. Locks
 * report through WaitLock, EnterLock and LeaveLock, which edit the table under a small spin lock
 * that also works across processes when the table is shared. The watch thread copies the table
 * under that spin lock and then examines the copy, so reporting locks are held up only for the
 * copy. Without a table the reporting calls fail quietly and a pass does nothing.
 */
#include "CSLockWatch.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/thread.h"

namespace {

constexpr char kGlobalTableName[] = "CSGlobalLockWatcher_MMF";
constexpr char kLogName[] = "CSLockWatch";

struct ChainLink {
    std::int32_t nLockId;
    std::uint32_t dwThreadId;
};

// Follows the wait-for chain from its last link; reports a chain that comes back to a lock
// already in it. The chain never holds a lock twice before that, so it stays within the table.
void FollowChain(const LockWatchTable& snap, std::vector<ChainLink>& chain, DatedLog& log) {
    // Copied rather than referenced, since push_back below may move the vector's storage.
    const ChainLink last = chain.back();
    // Example: thread 10 owns lock 2 and waits for 3, thread 20 owns 3 and waits for 2. From lock
    // 2 the chain grows to [2:10], [3:20], [2:10], and the last link matches the first. Starting
    // from lock 3 finds the same cycle, so one pass logs it twice.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        if (chain[i].nLockId == last.nLockId) {
            log.Write("DeadLock Detected!");
            log.WriteRaw("\t");
            for (const ChainLink& link : chain)
                log.WriteRaw("[%d:%d]->", static_cast<int>(link.nLockId),
                             static_cast<int>(link.dwThreadId));
            log.WriteRaw("\n");
            return;
        }
    }
    for (const LockWatchEntry& w : snap.Waits) {
        if (w.nLockId == 0 || w.dwThreadId != last.dwThreadId) continue;
        const LockWatchEntry* owner = nullptr;
        for (const LockWatchEntry& o : snap.Owners) {
            if (o.nLockId != 0 && o.nLockId == w.nLockId) {
                owner = &o;
                break;
            }
        }
        // This can be a passing state: Unlock removes the owner's entry before it releases the
        // lock, and the waiter's entry goes only when that thread calls EnterLock. A snapshot
        // taken in between shows a wait without an owner.
        if (!owner) {
            log.Write("Thread %d is waiting lock which is not owned by anyone!",
                      static_cast<int>(last.dwThreadId));
            continue;
        }
        chain.push_back({owner->nLockId, owner->dwThreadId});
        FollowChain(snap, chain, log);
        // Restores the chain for the next wait entry of the same thread.
        chain.pop_back();
    }
}

}  // namespace

CSLockWatch::CSLockWatch(const char* sharedName, const char* logName, bool startThread)
    : m_Log(logName, true, false), m_bSingleProcessor(plat::ProcessorCount() <= 1) {
    if (sharedName) {
        m_pMapping = plat::SharedMemory::Open(sharedName, sizeof(LockWatchTable));
        if (m_pMapping) {
            m_pTable = static_cast<LockWatchTable*>(m_pMapping->data());
            std::int32_t zero = 0;
            // Only the first process to open the block moves the counter from 0 to 1. Later ones
            // find it set and leave it, or ids already given out would be issued again. This
            // relies on a new block starting out zeroed.
            std::atomic_ref<std::int32_t>(m_pTable->nLastId).compare_exchange_strong(zero, 1);
        }
    } else {
        m_pLocalTable = std::make_unique<LockWatchTable>();
        std::memset(m_pLocalTable.get(), 0, sizeof(LockWatchTable));
        m_pLocalTable->nLastId = 1;
        m_pTable = m_pLocalTable.get();
    }
    if (!startThread) return;
    // The stop event must exist before the thread starts, because Run waits on it straight away.
    m_pStop = plat::Event::CreateUnnamed(false, false);
    if (!m_pStop) {
        m_Log.Write("Cannot create WatchEvent!");
        return;
    }
    try {
        m_Thread = std::thread([this] { Run(); });
    } catch (...) {
        m_Log.Write("Cannot make WatchThread!");
    }
}

CSLockWatch::~CSLockWatch() { Stop(); }

void CSLockWatch::TakeTable() {
    std::atomic_ref<std::int32_t> spin(m_pTable->nSpin);
    for (;;) {
        // A failed exchange overwrites expected with the value found, so it is reset to 0 on every
        // turn; otherwise the next try could succeed on a lock that is taken.
        std::int32_t expected = 0;
        if (spin.compare_exchange_weak(expected, 1)) return;
        if (m_bSingleProcessor) std::this_thread::yield();
    }
}

// Call only after TakeTable. An extra release would take the word to -1, and no exchange from 0
// would succeed again.
void CSLockWatch::ReleaseTable() { std::atomic_ref<std::int32_t>(m_pTable->nSpin).fetch_sub(1); }

std::int32_t CSLockWatch::RegisterLock() {
    if (!m_pTable) return 0;
    const std::int32_t id = std::atomic_ref<std::int32_t>(m_pTable->nLastId).fetch_add(1) + 1;
    // The caller is expected to hold the lock being registered, as CSLock::EnableWatch does, since
    // it is entered as the owner at once.
    EnterLock(id);
    return id;
}

bool CSLockWatch::EnterLock(std::int32_t lockId) {
    if (!m_pTable) return false;
    const std::uint32_t me = plat::CurrentThreadId();
    bool made = false;
    TakeTable();
    // The wait entry goes and the owner entry comes under one hold of the table. A snapshot
    // between the two steps could show a thread waiting for a lock it owns, which FollowChain
    // would report as a deadlock.
    for (LockWatchEntry& w : m_pTable->Waits) {
        if (w.nLockId == lockId && w.dwThreadId == me) {
            w = LockWatchEntry{};
            break;
        }
    }
    for (LockWatchEntry& o : m_pTable->Owners) {
        if (o.nLockId == 0) {
            if (!made) {
                o = LockWatchEntry{lockId, me, plat::TickCount(), 0};
                made = true;
            }
        } else if (o.nLockId == lockId) {
            m_Log.Write("Attempt to enter lock which is already owned! ThreadID = %d, CSLockID = %d",
                        static_cast<int>(me), static_cast<int>(lockId));
            // An entry of another thread is left over when a holder died and the lock was handed
            // on without LeaveLock. The scan runs past the first free slot in order to find such
            // entries.
            if (o.dwThreadId != me) o = LockWatchEntry{};
        }
    }
    ReleaseTable();
    if (!made) m_Log.Write("There is no space to register this item! (Function EnterLock())");
    return made;
}

bool CSLockWatch::WaitLock(std::int32_t lockId) {
    if (!m_pTable) return false;
    const std::uint32_t me = plat::CurrentThreadId();
    bool made = false;
    TakeTable();
    for (LockWatchEntry& w : m_pTable->Waits) {
        if (w.nLockId == 0) {
            if (!made) {
                w = LockWatchEntry{lockId, me, plat::TickCount(), 0};
                made = true;
            }
        } else if (w.nLockId == lockId && w.dwThreadId == me) {
            m_Log.Write("This thread already waits lock! ThreadID = %d, CSLockID = %d",
                        static_cast<int>(me), static_cast<int>(lockId));
            // The older entry is dropped, so the waiting time counts from the new call.
            w = LockWatchEntry{};
        }
    }
    ReleaseTable();
    if (!made) m_Log.Write("There is no space to register this item! (Function WaitLock())");
    return made;
}

bool CSLockWatch::LeaveLock(std::int32_t lockId) {
    if (!m_pTable) return false;
    bool found = false;
    TakeTable();
    for (LockWatchEntry& o : m_pTable->Owners) {
        // The thread id is not compared: a lock has one owner at a time, and CSLock::Unlock calls
        // this only for that owner.
        if (o.nLockId == lockId) {
            o = LockWatchEntry{};
            found = true;
            break;
        }
    }
    ReleaseTable();
    if (!found) m_Log.Write("Attemp to leave not owned lock! CSLockID = %d", static_cast<int>(lockId));
    return found;
}

// Marks the calling thread's entries but frees none. The searches ignore the flag, so a marked
// entry still counts until EnterLock, WaitLock or LeaveLock clears it.
void CSLockWatch::UnregisterLock(std::int32_t lockId) {
    if (!m_pTable) return;
    const std::uint32_t me = plat::CurrentThreadId();
    TakeTable();
    for (LockWatchEntry& o : m_pTable->Owners) {
        if (o.nLockId == lockId && o.dwThreadId == me) {
            m_Log.Write("Unregister lock which is currently working! (CSLockID:%u ThreadId:%u)",
                        static_cast<unsigned>(lockId), static_cast<unsigned>(me));
            o.nFlag = 1;
        }
    }
    for (LockWatchEntry& w : m_pTable->Waits) {
        if (w.nLockId == lockId && w.dwThreadId == me) {
            m_Log.Write("Unregister lock which is currently waiting! (CSLockID:%u ThreadId:%u)",
                        static_cast<unsigned>(lockId), static_cast<unsigned>(me));
            w.nFlag = 1;
        }
    }
    ReleaseTable();
}

void CSLockWatch::Dump() {
    if (!m_pTable) return;
    m_Log.Write("Dumping Current LockWatcherInfo! ( Current Tick = %d )",
                static_cast<int>(plat::TickCount()));
    m_Log.Write("\t[Ownership List]");
    for (const LockWatchEntry& o : m_pTable->Owners)
        if (o.nLockId)
            m_Log.Write("\tCSLockID : %d, ThreadID : %d, Start Tick : %d, Flag : %d",
                        static_cast<int>(o.nLockId), static_cast<int>(o.dwThreadId),
                        static_cast<int>(o.dwStartTick), static_cast<int>(o.nFlag));
    m_Log.Write("\t[Wait List]");
    for (const LockWatchEntry& w : m_pTable->Waits)
        if (w.nLockId)
            m_Log.Write("\tThreadID : %d, CSLockID : %d, Wait Start Tick : %d, Flag : %d",
                        static_cast<int>(w.dwThreadId), static_cast<int>(w.nLockId),
                        static_cast<int>(w.dwStartTick), static_cast<int>(w.nFlag));
}

// Does nothing if the thread never started or was already joined, so the destructor may follow an
// explicit call. The join comes before the members that the thread uses are destroyed.
void CSLockWatch::Stop() {
    if (!m_Thread.joinable()) return;
    m_pStop->Set();
    m_Thread.join();
}

void CSLockWatch::Run() {
    while (m_pStop->Wait(kPassIntervalMs) == plat::WaitResult::Timeout) CheckOnce();
}

void CSLockWatch::CheckOnce() {
    if (!m_pTable) return;
    // The copy is 64012 bytes, so it goes on the heap and not on the thread's stack.
    auto snapshot = std::make_unique<LockWatchTable>();
    TakeTable();
    std::memcpy(snapshot.get(), m_pTable, sizeof(LockWatchTable));
    ReleaseTable();
    FindDeadlocks(*snapshot, m_Log);
    // The tick is read after the snapshot. Read before it, a wait recorded in between would have a
    // later start tick, and its age would wrap to a huge number.
    ReportStarvation(*snapshot, plat::TickCount(), m_Log);
}

void CSLockWatch::FindDeadlocks(const LockWatchTable& snap, DatedLog& log) {
    std::vector<ChainLink> chain;
    for (const LockWatchEntry& e : snap.Owners) {
        if (e.nLockId == 0) continue;
        chain.assign(1, ChainLink{e.nLockId, e.dwThreadId});
        FollowChain(snap, chain, log);
    }
}

void CSLockWatch::ReportStarvation(const LockWatchTable& snap, std::uint32_t now, DatedLog& log) {
    for (const LockWatchEntry& w : snap.Waits) {
        if (w.nLockId == 0) continue;
        // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFF00 and now
        // 0x1400 give 0x1500, or 5376 ms, which is reported. Exactly 5000 ms is not, and a longer
        // wait is reported again on each pass.
        const std::uint32_t age = now - w.dwStartTick;
        if (age > kStarvingAfterMs)
            log.Write("Thread %d which waits CSLock %d is starving now! (waits for %d ms)",
                      static_cast<int>(w.dwThreadId), static_cast<int>(w.nLockId),
                      static_cast<int>(age));
    }
}

CSLockWatch& GetLocalLockWatch() {
    // The static is built once, even if several threads arrive together, and its watch thread
    // starts with it.
    static CSLockWatch watch(nullptr, kLogName, true);
    return watch;
}

CSLockWatch& GetGlobalLockWatch() {
    static CSLockWatch watch(kGlobalTableName, kLogName, true);
    return watch;
}
