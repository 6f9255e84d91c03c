/*
 * Supplies millisecond ticks, sleeping and local time, either from the POSIX clocks or from values
 * set by hand. The two fakes are switched on separately: SetFakeClock governs TickCount and Sleep,
 * SetFakeLocalTime governs GetLocalTime, and UseRealClock turns both off. Advancing the fake ticks
 * does not move the fake local time.
 */
#include "plat/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace plat {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<std::uint32_t> g_fakeNow{0};
std::mutex g_localMutex;
bool g_fakeLocal = false;
LocalTime g_fakeLocalTime;

}  // namespace

std::uint32_t TickCount() {
    if (g_fake.load(std::memory_order_acquire)) return g_fakeNow.load(std::memory_order_acquire);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Wraps to 0 after 2^32 ms, about 49.7 days, so intervals need unsigned subtraction.
    return static_cast<std::uint32_t>(ms);
}

void Sleep(std::uint32_t ms) {
    if (g_fake.load(std::memory_order_acquire)) {
        // A fake sleep takes no real time: it moves the clock on by ms and lets other threads run.
        g_fakeNow.fetch_add(ms, std::memory_order_acq_rel);
        std::this_thread::yield();
        return;
    }
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0) req = rem;
}

LocalTime GetLocalTime() {
    {
        std::lock_guard<std::mutex> guard(g_localMutex);
        if (g_fakeLocal) return g_fakeLocalTime;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    LocalTime t;
    t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    t.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
    t.day = static_cast<std::uint16_t>(parts.tm_mday);
    t.hour = static_cast<std::uint16_t>(parts.tm_hour);
    t.minute = static_cast<std::uint16_t>(parts.tm_min);
    // A leap second can read as 60 and is held at 59.
    t.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    t.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000L);
    return t;
}

void BeginTimerPeriod(std::uint32_t) {}
void EndTimerPeriod(std::uint32_t) {}

void SetFakeClock(std::uint32_t now) {
    // The value is stored before the flag, so a reader that sees the fake switched on also sees
    // this time.
    g_fakeNow.store(now, std::memory_order_release);
    g_fake.store(true, std::memory_order_release);
}

void AdvanceFakeClock(std::uint32_t ms) { g_fakeNow.fetch_add(ms, std::memory_order_acq_rel); }

void SetFakeLocalTime(const LocalTime& time) {
    std::lock_guard<std::mutex> guard(g_localMutex);
    g_fakeLocal = true;
    g_fakeLocalTime = time;
}

void UseRealClock() {
    g_fake.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> guard(g_localMutex);
    g_fakeLocal = false;
}

}  // namespace plat
