// Millisecond clock, sleep and local time.
//
// TickCount is a 32-bit millisecond counter that wraps after about 49.7 days, so callers compare
// times by unsigned difference (now - then), never by order. Tests can switch the process to a fake
// clock: TickCount then returns the fake value, Sleep advances it instead of waiting, and
// GetLocalTime returns the fake local time once one is set.
#pragma once

#include <cstdint>

namespace plat {

struct LocalTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;         // 1-12
    std::uint16_t dayOfWeek = 0;     // 0 = Sunday
    std::uint16_t day = 0;           // 1-31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

std::uint32_t TickCount();
void Sleep(std::uint32_t ms);
LocalTime GetLocalTime();

// Timer resolution requests (the start-up asks for 1 ms and the exit gives it back). Linux timers
// are already that fine, so these only keep the pairing of the callers.
void BeginTimerPeriod(std::uint32_t ms);
void EndTimerPeriod(std::uint32_t ms);

// Test clock. All of these affect the whole process.
void SetFakeClock(std::uint32_t now);
void AdvanceFakeClock(std::uint32_t ms);
void SetFakeLocalTime(const LocalTime& time);
void UseRealClock();

}  // namespace plat
