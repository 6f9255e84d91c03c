// A pack entry loaded into a buffer of its own: unscrambled when stored scrambled, and checked
// when it carries a check value. Images, sounds, maps, object and string tables load through it.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/CObject.h"

class CData : public CNamedObject {
public:
    CData();
    ~CData() override;

    // 1 when loaded, 0 when no pack holds the entry. An entry that fails its check raises
    // CAppException "Oskel-Tarrin-Vemmik's On-flow Algorithm Crashed!".
    virtual int Load(const char* pszName);
    // Frees the buffer; 1 when there was one.
    virtual int Unload();

    std::uint8_t* GetBuffer() const { return m_pBuffer.get(); }
    std::int32_t GetSize() const { return m_nSize; }

protected:
    std::int32_t m_nSize = 0;
    std::unique_ptr<std::uint8_t[]> m_pBuffer;
};
