/*
 * Catches fatal signals, hands the details to one callback and ends the process without returning
 * to the faulting code. The report is written with plain system calls from stack buffers, because
 * the heap and stdio may be unusable at that point.
 */
#include "plat/faultguard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace plat {

namespace {

FaultCallback g_callback = nullptr;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void Put(int fd, const char* text) {
    [[maybe_unused]] ssize_t n = write(fd, text, std::strlen(text));
}

void PutNumber(int fd, std::uint64_t v, int base) {
    char buf[32];
    int i = sizeof buf;
    // Filled from the end backwards, as the lowest digit comes first: 255 in base 16 gives "ff".
    // The loop runs at least once, so 0 prints as "0".
    buf[--i] = 0;
    do {
        buf[--i] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v && i > 0);
    Put(fd, buf + i);
}

void OnSignal(int sig, siginfo_t* info, void*) {
    // A second fault while reporting the first ends the process at once.
    static volatile sig_atomic_t busy = 0;
    if (busy) _exit(0);
    busy = 1;
    FaultInfo f;
    f.signal = sig;
    f.address = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    f.processId = static_cast<std::uint32_t>(getpid());
    if (g_callback) g_callback(f);
    _exit(0);
}

}  // namespace

bool InstallFaultHandler(FaultCallback callback) {
    g_callback = callback;
    // The first stack trace loads its helper library; do that now, not inside a handler.
    void* frames[4];
    backtrace(frames, 4);
    // A stack overflow leaves no room for the handler on the normal stack. The setting holds for
    // the calling thread only.
    static char stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    if (sigaltstack(&ss, nullptr) != 0) return false;
    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        if (sigaction(s, &sa, nullptr) != 0) return false;
    return true;
}

bool WriteFaultReport(const char* path, const FaultInfo& info) {
    // O_EXCL makes an existing file fail the call, so an earlier report is not overwritten.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    Put(fd, "signal ");
    PutNumber(fd, static_cast<std::uint64_t>(info.signal), 10);
    Put(fd, " at 0x");
    PutNumber(fd, info.address, 16);
    Put(fd, " in process ");
    PutNumber(fd, info.processId, 10);
    Put(fd, "\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    close(fd);
    return true;
}

void EndProcessNow(int code) { _exit(code); }

}  // namespace plat
