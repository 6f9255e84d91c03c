/*
 * Packs 8-bit channels into 16-bit pixels and shifts the colour of finished 16-bit pictures. The
 * row functions settle the layout once per call, then work pixel by pixel. The colour adjustment
 * widens a pixel to bytes, goes through hue, lightness and saturation, and packs the result again
 * with the same rounding as a fresh conversion.
 */
#include "PixelConvert.h"

#include <algorithm>

#include "CGraph.h"

namespace {

// Any value other than the two layouts, such as the default -1, means the display's own layout.
int resolve_format(int nPixelFormat) {
    if (nPixelFormat == kPixelFormat565 || nPixelFormat == kPixelFormat555) return nPixelFormat;
    return CGraph::HasInstance() ? CGraph::Instance()->GetPixelFormat() : kPixelFormat565;
}

// Without the limit, 252 + 4 = 256 would lose its only set bit in the 0xF8 mask and turn a bright
// channel black.
unsigned round_up(unsigned c, unsigned by) { return std::min(c + by, 255u); }

}  // namespace

// Magenta (255, 0, 255) becomes 255, 2, 255 after rounding; the green 2 is masked away and the
// result is 0xF81F.
std::uint16_t Make565Color(unsigned r, unsigned g, unsigned b) {
    r = round_up(r, 4);
    g = round_up(g, 2);
    b = round_up(b, 4);
    return static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

std::uint16_t Make555Color(unsigned r, unsigned g, unsigned b) {
    r = round_up(r, 4);
    g = round_up(g, 4);
    b = round_up(b, 4);
    return static_cast<std::uint16_t>(((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3));
}

std::uint16_t MakeColor(int nPixelFormat, unsigned r, unsigned g, unsigned b) {
    return nPixelFormat == kPixelFormat555 ? Make555Color(r, g, b) : Make565Color(r, g, b);
}

// pSrc runs on across rows, while each target row is found from nDstPitch in bytes, so padding in
// the target is skipped.
void Convert24To16Rows(std::uint16_t* pDst, int nDstPitch, const std::uint8_t* pSrc, int nWidth, int nHeight,
                       int nPixelFormat) {
    const int fmt = resolve_format(nPixelFormat);
    for (int y = 0; y < nHeight; ++y) {
        std::uint16_t* row = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(pDst) +
                                                              static_cast<std::ptrdiff_t>(y) * nDstPitch);
        if (fmt == kPixelFormat555) {
            for (int x = 0; x < nWidth; ++x, pSrc += 3) row[x] = Make555Color(pSrc[2], pSrc[1], pSrc[0]);
        } else {
            for (int x = 0; x < nWidth; ++x, pSrc += 3) row[x] = Make565Color(pSrc[2], pSrc[1], pSrc[0]);
        }
    }
}

// The casts drop the bits above each byte. In 5-6-5, 0x07E0 widens to red 0x07, green 0xFC and
// blue 0.
void Widen16(int nPixelFormat, std::uint16_t p, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    if (nPixelFormat == kPixelFormat555) {
        r = static_cast<std::uint8_t>(p >> 7);
        g = static_cast<std::uint8_t>(p >> 2);
    } else {
        r = static_cast<std::uint8_t>(p >> 8);
        g = static_cast<std::uint8_t>(p >> 3);
    }
    b = static_cast<std::uint8_t>(p << 3);
}

void AdjustHsl16Rows(std::uint16_t* pPixels, int nPitch, int nWidth, int nHeight, double dHue, double dLightness,
                     double dSaturation, int nPixelFormat) {
    const int fmt = resolve_format(nPixelFormat);
    // The key must be packed in the same layout as the pixels, or transparent pixels would be
    // recoloured and stop matching it.
    const std::uint16_t key = MakeColor(fmt, 255, 0, 255);
    for (int y = 0; y < nHeight; ++y) {
        std::uint16_t* row = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(pPixels) +
                                                              static_cast<std::ptrdiff_t>(y) * nPitch);
        for (int x = 0; x < nWidth; ++x) {
            const std::uint16_t p = row[x];
            if (p == key) continue;
            std::uint8_t r, g, b;
            Widen16(fmt, p, r, g, b);
            double h, l, s;
            RgbToHsl(r, g, b, h, l, s);
            h += dHue;
            // One wrap suffices for shifts from -360 to 360, because RgbToHsl returns a hue within
            // 0..360.
            if (h < 0) h += 360;
            if (h > 360) h -= 360;
            l = std::clamp(l + dLightness, 0.0, 1.0);
            s = std::clamp(s + dSaturation, 0.0, 1.0);
            HslToRgb(h, l, s, r, g, b);
            row[x] = MakeColor(fmt, r, g, b);
        }
    }
}

void RgbToHsl(std::uint8_t r, std::uint8_t g, std::uint8_t b, double& h, double& l, double& s) {
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    l = (mx + mn) / 510.0;
    // Greys leave here, before the divisions by d, which would be zero.
    if (mx == mn) {
        s = 0;
        h = 0;
        return;
    }
    const double d = mx - mn;
    s = l <= 0.5 ? d / (mx + mn) : d / (510 - mx - mn);
    const double rc = (mx - r) / d;
    const double gc = (mx - g) / d;
    const double bc = (mx - b) / d;
    // Later rules win when two channels share the maximum.
    if (r == mx) h = (6 + bc - gc) * 60;
    if (g == mx) h = (2 + rc - bc) * 60;
    if (b == mx) h = (4 + gc - rc) * 60;
    // Only the red rule can pass 360: (255, 128, 0) gives about 390, which wraps to 30.
    if (h > 360) h -= 360;
}

void HslToRgb(double h, double l, double s, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    if (s == 0) {
        r = g = b = static_cast<std::uint8_t>(static_cast<int>(l * 255));
        return;
    }
    // m2 is the highest channel value and m1 the lowest. Pure red has l = 0.5 and s = 1, so m2 = 1
    // and m1 = 0.
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    r = HueToChannel(m1, m2, h + 120);
    g = HueToChannel(m1, m2, h);
    b = HueToChannel(m1, m2, h - 120);
}

// The channel climbs from m1 to m2 over 0..60, stays there to 180, falls back by 240 and then
// rests at m1. Hue is wrapped once, enough for the 120-degree offsets of HslToRgb.
std::uint8_t HueToChannel(double m1, double m2, double h) {
    if (h > 360) h -= 360;
    if (h < 0) h += 360;
    double v;
    if (h < 60)
        v = m1 + (m2 - m1) * h / 60;
    else if (h < 180)
        v = m2;
    else if (h < 240)
        v = m1 + (m2 - m1) * (240 - h) / 60;
    else
        v = m1;
    return static_cast<std::uint8_t>(static_cast<int>(v * 255));
}
