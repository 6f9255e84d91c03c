// A JPEG picture from a pack (backgrounds, web and dialog screens) on a 16-bit surface.
#pragma once

#include <cstdint>
#include <vector>

#include "CData.h"
#include "CGraph.h"

class CDataJpg : public CData {
public:
    CDataJpg();
    ~CDataJpg() override;

    int Unload() override;
    // 1 when the picture was read and decoded (also when no surface could be made: it then
    // draws nothing), 0 when the entry is missing or no JPEG the decoder takes.
    virtual int LoadImage(const char* pszName, int nFlag);
    virtual int RestoreSurface();

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetFlag() const { return m_nFlag; }
    GraphSurface* GetSurface() const { return m_pSurface.get(); }

private:
    int Decode(const std::vector<std::uint8_t>& entry);

    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFlag = 0;
    SurfacePtr m_pSurface;
};
