/*
 * Loads bitmap glyphs from a font file and draws text with them in four styles. Init parses the
 * file into the plain slot, builds the outline glyphs from it and lets the shadowed and bold slots
 * borrow the plain ones. DrawText picks the passes for a style, and each pass goes through
 * DrawGlyphs, which paints the text into one shared cache surface and copies that to the render
 * target with the colour key. The cache holds one line of one pass at a time, so nothing in it
 * survives the next pass.
 */
#include "CFontMan.h"

#include <algorithm>
#include <cstring>

#include "Common/Utility.h"
#include "plat/fs.h"

namespace {

// nSource is the slot whose glyphs a row uses, or -1 for a slot read from the font file. The width
// 0 of a derived row is not used: Init copies the source's width.
struct FontTableRow {
    int nType;
    int nWidth;
    int nSource;
};

// The slots built from the font file: 0 plain (width 6), 1 shadowed, 2 outlined, 3 bold of slot 0.
constexpr FontTableRow kFontTable[CFontMan::kSlotCount] = {
    {CFontMan::kPlain, 6, -1},
    {CFontMan::kShadowed, 0, 0},
    {CFontMan::kOutlined, 0, 0},
    {CFontMan::kBold, 0, 0},
};

// Codes up to this one advance by the slot's width, higher ones by twice that.
constexpr std::uint16_t kLastNarrow = 0x7F;

// Both readers join single bytes, low byte first, so pData needs no alignment.
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// Each read is checked against the bytes left before pos moves, so pos never passes nSize and
// nSize - pos cannot wrap. On failure, out keeps the ranges read before the bad one.
bool ParseFontFile(const std::uint8_t* pData, std::size_t nSize, int nNarrowWidth, std::vector<FontRange>& out,
                   std::string& error) {
    out.clear();
    std::size_t pos = 0;
    // Less than a whole first code left: the file is done.
    while (nSize - pos >= 2) {
        const std::uint16_t first = u16_at(pData + pos);
        pos += 2;
        if (nSize - pos < 6) {
            error = "range header cut short";
            return false;
        }
        const std::uint16_t last = u16_at(pData + pos);
        const std::uint32_t height = u32_at(pData + pos + 2);
        pos += 6;
        if (height != static_cast<std::uint32_t>(2 * nNarrowWidth)) {
            error = "glyph height " + std::to_string(height) + " is not " + std::to_string(2 * nNarrowWidth);
            return false;
        }
        if (last < first) {
            error = "range ends before it starts";
            return false;
        }
        if (first <= kLastNarrow && last > kLastNarrow) {
            error = "range mixes narrow and wide codes";
            return false;
        }
        FontRange r;
        r.wFirst = first;
        r.wLast = last;
        r.nGlyphWidth = last <= kLastNarrow ? nNarrowWidth : 2 * nNarrowWidth;
        r.nGlyphHeight = static_cast<int>(height);
        r.nRowBytes = (r.nGlyphWidth + 7) / 8;
        // With narrow width 6, codes 0x20 to 0x7E take 95 glyphs x 12 rows x 1 byte = 1140 bytes.
        // A wide glyph is 12 pixels across, so 2 bytes a row and 24 in all.
        const std::size_t bytes = static_cast<std::size_t>(last - first + 1) * height * r.nRowBytes;
        if (nSize - pos < bytes) {
            error = "glyph data cut short";
            return false;
        }
        r.bits.assign(pData + pos, pData + pos + bytes);
        pos += bytes;
        out.push_back(std::move(r));
    }
    return true;
}

CFontMan::CFontMan() = default;

CFontMan::~CFontMan() = default;

bool CFontMan::Init(const char* pszFileName) {
    for (int i = 0; i < kSlotCount; ++i) {
        Slot& slot = m_slots[i];
        slot = Slot{};
        slot.nType = kFontTable[i].nType;
        slot.nSource = kFontTable[i].nSource;
        if (slot.nSource < 0) {
            slot.nWidth = kFontTable[i].nWidth;
            const auto data = plat::ReadFile(pszFileName ? pszFileName : "");
            if (!data) return false;
            std::string error;
            if (!ParseFontFile(data->data(), data->size(), slot.nWidth, slot.ranges, error)) {
                TraceError("font file %s: %s", pszFileName, error.c_str());
                return false;
            }
            continue;
        }
        // A source must stand earlier in the table, because its width and glyphs are read right
        // here.
        if (slot.nSource >= i) return false;
        slot.nWidth = m_slots[slot.nSource].nWidth;
        if (slot.nType == kOutlined)
            BuildOutline(slot, m_slots[slot.nSource]);
        else if (slot.nType != kShadowed && slot.nType != kBold)
            return false;
    }
    CreateCache();
    return true;
}

// Makes each glyph two pixels wider and higher, so a 6 x 12 glyph becomes 8 x 14, and shifts the
// letter by (1, 1) to leave room for the ring. DrawText undoes the shift by drawing the ring at (x
// - 1, y - 1). The lowest bit of a byte is its leftmost pixel.
void CFontMan::BuildOutline(Slot& slot, const Slot& source) {
    for (const FontRange& src : source.ranges) {
        FontRange r;
        r.wFirst = src.wFirst;
        r.wLast = src.wLast;
        r.nGlyphWidth = src.nGlyphWidth + 2;
        r.nGlyphHeight = src.nGlyphHeight + 2;
        r.nRowBytes = (r.nGlyphWidth + 7) / 8;
        const std::size_t glyph_bytes = static_cast<std::size_t>(r.nGlyphHeight) * r.nRowBytes;
        r.bits.assign(glyph_bytes * (src.wLast - src.wFirst + 1), 0);
        // An int, because a 16-bit counter could never pass a wLast of 0xFFFF.
        for (int code = src.wFirst; code <= src.wLast; ++code) {
            const std::uint8_t* g = src.Glyph(static_cast<std::uint16_t>(code));
            std::uint8_t* o = r.bits.data() + glyph_bytes * (code - src.wFirst);
            auto ink = [&](int c, int row) { return (g[row * src.nRowBytes + (c >> 3)] >> (c & 7)) & 1; };
            auto set = [&](int c, int row, bool on) {
                std::uint8_t& b = o[row * r.nRowBytes + (c >> 3)];
                b = on ? static_cast<std::uint8_t>(b | (1 << (c & 7))) : static_cast<std::uint8_t>(b & ~(1 << (c & 7)));
            };
            // Dilate every ink pixel to its 3 x 3 block, then hollow out the glyph itself, leaving
            // the one-pixel ring that frames the letter.
            for (int row = 0; row < src.nGlyphHeight; ++row)
                for (int c = 0; c < src.nGlyphWidth; ++c)
                    if (ink(c, row))
                        for (int dy = 0; dy < 3; ++dy)
                            for (int dx = 0; dx < 3; ++dx) set(c + dx, row + dy, true);
            // Needs its own pass: hollowing during the first would let the block of a later pixel
            // fill the hole again.
            for (int row = 0; row < src.nGlyphHeight; ++row)
                for (int c = 0; c < src.nGlyphWidth; ++c)
                    if (ink(c, row)) set(c + 1, row + 1, false);
        }
        slot.ranges.push_back(std::move(r));
    }
}

// The height fits an outlined wide glyph: width 6 gives 2 x 6 + 2 = 14 rows. The cache stays null
// while there is no CGraph or it cannot make surfaces yet; DrawGlyphs then tries again.
void CFontMan::CreateCache() {
    int height = 0;
    for (const Slot& s : m_slots) height = std::max(height, 2 * s.nWidth + 2);
    m_nCacheHeight = height;
    m_pCache.reset();
    if (CGraph::HasInstance()) m_pCache = CGraph::Instance()->CreateSurface(CGraph::Instance()->GetWidth(), height, 1);
}

int CFontMan::GetCharWidth(int nFont) const { return m_slots[ClampFont(nFont)].nWidth; }

// A negative length means the text ends at its zero byte; null gives an empty string.
std::u16string CFontMan::ToUnits(const char* pszText, int nLength) {
    if (!pszText) return {};
    const int bytes = nLength < 0 ? static_cast<int>(std::strlen(pszText)) : nLength;
    char16_t wide[kMaxUnits + 1];
    const int n = MbToWide(wide, kMaxUnits + 1, pszText, bytes);
    return std::u16string(wide, static_cast<std::size_t>(std::max(n, 0)));
}

// Adds up advances only: at width 6, one narrow and one wide character give 6 + 12 = 18. The extra
// pixel of a shadow, ring or bold stroke is not counted.
int CFontMan::GetTextWidth(const char* pszText, int nLength, int nFont) const {
    const int narrow = GetCharWidth(nFont);
    int width = 0;
    for (char16_t u : ToUnits(pszText, nLength)) width += u <= kLastNarrow ? narrow : 2 * narrow;
    return width;
}

// The wColor2 passes come first, so the letter in wColor lies on top of its shadow or inside its
// ring. Plain and bold text ignore wColor2.
void CFontMan::DrawText(int nFont, int x, int y, const char* pszText, int nLength, std::uint16_t wColor,
                        std::uint16_t wColor2) {
    if (!CGraph::HasInstance()) return;
    GraphSurface* target = CGraph::Instance()->GetRenderTarget();
    const Slot& slot = m_slots[ClampFont(nFont)];
    const std::u16string units = ToUnits(pszText, nLength);
    const Slot& source = slot.nSource >= 0 ? m_slots[slot.nSource] : slot;
    switch (slot.nType) {
    case kShadowed:
        DrawGlyphs(target, source, x + 1, y + 1, units, wColor2);
        DrawGlyphs(target, source, x, y, units, wColor);
        break;
    case kOutlined:
        DrawGlyphs(target, slot, x - 1, y - 1, units, wColor2);
        DrawGlyphs(target, source, x, y, units, wColor);
        break;
    case kBold:
        DrawGlyphs(target, source, x, y, units, wColor);
        DrawGlyphs(target, source, x + 1, y, units, wColor);
        break;
    default:
        DrawGlyphs(target, slot, x, y, units, wColor);
        break;
    }
}

void CFontMan::DrawGlyphs(GraphSurface* pDst, const Slot& slot, int x, int y, const std::u16string& units,
                          std::uint16_t wColor) {
    // Without a cache this pass is skipped; only a later call can draw with the new one.
    if (!m_pCache) {
        CreateCache();
        return;
    }
    CGraph* graph = CGraph::Instance();
    if (!pDst || !graph) return;
    // Pixels no glyph touches keep the key colour, which the final copy leaves out.
    m_pCache->Fill(m_pCache->Bounds(), g_wColorKey);
    std::uint16_t* bits;
    int pitch;
    if (!m_pCache->Lock(bits, pitch)) {
        if (m_pCache->IsLost()) CreateCache();
        return;
    }
    const bool outline = slot.nType == kOutlined;
    int pen = 0;
    for (char16_t u : units) {
        const int advance = u <= kLastNarrow ? slot.nWidth : 2 * slot.nWidth;
        for (const FontRange& r : slot.ranges) {
            if (u < r.wFirst || u > r.wLast) continue;
            // Outlined glyphs are two pixels wider than their advance, so neighbouring rings
            // overlap while the letters keep the spacing of the source slot.
            const int w = advance + (outline ? 2 : 0);
            graph->PutGlyphBits(bits, pitch, m_pCache->Width(), m_pCache->Height(), pen, 0, std::min(w, r.nGlyphWidth),
                                r.nGlyphHeight, r.Glyph(u), wColor, x, y);
            break;
        }
        // A character found in no range still advances, leaving a gap.
        pen += advance;
        // Nothing past the cache's right edge can be shown.
        if (pen >= m_pCache->Width()) break;
    }
    m_pCache->Unlock();

    // The cache row (0, 0)..(pen + 2, height) goes to (x, y), cut to the screen and the cache.
    plat::SurfaceRect src{0, 0, std::min(pen + 2, m_pCache->Width()), m_nCacheHeight};
    int dx = x, dy = y;
    // Cutting the left or top skips as much of the cache: at x = -5 the copy starts at cache
    // column 5 and screen column 0.
    if (dx < 0) {
        src.left -= dx;
        dx = 0;
    }
    if (dy < 0) {
        src.top -= dy;
        dy = 0;
    }
    // At x = 790 on a target 800 wide, 10 columns remain. A start beyond the edge leaves an empty
    // rectangle, caught below.
    src.right = std::min(src.right, src.left + (pDst->Width() - dx));
    src.bottom = std::min(src.bottom, src.top + (pDst->Height() - dy));
    if (src.Empty()) return;
    pDst->Blit(dx, dy, *m_pCache, src, true);
}
