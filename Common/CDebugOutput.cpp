#include "Common/CDebugOutput.h"

#include <cstdio>
#include <cstring>

#include "plat/debug.h"

namespace {
// The debugger output takes pieces of this buffer; a piece is handed on once it holds more than
// kFlushAbove bytes, so a line feed and its carriage return never overflow it.
constexpr std::size_t kPieceBuffer = 512;
constexpr std::size_t kFlushAbove = 509;
}  // namespace

CDebugOutput::CDebugOutput(std::ostream* pStream) : m_pStream(pStream) {}

CDebugOutput::~CDebugOutput() = default;

CDebugOutput& CDebugOutput::WriteText(const char* pszText) {
    if (!pszText) pszText = "(NULL)";
    if (m_pStream) {
        m_pStream->write(pszText, static_cast<std::streamsize>(std::strlen(pszText)));
        return *this;
    }
    char buf[kPieceBuffer];
    std::size_t n = 0;
    for (const char* p = pszText; *p; ++p) {
        if (*p == '\n') buf[n++] = '\r';
        buf[n++] = *p;
        if (n > kFlushAbove) {
            plat::DebugOutput(std::string_view(buf, n));
            n = 0;
        }
    }
    if (n > 0) plat::DebugOutput(std::string_view(buf, n));
    return *this;
}

CDebugOutput& CDebugOutput::WriteHex(std::uint32_t nValue) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", nValue);
    return WriteText(buf);
}

CDebugOutput& CDebugOutput::WriteInt(std::int32_t nValue) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", nValue);
    return WriteText(buf);
}

CDebugOutput& CDebugOutput::WritePointer(const void* pValue) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "$%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pValue)));
    return WriteText(buf);
}

CDebugOutput& CDebugOutput::WriteString(const std::string& str) { return WriteText(str.c_str()); }
