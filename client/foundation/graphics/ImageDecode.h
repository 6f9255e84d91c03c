// The client's own 16-bit image entry: header, frame table and run-length pixel stream.
//
// Entry layout (little-endian): u32 frame count n, u32 (unused), u32 width, u32 height,
// n frame records of 7 x i32 (left, top, right, bottom, hot spot x, hot spot y, shadow frame),
// u32 (unused), then the pixel stream at 20 + 28 n. Every field is checked against the entry's
// size and the picture's bounds before anything is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/video.h"

struct I16Frame {
    std::int32_t nLeft = 0;
    std::int32_t nTop = 0;
    std::int32_t nRight = 0;
    std::int32_t nBottom = 0;
    std::int32_t nHotX = 0;
    std::int32_t nHotY = 0;
    std::int32_t nShadow = -1;  // frame of the shadow image drawn under this one, negative for none

    plat::SurfaceRect Rect() const { return {nLeft, nTop, nRight, nBottom}; }
};

// Largest picture side accepted from an entry.
inline constexpr std::uint32_t kI16MaxSide = 8192;

struct I16Layout {
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    std::vector<I16Frame> frames;
    std::size_t nPixelOffset = 0;  // where the pixel stream starts
};

// Reads header and frame table. False, with the reason in `error`, when the entry is shorter
// than its frame table, the picture size is 0 or too large, or a frame lies outside the picture.
bool ParseI16Entry(const std::uint8_t* pData, std::size_t nSize, I16Layout& out, std::string& error);

// Decodes the run-length stream into nWidth x nHeight pixels at pDst (rows nPitch bytes apart).
// Control byte c: bit 7 set: (c & 0x3F) transparent pixels (the colour key written when
// bWriteKey); else bit 6 set: (c & 0x3F) pixels of the one u16 that follows; else c literal
// u16 pixels. Runs make whole rows. Values are 5-6-5; with bTo555 they are stored as 5-5-5.
// False, with the reason in `error`, when a run would cross the end of its row or the stream
// ends before the picture: nothing is then written outside the picture or read past the stream.
bool DecodeRle16Rows(std::uint16_t* pDst, int nPitch, const std::uint8_t* pStream, std::size_t nStreamSize,
                     int nWidth, int nHeight, bool bWriteKey, std::uint16_t wKey, bool bTo555, std::string& error);
