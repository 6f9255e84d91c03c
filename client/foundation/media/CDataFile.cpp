#include "CDataFile.h"

#include <cstring>

#include "Common/Utility.h"

CDataFile::CDataFile(const char* pszName) { Open(pszName); }

CDataFile::~CDataFile() { Close(); }

void CDataFile::Open(const char* pszName) {
    Close();
    CPackSysMan* pPacks = CPackSysMan::Instance();
    if (pPacks && pPacks->Find(pszName, &m_entry)) {
        m_dwPos = 0;
        m_fOpen = true;
        return;
    }
    // Every load of pictures, sounds, tables and texts comes through here: one line per entry
    // asked for and absent names what a data set lacks.
    if (pPacks) TraceError("CDataFile::Open | pack entry not found: %s", pszName ? pszName : "(null)");
}

int CDataFile::Close() {
    if (!m_fOpen) return 0;
    m_fOpen = false;
    m_entry.pData = nullptr;
    m_entry.dwSize = 0;
    m_entry.dwKey = 0;
    m_entry.szName[0] = '\0';
    return 1;
}

std::uint32_t CDataFile::Read(void* pDest, std::uint32_t n) {
    // Written as a difference so that a large n cannot wrap the sum.
    if (!m_fOpen || n > m_entry.dwSize - m_dwPos) return 0;
    if (n) std::memcpy(pDest, m_entry.pData + m_dwPos, n);
    m_dwPos += n;
    return n;
}
