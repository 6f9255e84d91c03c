/*
 * Turns score progress into items on coming balls. Attach gives each item group of the map its
 * first threshold; Check compares the groups' statistic sums with these, lets PickItem draw by
 * weight and queues the result as a board operation. Thresholds and map groups share one index, so
 * their order must match.
 */
#include "VyItemDrop.h"

#include "Common/Utility.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyPlayField.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"

namespace {
bool ItemsOn() {
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    // Without room information items count as switched on.
    return !pRoom || pRoom->m_fItems != 0;
}
}  // namespace

void VyItemDrop::Clear() {
    m_anThreshold.clear();
    m_pBoard = nullptr;
}

void VyItemDrop::Attach(VyPlayField* pBoard) {
    Clear();
    if (!pBoard || !ItemsOn()) return;
    const VyMap* pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(pBoard->m_nMapIndex) : nullptr;
    if (!pMap || pMap->m_fPlaceholder) return;
    m_pBoard = pBoard;
    // A null group still gets an entry, which keeps the later indices in line with the map.
    for (const VyItemGroup* g : pMap->m_aItemGroups) m_anThreshold.push_back(g ? g->m_nStep : 0);
}

std::int32_t VyItemDrop::PickItem(std::int32_t nGroup) {
    const VyMap* pMap = m_pBoard ? m_pBoard->GetMap() : nullptr;
    const VyItemGroup* g = pMap ? pMap->GetItemGroup(nGroup) : nullptr;
    if (!g) return -1;
    std::int64_t nTotal = 0;
    for (const auto& [item, weight] : g->m_mapWeights) {
        if (weight > 0) nTotal += weight;
    }
    // A group without any positive weight has nothing to give (and nothing to divide by).
    if (nTotal == 0) return -1;
    // The draw walks down the weights: with 3, 0 and 5 the total is 8, and r = 4 passes the first,
    // leaving 1, which falls in the third.
    std::int64_t r = m_pBoard->Random().Next() % nTotal;
    for (const auto& [item, weight] : g->m_mapWeights) {
        if (weight <= 0) continue;
        if (r < weight) return item;
        r -= weight;
    }
    return -1;
}

void VyItemDrop::Check() {
    if (!m_pBoard || !ItemsOn() || !m_pBoard->IsLocalBoard()) return;
    const VyMap* pMap = m_pBoard->GetMap();
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    if (!pMap) return;
    const VyScoreStats& stats = m_pBoard->CurrentStats();
    for (std::size_t i = 0; i < m_anThreshold.size(); ++i) {
        const VyItemGroup* g = pMap->GetItemGroup(static_cast<std::int32_t>(i));
        if (!g) continue;
        std::int64_t sum = 0;
        for (std::int32_t k : g->m_aStatIndices) sum += stats.Get(k);
        if (sum < m_anThreshold[i]) continue;
        const std::int32_t nItem = PickItem(static_cast<std::int32_t>(i));
        // Raised even when nothing was picked, or the group would draw again on every call. One
        // step per call: with a step of 10 and a sum of 25, two calls each draw once and the third
        // finds 30 and stops.
        m_anThreshold[i] += g->m_nStep;
        if (nItem < 0) continue;
        std::int32_t nCode = -1;
        const bool fCode = pMap->GetItemCode(nItem, nCode);
        const std::int32_t nKind = fCode && pTable ? pTable->KindOfCode(nCode) : -1;
        VyOpRecord* p = VyOpRecord::Create(nKind == kJokerBalls ? kiChangeSeq_Joker : kiChangeSeq_Item);
        p->m_nKind = nKind == kJokerBalls ? kiChangeSeq_Joker : kiChangeSeq_Item;
        p->m_nExecMask = 3;
        p->m_nTick = kVyImmediateTick;
        // Only the low byte of the item index fits in the code: item 5 becomes 0xFF05.
        p->m_Codes.push_back(nKind == kJokerBalls ? 0x09FF : static_cast<std::uint16_t>(0xFF00 + (nItem & 0xFF)));
        m_pBoard->QueueOperation(p);
    }
}
