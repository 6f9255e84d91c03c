// The ping thread with an injected ICMP layer: the ring, the measuring switches, stopping at any
// point, and a system where ICMP sockets are not allowed.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "CPingThread.h"
#include "plat/clock.h"
#include "plat/icmp.h"

namespace {

constexpr std::uint32_t kTargetA = 0x0100007F;  // 127.0.0.1 in network byte order
constexpr std::uint32_t kTargetB = 0x0200007F;  // 127.0.0.2

// Echoes answered by the test: each call advances the fake clock by 10 + its number, so the
// ring's entries tell which call they came from.
class FakeIcmp {
public:
    FakeIcmp() {
        plat::SetFakeClock(1000);
        plat::SetIcmpOpenForTesting([] { return 0; });
        plat::SetIcmpEchoForTesting([this](std::uint32_t address, std::span<const std::uint8_t> data,
                                           std::uint32_t timeout_ms, const std::atomic<bool>& cancel) {
            return Echo(address, data, timeout_ms, cancel);
        });
    }
    ~FakeIcmp() {
        Release();
        plat::SetIcmpEchoForTesting({});
        plat::SetIcmpOpenForTesting({});
        plat::UseRealClock();
    }

    // Calls beyond `n` wait until Release.
    void HoldAfter(int n) {
        std::lock_guard<std::mutex> g(mutex_);
        hold_after_ = n;
    }
    void Release() {
        std::lock_guard<std::mutex> g(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    void WaitForCalls(int n, std::uint32_t address) {
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait(l, [&] { return calls_[address] >= n; });
    }
    int Calls(std::uint32_t address) {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_[address];
    }
    std::size_t LastDataSize() {
        std::lock_guard<std::mutex> g(mutex_);
        return last_size_;
    }
    std::uint32_t LastTimeout() {
        std::lock_guard<std::mutex> g(mutex_);
        return last_timeout_;
    }

private:
    plat::IcmpEchoResult Echo(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t timeout_ms,
                              const std::atomic<bool>&) {
        std::unique_lock<std::mutex> l(mutex_);
        const int n = ++calls_[address];
        ++total_;
        last_size_ = data.size();
        last_timeout_ = timeout_ms;
        cv_.notify_all();
        if (hold_after_ > 0 && total_ > hold_after_) cv_.wait(l, [&] { return released_; });
        plat::AdvanceFakeClock(static_cast<std::uint32_t>(10 + n));
        plat::IcmpEchoResult r;
        r.replied = (n % 2) == 0;  // failures count the same as replies
        return r;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint32_t, int> calls_;
    int total_ = 0;
    int hold_after_ = 0;
    bool released_ = false;
    std::size_t last_size_ = 0;
    std::uint32_t last_timeout_ = 0;
};

TEST(PingThread, RingKeepsTheLastThirtyMeasurements) {
    FakeIcmp icmp;
    icmp.HoldAfter(31);  // the 32nd echo waits, so the ring holds exactly 31 results
    auto* ping = new CPingThread(1, true);
    EXPECT_EQ(CPingThread::GetInstance(), ping);
    ping->SetTarget(kTargetA);
    ping->Resume();
    icmp.WaitForCalls(32, 0x7F000001);  // host byte order at the ICMP layer
    EXPECT_EQ(ping->GetCount(), 31);
    // Call n took 10 + n ms; the 31st result overwrote entry 0, the rest are calls 2..30.
    EXPECT_EQ(ping->GetResult(0), 41);
    for (int i = 1; i < CPingThread::kRingSize; ++i) EXPECT_EQ(ping->GetResult(i), 10 + i + 1) << i;
    EXPECT_EQ(icmp.LastDataSize(), 32u);  // 32 data bytes, 2 seconds for the answer
    EXPECT_EQ(icmp.LastTimeout(), 2000u);
    icmp.Release();
    ping->Stop();
    EXPECT_EQ(CPingThread::GetInstance(), nullptr) << "deleted itself";
}

TEST(PingThread, NoTargetOrMeasuringOffSendsNothing) {
    FakeIcmp icmp;
    auto* off = new CPingThread(1, false);
    off->SetTarget(kTargetA);
    auto* untargeted = new CPingThread(1, true);
    auto* measuring = new CPingThread(1, true);
    measuring->SetTarget(kTargetB);
    off->Resume();
    untargeted->Resume();
    measuring->Resume();
    // While the third thread makes its echoes, the other two pass through as many turns.
    icmp.WaitForCalls(20, 0x7F000002);
    EXPECT_EQ(off->GetCount(), 0);
    EXPECT_EQ(untargeted->GetCount(), 0);
    off->Stop();
    untargeted->Stop();
    measuring->Stop();
    EXPECT_EQ(icmp.Calls(0x7F000001), 0);
    EXPECT_EQ(icmp.Calls(0), 0);
}

TEST(PingThread, StopBeforeResumeEndsWithoutAnEcho) {
    FakeIcmp icmp;
    auto* ping = new CPingThread(1, true);
    ping->SetTarget(kTargetA);
    ping->Stop();
    EXPECT_EQ(CPingThread::GetInstance(), nullptr);
    EXPECT_EQ(icmp.Calls(0x7F000001), 0);
}

TEST(PingThread, StopEndsAnHourLongPauseAtOnce) {
    FakeIcmp icmp;
    auto* slow = new CPingThread(3600 * 1000, true);
    slow->SetTarget(kTargetA);
    slow->Resume();
    slow->Stop();  // the test would time out if this waited for the pause
    EXPECT_EQ(CPingThread::GetInstance(), nullptr);
    EXPECT_EQ(icmp.Calls(0x7F000001), 0);
}

TEST(PingThread, WithoutIcmpPermissionTheThreadWaitsForItsStop) {
    // The thread finds no ICMP and must still be there when the application stops it at exit
    // (the sanitizer build catches a stop on a deleted object).
    plat::SetIcmpOpenForTesting([] { return EPERM; });
    auto* ping = new CPingThread(1, true);
    ping->SetTarget(kTargetA);
    ping->Resume();
    EXPECT_EQ(ping->GetCount(), 0);
    EXPECT_EQ(CPingThread::GetInstance(), ping);
    ping->Stop();
    EXPECT_EQ(CPingThread::GetInstance(), nullptr);
    plat::SetIcmpOpenForTesting({});
}

TEST(PingThread, RealIcmpIsRefusedInAnUnprivilegedUserNamespace) {
    // A child in a user namespace of its own, on this network namespace: no raw sockets, and
    // unprivileged pings only if the system's group range lets its unmapped group in.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWUSER) != 0) _exit(77);
        int err = 0;
        auto handle = plat::IcmpHandle::Open(&err);
        if (handle) _exit(78);
        auto* ping = new CPingThread(1, true);
        ping->SetTarget(kTargetA);
        ping->Resume();
        ping->Stop();
        _exit(CPingThread::GetInstance() == nullptr && err != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user namespaces are not available here";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "this system lets every group ping";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
