// A program that installs the crash report and then faults the way its argument says:
//   null | divzero | overflow | nomodule | worker | image
// The faulting functions have C names, so that the report's symbol part can be compared with
// addr2line's answer as it is. Built without position independence: its code addresses are the
// link-time addresses that readelf and addr2line speak of.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "CImageLib.h"
#include "CVyWin32Exception.h"

extern "C" {

__attribute__((noinline)) void CrashNullRead() {
    // An explicit load from address 0: the compiler's own null checks must not get in first.
    asm volatile("xor %%eax, %%eax\n\tmovl (%%rax), %%eax" ::: "rax", "memory");
}

__attribute__((noinline)) void CrashDivideByZero() {
    asm volatile("xor %%edx, %%edx\n\tmovl $7, %%eax\n\txor %%ecx, %%ecx\n\tidivl %%ecx" ::: "rax", "rcx", "rdx");
}

__attribute__((noinline)) int CrashRecurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    // Always true at run time; the compiler cannot know, so the recursion stays a real one.
    if (depth >= 0 || pad[0] != 0) return CrashRecurse(depth + 1) + pad[0];
    return 0;
}

__attribute__((noinline)) void CrashNoModule() {
    // Code in an anonymous page that may not run: the fault is at an address of no module.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto fn = reinterpret_cast<void (*)()>(page);
    fn();
}

__attribute__((noinline)) void CrashCaller(void (*fn)()) {
    fn();
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!InstallCrashReport()) return 3;
    const char* mode = argv[1];
    if (!std::strcmp(mode, "null")) CrashCaller(CrashNullRead);
    if (!std::strcmp(mode, "divzero")) CrashCaller(CrashDivideByZero);
    if (!std::strcmp(mode, "overflow")) return CrashRecurse(0);
    if (!std::strcmp(mode, "nomodule")) CrashCaller(CrashNoModule);
    if (!std::strcmp(mode, "worker")) {
        std::thread t([] { CrashCaller(CrashNullRead); });
        t.join();
    }
    if (!std::strcmp(mode, "image")) {
        static CImageLib images;
        images.GetImage("Etc/NoSuchImage", 1, 0, 1);
        CrashCaller(CrashNullRead);
    }
    std::puts("no fault");
    return 0;
}
