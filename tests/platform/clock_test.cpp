/*
 * Checks ticks, sleeping and local time of the platform clock, both faked and real. Faked time is
 * shared state that outlasts the call setting it, so the tests that fake it hold a guard whose
 * destructor brings the real clock back, even when a test leaves early.
 */
#include "plat/clock.h"

#include <gtest/gtest.h>

namespace {

struct FakeClockGuard {
    ~FakeClockGuard() { plat::UseRealClock(); }
};

TEST(Clock, FakeClockWrapsAndUnsignedDifferenceStaysRight) {
    FakeClockGuard guard;
    plat::SetFakeClock(0xFFFFFFF0u);
    const std::uint32_t before = plat::TickCount();
    plat::AdvanceFakeClock(0x20);
    EXPECT_EQ(plat::TickCount(), 0x10u);
    // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10; 0x10 - 0xFFFFFFF0 wraps back to 0x20, so
    // elapsed time survives the wrap.
    EXPECT_EQ(plat::TickCount() - before, 0x20u);
}

TEST(Clock, SleepAdvancesTheFakeClockWithoutWaiting) {
    FakeClockGuard guard;
    plat::SetFakeClock(1000);
    plat::Sleep(3'600'000);  // an hour, at once
    EXPECT_EQ(plat::TickCount(), 3'601'000u);
}

TEST(Clock, RealClockMovesForwardAcrossASleep) {
    const std::uint32_t before = plat::TickCount();
    plat::Sleep(20);
    EXPECT_GE(plat::TickCount() - before, 20u);
}

TEST(Clock, FakeLocalTimeIsReturnedUntilTheRealClockIsBack) {
    FakeClockGuard guard;
    const plat::LocalTime fake{2004, 2, 29 % 7, 29, 23, 59, 58, 999};
    plat::SetFakeLocalTime(fake);
    const plat::LocalTime t = plat::GetLocalTime();
    EXPECT_EQ(t.year, 2004);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.milliseconds, 999);
    plat::UseRealClock();
    const plat::LocalTime now = plat::GetLocalTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.dayOfWeek, 6);
}

}  // namespace
