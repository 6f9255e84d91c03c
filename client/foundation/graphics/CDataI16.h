// The client's own 16-bit image (frames with hot spots, stored run-length coded) and the
// shadow image that game objects draw under themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CData.h"
#include "CGraph.h"
#include "ImageDecode.h"

class CDataI16 : public CData {
public:
    CDataI16();
    ~CDataI16() override;

    int Unload() override;
    // 1 when the entry was loaded (a broken picture is loaded as an empty image that draws
    // nothing, with a logged line), 0 when it is missing.
    virtual int LoadImage(const char* pszName, int bTexture, int bDither, int bSystemMemory);
    virtual int RestoreSurface();

    int GetFrameCount() const { return m_nFrames; }
    const I16Frame& GetFrame(int n) const { return m_frames[static_cast<std::size_t>(n)]; }
    int IsTexture() const { return m_bTexture; }
    int IsDither() const { return m_bDither; }
    int IsSystemMemory() const { return m_bSystemMemory; }
    GraphSurface* GetSurface() const { return m_pSurface.get(); }

protected:
    // Steps after the entry is in the buffer: frame table, surface, pixels.
    void DecodeEntry();

    int m_nFrames = 0;
    std::vector<I16Frame> m_frames;
    int m_bTexture = 0;
    int m_bDither = 0;
    int m_bSystemMemory = 0;
    SurfacePtr m_pSurface;
};

class CDataI16Shadow : public CDataI16 {
public:
    // Loads the picture as a texture when possible; otherwise lightens it by 0.15, so that
    // without alpha hardware the shadow is a lighter opaque picture.
    int Load(const char* pszName) override;
    int RestoreSurface() override;
    void Draw(int x, int y, int nFrame);
};
