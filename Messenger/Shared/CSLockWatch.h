// CSLockWatch: a diagnostic companion of CSLock. A watched lock reports each acquisition, wait
// and release; the watcher keeps tables of owners and waiters and, every two seconds on a thread
// of its own, looks for cycles in the wait-for graph and for threads that have waited too long,
// and logs what it finds. The local watcher serves unnamed locks (tables in process memory), the
// global one named locks (tables in shared memory, one picture for every process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "DatedLog.h"

namespace plat {
class SharedMemory;
class Event;
}  // namespace plat

struct LockWatchEntry {
    std::int32_t nLockId;  // 0: free entry
    std::uint32_t dwThreadId;
    std::uint32_t dwStartTick;
    std::int32_t nFlag;  // 1 once the lock was unregistered while the entry existed
};
static_assert(sizeof(LockWatchEntry) == 16);

inline constexpr int kLockWatchEntries = 2000;

struct LockWatchTable {
    std::int32_t nSpin;    // 0 free, 1 taken
    std::int32_t nLastId;  // starts at 1, so the first id given is 2
    std::int32_t nReserved;
    LockWatchEntry Owners[kLockWatchEntries];
    LockWatchEntry Waits[kLockWatchEntries];
};
static_assert(sizeof(LockWatchTable) == 64012);
static_assert(offsetof(LockWatchTable, Owners) == 12 && offsetof(LockWatchTable, Waits) == 32012);

class CSLockWatch {
public:
    static constexpr std::uint32_t kPassIntervalMs = 2000;
    static constexpr std::uint32_t kStarvingAfterMs = 5000;

    // With a shared name the table lives in that shared block; without one, in this process.
    // The log is "<logName>.log", truncated. `startThread` false leaves the passes to the caller.
    CSLockWatch(const char* sharedName, const char* logName, bool startThread);
    ~CSLockWatch();
    CSLockWatch(const CSLockWatch&) = delete;
    CSLockWatch& operator=(const CSLockWatch&) = delete;

    std::int32_t RegisterLock();
    bool EnterLock(std::int32_t lockId);
    bool WaitLock(std::int32_t lockId);
    bool LeaveLock(std::int32_t lockId);
    void UnregisterLock(std::int32_t lockId);
    void Dump();
    void Stop();

    // One pass of the watch thread: snapshot, deadlock search, starvation report.
    void CheckOnce();

    static void FindDeadlocks(const LockWatchTable& snapshot, DatedLog& log);
    static void ReportStarvation(const LockWatchTable& snapshot, std::uint32_t now, DatedLog& log);

    LockWatchTable* Table() const { return m_pTable; }
    DatedLog& Log() { return m_Log; }

private:
    void TakeTable();
    void ReleaseTable();
    void Run();

    DatedLog m_Log;
    std::unique_ptr<plat::SharedMemory> m_pMapping;
    std::unique_ptr<LockWatchTable> m_pLocalTable;
    LockWatchTable* m_pTable = nullptr;
    bool m_bSingleProcessor;
    std::unique_ptr<plat::Event> m_pStop;
    std::thread m_Thread;
};

// The process's watchers, created on first use.
CSLockWatch& GetLocalLockWatch();
CSLockWatch& GetGlobalLockWatch();
