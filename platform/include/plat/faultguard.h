// Processor faults of a program (invalid access, illegal instruction, arithmetic fault, abort),
// standing in for the unhandled-exception filter: a handler on its own stack learns the fault and
// may write a report before the program ends.
#pragma once

#include <cstdint>

namespace plat {

struct FaultInfo {
    int signal = 0;                // the signal number
    std::uint64_t address = 0;     // the faulting data address, if any
    std::uint32_t processId = 0;
};

// Runs inside the signal handler: only async-signal-safe work (WriteFaultReport is).
using FaultCallback = void (*)(const FaultInfo& info);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. False on failure.
bool InstallFaultHandler(FaultCallback callback);

// Writes a short text report (signal, address, process, a stack trace of the faulting thread)
// to a new file at `path`; false when the file cannot be made.
bool WriteFaultReport(const char* path, const FaultInfo& info);

// Ends the process at once with `code` (no destructors run: the process state is not trusted).
[[noreturn]] void EndProcessNow(int code);

}  // namespace plat
