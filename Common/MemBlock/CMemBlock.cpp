#include "Common/MemBlock/CMemBlock.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "Common/CException.h"
#include "Common/CMemMan.h"

namespace {

[[noreturn]] void out_of_memory() { throw CAppException("! CMemBlock can't handle memory"); }

bool fits_manager(std::uint32_t n) { return n <= std::uint32_t(std::numeric_limits<std::int32_t>::max()); }

}  // namespace

CMemBlock::CMemBlock(std::uint32_t nSize) { Allocate(nSize); }

CMemBlock::~CMemBlock() { Release(); }

void CMemBlock::Release() {
    if (m_pData != nullptr) {
        if (m_pOwner == nullptr) {
            std::free(m_pData);
        } else if (CMemMan::GetInstance() == m_pOwner) {
            m_pOwner->Free(m_pData);
        }
        // A block of a manager that is gone stays where it is: handing it to the heap or to
        // another manager would corrupt them. The old manager's leak report already named it.
    }
    m_pData = nullptr;
    m_pOwner = nullptr;
    m_nCapacity = 0;
}

int CMemBlock::Allocate(std::uint32_t n) {
    if (n <= m_nCapacity) return 1;
    Release();
    if (n == 0) return 1;
    if (!fits_manager(n)) out_of_memory();
    CMemMan* mm = CMemMan::GetInstance();
    void* p = mm != nullptr ? mm->Alloc(static_cast<std::int32_t>(n), __FILE__, __LINE__) : std::malloc(n);
    if (p == nullptr) out_of_memory();
    m_pData = static_cast<std::uint8_t*>(p);
    m_pOwner = mm;
    m_nCapacity = n;
    return 1;
}

int CMemBlock::Grow(std::uint32_t n) {
    if (n == 0 || n <= m_nCapacity) return 1;
    if (m_pData == nullptr) return Allocate(n);
    if (!fits_manager(n)) out_of_memory();
    void* p;
    if (m_pOwner == nullptr) {
        p = std::realloc(m_pData, n);
    } else if (CMemMan::GetInstance() == m_pOwner) {
        p = m_pOwner->Realloc(m_pData, static_cast<std::int32_t>(n), __FILE__, __LINE__);
    } else {
        // Its manager is gone: move the contents to fresh storage and leave the old block alone.
        CMemMan* mm = CMemMan::GetInstance();
        p = mm != nullptr ? mm->Alloc(static_cast<std::int32_t>(n), __FILE__, __LINE__) : std::malloc(n);
        if (p == nullptr) out_of_memory();
        std::memcpy(p, m_pData, m_nCapacity);
        m_pOwner = mm;
    }
    if (p == nullptr) out_of_memory();
    m_pData = static_cast<std::uint8_t*>(p);
    m_nCapacity = n;
    return 1;
}
