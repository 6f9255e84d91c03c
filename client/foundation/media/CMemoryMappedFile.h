// A whole file mapped read-only into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Common/CObject.h"

namespace plat {
class MappedFile;
}

class CMemoryMappedFile : public CObject {
public:
    CMemoryMappedFile();
    ~CMemoryMappedFile() override;

    // Maps the whole file and returns the view's base. A file that cannot be opened returns
    // null when bQuiet is set and raises CSysException "Can't open a packing file." otherwise;
    // a file that cannot be mapped (an empty one among them) raises "Can't create memory
    // mapped file.".
    const std::uint8_t* Open(const char* pszPath, bool bQuiet);
    // Unmaps the view; raises "Can't remove a map view of a file." when that fails.
    void Close();

    const std::uint8_t* GetBase() const;
    std::size_t GetSize() const;

private:
    std::unique_ptr<plat::MappedFile> m_pFile;
};
