// What items do to a board over time: the item holder keeps the board's lasting items and the
// state they change; the delayed operation list releases the local board's scheduled item
// operations into its queue ten ticks later.
#pragma once

#include "VyBall.h"
#include "VyItem.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct VyOpRecord;

// What the holder and the items need of their board.
class VyItemBoard {
public:
    virtual ~VyItemBoard() = default;
    // One of the local players' boards?
    virtual bool IsLocalBoard() const = 0;
    // Appends a record at the back of the board's operation queue, which takes it.
    virtual void QueueOperation(VyOpRecord* pRecord) = 0;
};

class VyItemHolder {
public:
    static constexpr int kColours = 9;

    VyItemHolder() = default;
    ~VyItemHolder();
    VyItemHolder(const VyItemHolder&) = delete;
    VyItemHolder& operator=(const VyItemHolder&) = delete;

    // Deletes every item without ending it and zeroes the numbers and marks. The bomb queue goes
    // with them: a bomb of the last match must not go off in the next one.
    void Clear();
    void Attach(VyItemBoard* pBoard);
    void CreateItem(const VyItemWords& words);
    // True when the item was taken or merged (a merged item is deleted here); false when refused
    // (the caller still owns it).
    bool AddItem(VyItem* pItem);
    void Advance(std::int32_t nTicks);
    void DrawItems();
    void UseShieldCharge();
    void PushBomb(const VyBall& ball);
    VyBall FrontBomb() const;
    void PopBomb();

    // Colour 0..8 marked as fettered; other values are ignored.
    void SetFettered(std::int32_t nColour, bool fOn);
    bool IsFettered(std::int32_t nColour) const;

    std::int32_t m_nAttackBonus = 0;
    std::int32_t m_nDefenceBonus = 0;
    std::uint8_t m_abFettered[kColours] = {};
    std::int32_t m_nShieldCharges = 0;
    VyItemBoard* m_pBoard = nullptr;

    const std::vector<std::unique_ptr<VyItem>>& Items() const { return m_items; }
    std::size_t BombCount() const { return m_bombs.size(); }

private:
    // The first item of the same code, or null.
    VyItem* FindMatch(const VyItemWords& words) const;

    std::vector<std::unique_ptr<VyItem>> m_items;
    std::deque<VyBall> m_bombs;
};

class VyDelayedOpList {
public:
    static constexpr std::int32_t kDelay = 10;

    VyDelayedOpList() = default;
    ~VyDelayedOpList();
    VyDelayedOpList(const VyDelayedOpList&) = delete;
    VyDelayedOpList& operator=(const VyDelayedOpList&) = delete;

    void Attach(VyItemBoard* pBoard);
    // Takes the record.
    void Add(VyOpRecord* pRecord);
    void Advance(std::int32_t nTicks);
    std::size_t Count() const { return m_entries.size(); }

private:
    struct Entry {
        std::int32_t nDelay;
        std::unique_ptr<VyOpRecord> pRecord;
    };
    std::vector<Entry> m_entries;
    VyItemBoard* m_pBoard = nullptr;
};
