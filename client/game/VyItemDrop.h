// The item drop generator of a local board: item groups of the map watch sums of the board's
// score statistics and, at each threshold, put an item on a ball that is still to come.
#pragma once

#include <cstdint>
#include <vector>

class VyPlayField;

class VyItemDrop {
public:
    void Clear();
    void Attach(VyPlayField* pBoard);
    void Check();
    // An item index picked by weight; -1 when the group has no positive weight.
    std::int32_t PickItem(std::int32_t nGroup);

    std::vector<std::int32_t> m_anThreshold;
    VyPlayField* m_pBoard = nullptr;
};
