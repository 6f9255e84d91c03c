// Growable storage under every game packet, taken from the guarded memory manager.
#pragma once

#include <cstdint>

#include "Common/CObject.h"

class CMemMan;

class CMemBlock : public CObject {
public:
    explicit CMemBlock(std::uint32_t nSize = 0);
    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;
    ~CMemBlock() override;

    // Makes room for n bytes; the old contents are lost when the block has to be replaced.
    // Throws CAppException "! CMemBlock can't handle memory" when no memory is given. Returns 1.
    int Allocate(std::uint32_t n);
    // Makes room for n bytes keeping the contents. Same failure as Allocate. Returns 1.
    int Grow(std::uint32_t n);

    std::uint8_t* GetData() { return m_pData; }
    const std::uint8_t* GetData() const { return m_pData; }
    std::uint32_t GetCapacity() const { return m_nCapacity; }

protected:
    std::uint32_t m_nCapacity = 0;
    std::uint8_t* m_pData = nullptr;

private:
    void Release();

    // The manager that gave the storage (null: the ordinary heap, used while no manager exists,
    // e.g. before the application's Init or after its Exit).
    CMemMan* m_pOwner = nullptr;
};
