// The bitmap fonts: one font file of narrow (ASCII) and wide (Korean) glyphs and four slots
// derived from it (plain, shadowed, outlined, bold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CGraph.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"

struct FontRange {
    std::uint16_t wFirst = 0;
    std::uint16_t wLast = 0;
    int nGlyphWidth = 0;   // pixels per glyph row
    int nGlyphHeight = 0;  // rows per glyph
    int nRowBytes = 0;     // (width + 7) / 8
    std::vector<std::uint8_t> bits;  // the glyphs one after another

    const std::uint8_t* Glyph(std::uint16_t wCode) const {
        return bits.data() + static_cast<std::size_t>(wCode - wFirst) * nGlyphHeight * nRowBytes;
    }
};

// Reads a font file image: glyph ranges up to the end (u16 first, u16 last, u32 height = 2 x
// the narrow width, then the glyphs). False, with the reason in `error`, for a height other
// than 2 x nNarrowWidth, a range whose last code is below its first, a range that mixes codes
// up to 0x7F with wider ones, or glyph data cut short.
bool ParseFontFile(const std::uint8_t* pData, std::size_t nSize, int nNarrowWidth, std::vector<FontRange>& out,
                   std::string& error);

class CFontMan : public CObject, public TSingleton<CFontMan> {
public:
    enum { kPlain = 0, kShadowed = 1, kOutlined = 2, kBold = 3, kSlotCount = 4 };
    // Text is measured and drawn up to this many UTF-16 units.
    static constexpr int kMaxUnits = 1023;

    CFontMan();
    ~CFontMan() override;

    static CFontMan* Instance() { return GetInstance(); }
    static bool HasInstance() { return GetInstance() != nullptr; }

    bool Init(const char* pszFileName);

    int GetCharWidth(int nFont) const;
    int GetWideCharWidth(int nFont) const { return 2 * GetCharWidth(nFont); }
    int GetTextWidth(const char* pszText, int nLength, int nFont) const;
    // Draws on the render target at screen position (x, y), the top left of the first cell.
    void DrawText(int nFont, int x, int y, const char* pszText, int nLength, std::uint16_t wColor,
                  std::uint16_t wColor2);

    int GetCacheHeight() const { return m_nCacheHeight; }
    GraphSurface* GetCache() const { return m_pCache.get(); }

private:
    struct Slot {
        int nWidth = 0;
        int nType = 0;
        int nSource = -1;
        std::vector<FontRange> ranges;
    };

    static int ClampFont(int nFont) { return nFont < 0 ? 0 : (nFont > 3 ? 3 : nFont); }
    static std::u16string ToUnits(const char* pszText, int nLength);
    void BuildOutline(Slot& slot, const Slot& source);
    void CreateCache();
    void DrawGlyphs(GraphSurface* pDst, const Slot& slot, int x, int y, const std::u16string& units,
                    std::uint16_t wColor);

    SurfacePtr m_pCache;
    int m_nCacheHeight = 0;
    Slot m_slots[kSlotCount];
};
