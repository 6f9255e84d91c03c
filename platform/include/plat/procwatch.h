// Watching a process that need not be a child of the caller: has it ended? The handle stays
// bound to the process it was opened for, even when its id is later given to another one.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

class ProcessWatch {
public:
    // nullptr when no process with that id runs (or it cannot be watched).
    static std::unique_ptr<ProcessWatch> Open(std::int32_t pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    std::int32_t pid() const { return pid_; }
    // True once the process has ended (timeout 0 only tests; 0xFFFFFFFF waits without limit).
    bool WaitExit(std::uint32_t timeout_ms);
    bool HasExited() { return WaitExit(0); }

private:
    ProcessWatch() = default;
    int fd_ = -1;
    std::int32_t pid_ = 0;
};

}  // namespace plat
