// Image entries from packs: header, frame table and run-length stream, decoded onto a surface
// of the size the header claims, as the image loader does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    I16Layout layout;
    std::string error;
    if (!ParseI16Entry(data, size, layout, error)) return 0;
    // Keep the fuzzer's memory small: the loader would take up to the side limit.
    if (static_cast<std::uint64_t>(layout.nWidth) * layout.nHeight > (1u << 20)) return 0;
    plat::Surface surface(static_cast<int>(layout.nWidth), static_cast<int>(layout.nHeight), plat::PixelFormat::Rgb565);
    std::uint16_t* bits;
    int pitch;
    if (!surface.Lock(bits, pitch)) return 0;
    for (bool to555 : {false, true})
        DecodeRle16Rows(bits, pitch, data + layout.nPixelOffset, size - layout.nPixelOffset,
                        static_cast<int>(layout.nWidth), static_cast<int>(layout.nHeight), true, 0xF81F, to555, error);
    // Every frame must lie on the surface.
    for (const I16Frame& f : layout.frames)
        if (!surface.Contains(f.Rect())) __builtin_trap();
    return 0;
}
