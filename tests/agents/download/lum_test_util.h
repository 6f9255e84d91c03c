// Shared helpers of the download agent tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumtest {

using Bytes = std::vector<std::uint8_t>;

// Waits for something that will happen: ends as soon as `done` holds, with a bound generous
// enough for a busy machine. Returns whether it held.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs the outside model of the formats (tests/agents/download/lum_wire.py); its stdout goes
// to `out` when given.
inline int RunWireModel(const std::string& args, const std::filesystem::path& out = {}) {
    std::string cmd = std::string(VY_PYTHON) + " " + VY_SOURCE_DIR "/tests/agents/download/lum_wire.py " + args;
    if (!out.empty()) cmd += " > '" + out.string() + "'";
    return std::system(cmd.c_str());
}

// A fresh empty folder for one test, removed at its end.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs of the same test (two ctest runs on one build tree,
        // repeated runs side by side) out of each other's folder.
        m_path = std::filesystem::path(VY_BINARY_DIR) / "test-tmp" /
                 (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs the rest of the scope in `dir` (the agent works relative to the current directory).
class InDir {
public:
    explicit InDir(const std::filesystem::path& dir) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDir() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

}  // namespace lumtest
