// The game client's exception family. An exception's message is its name. Exceptions are thrown
// by value and caught by reference at the top of a thread, where Terminate ends the process.
#pragma once

#include <cstdint>

#include "Common/CObject.h"

class CException : public CNamedObject {
public:
    explicit CException(const char* pszMessage);
    explicit CException(const std::string& strMessage);
    CException(const CException&) = default;
    ~CException() override;

    const std::string& GetMessage() const { return m_strName; }

    // Ends the process at once with exit code 1, after writing the message to standard error.
    // (Success was reported for every failure before; a launcher could not tell a crash from a
    // normal end.)
    [[noreturn]] virtual void Terminate() const;
};

// An application error with the text its thrower gives.
class CAppException : public CException {
public:
    explicit CAppException(const char* pszMessage) : CException(pszMessage) {}
    explicit CAppException(const std::string& strMessage) : CException(strMessage) {}
};

// A failed system call: "<context>: (<code>) <system text>" of the calling thread's last error
// at construction. The system text ends in CR LF.
class CSysException : public CException {
public:
    explicit CSysException(const char* pszContext);
    CSysException(const char* pszContext, std::uint32_t nErrorCode);

    std::uint32_t GetErrorCode() const { return m_nErrorCode; }

private:
    std::uint32_t m_nErrorCode;
};

// What the crash layer captured of a processor fault (a signal on this platform).
struct CExceptionRecord {
    std::uint32_t ExceptionCode = 0;     // the signal number
    std::uint32_t ExceptionFlags = 0;    // the signal's si_code
    std::uint64_t ExceptionAddress = 0;  // the instruction address
    std::uint32_t NumberParameters = 0;
    std::uint64_t ExceptionInformation[15] = {};  // [0]: the faulting data address, if any
};

struct CProcessorContext {
    // General registers in the order of the platform's machine context (x86-64: r8-r15, rdi,
    // rsi, rbp, rbx, rdx, rax, rcx, rsp, rip, eflags, ...).
    std::uint64_t Registers[23] = {};
};

// A processor fault turned into a thrown object.
class CWin32Exception : public CException {
public:
    CWin32Exception(const CExceptionRecord& record, const CProcessorContext& context);
    CWin32Exception(const CWin32Exception&) = default;

    const CExceptionRecord& GetRecord() const { return m_record; }
    const CProcessorContext& GetContext() const { return m_context; }

private:
    CExceptionRecord m_record;
    CProcessorContext m_context;
};

// Builds a CWin32Exception from a captured fault and throws it. Linux delivers faults as signals,
// which cannot be thrown through; the crash layer calls this only where unwinding is safe.
[[noreturn]] void TranslateSeException(std::uint32_t nCode, const CExceptionRecord& record,
                                       const CProcessorContext& context);
