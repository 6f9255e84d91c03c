// Processor faults: the stand-in for structured exceptions and the symbol handler.
//
// A fault arrives as a signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP). The handler runs on an
// alternate stack reserved at installation, so a stack overflow still gets a report. Inside the
// handler only async-signal-safe work is allowed: no heap, no stdio, no locks. Everything here
// that says "signal-safe" keeps to that and works on buffers reserved by InstallFaultHandler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::crash {

// What the handler captured. `registers` are the machine context's general registers in the
// kernel's order (x86-64: r8..r15, rdi, rsi, rbp, rbx, rdx, rax, rcx, rsp, rip, eflags,
// cs/gs/fs/ss packed, err, trapno, oldmask, cr2).
struct FaultContext {
    int signal = 0;
    int code = 0;                   // si_code
    std::uint64_t pc = 0;           // the faulting instruction
    std::uint64_t data_address = 0;  // si_addr: the address touched (or the instruction for SIGILL/SIGFPE)
    std::uint64_t registers[23] = {};
    std::uint16_t ds = 0, es = 0;   // read in the handler (the same for every user-mode context)
};

// Indices into FaultContext::registers (x86-64 kernel order).
enum Register : int {
    kR8 = 0, kR9, kR10, kR11, kR12, kR13, kR14, kR15,
    kRdi, kRsi, kRbp, kRbx, kRdx, kRax, kRcx, kRsp, kRip, kEflags, kCsGsFs, kErr, kTrapNo, kOldMask, kCr2
};

// Runs inside the handler, on the alternate stack, for a fault on the installing thread only.
using FaultWriter = void (*)(const FaultContext& fault);

// Installs the handler for the fault signals, reserves the alternate stack and the buffers the
// signal-safe helpers below use, and primes the stack walker (its first use loads a library,
// which must not happen inside a handler). After the writer (main thread only) the process
// writes `message` and a line feed to standard error and ends with `exit_code`. A fault on any
// other thread ends the same way without the writer. Call once, from the main thread.
bool InstallFaultHandler(FaultWriter writer, const char* message, int exit_code);
// Restores the default actions (for tests that install and remove).
void RemoveFaultHandler();

// Raw fault signal code given back to the Windows exception code that the same fault raised
// there (0xC0000005 access violation, 0xC0000094 integer division by zero, 0xC00000FD stack
// overflow ...). Signal-safe.
std::uint32_t WindowsExceptionCode(const FaultContext& fault);

// ---- signal-safe helpers (valid after InstallFaultHandler) ----

// Text assembled into a caller's fixed buffer; it stops growing when full (Truncated() tells).
class SafeText {
public:
    SafeText(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) { Clear(); }
    void Clear();
    SafeText& Str(const char* text);
    SafeText& Str(const char* text, std::size_t n);
    // Upper-case hexadecimal, zero-padded to `width` digits.
    SafeText& Hex(std::uint64_t value, int width);
    // Lower-case hexadecimal, zero-padded to `width` digits.
    SafeText& HexLower(std::uint64_t value, int width);
    SafeText& Dec(std::int64_t value, int width = 0);
    const char* Data() const { return buf_; }
    std::size_t Size() const { return len_; }
    bool Truncated() const { return truncated_; }
    // Cuts the text back to `length` bytes (to drop a part that did not fit).
    void Resize(std::size_t length);

private:
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool truncated_ = false;
};

// Call stack of the fault: the faulting instruction first, then return addresses. Returns the
// number of entries written.
int CaptureStack(const FaultContext& fault, std::uint64_t* pcs, int max);

// The loaded ELF file that maps `address`: its path and the bias between its link-time addresses
// and where it was loaded. False when no file maps the address.
struct ModuleInfo {
    char path[1024] = {};
    std::uint64_t bias = 0;
};
bool FindModule(std::uint64_t address, ModuleInfo& out);

// The section of the module file that holds `address` (a run-time address): its index in the
// section header table (as readelf numbers it, 0 being the null section) and the offset inside it.
bool FindSection(const ModuleInfo& module, std::uint64_t address, std::uint32_t& index, std::uint64_t& offset);

// The function symbol of the module file (.symtab, else .dynsym) that holds `address`; `name`
// gets its raw (linker) name, cut to `capacity`.
bool FindSymbol(const ModuleInfo& module, std::uint64_t address, char* name, std::size_t capacity,
                std::uint64_t& displacement);

// Milliseconds since boot, 32 bits (the system tick count).
std::uint32_t TickCount();

// Creates (truncating) the file; -1 on failure. The parent folder is created when missing.
int CreateReportFile(const char* path);
bool WriteAll(int fd, const char* data, std::size_t size);
void CloseFile(int fd);

}  // namespace plat::crash
