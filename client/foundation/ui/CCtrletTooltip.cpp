#include "CCtrletTooltip.h"

#include <algorithm>
#include <cmath>

#include "CFontMan.h"
#include "CGraph.h"
#include "PixelConvert.h"

namespace {

// The balloon keeps its right edge left of this column.
constexpr std::int32_t kRightLimit = 720;
constexpr std::int32_t kTailShift = 50;

// Pixel drawing on the locked frame, in frame coordinates, cut to the frame.
struct Painter {
    GraphSurface& s;
    void Put(int x, int y, std::uint16_t c) {
        if (x >= 0 && y >= 0 && x < s.Width() && y < s.Height()) s.SetPixel(x, y, c);
    }
    void Span(int x0, int x1, int y, std::uint16_t c) {  // x0..x1 inclusive
        for (int x = std::max(x0, 0); x <= std::min(x1, s.Width() - 1); ++x) Put(x, y, c);
    }
    void Line(int x0, int y0, int x1, int y1, std::uint16_t c) {  // end point excluded, as GDI
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        while (x0 != x1 || y0 != y1) {
            Put(x0, y0, c);
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
};

// Half the width of a rounded rectangle's row that lies `dy` rows into a corner of radii rx, ry.
int CornerInset(int dy, int rx, int ry) {
    if (rx <= 0 || ry <= 0) return 0;
    const double t = 1.0 - static_cast<double>(ry - dy) / ry;
    const double u = std::sqrt(std::max(0.0, 1.0 - (1.0 - t) * (1.0 - t)));
    return static_cast<int>(std::lround(rx * (1.0 - u)));
}

}  // namespace

CCtrletTooltip::CCtrletTooltip() = default;
CCtrletTooltip::~CCtrletTooltip() = default;

void CCtrletTooltip::Draw(CGraph& graph) {
    const std::int32_t w = m_nWidth, h = m_nHeight;
    std::int32_t x = m_nAnchorX, y = m_nAnchorY;
    if (graph.GetOriginX() - w / 2 + m_nAnchorX < 0) x = w / 2 - graph.GetOriginX();
    if (w / 2 + m_nAnchorX > kRightLimit) x = kRightLimit - w / 2;
    if (graph.GetOriginY() - h + m_nAnchorY < 0) y = h - graph.GetOriginY();
    x += kTailShift;
    m_nAnchorX = x;
    m_nAnchorY = y;

    // COLORREF 0x00CEFFFF is blue 0xCE, green 0xFF, red 0xFF.
    const std::uint16_t fill = MakeColor(graph.GetPixelFormat(), 0xFF, 0xFF, 0xCE);
    const std::uint16_t pen = MakeColor(graph.GetPixelFormat(), 0, 0, 0);
    if (GraphSurface* dc = graph.GetDC()) {
        Painter p{*dc};
        const int left = x - w / 2 - 10, top = y - h - 5, right = x + w / 2, bottom = y;
        const int rx = 5, ry = 10;  // the corner ellipse is 10 x 20
        for (int row = top; row < bottom; ++row) {
            int inset = 0;
            if (row - top < ry) inset = CornerInset(row - top, rx, ry);
            else if (bottom - 1 - row < ry) inset = CornerInset(bottom - 1 - row, rx, ry);
            const int a = left + inset, b = right - 1 - inset;
            p.Span(a, b, row, fill);
            p.Put(a, row, pen);
            p.Put(b, row, pen);
            if (row == top || row == bottom - 1) p.Span(a, b, row, pen);
        }
        // The tail: a filled triangle with a black outline.
        const int tx0 = x - w / 2, ty0 = y - 1, tx1 = x - w / 2 + 20, ty1 = y + 10, tx2 = x - w / 2 + 10;
        for (int row = ty0; row <= ty1; ++row) {
            const double f = ty1 == ty0 ? 0.0 : static_cast<double>(row - ty0) / (ty1 - ty0);
            const int a = static_cast<int>(tx0 + (tx1 - tx0) * f), b = static_cast<int>(tx2 + (tx1 - tx2) * f);
            p.Span(std::min(a, b), std::max(a, b), row, fill);
        }
        p.Line(tx0, ty0, tx1, ty1, pen);
        p.Line(tx1, ty1, tx2, ty0, pen);
        // Opens the box's border where the tail joins it.
        p.Line(x - w / 2 + 1, y - 1, x - w / 2 + 10, y - 1, fill);
        graph.ReleaseDC(dc);
    }
    const int lineHeight = CFontMan::HasInstance() ? CFontMan::Instance()->GetWideCharWidth(static_cast<int>(m_nFont)) : 12;
    for (std::size_t k = 0; k < m_lines.size(); ++k) {
        graph.DrawText(static_cast<int>(m_nFont), x - w / 2, y - h + 1 + static_cast<int>(k) * lineHeight,
                       m_lines[k].c_str(), static_cast<int>(m_lines[k].size()), m_wColor, m_wColor2);
    }
}
