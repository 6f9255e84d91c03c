// Named shared memory, events and the cross-process lock, across threads and real processes.
#include "plat/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Names unique to this test process, removed again at the end of each test.
class IpcTest : public ::testing::Test {
protected:
    // Call this in the parent, before Fork: a name added in a child goes into the child's copy of
    // the list, and TearDown would not remove it.
    std::string Name(const std::string& base) {
        std::string n = "ipctest_" + std::to_string(getpid()) + "_" + base;
        names_.push_back(n);
        return n;
    }
    void TearDown() override {
        // The list does not record what a name was used for, so the removal is tried for each of
        // the three kinds.
        for (const auto& n : names_)
            for (char kind : {'m', 'e', 'l'}) plat::RemoveIpcObject(kind, n);
    }

    // Runs `body` in a child process; returns the child's pid. The body's result is its exit code.
    template <typename F>
    pid_t Fork(F body) {
        pid_t pid = fork();
        // _exit ends the child here, without the destructors and exit handlers copied from the
        // parent, and keeps it from running on into the rest of the test.
        if (pid == 0) _exit(body());
        return pid;
    }
    // Gives the exit code, or 128 plus the signal for a killed child (SIGKILL is 9, so 137), or -1
    // if the wait itself failed.
    static int Join(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }

private:
    std::vector<std::string> names_;
};

TEST(IpcObjectName, CarriesUserAndKindAndHashesLongOrOddNames) {
    const std::string uid = std::to_string(geteuid());
    // For user 1000 this is "/vy.1000.m.xOnePipeShare": a short plain name stays readable.
    EXPECT_EQ(plat::IpcObjectName('m', "xOnePipeShare"), "/vy." + uid + ".m.xOnePipeShare");
    EXPECT_NE(plat::IpcObjectName('m', "a"), plat::IpcObjectName('e', "a"));

    // 300 characters are more than a file name may have on Linux (255), so the name cannot be used
    // as it is.
    const std::string long_name(300, 'x');
    const std::string hashed = plat::IpcObjectName('l', long_name);
    EXPECT_LT(hashed.size(), 64u);
    EXPECT_EQ(hashed, plat::IpcObjectName('l', long_name));  // stable
    EXPECT_NE(hashed, plat::IpcObjectName('l', long_name + "y"));

    const std::string slash = plat::IpcObjectName('m', "a/../b");
    // The search starts at 1 to pass over the leading slash, the only one the name may have.
    EXPECT_EQ(slash.find('/', 1), std::string::npos);
    // Two names that differ only in their last byte, neither of them ASCII, must not fall
    // together.
    EXPECT_NE(plat::IpcObjectName('m', "\xb0\xa1"), plat::IpcObjectName('m', "\xb0\xa2"));
}

TEST_F(IpcTest, SharedMemoryIsSharedZeroedAndPrivateToTheUser) {
    const std::string name = Name("shm");
    auto a = plat::SharedMemory::Open(name, 0x80020);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->created());
    const auto* bytes = static_cast<const unsigned char*>(a->data());
    // The step is 3 bytes less than a 4096-byte page, so the samples run through the block at a
    // shifting place in each page.
    for (std::size_t i = 0; i < a->size(); i += 4093) ASSERT_EQ(bytes[i], 0);

    // The first mapping is still open, so this one joins the block instead of making it.
    auto b = plat::SharedMemory::Open(name, 0x80020);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->created());
    std::memcpy(a->data(), "hello", 5);
    EXPECT_EQ(std::memcmp(b->data(), "hello", 5), 0);

    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + plat::IpcObjectName('m', name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another process sees the same bytes.
    pid_t child = Fork([&] {
        // The child opens the block by name and does not use the mapping it got from the fork, so
        // the lookup is tested too.
        auto c = plat::SharedMemory::Open(name, 0x80020);
        if (!c || c->created()) return 1;
        if (std::memcmp(c->data(), "hello", 5) != 0) return 2;
        std::memcpy(c->data(), "world", 5);
        return 0;
    });
    EXPECT_EQ(Join(child), 0);
    // Join has waited for the child's end, so its write is complete by now.
    EXPECT_EQ(std::memcmp(a->data(), "world", 5), 0);
}

TEST_F(IpcTest, BlockLeftByAKilledProcessIsRecreated) {
    const std::string name = Name("stale");
    pid_t child = Fork([&] {
        auto c = plat::SharedMemory::Open(name, 4096);
        if (!c) return 1;
        std::memset(c->data(), 0x5A, 4096);
        // SIGKILL runs no destructor: the name and its 0x5A bytes stay behind with no living user.
        raise(SIGKILL);
        return 2;
    });
    EXPECT_EQ(Join(child), 128 + SIGKILL);
    auto again = plat::SharedMemory::Open(name, 4096);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->created());
    // A zero here, where the dead child wrote 0x5A, shows that the block is new and not the old
    // one joined again.
    EXPECT_EQ(static_cast<unsigned char*>(again->data())[100], 0);
}

TEST_F(IpcTest, ForeignObjectUnderOurNameIsRefused) {
    const std::string name = Name("foreign");
    // A block that others may write (as a squatter would leave it) is not trusted.
    auto shm = plat::SharedMemory::Open(name, 64);
    ASSERT_TRUE(shm);
    // The first mapping stays open, so a second Open would normally join it. The wider mode is the
    // only thing that can make it fail.
    ASSERT_EQ(chmod(("/dev/shm" + plat::IpcObjectName('m', name)).c_str(), 0666), 0);
    EXPECT_FALSE(plat::SharedMemory::Open(name, 64));
}

TEST(IpcEvent, SetBeforeWaitIsNotLostAndTimeoutReported) {
    for (bool manual : {false, true}) {
        auto ev = plat::Event::CreateUnnamed(manual, false);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->Wait(0), plat::WaitResult::Timeout);
        EXPECT_EQ(ev->Wait(20), plat::WaitResult::Timeout);
        ev->Set();
        EXPECT_EQ(ev->Wait(0), plat::WaitResult::Signaled);
        // Auto-reset passes one wait per Set; manual-reset stays set until Reset.
        EXPECT_EQ(ev->Wait(0), manual ? plat::WaitResult::Signaled : plat::WaitResult::Timeout);
        // For the auto-reset event this changes nothing, as the wait above already took the set;
        // the manual one is cleared only here.
        ev->Reset();
        EXPECT_EQ(ev->Wait(0), plat::WaitResult::Timeout);
    }
    // The second argument is the starting state, so this event lets a wait through without a Set.
    EXPECT_EQ(plat::Event::CreateUnnamed(false, true)->Wait(0), plat::WaitResult::Signaled);
}

// Starts `n` threads waiting on `ev` and counts how many got through.
struct Waiters {
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    // The threads keep references to the event and to this object, so the event must outlive it.
    // Declared after the event, it is destroyed, and its threads joined, first.
    Waiters(plat::Event& ev, int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&] {
                // A wait that times out is not counted, so the number passed is the number
                // released by a Set.
                if (ev.Wait(60000) == plat::WaitResult::Signaled) ++passed;
            });
    }
    // Gives up silently after 30 seconds; the caller has to check the count itself.
    void WaitFor(int count) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (passed.load() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    }
    ~Waiters() {
        for (auto& t : threads) t.join();
    }
};

TEST(IpcEvent, AutoResetWakesOneWaiterPerSet) {
    auto ev = plat::Event::CreateUnnamed(false, false);
    Waiters w(*ev, 3);
    // Time for the threads to start and block, so that the zero below means they are held and not
    // merely late.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(w.passed.load(), 0);
    for (int expected = 1; expected <= 3; ++expected) {
        ev->Set();
        w.WaitFor(expected);
        std::this_thread::sleep_for(20ms);  // a second waiter would get through here
        EXPECT_EQ(w.passed.load(), expected);
    }
}

TEST(IpcEvent, ManualResetWakesAllWaiters) {
    auto ev = plat::Event::CreateUnnamed(true, false);
    Waiters w(*ev, 4);
    std::this_thread::sleep_for(20ms);
    ev->Set();
    w.WaitFor(4);
    EXPECT_EQ(w.passed.load(), 4);
}

TEST(IpcEvent, WaitAnyReturnsTheEventThatFired) {
    auto a = plat::Event::CreateUnnamed(false, false);
    auto b = plat::Event::CreateUnnamed(false, false);
    // The place in this array is the result of WaitAny: 0 for a, 1 for b.
    plat::Event* both[] = {a.get(), b.get()};
    EXPECT_EQ(plat::WaitAny(both, 10), plat::kWaitAnyTimeout);

    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        b->Set();
    });
    // The setter fires after about 30 ms, so this call really blocks first and is then woken by
    // the second event of the list.
    EXPECT_EQ(plat::WaitAny(both, 10000), 1);
    setter.join();
    EXPECT_EQ(b->Wait(0), plat::WaitResult::Timeout);  // consumed by WaitAny

    // Both set: the lower index wins and the other stays set.
    a->Set();
    b->Set();
    EXPECT_EQ(plat::WaitAny(both, 0), 0);
    EXPECT_EQ(plat::WaitAny(both, 0), 1);

    // A null entry or an empty list is reported as a failure, which callers can tell from a
    // timeout.
    plat::Event* bad[] = {a.get(), nullptr};
    EXPECT_EQ(plat::WaitAny(bad, 0), plat::kWaitAnyFailed);
    EXPECT_EQ(plat::WaitAny({}, 0), plat::kWaitAnyFailed);
}

TEST(IpcEvent, AutoResetSetIsNotLostWhenTheWokenWaiterTakesAnotherEvent) {
    // A waiter on {a, b} and a waiter on {a}: setting b then a must release both.
    auto a = plat::Event::CreateUnnamed(false, false);
    auto b = plat::Event::CreateUnnamed(false, false);
    // -3 marks a thread whose WaitAny has not returned yet.
    std::atomic<int> got_any{-3}, got_a{-3};
    std::thread t1([&] {
        plat::Event* both[] = {a.get(), b.get()};
        got_any = plat::WaitAny(both, 60000);
    });
    std::thread t2([&] {
        plat::Event* only[] = {a.get()};
        got_a = plat::WaitAny(only, 60000);
    });
    // Lets both threads block, so that the sets below meet waiters and not a later first look.
    std::this_thread::sleep_for(30ms);
    b->Set();
    a->Set();
    t1.join();
    // Usually b wakes the first thread and the result is 1. If it looks again only after a is set
    // too, the lower index wins and it takes a, with result 0.
    EXPECT_TRUE(got_any == 1 || got_any == 0);
    if (got_any == 0) {
        // The one set of a went to t1: t2 must not get through on it too. Then release it.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(got_a.load(), -3);
        a->Set();
    }
    t2.join();
    // In either case the second thread ends with index 0: by the first set of a, or by the extra
    // one above.
    EXPECT_EQ(got_a.load(), 0);
}

TEST_F(IpcTest, NamedEventsAcrossProcesses) {
    const std::string ping = Name("ping"), pong = Name("pong");
    auto ev_ping = plat::Event::OpenNamed(ping, false, false);
    auto ev_pong = plat::Event::OpenNamed(pong, false, false);
    ASSERT_TRUE(ev_ping && ev_pong);
    EXPECT_TRUE(ev_ping->created());

    pid_t child = Fork([&] {
        auto p = plat::Event::OpenNamed(ping, true, true);  // kind and state are the maker's
        auto q = plat::Event::OpenNamed(pong, false, false);
        // The child asked for a manual event that starts set, but the parent made it auto-reset
        // and unset, and that must hold. The exit codes tell which step failed.
        if (!p || !q || p->created() || p->manual_reset()) return 1;
        for (int i = 0; i < 100; ++i) {
            if (p->Wait(10000) != plat::WaitResult::Signaled) return 2;
            q->Set();
        }
        return 0;
    });
    // Each ping waits for its pong before the next one. Two sets of an auto-reset event with no
    // wait between them would count as one, and the child would then run short of its 100.
    for (int i = 0; i < 100; ++i) {
        ev_ping->Set();
        ASSERT_EQ(ev_pong->Wait(10000), plat::WaitResult::Signaled) << i;
    }
    EXPECT_EQ(Join(child), 0);
}

TEST_F(IpcTest, NamedManualEventReleasesWaitersInTwoProcesses) {
    const std::string name = Name("gate");
    auto gate = plat::Event::OpenNamed(name, true, false);
    ASSERT_TRUE(gate);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i)
        children.push_back(Fork([&] {
            auto g = plat::Event::OpenNamed(name, true, false);
            return g && g->Wait(10000) == plat::WaitResult::Signaled ? 0 : 1;
        }));
    // Gives the children time to block. One that comes later still passes, as the manual event
    // stays set.
    std::this_thread::sleep_for(30ms);
    gate->Set();
    for (pid_t c : children) EXPECT_EQ(Join(c), 0);
}

// ---------------------------------------------------------------------------------------------
TEST(IpcLock, ReentrantPerThread) {
    auto lock = plat::CrossProcessLock::CreateUnnamed();
    ASSERT_TRUE(lock);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(lock->Lock(), plat::LockResult::Acquired);
    // The fourth hold of this thread. The Unlock below leaves three, the next two leave one, and
    // only the last one frees the lock.
    EXPECT_TRUE(lock->TryLock());
    EXPECT_TRUE(lock->Unlock());

    // The try needs a thread of its own, because the holder would simply enter again. It releases
    // what it gets, so that the lock is not left with a thread that has ended.
    auto other_try = [&] {
        bool got = false;
        std::thread t([&] {
            got = lock->TryLock();
            if (got) lock->Unlock();
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(other_try());
    lock->Unlock();
    lock->Unlock();
    EXPECT_FALSE(other_try());
    lock->Unlock();
    EXPECT_TRUE(other_try());
    EXPECT_FALSE(lock->Unlock());  // not held
}

TEST_F(IpcTest, NamedLockExcludesOtherProcesses) {
    const std::string lock_name = Name("excl"), shm_name = Name("excl_data");
    const std::string other_name = Name("excl_other");
    auto shm = plat::SharedMemory::Open(shm_name, 64);
    ASSERT_TRUE(shm);
    // Volatile makes each access a real read or write of the shared memory. It does not make the
    // increment atomic; that is the lock's part.
    auto* counter = static_cast<volatile std::uint64_t*>(shm->data());
    constexpr int kRounds = 20000;

    auto work = [&] {
        auto lock = plat::CrossProcessLock::OpenNamed(lock_name);
        auto mem = plat::SharedMemory::Open(shm_name, 64);
        if (!lock || !mem) return 1;
        auto* c = static_cast<volatile std::uint64_t*>(mem->data());
        for (int i = 0; i < kRounds; ++i) {
            if (lock->Lock() != plat::LockResult::Acquired) return 2;
            lock->Lock();  // re-entry inside another process as well
            std::uint64_t v = *c;
            // Yielding between the read and the write gives the other process a chance to run in
            // the middle of the increment. Without exclusion, updates would be lost.
            if ((i & 63) == 0) sched_yield();
            *c = v + 1;
            lock->Unlock();
            lock->Unlock();
        }
        return 0;
    };
    pid_t a = Fork(work), b = Fork(work);
    EXPECT_EQ(Join(a), 0);
    EXPECT_EQ(Join(b), 0);
    // Two children of 20000 rounds each: 40000, if no increment was overwritten.
    EXPECT_EQ(*counter, 2u * kRounds);

    // A different name is a different lock.
    auto held = plat::CrossProcessLock::OpenNamed(lock_name);
    ASSERT_EQ(held->Lock(), plat::LockResult::Acquired);
    pid_t other = Fork([&] {
        auto l = plat::CrossProcessLock::OpenNamed(other_name);
        // The parent holds this one, so the try on it must fail while the try on the other name
        // succeeds.
        auto same = plat::CrossProcessLock::OpenNamed(lock_name);
        if (!l || !same) return 1;
        if (!l->TryLock()) return 2;
        if (same->TryLock()) return 3;
        return 0;
    });
    EXPECT_EQ(Join(other), 0);
    held->Unlock();
}

TEST_F(IpcTest, LockOfAKilledHolderIsRecoveredByTheNextWaiter) {
    const std::string name = Name("killed");
    auto lock = plat::CrossProcessLock::OpenNamed(name);
    auto locked = plat::Event::OpenNamed(Name("killed_ev"), false, false);
    ASSERT_TRUE(lock && locked);
    pid_t child = Fork([&] {
        auto l = plat::CrossProcessLock::OpenNamed(name);
        if (!l || l->Lock() != plat::LockResult::Acquired) return 1;
        // A second hold, so that the recovery below has a recursion count to drop.
        l->Lock();
        // Set only once the lock is held, so the parent's TryLock cannot come before the child's
        // Lock. The event object is the parent's own, inherited through the fork.
        locked->Set();
        pause();
        return 2;
    });
    ASSERT_EQ(locked->Wait(10000), plat::WaitResult::Signaled);
    EXPECT_FALSE(lock->TryLock());
    EXPECT_EQ(lock->Lock(30), plat::LockResult::Timeout);
    kill(child, SIGKILL);
    // Waits until the holder is really dead before the lock is asked for again.
    EXPECT_EQ(Join(child), 128 + SIGKILL);

    // Abandoned also means that the caller now holds the lock, and has to unlock it; it adds that
    // the last holder died without doing so.
    EXPECT_EQ(lock->Lock(10000), plat::LockResult::Abandoned);
    // The dead holder's recursion does not carry over: one Unlock frees it for others.
    EXPECT_TRUE(lock->Unlock());
    pid_t next = Fork([&] {
        auto l = plat::CrossProcessLock::OpenNamed(name);
        // Acquired and not Abandoned: the Unlock above has put the lock back to its normal state.
        return l && l->Lock(30000) == plat::LockResult::Acquired ? 0 : 1;
    });
    EXPECT_EQ(Join(next), 0);
}

TEST(IpcLock, HolderThreadThatEndsReleasesToTheNextWaiter) {
    auto lock = plat::CrossProcessLock::CreateUnnamed();
    // The thread ends while it holds the lock, though its process lives on; this must count as
    // abandoned too.
    std::thread([&] { lock->Lock(); }).join();
    EXPECT_EQ(lock->Lock(30000), plat::LockResult::Abandoned);
    EXPECT_TRUE(lock->Unlock());
    // The abandonment is reported once. After a proper Unlock the next Lock is an ordinary one.
    EXPECT_EQ(lock->Lock(0), plat::LockResult::Acquired);
    lock->Unlock();
}

TEST(IpcMisc, ProcessorCount) { EXPECT_GE(plat::ProcessorCount(), 1); }

}  // namespace
