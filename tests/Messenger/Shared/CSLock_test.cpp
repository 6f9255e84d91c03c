// CSLock across threads and real processes: re-entrancy, the lock word, hand-over to waiters,
// exclusion by name, a holder killed with SIGKILL, the time-out and an unusable lock.
#include "CSLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat/ipc.h"
#include "plat/thread.h"

namespace {

using namespace std::chrono_literals;

// A wait for something that will happen: ends as soon as it holds, with a bound generous
// enough for a busy machine.
template <typename Pred>
bool Eventually(Pred pred) {
    // The steady clock is not moved by changes to the system time, so the bound stays 30 seconds.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return pred();
}

// Folds both ways a child can end into one number, as shells do: the exit code itself, or 128 plus
// the signal, so SIGKILL (9) gives 137. A failed wait gives -1.
int Join(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Lock names unique to this test process; their system objects are removed afterwards.
class CSLockNamed : public ::testing::Test {
protected:
    std::string Name(const std::string& base) {
        std::string n = "cslocktest_" + std::to_string(getpid()) + "_" + base;
        // Remembered even if the test fails later, since TearDown works from this list.
        names_.push_back(n);
        return n;
    }
    // Tries all three kinds of object for each name, although a name usually has only some of
    // them. The bare name is for tests that open shared memory of their own, such as the counter.
    void TearDown() override {
        for (const auto& n : names_) {
            plat::RemoveIpcObject('l', "CSLock_Event_" + n);
            plat::RemoveIpcObject('m', "CSLock_MMF_" + n);
            plat::RemoveIpcObject('m', n);
        }
    }
    std::vector<std::string> names_;
};

TEST(CSLock, RecursionLeavesTheLockFreeAfterAsManyUnlocks) {
    CSLock lock;
    ASSERT_TRUE(lock.IsUsable());
    EXPECT_TRUE(lock.IsLocal());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(lock.Lock());
    // The lock word counts the owner's holds, and waiters as well, while nDepth counts holds
    // alone. With nobody waiting the two agree.
    EXPECT_EQ(lock.Record()->nLockWord, 3);
    EXPECT_EQ(lock.Record()->nDepth, 3);
    EXPECT_EQ(lock.Record()->dwOwner, plat::CurrentThreadId());
    // A try by the owner nests like Lock(), making a fourth hold that the next line gives back.
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
    // Starts as true so that the false below can only come from the other thread's try. The try
    // needs a thread of its own, as the owner's would succeed.
    bool other = true;
    std::thread([&] { other = lock.TryLock(); }).join();
    EXPECT_FALSE(other);
    for (int i = 0; i < 3; ++i) lock.Unlock();
    EXPECT_EQ(lock.Record()->nLockWord, 0);
    EXPECT_EQ(lock.Record()->dwOwner, 0u);
    std::thread([&] {
        other = lock.TryLock();
        // The thread that took the lock has to release it, before it ends.
        if (other) lock.Unlock();
    }).join();
    EXPECT_TRUE(other);
    lock.Unlock();  // not held: changes nothing
    EXPECT_EQ(lock.Record()->nLockWord, 0);
}

TEST(CSLock, EachUnlockHandsTheLockToExactlyOneWaiter) {
    CSLock lock(CSLock::kDefaultSpinCount, false);
    ASSERT_TRUE(lock.Lock());
    std::atomic<int> inside{0}, entered{0};
    // Each waiter consumes this flag with exchange(false), so setting it once lets exactly one of
    // them leave.
    std::atomic<bool> release{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            ASSERT_TRUE(lock.Lock());
            ++entered;
            // Counts the threads between Lock() and Unlock(); a value of 2 would mean both were
            // let in.
            EXPECT_EQ(++inside, 1);
            while (!release.exchange(false)) std::this_thread::sleep_for(1ms);
            --inside;
            lock.Unlock();
        });
    // One hold plus two waiters makes 3, which proves that both threads have queued before the
    // first unlock.
    ASSERT_TRUE(Eventually([&] { return lock.Record()->nLockWord == 3; }));
    lock.Unlock();
    // Unlock() takes off only its own count. The 2 left stand for the waiter being let in and the
    // one still waiting, so the value holds whether or not the woken thread has run yet.
    EXPECT_EQ(lock.Record()->nLockWord, 2);
    ASSERT_TRUE(Eventually([&] { return entered == 1; }));
    // Time for a second waiter to slip in if the unlock had woken both.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(entered.load(), 1);
    release = true;
    ASSERT_TRUE(Eventually([&] { return entered == 2; }));
    // The second waiter can only enter after the first has unlocked, so the word has gone from 2
    // to 1 by now.
    EXPECT_EQ(lock.Record()->nLockWord, 1);
    release = true;
    for (auto& t : waiters) t.join();
    EXPECT_EQ(lock.Record()->nLockWord, 0);
}

TEST(CSLock, TryScopeOnAForeignLockRunsNothingAndDoesNotUnlock) {
    CSLock lock;
    std::atomic<bool> held{false}, done{false};
    std::thread owner([&] {
        lock.Lock();
        held = true;
        while (!done) std::this_thread::sleep_for(1ms);
        lock.Unlock();
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    int runs = 0;
    // The scope is driven as a loop: Active() is false when the try failed, so the body is
    // skipped. Its destructor still runs and must leave the other thread's hold alone, which the
    // depth of 1 shows.
    for (CSLockTryScope scope(lock); scope.Active(); scope.Done()) ++runs;
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(lock.Record()->nDepth, 1);
    EXPECT_NE(lock.Record()->dwOwner, 0u);
    done = true;
    owner.join();

    // On a free lock the same loop form runs its body once and has released the lock when the loop
    // ends.
    for (CSLockScope scope(lock); scope.Active(); scope.Done()) {
        ++runs;
        EXPECT_EQ(lock.Record()->dwOwner, plat::CurrentThreadId());
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(lock.Record()->dwOwner, 0u);
}

TEST_F(CSLockNamed, SameNameExcludesAcrossProcessesDifferentNamesDoNot) {
    const std::string name = Name("shared");
    const std::string counter_name = Name("counter");
    // The parent keeps its own mapping so that it can read the total after the children have gone.
    auto counter_mem = plat::SharedMemory::Open(counter_name, 8);
    ASSERT_TRUE(counter_mem);
    constexpr int kRounds = 5000;
    // Runs in each child, which opens the lock and the counter by name instead of using anything
    // inherited. The returned value becomes the exit code.
    auto work = [&] {
        CSLock lock(name.c_str(), CSLock::kDefaultSpinCount, false);
        auto mem = plat::SharedMemory::Open(counter_name, 8);
        if (!lock.IsUsable() || lock.IsLocal() || !mem) return 1;
        auto* c = static_cast<volatile std::uint64_t*>(mem->data());
        for (int i = 0; i < kRounds; ++i) {
            for (CSLockScope scope(lock); scope.Active(); scope.Done()) {
                // Load and store are kept apart, and volatile makes both really happen. The yield
                // on every 32nd round, between the two, invites the other process in; without
                // exclusion its increments would be overwritten and the total would fall below
                // 10000.
                const std::uint64_t v = *c;
                if ((i & 31) == 0) sched_yield();
                *c = v + 1;
            }
        }
        return 0;
    };
    std::vector<pid_t> kids;
    for (int i = 0; i < 2; ++i) {
        pid_t pid = fork();
        // _exit ends the child without running the test framework's remaining code or the parent's
        // exit handlers a second time.
        if (pid == 0) _exit(work());
        kids.push_back(pid);
    }
    for (pid_t k : kids) EXPECT_EQ(Join(k), 0);
    EXPECT_EQ(*static_cast<volatile std::uint64_t*>(counter_mem->data()), 2u * kRounds);

    // Differs from the held name only by a trailing letter, so a comparison of prefixes would take
    // them for one lock.
    const std::string other_name = Name("sharedx");
    CSLock mine(name.c_str(), CSLock::kDefaultSpinCount, false);
    ASSERT_TRUE(mine.Lock());
    pid_t pid = fork();
    if (pid == 0) {
        CSLock same(name.c_str(), 0, false);
        CSLock other(other_name.c_str(), 0, false);
        // Both halves must hold for exit code 0: the held name is refused and the other name is
        // free.
        _exit(!same.TryLock() && other.TryLock() ? 0 : 1);
    }
    EXPECT_EQ(Join(pid), 0);
    mine.Unlock();
}

TEST_F(CSLockNamed, TryOnALockHeldByAnotherProcessDoesNotWait) {
    // The holder keeps the lock until the test is done trying, but no longer than a deadline:
    // tries that slept (each spin round a timed wait) would outlast it and find the lock free.
    const std::string name = Name("tryheld");
    CSLock lock(name.c_str(), CSLock::kDefaultSpinCount, false);
    ASSERT_TRUE(lock.IsUsable());
    // One pipe for each direction: the child reports that it holds the lock, the parent reports
    // that its tries are over.
    int held[2], done[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        CSLock mine(name.c_str(), CSLock::kDefaultSpinCount, false);
        if (!mine.Lock()) _exit(2);
        char c = 'h';
        if (write(held[1], &c, 1) != 1) _exit(3);
        pollfd p{done[0], POLLIN, 0};
        // poll gives 1 when the parent's byte arrives and 0 when 2000 ms pass first. The exit code
        // carries this back, so slow tries fail the test even if each of them returned false.
        const bool told = poll(&p, 1, 2000) == 1;
        mine.Unlock();
        _exit(told ? 0 : 1);
    }
    char c = 0;
    // Blocks until the child has the lock; tries made earlier could succeed.
    ASSERT_EQ(read(held[0], &c, 1), 1);
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(lock.TryLock()) << "try " << i;
    for (int i = 0; i < 20; ++i) {
        int runs = 0;
        for (CSLockTryScope scope(lock); scope.Active(); scope.Done()) ++runs;
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(lock.Record()->nLockWord, 1);  // only the holder's hold; failed tries leave no count
    ASSERT_EQ(write(done[1], "g", 1), 1);
    EXPECT_EQ(Join(pid), 0) << "the holder gave up before the tries were over";
    for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
    // The child unlocked before it exited, so a try that fails now would point to something the
    // earlier tries left behind.
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST_F(CSLockNamed, LockOfAKilledHolderGoesToTheNextWaiter) {
    const std::string name = Name("killed");
    CSLock lock(name.c_str(), CSLock::kDefaultSpinCount, false);
    ASSERT_TRUE(lock.IsUsable());
    pid_t pid = fork();
    if (pid == 0) {
        CSLock held(name.c_str(), CSLock::kDefaultSpinCount, false);
        // Taken twice, so that the dead holder leaves a depth of 2 behind and the heir's count can
        // be told from it.
        held.Lock();
        held.Lock();
        pause();
        _exit(0);
    }
    // The shared record shows when the child has both holds; killing it sooner would test a
    // different state.
    ASSERT_TRUE(Eventually([&] { return lock.Record()->nDepth == 2; }));
    EXPECT_FALSE(lock.TryLock());
    // A second thread does the killing because this one is blocked in Lock(). The pause makes it
    // likely that the wait has begun when the holder dies.
    std::thread killer([&] {
        std::this_thread::sleep_for(50ms);
        kill(pid, SIGKILL);
    });
    EXPECT_TRUE(lock.Lock());  // waits, then inherits the dead holder's lock
    killer.join();
    // The child is reaped only here, so Lock() had to recognise its death while it was still a
    // zombie with a valid process id.
    EXPECT_EQ(Join(pid), 128 + SIGKILL);
    EXPECT_EQ(lock.Record()->dwOwner, plat::CurrentThreadId());
    // The heir starts afresh. The dead process's 2 holds and the waiter's 1 made 3 in the lock
    // word; the 2 must be taken off, or the lock would never become free.
    EXPECT_EQ(lock.Record()->nDepth, 1);
    EXPECT_EQ(lock.Record()->nLockWord, 1);
    lock.Unlock();
    EXPECT_EQ(lock.Record()->nLockWord, 0);
    EXPECT_EQ(lock.Record()->dwOwner, 0u);
}

// The wait for a holder lasts 300,000 ms before it gives up. The seam sees the time-out the wait
// is given and lets it run out at once.
TEST(CSLock, WaitThatRunsOutEndsWithoutTheLock) {
    CSLock lock;
    std::vector<std::uint32_t> timeouts;
    // The value returned stands for the result of the wait, and 0 means that the time ran out.
    lock.SetWaitSeam([&](std::uint32_t ms) {
        timeouts.push_back(ms);
        return 0u;
    });
    std::atomic<bool> held{false}, done{false};
    std::thread owner([&] {
        lock.Lock();
        held = true;
        while (!done) std::this_thread::sleep_for(1ms);
        lock.Unlock();
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    int runs = 0;
    for (CSLockScope scope(lock); scope.Active(); scope.Done()) ++runs;
    EXPECT_EQ(runs, 0);
    // Exactly one entry: a wait that runs out is not started again. The owner found the lock free
    // and adds none.
    EXPECT_EQ(timeouts, std::vector<std::uint32_t>{300000});
    EXPECT_EQ(lock.Record()->nLockWord, 1);  // the waiter that gave up took its count back
    EXPECT_NE(lock.Record()->dwOwner, plat::CurrentThreadId());
    done = true;
    owner.join();
    EXPECT_EQ(lock.Record()->nLockWord, 0);
}

TEST_F(CSLockNamed, LockWhoseObjectsCannotBeHadIsNeverTaken) {
    const std::string name = Name("squatted");
    {
        // Someone left a record that others may write: the lock refuses it.
        auto squat = plat::SharedMemory::Open("CSLock_MMF_" + name, 20);
        ASSERT_TRUE(squat);
        // The object outlives this block's mapping, so the lock below meets it with write
        // permission for everybody.
        ASSERT_EQ(chmod(("/dev/shm" + plat::IpcObjectName('m', "CSLock_MMF_" + name)).c_str(), 0666), 0);
    }
    CSLock lock(name.c_str(), CSLock::kDefaultSpinCount, false);
    EXPECT_FALSE(lock.IsUsable());
    // An unusable lock answers false at once instead of waiting, and Unlock() on it has no effect.
    EXPECT_FALSE(lock.TryLock());
    EXPECT_FALSE(lock.Lock());
    lock.Unlock();
    int runs = 0;
    for (CSLockScope scope(lock); scope.Active(); scope.Done()) ++runs;
    EXPECT_EQ(runs, 0);
}

TEST_F(CSLockNamed, LongNamesWork) {
    for (std::size_t len : {CSLock::kMaxNameLength, std::size_t{400}}) {
        // Name() puts its prefix in front, so the result is cut back to exactly len characters.
        // The process id is at the start and survives the cut.
        const std::string name = Name(std::string(len, 'n')).substr(0, len);
        // Name() recorded the uncut string, while the objects are made under the cut one, so that
        // has to be listed for removal as well.
        names_.push_back(name);
        CSLock a(name.c_str(), 0, false), b(name.c_str(), 0, false);
        ASSERT_TRUE(a.IsUsable());
        ASSERT_TRUE(a.Lock());
        EXPECT_EQ(b.Record()->nDepth, 1);  // the same record
        a.Unlock();
    }
}

TEST(CSLock, SpinCountOnlyOnSeveralProcessors) {
    CSLock lock(123, false);
    // With a single processor the holder cannot run while another thread spins, so the count is
    // forced to 0, in the constructor and in SetSpinCount() alike.
    const std::int32_t expected = plat::ProcessorCount() > 1 ? 123 : 0;
    EXPECT_EQ(lock.Record()->nSpinCount, expected);
    lock.SetSpinCount(7);
    EXPECT_EQ(lock.Record()->nSpinCount, plat::ProcessorCount() > 1 ? 7 : 0);
}

TEST(FormatLockName, NarrowWideAndNone) {
    char buf[64];
    EXPECT_EQ(FormatLockName(buf, sizeof buf, "CSLock_MMF_", false, "_PVCO_Global_Lock"), buf);
    EXPECT_STREQ(buf, "CSLock_MMF_" "_PVCO_Global_Lock");
    // The flag says that the name is UTF-16. U+AC00 becomes the two bytes B0 A1, its EUC-KR form,
    // and the x stays one byte.
    FormatLockName(buf, sizeof buf, "CSLock_Event_", true, u"\xAC00x");
    EXPECT_STREQ(buf, "CSLock_Event_\xb0\xa1x");
    // Old contents, to prove that a null name clears the buffer as well as returning null.
    std::strcpy(buf, "old");
    EXPECT_EQ(FormatLockName(buf, sizeof buf, "CSLock_MMF_", false, nullptr), nullptr);
    EXPECT_STREQ(buf, "");
    // Eight bytes hold "CSLock_", 7 characters, and the terminator. A name that does not fit is
    // cut, not written past the end.
    char small[8];
    FormatLockName(small, sizeof small, "CSLock_MMF_", false, "x");
    EXPECT_STREQ(small, "CSLock_");
}

TEST(CSSharedLock, ReadersShareAndAWriterWaitsForThemToDrain) {
    CSSharedLock lock;
    std::atomic<int> readers{0};
    std::atomic<bool> leave{false}, writer_in{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (CSSharedScope s(lock); s.Active(); s.Done()) {
                ++readers;
                while (!leave) std::this_thread::sleep_for(1ms);
                --readers;
            }
        });
    // Neither reader leaves before the flag is set, so a count of 2 means that they share the
    // lock.
    ASSERT_TRUE(Eventually([&] { return readers == 2; }));  // both inside at once
    std::thread writer([&] {
        for (CSExclusiveScope s(lock); s.Active(); s.Done()) {
            // Readers lower the count before their scope ends, so a writer let in at the right
            // time must see 0.
            EXPECT_EQ(readers.load(), 0);
            writer_in = true;
        }
    });
    // Time for the writer to get in wrongly while both readers are still inside.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in.load());
    leave = true;
    writer.join();
    for (auto& t : threads) t.join();
    EXPECT_TRUE(writer_in.load());
}

}  // namespace
