#include "CDockingFacade.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "CLocalPlayerInfo.h"
#include "Common/CException.h"
#include "Common/ClientShare/ShareContext.h"
#include "OnePipe.h"
#include "plat/ipc.h"
#include "plat/thread.h"

namespace {

// A channel of its own with no launcher on it.
class DockingFacadeAlone : public ::testing::Test {
protected:
    void SetUp() override {
        suffix = "_df" + std::to_string(plat::CurrentProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        pipe = std::make_unique<OnePipe>(suffix);
        ASSERT_EQ(pipe->Open(), 1);
    }
    void TearDown() override {
        pipe.reset();
        RemoveChannel(suffix);
    }
    static void RemoveChannel(const std::string& name) {
        plat::RemoveIpcObject('m', "xOnePipeShare" + name);
        plat::RemoveIpcObject('l', "xOnePipeOnceMutex" + name);
        for (const char* e : {"xOnePipeAttachEvent0", "xOnePipeCommEvent0", "xOnePipeAttachEvent1", "xOnePipeCommEvent1"}) {
            plat::RemoveIpcObject('e', e + name);
        }
    }
    std::string suffix;
    std::unique_ptr<OnePipe> pipe;
};

TEST_F(DockingFacadeAlone, ANewFacadeHoldsTheBlockDefaults) {
    {
        CDockingFacade docking(*pipe);
        EXPECT_EQ(CDockingFacade::GetInstance(), &docking);
        const HandOffBlock& b = *docking.GetHandOffBlock();
        EXPECT_EQ(b.byMarker, 'U');
        EXPECT_EQ(b.nServerChannel, -2);
        EXPECT_EQ(b.byFullscreen, 1);
        EXPECT_EQ(b.arcWindow[0], 0);
        EXPECT_EQ(b.arcWindow[3], 0);
        EXPECT_EQ(docking.IsAttached(), 0);
        EXPECT_EQ(docking.m_fSwitching, 0);
    }
    EXPECT_EQ(CDockingFacade::GetInstance(), nullptr);
    CDockingFacade windowed(*pipe, true);
    EXPECT_EQ(windowed.GetHandOffBlock()->byFullscreen, 0);
}

TEST_F(DockingFacadeAlone, WithoutALauncherTheClientRunsOnDefaultsAndReportsNothing) {
    CShareContext share;
    CLocalPlayerInfo players;
    CDockingFacade docking(*pipe);
    bool serverSet = false;
    docking.SetServerSink([&](std::uint8_t, std::int32_t, std::uint32_t, std::uint16_t) { serverSet = true; });
    docking.ReceiveHandOff();
    EXPECT_EQ(docking.IsAttached(), 0);
    EXPECT_TRUE(pipe->IsAttached());
    docking.LoadContext();
    EXPECT_EQ(share.GetGameId(), 50);
    EXPECT_EQ(share.GetGameIds(), (std::vector<std::uint8_t>{10, 30, 40, 50}));
    EXPECT_EQ(players.GetCount(), 0);
    EXPECT_FALSE(serverSet);

    docking.SendStarted();
    docking.SetSwitching(1);
    docking.SendHandOff();
    docking.SendExitCode();
    // Nothing went anywhere: the client's channel is still attached and no message waits.
    EXPECT_TRUE(pipe->IsAttached());
    std::uint32_t count = 9, length = 9;
    EXPECT_EQ(pipe->Peek(&count, &length, 0), OnePipe::PEER_GONE);
}

TEST_F(DockingFacadeAlone, AttachingTwiceStopsTheStartUp) {
    ASSERT_EQ(pipe->Attach(OnePipe::SIDE_CLIENT), OnePipe::OK);
    CDockingFacade docking(*pipe);
    try {
        docking.ReceiveHandOff();
        FAIL() << "no exception";
    } catch (const CAppException& e) {
        EXPECT_EQ(e.GetMessage(), "! Failed in OnePipe Attaching");
    }
}

}  // namespace

namespace {

// The client's waits on a clock of the test's own: a wait ends at its time-out only once the
// test has moved the clock that far, and at once when an event comes. The test can see whether
// the client is waiting and whether a wait has noticed the latest move of the clock.
class TestClock {
public:
    int Wait(std::span<plat::Event* const> events, std::uint32_t dwTimeout) {
        std::unique_lock lock(m_mutex);
        const std::uint64_t start = m_now;
        m_waiting = true;
        m_changed.notify_all();
        for (;;) {
            lock.unlock();
            const int r = plat::WaitAny(events, 1);  // short real slices, so that a move is seen
            lock.lock();
            m_seen = m_now;
            if (r != plat::kWaitAnyTimeout || m_now - start >= dwTimeout) {
                m_waiting = false;
                m_changed.notify_all();
                return r;
            }
            m_changed.notify_all();
        }
    }
    // Waits until the client is in a wait; false after 60 s.
    bool AwaitWaiting() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_waiting; });
    }
    // Moves the clock and returns once the client's wait has seen it: true when it still waits.
    bool AdvanceAndSettle(std::uint32_t ms) {
        std::unique_lock lock(m_mutex);
        m_now += ms;
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_waiting || m_seen == m_now; });
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_now = 0;
    std::uint64_t m_seen = 0;
    bool m_waiting = false;
};

// The launcher holds back one message of the hand-shake (the block, then codes 17, 18 and 19)
// until the client has waited for it that long on the test's clock: within each step's time the
// game starts and the launcher hears so; at the time-out the start-up ends with that step's
// message.
TEST_F(DockingFacadeAlone, EachHandShakeStepWaitsItsTimeForTheLauncher) {
    struct Case {
        const char* name;
        int held;  // 0 the block, 1..3 the codes 17, 18, 19
        std::uint32_t after;
        const char* failure;  // nullptr: the game starts
    } cases[] = {
        {"block after 59.999 s", 0, 59999, nullptr},
        {"block after 60 s", 0, 60000, "! Failed in OnePipe -1.1"},
        {"17 after 9.999 s", 1, 9999, nullptr},
        {"17 after 10 s", 1, 10000, "! Failed in OnePipe -1.2"},
        {"18 after 3 s", 2, 3001, nullptr},
        {"18 after 29.999 s", 2, 29999, nullptr},
        {"18 after 30 s", 2, 30000, "! Failed in OnePipe -2"},
        {"19 after 14.999 s", 3, 14999, nullptr},
        {"19 after 15 s", 3, 15000, "! Failed in OnePipe -3"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string channel = suffix + "_" + std::to_string(n++);
        OnePipe client(channel), launcher(channel);
        ASSERT_EQ(client.Open(), 1);
        ASSERT_EQ(launcher.Open(), 1);
        ASSERT_EQ(launcher.Attach(OnePipe::SIDE_LAUNCHER), OnePipe::OK);
        TestClock clock;
        client.SetWaiter([&](std::span<plat::Event* const> events, std::uint32_t ms) { return clock.Wait(events, ms); });

        CDockingFacade docking(client);
        std::string failure;
        std::thread game([&] {
            try {
                docking.ReceiveHandOff();
                docking.SendStarted();
            } catch (const CAppException& e) {
                failure = e.GetMessage();
            }
        });
        {
            // Whatever happens below, the launcher leaves, which ends every wait of the client.
            struct Leave {
                OnePipe& launcher;
                std::thread& game;
                ~Leave() {
                    launcher.Detach();
                    game.join();
                }
            } leave{launcher, game};
            HandOffBlock block;
            InitHandOffBlock(block);
            const std::uint32_t codes[] = {CDockingFacade::CODE_CONFIRM_1, CDockingFacade::CODE_CONFIRM_2,
                                           CDockingFacade::CODE_CONFIRM_3};
            // Sends message i and waits until the client has taken it.
            auto send = [&](int i) {
                return i == 0 ? launcher.Send(&block, sizeof block, 60000) : launcher.Send(&codes[i - 1], 4, 60000);
            };
            ASSERT_EQ(launcher.WaitPeer(60000), OnePipe::OK);
            for (int i = 0; i < c.held; ++i) ASSERT_EQ(send(i), OnePipe::OK) << i;
            ASSERT_TRUE(clock.AwaitWaiting());
            const bool stillWaiting = clock.AdvanceAndSettle(c.after);
            EXPECT_EQ(stillWaiting, c.failure == nullptr);
            if (stillWaiting) {
                for (int i = c.held; i < 4; ++i) EXPECT_EQ(send(i), OnePipe::OK) << i;
                // The launcher hears that the game has started.
                std::uint32_t code = 0, length = 0;
                EXPECT_EQ(launcher.Receive(&code, 4, 60000, &length), OnePipe::OK);
                EXPECT_EQ(code, CDockingFacade::CODE_STARTED);
            }
        }
        EXPECT_EQ(failure, c.failure ? c.failure : "");
        RemoveChannel(channel);
    }
}

}  // namespace
