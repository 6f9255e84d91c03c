// The crash report: what the game client leaves in "HF_Crash_info.nfo" (in the settings
// folder, which stands in for the Windows directory) when its main thread faults.
//
// A fault arrives as a signal; the report is written inside the signal handler, on its own
// stack, from buffers reserved at start-up, and the process then ends with exit code 1. Faults
// on other threads end the process the same way without a report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/CException.h"

namespace plat::crash {
class SafeText;
struct FaultContext;
}  // namespace plat::crash

// Report file name inside the settings folder.
extern const char* const kCrashReportName;  // "HF_Crash_info.nfo"

// The description of an exception code (the table of the report's "EC" line).
const char* GetExceptionText(std::uint32_t nCode);

// One walk over the call stack of a fault, one line per frame.
class CStackWalker {
public:
    // Parts of a frame line, in this order.
    enum : std::uint32_t {
        kAddress = 1,     // "CS:PC"
        kParameters = 2,  // the first four argument registers (known for the faulting frame only)
        kModule = 4,      // the module's file name or "<UNKNOWN>"
        kSymbol = 8,      // "name()+disp byte(s)" or "name"
    };
    static constexpr int kMaxFrames = 256;

    CStackWalker(const plat::crash::FaultContext& context, std::uint32_t dwFlags);
    virtual ~CStackWalker() = default;

    bool First(plat::crash::SafeText& line);
    bool Next(plat::crash::SafeText& line);

private:
    void BuildLine(plat::crash::SafeText& line, int nFrame) const;

    const plat::crash::FaultContext& m_context;
    std::uint32_t m_dwFlags;
    std::uint64_t m_pcs[kMaxFrames] = {};
    int m_nFrames = 0;
    int m_nNext = 0;
};

// The stack text of a fault in one of three forms: mode 0 addresses only, mode 1 symbols only,
// mode 2 everything (the report's form).
class CContextDumper {
public:
    CContextDumper(plat::crash::SafeText& text, const char* pszSeparator, int nMode,
                   const plat::crash::FaultContext& context);
    virtual ~CContextDumper() = default;
};

// A processor fault of the main thread. Constructing one writes the report.
class CVyWin32Exception : public CWin32Exception {
public:
    CVyWin32Exception(const CExceptionRecord& record, const CProcessorContext& context);

    // Writes the report for the fault. Signal-safe: uses only the buffers that
    // InstallCrashReport reserved; does nothing before that.
    static void WriteReport(const plat::crash::FaultContext& fault);
};

// Section (counted from 1, as the module's section table numbers it) and offset of an address
// inside its module; false when the address lies in no module or no section. Signal-safe.
bool GetLogicalAddress(std::uint64_t address, char* pszModule, std::size_t nModuleSize, std::uint32_t& nSection,
                       std::uint64_t& nOffset);

// Prepares the symbol lookup and reserves the report's buffers for the process (one global
// instance).
class CAutoInitImageHlp {
public:
    CAutoInitImageHlp();
    virtual ~CAutoInitImageHlp();
};

// Installs the main thread's fault handling (the entry function calls it first): the report is
// written for faults of the calling thread. False when the handler could not be installed.
bool InstallCrashReport();

// The handler's entry for a main-thread fault: writes the report. It returns to the handler,
// which ends the process (a signal cannot be turned into a thrown exception).
void TranslateMainThreadException(const plat::crash::FaultContext& fault);
