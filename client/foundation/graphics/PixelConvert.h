// Packing of 24-bit colour into the display's 16-bit layout and the hue / lightness /
// saturation adjustment of 16-bit pictures.
#pragma once

#include <cstdint>

// The display's 16-bit layouts as CGraph names them.
inline constexpr int kPixelFormat565 = 4;
inline constexpr int kPixelFormat555 = 5;

// Each channel is rounded up (+4, green +2 in 5-6-5) and limited to 255 before its top bits
// are kept, so 252..255 all reach the top value of the field.
std::uint16_t Make565Color(unsigned r, unsigned g, unsigned b);
std::uint16_t Make555Color(unsigned r, unsigned g, unsigned b);
// The packer of the given layout (4 or 5).
std::uint16_t MakeColor(int nPixelFormat, unsigned r, unsigned g, unsigned b);

// The functions below follow the layout of CGraph (5-6-5 without one) unless nPixelFormat
// names one.

// Source rows follow each other without padding, 3 bytes per pixel: blue, green, red.
void Convert24To16Rows(std::uint16_t* pDst, int nDstPitch, const std::uint8_t* pSrc, int nWidth, int nHeight,
                       int nPixelFormat = -1);

// Shifts hue (degrees), lightness and saturation (fractions of 1) of every pixel that is not
// the colour key.
void AdjustHsl16Rows(std::uint16_t* pPixels, int nPitch, int nWidth, int nHeight, double dHue, double dLightness,
                     double dSaturation, int nPixelFormat = -1);

void RgbToHsl(std::uint8_t r, std::uint8_t g, std::uint8_t b, double& h, double& l, double& s);
void HslToRgb(double h, double l, double s, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);
std::uint8_t HueToChannel(double m1, double m2, double h);

// The three bytes a 16-bit pixel widens to (the low bits of red and green carry the top bits
// of the next field, as the screen shots and the colour adjustment read them).
void Widen16(int nPixelFormat, std::uint16_t p, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);
