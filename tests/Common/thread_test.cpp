/*
 * Exercises the scoped lock, the critical section and the thread base class through small
 * subclasses that record what happens to them. The thread tests follow one path: construct, which
 * leaves the thread suspended, then Resume, then Stop, which raises the flag and waits for Run to
 * end. Results that must outlive a self-deleting thread go into counters owned by the test. The
 * last test expects the whole process to exit when Run throws.
 */
#include "Common/CSyncObject.h"
#include "Common/CThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "Common/CException.h"
#include "plat/thread.h"

namespace {

using namespace std::chrono_literals;

// Grants the lock at once without blocking. Plain ints are enough because one thread uses it.
class CountingLock : public CSyncObject {
public:
    bool Lock(std::uint32_t timeout) override {
        ++locks;
        lastTimeout = timeout;
        return true;
    }
    bool Unlock() override {
        ++unlocks;
        return true;
    }
    int locks = 0, unlocks = 0;
    std::uint32_t lastTimeout = 0;
};

TEST(SafeLock, HoldsTheLockForItsLifetimeOnEveryWayOut) {
    CountingLock lock;
    {
        CSafeLock guard(&lock);
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.lastTimeout, 0xFFFFFFFFu);
        EXPECT_EQ(lock.unlocks, 0);
    }
    EXPECT_EQ(lock.unlocks, 1);
    try {
        // The same lock serves both blocks, so its counts carry on from 1. Unwinding destroys the
        // guard before the handler runs, which is why the handler already sees 2 unlocks.
        CSafeLock guard(&lock);
        throw CAppException("thrown while locked");
    } catch (const CException&) {
        EXPECT_EQ(lock.unlocks, 2);
    }
    { CSafeLock nothing(nullptr); }
}

TEST(SafeLock, ACriticalSectionLeftByAnExceptionIsFreeForOtherThreads) {
    CCriticalSection cs;
    try {
        CSafeLock guard(&cs);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    // The attempt has to come from another thread: the section lets its owner re-enter, so a
    // second lock here would succeed even if the first were still held.
    auto other = std::async(std::launch::async, [&] {
        CSafeLock guard(&cs);
        return true;
    });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "lock still held";
    EXPECT_TRUE(other.get());
}

TEST(CriticalSection, ReentersAndWaitsEvenWithATimeoutOfZero) {
    CCriticalSection cs;
    EXPECT_TRUE(cs.Lock(0));
    EXPECT_TRUE(cs.Lock(0));  // re-entry by the owner
    std::atomic<bool> released{false}, acquiredAfterRelease{false};
    std::thread waiter([&] {
        cs.Lock(0);
        acquiredAfterRelease = released.load();
        cs.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    // Two locks need two unlocks. This one leaves the section held, and the flag is raised before
    // the second, so a waiter let in too early would read false.
    EXPECT_TRUE(cs.Unlock());
    released = true;
    EXPECT_TRUE(cs.Unlock());
    waiter.join();
    EXPECT_TRUE(acquiredAfterRelease);
}

// A worker that records what it saw and counts its destruction.
class CProbeThread : public CThread {
public:
    CProbeThread(bool autoDelete, std::atomic<int>* destroyed) : CThread(autoDelete), m_destroyed(destroyed) {}
    // Counts through a pointer because the object is gone when the test reads the result; the
    // counter must outlive the thread.
    ~CProbeThread() override { ++*m_destroyed; }

    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};
    std::atomic<std::uint32_t> idInside{0};
    std::atomic<bool> loop{false};

protected:
    std::uint32_t Run() override {
        ++runs;
        idInside = plat::CurrentThreadId();
        while (loop && !IsStopRequested()) std::this_thread::sleep_for(1ms);
        sawStop = IsStopRequested();
        return 7;
    }

private:
    std::atomic<int>* m_destroyed;
};

TEST(Thread, StopOnANeverResumedThreadRunsRunWithTheFlagSet) {
    std::atomic<int> destroyed{0};
    CProbeThread t(false, &destroyed);
    ASSERT_TRUE(t.HasThread());
    EXPECT_EQ(t.runs, 0);
    t.Stop();
    EXPECT_EQ(t.runs, 1);
    EXPECT_TRUE(t.sawStop);
    EXPECT_EQ(t.idInside, t.GetThreadId());
    EXPECT_NE(t.GetThreadId(), plat::CurrentThreadId());
    t.Stop();  // a second Stop finds nothing to do
    EXPECT_EQ(destroyed, 0);
}

TEST(Thread, ResumeReportsThePreviousSuspendCount) {
    std::atomic<int> destroyed{0};
    CProbeThread t(false, &destroyed);
    // Keeps Run going until Stop, so the second Resume meets a running thread and reports 0.
    t.loop = true;
    EXPECT_EQ(t.Resume(), 1u);
    EXPECT_EQ(t.Resume(), 0u);
    t.Stop();
    EXPECT_EQ(t.runs, 1);
}

TEST(Thread, AutoDeleteFreesTheObjectAfterRunAndStopStillReturns) {
    std::atomic<int> destroyed{0};
    auto* t = new CProbeThread(true, &destroyed);
    t->loop = true;
    t->Resume();
    while (t->runs == 0) std::this_thread::sleep_for(1ms);
    t->Stop();  // Run sees the flag, returns, and the thread deletes the object
    // Reads the test's own counter, as t now dangles. The check directly after Stop also requires
    // Stop to return no earlier than the destructor.
    EXPECT_EQ(destroyed, 1);
}

// Run ends and deletes the object while Stop is still at work (after Stop has raised the flag,
// the only point from which the object may go); Stop must not touch the freed object
// (AddressSanitizer watches this).
class CRacingThread : public CThread {
public:
    CRacingThread() : CThread(true) {}

protected:
    std::uint32_t Run() override {
        while (!IsStopRequested()) std::this_thread::yield();
        return 0;
    }
};

TEST(Thread, StopRacingAnAutoDeletingEndIsSafe) {
    for (int i = 0; i < 50; ++i) {
        auto* t = new CRacingThread();
        t->Resume();
        t->Stop();
    }
}

class CThrowingThread : public CThread {
public:
    CThrowingThread() : CThread(false) {}

protected:
    std::uint32_t Run() override { throw CAppException("! worker failed"); }
};

TEST(ThreadDeathTest, AnExceptionLeavingRunEndsTheProcessWithItsMessage) {
    // The threadsafe style runs the test binary afresh for the child instead of continuing from a
    // bare fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CThrowingThread t;
            t.Resume();
            t.Stop();
        },
        ::testing::ExitedWithCode(1), "! worker failed");
}

}  // namespace
