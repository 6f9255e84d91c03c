/*
 * Implements the lasting items, whose effects live in the item holder rather than in the item.
 * Init binds an item to its words and holder, Apply puts the effect into the holder, Advance
 * counts ticks until the item is done, and Remove takes the effect back or queues the operation
 * that ends it. Remove has to come before Reset, which forgets the holder and would leave the
 * effect standing.
 */
#include "VyItem.h"

#include "VyItemHolder.h"
#include "VyItemKindTable.h"
#include "VyOpRecord.h"

namespace {

// The item operation that ends a fetter or sets off a bomb, queued on the local board.
void QueueEndOperation(VyItemHolder* pHolder, const VyItemWords& w, std::int32_t nFlag, std::int32_t nValue) {
    if (!pHolder || !pHolder->m_pBoard) return;
    VyOpRecord* pRec = VyOpRecord::Create(kiApplyItem);
    pRec->m_nExecMask = 3;
    pRec->m_nTick = kVyImmediateTick;
    pRec->m_nCode = w.nCode;
    pRec->m_nUser = w.nUser;
    pRec->m_nFlag = nFlag;
    pRec->m_nValue = nValue;
    pHolder->m_pBoard->QueueOperation(pRec);
}

}  // namespace

void VyItem::Init(const VyItemWords& words, VyItemHolder* pHolder) {
    m_words = words;
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    m_nKind = pTable ? pTable->KindOfCode(words.nCode) : -1;
    // The part of the code above its kind's base is the duration: with a base of 1000, code 1300
    // would last 300 ticks.
    m_nDuration = words.nCode - (pTable ? pTable->GetCodeBase(m_nKind) : 0);
    m_nElapsed = 0;
    m_fDone = 0;
    m_fInitialised = 1;
    m_pHolder = pHolder;
}

int VyItem::Reset() {
    m_words = VyItemWords{};
    m_fDone = 0;
    m_nKind = 0;
    m_nDuration = 0;
    m_nElapsed = 0;
    m_fInitialised = 0;
    m_pHolder = nullptr;
    return 0;
}

std::int32_t VyItem::Advance(std::int32_t nTicks) {
    m_nElapsed += nTicks;
    // This only marks the item. The mark stays until Init or Reset, so a later Extend does not
    // bring a finished item back.
    if (m_nElapsed >= m_nDuration) m_fDone = 1;
    return m_nElapsed;
}

bool VyItem::OnLocalBoard() const { return m_pHolder && m_pHolder->m_pBoard && m_pHolder->m_pBoard->IsLocalBoard(); }

void VyItem_AddBalls::Apply() {
    if (!m_pHolder) return;
    m_pHolder->m_nAttackBonus += m_nKind == kAddBalls2 ? 2 : m_nKind == kAddBalls1 ? 1 : 0;
}

void VyItem_AddBalls::Remove() {
    if (!m_pHolder) return;
    // Must mirror Apply exactly, since bonuses of several items add up in one sum: items of 1 and
    // 2 make 3, and removing the second leaves 1.
    m_pHolder->m_nAttackBonus -= m_nKind == kAddBalls2 ? 2 : m_nKind == kAddBalls1 ? 1 : 0;
}

void VyItem_SubtractBalls::Apply() {
    if (!m_pHolder) return;
    m_pHolder->m_nDefenceBonus += m_nKind == kSubtractBalls2 ? 2 : m_nKind == kSubtractBalls1 ? 1 : 0;
}

void VyItem_SubtractBalls::Remove() {
    if (!m_pHolder) return;
    m_pHolder->m_nDefenceBonus -= m_nKind == kSubtractBalls2 ? 2 : m_nKind == kSubtractBalls1 ? 1 : 0;
}

void VyItem_Fetter::Apply() {
    if (m_pHolder) m_pHolder->SetFettered(m_words.nValue, true);
}

void VyItem_Fetter::Remove() {
    if (!m_pHolder) return;
    if (OnLocalBoard()) QueueEndOperation(m_pHolder, m_words, 0, m_words.nValue);
    m_pHolder->SetFettered(m_words.nValue, false);
}

void VyItem_Shield::Init(const VyItemWords& words, VyItemHolder* pHolder) {
    VyItem::Init(words, pHolder);
    // A shield's code carries its charges, not its time, so the duration worked out by the base
    // class is replaced.
    m_nDuration = kDuration;
}

void VyItem_Shield::Apply() {
    if (!m_pHolder) return;
    if (m_pHolder->m_nShieldCharges == 0) {
        m_fUp = 1;
        // Code 10503 gives 3 charges.
        m_pHolder->m_nShieldCharges = m_words.nCode - 10500;
    } else {
        m_fUp = 0;
        // Refused while charges remain; it is done at once instead of adding to them.
        m_fDone = 1;
    }
}

void VyItem_Shield::Remove() {
    // A shield that was refused because another one was up leaves that one's charges alone.
    if (!m_fUp) return;
    if (m_pHolder && OnLocalBoard()) m_pHolder->m_nShieldCharges = 0;
}

void VyItem_Bomb::InitWithBall(const VyItemWords& words, VyItemHolder* pHolder, const VyBall& ball) {
    VyItem::Init(words, pHolder);
    m_ball = ball;
}

void VyItem_Bomb::Apply() {
    if (m_pHolder) m_pHolder->PushBomb(m_ball);
}

void VyItem_Bomb::Remove() {
    // The flag 1 and value -1 set this apart from a fetter's end, which sends 0 and the fetter's
    // own value.
    if (OnLocalBoard()) QueueEndOperation(m_pHolder, m_words, 1, -1);
}
