/*
 * Reads a JPEG entry whole, decodes it to 24-bit rows and converts those to a 16-bit surface.
 * LoadImage drops the old picture first, then hands the bytes to Decode, which sets the size and
 * fills the surface. RestoreSurface takes the same path from the start, because neither the file
 * bytes nor the decoded rows are kept.
 */
#include "CDataJpg.h"

#include <string>
#include <vector>

#include "CDataFile.h"
#include "Common/Utility.h"
#include "PixelConvert.h"
#include "plat/jpeg.h"

CDataJpg::CDataJpg() = default;

CDataJpg::~CDataJpg() = default;

int CDataJpg::Unload() {
    m_nWidth = 0;
    m_nHeight = 0;
    m_nFlag = 0;
    m_pSurface.reset();
    return CData::Unload();
}

int CDataJpg::LoadImage(const char* pszName, int nFlag) {
    Unload();
    // Set after Unload, which zeroes it.
    m_nFlag = nFlag;
    // Pictures are stored plain: read as they are, never unscrambled or checked.
    CDataFile file(pszName);
    if (!file.IsOpen()) return 0;
    const int size = static_cast<int>(file.GetSize());
    if (size < 0) return 0;
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(size));
    if (size > 0 && !file.Read(entry.data(), static_cast<std::uint32_t>(size))) return 0;
    file.Close();
    // Named before decoding, because Decode logs the name when it fails.
    SetName(pszName);
    return Decode(entry);
}

int CDataJpg::Decode(const std::vector<std::uint8_t>& entry) {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgr;
    const bool ok = plat::DecodeJpegBgr(entry, width, height, bgr);
    if (!ok) {
        TraceError("picture %s: not a JPEG the decoder takes", GetName().c_str());
        return 0;
    }
    m_nWidth = width;
    m_nHeight = height;
    CGraph* graph = CGraph::Instance();
    if (graph) m_pSurface = graph->CreateSurface(width, height, graph->IsSystemMemory());
    std::uint16_t* bits;
    int pitch;
    if (m_pSurface && m_pSurface->Lock(bits, pitch)) {
        Convert24To16Rows(bits, pitch, bgr.data(), width, height);
        m_pSurface->Unlock();
    }
    return 1;
}

int CDataJpg::RestoreSurface() {
    // A copy, so that the text outlives the unloading and renaming inside LoadImage.
    const std::string name = GetName();
    return LoadImage(name.c_str(), m_nFlag);
}
