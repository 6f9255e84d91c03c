/*
 * Turns a packed 16-bit picture into checked frame rectangles and plain pixel rows. ParseI16Entry
 * checks the header and the frame table and reports where the pixel stream begins; DecodeRle16Rows
 * unpacks such a stream into the caller's buffer. Both return false with a message on bad input.
 * The parser then leaves its output empty, while the decoder leaves the pixels already written.
 */
#include "ImageDecode.h"

namespace {

std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kFrameSize = 28;

// Turns 565 into 555 by moving red and green down one bit and dropping green's lowest bit; 0xFFFF
// becomes 0x7FFF.
std::uint16_t to555(std::uint16_t v) { return static_cast<std::uint16_t>((v & 0x001F) | ((v >> 1) & 0x7FE0)); }

}  // namespace

bool ParseI16Entry(const std::uint8_t* pData, std::size_t nSize, I16Layout& out, std::string& error) {
    out = I16Layout{};
    if (!pData || nSize < kHeaderSize + 4) {
        error = "entry shorter than its header";
        return false;
    }
    const std::uint32_t n = u32_at(pData);
    const std::uint32_t width = u32_at(pData + 8);
    const std::uint32_t height = u32_at(pData + 12);
    // Divides instead of multiplying, so a huge count cannot overflow and pass. An entry of 76
    // bytes has room for (76 - 20) / 28 = 2 frames. This must come before the resize, which trusts
    // n.
    if (n > (nSize - kHeaderSize - 4) / kFrameSize) {
        error = "frame table of " + std::to_string(n) + " frames runs past the entry";
        return false;
    }
    if (width == 0 || height == 0 || width > kI16MaxSide || height > kI16MaxSide) {
        error = "picture size " + std::to_string(width) + "x" + std::to_string(height) + " refused";
        return false;
    }
    out.frames.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* p = pData + kHeaderSize + kFrameSize * i;
        I16Frame& f = out.frames[i];
        f.nLeft = static_cast<std::int32_t>(u32_at(p));
        f.nTop = static_cast<std::int32_t>(u32_at(p + 4));
        f.nRight = static_cast<std::int32_t>(u32_at(p + 8));
        f.nBottom = static_cast<std::int32_t>(u32_at(p + 12));
        f.nHotX = static_cast<std::int32_t>(u32_at(p + 16));
        f.nHotY = static_cast<std::int32_t>(u32_at(p + 20));
        f.nShadow = static_cast<std::int32_t>(u32_at(p + 24));
        // The sign and order tests come first, so nRight and nBottom are known not to be negative
        // when they are cast. Frames of zero width or height pass.
        if (f.nLeft < 0 || f.nTop < 0 || f.nLeft > f.nRight || f.nTop > f.nBottom ||
            static_cast<std::uint32_t>(f.nRight) > width || static_cast<std::uint32_t>(f.nBottom) > height) {
            error = "frame " + std::to_string(i) + " lies outside the picture";
            out = I16Layout{};
            return false;
        }
    }
    out.nWidth = width;
    out.nHeight = height;
    // The four bytes after the frame table are skipped without being read; two frames give 16 + 56
    // + 4 = 76.
    out.nPixelOffset = kHeaderSize + kFrameSize * n + 4;
    return true;
}

// nPitch counts bytes. wKey is written as given, without the 555 conversion, so it must already be
// in the destination's format. Stream bytes after the last row are ignored.
bool DecodeRle16Rows(std::uint16_t* pDst, int nPitch, const std::uint8_t* pStream, std::size_t nStreamSize,
                     int nWidth, int nHeight, bool bWriteKey, std::uint16_t wKey, bool bTo555, std::string& error) {
    std::size_t pos = 0;
    int column = 0;
    std::uint16_t* row = pDst;
    for (int y = 0; y < nHeight;) {
        if (pos >= nStreamSize) {
            error = "pixel stream ends at row " + std::to_string(y);
            return false;
        }
        const std::uint8_t c = pStream[pos++];
        int run;
        // The top two bits choose the kind and the low six give the length: 0x83 is three key
        // pixels, 0x42 fills two pixels with the value that follows, and 0x05 is followed by five
        // pixels in ten bytes.
        if (c & 0x80) {
            run = c & 0x3F;
        } else if (c & 0x40) {
            run = c & 0x3F;
        } else {
            run = c;
        }
        // Checked before anything is written, so no run leaves its row; each row must end exactly
        // at nWidth.
        if (column + run > nWidth) {
            error = "run crosses the end of row " + std::to_string(y);
            return false;
        }
        if (c & 0x80) {
            // Without bWriteKey the skipped pixels keep what the buffer held before.
            if (bWriteKey)
                for (int i = 0; i < run; ++i) row[column + i] = wKey;
        } else if (c & 0x40) {
            if (nStreamSize - pos < 2) {
                error = "pixel stream ends inside a fill run";
                return false;
            }
            std::uint16_t v = static_cast<std::uint16_t>(pStream[pos] | pStream[pos + 1] << 8);
            pos += 2;
            if (bTo555) v = to555(v);
            for (int i = 0; i < run; ++i) row[column + i] = v;
        } else {
            // Compares with the bytes that remain; pos never exceeds nStreamSize, so the
            // subtraction cannot wrap.
            if (nStreamSize - pos < static_cast<std::size_t>(run) * 2) {
                error = "pixel stream ends inside a literal run";
                return false;
            }
            for (int i = 0; i < run; ++i, pos += 2) {
                std::uint16_t v = static_cast<std::uint16_t>(pStream[pos] | pStream[pos + 1] << 8);
                row[column + i] = bTo555 ? to555(v) : v;
            }
        }
        column += run;
        if (column == nWidth) {
            column = 0;
            ++y;
            row = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(row) + nPitch);
        }
    }
    return true;
}
