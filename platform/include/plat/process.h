// Starting programs.
//
// Programs are started with posix_spawn and an explicit argv: never through a shell, never
// looked up in the search path. The program must be given as a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

using ProcessId = std::int32_t;

struct SpawnResult {
    std::optional<ProcessId> pid;  // set when the program started
    int os_error = 0;              // errno of the failure
};

// Starts `program` (a path, not a bare name) with `argv` (argv[0] included; when empty the
// program path is argv[0]) in the working directory `cwd` (empty: the caller's). The environment
// is the caller's.
SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& cwd = {});

// Starts a program that the caller will not wait for; its exit status is collected in the
// background so that it leaves no zombie behind.
SpawnResult SpawnDetached(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& cwd = {});

// Waits up to timeout_ms (0xFFFFFFFF: forever) for a process started by SpawnProcess.
// Returns its exit code (128 + signal when it was killed), nullopt on time-out.
std::optional<int> WaitProcess(ProcessId pid, std::uint32_t timeout_ms);

// Sends SIGKILL.
bool KillProcess(ProcessId pid);

}  // namespace plat
