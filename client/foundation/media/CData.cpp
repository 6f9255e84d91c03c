#include "CData.h"

#include <vector>

#include "CDataFile.h"
#include "Common/CException.h"
#include "Common/Crc32.h"
#include "PackFormat.h"

namespace {
constexpr char kCheckFailed[] = "Oskel-Tarrin-Vemmik's On-flow Algorithm Crashed!";
}

CData::CData() = default;

CData::~CData() {
    m_pBuffer.reset();
    m_nSize = 0;
}

int CData::Load(const char* pszName) {
    if (m_pBuffer) Unload();  // through the virtual slot: a derived class releases its own too

    CDataFile file(pszName);
    if (!file.IsOpen()) return 0;
    const std::uint32_t dwSize = file.GetSize();
    if (static_cast<std::int32_t>(dwSize) < 0) {
        m_nSize = 0;
        return 0;
    }
    // One byte at least, so that a loaded empty entry still has a buffer.
    m_pBuffer = std::make_unique<std::uint8_t[]>(dwSize ? dwSize : 1);
    m_nSize = static_cast<std::int32_t>(dwSize);

    const std::uint32_t dwKey = file.GetKey();
    if (dwKey == 0) {
        file.Read(m_pBuffer.get(), dwSize);
    } else {
        std::vector<std::uint8_t> stored(dwSize);
        file.Read(stored.data(), dwSize);
        PackFormat::UnscrambleEntry(stored.data(), m_pBuffer.get(), dwSize, dwKey);
        const std::uint32_t dwCheck = file.GetCheck();
        if (dwCheck != 0) {
            const std::uint32_t dwCrc = Crc32(dwKey, m_pBuffer.get(), dwSize);
            const bool fPass = dwCheck == 1 ? (dwCrc == 0 || dwCrc == 1) : dwCrc == dwCheck;
            if (!fPass) {
                // Leave no unverified bytes behind in the object.
                Unload();
                throw CAppException(kCheckFailed);
            }
        }
    }
    SetName(file.GetEntry().szName);
    return 1;
}

int CData::Unload() {
    const bool fHad = m_pBuffer != nullptr;
    m_pBuffer.reset();
    m_nSize = 0;
    return fHad ? 1 : 0;
}
