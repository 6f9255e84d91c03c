// The application base: running flag, memory manager and socket layer over Init, Run and Exit.
#include <gtest/gtest.h>

#include "CApp.h"
#include "CSocket.h"
#include "Common/CMemMan.h"

namespace {

class TestApp : public CApp {
public:
    TestApp() : CApp("HF Kestrin", reinterpret_cast<void*>(0x400000)) {}
    ~TestApp() override {
        if (IsRunning()) Exit();
    }
    int exits = 0;
    void Exit() override {
        ++exits;
        CApp::Exit();
    }
};

TEST(App, InitRunExitFrameTheServices) {
    TestApp app;
    EXPECT_EQ(app.GetName(), "HF Kestrin");
    EXPECT_EQ(app.IsRunning(), 0u);
    ASSERT_EQ(CMemMan::GetInstance(), nullptr);
    app.Init();
    EXPECT_EQ(app.IsRunning(), 1u);
    EXPECT_NE(CMemMan::GetInstance(), nullptr);
    EXPECT_TRUE(IsSocketLayerStarted());
    app.Run();
    EXPECT_EQ(app.IsRunning(), 1u);
    app.Exit();
    EXPECT_EQ(app.IsRunning(), 0u);
    EXPECT_EQ(CMemMan::GetInstance(), nullptr);
    EXPECT_FALSE(IsSocketLayerStarted());
    // A second Exit finds nothing to delete; the destructor does not call it again.
    app.Exit();
    EXPECT_EQ(app.exits, 2);
}

TEST(App, ExitWithoutInitStillClearsTheFlag) {
    int exits = 0;
    {
        TestApp app;
        app.Run();
        EXPECT_EQ(app.IsRunning(), 1u);
        app.Exit();
        EXPECT_EQ(app.IsRunning(), 0u);
        exits = app.exits;
    }
    EXPECT_EQ(exits, 1);
    TestApp running;
    running.Run();
    // Left running: its destructor runs Exit once.
}

}  // namespace
