// The drawing state and the drawing operations of CGraph.
#include <emmintrin.h>

#include <algorithm>

#include "CDataI16.h"
#include "CDataJpg.h"
#include "CFontMan.h"
#include "CGraph.h"
#include "PixelConvert.h"

namespace {

// CRect holds a position and a size, while the cutting code works with edges. The right and bottom
// edges are exclusive, so x 10 with width 5 covers columns 10 to 14 and gives right = 15.
plat::SurfaceRect ltrb(const CRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

plat::SurfaceRect intersect(const plat::SurfaceRect& a, const plat::SurfaceRect& b) {
    // Inputs that do not overlap give crossed edges instead of a special value: columns 0-10 and
    // 20-30 give left 20 and right 10. Callers therefore test Empty() before they use the result.
    plat::SurfaceRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                        std::min(a.bottom, b.bottom)};
    return r;
}

// The layout of the display's channels: shift and width of red and green (blue is bits 0-4).
struct Layout {
    int red_shift;
    int green_bits;
};

// Only the 555 format is told apart; any other value gets the 565 layout.
Layout layout_for(int nPixelFormat) { return nPixelFormat == kPixelFormat555 ? Layout{10, 5} : Layout{11, 6}; }

// d + floor((s - d + 64) * a / 256) - floor(a / 4), modulo the channel's range. s - d + 64 is
// never negative for channels of 6 bits or fewer, so the floor is a plain shift.
inline unsigned blend_channel(unsigned d, unsigned s, unsigned a, unsigned mask) {
    // The bias of 64 * a / 256 is taken off again as a >> 2, so equal channels stay unchanged.
    // With d = 10, s = 20, a = 128: (74 * 128) >> 8 = 37, and 10 + 37 - 32 = 15. Weight 0 gives d
    // and weight 256 gives s exactly.
    return (d + (((s - d + 64) * a) >> 8) - (a >> 2)) & mask;
}

inline std::uint16_t blend_pixel(std::uint16_t d, std::uint16_t s, unsigned a, const Layout& l) {
    const unsigned gmask = (1u << l.green_bits) - 1;
    const unsigned r = blend_channel((d >> l.red_shift) & 31, (s >> l.red_shift) & 31, a, 31);
    const unsigned g = blend_channel((d >> 5) & gmask, (s >> 5) & gmask, a, gmask);
    const unsigned b = blend_channel(d & 31, s & 31, a, 31);
    return static_cast<std::uint16_t>((r << l.red_shift) | (g << 5) | b);
}

// Blends n pixels of src over dst with weight a (0 to 256) and leaves dst alone where src equals
// key. Groups of eight go through SSE2 and the rest through blend_pixel. Both use the same
// formula, so a change to one must be made in the other or a seam appears at the row's end.
void blend_row(std::uint16_t* dst, const std::uint16_t* src, int n, unsigned a, std::uint16_t key, const Layout& l) {
    int i = 0;
    const __m128i vkey = _mm_set1_epi16(static_cast<short>(key));
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    const __m128i va4 = _mm_set1_epi16(static_cast<short>(a >> 2));
    const __m128i v64 = _mm_set1_epi16(64);
    const __m128i m5 = _mm_set1_epi16(31);
    const __m128i mg = _mm_set1_epi16(static_cast<short>((1 << l.green_bits) - 1));
    const __m128i red_shift = _mm_cvtsi32_si128(l.red_shift);
    auto channel = [&](__m128i d, __m128i s, __m128i mask) {
        __m128i t = _mm_add_epi16(_mm_sub_epi16(s, d), v64);
        // The product stays within a 16-bit lane: the largest biased difference is 63 + 64 = 127,
        // and 127 * 256 = 32512. A larger bias or weight range would need this checked again.
        t = _mm_srli_epi16(_mm_mullo_epi16(t, va), 8);
        return _mm_and_si128(_mm_sub_epi16(_mm_add_epi16(d, t), va4), mask);
    };
    for (; i + 8 <= n; i += 8) {
        // The loads and the store are the unaligned kind because clipping can start a row at any
        // pixel.
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i is_key = _mm_cmpeq_epi16(s, vkey);
        // Eight key pixels in a row change nothing, so the destination is neither read nor
        // written.
        if (_mm_movemask_epi8(is_key) == 0xFFFF) continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i r = channel(_mm_and_si128(_mm_srl_epi16(d, red_shift), m5),
                                  _mm_and_si128(_mm_srl_epi16(s, red_shift), m5), m5);
        const __m128i g = channel(_mm_and_si128(_mm_srli_epi16(d, 5), mg), _mm_and_si128(_mm_srli_epi16(s, 5), mg), mg);
        const __m128i b = channel(_mm_and_si128(d, m5), _mm_and_si128(s, m5), m5);
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_sll_epi16(r, red_shift), _mm_slli_epi16(g, 5)), b);
        // Picks per lane: the old destination where the source is the key, the blended pixel
        // elsewhere.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_and_si128(is_key, d), _mm_andnot_si128(is_key, out)));
    }
    // Handles the last n % 8 pixels; a row of 19 leaves three for this loop.
    for (; i < n; ++i)
        if (src[i] != key) dst[i] = blend_pixel(dst[i], src[i], a, l);
}

}  // namespace

// Keeps two rectangles. m_rcView stays uncut because its corner is the zero point of drawing
// coordinates, even when it lies off the screen; m_rcClip is the part that may be painted. The
// extra origin offset goes back to zero with every new clip.
void CGraph::SetClipRect(const CRect& rc) {
    m_rcView = rc;
    m_rcClip = rc;
    RectIntersect(m_rcClip, CRect{0, 0, m_nWidth, m_nHeight});
    m_nOriginX = 0;
    m_nOriginY = 0;
}

// Returns the uncut view, so passing the result back to SetClipRect restores both rectangles. The
// origin offset is not part of it and is zero afterwards.
CRect CGraph::PushClipRect(const CRect& rc) {
    const CRect old = m_rcView;
    SetClipRect(rc);
    return old;
}

// Moves a drawing position into screen coordinates, cuts it to the clip and trims the source by
// the same amounts. For example, X = 90 with a source of columns 0-50 and a clip starting at 100
// gives destination 100-140 and source 10-50. On false the output rectangles must not be used.
bool CGraph::CutToClip(int x, int y, const plat::SurfaceRect& rcSrc, plat::SurfaceRect& rcDst,
                       plat::SurfaceRect& rcCutSrc) const {
    if (m_rcClip.width <= 0 || m_rcClip.height <= 0) return false;
    const int X = x + m_rcView.x + m_nOriginX;
    const int Y = y + m_rcView.y + m_nOriginY;
    const plat::SurfaceRect dst{X, Y, X + rcSrc.Width(), Y + rcSrc.Height()};
    rcDst = intersect(dst, ltrb(m_rcClip));
    if (rcDst.Empty()) return false;
    rcCutSrc = {rcSrc.left + rcDst.left - X, rcSrc.top + rcDst.top - Y, rcSrc.left + rcDst.right - X,
                rcSrc.top + rcDst.bottom - Y};
    return true;
}

void CGraph::Blit(int x, int y, GraphSurface* pSurface, const plat::SurfaceRect& rcSrc) {
    if (!pSurface || !m_pRenderTarget) return;
    plat::SurfaceRect dst, src;
    if (!CutToClip(x, y, rcSrc, dst, src)) return;
    // A source rectangle outside its surface (a broken image) is refused and draws nothing.
    m_pRenderTarget->Blit(dst.left, dst.top, *pSurface, src, true);
}

// x and y name where the frame's hot spot lands, not its corner: x = 100 with nHotX = 12 puts the
// left edge at 88. A frame number out of range draws nothing.
void CGraph::DrawImageFrame(int x, int y, CDataI16* pImage, int nFrame) {
    if (!pImage || nFrame < 0 || nFrame >= pImage->GetFrameCount()) return;
    const I16Frame& f = pImage->GetFrame(nFrame);
    Blit(x - f.nHotX, y - f.nHotY, pImage->GetSurface(), f.Rect());
}

// Draws the frame's silhouette in one colour. The frame is copied to the scratch surface and
// recoloured there, so the cached image keeps its pixels.
void CGraph::DrawImageFrameFilled(int x, int y, CDataI16* pImage, int nFrame, std::uint16_t wColor) {
    if (!pImage || nFrame < 0 || nFrame >= pImage->GetFrameCount() || !pImage->GetSurface() || !m_pScratch) return;
    const I16Frame& f = pImage->GetFrame(nFrame);
    const plat::SurfaceRect r = f.Rect();
    // The loop below finds the shape by comparing with g_wColorKey, so this copy has to bring the
    // key pixels along; hence the last argument is false here and not true as in Blit.
    if (r.Empty() || !m_pScratch->Blit(0, 0, *pImage->GetSurface(), r, false)) return;
    std::uint16_t* bits;
    int pitch;
    if (!m_pScratch->Lock(bits, pitch)) return;
    for (int j = 0; j < r.Height(); ++j) {
        std::uint16_t* row = m_pScratch->Row(j);
        for (int i = 0; i < r.Width(); ++i)
            if (row[i] != g_wColorKey) row[i] = wColor;
    }
    m_pScratch->Unlock();
    Blit(x - f.nHotX, y - f.nHotY, m_pScratch.get(), {0, 0, r.Width(), r.Height()});
}

void CGraph::DrawImageFrameAlpha(int x, int y, CDataI16* pImage, int nFrame, int nAlpha) {
    if (!pImage || nFrame < 0 || nFrame >= pImage->GetFrameCount()) return;
    const I16Frame& f = pImage->GetFrame(nFrame);
    const int px = x - f.nHotX, py = y - f.nHotY;
    if (pImage->IsTexture() && BlitAlphaTextured(px, py, pImage->GetSurface(), f.Rect(), nAlpha)) return;
    BlitAlphaSoft(px, py, pImage->GetSurface(), f.Rect(), nAlpha);
}

int CGraph::BlitAlphaTextured(int, int, GraphSurface* pTexture, const plat::SurfaceRect&, int) {
    // Without a 3D device nothing is drawn here; the caller falls back to the software blend.
    if (!pTexture || !m_bD3D) return 0;
    return 0;
}

// Cuts first, because BlendRect refuses a rectangle that reaches outside a surface instead of
// trimming it.
void CGraph::BlitAlphaSoft(int x, int y, GraphSurface* pSurface, const plat::SurfaceRect& rcSrc, int nAlpha) {
    if (!pSurface || !m_pRenderTarget) return;
    plat::SurfaceRect dst, src;
    if (!CutToClip(x, y, rcSrc, dst, src)) return;
    BlendRect(m_pRenderTarget, pSurface, dst.left, dst.top, &src, nAlpha);
}

// Blends directly in surface memory and returns 0, or -1 if nothing was done. Coordinates are
// those of the surfaces themselves, with no view or clip applied. A null pSrcRect means the whole
// source.
int CGraph::BlendRect(GraphSurface* pDst, GraphSurface* pSrc, int nDstX, int nDstY, const plat::SurfaceRect* pSrcRect,
                      int nAlpha) {
    if (!pDst || !pSrc) return -1;
    // The blend formula holds for weights 0 to 256 only; a negative value would turn into a huge
    // unsigned weight.
    const unsigned a = static_cast<unsigned>(std::clamp(nAlpha, 0, 256));
    const plat::SurfaceRect src = pSrcRect ? *pSrcRect : pSrc->Bounds();
    const plat::SurfaceRect dst{nDstX, nDstY, nDstX + src.Width(), nDstY + src.Height()};
    // A rectangle outside its surface cannot be locked, as with the display driver.
    std::uint16_t* bits;
    int pitch;
    if (!pDst->Contains(dst) || !pSrc->Contains(src) || !pDst->Lock(bits, pitch)) return -1;
    // Overwriting bits and pitch does no harm, since the rows are reached through Row(). The
    // destination is already locked here, so a failure must unlock it before returning.
    if (!pSrc->Lock(bits, pitch)) {
        pDst->Unlock();
        return -1;
    }
    const Layout l = layout_for(m_nPixelFormat);
    for (int j = 0; j < src.Height(); ++j)
        blend_row(pDst->Row(dst.top + j) + dst.left, pSrc->Row(src.top + j) + src.left, src.Width(), a, g_wColorKey, l);
    pSrc->Unlock();
    pDst->Unlock();
    return 0;
}

// Composes the result on the scratch surface: the frame goes to columns 0 to w - 1 and the screen
// behind it to the w columns on its right. Each frame pixel at column c thus finds its background
// at w + c in the same row. The left half is then rewritten and drawn back with the key left out.
void CGraph::ScratchEffect(int x, int y, CDataI16* pImage, int nFrame, bool bLens, std::uint16_t wTint) {
    if (!pImage || nFrame < 0 || nFrame >= pImage->GetFrameCount() || !pImage->GetSurface() || !m_pScratch ||
        !m_pRenderTarget)
        return;
    const I16Frame& f = pImage->GetFrame(nFrame);
    const int w = f.Rect().Width(), h = f.Rect().Height();
    // The two pictures lie side by side, so twice the frame's width must fit; at a screen width of
    // 800 the widest frame is 400. The height is held to the same half-screen limit.
    if (w <= 0 || h <= 0 || 2 * w > m_nWidth || 2 * h > m_nHeight) return;
    const int X = x - f.nHotX + m_rcView.x + m_nOriginX;
    const int Y = y - f.nHotY + m_rcView.y + m_nOriginY;
    plat::SurfaceRect dst{X, Y, X + w, Y + h};
    plat::SurfaceRect off{0, 0, w, h};
    // Trims dst and shifts off by equal amounts, so that off, counted from the frame's corner,
    // always describes the same pixels as dst.
    auto cut = [&](const plat::SurfaceRect& bound) {
        if (dst.left < bound.left) { off.left += bound.left - dst.left; dst.left = bound.left; }
        if (dst.top < bound.top) { off.top += bound.top - dst.top; dst.top = bound.top; }
        if (dst.right > bound.right) { off.right -= dst.right - bound.right; dst.right = bound.right; }
        if (dst.bottom > bound.bottom) { off.bottom -= dst.bottom - bound.bottom; dst.bottom = bound.bottom; }
    };
    cut(m_rcScreen);
    // The lens is bounded by the screen alone, while the tint also stays within the clip
    // rectangle.
    if (!bLens) cut(ltrb(m_rcClip));
    if (dst.Empty() || off.Empty()) return;

    if (!m_pScratch->Blit(0, 0, *pImage->GetSurface(), f.Rect(), false)) return;
    // Placed at off and not at the corner, so that w + c still matches column c after the left or
    // top side was cut.
    if (!m_pScratch->Blit(w + off.left, off.top, *m_pRenderTarget, dst, false)) return;
    std::uint16_t* bits;
    int pitch;
    if (!m_pScratch->Lock(bits, pitch)) return;
    const Layout l = layout_for(m_nPixelFormat);
    const int gmask = (1 << l.green_bits) - 1;
    const int cw = w / 2, ch = h / 2;
    for (int r = off.top; r < off.bottom; ++r) {
        std::uint16_t* row = m_pScratch->Row(r);
        for (int c = off.left; c < off.right; ++c) {
            const std::uint16_t p = row[c];
            // Key pixels stay as they are, and the final keyed blit leaves the screen untouched
            // there.
            if (p == g_wColorKey) continue;
            if (bLens) {
                // Samples the background 1.12 times as far from the centre, which makes it look
                // smaller. With w = 100, column 90 reads 50 + int(44.8) = 94. Reads come from the
                // right half and writes go to the left, so no sample has been altered before it is
                // read.
                int sx = cw + static_cast<int>(1.12 * (c - cw));
                int sy = ch + static_cast<int>(1.12 * (r - ch));
                // Only the part inside off was copied from the screen. Without the clamp, column
                // 99 of a 100-wide frame would read 104, beyond the background.
                sx = std::clamp(sx, off.left, off.right - 1);
                sy = std::clamp(sy, off.top, off.bottom - 1);
                row[c] = m_pScratch->Row(sy)[w + sx];
                continue;
            }
            const std::uint16_t b = row[w + c];
            // The frame's green channel serves as the tint weight, scaled to at most 248 in 555
            // and 252 in 565.
            const int m = m_nPixelFormat == kPixelFormat555 ? (p & 0x03E0) >> 2 : (p & 0x07E0) >> 3;
            if (m == 0) {
                row[c] = b;
                continue;
            }
            // The weight never reaches 256, so full green falls just short of the tint: from 0
            // towards 31 at weight 252 gives (31 * 252) >> 8 = 30.
            auto mix = [m](int bc, int tc) { return bc + (((tc - bc) * m) >> 8); };
            const int rr = mix((b >> l.red_shift) & 31, (wTint >> l.red_shift) & 31);
            const int gg = mix((b >> 5) & gmask, (wTint >> 5) & gmask);
            const int bb = mix(b & 31, wTint & 31);
            row[c] = static_cast<std::uint16_t>((rr << l.red_shift) | (gg << 5) | bb);
        }
    }
    m_pScratch->Unlock();
    m_pRenderTarget->Blit(dst.left, dst.top, *m_pScratch, off, true);
}

void CGraph::DrawImageFrameBlendSoft(int x, int y, CDataI16* pImage, int nFrame, std::uint16_t wTint) {
    ScratchEffect(x, y, pImage, nFrame, false, wTint);
}

void CGraph::DrawImageFrameLens(int x, int y, CDataI16* pImage, int nFrame) {
    ScratchEffect(x, y, pImage, nFrame, true, 0);
}

// Stretches with clipping: the destination is cut first, then the source is cut in proportion, so
// the visible part keeps the scale of the whole.
void CGraph::StretchBlt(GraphSurface* pSurface, const plat::SurfaceRect& rcSrc, const plat::SurfaceRect& rcDst) {
    if (m_rcClip.width <= 0 || m_rcClip.height <= 0 || !pSurface || !m_pRenderTarget) return;
    const int dx = m_rcView.x + m_nOriginX, dy = m_rcView.y + m_nOriginY;
    const plat::SurfaceRect d{rcDst.left + dx, rcDst.top + dy, rcDst.right + dx, rcDst.bottom + dy};
    const plat::SurfaceRect cut = intersect(d, ltrb(m_rcClip));
    if (cut.Empty() || d.Width() <= 0 || d.Height() <= 0) return;
    // 64-bit sizes make the products below 64-bit too, so large coordinates do not overflow before
    // the division.
    const std::int64_t sw = rcSrc.Width(), sh = rcSrc.Height();
    // For a destination 200 wide, a source 100 wide and 50 columns cut off the left, the source
    // starts at 50 * 100 / 200 = 25.
    const plat::SurfaceRect s{
        static_cast<int>((cut.left - d.left) * sw / d.Width() + rcSrc.left),
        static_cast<int>((cut.top - d.top) * sh / d.Height() + rcSrc.top),
        static_cast<int>((cut.right - d.left) * sw / d.Width() + rcSrc.left),
        static_cast<int>((cut.bottom - d.top) * sh / d.Height() + rcSrc.top),
    };
    // Rounding down can leave no source at all: 10 columns stretched to 100 with only the first 5
    // visible gives 0 to 0.
    if (s.Empty()) return;
    m_pRenderTarget->StretchBlit(cut, *pSurface, s, true);
}

// Ignores the view, the origin and the clip, and covers the whole screen whatever the picture's
// size.
void CGraph::DrawFullScreen(CDataJpg* pJpg) {
    if (!pJpg || !pJpg->GetSurface() || !m_pRenderTarget) return;
    m_pRenderTarget->StretchBlit(m_rcScreen, *pJpg->GetSurface(), pJpg->GetSurface()->Bounds(), false);
}

void CGraph::FillRect(int x, int y, int nWidth, int nHeight, std::uint16_t wColor) {
    if (!m_pRenderTarget) return;
    const int X = x + m_rcView.x + m_nOriginX, Y = y + m_rcView.y + m_nOriginY;
    const plat::SurfaceRect cut = intersect({X, Y, X + nWidth, Y + nHeight}, ltrb(m_rcClip));
    if (cut.Empty()) return;
    m_pRenderTarget->Fill(cut, wColor);
}

void CGraph::InvertRect(int x, int y, int nWidth, int nHeight) {
    if (!m_pRenderTarget) return;
    const int X = x + m_rcView.x + m_nOriginX, Y = y + m_rcView.y + m_nOriginY;
    const plat::SurfaceRect cut = intersect({X, Y, X + nWidth, Y + nHeight}, ltrb(m_rcClip));
    if (cut.Empty()) return;
    m_pRenderTarget->Invert(cut);
}

// Only moves the position into screen coordinates; no clipping is done here. PutGlyphBits tests
// m_rcClip pixel by pixel.
void CGraph::DrawText(int nFont, int x, int y, const char* pszText, int nLength, std::uint16_t wColor,
                      std::uint16_t wColor2) {
    if (!CFontMan::HasInstance()) return;
    CFontMan::Instance()->DrawText(nFont, x + m_rcView.x + m_nOriginX, y + m_rcView.y + m_nOriginY, pszText, nLength,
                                   wColor, wColor2);
}

// Writes a one-bit glyph into a pixel buffer. x and y are buffer coordinates, and the offsets turn
// them into screen coordinates for the clip test, so a pixel must pass both the buffer's bounds
// and the clip. nPitch counts bytes.
void CGraph::PutGlyphBits(std::uint16_t* pBuffer, int nPitch, int nBufWidth, int nBufHeight, int x, int y, int nWidth,
                          int nHeight, const std::uint8_t* pBits, std::uint16_t wColor, int nOffsetX, int nOffsetY) {
    const int row_bytes = (nWidth + 7) / 8;
    const plat::SurfaceRect clip = ltrb(m_rcClip);
    for (int j = 0; j < nHeight; ++j) {
        const int by = y + j;
        const int sy = by + nOffsetY;
        if (by < 0 || by >= nBufHeight || sy < clip.top || sy >= clip.bottom) continue;
        std::uint16_t* row = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(pBuffer) +
                                                              static_cast<std::ptrdiff_t>(by) * nPitch);
        const std::uint8_t* bits = pBits + static_cast<std::ptrdiff_t>(j) * row_bytes;
        for (int i = 0; i < nWidth; ++i) {
            // The lowest bit is the leftmost pixel: pixel 10 is bit 2 of byte 1. Each glyph row
            // starts on a new byte, so a width of 12 takes two bytes.
            if (!((bits[i >> 3] >> (i & 7)) & 1)) continue;
            const int bx = x + i;
            const int sx = bx + nOffsetX;
            if (bx < 0 || bx >= nBufWidth || sx < clip.left || sx >= clip.right) continue;
            row[bx] = wColor;
        }
    }
}

// Draws from the last digit leftwards, with frame nBase as the digit 0. Value 42 with three
// digits, x = 100 and spacing 10 puts 2 at 120, 4 at 110 and 0 at 100. Digits beyond nDigits are
// dropped, so 1234 shows as 234.
void CGraph::DrawNumber(CDataI16* pImage, int x, int y, int nSpacing, int nDigits, unsigned nValue, int nMode,
                        int nBase) {
    int px = x + (nDigits - 1) * nSpacing;
    for (int k = 0; k < nDigits; ++k) {
        // Mode 1 leaves out leading zeros. The test on k keeps the last digit, so a value of zero
        // still shows one 0.
        if (nMode == 1 && nValue == 0 && k > 0) break;
        DrawImageFrame(px, y, pImage, static_cast<int>(nValue % 10) + nBase);
        px -= nSpacing;
        nValue /= 10;
    }
}
