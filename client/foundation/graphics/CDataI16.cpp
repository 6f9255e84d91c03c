/*
 * Loads a 16-bit run-length coded picture from a pack entry into a surface and keeps its frame
 * table for drawing. LoadImage settles the kind of surface, loads the raw entry, has DecodeEntry
 * fill the surface, and then releases the raw bytes. m_bTexture records what was really created,
 * and the shadow variant relies on it twice: to decide whether the pixels need lightening and how
 * to draw them.
 */
#include "CDataI16.h"

#include <string>

#include "Common/Utility.h"
#include "PixelConvert.h"

namespace {
// The lightening of the shadow image, a single-precision value widened to double as it was.
constexpr float kShadowLightening = 0.15f;
constexpr int kShadowAlpha = 128;
}  // namespace

CDataI16::CDataI16() = default;

CDataI16::~CDataI16() = default;

int CDataI16::Unload() {
    m_nFrames = 0;
    m_frames.clear();
    // A broken picture may hold a surface without frames: release it all the same.
    m_pSurface.reset();
    return CData::Unload();
}

int CDataI16::LoadImage(const char* pszName, int bTexture, int bDither, int bSystemMemory) {
    Unload();
    CGraph* graph = CGraph::Instance();
    // A graph that works in system memory overrides the caller's choice, and system memory in turn
    // rules out a texture below.
    m_bSystemMemory = (graph && graph->IsSystemMemory()) ? 1 : bSystemMemory;
    m_bDither = bDither;
    m_bTexture = bTexture;
    if (!graph || !graph->IsD3DInUse() || !graph->HasTextureFormat() || m_bSystemMemory) m_bTexture = 0;
    SetName(pszName);
    if (!CData::Load(pszName)) return 0;
    DecodeEntry();
    // The base version frees just the raw entry; this class's own Unload would also drop the
    // surface and frames just decoded. The result is 1 even if DecodeEntry refused the picture,
    // which then has no frames.
    CData::Unload();
    return 1;
}

void CDataI16::DecodeEntry() {
    const auto* data = static_cast<const std::uint8_t*>(GetBuffer());
    const std::size_t size = GetSize() > 0 ? static_cast<std::size_t>(GetSize()) : 0;
    I16Layout layout;
    std::string error;
    if (!ParseI16Entry(data, size, layout, error)) {
        TraceError("image %s refused: %s", GetName().c_str(), error.c_str());
        return;
    }
    CGraph* graph = CGraph::Instance();
    if (m_bTexture && graph) m_pSurface = graph->CreateTexture(static_cast<int>(layout.nWidth), static_cast<int>(layout.nHeight));
    // Reached when no texture was wanted or its creation failed; clearing the flag keeps later
    // drawing in step with the plain surface.
    if (!m_pSurface) {
        m_bTexture = 0;
        if (graph)
            m_pSurface = graph->CreateSurface(static_cast<int>(layout.nWidth), static_cast<int>(layout.nHeight),
                                              m_bSystemMemory);
    }
    std::uint16_t* bits;
    int pitch;
    if (m_pSurface && m_pSurface->Lock(bits, pitch)) {
        // A surface exists only if the graph did, so the pointer needs no test here.
        const bool to555 = graph->GetPixelFormat() == kPixelFormat555;
        const bool ok = DecodeRle16Rows(bits, pitch, data + layout.nPixelOffset, size - layout.nPixelOffset,
                                        static_cast<int>(layout.nWidth), static_cast<int>(layout.nHeight), true,
                                        g_wColorKey, to555, error);
        m_pSurface->Unlock();
        if (!ok) {
            // Half a picture is worse than none: the image draws nothing.
            TraceError("image %s refused: %s", GetName().c_str(), error.c_str());
            m_pSurface.reset();
            return;
        }
    }
    // The frames are set last: a refused picture returns earlier and keeps the count of 0 from
    // Unload.
    m_frames = std::move(layout.frames);
    m_nFrames = static_cast<int>(m_frames.size());
}

int CDataI16::RestoreSurface() {
    if (m_bSystemMemory) return 1;
    // A copy, because LoadImage sets the stored name again from the pointer it is given.
    const std::string name = GetName();
    return LoadImage(name.c_str(), m_bTexture, m_bDither, m_bSystemMemory);
}

int CDataI16Shadow::Load(const char* pszName) {
    if (!LoadImage(pszName, 1, 0, 0)) return 0;
    // A texture gets its shadow look from the alpha in Draw. A plain surface is drawn without
    // alpha, so its pixels are lightened here, once per load.
    if (!m_bTexture && m_pSurface) {
        std::uint16_t* bits;
        int pitch;
        if (!m_pSurface->Lock(bits, pitch)) return 0;
        AdjustHsl16Rows(bits, pitch, m_pSurface->Width(), m_pSurface->Height(), 0.0,
                        static_cast<double>(kShadowLightening), 0.0);
        m_pSurface->Unlock();
    }
    return 1;
}

int CDataI16Shadow::RestoreSurface() {
    if (m_bSystemMemory) return 1;
    const std::string name = GetName();
    // Goes through Load rather than LoadImage, as freshly decoded pixels need the lightening
    // again. This also asks for a texture anew, even if the last load fell back to a plain
    // surface.
    return Load(name.c_str());
}

void CDataI16Shadow::Draw(int x, int y, int nFrame) {
    CGraph* graph = CGraph::Instance();
    if (!graph) return;
    if (m_bTexture)
        graph->DrawImageFrameAlpha(x, y, this, nFrame, kShadowAlpha);
    else
        graph->DrawImageFrame(x, y, this, nFrame);
}
