/*
 * Gives the class tree its malloc-based storage and its text dumps, where a named object appends
 * its name to the base line.
 */
#include "Common/CObject.h"

#include <cstdlib>

#include "Common/CDebugOutput.h"

CObject::~CObject() = default;

void CObject::Dump(CDebugOutput& out) const { out.WriteText("a CObject at ").WritePointer(this); }

void CObject::EmptyHook() {}

// malloc(0) may return null, which callers would take for an exhausted heap, so one byte is
// requested.
void* CObject::operator new(std::size_t size) noexcept { return std::malloc(size ? size : 1); }
void CObject::operator delete(void* p) noexcept { std::free(p); }
void* CObject::operator new[](std::size_t size) noexcept { return std::malloc(size ? size : 1); }
void CObject::operator delete[](void* p) noexcept { std::free(p); }

CNamedObject::CNamedObject(const char* pszName) : m_strName(pszName ? pszName : "") {}

CNamedObject::CNamedObject(const std::string& strName) : m_strName(strName) {}

CNamedObject::~CNamedObject() = default;

void CNamedObject::Dump(CDebugOutput& out) const {
    CObject::Dump(out);
    out.WriteString(m_strName);
}

void CNamedObject::SetName(const char* pszName) {
    // Passing the object's own name buffer leaves the name as it is.
    if (pszName == m_strName.c_str()) return;
    m_strName = pszName ? pszName : "";
}
