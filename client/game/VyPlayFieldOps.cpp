// The board's operation handlers (prepare, apply, report), its other messages and the judgement
// of the player's own removals.
#include "CSendPacket.h"
#include "Common/Utility.h"
#include "VyBallEffect.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyBoardPacketTypes.h"
#include "VyPlayField.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"

#include <algorithm>

namespace {

// Takes a board operation through three stages, with the handlers looked up by kind in
// m_aOpHandlers. Prepare settles the operation against the board as it stands and may put another
// record in its place through the pOp reference; apply adds the items, effects and sounds that go
// with it; report sends it with slot and tick. An item operation that was replaced stays at the
// front of the queue, and the bomb, fetter and one-colour handlers read its flag, value and code
// there, so Prepare has to write its choices back into it. The judgement functions turn removed
// balls into attacks and lower the pending counts, which PrepareBlackBalls later turns into black
// balls.
VyOpRecord* NewRecord(std::uint8_t nKind, std::uint32_t nExecMask, std::uint32_t nTick = kVyImmediateTick) {
    VyOpRecord* p = VyOpRecord::Create(nKind);
    p->m_nKind = nKind;
    p->m_nExecMask = nExecMask;
    p->m_nTick = nTick;
    return p;
}

// Without a room, items count as switched on.
bool ItemsOn() {
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    return !pRoom || pRoom->m_fItems != 0;
}

// A draw modulo the count of what is left; 0 for an empty list (callers test it first).
std::int32_t Pick(VyRandom& rng, std::size_t nCount) {
    return nCount == 0 ? 0 : static_cast<std::int32_t>(static_cast<std::size_t>(rng.Next()) % nCount);
}

}  // namespace

// ---- prepare -----------------------------------------------------------------------------------

void VyPlayField::PrepareBlackBalls(VyOpRecord*& pOp) {
    // Only the owner draws the cells. A copy keeps the record as it came, since the report already
    // names the owner and cell of each ball.
    if (!IsLocalBoard()) return;
    std::int32_t T = 0;
    for (std::uint8_t n : m_abPendingBlack) T += n;
    // With nothing pending the record keeps an empty ball list.
    if (T == 0) return;
    std::vector<VyCellPos> candidates;
    const VyCellGrid& grid = m_Process.grid;
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            const VyBall& b = grid.At(x, y).ball;
            // Only balls with a nonzero colour mask can be turned black.
            if (!b.IsNull() && b->m_nColourMask != 0) candidates.push_back({x, y});
        }
    }
    // What finds no ball to cover stays pending: with 10 pending and 6 candidates, 6 are covered
    // and 4 wait for a later operation.
    const std::int32_t n = std::min<std::int32_t>(T, static_cast<std::int32_t>(candidates.size()));
    std::vector<VyCellPos> picks;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t r = Pick(Random(), candidates.size());
        picks.push_back(candidates[static_cast<std::size_t>(r)]);
        // Removing the drawn cell keeps it from being picked twice in one operation.
        candidates.erase(candidates.begin() + r);
    }
    std::int32_t nCovered = 0;
    std::size_t k = 0;
    // Slots are served in ascending order until n is used up, and k runs on across them. With 3
    // pending from slot 1, 4 from slot 3 and n = 5, slot 1 gives 3 and drops to 0, slot 3 gives 2
    // and keeps 2. The slot number becomes the ball's owner, so each black ball shows who sent it.
    for (int s = 0; s < kSlots && nCovered < n; ++s) {
        const std::int32_t p = m_abPendingBlack[s];
        if (p <= 0) continue;
        const std::int32_t take = std::min(p, n - nCovered);
        m_abPendingBlack[s] = static_cast<std::uint8_t>(p - take);
        for (std::int32_t j = 0; j < take; ++j, ++k) {
            pOp->m_Balls.push_back(VyBallRecord::NewBall(static_cast<std::uint8_t>(s), kVyBlackBall, kVyNoItem,
                                                         picks[k].x, picks[k].y));
        }
        nCovered += take;
    }
}

void VyPlayField::PrepareHideBalls(VyOpRecord*& pOp) {
    // A record decoded from a packet names cells only (m_nFlag 1): the disguised balls are the
    // ones standing there now, at the operation's tick, as they were on the owner's board.
    if (pOp->m_nFlag != 1) return;
    std::vector<VyBallRecord> balls;
    for (const VyBallRecord& r : pOp->m_Balls) {
        VyBallRecord s = Snapshot(r.x, r.y, static_cast<std::uint8_t>(m_nSlot));
        // 0xFFFF is the code of an empty cell: a named cell with no ball in it any more has
        // nothing to disguise and is dropped.
        if (s.nCode == 0xFFFF) continue;
        s.fLookOverride = 1;
        balls.push_back(s);
    }
    pOp->m_Balls = std::move(balls);
    // Marks the cells as resolved, so that preparing the record again leaves the list alone.
    pOp->m_nFlag = 0;
}

// Translates an item into the board operation it stands for and hands that back through pOp. Kinds
// without a case here keep the original kiApplyItem record, which ApplyItem then deals with. F
// remains the queued record, so what is written into it below is what the reports and ApplyBomb
// see later.
void VyPlayField::PrepareApplyItem(VyOpRecord*& pOp) {
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    if (!pTable) return;
    VyOpRecord& F = *pOp;
    const std::int32_t nKind = pTable->KindOfCode(F.m_nCode);
    // The level is the distance of the code from the first code of its kind: with a base of 300,
    // code 305 has level 5. Depending on the item it is a number of balls or a ball kind.
    const std::int32_t nLevel = F.m_nCode - pTable->GetCodeBase(nKind);
    const std::uint8_t U = static_cast<std::uint8_t>(F.m_nUser & 0xFF);
    const VyCellGrid& grid = m_Process.grid;
    const std::int32_t W = grid.GetWidth(), H = grid.GetHeight();
    VyOpRecord* R = nullptr;
    switch (nKind) {
    case kSendLine1:
        R = NewRecord(kiShiftLLines, 3);
        R->m_nDirection = 2;
        R->m_nLines = 1;
        // The single line brings two black balls for each column, at y 0 and 1, so a grid of width
        // 4 gets 8. All of them carry the user as owner, which ReportShiftLines relies on when it
        // sends one owner.
        for (std::int32_t x = 0; x < W; ++x) {
            for (std::int32_t y = 0; y < 2; ++y) R->m_Balls.push_back(VyBallRecord::NewBall(U, kVyBlackBall, kVyNoItem, x, y));
        }
        break;
    case kRemovelines1:
    case kRemovelines2:
        R = NewRecord(kiShiftLLines, 3);
        R->m_nDirection = 3;
        R->m_nLines = nKind == kRemovelines1 ? 1 : 2;
        break;
    case kRemoveAllItem:
        R = NewRecord(kiChangeBalls_RemoveAllItem, F.m_nExecMask, F.m_nTick);
        for (std::int32_t x = 0; x < W; ++x) {
            for (std::int32_t y = 0; y < H; ++y) {
                const VyBall& b = grid.At(x, y).ball;
                if (b.IsNull() || b->m_nItem == kVyNoItem) continue;
                VyBallRecord s = Snapshot(x, y, U);
                // The high byte of a code is the ball kind and the low byte its item, so 0xFF
                // there strips the item and keeps the ball: kind 3 becomes 0x03FF.
                s.nCode = static_cast<std::uint16_t>(b->m_nKind << 8 | 0xFF);
                R->m_Balls.push_back(s);
            }
        }
        break;
    case kInitField: R = NewRecord(kiReset, 3); break;
    case kReverseTnB:
        R = NewRecord(kiReverse, 3);
        R->m_nMode = 0;
        break;
    case kSendBalls:
    case kRemoveBalls:
    case kHideBalls: {
        std::vector<VyCellPos> cand;
        for (std::int32_t x = 0; x < W; ++x) {
            for (std::int32_t y = 0; y < H; ++y) {
                const VyBall& b = grid.At(x, y).ball;
                if (b.IsNull()) continue;
                // Sending takes balls of a kind below 8, removing takes the black ones, and hiding
                // takes kinds up to 8 that are not disguised yet, so that a second use is not
                // spent on the same ball.
                const bool fTake = nKind == kSendBalls     ? b->m_nKind < 8
                                   : nKind == kRemoveBalls ? b->m_nKind == kVyBlackBall
                                                           : (b->m_nKind <= 8 && !b->m_fLookOverride);
                if (fTake) cand.push_back({x, y});
            }
        }
        // Leaves pOp as the item record, in contrast to the cases that go on with an empty list.
        if (cand.empty()) return;
        const std::uint8_t nOpKind = nKind == kSendBalls     ? kiChangeBalls_SendBalls
                                     : nKind == kRemoveBalls ? kiChangeBalls_RemoveBalls
                                                             : kiChangeBalls_HideBalls;
        R = NewRecord(nOpKind, 3);
        // Draws without repetition and stops when the candidates run out: level 5 with 3
        // candidates changes 3 balls.
        for (std::int32_t i = 0; i < nLevel && !cand.empty(); ++i) {
            const std::int32_t r = Pick(Random(), cand.size());
            VyBallRecord s = Snapshot(cand[static_cast<std::size_t>(r)].x, cand[static_cast<std::size_t>(r)].y, U);
            if (nKind == kSendBalls) {
                // Kind 8 without an item. The colour mask is cleared with it, so PrepareBlackBalls
                // won't choose this ball again.
                s.nCode = 0x08FF;
                s.nMask = 0;
                s.fLookOverride = 0;
            } else if (nKind == kRemoveBalls) {
                // The code of an empty cell: the black ball disappears.
                s.nCode = 0xFFFF;
                s.nMask = 0;
                s.fLookOverride = 0;
            } else {
                s.fLookOverride = 1;
            }
            R->m_Balls.push_back(s);
            cand.erase(cand.begin() + r);
        }
        break;
    }
    case kJokerBalls:
        R = NewRecord(kiChangeSeq_Joker, 3);
        // The level is the number of jokers. All have the same code, which is why
        // ReportChangeSeqJoker can send just the count.
        for (std::int32_t i = 0; i < nLevel; ++i) R->m_Codes.push_back(0x09FF);
        break;
    case kRemove1Type:
        R = NewRecord(kiChangeBalls_Remove1Type, F.m_nExecMask, F.m_nTick);
        for (std::int32_t x = 0; x < W; ++x) {
            for (std::int32_t y = 0; y < H; ++y) {
                const VyBall& b = grid.At(x, y).ball;
                // Here the level is the ball kind to remove, and each ball of that kind is listed.
                // ReportRemoveOneColour sends the level alone.
                if (!b.IsNull() && b->m_nKind == nLevel) {
                    R->m_Balls.push_back(VyBallRecord::Empty(static_cast<std::uint8_t>(m_nSlot), x, y));
                }
            }
        }
        break;
    case kBombBall: {
        R = NewRecord(kiChangeBalls_Bomb, F.m_nExecMask, F.m_nTick);
        // Flag 1 sets a bomb off, flag 0 places one. Both keep the cell in m_nValue, with -1 for a
        // cell not chosen yet.
        if (F.m_nFlag == 1) {
            VyBall B;
            VyCellPos cell;
            // The owner takes the bomb at the front of its holder and writes the cell into the
            // item record, where ReportBomb picks it up. The bomb leaves the holder even when its
            // ball is no longer on the grid; the value then stays -1 and nothing is removed.
            if (IsLocalBoard() && F.m_nValue == -1) {
                B = m_pItems->FrontBomb();
                if (!B.IsNull() && m_Process.InBounds(B->m_nGridX, B->m_nGridY)) {
                    F.m_nValue = CellIndex(B->m_nGridX, B->m_nGridY);
                } else {
                    B = VyBall::Null();
                    F.m_nValue = -1;
                }
                m_pItems->PopBomb();
            } else if (!IsLocalBoard() && F.m_nValue != -1 && CellOfIndex(F.m_nValue, cell)) {
                B = grid.At(cell.x, cell.y).ball;
            }
            if (!B.IsNull() && m_Process.InBounds(B->m_nGridX, B->m_nGridY)) {
                const std::int32_t bx = B->m_nGridX, by = B->m_nGridY;
                // The bomb's own cell goes first, then those GetNeighbours finds around it; all of
                // them become empty.
                R->m_Balls.push_back(VyBallRecord::Empty(static_cast<std::uint8_t>(m_nSlot), bx, by));
                VyCellList nb;
                grid.GetNeighbours(bx, by, nb);
                for (const VyCellPos& c : nb.Cells()) {
                    R->m_Balls.push_back(VyBallRecord::Empty(static_cast<std::uint8_t>(m_nSlot), c.x, c.y));
                }
            }
        } else if (F.m_nFlag == 0) {
            VyCellPos cell{};
            bool fHave = false;
            // With -1 the cell is drawn among balls of kind 8 or less, so a bomb never lands on
            // another bomb, which is kind 10. Any other value names the cell to use.
            if (F.m_nValue == -1) {
                std::vector<VyCellPos> cand;
                for (std::int32_t x = 0; x < W; ++x) {
                    for (std::int32_t y = 0; y < H; ++y) {
                        const VyBall& b = grid.At(x, y).ball;
                        if (!b.IsNull() && b->m_nKind <= 8) cand.push_back({x, y});
                    }
                }
                // No ball to carry the bomb: nothing is placed (and nothing divides by zero).
                if (!cand.empty()) {
                    cell = cand[static_cast<std::size_t>(Pick(Random(), cand.size()))];
                    fHave = true;
                }
            } else {
                fHave = CellOfIndex(F.m_nValue, cell);
            }
            if (fHave) {
                // Stored as x * height + y, so that ReportBomb can send the choice in one byte:
                // with height 9, cell (2, 4) becomes 22.
                F.m_nValue = CellIndex(cell.x, cell.y);
                R->m_Balls.push_back(VyBallRecord::NewBall(U, 10, kVyNoItem, cell.x, cell.y));
            }
        }
        break;
    }
    case kfetter: {
        R = NewRecord(kiChangeBalls_Fetter, F.m_nExecMask, F.m_nTick);
        std::int32_t v = F.m_nValue;
        // A binding fetter without a colour draws one that is not bound yet. When all are bound,
        // the break below leaves R without balls.
        if (F.m_nFlag != 0 && v == -1) {
            std::vector<std::int32_t> free;
            for (std::int32_t c = 0; c < VyItemHolder::kColours; ++c) {
                if (!m_pItems->IsFettered(c)) free.push_back(c);
            }
            if (free.empty()) break;
            v = free[static_cast<std::size_t>(Pick(Random(), free.size()))];
        }
        for (std::int32_t x = 0; x < W; ++x) {
            for (std::int32_t y = 0; y < H; ++y) {
                const VyBall& b = grid.At(x, y).ball;
                if (b.IsNull() || b->m_nKind != v) continue;
                VyBallRecord s = Snapshot(x, y, U);
                // Flag 0 releases the balls of the colour, any other flag binds them.
                s.fFree = F.m_nFlag == 0 ? 1 : 0;
                R->m_Balls.push_back(s);
            }
        }
        // The holder gets an item only if at least one ball was really bound. Flag and colour are
        // written into F first, because both the new item and ReportFetter take them from there.
        if (F.m_nFlag != 0 && !R->m_Balls.empty() && IsLocalBoard()) {
            F.m_nFlag = 1;
            F.m_nValue = v;
            m_pItems->CreateItem(VyItemWords{F.m_nKind, static_cast<std::int32_t>(F.m_nExecMask),
                                             static_cast<std::int32_t>(F.m_nTick), F.m_nCode, F.m_nUser, F.m_nFlag,
                                             F.m_nValue});
        }
        break;
    }
    default:
        return;
    }
    if (R) pOp = R;
}

// ---- apply -------------------------------------------------------------------------------------

void VyPlayField::ApplySwap(VyOpRecord*&) {
    m_pEffectsBack->RemoveKind(kEffectSelect);
    // After its own swap the local board queues a black-ball operation, which is when pending
    // black balls arrive. A copy adds none.
    if (!IsLocalBoard() || !m_Process.currentOp || m_Process.currentOp->m_nKind != kiSwapBalls) return;
    VyOpRecord* p = NewRecord(kiChangeBalls_BlackBall, 2);
    // The swap still stands at the front of the queue, so index 1 puts the black balls directly
    // behind it and ahead of everything already waiting. With at most one entry the back is the
    // same place. The queue takes ownership of the record.
    if (m_OpQueue.size() <= 1) {
        m_OpQueue.emplace_back(p);
    } else {
        m_OpQueue.emplace(m_OpQueue.begin() + 1, p);
    }
}

void VyPlayField::ApplyBlackBalls(VyOpRecord*&) {
    if (!IsLocalBoard()) return;
    for (const VyBallChange& ch : m_Process.changelist) {
        // A change without a new ball has nothing that could appear.
        if (ch.newBall.IsNull()) continue;
        auto* e = new VyBBAppearEffect();
        e->m_nOrder = 0;
        e->Start(ch.newBall);
        m_pEffectsBack->Add(e);
    }
    // One sound for the whole operation, however many balls changed, and none when nothing did.
    if (!m_Process.changelist.empty()) PlaySound(22);
}

void VyPlayField::ApplyBomb(VyOpRecord*&) {
    // The ball change itself doesn't tell placing from exploding; the item record at the front of
    // the queue does, by its flag.
    VyOpRecord* F = FrontApplyItem();
    if (!F) return;
    if (F->m_nFlag == 0) {
        if (!IsLocalBoard()) return;
        for (const VyBallChange& ch : m_Process.changelist) {
            // Only the ball of kind 10 that Prepare put in becomes a bomb item, and only in the
            // owner's holder.
            if (ch.newBall.IsNull() || ch.newBall->m_nKind != 10) continue;
            auto* pBomb = new VyItem_Bomb();
            pBomb->InitWithBall(VyItemWords{F->m_nKind, static_cast<std::int32_t>(F->m_nExecMask),
                                            static_cast<std::int32_t>(F->m_nTick), F->m_nCode, F->m_nUser, F->m_nFlag,
                                            F->m_nValue},
                                m_pItems.get(), ch.newBall);
            // When the holder refuses the item, it is still owned here and has to be deleted.
            if (!m_pItems->AddItem(pBomb)) delete pBomb;
        }
    } else if (IsLocalBoard()) {
        PlaySound(30);
    }
}

void VyPlayField::ApplyFinalize(VyOpRecord*&) {
    m_SlotDeco.SetState(3);
    // A copy in a match is finished here, in phase 4. For a local board only the decoration
    // changes at this point.
    if (!IsLocalBoard() && m_nState == kInMatch) {
        m_nState = kFinished;
        m_nPhase = 4;
    }
}

void VyPlayField::ApplySound(VyOpRecord*& pOp) {
    const bool fLocal = IsLocalBoard();
    int nSound = 0;
    switch (pOp->m_nKind) {
    case kiBBPenalty: nSound = 23; break;
    case kiChangeBalls_Fetter: nSound = 24; break;
    case kiChangeBalls_RemoveAllItem: nSound = 25; break;
    case kiChangeBalls_SendBalls: nSound = 26; break;
    case kiChangeBalls_RemoveBalls: nSound = 27; break;
    case kiChangeBalls_HideBalls: nSound = 28; break;
    case kiChangeBalls_Remove1Type: nSound = 29; break;
    // Direction 2 brings lines in and 3 takes them out, as PrepareApplyItem sets them; other
    // directions are silent.
    case kiShiftLLines: nSound = pOp->m_nDirection == 2 ? 31 : pOp->m_nDirection == 3 ? 32 : 0; break;
    case kiReverse: nSound = 33; break;
    case kiReset: nSound = 34; break;
    default: break;
    }
    // These three rearrange the board as a whole, so the slot effect is shown on copies too, while
    // the sound is left to the local board.
    if (pOp->m_nKind == kiShiftLLines || pOp->m_nKind == kiReverse || pOp->m_nKind == kiReset) SpawnSlotEffect();
    if (fLocal && nSound) PlaySound(nSound);
}

void VyPlayField::ApplyItem(VyOpRecord*& pOp) {
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    // Records that Prepare replaced have another kind by now and are stopped here; what is left
    // are items that live in the holder.
    if (!pTable || pOp->m_nKind != kiApplyItem) return;
    const VyOpRecord& r = *pOp;
    const VyItemWords w{r.m_nKind, static_cast<std::int32_t>(r.m_nExecMask), static_cast<std::int32_t>(r.m_nTick),
                        r.m_nCode, r.m_nUser, r.m_nFlag, r.m_nValue};
    const bool fLocal = IsLocalBoard();
    switch (pTable->KindOfCode(r.m_nCode)) {
    case kShield:
        // Flag 0 raises a shield, on copies as well as on the owner's board.
        if (r.m_nFlag == 0) {
            m_pItems->CreateItem(w);
        } else if (r.m_nFlag == 1) {
            // A reflected item: the shield flashes on every board, the sound only at home.
            auto* e = new VyShieldEffect();
            e->m_nOrder = 5;
            e->Start(m_nViewIndex);
            m_pEffectsFront->Add(e);
            if (fLocal) PlaySound(37);
        }
        break;
    case kAddBalls1:
    case kAddBalls2:
        m_pItems->CreateItem(w);
        if (fLocal) PlaySound(35);
        break;
    case kSubtractBalls1:
    case kSubtractBalls2:
        m_pItems->CreateItem(w);
        if (fLocal) PlaySound(36);
        break;
    default:
        break;
    }
}

// ---- reports -----------------------------------------------------------------------------------

bool VyPlayField::ReportOp(VyOpRecord*& pOp) {
    // Returns false outside a match, and for a kind without a report handler; the kind is checked
    // before it indexes the table. True means that a handler ran, not that a packet left:
    // ReportFetter, for one, sends nothing without an item at the front.
    if (m_nState != kInMatch || !pOp || pOp->m_nKind >= kVyOpKindCount) return false;
    const Handler h = m_aOpHandlers[pOp->m_nKind].report;
    if (!h) return false;
    (this->*h)(pOp);
    return true;
}

// Slot and tick come first because the other boards run the operation at exactly this tick. The
// tick is cut to 16 bits.
void VyPlayField::BeginReport(CSendPacket& packet, std::uint32_t nType) const {
    packet.Reset(nType);
    packet.AddByte(static_cast<std::uint8_t>(m_nSlot));
    packet.AddWord(static_cast<std::uint16_t>(CurrentTick()));
}

void VyPlayField::ReportSwap(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktSwap);
    p.AddByte(CellIndex(pOp->m_nX1, pOp->m_nY1));
    p.AddByte(CellIndex(pOp->m_nX2, pOp->m_nY2));
    Send(p);
}

// Black balls and sent balls travel alike: a count, then owner and cell of each ball.
void VyPlayField::ReportOwnedBalls(const VyOpRecord& op, std::uint32_t nType) {
    CSendPacket p;
    BeginReport(p, nType);
    // The count travels in one byte. Count and loop use the same limit, so the number announced
    // matches the entries that follow.
    const std::size_t n = std::min<std::size_t>(op.m_Balls.size(), 255);
    p.AddByte(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        p.AddByte(op.m_Balls[i].nOwner);
        p.AddByte(CellIndex(op.m_Balls[i].x, op.m_Balls[i].y));
    }
    Send(p);
}

void VyPlayField::ReportBlackBalls(VyOpRecord*& pOp) { ReportOwnedBalls(*pOp, kPktBlackBalls); }

void VyPlayField::ReportBalls(VyOpRecord*& pOp) { ReportOwnedBalls(*pOp, kPktSendBalls); }

void VyPlayField::ReportCells(VyOpRecord*& pOp) {
    CSendPacket p;
    // Both kinds need just their cells: a removed ball becomes empty, and for a disguise the
    // receiver looks up the ball itself in PrepareHideBalls.
    BeginReport(p, pOp->m_nKind == kiChangeBalls_RemoveBalls ? kPktRemoveBalls : kPktHideBalls);
    const std::size_t n = std::min<std::size_t>(pOp->m_Balls.size(), 255);
    p.AddByte(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) p.AddByte(CellIndex(pOp->m_Balls[i].x, pOp->m_Balls[i].y));
    Send(p);
}

void VyPlayField::ReportPlain(VyOpRecord*& pOp) {
    CSendPacket p;
    // Neither operation has parameters, so the packet ends after slot and tick.
    BeginReport(p, pOp->m_nKind == kiReset ? kPktReset : kPktRemoveAllItem);
    Send(p);
}

void VyPlayField::ReportBBPenalty(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktBBPenalty);
    p.AddByte(static_cast<std::uint8_t>(pOp->m_nCount));
    Send(p);
}

void VyPlayField::ReportChangeSeqItem(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktChangeSeqItem);
    const std::size_t n = std::min<std::size_t>(pOp->m_Codes.size(), 255);
    p.AddByte(static_cast<std::uint8_t>(n));
    // Only the low byte, the item, is sent; the ball kind in the high byte is left out. A code of
    // 0x0305 travels as 0x05.
    for (std::size_t i = 0; i < n; ++i) p.AddByte(static_cast<std::uint8_t>(pOp->m_Codes[i] & 0xFF));
    Send(p);
}

void VyPlayField::ReportChangeSeqJoker(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktChangeSeqJoker);
    p.AddByte(static_cast<std::uint8_t>(std::min<std::size_t>(pOp->m_Codes.size(), 255)));
    Send(p);
}

void VyPlayField::ReportShiftLines(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktShiftLines);
    p.AddByte(pOp->m_fFlag);
    p.AddByte(static_cast<std::uint8_t>(pOp->m_nLines));
    p.AddByte(static_cast<std::uint8_t>(pOp->m_nDirection));
    // The owner is added only for lines coming in with m_fFlag clear. The first ball speaks for
    // all of them, and 255 means there were none.
    if (pOp->m_nDirection == 2 && !pOp->m_fFlag) p.AddByte(pOp->m_Balls.empty() ? 255 : pOp->m_Balls[0].nOwner);
    Send(p);
}

void VyPlayField::ReportReverse(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktReverse);
    p.AddByte(static_cast<std::uint8_t>(pOp->m_nMode));
    Send(p);
}

void VyPlayField::ReportApplyItem(VyOpRecord*& pOp) {
    CSendPacket p;
    BeginReport(p, kPktApplyItem);
    p.AddDWord(static_cast<std::uint32_t>(pOp->m_nCode));
    // The length of what follows: two values of 4 bytes each. A flag of 1 travels as 01 00 00 00
    // and a value of -1 as FF FF FF FF.
    p.AddByte(8);
    // Flag and value as they lie in memory, low byte first.
    for (std::int32_t v : {pOp->m_nFlag, pOp->m_nValue}) {
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) p.AddByte(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    Send(p);
}

void VyPlayField::ReportFetter(VyOpRecord*&) {
    // The record that ran holds only the changed balls. Colour, level and flag are in the item
    // record, where PrepareApplyItem left the colour it had drawn; without that record nothing is
    // sent.
    const VyOpRecord* F = FrontApplyItem();
    if (!F) return;
    CSendPacket p;
    BeginReport(p, kPktFetter);
    p.AddByte(static_cast<std::uint8_t>(F->m_nValue));
    p.AddWord(static_cast<std::uint16_t>(ItemLevel(F->m_nCode)));
    p.AddByte(static_cast<std::uint8_t>(F->m_nFlag));
    Send(p);
}

void VyPlayField::ReportRemoveOneColour(VyOpRecord*&) {
    const VyOpRecord* F = FrontApplyItem();
    if (!F) return;
    CSendPacket p;
    BeginReport(p, kPktRemoveOneColour);
    p.AddByte(static_cast<std::uint8_t>(ItemLevel(F->m_nCode)));
    Send(p);
}

void VyPlayField::ReportBomb(VyOpRecord*&) {
    const VyOpRecord* F = FrontApplyItem();
    if (!F) return;
    // The header is written by hand instead of with BeginReport because the user stands between
    // slot and tick.
    CSendPacket p(kPktBomb);
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    p.AddByte(static_cast<std::uint8_t>(F->m_nUser));
    p.AddWord(static_cast<std::uint16_t>(CurrentTick()));
    p.AddByte(static_cast<std::uint8_t>(F->m_nFlag));
    p.AddWord(static_cast<std::uint16_t>(ItemLevel(F->m_nCode)));
    p.AddByte(static_cast<std::uint8_t>(F->m_nValue));
    Send(p);
}

void VyPlayField::ReportBoardInfo(VyOpRecord*& pOp) {
    CSendPacket p(kPktBoardInfo);
    // The request's id goes back with the answer so that it can be matched to the question.
    p.AddDWord(static_cast<std::uint32_t>(pOp->m_nRequestId));
    p.AddByte(1);
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    WriteBoardBody(p);
    Send(p);
}

void VyPlayField::WriteBoardBody(CSendPacketBase& p) const {
    p.AddByte(static_cast<std::uint8_t>(m_nState));
    p.AddByte(static_cast<std::uint8_t>(m_nPhase));
    // Outside a match the body ends after state and phase, so a reader has to look at the state
    // before it expects more.
    if (m_nState != kInMatch) return;
    const VyCellGrid& grid = m_Process.grid;
    p.AddWord(static_cast<std::uint16_t>(CurrentTick()));
    p.AddByte(static_cast<std::uint8_t>(m_Process.NextExecute));
    p.AddByte(static_cast<std::uint8_t>(grid.GetWidth() * grid.GetHeight()));
    // Columns outside, rows inside: the same order as CellIndex, so the position in the list is
    // the cell's index.
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            const VyBall& b = grid.At(x, y).ball;
            p.AddWord(b.IsNull() ? 0xFFFF : b->GetCode());
        }
    }
    const VyBallBuilder& bb = m_Process.builder;
    // Seed, position and sequence carry the state of the ball builder, so that a board rebuilt
    // from this body can go on with the same balls.
    p.AddWord(bb.Seed);
    p.AddWord(static_cast<std::uint16_t>(bb.position));
    const std::size_t n = std::min<std::size_t>(bb.sequence.size(), 255);
    p.AddByte(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) p.AddWord(bb.sequence[i]);
}

std::vector<std::uint8_t> VyPlayField::Dump() const {
    // Going through WriteBoardBody keeps the dump identical to the packet body, so a new field is
    // added in one place.
    CSendPacketBase p(0, 0);
    WriteBoardBody(p);
    const std::uint8_t* pData = p.GetPayload();
    // The payload starts with the type byte.
    return std::vector<std::uint8_t>(pData + 1, pData + p.GetPosition());
}

// ---- other messages ----------------------------------------------------------------------------

void VyPlayField::ReportPendingBlack() {
    if (m_nState != kInMatch) return;
    CSendPacket p(kPktPendingBlack);
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    // These are the full counts for all slots and not the changes since the last report.
    for (std::uint8_t n : m_abPendingBlack) p.AddByte(n);
    Send(p);
}

void VyPlayField::SendAttack(const std::int32_t (&anAttack)[kSlots]) {
    if (m_nState != kInMatch) return;
    CSendPacket p(kPktAttack);
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    // Each attack must fit one byte: 300 is sent as 255 and a negative value as 0.
    for (std::int32_t a : anAttack) p.AddByte(static_cast<std::uint8_t>(std::clamp(a, 0, 255)));
    Send(p);
}

void VyPlayField::ReportStuck() {
    if (m_nState != kInMatch) return;
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    CSendPacket p(kPktStuck);
    // The index of the player among those local to this machine, or 0 without a room.
    p.AddByte(static_cast<std::uint8_t>(pRoom ? pRoom->LocalIndexOfSlot(m_nSlot) : 0));
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    p.AddWord(static_cast<std::uint16_t>(CurrentTick()));
    Send(p);
}

void VyPlayField::ReportRemoval(std::int32_t n, std::int32_t nChain) {
    if (m_nState != kInMatch) return;
    CSendPacket p(kPktRemoval);
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    p.AddByte(static_cast<std::uint8_t>(n));
    p.AddByte(static_cast<std::uint8_t>(nChain));
    p.AddByte(static_cast<std::uint8_t>(n));
    Send(p);
}

void VyPlayField::SendItemUse(std::int32_t nTarget, std::int32_t nItem) {
    if (m_nState != kInMatch) return;
    CSendPacket p(kPktItemUse);
    p.AddByte(static_cast<std::uint8_t>(m_nSlot));
    p.AddByte(static_cast<std::uint8_t>(nTarget));
    p.AddByte(static_cast<std::uint8_t>(nItem));
    Send(p);
}

void VyPlayField::SendTickRange(std::int32_t nFirst, std::int32_t nLast) {
    // Only the owner may say which ticks have run; a copy that reported would release ticks on
    // behalf of somebody else.
    if (!IsLocalBoard()) return;
    VyTickMessage m;
    m.nSlot = static_cast<std::uint8_t>(m_nSlot);
    m.nFirst = static_cast<std::uint16_t>(nFirst);
    m.nLast = static_cast<std::uint16_t>(nLast);
    std::uint8_t bytes[VyTickMessage::kSize];
    m.Encode(bytes);
    VyGameLink& link = Link();
    // A host without peers can leave this callback empty.
    if (link.SendToAllPeers) link.SendToAllPeers(bytes, VyTickMessage::kSize);
}

// ---- judgement ---------------------------------------------------------------------------------

bool VyPlayField::IsSameTeam(std::int32_t nSlot) const {
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!pRoom || !VyRoomInfo::IsSlot(m_nSlot) || !VyRoomInfo::IsSlot(nSlot)) return false;
    const std::int32_t t = pRoom->m_aSlots[m_nSlot].m_nTeam;
    // Only teams 0 to 2 bind players together. Two players with the same number outside that range
    // are opponents, and such a player isn't even on a team with himself, which is why JudgeAttack
    // skips its own slot separately.
    return t >= 0 && t <= 2 && t == pRoom->m_aSlots[nSlot].m_nTeam;
}

// Works out a strength from the number of removed balls and the chain, then applies it to each
// opponent in full: it first cancels what that opponent has pending here, and only the rest is
// sent as an attack.
void VyPlayField::JudgeAttack(const std::vector<VyCellPos>& S, std::int32_t c) {
    const std::int32_t n = static_cast<std::int32_t>(S.size());
    // Fewer than three balls neither attack nor cancel, and no counts are reported.
    if (n < 3) return;
    std::int32_t a;
    if (c == 0) {
        // Without a chain, 3 balls give 1, 4 give 3, 5 give 4, 6 give 6, 7 give 7 and 8 give 9.
        a = n >= 8 ? n + 1 : n >= 6 ? n : n >= 4 ? n - 1 : 1;
    } else {
        const std::int32_t W = m_Process.grid.GetWidth();
        // In a chain the grid width decides: 5 balls give 4 on a width of 4 and 5 on a width of 5.
        // On other widths only the item bonus below counts.
        a = W == 4 ? n - 1 : W == 5 ? n : 0;
    }
    if (ItemsOn()) a += m_pItems->m_nAttackBonus;
    std::int32_t attack[kSlots] = {};
    bool fUsed = false;
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    for (int i = 0; i < kSlots && pRoom; ++i) {
        // A player without a team passes the team test for its own slot; it does not attack itself.
        if (i == m_nSlot) continue;
        const VyRoomSlot& s = pRoom->m_aSlots[i];
        if (s.m_nTeam >= 4 || s.m_nSlotState != VyRoomInfo::kStatePlaying || IsSameTeam(i)) continue;
        const std::int32_t d = m_abPendingBlack[i];
        // With a strength of 4, an opponent with 1 pending loses it and is attacked with 3; one
        // with 6 pending drops to 2 and isn't attacked. At exactly 4 both end at zero.
        if (d < a) {
            attack[i] = a - d;
            m_abPendingBlack[i] = 0;
            fUsed = true;
        } else {
            m_abPendingBlack[i] = static_cast<std::uint8_t>(d - a);
        }
    }
    // The attack goes out only if some opponent is hit, but the counts are reported either way,
    // since they may have dropped without an attack.
    if (fUsed) SendAttack(attack);
    ReportPendingBlack();
}

void VyPlayField::JudgeScore(const std::vector<VyCellPos>& S, std::int32_t c) {
    const std::int32_t n = static_cast<std::int32_t>(S.size());
    // The slot's group is credited with one point for each removed ball, whatever the chain.
    if (VyRoomInfo* pRoom = VyRoomInfo::Instance()) pRoom->AddSlotGroupScore(m_nSlot, n);
    ReportRemoval(n, c);
}

bool VyPlayField::CloseRows() {
    // One more row closes every two ticks, so at tick 6 the last closed row is row 3.
    const std::int32_t r = m_nClosingTicks / 2;
    VyCellGrid& grid = m_Process.grid;
    // False tells the caller that the closing has passed the last row.
    if (r >= grid.GetHeight()) return false;
    if (r == m_nClosedRows) return true;
    // Starts at the last row handled, so rows skipped between two calls are caught up. With
    // m_nClosedRows at its initial 1, a call at tick 0 covers nothing and sets it to 0; tick 2
    // then covers rows 0 and 1. Covering a row again does no harm, and the maximum keeps y from
    // going below 0.
    for (std::int32_t y = std::max(m_nClosedRows, 0); y <= r; ++y) {
        for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
            VyBall& b = grid.At(x, y).ball;
            if (!b.IsNull()) b->SetCovered(true);
        }
    }
    m_nClosedRows = r;
    return true;
}
