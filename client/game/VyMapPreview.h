// The small picture of the chosen map in the waiting room: one ball picture per fixed cell of
// the map's grid, the random cells left empty.
#pragma once

#include "Common/TSingleton.h"
#include "VyBall.h"
#include "VyMovingPath.h"

#include <cstdint>
#include <vector>

class CGraph;
class VyMap;

class VyMapPreview : public TSingleton<VyMapPreview> {
public:
    static constexpr int kKinds = 11;

    VyMapPreview() = default;
    static VyMapPreview* Instance() { return GetInstance(); }

    void Reset();
    void SetMap(std::int32_t nIndex, std::int32_t fItems);
    void Draw();
    void Draw(CGraph& graph);
    // Where the picture of cell (x, y) stands.
    static VyPoint CellPoint(std::int32_t x, std::int32_t y);

    std::uint8_t m_fVisible = 1;
    std::int32_t m_nMapIndex = -1;
    VyGOBall m_aBalls[kKinds];
    const VyMap* m_pMap = nullptr;
    std::vector<std::uint16_t> m_aCells;  // empty: no copy
};
