// CSLock: the messenger's re-entrant lock. Unnamed, it serialises the threads of one process;
// named, the threads of every process that opens the same name (the core and each client
// library take turns on the shared block with it).
//
// Every lock keeps a 20-byte record, in shared memory for a named lock, that tells who holds it:
//   0 watch id (0: not watched) | 4 spin count | 8 lock word (holds of the owner + waiters) |
//   12 owner thread id (0: free) | 16 recursion depth of the owner
// Mutual exclusion itself comes from a robust lock, so a lock whose holder died is handed to the
// next waiter instead of staying taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {
class SharedMemory;
class CrossProcessLock;
class Event;
}  // namespace plat

struct CSLockRecord {
    std::int32_t nWatchId;
    std::int32_t nSpinCount;
    std::int32_t nLockWord;
    std::uint32_t dwOwner;
    std::int32_t nDepth;
};
static_assert(sizeof(CSLockRecord) == 20);
static_assert(offsetof(CSLockRecord, nLockWord) == 8 && offsetof(CSLockRecord, dwOwner) == 12 &&
              offsetof(CSLockRecord, nDepth) == 16);

class CSLock {
public:
    static constexpr std::int32_t kDefaultSpinCount = 4000;
    // How long Lock waits for a holder before it gives up.
    static constexpr std::uint32_t kLockTimeoutMs = 300000;
    // Longest name: the system names add a 12-byte prefix to it inside a 256-byte buffer.
    static constexpr std::size_t kMaxNameLength = 242;

    // A named lock (name in CP949 bytes); a null or empty name gives an unnamed lock.
    CSLock(const char* name, std::int32_t spinCount, bool watch);
    // An unnamed lock.
    explicit CSLock(std::int32_t spinCount = kDefaultSpinCount, bool watch = false);
    ~CSLock();
    CSLock(const CSLock&) = delete;
    CSLock& operator=(const CSLock&) = delete;

    // Takes the lock without sleeping (spinning up to spin count + 1 attempts); true also when
    // the caller already holds it.
    bool TryLock();
    // Takes the lock, sleeping if need be. False when the lock is unusable (its objects could not
    // be had) or its holder kept it for kLockTimeoutMs; the caller then does not hold it.
    bool Lock();
    // Releases one level. A caller that does not hold the lock changes nothing.
    void Unlock();

    bool EnableWatch();
    void SetSpinCount(std::int32_t n);
    bool IsLocal() const { return !m_bNamed; }
    bool IsUsable() const { return m_pRecord != nullptr; }
    void Close();

    // The record, for diagnostics and tests.
    const CSLockRecord* Record() const { return m_pRecord; }
    // Tests see the time-out Lock's wait is given: `seam` gets it and returns the time-out to wait
    // for in its place (0: the wait runs out at once). An empty function restores the real wait.
    void SetWaitSeam(std::function<std::uint32_t(std::uint32_t)> seam) { m_WaitSeam = std::move(seam); }

private:
    void Init(const char* name, std::int32_t spinCount, bool watch);
    void TakeOwnership(std::uint32_t me, bool countedAsWaiter, bool abandoned);
    class CSLockWatch* Watcher() const;

    std::unique_ptr<plat::CrossProcessLock> m_pLock;   // stands in for the wake event
    std::unique_ptr<plat::SharedMemory> m_pMapping;    // named lock: the record
    std::unique_ptr<CSLockRecord> m_pLocalRecord;      // unnamed lock: the record
    CSLockRecord* m_pRecord = nullptr;
    bool m_bNamed = false;
    std::function<std::uint32_t(std::uint32_t)> m_WaitSeam;
};

// Writes prefix + name into buffer (size bytes, at least 1) with "%s%s", or "%s%S" for a UTF-16
// name (converted to CP949). Without a name it leaves the buffer empty and returns nullptr.
char* FormatLockName(char* buffer, std::size_t size, const char* prefix, bool wide,
                     const void* name);

// Scoped holders, written as one-pass guarded blocks:
//   for (CSLockScope s(lock); s.Active(); s.Done()) { ... }
class CSLockHeld {
public:
    ~CSLockHeld() {
        if (m_bTaken) m_rLock.Unlock();
    }
    bool Active() const { return m_bPass; }
    void Done() { m_bPass = false; }

protected:
    CSLockHeld(CSLock& lock, bool bTaken) : m_bPass(bTaken), m_bTaken(bTaken), m_rLock(lock) {}

private:
    bool m_bPass;
    bool m_bTaken;
    CSLock& m_rLock;
};

class CSLockScope : public CSLockHeld {
public:
    explicit CSLockScope(CSLock& lock) : CSLockHeld(lock, lock.Lock()) {}
};

class CSLockTryScope : public CSLockHeld {
public:
    explicit CSLockTryScope(CSLock& lock) : CSLockHeld(lock, lock.TryLock()) {}
};

// Shared/exclusive variant: readers share, a writer keeps new readers out and waits for the
// ones inside to drain.
class CSSharedLock {
public:
    CSSharedLock();
    ~CSSharedLock();
    void EnterShared();
    void LeaveShared();
    void LockExclusive();
    void UnlockExclusive();
    void Close();

private:
    void Spin();
    void Unspin();

    CSLock m_Lock;
    std::int32_t m_nSpin = 0;
    std::int32_t m_bWriterWaiting = 0;
    std::int32_t m_nReaders = 0;
    std::unique_ptr<plat::Event> m_pDrain;
};

class CSSharedScope {
public:
    explicit CSSharedScope(CSSharedLock& lock) : m_rLock(lock) { lock.EnterShared(); }
    ~CSSharedScope() { m_rLock.LeaveShared(); }
    bool Active() const { return m_bPass; }
    void Done() { m_bPass = false; }

private:
    bool m_bPass = true;
    CSSharedLock& m_rLock;
};

class CSExclusiveScope {
public:
    explicit CSExclusiveScope(CSSharedLock& lock) : m_rLock(lock) { lock.LockExclusive(); }
    ~CSExclusiveScope() { m_rLock.UnlockExclusive(); }
    bool Active() const { return m_bPass; }
    void Done() { m_bPass = false; }

private:
    bool m_bPass = true;
    CSSharedLock& m_rLock;
};
