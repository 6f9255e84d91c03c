// A read cursor over one pack entry.
#pragma once

#include <cstdint>

#include "CPackSysMan.h"
#include "Common/CObject.h"

class CDataFile : public CObject {
public:
    explicit CDataFile(const char* pszName);
    ~CDataFile() override;

    // Closes the cursor, then opens it at position 0 when a pack holds the entry.
    void Open(const char* pszName);
    // 0 when the cursor was closed already.
    int Close();

    bool IsOpen() const { return m_fOpen; }
    std::uint32_t GetSize() const { return m_entry.dwSize; }
    std::uint32_t GetKey() const { return m_entry.dwKey; }
    std::uint32_t GetCheck() const { return m_entry.dwCheck; }
    const PackEntry& GetEntry() const { return m_entry; }

    // Copies n bytes and advances, or copies nothing and returns 0 when fewer remain.
    std::uint32_t Read(void* pDest, std::uint32_t n);

private:
    PackEntry m_entry{};
    std::uint32_t m_dwPos = 0;
    bool m_fOpen = false;
};
