/*
 * Helpers for tests that play media: load a fixture, wait for a condition while messages are
 * pumped, then measure the raw sound file that came out. A file that cannot be opened gives an
 * empty or zero result and no error, so callers that depend on the content have to check it.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace media_test {

inline std::vector<std::uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VY_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Pumps the calling thread's messages until `done` holds or the time runs out.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms,
                      const std::function<void()>& pump) {
    // The steady clock keeps the limit right when the system time is changed.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Peak absolute sample of 16-bit little-endian PCM in a file, from byte `from` on.
inline int PeakOf(const std::string& path, std::size_t from = 0) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    int peak = 0;
    // An odd start is rounded down, 5 to 4, to keep the byte pairs aligned; a single last byte is
    // ignored.
    for (std::size_t i = from & ~std::size_t{1}; i + 1 < bytes.size(); i += 2) {
        // Plain char may be signed, and a sign-extended low byte would overwrite the high one;
        // hence the unsigned casts.
        auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                           (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

inline std::size_t SizeOf(const std::string& path) {
    // Opened at the end, so the read position is the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

}  // namespace media_test
