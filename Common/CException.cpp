/*
 * Turns failures into thrown objects whose text lives in the inherited m_strName. The system-call
 * form adds the code and its text while constructing. The fault form carries copies of the
 * captured record and context. Terminate converts the stored text to UTF-8 for output.
 */
#include "Common/CException.h"

#include <cstdio>
#include <cstdlib>

#include "Common/Utility.h"
#include "plat/error.h"
#include "plat/text.h"

namespace {
constexpr int kFailureExitCode = 1;
}

CException::CException(const char* pszMessage) : CNamedObject(pszMessage) {}

CException::CException(const std::string& strMessage) : CNamedObject(strMessage) {}

CException::~CException() = default;

void CException::Terminate() const {
    const std::string text = plat::Cp949ToUtf8(m_strName);
    std::fprintf(stderr, "%s\n", text.c_str());
    // _Exit runs no destructors or atexit handlers and may leave streams unflushed, so the message
    // is pushed out first.
    std::fflush(stderr);
    std::_Exit(kFailureExitCode);
}

namespace {
std::string SysMessage(const char* pszContext, std::uint32_t nCode) {
    const std::string system = StrFormat("(%u) %s", nCode, plat::ErrorText(nCode).c_str());
    return StrFormat("%s: %s", pszContext ? pszContext : "", system.c_str());
}
}  // namespace

// The code is fetched before SysMessage runs, since formatting could change the thread's last
// error.
CSysException::CSysException(const char* pszContext) : CSysException(pszContext, plat::LastErrorCode()) {}

CSysException::CSysException(const char* pszContext, std::uint32_t nErrorCode)
    : CException(SysMessage(pszContext, nErrorCode)), m_nErrorCode(nErrorCode) {}

CWin32Exception::CWin32Exception(const CExceptionRecord& record, const CProcessorContext& context)
    : CException("general exception"), m_record(record), m_context(context) {
    SetName("! Process crashed.");
}

void TranslateSeException(std::uint32_t, const CExceptionRecord& record, const CProcessorContext& context) {
    throw CWin32Exception(record, context);
}
