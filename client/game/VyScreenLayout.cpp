/*
 * Works out the pixel positions of the boards and the side panel. Arrange clears the records,
 * stores the grid size and then has PlaceSlot fill one record per view and PlaceSide one per panel
 * row. PlaceSlot writes coordinates relative to the slot's corner and shifts them to the screen at
 * the end. CellPosition relies on the finished origin and step, so Arrange must have run first.
 */
#include "VyScreenLayout.h"

#include "VyHexGrid.h"

namespace {

struct GridValues {
    VyPoint origin, cell, step;
};

// Per grid width: large board values, then small board values.
GridValues grid_values(std::int32_t nWidth, std::int32_t nSize) {
    const bool large = nSize == 0;
    if (nWidth == 4) {
        return large ? GridValues{{19, 425}, {28, 28}, {24, 14}} : GridValues{{7, 177}, {13, 13}, {11, 6}};
    }
    if (nWidth == 5) {
        return large ? GridValues{{17, 427}, {22, 22}, {19, 11}} : GridValues{{11, 180}, {10, 10}, {9, 5}};
    }
    // Widths 1 to 3 (and, for want of values, any other width).
    return large ? GridValues{{21, 429}, {22, 22}, {19, 11}} : GridValues{{6, 177}, {10, 10}, {9, 5}};
}

}  // namespace

VyRect VyOffsetRect(const VyRect& rc, std::int32_t dx, std::int32_t dy) {
    return {rc.left + dx, rc.top + dy, rc.right + dx, rc.bottom + dy};
}

VyPoint VyOffsetPoint(const VyPoint& pt, std::int32_t dx, std::int32_t dy) { return {pt.x + dx, pt.y + dy}; }

VyPoint VyRectCentre(const VyRect& rc) { return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

// All four edges count as inside, so two rectangles sharing an edge both contain its points.
bool VyPointInRect(const VyPoint& pt, const VyRect& rc) {
    return pt.x >= rc.left && pt.x <= rc.right && pt.y >= rc.top && pt.y <= rc.bottom;
}

VyScreenLayout::VyScreenLayout() { ClearRecords(); }

// A cleared record has size -1, which marks a view with no board placed.
void VyScreenLayout::ClearRecords() {
    for (auto& r : m_aSlotRecords) r = VyLayoutSlot{};
    for (auto& e : m_aSideEntries) e = VyLayoutSide{};
    m_nWidth = 5;
    m_nHeight = 24;
}

// The grid values depend on m_nWidth, so the width has to be set before this is called.
void VyScreenLayout::PlaceSlot(std::int32_t nSize, std::int32_t x, std::int32_t y, VyLayoutSlot& r) const {
    r = VyLayoutSlot{};
    r.m_nSize = nSize;
    const bool large = nSize == 0;
    GridValues g = grid_values(m_nWidth, nSize);
    r.m_ptOrigin = g.origin;
    r.m_szCell = g.cell;
    r.m_ptStep = g.step;
    if (large) {
        r.m_rcFrame = {5, 169, 202, 440};
        r.m_rcCover = {5, 165, 203, 440};
        for (int i = 0; i < 6; ++i) r.m_arcCounter[i] = VyOffsetRect({0, 0, 19, 17}, 33 + 24 * i, 141);
        r.m_rcIndex = {18, 16, 78, 46};
        r.m_arcStat[0] = {14, 68, 88, 91};
        r.m_arcStat[1] = {14, 95, 88, 118};
        for (int k = 0; k < 7; ++k) r.m_arcItemBox[k] = VyOffsetRect({0, 0, 22, 21}, 8 + 28 * k, 455);
        r.m_rcItemText = {30, 480, 201, 501};
        r.m_aptDeco[0] = {142, 116};
        r.m_aptDeco[1] = {142, 116};
        r.m_rcItemButton = {8, 475, 27, 499};
        r.m_rcItemBar = {5, 452, 202, 501};
        r.m_rcMoney = {36, 145, 156, 157};
        r.m_ptName = {0, 0};
    } else {
        r.m_rcFrame = {1, 60, 91, 184};
        r.m_rcCover = {-1, 58, 92, 184};
        r.m_rcIndex = {4, 5, 36, 18};
        // Small boards get item boxes of zero size.
        for (int k = 0; k < 7; ++k) r.m_arcItemBox[k] = VyOffsetRect({0, 0, 0, 0}, 8 + 28 * k, 455);
        r.m_aptDeco[0] = {0, 0};
        r.m_aptDeco[1] = {47, 169};
        r.m_rcMoney = {17, 33, 81, 41};
        r.m_ptName = {10, 13};
    }
    const std::int32_t w2 = r.m_szCell.x / 2, h2 = r.m_szCell.y / 2;
    // The board is half a cell wider than the frame on both sides and half a cell shorter at the
    // bottom. For a large board of width 5 the cell is 22 x 22, so {5, 169, 202, 440} becomes {-6,
    // 169, 213, 429} before the shift.
    r.m_rcBoard = {r.m_rcFrame.left - w2, r.m_rcFrame.top, r.m_rcFrame.right + w2, r.m_rcFrame.bottom - h2};

    auto mv = [x, y](VyRect& rc) { rc = VyOffsetRect(rc, x, y); };
    auto mp = [x, y](VyPoint& pt) { pt = VyOffsetPoint(pt, x, y); };
    // Every position in the record has to be shifted here, including any added later; m_szCell and
    // m_ptStep are distances and stay as they are.
    mp(r.m_ptOrigin);
    mv(r.m_rcFrame);
    mv(r.m_rcBoard);
    mv(r.m_rcCover);
    for (auto& rc : r.m_arcCounter) mv(rc);
    mv(r.m_rcIndex);
    for (auto& rc : r.m_arcStat) mv(rc);
    for (auto& rc : r.m_arcItemBox) mv(rc);
    mv(r.m_rcItemText);
    for (auto& pt : r.m_aptDeco) mp(pt);
    mv(r.m_rcItemButton);
    mv(r.m_rcItemBar);
    mv(r.m_rcMoney);
    mp(r.m_ptName);
}

void VyScreenLayout::PlaceSide(std::int32_t x, std::int32_t y, VyLayoutSide& e) const {
    e.m_ptName = VyOffsetPoint({44, 23}, x, y);
    e.m_ptLevel = VyOffsetPoint({44, 6}, x, y);
    e.m_rcIndex = VyOffsetRect({0, 0, 34, 33}, x, y);
    e.m_rcInfo = VyOffsetRect({39, -1, 116, 34}, x, y);
}

// Large boards go to the first views, which ViewIndexOfSlot gives to the local players; with two
// of them, view 0 is on the right and view 1 on the left. Any count other than 1 or 2 leaves the
// records cleared.
void VyScreenLayout::Arrange(std::int32_t nWidth, std::int32_t nHeight, int nLocalPlayers) {
    ClearRecords();
    // Set after ClearRecords, which puts back 5 x 24, and before PlaceSlot, which reads the width.
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    if (nLocalPlayers == 1) {
        PlaceSlot(0, 393, 54, m_aSlotRecords[0]);
        const VyPoint small[5] = {{58, 62}, {166, 62}, {58, 252}, {166, 252}, {274, 252}};
        for (int v = 1; v < 6; ++v) PlaceSlot(1, small[v - 1].x, small[v - 1].y, m_aSlotRecords[v]);
        for (int k = 0; k < 6; ++k) PlaceSide(644, 81 + 38 * k, m_aSideEntries[k]);
    } else if (nLocalPlayers == 2) {
        PlaceSlot(0, 425, 54, m_aSlotRecords[0]);
        PlaceSlot(0, 8, 54, m_aSlotRecords[1]);
        const VyPoint small[4] = {{222, 62}, {323, 62}, {222, 252}, {323, 252}};
        for (int v = 2; v < 6; ++v) PlaceSlot(1, small[v - 2].x, small[v - 2].y, m_aSlotRecords[v]);
        for (int k = 0; k < 6; ++k) PlaceSide(658, 81 + 38 * k, m_aSideEntries[k]);
    }
}

// Rows count upwards from the origin, and a row of parity 1 is shifted right by one step, half the
// distance between columns. With width 5 and one local player, view 0 has origin (410, 481) and
// step (19, 11), so cell (2, 3) in a row of parity 1 lies at x = 410 + 5 * 19 = 505 and y = 481 -
// 33 = 448.
VyPoint VyScreenLayout::CellPosition(int nView, std::int32_t x, std::int32_t y) const {
    if (nView < 0 || nView >= kViews) return {};
    const VyLayoutSlot& r = m_aSlotRecords[nView];
    return {r.m_ptOrigin.x + (2 * x + VyRowParity(y)) * r.m_ptStep.x, r.m_ptOrigin.y - y * r.m_ptStep.y};
}
