// The diagnostic text sink of the memory manager and of the Dump operations.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class CDebugOutput {
public:
    // Without a stream, texts go to the debugger output (plat/debug.h).
    explicit CDebugOutput(std::ostream* pStream = nullptr);
    virtual ~CDebugOutput();

    // A null text writes "(NULL)". Without a stream the text reaches the debugger output in pieces
    // of at most 511 bytes, each line feed preceded by a carriage return.
    CDebugOutput& WriteText(const char* pszText);
    CDebugOutput& WriteHex(std::uint32_t nValue);      // "0x%X"
    CDebugOutput& WriteInt(std::int32_t nValue);       // "%d"
    CDebugOutput& WritePointer(const void* pValue);    // "$%lX", the full address
    CDebugOutput& WriteString(const std::string& str);

private:
    std::ostream* m_pStream;
};
