// Named objects shared between processes of one user: shared memory, events and a re-entrant
// lock. They stand in for named file mappings, named events and named mutexes.
//
// Names are byte strings. Each kind of object has its own name space, scoped by the user id, so
// two users on one machine never meet and an event and a mapping may share a name. A name that
// is too long for the system (or holds bytes a file name cannot) is replaced by a hash of it,
// computed the same way in every process.
//
// Every named object is backed by a file in shared memory created with mode 0600. Each process
// that has it open holds a shared flock on it; the first process to open an object that nobody
// holds (new, or left behind by processes that crashed) recreates it from zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace plat {

inline constexpr std::uint32_t kWaitInfinite = 0xFFFFFFFFu;

// The name of the system object that backs `name` of the given kind ('m' shared memory,
// 'e' event, 'l' lock): exposed so tests and tools can find or remove it.
std::string IpcObjectName(char kind, std::string_view name);
// Removes the name of an object (processes that have it open keep using it). For tests and
// tools that clean up after themselves.
bool RemoveIpcObject(char kind, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Named shared memory. A new (or recreated) block starts zeroed.
class SharedMemory {
public:
    // Creates or opens the block `name` with at least `size` bytes (an existing smaller block is
    // grown, the new bytes zeroed). nullptr when the block cannot be had.
    static std::unique_ptr<SharedMemory> Open(std::string_view name, std::size_t size);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // True when this call made the block (it did not exist, or was left by crashed processes).
    bool created() const { return created_; }

private:
    SharedMemory() = default;
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
};

// ---------------------------------------------------------------------------------------------
// Events. An auto-reset event releases one waiter per Set and resets as that waiter passes; a
// manual-reset event stays set (releasing every waiter) until Reset. A Set that comes before
// the wait is not lost. Setting an auto-reset event that is already set does nothing more.
enum class WaitResult { Signaled, Timeout, Failed };

class Event {
public:
    // Creates or opens the named event. `manual_reset` and `initially_set` apply only when this
    // call creates the event; an existing event keeps its kind and state. nullptr on failure.
    static std::unique_ptr<Event> OpenNamed(std::string_view name, bool manual_reset,
                                            bool initially_set);
    // An event private to this process (threads only).
    static std::unique_ptr<Event> CreateUnnamed(bool manual_reset, bool initially_set);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Set();
    bool Reset();
    // Timeout in milliseconds; 0 tests without waiting; kWaitInfinite waits without limit.
    WaitResult Wait(std::uint32_t timeout_ms);

    bool manual_reset() const;
    bool created() const { return created_; }

    // Internal: the state words shared by every process that has the event open.
    struct Words;
    Words* words() const { return words_; }

private:
    Event() = default;
    int fd_ = -1;
    Words* words_ = nullptr;
    bool owns_memory_ = false;
    bool created_ = false;
};

// Waits until one of the events is set (consuming it when it is auto-reset) and returns its
// index; the lowest index wins when several are set. Returns kWaitAnyTimeout when the time ran
// out, kWaitAnyFailed when `events` is empty, too long (more than 64) or holds a null pointer.
inline constexpr int kWaitAnyTimeout = -1;
inline constexpr int kWaitAnyFailed = -2;
inline constexpr std::size_t kMaxWaitObjects = 64;
int WaitAny(std::span<Event* const> events, std::uint32_t timeout_ms);

// ---------------------------------------------------------------------------------------------
// A re-entrant lock. The named form is shared by every process that opens the name; when its
// holder dies (thread or process) the next waiter gets it, told so by LockResult::Abandoned
// (the data it guards may be half-written). The unnamed form serialises threads of this process.
enum class LockResult { Acquired, Abandoned, Timeout, Failed };

class CrossProcessLock {
public:
    static std::unique_ptr<CrossProcessLock> OpenNamed(std::string_view name);
    static std::unique_ptr<CrossProcessLock> CreateUnnamed();
    ~CrossProcessLock();
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    // Each Acquired/Abandoned result (and each true TryLock) must be matched by one Unlock from
    // the same thread. Timeout in milliseconds; kWaitInfinite waits without limit.
    LockResult Lock(std::uint32_t timeout_ms = kWaitInfinite);
    // Takes the lock without waiting. An abandoned lock is taken (and made consistent) as well.
    bool TryLock();
    bool Unlock();

    bool created() const { return created_; }
    bool is_named() const { return fd_ >= 0; }

    struct Shared;

private:
    CrossProcessLock() = default;
    int fd_ = -1;
    Shared* shared_ = nullptr;
    bool created_ = false;
};

// The number of processors the system reports (at least 1).
int ProcessorCount();

}  // namespace plat
