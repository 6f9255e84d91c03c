/*
 * Writes the crash report: a text file with the call stack, the fault address and code, the
 * registers, the last image request and a tick count. InstallCrashReport must run first, because
 * it reserves the stack buffer and the report path before it installs the handler. A fault then
 * reaches WriteReport through TranslateMainThreadException, while constructing a CVyWin32Exception
 * leads to the same function from an exception record. WriteReport has CContextDumper fill the
 * shared stack buffer, which in turn pulls one line per frame out of CStackWalker. The remaining
 * lines are built one at a time in a buffer on the stack.
 */
#include "CVyWin32Exception.h"

#include <cstring>
#include <string>

#include "CImageLib.h"
#include "plat/crash.h"
#include "plat/settings.h"

const char* const kCrashReportName = "HF_Crash_info.nfo";

namespace {

using plat::crash::FaultContext;
using plat::crash::SafeText;

constexpr std::size_t kStackTextSize = 1024 * 1024;  // the whole stack text
constexpr std::size_t kLineSize = 4096;               // one frame line
constexpr std::size_t kSymbolNameSize = 512;
constexpr int kFatalExitCode = 1;
constexpr int kReportNumber = 1;

// Reserved once at start-up: the handler allocates nothing.
char* g_pStackText = nullptr;
// An empty path means that no report can be written; WriteReport tests for it.
char g_szReportPath[1024] = {};

struct ExceptionText {
    // The Windows exception code, not a signal number; WriteReport converts the fault before it
    // looks here.
    std::uint32_t nCode;
    const char* pszText;
};

const ExceptionText kExceptionTexts[] = {
    {0x80000002, "Tried to read or write data that is misaligned on hardware that does not provide alignment."},
    {0x80000003, "A breakpoint was encountered."},
    {0x80000004, "A trace trap or other single-instruction mechanism signaled that one instruction has been executed."},
    {0xC0000005, "Tried to read from or write to a virtual address for the inappropriate access."},
    {0xC0000006, "Tried to access a page that was not present, and the system was unable to load the page."},
    {0xC000001D, "Tried to execute an invalid instruction"},
    {0xC0000025, "Tried to continue execution after a noncontinuable exception occurred."},
    {0xC0000026, "Invalid disposition to the exception dispatcher."},
    {0xC000008C, "Tried to access an array element that is out of bounds and the underlying hardware supports bounds checking."},
    {0xC000008D, "One of the operands in a floating-point operation is denormal."},
    {0xC000008E, "Tried to divide a floating-point value by a floating-point divisor of zero."},
    {0xC000008F, "The result of a floating-point operation cannot be represented exactly as a decimal fraction."},
    {0xC0000090, "Invalid operation in floating-point operation."},
    {0xC0000091, "The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding type."},
    {0xC0000092, "Stack overflowed or underflowed as the result of a floating-point operation"},
    {0xC0000093, "The exponent of a floating-point operation is less than the magnitude allowed by the corresponding type."},
    {0xC0000094, "Tried to divide an integer value by an integer divisor of zero."},
    {0xC0000095, "The result of an integer operation caused a carry out of the most significant bit of the result."},
    {0xC0000096, "Tried to execute an instruction whose operation is not allowed in the current machine mode."},
    {0xC00000FD, "Stack overflow."},
};

// The file name behind the last "/" of a module path.
const char* BaseName(const char* pszPath) {
    const char* p = std::strrchr(pszPath, '/');
    // The result points into pszPath, so it lives no longer than that buffer. "/usr/lib/libm.so.6"
    // gives "libm.so.6", and a path without a slash comes back whole.
    return p ? p + 1 : pszPath;
}

// The code segment is the lowest 16 bits of a word it shares with three other segment registers.
std::uint16_t CodeSegment(const FaultContext& c) {
    return static_cast<std::uint16_t>(c.registers[plat::crash::kCsGsFs] & 0xFFFF);
}

// The report is a text file of CR LF lines.
void PutLine(int fd, const SafeText& line) {
    plat::crash::WriteAll(fd, line.Data(), line.Size());
    plat::crash::WriteAll(fd, "\r\n", 2);
}

}  // namespace

const char* GetExceptionText(std::uint32_t nCode) {
    for (const ExceptionText& e : kExceptionTexts)
        if (e.nCode == nCode) return e.pszText;
    // Unlisted codes still get a text, so callers can use the result without a null test.
    return "Unknown Win32 Exception";
}

// ---- CStackWalker ----

CStackWalker::CStackWalker(const FaultContext& context, std::uint32_t dwFlags)
    : m_context(context), m_dwFlags(dwFlags) {}

bool CStackWalker::First(SafeText& line) {
    // The whole stack is captured here and Next only formats it, so First has to come before Next.
    // Calling First again restarts the walk with a new capture.
    m_nFrames = plat::crash::CaptureStack(m_context, m_pcs, kMaxFrames);
    m_nNext = 0;
    return Next(line);
}

bool CStackWalker::Next(SafeText& line) {
    line.Clear();
    // A program counter of 0 ends the walk even if more frames were counted. The line is already
    // cleared by then, so a false result leaves it empty.
    if (m_nNext >= m_nFrames || m_pcs[m_nNext] == 0) return false;
    BuildLine(line, m_nNext++);
    return true;
}

void CStackWalker::BuildLine(SafeText& line, int nFrame) const {
    const std::uint64_t pc = m_pcs[nFrame];
    // Frames after the first hold return addresses: the call itself is one byte before.
    const std::uint64_t lookup = nFrame == 0 ? pc : pc - 1;
    // The parts follow in a fixed order: address, parameters, module, symbol. Each part after the
    // address brings its own leading space.
    if (m_dwFlags & kAddress) line.Hex(CodeSegment(m_context), 4).Str(":").Hex(pc, 16);
    if (m_dwFlags & kParameters) {
        // Arguments travel in registers here; only the faulting frame still has them.
        const std::uint64_t args[4] = {
            nFrame == 0 ? m_context.registers[plat::crash::kRdi] : 0,
            nFrame == 0 ? m_context.registers[plat::crash::kRsi] : 0,
            nFrame == 0 ? m_context.registers[plat::crash::kRdx] : 0,
            nFrame == 0 ? m_context.registers[plat::crash::kRcx] : 0,
        };
        // Later frames print four zeros, so the lines of a walk keep the same layout.
        line.Str(" (0x").Hex(args[0], 16).Str(" 0x").Hex(args[1], 16).Str(" 0x").Hex(args[2], 16).Str(" 0x")
            .Hex(args[3], 16).Str(")");
    }
    plat::crash::ModuleInfo module;
    // The module and the symbol are both searched with the adjusted address. If a call is the last
    // instruction of a function, its return address already belongs to whatever follows and would
    // name the wrong function.
    const bool fModule = plat::crash::FindModule(lookup, module);
    if (m_dwFlags & kModule) line.Str(" ").Str(fModule ? BaseName(module.path) : "<UNKNOWN>");
    if ((m_dwFlags & kSymbol) && fModule) {
        char szName[kSymbolNameSize];
        std::uint64_t displacement = 0;
        if (plat::crash::FindSymbol(module, lookup, szName, sizeof szName, displacement)) {
            // Undoes the one byte taken off for the lookup. For a function at 0x401150 and a
            // return address of 0x401200, the lookup at 0x4011FF is 0xAF bytes in, and the line
            // shows 0xB0.
            if (nFrame != 0) ++displacement;  // measured from the return address
            line.Str(" ").Str(szName);
            // Only the first frame can have a displacement of 0, when the fault hit the first byte
            // of the function; then the name stands alone.
            if (displacement != 0) line.Str("()+").HexLower(displacement, 3).Str(" byte(s)");
        }
    }
}

// ---- CContextDumper ----

CContextDumper::CContextDumper(SafeText& text, const char* pszSeparator, int nMode, const FaultContext& context) {
    static constexpr std::uint32_t kModeFlags[] = {
        CStackWalker::kAddress,
        CStackWalker::kModule | CStackWalker::kSymbol,
        CStackWalker::kAddress | CStackWalker::kParameters | CStackWalker::kModule | CStackWalker::kSymbol,
    };
    // A mode outside 0 to 2 falls back to addresses only, which also keeps the index inside the
    // table.
    const std::uint32_t dwFlags = (nMode >= 0 && nMode <= 2) ? kModeFlags[nMode] : kModeFlags[0];
    CStackWalker walker(context, dwFlags);
    char szLine[kLineSize];
    SafeText line(szLine, sizeof szLine);
    text.Clear();
    // Without a single frame the text stays empty, as it was cleared just before.
    if (!walker.First(line)) return;
    text.Str(line.Data(), line.Size());
    while (walker.Next(line)) {
        // Taken before the separator is added, so that a frame that does not fit is removed
        // together with its separator. At 1048500 characters, a separator of 2 and a line of 100
        // would pass the 1048576 of the buffer, and the text goes back to 1048500.
        const std::size_t before = text.Size();
        text.Str(pszSeparator).Str(line.Data(), line.Size());
        if (text.Truncated()) {
            // A stack text that does not fit ends with its last whole frame.
            text.Resize(before);
            break;
        }
    }
}

// ---- the report ----

bool GetLogicalAddress(std::uint64_t address, char* pszModule, std::size_t nModuleSize, std::uint32_t& nSection,
                       std::uint64_t& nOffset) {
    plat::crash::ModuleInfo module;
    if (!plat::crash::FindModule(address, module)) return false;
    if (pszModule && nModuleSize) {
        std::size_t n = std::strlen(module.path);
        // A path that is too long is cut to leave room for the terminator: a buffer of 1024 takes
        // 1023 characters.
        if (n >= nModuleSize) n = nModuleSize - 1;
        std::memcpy(pszModule, module.path, n);
        pszModule[n] = '\0';
    }
    // This can still fail after the module path was filled in, so a false result says nothing
    // about pszModule.
    return plat::crash::FindSection(module, address, nSection, nOffset);
}

// Constructing the object writes a report at once. The record is repacked as a FaultContext so
// that this route and the fault handler share WriteReport; its code and flags are taken over as
// signal and signal code.
CVyWin32Exception::CVyWin32Exception(const CExceptionRecord& record, const CProcessorContext& context)
    : CWin32Exception(record, context) {
    FaultContext fault;
    fault.signal = static_cast<int>(record.ExceptionCode);
    fault.code = static_cast<int>(record.ExceptionFlags);
    fault.pc = record.ExceptionAddress;
    fault.data_address = record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0;
    // The registers are copied as one block, so a size that changes on one side only must stop the
    // build.
    static_assert(sizeof fault.registers == sizeof context.Registers);
    std::memcpy(fault.registers, context.Registers, sizeof fault.registers);
    WriteReport(fault);
}

void CVyWin32Exception::WriteReport(const FaultContext& fault) {
    using namespace plat::crash;
    // Without the buffer or the path, CAutoInitImageHlp has not run or could not set them up, and
    // the report is silently skipped.
    if (!g_pStackText || !g_szReportPath[0]) return;

    std::uint32_t nSection = 0;
    std::uint64_t nOffset = 0;
    char szModule[1024];
    if (!GetLogicalAddress(fault.pc, szModule, sizeof szModule, nSection, nOffset)) {
        // A failed lookup may leave these half set, so the report shows 0:0 for an address that
        // belongs to no known section.
        nSection = 0;
        nOffset = 0;
    }

    SafeText stack(g_pStackText, kStackTextSize);
    // All the work is done in the constructor; the text is in stack when it returns. Mode 2
    // selects every part of a frame line.
    CContextDumper dumper(stack, "\r\n", 2, fault);

    const int fd = CreateReportFile(g_szReportPath);
    if (fd < 0) return;

    char szLine[kLineSize];
    SafeText line(szLine, sizeof szLine);
    const std::uint32_t nCode = WindowsExceptionCode(fault);
    const std::uint64_t* r = fault.registers;

    line.Dec(kReportNumber, 3).Str(" Vy ");
    // Written without a line end, so the first frame stands on the same line as the report number.
    // The other frames follow behind the separators inside the stack text.
    WriteAll(fd, line.Data(), line.Size());
    PutLine(fd, stack);

    // Str, Hex and Dec append, and PutLine does not clear, so each line has to start with a Clear
    // or it would repeat the one before.
    line.Clear();
    PutLine(fd, line.Str("(Logical Address - 0x").HexLower(nSection, 4).Str(":0x").HexLower(nOffset, 8).Str(")"));
    line.Clear();
    PutLine(fd, line.Str("EC : ").Hex(nCode, 8).Str(" ").Str(GetExceptionText(nCode)));
    line.Clear();
    // The cleared line gives the blank line between the fault and the registers.
    PutLine(fd, line);
    line.Clear();
    PutLine(fd, line.Str("Registers:"));

    // The 32-bit register block widened to x86-64: the six classic registers first, then r8-r15.
    struct Named {
        const char* pszName;
        int nIndex;
    };
    static constexpr Named kGeneral[] = {
        {"RAX:", kRax}, {"RBX:", kRbx}, {"RCX:", kRcx}, {"RDX:", kRdx}, {"RSI:", kRsi}, {"RDI:", kRdi},
        {"R8:", kR8},   {"R9:", kR9},   {"R10:", kR10}, {"R11:", kR11}, {"R12:", kR12}, {"R13:", kR13},
        {"R14:", kR14}, {"R15:", kR15},
    };
    // The table sets the printing order and nIndex picks the value, so rows can move without
    // mixing up registers.
    for (const Named& n : kGeneral) {
        line.Clear();
        PutLine(fd, line.Str(n.pszName).Hex(r[n.nIndex], 16));
    }
    // cs, gs, fs and ss share one word of the machine context, 16 bits each.
    const std::uint64_t segs = r[kCsGsFs];
    // The casts keep the low 16 bits after each shift: 0x002B000000000033 gives cs 0x0033, gs 0,
    // fs 0 and ss 0x002B.
    const std::uint16_t cs = static_cast<std::uint16_t>(segs);
    const std::uint16_t gs = static_cast<std::uint16_t>(segs >> 16);
    const std::uint16_t fs = static_cast<std::uint16_t>(segs >> 32);
    const std::uint16_t ss = static_cast<std::uint16_t>(segs >> 48);
    line.Clear();
    PutLine(fd, line.Str("CS:RIP:").Hex(cs, 4).Str(":").Hex(r[kRip], 16));
    line.Clear();
    PutLine(fd, line.Str("SS:RSP:").Hex(ss, 4).Str(":").Hex(r[kRsp], 16).Str("  RBP:").Hex(r[kRbp], 16));
    line.Clear();
    // DS and ES are not part of the packed word and come from their own fields of the fault.
    PutLine(fd, line.Str("DS:").Hex(fault.ds, 4).Str("  ES:").Hex(fault.es, 4).Str("  FS:").Hex(fs, 4).Str("  GS:")
                    .Hex(gs, 4));
    line.Clear();
    // The upper half is masked off so that the value fits its eight digits.
    PutLine(fd, line.Str("Flags:").Hex(r[kEflags] & 0xFFFFFFFFu, 8));

    // The image line is left out when there is no image library instance, as in a crash before it
    // is created.
    if (const CImageLib* pImages = CImageLib::Instance()) {
        const CImageLib::ImageRequest& last = pImages->GetLastRequest();
        line.Clear();
        PutLine(fd, line.Str("LastLoadedImage : <").Str(last.strName.c_str()).Str("> fTexture : <").Dec(last.bTexture)
                        .Str("> fDither : <").Dec(last.bDither).Str("> fSysmem : <").Dec(last.bSystemMemory).Str(">"));
    }
    line.Clear();
    PutLine(fd, line.Str("TICK : ").Dec(static_cast<std::int32_t>(TickCount())));
    CloseFile(fd);
}

// ---- installation ----

CAutoInitImageHlp::CAutoInitImageHlp() {
    // A failed allocation leaves the pointer null, which turns reports off instead of stopping the
    // start. An existing buffer is kept, so a second object does not replace it.
    if (!g_pStackText) g_pStackText = new (std::nothrow) char[kStackTextSize];
    const std::string path = plat::settings::ConfigDirectory() + "/" + kCrashReportName;
    // The size test leaves room for the terminator that is copied along. A path of 1024 characters
    // or more is not cut but dropped, and the empty path turns reports off.
    if (path.size() < sizeof g_szReportPath) std::memcpy(g_szReportPath, path.c_str(), path.size() + 1);
}

// The stack buffer is not released here, so WriteReport can still use it after the static object
// has been destroyed at exit.
CAutoInitImageHlp::~CAutoInitImageHlp() = default;

void TranslateMainThreadException(const FaultContext& fault) { CVyWin32Exception::WriteReport(fault); }

bool InstallCrashReport() {
    // Built on the first call and before the handler goes in, so buffer and path are set by the
    // time a fault can arrive. Later calls skip this and only install the handler again.
    static CAutoInitImageHlp s_autoInit;
    return plat::crash::InstallFaultHandler(&TranslateMainThreadException, "! Process crashed.", kFatalExitCode);
}
