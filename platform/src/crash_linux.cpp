// Fault signals, the alternate stack and the signal-safe report helpers (see plat/crash.h).
//
// Everything reachable from the handler uses only system calls (open, pread, read, write,
// mkdir, clock_gettime, syscall) and the stack walker primed at installation; the buffers live in
// one mapping made by InstallFaultHandler.
#include "plat/crash.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat::crash {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t kAltStackSize = 512 * 1024;  // the unwinder needs room of its own
constexpr std::size_t kMaxSections = 1024;
constexpr std::size_t kMaxPhdrs = 64;
constexpr std::size_t kSymbolChunk = 512;  // symbols read at a time

// Stack pointer distance within which a SIGSEGV counts as running out of stack: the faulting
// access is the push, call or probe just below the stack pointer.
constexpr std::uint64_t kStackProbeReach = 64 * 1024;

// Work buffers for the lookups, mapped ahead of time because the handler must not allocate. They
// are shared and overwritten by each lookup, so nothing may keep a pointer into them across calls,
// and two lookups must not run at once.
struct Scratch {
    char maps[8192];
    Elf64_Phdr phdrs[kMaxPhdrs];
    Elf64_Shdr shdrs[kMaxSections];
    Elf64_Sym symbols[kSymbolChunk];
};

struct State {
    FaultWriter writer = nullptr;
    char message[256] = {};
    std::size_t message_len = 0;
    int exit_code = 1;
    pid_t main_tid = 0;
    void* alt_stack = nullptr;
    Scratch* scratch = nullptr;
    std::uint64_t main_stack_low = 0;  // lowest address of the main thread's stack mapping
    struct sigaction previous[sizeof kFaultSignals / sizeof kFaultSignals[0]] = {};
    bool installed = false;
};

State g_state;
// Set by the first fault to enter on_fault and cleared only by InstallFaultHandler.
std::atomic<int> g_entered{0};

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::uint16_t read_ds() {
    std::uint16_t v = 0;
#if defined(__x86_64__)
    asm volatile("mov %%ds, %0" : "=r"(v));
#endif
    return v;
}

std::uint16_t read_es() {
    std::uint16_t v = 0;
#if defined(__x86_64__)
    asm volatile("mov %%es, %0" : "=r"(v));
#endif
    return v;
}

// Leaves through _exit, which skips exit handlers and stdio flushing, since neither can be relied
// on inside a signal handler.
[[noreturn]] void finish() {
    if (g_state.message_len) {
        WriteAll(STDERR_FILENO, g_state.message, g_state.message_len);
        WriteAll(STDERR_FILENO, "\n", 1);
    }
    ::_exit(g_state.exit_code);
}

// Copies the signal details and registers into a FaultContext, hands it to the writer and ends the
// process. It never returns to the faulting code.
void on_fault(int sig, siginfo_t* info, void* raw_context) {
    // A fault inside the writer must not start a second report.
    if (g_entered.exchange(1) != 0) ::_exit(g_state.exit_code);
    FaultContext fault;
    fault.signal = sig;
    fault.code = info ? info->si_code : 0;
    fault.data_address = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(raw_context);
    // The registers keep the order of gregs, so indices such as kRip and kRsp have to follow that
    // order.
    for (int i = 0; i < 23; ++i) fault.registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
    fault.pc = fault.registers[kRip];
#else
    (void)raw_context;
#endif
    fault.ds = read_ds();
    fault.es = read_es();
    // Only the thread that installed the handler gets a report, and the alternate stack was set
    // for that thread alone. A fault on another thread just prints the message and exits.
    if (g_state.writer && current_tid() == g_state.main_tid) g_state.writer(fault);
    finish();
}

// Moves p past the digits and stops at the first other character or at end. With no digits it
// returns 0 and leaves p where it was.
std::uint64_t parse_hex(const char*& p, const char* end) {
    std::uint64_t v = 0;
    while (p < end) {
        char c = *p;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v << 4 | static_cast<std::uint64_t>(d);
        ++p;
    }
    return v;
}

// One line of /proc/self/maps.
struct MapLine {
    std::uint64_t start = 0, end = 0, offset = 0;
    const char* path = nullptr;  // points into the line; not terminated
    std::size_t path_len = 0;
};

// For "1000-3000 r-xp 2000 08:01 77 /lib/a.so" this gives start 0x1000, end 0x3000, offset 0x2000
// and the path /lib/a.so. Only a missing dash makes it fail; an anonymous mapping succeeds with
// path_len 0.
bool parse_map_line(const char* p, const char* end, MapLine& out) {
    out.start = parse_hex(p, end);
    if (p >= end || *p != '-') return false;
    ++p;
    out.end = parse_hex(p, end);
    // perms
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
    out.offset = parse_hex(p, end);
    // device, inode
    for (int field = 0; field < 2; ++field) {
        while (p < end && *p == ' ') ++p;
        while (p < end && *p != ' ') ++p;
    }
    while (p < end && *p == ' ') ++p;
    out.path = p;
    out.path_len = static_cast<std::size_t>(end - p);
    return true;
}

// Calls fn(line) for every line of /proc/self/maps until it returns true.
template <class Fn>
bool for_each_map(Fn fn) {
    // Without InstallFaultHandler there is no buffer to read into, and the caller sees the same
    // false as for no match.
    if (!g_state.scratch) return false;
    char* buf = g_state.scratch->maps;
    const std::size_t cap = sizeof g_state.scratch->maps;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t have = 0;
    bool found = false;
    bool eof = false;
    // The buffer is a sliding window: each pass tops it up if there is room, handles one line and
    // moves the rest to the front. The file can therefore be far longer than the 8192 bytes held
    // here.
    while (!found) {
        if (!eof && have < cap) {
            ssize_t n = ::read(fd, buf + have, cap - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) eof = true;
            else have += static_cast<std::size_t>(n);
        }
        char* nl = static_cast<char*>(std::memchr(buf, '\n', have));
        if (!nl) {
            // No newline is left to wait for: either the file ended without one or a single line
            // fills the buffer. What is there is tried as a line and the scan stops.
            if (eof || have == cap) {
                if (have > 0) {
                    MapLine line;
                    if (parse_map_line(buf, buf + have, line)) found = fn(line);
                }
                break;
            }
            continue;
        }
        MapLine line;
        if (parse_map_line(buf, nl, line) && fn(line)) found = true;
        std::size_t used = static_cast<std::size_t>(nl - buf) + 1;
        // This overwrites the line just handled, so fn must copy whatever it wants to keep, as
        // FindModule does with the path.
        std::memmove(buf, buf + used, have - used);
        have -= used;
    }
    ::close(fd);
    return found;
}

// Gathers short reads until n bytes are in. Reaching the end of the file early counts as failure,
// and out may then be partly filled.
bool pread_all(int fd, void* out, std::size_t n, std::uint64_t offset) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return true;
}

bool read_ehdr(int fd, Elf64_Ehdr& eh) {
    if (!pread_all(fd, &eh, sizeof eh, 0)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    return true;
}

// Section headers into the scratch area; returns their count (0 on failure).
std::size_t read_sections(int fd, const Elf64_Ehdr& eh) {
    // The count limit keeps the read inside the shdrs array, and the entry size must match because
    // the table is read straight into that array.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > kMaxSections) return 0;
    if (!pread_all(fd, g_state.scratch->shdrs, eh.e_shnum * sizeof(Elf64_Shdr), eh.e_shoff)) return 0;
    return eh.e_shnum;
}

}  // namespace

// ---- SafeText ----

void SafeText::Clear() {
    len_ = 0;
    truncated_ = false;
    if (cap_) buf_[0] = '\0';
}

// Can only shorten. A length at or beyond the current one is ignored, and the truncated flag is
// left as it was.
void SafeText::Resize(std::size_t length) {
    if (length < len_) {
        len_ = length;
        if (cap_) buf_[len_] = '\0';
    }
}

SafeText& SafeText::Str(const char* text, std::size_t n) {
    if (cap_ == 0) return *this;
    // One byte is kept back for the terminator. With a capacity of 8 and 5 characters held, room
    // is 2, so adding 4 characters copies 2 and sets the truncated flag.
    std::size_t room = cap_ - 1 - len_;
    if (n > room) {
        n = room;
        truncated_ = true;
    }
    std::memcpy(buf_ + len_, text, n);
    len_ += n;
    buf_[len_] = '\0';
    return *this;
}

SafeText& SafeText::Str(const char* text) { return Str(text, text ? std::strlen(text) : 0); }

namespace {
// Collects digits from the lowest up, pads with zeros and then reverses them. The width is a
// minimum that never cuts digits: 0x2A with width 4 gives 002A, and with width 1 still gives 2A.
SafeText& append_hex(SafeText& t, std::uint64_t value, int width, const char* digits) {
    char tmp[17];
    int n = 0;
    do {
        tmp[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value && n < 16);
    while (n < width && n < 16) tmp[n++] = '0';
    char out[17];
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return t.Str(out, static_cast<std::size_t>(n));
}
}  // namespace

SafeText& SafeText::Hex(std::uint64_t value, int width) { return append_hex(*this, value, width, "0123456789ABCDEF"); }

SafeText& SafeText::HexLower(std::uint64_t value, int width) {
    return append_hex(*this, value, width, "0123456789abcdef");
}

// The width counts digits without the sign, so -7 with width 3 gives -007.
SafeText& SafeText::Dec(std::int64_t value, int width) {
    char tmp[24];
    int n = 0;
    bool neg = value < 0;
    // Negating in unsigned arithmetic also works for the lowest int64 value, whose magnitude does
    // not fit in a signed one.
    std::uint64_t v = neg ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width && n < 20) tmp[n++] = '0';
    if (neg) tmp[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return Str(out, static_cast<std::size_t>(n));
}

// ---- installation ----

bool InstallFaultHandler(FaultWriter writer, const char* message, int exit_code) {
    // The old actions are put back first. Otherwise the loop below would save on_fault itself as
    // the previous action, and removal could no longer restore the original one.
    if (g_state.installed) RemoveFaultHandler();
    // Both mappings are made once and kept, even by RemoveFaultHandler, so a later installation
    // reuses them. Failing here or at sigaltstack leaves the signal actions untouched.
    if (!g_state.scratch) {
        void* p = ::mmap(nullptr, sizeof(Scratch), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        g_state.scratch = static_cast<Scratch*>(p);
    }
    if (!g_state.alt_stack) {
        void* p = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        g_state.alt_stack = p;
    }
    stack_t ss{};
    ss.ss_sp = g_state.alt_stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    // When the fault is a stack overflow the normal stack has no room for a handler frame, so the
    // handler runs on this one. The setting applies to the calling thread only.
    if (::sigaltstack(&ss, nullptr) != 0) return false;

    // The first backtrace() loads the unwinder library; do it now, not in the handler.
    void* prime[4];
    (void)::backtrace(prime, 4);

    g_state.writer = writer;
    g_state.exit_code = exit_code;
    g_state.message_len = 0;
    if (message) {
        std::size_t n = std::strlen(message);
        // The message is copied because the handler may need it long after the caller's text is
        // gone. Anything beyond 255 characters is cut.
        if (n >= sizeof g_state.message) n = sizeof g_state.message - 1;
        std::memcpy(g_state.message, message, n);
        g_state.message[n] = '\0';
        g_state.message_len = n;
    }
    // Whichever thread installs the handler counts as the main thread in on_fault, so call this
    // from the thread whose faults should be reported.
    g_state.main_tid = current_tid();
    g_entered.store(0);

    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i)
        ::sigaction(kFaultSignals[i], &sa, &g_state.previous[i]);
    g_state.installed = true;
    return true;
}

// Puts the saved signal actions back before clearing the writer, so on_fault is no longer the
// action by the time the writer is gone. The scratch area and alternate stack stay in place.
void RemoveFaultHandler() {
    if (!g_state.installed) return;
    for (std::size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i)
        ::sigaction(kFaultSignals[i], &g_state.previous[i], nullptr);
    g_state.installed = false;
    g_state.writer = nullptr;
}

// ---- fault classification ----

std::uint32_t WindowsExceptionCode(const FaultContext& fault) {
    switch (fault.signal) {
        case SIGSEGV: {
            const std::uint64_t sp = fault.registers[kRsp];
            const std::uint64_t a = fault.data_address;
            // Both sides add the reach instead of subtracting it, so a small address cannot wrap
            // below zero. With sp 0x100000, address 0xFFFF8 counts as near, while address 0 does
            // not, since 0x10000 is below sp.
            const bool near_sp = a <= sp + kStackProbeReach && a + kStackProbeReach >= sp;
            return near_sp ? 0xC00000FDu : 0xC0000005u;
        }
        case SIGBUS:
            return fault.code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
        case SIGFPE:
            switch (fault.code) {
                case FPE_INTDIV: return 0xC0000094u;
                case FPE_INTOVF: return 0xC0000095u;
                case FPE_FLTDIV: return 0xC000008Eu;
                case FPE_FLTOVF: return 0xC0000091u;
                case FPE_FLTUND: return 0xC0000093u;
                case FPE_FLTRES: return 0xC000008Fu;
                case FPE_FLTSUB: return 0xC000008Cu;
                // Any other code, including one not listed by the system headers, falls into this
                // general case.
                default: return 0xC0000090u;
            }
        case SIGILL:
            return (fault.code == ILL_PRVOPC || fault.code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
        case SIGTRAP:
            return fault.code == TRAP_TRACE ? 0x80000004u : 0x80000003u;
        default:
            return 0;
    }
}

// ---- stack, modules, sections, symbols ----

int CaptureStack(const FaultContext& fault, std::uint64_t* pcs, int max) {
    if (max <= 0) return 0;
    // The raw walk has a larger buffer than the caller may ask for because the handler's own
    // frames come first and are dropped below.
    constexpr int kRaw = 256;
    void* raw[kRaw];
    int n = ::backtrace(raw, kRaw);
    // The walk starts in this handler; the faulting frame is the one whose address is the
    // faulting instruction. Frames after it carry return addresses.
    int first = -1;
    for (int i = 0; i < n; ++i) {
        if (reinterpret_cast<std::uint64_t>(raw[i]) == fault.pc) {
            first = i;
            break;
        }
    }
    int count = 0;
    // If the walk never meets the faulting instruction, the result is that one address, so a
    // positive max yields at least one entry.
    if (first < 0) {
        pcs[count++] = fault.pc;
        return count;
    }
    for (int i = first; i < n && count < max; ++i) pcs[count++] = reinterpret_cast<std::uint64_t>(raw[i]);
    return count;
}

// Works in two steps: the memory map tells which file covers the address, then that file's program
// headers tell how far it was moved from its link addresses. FindSection and FindSymbol need the
// resulting path and bias.
bool FindModule(std::uint64_t address, ModuleInfo& out) {
    MapLine hit;
    bool found = for_each_map([&](const MapLine& line) {
        if (address < line.start || address >= line.end) return false;
        // Returning true ends the scan, as no other mapping can hold the address. hit.path stays
        // null, which the check after the scan turns into a failure. Names such as [stack] take
        // this path too.
        if (line.path_len == 0 || line.path[0] != '/') return true;  // anonymous: no module
        hit = line;
        std::size_t n = line.path_len;
        // A file replaced on disk reads " (deleted)"; the path is then of no use anyway.
        if (n >= sizeof out.path) n = sizeof out.path - 1;
        std::memcpy(out.path, line.path, n);
        out.path[n] = '\0';
        // The line's own pointer leads into the scratch buffer, which is about to be shifted, so
        // it is redirected to the copy.
        hit.path = out.path;
        return true;
    });
    if (!found || !hit.path || hit.path_len == 0) return false;
    int fd = ::open(out.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Elf64_Ehdr eh;
    bool ok = read_ehdr(fd, eh) && eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum <= kMaxPhdrs &&
              pread_all(fd, g_state.scratch->phdrs, eh.e_phnum * sizeof(Elf64_Phdr), eh.e_phoff);
    ::close(fd);
    if (!ok) return false;
    for (int i = 0; i < eh.e_phnum; ++i) {
        const Elf64_Phdr& ph = g_state.scratch->phdrs[i];
        if (ph.p_type != PT_LOAD) continue;
        // The mapping's file offset lies in this segment: link address of the mapping's start.
        // The mapping's file offset lies in this segment; file offsets and link addresses of a
        // segment differ by one constant.
        if (hit.offset >= (ph.p_offset & ~std::uint64_t{0xFFF}) && hit.offset < ph.p_offset + ph.p_filesz) {
            // With p_offset 0x1234, p_vaddr 0x2234 and a mapping of file offset 0x1000 at
            // 0x7f0000002000, the mapping starts at link address 0x2000 and the bias is
            // 0x7f0000000000. The test above rounds p_offset down because mappings begin on page
            // boundaries.
            out.bias = hit.start - (ph.p_vaddr - ph.p_offset + hit.offset);
            return true;
        }
    }
    return false;
}

bool FindSection(const ModuleInfo& module, std::uint64_t address, std::uint32_t& index, std::uint64_t& offset) {
    if (!g_state.scratch) return false;
    int fd = ::open(module.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Elf64_Ehdr eh;
    std::size_t count = read_ehdr(fd, eh) ? read_sections(fd, eh) : 0;
    ::close(fd);
    // Section headers hold link addresses, so the bias is taken off first. The headers are already
    // in the scratch area, which is why the file can be closed by now.
    const std::uint64_t link = address - module.bias;
    for (std::size_t i = 1; i < count; ++i) {
        const Elf64_Shdr& sh = g_state.scratch->shdrs[i];
        // Sections that are not loaded have no place in memory, and their zero addresses would
        // give false matches.
        if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_addr == 0) continue;
        if (link >= sh.sh_addr && link < sh.sh_addr + sh.sh_size) {
            index = static_cast<std::uint32_t>(i);
            // A link address of 0x1450 in a section starting at 0x1400 gives offset 0x50.
            offset = link - sh.sh_addr;
            return true;
        }
    }
    return false;
}

bool FindSymbol(const ModuleInfo& module, std::uint64_t address, char* name, std::size_t capacity,
                std::uint64_t& displacement) {
    if (!g_state.scratch || capacity == 0) return false;
    int fd = ::open(module.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Elf64_Ehdr eh;
    std::size_t count = read_ehdr(fd, eh) ? read_sections(fd, eh) : 0;
    const std::uint64_t link = address - module.bias;
    bool found = false;
    // The full symbol table is searched first. Stripped files usually lack it, and the dynamic
    // table then still names the exported functions.
    for (std::uint32_t wanted : {static_cast<std::uint32_t>(SHT_SYMTAB), static_cast<std::uint32_t>(SHT_DYNSYM)}) {
        for (std::size_t s = 1; s < count && !found; ++s) {
            const Elf64_Shdr sh = g_state.scratch->shdrs[s];
            // sh_link is the index of the string table that holds this table's names, so it must
            // lie within the headers that were read.
            if (sh.sh_type != wanted || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= count) continue;
            const Elf64_Shdr strtab = g_state.scratch->shdrs[sh.sh_link];
            const std::size_t total = sh.sh_size / sizeof(Elf64_Sym);
            // Symbols are read in blocks that fit the scratch area: a table of 1200 is read as
            // 512, 512 and 176.
            for (std::size_t at = 0; at < total && !found; at += kSymbolChunk) {
                std::size_t n = total - at < kSymbolChunk ? total - at : kSymbolChunk;
                if (!pread_all(fd, g_state.scratch->symbols, n * sizeof(Elf64_Sym), sh.sh_offset + at * sizeof(Elf64_Sym)))
                    break;
                for (std::size_t k = 0; k < n; ++k) {
                    const Elf64_Sym& sym = g_state.scratch->symbols[k];
                    if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
                    // A symbol without a size matches only its exact address, as if it were one
                    // byte long.
                    if (link < sym.st_value || link >= sym.st_value + (sym.st_size ? sym.st_size : 1)) continue;
                    if (sym.st_name >= strtab.sh_size) continue;
                    std::size_t want = capacity - 1;
                    // The read stops at the end of the string table or one byte short of the
                    // buffer. It usually runs past the name into its neighbours, but the
                    // terminator stored in the file ends the name, and the one added below covers
                    // a cut name.
                    if (strtab.sh_size - sym.st_name < want) want = strtab.sh_size - sym.st_name;
                    ssize_t r = ::pread(fd, name, want, static_cast<off_t>(strtab.sh_offset + sym.st_name));
                    if (r <= 0) continue;
                    name[r] = '\0';
                    displacement = link - sym.st_value;
                    found = true;
                    break;
                }
            }
        }
        if (found) break;
    }
    ::close(fd);
    return found;
}

// Reads the monotonic clock directly, so the fake clock behind plat::TickCount has no effect on
// reports. The value wraps after about 49.7 days.
std::uint32_t TickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// Returns a descriptor for an emptied or new file, or -1. Only a missing folder leads to a second
// attempt; other errors are returned at once.
int CreateReportFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != ENOENT) return fd;
    // The settings folder is made on its first write; a crash may come before that.
    char dir[1024];
    std::size_t n = std::strlen(path);
    if (n >= sizeof dir) return -1;
    std::memcpy(dir, path, n + 1);
    for (std::size_t i = 1; i < n; ++i) {
        if (dir[i] != '/') continue;
        dir[i] = '\0';
        ::mkdir(dir, 0700);
        dir[i] = '/';
    }
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Carries on after short writes and interruptions. On false, part of the data may already have
// been written.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Accepts a negative descriptor, so the result of a failed CreateReportFile can be passed on
// unchecked.
void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace plat::crash
