// The balloon that a blinking button shows: a pale yellow rounded box with a tail, pointing
// at an anchor, with lines of text in one font and two colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGraph;

class CCtrletTooltip {
public:
    CCtrletTooltip();
    virtual ~CCtrletTooltip();

    // Moves the anchor so that the balloon stays on the screen, then draws it.
    void Draw(CGraph& graph);

    std::int32_t m_nWidth = 0;   // text block, pixels
    std::int32_t m_nHeight = 0;
    std::uint16_t m_wColor = 0;
    std::uint16_t m_wColor2 = 0;
    std::uint32_t m_nFont = 0;
    std::vector<std::string> m_lines;
    std::int32_t m_nAnchorX = 0;
    std::int32_t m_nAnchorY = 0;
};
