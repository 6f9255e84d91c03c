// The bitmap font file reader: every accepted range must hold all its glyphs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CFontMan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<FontRange> ranges;
    std::string error;
    if (!ParseFontFile(data, size, 6, ranges, error)) return 0;
    for (const FontRange& r : ranges) {
        const std::size_t glyphs = static_cast<std::size_t>(r.wLast - r.wFirst + 1);
        if (r.bits.size() != glyphs * r.nGlyphHeight * r.nRowBytes) __builtin_trap();
        // Touch the last glyph's last byte as a draw would.
        volatile std::uint8_t last = r.Glyph(r.wLast)[r.nGlyphHeight * r.nRowBytes - 1];
        (void)last;
    }
    return 0;
}
