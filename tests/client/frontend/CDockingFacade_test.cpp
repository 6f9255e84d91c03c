#include "CDockingFacade.h"

#include <gtest/gtest.h>

#include "CLocalPlayerInfo.h"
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
        plat::RemoveIpcObject('m', "xOnePipeShare" + suffix);
        plat::RemoveIpcObject('l', "xOnePipeOnceMutex" + suffix);
        for (const char* e : {"xOnePipeAttachEvent0", "xOnePipeCommEvent0", "xOnePipeAttachEvent1", "xOnePipeCommEvent1"}) {
            plat::RemoveIpcObject('e', e + suffix);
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
