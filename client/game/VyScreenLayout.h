// Where the six boards and the side panel sit on the 800 x 600 game screen.
#pragma once

#include "Common/TSingleton.h"
#include "VyMovingPath.h"

#include <cstdint>

struct VyLayoutSlot {
    std::int32_t m_nSize = -1;  // 0 large, 1 small, -1 none
    VyPoint m_ptOrigin;
    VyPoint m_ptStep;
    VyRect m_rcFrame;
    VyRect m_rcBoard;
    VyRect m_rcCover;
    VyPoint m_szCell;
    VyRect m_arcCounter[6];
    VyRect m_rcIndex;
    VyRect m_arcStat[2];
    VyRect m_arcItemBox[7];
    VyRect m_rcItemText;
    VyPoint m_aptDeco[2];
    VyRect m_rcItemButton;
    VyRect m_rcItemBar;
    VyRect m_rcMoney;
    VyPoint m_ptName;
};

struct VyLayoutSide {
    VyPoint m_ptName;
    VyPoint m_ptLevel;
    VyRect m_rcIndex;
    VyRect m_rcInfo;
};

class VyScreenLayout : public TSingleton<VyScreenLayout> {
public:
    static constexpr int kViews = 6;

    VyScreenLayout();

    // Rebuilds the layout for the number of local players (1 or 2) and a grid size.
    void Arrange(std::int32_t nWidth, std::int32_t nHeight, int nLocalPlayers);
    void PlaceSlot(std::int32_t nSize, std::int32_t x, std::int32_t y, VyLayoutSlot& rec) const;
    void PlaceSide(std::int32_t x, std::int32_t y, VyLayoutSide& entry) const;
    // Centre of cell (x, y) on the board of a view.
    VyPoint CellPosition(int nView, std::int32_t x, std::int32_t y) const;
    const VyRect& GetItemTextRect(int nView) const { return m_aSlotRecords[nView].m_rcItemText; }

    VyLayoutSlot m_aSlotRecords[kViews];
    VyLayoutSide m_aSideEntries[kViews];
    std::int32_t m_nWidth = 5;
    std::int32_t m_nHeight = 24;

private:
    void ClearRecords();
};

// Rectangle helpers of the layout.
VyRect VyOffsetRect(const VyRect& rc, std::int32_t dx, std::int32_t dy);
VyPoint VyOffsetPoint(const VyPoint& pt, std::int32_t dx, std::int32_t dy);
VyPoint VyRectCentre(const VyRect& rc);
bool VyPointInRect(const VyPoint& pt, const VyRect& rc);
