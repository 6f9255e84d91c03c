// JPEG pictures as a pack entry holds them (backgrounds, web and dialog screens): the size read
// from the header, then the whole picture decoded to blue-green-red rows and turned into 16-bit
// pixels on a surface of its size, as the picture loader does. A picture either decodes to
// exactly width x height x 3 bytes of the size its header gave, or is refused.
// libjpeg-turbo is the system's library: it runs without coverage, the decoder's wrapper and the
// pixel conversion with it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "PixelConvert.h"
#include "plat/jpeg.h"
#include "plat/video.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 200000) return 0;
    const std::span<const std::uint8_t> entry(data, size);
    int w = 0, h = 0;
    const bool sized = plat::ReadJpegSize(entry, w, h);
    // Keep a run small: the decoder takes up to its pixel limit.
    if (sized && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > (1u << 20)) return 0;
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgr;
    if (!plat::DecodeJpegBgr(entry, width, height, bgr)) {
        if (!bgr.empty()) __builtin_trap();
        return 0;
    }
    if (!sized || width != w || height != h || width <= 0 || height <= 0) __builtin_trap();
    if (bgr.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) __builtin_trap();
    for (plat::PixelFormat format : {plat::PixelFormat::Rgb565, plat::PixelFormat::Rgb555}) {
        plat::Surface surface(width, height, format);
        std::uint16_t* bits;
        int pitch;
        if (!surface.Lock(bits, pitch)) continue;
        Convert24To16Rows(bits, pitch, bgr.data(), width, height, format == plat::PixelFormat::Rgb555 ? kPixelFormat555 : kPixelFormat565);
        surface.Unlock();
    }
    return 0;
}
