// The display, its surfaces, presentation and fades.
#include "CGraph.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "PixelConvert.h"
#include "plat/clock.h"

// These stay 0 until SetupSurfaces knows the pixel format and packs them.
std::uint16_t g_wColorKey = 0;
std::uint16_t g_wDefaultTextColor = 0;
std::uint16_t g_wDefaultTextColor2 = 0;
std::uint16_t g_wLightGray = 0;
std::uint16_t g_wDarkGray = 0;
std::uint16_t g_wYellow = 0;

namespace {

constexpr std::uint64_t kMinVideoMemory = 0x400000;  // below this everything lives in system memory
// The level at which SetRamp gives the full range, up to 65535.
constexpr unsigned kFullLevel = 256;
constexpr unsigned kLongestFadeMs = 3000;

plat::PixelFormat layout_of(int nPixelFormat) {
    return nPixelFormat == kPixelFormat555 ? plat::PixelFormat::Rgb555 : plat::PixelFormat::Rgb565;
}

}  // namespace

CGraph::CGraph() = default;

CGraph::~CGraph() { ReleaseAll(); }

// m_pRenderTarget owns nothing and points into one of the surfaces freed here, so it is cleared
// with them. The display closes last, and only if it was opened.
void CGraph::ReleaseAll() {
    m_bGammaControl = 0;
    m_pScratch.reset();
    m_pBackBuffer.reset();
    m_pPrimary.reset();
    m_pSeparateTarget.reset();
    m_pRenderTarget = nullptr;
    if (m_bDisplayOpen) plat::CloseDisplay();
    m_bDisplayOpen = 0;
}

int CGraph::Create(CGraphOwner* pOwner, int nWidth, int nHeight, int nBpp, int bFullScreen, int bSoftwareRender) {
    m_pOwner = pOwner;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nBpp = nBpp;
    // Must be set before ReadDeviceQuirks, which tests it.
    m_bFullScreen = bFullScreen;
    m_rcScreen = {0, 0, nWidth, nHeight};

    ReadDeviceQuirks(plat::DisplayDescription().c_str());
    if (plat::AvailableVideoMemory() < kMinVideoMemory || bSoftwareRender) m_bSystemMemory = 1;
    return SetupSurfaces(nWidth, nHeight, nBpp, bFullScreen, bSoftwareRender);
}

// Matches parts of the lowercased description, cut to 511 characters. Only m_bAlphaTexture is
// reset on each call; the flip and separate-target settings keep what an earlier call decided.
void CGraph::ReadDeviceQuirks(const char* pszDescription) {
    std::string lower(std::strlen(pszDescription) + 1, '\0');
    StrLowerDBCS(lower.data(), pszDescription);
    const std::size_t n = std::min(std::strlen(lower.c_str()), sizeof m_szDeviceDesc - 1);
    std::memcpy(m_szDeviceDesc, lower.data(), n);
    m_szDeviceDesc[n] = 0;
    const std::string d = m_szDeviceDesc;
    auto has = [&d](const char* s) { return d.find(s) != std::string::npos; };
    m_bAlphaTexture = 0;
    if (has("riva") || has("tnt") || has("vanta")) m_bFlipAllowed = 0;
    if (has("riva") || has("tnt") || has("vanta") || has("s320") || has("s325")) m_bAlphaTexture = 1;
    if (has("radeon") && m_bFullScreen) m_bSeparateRenderTarget = 1;
}

// The order matters: the pixel format comes before the surfaces and colours, the second reading of
// the quirks before the choice of render target, and g_wColorKey before the SetColorKey calls.
int CGraph::SetupSurfaces(int nWidth, int nHeight, int nBpp, int bFullScreen, int) {
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_rcScreen = {0, 0, nWidth, nHeight};
    // Only 16-bit layouts are drawn; the 5-6-5 / 5-5-5 choice is the display's.
    if (nBpp != 16 || nWidth <= 0 || nHeight <= 0) return 1;
    m_nPixelFormat = plat::DisplayPixelFormat() == plat::PixelFormat::Rgb555 ? kPixelFormat555 : kPixelFormat565;

    plat::WindowHandle owner = m_pOwner ? m_pOwner->GetWindow() : 0;
    const int rc = plat::OpenDisplay(owner, nWidth, nHeight, bFullScreen != 0, m_pOwner ? m_pOwner->GetWindowTitle() : "");
    // Leaves before m_bDisplayOpen is set, so ReleaseAll does not close a display that failed to
    // open.
    if (rc != 0) return rc;
    m_bDisplayOpen = 1;
    // The driver is known only now: read the quirks of the real description.
    ReadDeviceQuirks(plat::DisplayDescription().c_str());

    // No 3D device here: Direct3D stays off and alpha drawing runs in software.
    m_bD3D = 0;
    const plat::PixelFormat layout = layout_of(m_nPixelFormat);
    m_pPrimary = std::make_unique<GraphSurface>(nWidth, nHeight, layout);
    m_pBackBuffer = std::make_unique<GraphSurface>(nWidth, nHeight, layout);
    m_pRenderTarget = m_pBackBuffer.get();
    // The frame is then drawn apart from the back buffer, and Present copies it over before
    // swapping.
    if (m_bSeparateRenderTarget) {
        m_pSeparateTarget = std::make_unique<GraphSurface>(nWidth, nHeight, layout);
        m_pRenderTarget = m_pSeparateTarget.get();
    }
    m_bGammaControl = 1;

    g_wColorKey = MakeColor(m_nPixelFormat, 255, 0, 255);
    g_wDefaultTextColor = MakeColor(m_nPixelFormat, 0, 0, 0);
    g_wDefaultTextColor2 = MakeColor(m_nPixelFormat, 255, 255, 255);
    g_wLightGray = MakeColor(m_nPixelFormat, 196, 196, 196);
    g_wDarkGray = MakeColor(m_nPixelFormat, 64, 64, 64);
    g_wYellow = MakeColor(m_nPixelFormat, 255, 255, 0);

    m_pScratch = std::make_unique<GraphSurface>(nWidth, nHeight, layout);
    m_pScratch->SetColorKey(g_wColorKey);
    // Both possible render targets need the key, because Present may copy the frame with it.
    m_pBackBuffer->SetColorKey(g_wColorKey);
    if (m_pSeparateTarget) m_pSeparateTarget->SetColorKey(g_wColorKey);

    if (std::strcmp(m_szDeviceDesc, "s3 graphics prosavageddr") == 0) {
        m_bTextureFormat = 0;
        m_wTextureAlphaMask = 0;
    }
    return 0;
}

// Shows the finished frame, by swapping with the back buffer in full screen when flipping is
// allowed and video memory is used, otherwise by copying the render target. When that step fails,
// the frame is dropped.
void CGraph::Present() {
    if (!m_pPrimary || !m_pRenderTarget) return;
    bool ok;
    if (m_bFlipAllowed && m_bFullScreen && !m_bSystemMemory) {
        if (m_bSeparateRenderTarget) m_pBackBuffer->Blit(0, 0, *m_pSeparateTarget, m_rcScreen, false);
        ok = m_pPrimary->SwapContents(*m_pBackBuffer) && !m_pPrimary->IsLost();
    } else {
        // Colour-key pixels of the frame leave the screen as it was.
        ok = m_pPrimary->Blit(0, 0, *m_pRenderTarget, m_rcScreen, true);
    }
    if (!ok) {
        const bool lost = m_pPrimary->IsLost() || m_pBackBuffer->IsLost() || m_pRenderTarget->IsLost();
        if (lost) {
            // The surfaces come back before the owner reloads its images. Their old contents do
            // not matter, since the frame is not shown.
            for (GraphSurface* s : {m_pPrimary.get(), m_pBackBuffer.get(), m_pSeparateTarget.get(), m_pScratch.get()})
                if (s) s->Restore();
            RestoreDevice();
            if (m_pOwner) m_pOwner->RestoreImages();
        }
        return;
    }
    plat::PresentSurface(*m_pPrimary);
}

// Without a 3D device there is nothing to bring back.
int CGraph::RestoreDevice() { return 0; }

void CGraph::SetRamp(unsigned nLevel) {
    std::uint16_t ramp[256];
    // Level 256 maps entry 0 to 255 and entry 255 to 65535; level 128 maps entry 255 to 32767.
    // Level 0 would give -1, which the clamp turns into 0.
    for (unsigned k = 0; k < 256; ++k)
        ramp[k] = static_cast<std::uint16_t>(std::clamp<long>(static_cast<long>(nLevel) * (k + 1) - 1, 0, 65535));
    plat::SetGammaRamp(ramp, ramp, ramp);
}

// Does nothing without gamma control. Levels above 256 count as 256, and the wait puts the change
// between two screen refreshes.
void CGraph::SetBrightness(unsigned nLevel) {
    if (!m_bGammaControl) return;
    nLevel = std::min(nLevel, kFullLevel);
    plat::WaitForVerticalBlank();
    SetRamp(nLevel);
}

// Darkens the screen through the gamma ramp, then paints it black. Works only in full screen with
// gamma control, and blocks the caller until done. The ramp stays at its last level, so
// SetBrightness has to raise it again.
void CGraph::FadeOut(unsigned nLevel, unsigned nDurationMs) {
    if (!m_bGammaControl || !m_bFullScreen) return;
    const unsigned start_level = std::min(nLevel, kFullLevel);
    const unsigned duration = std::min(nDurationMs, kLongestFadeMs);
    const std::uint32_t start = plat::TickCount();
    // Signed, so that stepping down by 8 from a level that is no multiple of 8 ends the loop.
    int level = static_cast<int>(start_level);
    while (level >= 1) {
        plat::WaitForVerticalBlank();
        SetRamp(static_cast<unsigned>(level));
        plat::Sleep(5);
        // Without a duration each pass takes off 8, so a fade from 256 lasts 32 passes.
        if (duration == 0) {
            level -= 8;
            continue;
        }
        const std::uint32_t elapsed = plat::TickCount() - start;
        // Also keeps the unsigned subtraction below from wrapping, since elapsed is then at most
        // duration.
        if (elapsed > duration) break;
        // From 256 over 3000 ms, 750 ms gives 256 - 750 x 256 / 3000 = 192. The level follows the
        // clock, so slow passes make bigger steps, not a longer fade.
        level = static_cast<int>(start_level - elapsed * start_level / duration);
    }
    // Only the first fade to get this far is timed.
    if (!m_bFadeMeasured) {
        m_bFadeMeasured = 1;
        if (plat::TickCount() - start >= kLongestFadeMs) {
            // Too slow to be worth it: stop fading for the rest of the run.
            SetRamp(kFullLevel);
            m_bGammaControl = 0;
        }
    }
    // Keeps the screen black once the ramp goes up again.
    m_pPrimary->Fill(m_rcScreen, g_wDefaultTextColor);
    plat::PresentSurface(*m_pPrimary);
}

// With no 3D device, a scene needs neither opening nor closing.
int CGraph::BeginScene() { return 0; }

void CGraph::EndScene() {}

// Returns null for an empty size, or while m_nPixelFormat is still 0 before SetupSurfaces. The
// surface carries the colour key from the start; the third argument changes nothing.
SurfacePtr CGraph::CreateSurface(int nWidth, int nHeight, int) {
    if (nWidth <= 0 || nHeight <= 0 || !m_nPixelFormat) return nullptr;
    auto s = std::make_unique<GraphSurface>(nWidth, nHeight, layout_of(m_nPixelFormat));
    s->SetColorKey(g_wColorKey);
    return s;
}

SurfacePtr CGraph::CreateTexture(int, int) { return nullptr; }

// The frame stays locked until ReleaseDC, so each non-null result needs exactly one such call. A
// null result holds no lock, and ReleaseDC accepts it.
GraphSurface* CGraph::GetDC() {
    std::uint16_t* bits;
    int pitch;
    if (!m_pRenderTarget || !m_pRenderTarget->Lock(bits, pitch)) return nullptr;
    return m_pRenderTarget;
}

void CGraph::ReleaseDC(GraphSurface* pDC) {
    if (pDC) pDC->Unlock();
}
