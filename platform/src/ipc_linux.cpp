// Named objects on Linux: files in /dev/shm (shm_open, mode 0600) that hold futex words or a
// robust process-shared mutex. A shared flock on the file marks each process that uses it; the
// process that finds no holder recreates the object, so one left by crashed processes never
// carries a half-written state into a new session.
#include "plat/ipc.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

// Longest name kept as it is inside the system name; longer ones are hashed (file names in
// /dev/shm stop at 255 bytes, and the prefix takes a few).
constexpr std::size_t kMaxPlainName = 200;

bool IsPlainNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

std::uint64_t Fnv1a64(std::string_view text, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct timespec MonotonicNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

struct timespec AddMs(struct timespec ts, std::uint32_t ms) {
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

int FlockRetry(int fd, int op) {
    int rc;
    do {
        rc = flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// An open named object: its descriptor, its mapping, and whether this process (re)made it.
struct Backing {
    int fd = -1;
    void* data = nullptr;
    std::size_t size = 0;
    bool created = false;
};

// Opens or creates the object and maps `size` bytes of it. `init` runs on the zeroed memory
// while this process holds the exclusive flock, so no other process sees it half made.
template <typename Init>
bool OpenBacking(char kind, std::string_view name, std::size_t size, bool grow, Init init,
                 Backing& out) {
    const std::string path = IpcObjectName(kind, name);
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Someone else's object under our name (the directory is shared by all users) is refused.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    bool created = false;
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: it is new or left over; start it from zero.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return false;
        }
        created = true;
    } else if (errno != EWOULDBLOCK || FlockRetry(fd, LOCK_SH) != 0) {
        close(fd);
        return false;
    } else {
        // The maker has finished (it held the exclusive lock until then).
        if (fstat(fd, &st) != 0) {
            close(fd);
            return false;
        }
        if (static_cast<std::size_t>(st.st_size) < size) {
            if (!grow || ftruncate(fd, static_cast<off_t>(size)) != 0) {
                close(fd);
                return false;
            }
        }
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return false;
    }
    if (created) {
        init(data);
        if (FlockRetry(fd, LOCK_SH) != 0) {
            munmap(data, size);
            close(fd);
            return false;
        }
    }
    out.fd = fd;
    out.data = data;
    out.size = size;
    out.created = created;
    return true;
}

void CloseBacking(int fd, void* data, std::size_t size) {
    if (data) munmap(data, size);
    if (fd >= 0) close(fd);  // drops this process's flock with the last descriptor
}

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t val,
           const struct timespec* ts, std::uint32_t val3) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, val, ts, nullptr, val3);
}

}  // namespace

std::string IpcObjectName(char kind, std::string_view name) {
    std::string out = "/vy." + std::to_string(static_cast<unsigned long>(geteuid())) + "." + kind;
    bool plain = !name.empty() && name.size() <= kMaxPlainName;
    for (unsigned char c : name) plain = plain && IsPlainNameByte(c);
    if (plain) {
        out += '.';
        out.append(name);
        return out;
    }
    // '#' never appears in a plain name, so a hashed name cannot meet a plain one.
    static const char kHex[] = "0123456789abcdef";
    out += '#';
    for (std::uint64_t h : {Fnv1a64(name, 0xcbf29ce484222325ull),
                            Fnv1a64(name, 0x84222325cbf29ce4ull)}) {
        for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
    }
    return out;
}

bool RemoveIpcObject(char kind, std::string_view name) {
    return shm_unlink(IpcObjectName(kind, name).c_str()) == 0;
}

// ---------------------------------------------------------------------------------------------
std::unique_ptr<SharedMemory> SharedMemory::Open(std::string_view name, std::size_t size) {
    if (size == 0) return nullptr;
    Backing b;
    if (!OpenBacking('m', name, size, true, [](void*) {}, b)) return nullptr;
    std::unique_ptr<SharedMemory> shm(new SharedMemory());
    shm->fd_ = b.fd;
    shm->data_ = b.data;
    shm->size_ = b.size;
    shm->created_ = b.created;
    return shm;
}

SharedMemory::~SharedMemory() { CloseBacking(fd_, data_, size_); }

// ---------------------------------------------------------------------------------------------
// Shared by every process that has the event open. `waiters` lets Set skip the wake call when
// nobody sleeps; a waiter that died leaves it too high, which costs only a needless wake.
struct Event::Words {
    std::atomic<std::uint32_t> state;  // 1 set, 0 reset
    std::atomic<std::uint32_t> waiters;
    std::uint32_t manual;
    std::uint32_t reserved;
};
static_assert(sizeof(Event::Words) == 16);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {
void InitWords(Event::Words* w, bool manual, bool set) {
    new (&w->state) std::atomic<std::uint32_t>(set ? 1u : 0u);
    new (&w->waiters) std::atomic<std::uint32_t>(0u);
    w->manual = manual ? 1u : 0u;
    w->reserved = 0;
}

// Sequentially consistent, like the waiter count and Set, so that a Set that saw no waiter is
// always seen by the waiter's next look.
bool TryConsume(Event::Words* w) {
    if (w->manual) return w->state.load(std::memory_order_seq_cst) == 1u;
    std::uint32_t expected = 1u;
    return w->state.compare_exchange_strong(expected, 0u, std::memory_order_seq_cst);
}

// The kernel's vectored wait element (struct futex_waitv).
struct WaitvEntry {
    std::uint64_t val;
    std::uint64_t uaddr;
    std::uint32_t flags;
    std::uint32_t reserved;
};
constexpr std::uint32_t kFutex2SizeU32 = 0x02;
constexpr long kSysFutexWaitv = 449;

std::atomic<bool> g_no_waitv{false};

// Sleeps until one of the words may have changed from 0, or the deadline. Spurious returns are
// fine: the caller looks again.
void SleepOnWords(Event::Words* const* words, std::size_t n, const struct timespec* deadline) {
    if (n > 1 && !g_no_waitv.load(std::memory_order_relaxed)) {
        WaitvEntry entries[kMaxWaitObjects];
        for (std::size_t i = 0; i < n; ++i) {
            entries[i].val = 0;
            entries[i].uaddr = reinterpret_cast<std::uint64_t>(&words[i]->state);
            entries[i].flags = kFutex2SizeU32;
            entries[i].reserved = 0;
        }
        long rc = syscall(kSysFutexWaitv, entries, static_cast<unsigned>(n), 0u, deadline,
                          deadline ? CLOCK_MONOTONIC : 0);
        if (rc >= 0 || errno != ENOSYS) return;
        g_no_waitv.store(true, std::memory_order_relaxed);
    }
    if (n > 1) {
        // Without a vectored wait: sleep on the first word in short slices.
        struct timespec slice = AddMs(MonotonicNow(), 2);
        if (deadline && Before(*deadline, slice)) slice = *deadline;
        Futex(&words[0]->state, FUTEX_WAIT_BITSET, 0, &slice, FUTEX_BITSET_MATCH_ANY);
        return;
    }
    Futex(&words[0]->state, FUTEX_WAIT_BITSET, 0, deadline, FUTEX_BITSET_MATCH_ANY);
}

int WaitWords(Event::Words* const* words, std::size_t n, std::uint32_t timeout_ms) {
    for (std::size_t i = 0; i < n; ++i)
        if (TryConsume(words[i])) return static_cast<int>(i);
    if (timeout_ms == 0) return kWaitAnyTimeout;

    struct timespec deadline {};
    const bool limited = timeout_ms != kWaitInfinite;
    if (limited) deadline = AddMs(MonotonicNow(), timeout_ms);

    for (std::size_t i = 0; i < n; ++i) words[i]->waiters.fetch_add(1, std::memory_order_seq_cst);
    int result = kWaitAnyTimeout;
    for (;;) {
        bool found = false;
        for (std::size_t i = 0; i < n && !found; ++i) {
            if (TryConsume(words[i])) {
                result = static_cast<int>(i);
                found = true;
            }
        }
        if (found) break;
        if (limited && !Before(MonotonicNow(), deadline)) break;
        SleepOnWords(words, n, limited ? &deadline : nullptr);
    }
    for (std::size_t i = 0; i < n; ++i) words[i]->waiters.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}
}  // namespace

std::unique_ptr<Event> Event::OpenNamed(std::string_view name, bool manual_reset,
                                        bool initially_set) {
    Backing b;
    auto init = [&](void* p) { InitWords(static_cast<Words*>(p), manual_reset, initially_set); };
    if (!OpenBacking('e', name, sizeof(Words), false, init, b)) return nullptr;
    std::unique_ptr<Event> ev(new Event());
    ev->fd_ = b.fd;
    ev->words_ = static_cast<Words*>(b.data);
    ev->created_ = b.created;
    return ev;
}

std::unique_ptr<Event> Event::CreateUnnamed(bool manual_reset, bool initially_set) {
    std::unique_ptr<Event> ev(new Event());
    ev->words_ = static_cast<Words*>(::operator new(sizeof(Words)));
    InitWords(ev->words_, manual_reset, initially_set);
    ev->owns_memory_ = true;
    ev->created_ = true;
    return ev;
}

Event::~Event() {
    if (owns_memory_) {
        ::operator delete(words_);
    } else {
        CloseBacking(fd_, words_, sizeof(Words));
    }
}

bool Event::manual_reset() const { return words_->manual != 0; }

bool Event::Set() {
    words_->state.store(1u, std::memory_order_seq_cst);
    // Every sleeper is woken, also for an auto-reset event: a sleeper that waits on several
    // events may take another one, and the rest then race for this one; the losers sleep again.
    if (words_->waiters.load(std::memory_order_seq_cst) != 0)
        Futex(&words_->state, FUTEX_WAKE, INT_MAX, nullptr, 0);
    return true;
}

bool Event::Reset() {
    words_->state.store(0u, std::memory_order_seq_cst);
    return true;
}

WaitResult Event::Wait(std::uint32_t timeout_ms) {
    Words* w = words_;
    return WaitWords(&w, 1, timeout_ms) == 0 ? WaitResult::Signaled : WaitResult::Timeout;
}

int WaitAny(std::span<Event* const> events, std::uint32_t timeout_ms) {
    if (events.empty() || events.size() > kMaxWaitObjects) return kWaitAnyFailed;
    Event::Words* words[kMaxWaitObjects];
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) return kWaitAnyFailed;
        words[i] = events[i]->words();
    }
    return WaitWords(words, events.size(), timeout_ms);
}

// ---------------------------------------------------------------------------------------------
// A robust recursive mutex: the kernel hands a mutex whose holder died to the next locker
// (EOWNERDEAD), which marks it consistent again.
struct CrossProcessLock::Shared {
    pthread_mutex_t mutex;
};

namespace {
bool InitMutex(pthread_mutex_t* m, bool shared) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_setpshared(
                  &attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
              pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}
}  // namespace

std::unique_ptr<CrossProcessLock> CrossProcessLock::OpenNamed(std::string_view name) {
    Backing b;
    bool init_ok = true;
    auto init = [&](void* p) { init_ok = InitMutex(&static_cast<Shared*>(p)->mutex, true); };
    if (!OpenBacking('l', name, sizeof(Shared), false, init, b)) return nullptr;
    if (!init_ok) {
        CloseBacking(b.fd, b.data, b.size);
        return nullptr;
    }
    std::unique_ptr<CrossProcessLock> lock(new CrossProcessLock());
    lock->fd_ = b.fd;
    lock->shared_ = static_cast<Shared*>(b.data);
    lock->created_ = b.created;
    return lock;
}

std::unique_ptr<CrossProcessLock> CrossProcessLock::CreateUnnamed() {
    std::unique_ptr<CrossProcessLock> lock(new CrossProcessLock());
    lock->shared_ = new Shared();
    if (!InitMutex(&lock->shared_->mutex, false)) {
        delete lock->shared_;
        lock->shared_ = nullptr;
        return nullptr;
    }
    lock->created_ = true;
    return lock;
}

CrossProcessLock::~CrossProcessLock() {
    if (!shared_) return;
    if (fd_ < 0) {
        pthread_mutex_destroy(&shared_->mutex);
        delete shared_;
    } else {
        CloseBacking(fd_, shared_, sizeof(Shared));
    }
}

LockResult CrossProcessLock::Lock(std::uint32_t timeout_ms) {
    int rc;
    if (timeout_ms == 0) {
        // A timed lock whose deadline has already passed still sleeps in the kernel (up to the
        // timer slack) before it reports the time-out; a try never sleeps.
        rc = pthread_mutex_trylock(&shared_->mutex);
        if (rc == EBUSY) rc = ETIMEDOUT;
    } else if (timeout_ms == kWaitInfinite) {
        rc = pthread_mutex_lock(&shared_->mutex);
    } else {
        const struct timespec deadline = AddMs(MonotonicNow(), timeout_ms);
        rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
        case 0:
            return LockResult::Acquired;
        case EOWNERDEAD:
            pthread_mutex_consistent(&shared_->mutex);
            return LockResult::Abandoned;
        case ETIMEDOUT:
            return LockResult::Timeout;
        default:
            return LockResult::Failed;
    }
}

bool CrossProcessLock::TryLock() {
    int rc = pthread_mutex_trylock(&shared_->mutex);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&shared_->mutex);
        return true;
    }
    return rc == 0;
}

bool CrossProcessLock::Unlock() { return pthread_mutex_unlock(&shared_->mutex) == 0; }

int ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace plat
