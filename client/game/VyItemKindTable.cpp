/*
 * Turns an item code into its kind and the kind's rule, picture, icon and text. Build fills one
 * row per kind and has to run before any lookup; KindOfCode then finds the row by its code range,
 * and the other code-based lookups start from that kind and the code's offset in the range. Names
 * and descriptions are separate arrays indexed by the same kind numbers.
 */
#include "VyItemKindTable.h"

#include "Common/Utility.h"
#include "plat/text.h"

#include <vector>

namespace {

// Indexed by kind, so the order here and in the descriptions below must follow VyItemKind.
const char* const kNames[VyItemKindTable::kKinds] = {
    "kSendLine1",   "kRemovelines1", "kRemovelines2", "kRemoveAllItem",  "kInitField",      "kReverseTnB",
    "kSendBalls",   "kRemoveBalls",  "kHideBalls",    "kJokerBalls",     "kRemove1Type",    "kBombBall",
    "kShield",      "kAddBalls1",    "kAddBalls2",    "kSubtractBalls1", "kSubtractBalls2", "kfetter",
};

// The descriptions in UTF-8 source form; converted to the code page once.
const char* const kDescriptionsUtf8[VyItemKindTable::kKinds] = {
    "검정구슬 한줄 올리기",  "한줄 내리기",          "두줄 내리기",         "아이템을 지우기",
    "필드 구슬 다시 받기",   "필드 구슬 상하 반전",  "검정구슬 %d개 보내기", "검정구슬 %d개 없애기",
    "둔갑구슬 %d개 보내기",  "조커구슬 보내기",      "특정 색 구슬 모두 없애기", "폭탄구슬 보내기",
    "아이템 반사하기",       "검정구슬 공격 +1",     "검정구슬 공격 +2",    "검정구슬 방어 -1",
    "검정구슬 방어 -2",      "족쇄구슬 보내기",
};

const std::vector<std::string>& Descriptions() {
    static const std::vector<std::string> s = [] {
        std::vector<std::string> v;
        for (const char* p : kDescriptionsUtf8) v.push_back(plat::Utf8ToCp949(p));
        return v;
    }();
    return s;
}

}  // namespace

VyItemKindTable::VyItemKindTable() = default;

// Arguments run kind, duration flag, stack rule, first and last code, picture state, icon: kind 13
// stacks beside, owns codes 20000 to 21999 and shows icon 30. The ranges must not overlap, since
// KindOfCode stops at the first hit. The order of the calls is free, as each row is stored under
// its own kind.
void VyItemKindTable::Build() {
    SetRow(0, 0, 2, 0, 0, 0, 23);
    SetRow(1, 0, 2, 1, 1, 1, 11);
    SetRow(2, 0, 2, 2, 2, 1, 12);
    SetRow(3, 0, 2, 3, 3, 2, 27);
    SetRow(4, 0, 2, 4, 4, 3, 36);
    SetRow(5, 0, 2, 5, 5, 2, 33);
    SetRow(6, 0, 2, 10000, 10010, 0, 13);
    SetRow(7, 0, 2, 10100, 10110, 1, 1);
    SetRow(8, 0, 2, 10200, 10210, 2, 25);
    SetRow(9, 0, 2, 10300, 10301, 4, -1);
    SetRow(10, 0, 2, 10400, 10407, 3, 35);
    SetRow(12, 0, 2, 10500, 10503, 1, 32);
    SetRow(13, 1, 1, 20000, 21999, 3, 30);
    SetRow(14, 1, 1, 22000, 23999, 3, 31);
    SetRow(15, 1, 1, 24000, 25999, 3, 28);
    SetRow(16, 1, 1, 26000, 27999, 3, 29);
    SetRow(17, 1, 1, 28000, 29999, 0, 24);
    SetRow(11, 1, 1, 30000, 31999, 3, 34);
}

void VyItemKindTable::SetRow(std::int32_t nKind, std::int32_t fDurationCoded, std::int32_t nStackRule,
                             std::int32_t nFirstCode, std::int32_t nLastCode, std::int32_t nPictureState,
                             std::int32_t nIcon) {
    if (!IsKind(nKind)) return;
    m_rows[nKind] = Row{nKind, fDurationCoded, nStackRule, nFirstCode, nLastCode, nPictureState, nIcon};
}

// Code 10105 lies in 10100..10110 and gives kind 7; 10050 falls in a gap and gives -1. Before
// Build all ranges are 0..0, so only code 0 is found, as kind 0.
std::int32_t VyItemKindTable::KindOfCode(std::int32_t nCode) const {
    for (const Row& r : m_rows) {
        if (r.nFirstCode <= nCode && nCode <= r.nLastCode) return r.nKind;
    }
    return -1;
}

std::int32_t VyItemKindTable::GetCodeBase(std::int32_t nKind) const { return IsKind(nKind) ? m_rows[nKind].nFirstCode : 0; }

std::int32_t VyItemKindTable::GetStackRule(std::int32_t nKind) const {
    // A code of no kind is treated as refused: nothing is created for it.
    return IsKind(nKind) ? m_rows[nKind].nStackRule : kStackRefuse;
}

// A kind outside the table gives kNoPictureState (4), not 0, because 0 is a real picture state.
std::int32_t VyItemKindTable::GetPictureState(std::int32_t nKind) const {
    return IsKind(nKind) ? m_rows[nKind].nPictureState : kNoPictureState;
}

std::int32_t VyItemKindTable::GetIcon(std::int32_t nKind) const { return IsKind(nKind) ? m_rows[nKind].nIcon : -1; }

// Ball counts have consecutive icons starting at a count of 1: code 10003 has offset 3 and gives
// 13 + 3 - 1 = 15. Hidden balls have icons for offsets 3 and 5 only, 25 and 26; other offsets give
// -1.
std::int32_t VyItemKindTable::IconOfCode(std::int32_t nCode) const {
    const std::int32_t nKind = KindOfCode(nCode);
    if (nKind < 0) return -1;
    const std::int32_t nOffset = nCode - m_rows[nKind].nFirstCode;
    const std::int32_t nIcon = m_rows[nKind].nIcon;
    switch (nKind) {
    case kSendBalls:
    case kRemoveBalls:
        return nIcon + nOffset - 1;
    case kHideBalls:
        if (nOffset == 3) return nIcon;
        if (nOffset == 5) return nIcon + 1;
        return -1;
    default:
        return nIcon;
    }
}

const char* VyItemKindTable::KindName(std::int32_t nKind) { return IsKind(nKind) ? kNames[nKind] : ""; }

std::string VyItemKindTable::DescriptionOfCode(std::int32_t nCode) const {
    const std::int32_t nKind = KindOfCode(nCode);
    if (nKind < 0) return std::string();
    const std::string& text = Descriptions()[static_cast<std::size_t>(nKind)];
    if (nKind == kSendBalls || nKind == kRemoveBalls || nKind == kHideBalls) {
        std::string out;
        // The text is our own table's, never outside input: the "%d" is its only directive.
        const std::size_t nAt = text.find("%d");
        // Code 10203 puts "3" in place of the directive. Texts of these three kinds must keep a
        // "%d", as the result of find is used unchecked. The byte search cannot hit half a
        // character: '%' is never a trail byte in CP949.
        out = text.substr(0, nAt) + std::to_string(nCode - m_rows[nKind].nFirstCode) + text.substr(nAt + 2);
        return out;
    }
    return text;
}
