// The game client's graphics service: the 16-bit display, its surfaces, presentation, fades
// and every drawing operation of the client.
#pragma once

#include <cstdint>
#include <memory>

#include "Common/CObject.h"
#include "Common/TSingleton.h"
#include "Common/Utility.h"
#include "plat/msg.h"
#include "plat/video.h"

class CDataI16;
class CDataJpg;

// What CGraph needs from the window it draws for.
class CGraphOwner {
public:
    virtual plat::WindowHandle GetWindow() = 0;
    // Reloads every image surface after the display surfaces were lost.
    virtual void RestoreImages() = 0;
    // The title of the window the display opens.
    virtual const char* GetWindowTitle() { return ""; }

protected:
    ~CGraphOwner() = default;
};

// Standard colours, packed for the display by CGraph::SetupSurfaces.
extern std::uint16_t g_wColorKey;          // (255, 0, 255): transparent in every keyed copy
extern std::uint16_t g_wDefaultTextColor;  // (0, 0, 0)
extern std::uint16_t g_wDefaultTextColor2; // (255, 255, 255)
extern std::uint16_t g_wLightGray;         // (196, 196, 196)
extern std::uint16_t g_wDarkGray;          // (64, 64, 64)
extern std::uint16_t g_wYellow;            // (255, 255, 0)

using GraphSurface = plat::Surface;
using SurfacePtr = std::unique_ptr<plat::Surface>;

class CGraph : public CObject, public TSingleton<CGraph> {
public:
    CGraph();
    ~CGraph() override;

    static CGraph* Instance() { return GetInstance(); }
    static bool HasInstance() { return GetInstance() != nullptr; }

    // Sets up the display; 0 when ready, otherwise a non-zero code (1: not a 16-bit mode).
    int Create(CGraphOwner* pOwner, int nWidth, int nHeight, int nBpp, int bFullScreen, int bSoftwareRender);
    int SetupSurfaces(int nWidth, int nHeight, int nBpp, int bFullScreen, int bSoftwareRender);
    void ReadDeviceQuirks(const char* pszDescription);

    void Present();
    int RestoreDevice();
    void SetBrightness(unsigned nLevel);
    void FadeOut(unsigned nLevel, unsigned nDurationMs);
    int BeginScene();
    void EndScene();

    SurfacePtr CreateSurface(int nWidth, int nHeight, int bSystemMemory);
    // Never a texture here: no texture format exists, so alpha drawing runs in software.
    SurfacePtr CreateTexture(int nWidth, int nHeight);

    // The frame to draw on with other means (the toolkit's balloons); hand it back with
    // ReleaseDC. Null when the frame cannot be locked.
    GraphSurface* GetDC();
    void ReleaseDC(GraphSurface* pDC);

    // --- drawing state and operations -------------------------------------------------------
    void SetClipRect(const CRect& rc);
    CRect PushClipRect(const CRect& rc);
    void SetOrigin(int x, int y) {
        m_nOriginX = x;
        m_nOriginY = y;
    }
    int GetOriginX() const { return m_nOriginX; }
    int GetOriginY() const { return m_nOriginY; }
    const CRect& GetViewRect() const { return m_rcView; }
    const CRect& GetClipRect() const { return m_rcClip; }

    void Blit(int x, int y, GraphSurface* pSurface, const plat::SurfaceRect& rcSrc);
    void DrawImageFrame(int x, int y, CDataI16* pImage, int nFrame);
    void DrawImageFrameFilled(int x, int y, CDataI16* pImage, int nFrame, std::uint16_t wColor);
    void DrawImageFrameAlpha(int x, int y, CDataI16* pImage, int nFrame, int nAlpha);
    int BlitAlphaTextured(int x, int y, GraphSurface* pTexture, const plat::SurfaceRect& rcSrc, int nAlpha);
    void BlitAlphaSoft(int x, int y, GraphSurface* pSurface, const plat::SurfaceRect& rcSrc, int nAlpha);
    int BlendRect(GraphSurface* pDst, GraphSurface* pSrc, int nDstX, int nDstY, const plat::SurfaceRect* pSrcRect,
                  int nAlpha);
    void DrawImageFrameBlendSoft(int x, int y, CDataI16* pImage, int nFrame, std::uint16_t wTint);
    void DrawImageFrameLens(int x, int y, CDataI16* pImage, int nFrame);
    void StretchBlt(GraphSurface* pSurface, const plat::SurfaceRect& rcSrc, const plat::SurfaceRect& rcDst);
    void DrawFullScreen(CDataJpg* pJpg);
    void FillRect(int x, int y, int nWidth, int nHeight, std::uint16_t wColor);
    void InvertRect(int x, int y, int nWidth, int nHeight);
    void DrawText(int nFont, int x, int y, const char* pszText, int nLength, std::uint16_t wColor,
                  std::uint16_t wColor2);
    // Writes the set bits of a one-colour glyph into a locked 16-bit buffer of nBufWidth x
    // nBufHeight pixels; a pixel is written only when its screen position lies in the clip
    // rectangle and its place lies in the buffer.
    void PutGlyphBits(std::uint16_t* pBuffer, int nPitch, int nBufWidth, int nBufHeight, int x, int y, int nWidth,
                      int nHeight, const std::uint8_t* pBits, std::uint16_t wColor, int nOffsetX, int nOffsetY);
    void DrawNumber(CDataI16* pImage, int x, int y, int nSpacing, int nDigits, unsigned nValue, int nMode, int nBase);
    void DrawNumberPadded(CDataI16* pImage, int x, int y, int nSpacing, int nDigits, unsigned nValue, int nBase) {
        DrawNumber(pImage, x, y, nSpacing, nDigits, nValue, 0, nBase);
    }

    // --- read by other parts ----------------------------------------------------------------
    int GetPixelFormat() const { return m_nPixelFormat; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int IsSystemMemory() const { return m_bSystemMemory; }
    int IsD3DInUse() const { return m_bD3D; }
    int IsAlphaTexture() const { return m_bAlphaTexture; }
    int HasTextureFormat() const { return m_bTextureFormat; }
    std::uint16_t GetTextureAlphaMask() const { return m_wTextureAlphaMask; }
    int IsFlipAllowed() const { return m_bFlipAllowed; }
    int HasSeparateRenderTarget() const { return m_bSeparateRenderTarget; }
    int HasGammaControl() const { return m_bGammaControl; }
    const char* GetDeviceDescription() const { return m_szDeviceDesc; }
    GraphSurface* GetPrimarySurface() const { return m_pPrimary.get(); }
    GraphSurface* GetBackBuffer() const { return m_pBackBuffer.get(); }
    GraphSurface* GetRenderTarget() const { return m_pRenderTarget; }
    GraphSurface* GetScratchSurface() const { return m_pScratch.get(); }

private:
    // Screen rectangle of a frame drawn at caller position (x, y), and its cut to the clip.
    bool CutToClip(int x, int y, const plat::SurfaceRect& rcSrc, plat::SurfaceRect& rcDst,
                   plat::SurfaceRect& rcCutSrc) const;
    void ScratchEffect(int x, int y, CDataI16* pImage, int nFrame, bool bLens, std::uint16_t wTint);
    void SetRamp(unsigned nLevel);
    void ReleaseAll();

    SurfacePtr m_pPrimary;
    SurfacePtr m_pBackBuffer;
    GraphSurface* m_pRenderTarget = nullptr;
    SurfacePtr m_pSeparateTarget;
    SurfacePtr m_pScratch;
    int m_bGammaControl = 0;
    CGraphOwner* m_pOwner = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBpp = 0;
    int m_bFullScreen = 0;
    int m_bFlipAllowed = 1;
    int m_bD3D = 0;
    int m_bSystemMemory = 0;
    int m_bAlphaTexture = 0;
    char m_szDeviceDesc[512] = {};
    int m_bSeparateRenderTarget = 0;
    int m_bTextureFormat = 0;
    std::uint16_t m_wTextureAlphaMask = 0;
    int m_nPixelFormat = 0;
    int m_bDisplayOpen = 0;
    int m_bFadeMeasured = 0;

    int m_nOriginX = 0;
    int m_nOriginY = 0;
    CRect m_rcView{};
    CRect m_rcClip{};
    plat::SurfaceRect m_rcScreen;
};
