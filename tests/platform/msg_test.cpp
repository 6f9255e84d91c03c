/*
 * Tests the window message queue: posting from another thread, reading with and without a time
 * limit, and pumping messages into a window's procedure. Each window made here is destroyed by its
 * test, which also discards what is still queued for it.
 */
#include "plat/msg.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Msg, PostedMessagesArriveInOrderFromAnotherThread) {
    plat::WindowHandle w = plat::CreateWindowHandle();
    std::thread t([w] {
        for (int i = 0; i < 100; ++i) plat::PostMessage(w, 0x848, i, -i);
    });
    // Joining first means that the 100 messages are queued before reading starts, so only their
    // order is at stake.
    t.join();
    plat::Message m;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(plat::GetMessage(m, 1000));
        EXPECT_EQ(m.window, w);
        EXPECT_EQ(m.message, 0x848u);
        EXPECT_EQ(m.wparam, static_cast<plat::WParam>(i));
        EXPECT_EQ(m.lparam, -i);
    }
    EXPECT_FALSE(plat::PeekMessage(m));
    plat::DestroyWindowHandle(w);
}

TEST(Msg, PostToDestroyedWindowFailsAndDropsQueuedMessages) {
    plat::WindowHandle w = plat::CreateWindowHandle();
    EXPECT_TRUE(plat::PostMessage(w, 0x400, 1, 2));
    plat::DestroyWindowHandle(w);
    EXPECT_FALSE(plat::IsWindow(w));
    EXPECT_FALSE(plat::PostMessage(w, 0x400, 1, 2));
    plat::Message m;
    EXPECT_FALSE(plat::PeekMessage(m));
}

TEST(Msg, PumpRunsHooksThenDispatchesToProcedure) {
    std::vector<std::uint32_t> seen;
    plat::WindowHandle w = plat::CreateWindowHandle(
        [&](plat::WindowHandle, std::uint32_t msg, plat::WParam, plat::LParam) -> plat::LResult {
            seen.push_back(msg);
            return 7;
        });
    // The hook posts during the pump itself. Its 0x407 is still dispatched by the same call, after
    // the 0x400 already waiting, which makes the count 2.
    int hook = plat::AddPumpHook([&] { plat::PostMessage(w, 0x407, 0, 0); });
    plat::PostMessage(w, 0x400, 0, 0);
    EXPECT_EQ(plat::PumpMessages(), 2);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x400, 0x407}));
    plat::RemovePumpHook(hook);
    EXPECT_EQ(plat::PumpMessages(), 0);
    // SendMessage needs no pump: it hands back the procedure's own result, 7.
    EXPECT_EQ(plat::SendMessage(w, 1, 0, 0), 7);
    plat::DestroyWindowHandle(w);
}

TEST(Msg, GetMessageTimesOut) {
    plat::Message m;
    EXPECT_FALSE(plat::GetMessage(m, 10));
}

}  // namespace
