/*
 * Keeps the lasting items of one board and holds back scheduled operations for a few ticks. An
 * item enters through CreateItem, which builds it from a code, or through AddItem, which takes one
 * already built; Advance then ticks it until it is done, calls Remove and drops it. Bonuses,
 * shield charges, fetter marks and the bomb queue sit in the holder, which created items reach
 * through the pointer given to Init. The delayed list works on its own and owns its records until
 * the board takes them.
 */
#include "VyItemHolder.h"

#include "VyItemKindTable.h"
#include "VyOpRecord.h"

#include <algorithm>
#include <cstring>

// Left to member order, m_bombs would be destroyed before m_items; clearing here lets the items go
// while the rest of the holder still stands.
VyItemHolder::~VyItemHolder() {
    m_items.clear();
    m_bombs.clear();
}

void VyItemHolder::Clear() {
    m_items.clear();
    m_nAttackBonus = 0;
    m_nDefenceBonus = 0;
    std::memset(m_abFettered, 0, sizeof m_abFettered);
    m_nShieldCharges = 0;
    m_pBoard = nullptr;
    m_bombs.clear();
}

void VyItemHolder::Attach(VyItemBoard* pBoard) {
    Clear();
    m_pBoard = pBoard;
}

VyItem* VyItemHolder::FindMatch(const VyItemWords& words) const {
    for (const auto& p : m_items) {
        if (p && p->Matches(words)) return p.get();
    }
    return nullptr;
}

// Codes below the bomb kind make no lasting item and are ignored. With the rows of Build, shield
// code 10502 is refused while another 10502 is active, whereas a repeated 20050 is added beside
// the first.
void VyItemHolder::CreateItem(const VyItemWords& words) {
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    if (!pTable) return;
    const std::int32_t nKind = pTable->KindOfCode(words.nCode);
    if (nKind < kBombBall || nKind > kfetter) return;
    const std::int32_t nRule = pTable->GetStackRule(nKind);
    if (VyItem* pMatch = FindMatch(words)) {
        if (nRule == kStackExtend) {
            pMatch->Extend(words.nCode - pTable->GetCodeBase(nKind));
            return;
        }
        if (nRule == kStackRefuse) return;
    }
    std::unique_ptr<VyItem> pItem;
    switch (nKind) {
    case kBombBall: pItem = std::make_unique<VyItem_Bomb>(); break;
    case kShield: pItem = std::make_unique<VyItem_Shield>(); break;
    case kAddBalls1:
    case kAddBalls2: pItem = std::make_unique<VyItem_AddBalls>(); break;
    case kSubtractBalls1:
    case kSubtractBalls2: pItem = std::make_unique<VyItem_SubtractBalls>(); break;
    // Only kfetter is left here, by the range check above.
    default: pItem = std::make_unique<VyItem_Fetter>(); break;
    }
    pItem->Init(words, this);
    pItem->Apply();
    m_items.push_back(std::move(pItem));
}

bool VyItemHolder::AddItem(VyItem* pItem) {
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    if (!pItem || !pTable) return false;
    const std::int32_t nKind = pTable->KindOfCode(pItem->Words().nCode);
    const std::int32_t nRule = pTable->GetStackRule(nKind);
    if (VyItem* pMatch = FindMatch(pItem->Words())) {
        if (nRule == kStackExtend) {
            pMatch->Extend(pItem->Words().nCode - pTable->GetCodeBase(nKind));
            delete pItem;
            return true;
        }
        if (nRule == kStackRefuse) return false;
    }
    pItem->Apply();
    m_items.emplace_back(pItem);
    return true;
}

void VyItemHolder::Advance(std::int32_t nTicks) {
    // Removing an item may queue an operation but never adds an item, so the list does not grow
    // under the walk.
    for (auto& p : m_items) {
        if (!p) continue;
        p->Advance(nTicks);
        if (p->IsDone()) {
            p->Remove();
            p.reset();
        }
    }
    m_items.erase(std::remove(m_items.begin(), m_items.end(), nullptr), m_items.end());
}

void VyItemHolder::DrawItems() {
    for (auto& p : m_items) {
        if (p) p->Draw();
    }
}

void VyItemHolder::UseShieldCharge() {
    if (m_nShieldCharges > 0) --m_nShieldCharges;
}

void VyItemHolder::PushBomb(const VyBall& ball) { m_bombs.push_back(ball); }

VyBall VyItemHolder::FrontBomb() const { return m_bombs.empty() ? VyBall::Null() : m_bombs.front(); }

void VyItemHolder::PopBomb() {
    if (!m_bombs.empty()) m_bombs.pop_front();
}

// One mark per colour, not a count: a single call with fOn false clears it, however many calls set
// it.
void VyItemHolder::SetFettered(std::int32_t nColour, bool fOn) {
    if (nColour >= 0 && nColour < kColours) m_abFettered[nColour] = fOn ? 1 : 0;
}

bool VyItemHolder::IsFettered(std::int32_t nColour) const {
    return nColour >= 0 && nColour < kColours && m_abFettered[nColour] != 0;
}

// Defined here because the header only declares VyOpRecord, and unique_ptr needs the full type to
// delete it.
VyDelayedOpList::~VyDelayedOpList() = default;

void VyDelayedOpList::Attach(VyItemBoard* pBoard) {
    m_entries.clear();
    m_pBoard = pBoard;
}

void VyDelayedOpList::Add(VyOpRecord* pRecord) {
    if (pRecord) m_entries.push_back(Entry{kDelay, std::unique_ptr<VyOpRecord>(pRecord)});
}

// Advanced by 4 ticks a call, a new record stands at 6, 2, then -2, and is queued on the third
// call. Records due in the same call go out in the order they were added.
void VyDelayedOpList::Advance(std::int32_t nTicks) {
    for (auto& e : m_entries) {
        e.nDelay -= nTicks;
        if (e.nDelay < 1) {
            if (m_pBoard) m_pBoard->QueueOperation(e.pRecord.release());
            // Deletes the record when there is no board; after release it is already null. The
            // null marks the entry for the erase below.
            e.pRecord.reset();
        }
    }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.pRecord; }),
                    m_entries.end());
}
