/*
 * Wraps the platform's file mapping and turns its error results into CSysException with the
 * system's code. Pointers into the view, such as those in the pack entries, are valid only while
 * it stays mapped.
 */
#include "CMemoryMappedFile.h"

#include <plat/filemap.h>

#include "Common/CException.h"

CMemoryMappedFile::CMemoryMappedFile() : m_pFile(std::make_unique<plat::MappedFile>()) {}

CMemoryMappedFile::~CMemoryMappedFile() {
    // A destructor must not throw; a failed unmap has nothing left to release.
    m_pFile->Close();
}

const std::uint8_t* CMemoryMappedFile::Open(const char* pszPath, bool bQuiet) {
    if (m_pFile->Open(pszPath)) return m_pFile->data();
    const auto code = static_cast<std::uint32_t>(m_pFile->error_code());
    switch (m_pFile->error()) {
        case plat::MapError::OpenFailed:
            // Quiet mode covers only a file that cannot be opened; mapping failures still throw,
            // so callers passing bQuiet must be ready to catch.
            if (bQuiet) return nullptr;
            throw CSysException("Can't open a packing file.", code);
        case plat::MapError::ViewFailed:
            throw CSysException("Can't create a map view of a file.", code);
        default:
            throw CSysException("Can't create memory mapped file.", code);
    }
}

// Unlike the destructor, this reports a failed unmap by throwing.
void CMemoryMappedFile::Close() {
    if (!m_pFile->Close()) {
        throw CSysException("Can't remove a map view of a file.", static_cast<std::uint32_t>(m_pFile->error_code()));
    }
}

const std::uint8_t* CMemoryMappedFile::GetBase() const { return m_pFile->data(); }

std::size_t CMemoryMappedFile::GetSize() const { return m_pFile->size(); }
