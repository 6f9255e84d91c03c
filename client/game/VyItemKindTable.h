// Item codes and the table of the 18 item kinds.
//
// Every kind owns a contiguous range of codes; the offset of a code from the start of its range
// is the item's parameter (a count of balls, a colour, a duration in ticks, shield charges), so
// one 32-bit code carries kind and parameter.
#pragma once

#include "Common/TSingleton.h"

#include <cstdint>
#include <string>

enum VyItemKind : std::int32_t {
    kSendLine1 = 0,
    kRemovelines1 = 1,
    kRemovelines2 = 2,
    kRemoveAllItem = 3,
    kInitField = 4,
    kReverseTnB = 5,
    kSendBalls = 6,
    kRemoveBalls = 7,
    kHideBalls = 8,
    kJokerBalls = 9,
    kRemove1Type = 10,
    kBombBall = 11,
    kShield = 12,
    kAddBalls1 = 13,
    kAddBalls2 = 14,
    kSubtractBalls1 = 15,
    kSubtractBalls2 = 16,
    kfetter = 17,
};

// How an item whose code equals that of an item already active on the board is treated.
enum VyStackRule : std::int32_t {
    kStackExtend = 0,  // the active item lasts longer by the new code's offset
    kStackBeside = 1,  // the new item is added beside the active one
    kStackRefuse = 2,  // the new item is refused
};

class VyItemKindTable : public TSingleton<VyItemKindTable> {
public:
    static constexpr int kKinds = 18;
    // The ball picture state that shows no item picture.
    static constexpr std::int32_t kNoPictureState = 4;

    struct Row {
        std::int32_t nKind = 0;
        std::int32_t fDurationCoded = 0;
        std::int32_t nStackRule = 0;
        std::int32_t nFirstCode = 0;
        std::int32_t nLastCode = 0;
        std::int32_t nPictureState = 0;
        std::int32_t nIcon = 0;
    };

    // All rows zero until Build.
    VyItemKindTable();
    ~VyItemKindTable() override = default;
    static VyItemKindTable* Instance() { return GetInstance(); }

    void Build();
    void SetRow(std::int32_t nKind, std::int32_t fDurationCoded, std::int32_t nStackRule, std::int32_t nFirstCode,
                std::int32_t nLastCode, std::int32_t nPictureState, std::int32_t nIcon);

    // The first kind whose range holds the code; -1 when none does.
    std::int32_t KindOfCode(std::int32_t nCode) const;
    // Row values; 0 (-1 for the icon) for a kind outside 0..17.
    std::int32_t GetCodeBase(std::int32_t nKind) const;
    std::int32_t GetStackRule(std::int32_t nKind) const;
    std::int32_t GetPictureState(std::int32_t nKind) const;
    std::int32_t GetIcon(std::int32_t nKind) const;
    std::int32_t IconOfCode(std::int32_t nCode) const;
    const Row& GetRow(std::int32_t nKind) const { return m_rows[nKind]; }

    // The kind's name ("kShield"), empty for a kind outside 0..17.
    static const char* KindName(std::int32_t nKind);
    // The text shown for an item of the code (CP949); kinds 6, 7 and 8 carry the code offset.
    std::string DescriptionOfCode(std::int32_t nCode) const;

private:
    static bool IsKind(std::int32_t nKind) { return nKind >= 0 && nKind < kKinds; }
    Row m_rows[kKinds];
};
