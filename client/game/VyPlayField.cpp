/*
 * Runs one player's board tick by tick, from setup through the countdown, play and closing rows to
 * the finished state. Update drives it: a local board steps once for each elapsed tick, while the
 * copy of another player's board steps only through ticks released by tick ranges or by decoded
 * operations. Board changes travel as operation records in one queue. During play the front record
 * is taken, prepared, passed to m_Process, applied as sounds and effects, and reported if the
 * board is local and in a match. Setup has to come before a start, because it fixes the slot from
 * which the local or copy role follows.
 */
#include "VyPlayField.h"

#include "CGraph.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "Common/Utility.h"
#include "VyBallEffect.h"
#include "VyBoardInput.h"
#include "VyBoardPacketTypes.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyRandom.h"
#include "VyRoomInfo.h"

#include <algorithm>

namespace {

// Sounds by number.
enum : int {
    kSndSelect = 12,
    kSndUnselect = 13,
    kSndHit1 = 18,
    kSndHit4 = 19,
    kSndHit6 = 20,
    kSndHit8 = 21,
    kSndBlackBalls = 22,
    kSndBBPenalty = 23,
    kSndBomb = 30,
    kSndShiftUp = 31,
    kSndShiftDown = 32,
    kSndReverse = 33,
    kSndReset = 34,
    kSndAddBalls = 35,
    kSndSubBalls = 36,
    kSndShield = 37,
    kSndAlarm = 39,
};

// The early interval holds through tick 5939 and the late one starts at tick 5940; RunIdleBlack
// makes the choice.
constexpr std::int32_t kIdleIntervalEarly = 330;
constexpr std::int32_t kIdleIntervalLate = 990;
constexpr std::int32_t kIdleIntervalSwitch = 5940;
// The largest 32-bit signed value, so that the tick counter does not reach its end during play.
constexpr std::int32_t kTickCounterDuration = 0x7FFFFFFF;

// The caller owns the returned record until it hands it to a queue. With the default tick the
// record is gated by nExecMask; with a real tick TakeOp looks at the tick alone and ignores the
// mask.
VyOpRecord* NewRecord(std::uint8_t nKind, std::uint32_t nExecMask, std::uint32_t nTick = kVyImmediateTick) {
    VyOpRecord* p = VyOpRecord::Create(nKind);
    p->m_nKind = nKind;
    p->m_nExecMask = nExecMask;
    p->m_nTick = nTick;
    return p;
}

VyRoomInfo* Room() { return VyRoomInfo::Instance(); }

// Without room information items count as switched on.
bool ItemsOn() {
    const VyRoomInfo* pRoom = Room();
    return !pRoom || pRoom->m_fItems != 0;
}


}  // namespace

// ---- the tick message --------------------------------------------------------------------------

void VyTickMessage::Encode(std::uint8_t (&out)[kSize]) const {
    // Ticks go out high byte first, cut to 16 bits: a first tick of 0x0123 becomes the bytes 0x01,
    // 0x23. Decode relies on the same layout.
    out[0] = nSlot;
    out[1] = static_cast<std::uint8_t>(nFirst >> 8);
    out[2] = static_cast<std::uint8_t>(nFirst);
    out[3] = static_cast<std::uint8_t>(nLast >> 8);
    out[4] = static_cast<std::uint8_t>(nLast);
}

// On refusal out stays untouched, so the caller must check the result before using it. Bytes
// beyond kSize are ignored.
bool VyTickMessage::Decode(const std::uint8_t* p, std::size_t n, std::int32_t nSenderSlot, VyTickMessage& out) {
    if (!p || n < kSize) {
        TraceError("tick message of %zu bytes refused", n);
        return false;
    }
    // The slot in the message must be the one its link belongs to, so a link can release ticks for
    // its own slot's board only. The second test keeps the slot usable as an index below kSlots.
    if (p[0] != nSenderSlot || p[0] >= VyPlayField::kSlots) {
        TraceError("tick message for slot %d from the link of slot %d refused", p[0], nSenderSlot);
        return false;
    }
    out.nSlot = p[0];
    out.nFirst = static_cast<std::uint16_t>(p[1] << 8 | p[2]);
    out.nLast = static_cast<std::uint16_t>(p[3] << 8 | p[4]);
    return true;
}

// ---- construction ------------------------------------------------------------------------------

VyPlayField::VyPlayField()
    : m_pItems(std::make_unique<VyItemHolder>()),
      m_pItemDrop(std::make_unique<VyItemDrop>()),
      m_pDelayedOps(std::make_unique<VyDelayedOpList>()),
      m_pEffectsBack(std::make_unique<VyEffectList>()),
      m_pEffectsFront(std::make_unique<VyEffectList>()) {
    // Each entry holds the prepare, apply and report handlers in that order. PlayingStep calls
    // prepare before m_Process runs the operation, and AfterStep calls apply right after it; a
    // null entry in either place is skipped. A new operation kind needs its row here.
    auto& h = m_aOpHandlers;
    h[kiSwapBalls] = {nullptr, &VyPlayField::ApplySwap, &VyPlayField::ReportSwap};
    h[kiChangeBalls_BlackBall] = {&VyPlayField::PrepareBlackBalls, &VyPlayField::ApplyBlackBalls,
                                  &VyPlayField::ReportBlackBalls};
    h[kiChangeBalls_Fetter] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportFetter};
    h[kiChangeBalls_RemoveAllItem] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportPlain};
    h[kiChangeBalls_SendBalls] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportBalls};
    h[kiChangeBalls_RemoveBalls] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportCells};
    // The hidden balls are looked up when the operation runs, not when its packet arrives: a
    // copy that is behind its owner would otherwise disguise the balls of an older board.
    h[kiChangeBalls_HideBalls] = {&VyPlayField::PrepareHideBalls, &VyPlayField::ApplySound, &VyPlayField::ReportCells};
    h[kiChangeBalls_Remove1Type] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportRemoveOneColour};
    h[kiChangeBalls_Bomb] = {nullptr, &VyPlayField::ApplyBomb, &VyPlayField::ReportBomb};
    h[kiChangeSeq_Item] = {&VyPlayField::Empty, &VyPlayField::Empty, &VyPlayField::ReportChangeSeqItem};
    h[kiChangeSeq_Joker] = {&VyPlayField::Empty, &VyPlayField::Empty, &VyPlayField::ReportChangeSeqJoker};
    h[kiShiftLLines] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportShiftLines};
    h[kiReverse] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportReverse};
    h[kiReset] = {nullptr, &VyPlayField::ApplySound, &VyPlayField::ReportPlain};
    h[kiBBPenalty] = {&VyPlayField::Empty, &VyPlayField::ApplySound, &VyPlayField::ReportBBPenalty};
    h[kiFinalize] = {nullptr, &VyPlayField::ApplyFinalize, nullptr};
    h[kiBuildBoard] = {&VyPlayField::Empty, &VyPlayField::Empty, nullptr};
    h[kiGetBoardInfo] = {&VyPlayField::Empty, &VyPlayField::Empty, &VyPlayField::ReportBoardInfo};
    h[kiApplyItem] = {&VyPlayField::PrepareApplyItem, &VyPlayField::ApplyItem, &VyPlayField::ReportApplyItem};
    h[kiBoardProcSkip] = {nullptr, &VyPlayField::Empty, nullptr};
}

// The helpers that were attached to this board go first, while the queue and the other members
// still exist.
VyPlayField::~VyPlayField() {
    m_pItems.reset();
    m_pItemDrop.reset();
    m_pDelayedOps.reset();
    m_pEffectsBack.reset();
    m_pEffectsFront.reset();
    m_OpQueue.clear();
}

// A link set on the board itself wins over the shared one; Random follows the same rule.
VyGameLink& VyPlayField::Link() const { return m_pLink ? *m_pLink : GetVyGameLink(); }

VyRandom& VyPlayField::Random() const { return m_pRandom ? *m_pRandom : VyDecisionRandom(); }

bool VyPlayField::IsLocalBoard() const {
    // A negative override means "ask the room"; zero forces a copy and any other value forces a
    // local board. Without room information the board counts as a copy.
    if (m_nLocalOverride >= 0) return m_nLocalOverride != 0;
    const VyRoomInfo* pRoom = Room();
    return pRoom && pRoom->IsLocalSlot(m_nSlot);
}

void VyPlayField::PlaySound(int nSound) const {
    VyGameLink& link = Link();
    if (link.PlaySound) link.PlaySound(nSound);
}

int VyPlayField::Send(CSendPacket& packet) const {
    VyGameLink& link = Link();
    return link.SendPacket ? link.SendPacket(packet) : 0;
}

std::int32_t VyPlayField::RoomSlotState() const {
    // A missing room or a slot out of range reads as state 0, which is below every threshold
    // tested in this class, so such a board carries on as if it had no result.
    const VyRoomInfo* pRoom = Room();
    return pRoom && VyRoomInfo::IsSlot(m_nSlot) ? pRoom->m_aSlots[m_nSlot].m_nSlotState : 0;
}

// ---- life cycle --------------------------------------------------------------------------------

void VyPlayField::Setup(std::int32_t nMapIndex, std::int32_t nSlot, std::int32_t nViewIndex) {
    // Leaves the board idle in phase -1, where StepOnce still advances timers and effects but
    // plays nothing. Start moves it to phase 0.
    m_nMapIndex = nMapIndex;
    m_pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMapIndex) : nullptr;
    m_nSlot = nSlot;
    m_nViewIndex = nViewIndex;
    m_nPhase = -1;
    m_nState = kIdle;
    std::fill(std::begin(m_abPendingBlack), std::end(m_abPendingBlack), 0);
    m_PhaseTimer.Reset();
    m_ItemQueue.clear();
    m_Process.Setup(nMapIndex, nSlot, nViewIndex);
    m_IdleBlackTimer.Reset();
    m_TickCounter.Reset();
    m_Selection.clear();
    ClearQueue();
    m_pReplacement.reset();
    std::int32_t anStyles[VyGOSlotDeco::kLayers] = {};
    // Without a user in the slot the styles stay zero. The whole decoration array is copied, so
    // kLayers must not be smaller than that array.
    if (const CUser* pUser = Room() ? Room()->GetUser(nSlot) : nullptr) {
        std::copy(std::begin(pUser->m_anDecoration), std::end(pUser->m_anDecoration), anStyles);
    }
    LoadImages();
    m_SlotDeco.Setup(nSlot, anStyles);
    m_SlotDeco.SetState(0);
    m_SlotDeco.m_nBaseState = 0;
    m_pEffectsBack->Clear();
    m_pEffectsFront->Clear();
    m_pItems->Clear();
    m_pItems->Attach(this);
    // This needs m_nSlot, set above. Only the local board creates idle black balls and penalties
    // by itself; a copy that did so too would run them a second time beside the ones received from
    // its owner.
    const bool fLocal = IsLocalBoard();
    m_fAcceptSwap = 1;
    m_fIdleBlack = fLocal ? 1 : 0;
    m_fPenalty = fLocal ? 1 : 0;
    m_fDrawGrid = 1;
    m_nClosingTicks = 0;
    m_nClosedRows = -1;
    m_fAlarmArmed = 1;
    m_Penalty.Reset();
    m_ReleasedTicks.Clear();
    m_nUdpFirst = m_nUdpLast = 0;
    m_pItemDrop->Attach(this);
    m_pDelayedOps->Attach(this);
    m_Stats[0].Reset();
    m_Stats[1].Reset();
}

void VyPlayField::Resetup() {
    Setup(m_nMapIndex, m_nSlot, m_nViewIndex);
    m_Stats[1].Reset();
}

// Detaches the map and empties the board but keeps m_nSlot and m_nViewIndex, so the slot still
// answers IsLocalBoard afterwards.
void VyPlayField::Reset() {
    m_nMapIndex = -1;
    m_pMap = nullptr;
    m_Process.Reset();
    m_nPhase = -1;
    m_nState = kIdle;
    m_PhaseTimer.Reset();
    m_IdleBlackTimer.Reset();
    m_TickCounter.Reset();
    m_Selection.clear();
    m_pEffectsBack->Clear();
    m_pEffectsFront->Clear();
    m_pItems->Clear();
    m_SlotDeco.Reset();
    m_nClosedRows = -1;
    m_nClosingTicks = 0;
    ClearQueue();
    m_pReplacement.reset();
    m_fAlarmArmed = 1;
    m_Penalty.Reset();
    std::fill(std::begin(m_abPendingBlack), std::end(m_abPendingBlack), 0);
    m_ItemQueue.clear();
    m_ReleasedTicks.Clear();
    m_nUdpFirst = m_nUdpLast = 0;
    m_pItemDrop->Clear();
    m_pDelayedOps->Attach(nullptr);
    m_Stats[0].Reset();
    m_Stats[1].Reset();
}

void VyPlayField::StartInMatch(std::int32_t nMapIndex, std::uint16_t nSeed) {
    // Both statistics blocks start afresh for a match, whereas StartAlone clears only the second
    // and keeps what the first has gathered.
    m_nState = kInMatch;
    m_Stats[0].Reset();
    m_Stats[1].Reset();
    Start(nMapIndex, nSeed);
}

void VyPlayField::StartAlone(std::int32_t nMapIndex, std::uint16_t nSeed) {
    m_nState = kAlone;
    m_Stats[1].Reset();
    Start(nMapIndex, nSeed);
}

// Clears whatever an earlier round left behind, then starts m_Process with the seed. It does not
// touch m_fAcceptSwap, m_fIdleBlack or m_fPenalty: Finish clears those and Setup turns them on
// again, so a start after Finish needs a Setup in between.
void VyPlayField::Start(std::int32_t nMapIndex, std::uint16_t nSeed) {
    m_Process.Setup(nMapIndex, m_nSlot, m_nViewIndex);
    m_nMapIndex = nMapIndex;
    m_pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMapIndex) : nullptr;
    m_nPhase = 0;
    std::fill(std::begin(m_abPendingBlack), std::end(m_abPendingBlack), 0);
    m_PhaseTimer.Reset();
    m_ItemQueue.clear();
    m_Selection.clear();
    ClearQueue();
    m_pReplacement.reset();
    m_TickCounter.Reset();
    m_TickCounter.SetDuration(kTickCounterDuration);
    m_TickCounter.Start();
    m_pEffectsBack->Clear();
    m_pEffectsFront->Clear();
    m_pItems->Clear();
    m_pItems->Attach(this);
    m_nClosingTicks = 0;
    m_nClosedRows = -1;
    m_fAlarmArmed = 1;
    // A missing map gives an empty list of steps in place of a penalty schedule.
    m_Penalty.Build(m_pMap ? m_pMap->m_aPenalty : std::vector<VyPenaltyStep>{});
    m_Process.Start(nMapIndex, nSeed);
    m_ReleasedTicks.Clear();
    m_nUdpFirst = m_nUdpLast = 0;
    m_pItemDrop->Attach(this);
    m_pDelayedOps->Attach(this);
}

// Stops input and new penalties once the round has a result, but leaves m_nPhase and m_nState
// alone, so the step still goes on. A board without a slot has nothing to finish.
void VyPlayField::Finish() {
    if (m_nSlot < 0) return;
    m_Selection.clear();
    ClearQueue();
    m_pEffectsBack->RemoveKind(kEffectSelect);
    m_fAcceptSwap = 0;
    m_fIdleBlack = 0;
    m_fPenalty = 0;
    const std::int32_t nSlotState = RoomSlotState();
    if (nSlotState == 5) m_SlotDeco.SetState(2);
    if (nSlotState > 5) m_SlotDeco.SetState(3);
    m_fAlarmArmed = 1;
    m_Penalty.Reset();
}

// ---- the queue ---------------------------------------------------------------------------------

void VyPlayField::QueueOperation(VyOpRecord* pRecord) {
    // The queue takes ownership of the record; a null record is ignored.
    if (pRecord) m_OpQueue.emplace_back(pRecord);
}

void VyPlayField::QueueGetBoardInfo(std::int32_t nRequestId) {
    // Placed at the front, so the request is answered before operations already waiting. Mask 3
    // matches either of the two lowest NextExecute bits.
    VyOpRecord* p = NewRecord(kiGetBoardInfo, 3);
    p->m_nRequestId = nRequestId;
    m_OpQueue.emplace_front(p);
}

// Returns the front record without removing it, or null if it may not run yet. The queue keeps
// ownership and PlayingStep removes the record at the end of the step. Only the front is looked
// at, so a record for a later tick holds back everything behind it, immediate records included.
VyOpRecord* VyPlayField::TakeOp() {
    // An operation whose tick has already passed can never run at its tick; it is dropped so
    // that it does not hold up the queue behind it.
    while (!m_OpQueue.empty() && m_OpQueue.front()->m_nTick != kVyImmediateTick &&
           static_cast<std::int64_t>(m_OpQueue.front()->m_nTick) < CurrentTick()) {
        TraceError("board %d: operation %s for tick %u dropped at tick %d", m_nSlot, m_OpQueue.front()->GetName(),
                   m_OpQueue.front()->m_nTick, CurrentTick());
        m_OpQueue.pop_front();
    }
    if (m_OpQueue.empty()) return nullptr;
    VyOpRecord* pFront = m_OpQueue.front().get();
    if (pFront->m_nTick == kVyImmediateTick) {
        // An immediate record waits until the process is ready and NextExecute shares a bit with
        // its mask: a record with mask 2 stays queued while NextExecute is 1 and runs once it is
        // 2.
        if (m_Process.NextStatus != VyBoardProcess::Process) return nullptr;
        if ((pFront->m_nExecMask & static_cast<std::uint32_t>(m_Process.NextExecute)) == 0) return nullptr;
    } else if (static_cast<std::int64_t>(pFront->m_nTick) != CurrentTick()) {
        return nullptr;
    }
    return pFront;
}

// ---- the step ----------------------------------------------------------------------------------

void VyPlayField::Update(std::int32_t nTicks) {
    // During play the base state follows the number of black balls: 30 or fewer give 4, 31 to 50
    // give 5, and 51 or more give 6. From phase 3 on, and once finished, it is 3.
    std::int32_t nDanger = 0;
    if (m_nState == kInMatch || m_nState == kAlone) {
        if (m_nPhase == 2) {
            const std::int32_t b = CountBlackCells();
            nDanger = b <= 30 ? 4 : b <= 50 ? 5 : 6;
        } else if (m_nPhase >= 3) {
            nDanger = 3;
        }
    } else if (m_nState == kFinished) {
        nDanger = 3;
    }
    m_SlotDeco.m_nBaseState = nDanger;
    m_SlotDeco.Update();
    // Called after each step and not once per Update, so the animation of new balls keeps pace
    // with board ticks even when several run at once. Frozen balls are left out.
    auto animate = [this] {
        VyCellGrid& grid = m_Process.grid;
        for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
            for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
                VyBall& b = grid.At(x, y).ball;
                if (!b.IsNull() && !b->m_fFrozen && b->m_nEffectFlags == kBallNew) b->Update();
            }
        }
    };
    // The local board sets the pace, so it runs each elapsed tick at once. A copy ignores nTicks
    // below and depends on released ticks alone.
    if (IsLocalBoard()) {
        for (std::int32_t i = 0; i < nTicks; ++i) {
            Step();
            animate();
        }
        return;
    }
    std::size_t k = 0;
    // Stops at the first gap, since running past a tick that is not released could miss an
    // operation for it. As k grows while the set shrinks, one call works off about half of the
    // backlog: of ten consecutive ticks five run now, of three two run, and a single one runs at
    // once. A copy that is behind thus catches up over several calls.
    while (k < m_ReleasedTicks.Size() && m_ReleasedTicks.First() == CurrentTick() + 1) {
        Step();
        m_ReleasedTicks.PopFirst();
        ++k;
        animate();
    }
}

void VyPlayField::Step() {
    // The callback comes after the whole tick, including ticks on which StepOnce returns early.
    StepOnce();
    if (m_onStep) m_onStep(*this);
}

void VyPlayField::StepOnce() {
    // The counters advance before anything else, so CurrentTick already names the tick being run
    // when TakeOp compares it with a record's tick. Moving this below the phase code would shift
    // each timed operation by one tick.
    m_PhaseTimer.Advance(1);
    m_TickCounter.Advance(1);
    m_pEffectsBack->Update(1);
    m_pEffectsFront->Update(1);
    m_pItems->Advance(1);
    m_pDelayedOps->Advance(1);
    // During the start countdown the phase stands still, yet the tick is still reported, because
    // copies have to run through the same countdown ticks.
    if (!m_PhaseTimer.IsFinished()) {
        TickReport(false);
        return;
    }
    m_PhaseTimer.Reset();
    bool fReported = false;
    switch (m_nPhase) {
    case 0:
        m_nPhase = 1;
        SwitchControllers(false);
        // Only a match waits for the countdown; a board played alone goes on to phase 1 with the
        // next tick.
        if (m_nState == kInMatch) {
            m_PhaseTimer.SetDuration(kStartCountdown);
            m_PhaseTimer.Start();
        }
        break;
    case 1:
        m_SlotDeco.SetState(1);
        m_nPhase = 2;
        break;
    case 2:
        // Called on each tick of phase 2, so the callback has to put up with repeated calls.
        if (VyGameLink& link = Link(); link.ResumeMusic) link.ResumeMusic();
        // Both may queue a record, and they run before PlayingStep so that it can be taken in this
        // same tick if nothing is ahead of it.
        if (m_fPenalty) RunPenalty();
        if (m_fIdleBlack) RunIdleBlack();
        // A player whose round has a result (slot state 4 and up) plays no more: without this
        // the local board kept taking swaps after the result, which no copy ever saw.
        SwitchControllers(RoomSlotState() < 4);
        // While the process waits it is stepped without an operation, and queued records stay
        // where they are.
        if (m_Process.NextStatus == VyBoardProcess::Wait) {
            m_Process.Step(nullptr);
        } else if (m_Process.NextStatus == VyBoardProcess::Process) {
            // Only the owner decides that its board is stuck; a copy does not enter phase 3 by
            // this test. The return leaves out both PlayingStep and the TickReport at the end.
            if (IsLocalBoard() && !m_Process.IsAlive()) {
                m_nPhase = 3;
                ReportStuck();
                return;
            }
            PlayingStep(fReported);
        }
        break;
    case 3:
        SwitchControllers(false);
        ++m_nClosingTicks;
        // CloseRows returns false once no rows are left to close, which ends the phase.
        if (!CloseRows()) m_nPhase = 4;
        break;
    case 4:
        SwitchControllers(false);
        m_SlotDeco.SetState(3);
        // The state changes on the first tick of this phase; after that it is neither kInMatch nor
        // kAlone, so later ticks leave it as it is. A board played alone ends as finished only if
        // its room slot is in state 3, and otherwise goes back to idle.
        if (m_nState == kInMatch) {
            m_nState = kFinished;
        } else if (m_nState == kAlone) {
            m_nState = RoomSlotState() == 3 ? kFinished : kIdle;
        }
        break;
    default:
        break;
    }
    TickReport(fReported);
}

void VyPlayField::SwitchControllers(bool fOn) {
    const VyRoomInfo* pRoom = Room();
    if (!pRoom || !VyRoomInfo::IsSlot(m_nSlot)) return;
    // Input devices exist for the local indices 0 and 1 only, so for a copy this does nothing.
    const std::int32_t k = pRoom->LocalIndexOfSlot(m_nSlot);
    if (k < 0 || k > 1) return;
    VyKeyController* pKeys = VyKeyController::Instance();
    VyMouseController* pMouse = VyMouseController::Instance();
    if (fOn) {
        if (pKeys) pKeys->Enable(k);
        if (pMouse) pMouse->Enable(k);
    } else {
        if (pKeys) pKeys->Disable(k);
        if (pMouse) pMouse->Disable(k);
    }
}

void VyPlayField::PlayingStep(bool& fReported) {
    // pTaken keeps the queued record, because prepare receives pOp by reference and may put
    // another record in its place.
    VyOpRecord* pTaken = TakeOp();
    VyOpRecord* pOp = pTaken;
    if (pOp) {
        // The fallback to entry 0 only keeps the index in range; the test on the next line stops
        // that entry's handler from being called for an unknown kind.
        const OpHandlers& h = m_aOpHandlers[pOp->m_nKind < kVyOpKindCount ? pOp->m_nKind : 0];
        if (pOp->m_nKind < kVyOpKindCount && h.prepare) (this->*h.prepare)(pOp);
        // A replacement belongs to m_pReplacement until the end of this step, while the original
        // stays owned by the queue.
        if (pOp != pTaken) m_pReplacement.reset(pOp);
    }
    m_Process.Step(pOp);
    AfterStep(pOp);
    if (IsLocalBoard()) {
        // Score, attack and collected items are worked out by the owner alone.
        if (m_Process.IsPlayerRemoval()) HitBookkeeping();
        if (m_nState == kInMatch && pOp) fReported = ReportOp(pOp);
    }
    UpdateDecoState();
    // Removed this late because AfterStep still looks at the front record through FrontApplyItem,
    // and pOp usually points to it. The front is compared first since a handler may have changed
    // the queue, and popping another record would lose it.
    if (pTaken && !m_OpQueue.empty() && m_OpQueue.front().get() == pTaken) m_OpQueue.pop_front();
    m_pReplacement.reset();
}

void VyPlayField::AfterStep(VyOpRecord* pOp) {
    if (pOp && pOp->m_nKind < kVyOpKindCount) {
        const OpHandlers& h = m_aOpHandlers[pOp->m_nKind];
        if (h.apply) (this->*h.apply)(pOp);
    }
    const bool fLocal = IsLocalBoard();
    const VyCellGrid& grid = m_Process.grid;
    const std::int32_t nKind = pOp ? pOp->m_nKind : -1;
    // Shifted lines glide for shiftWait ticks, a reversed board moves within one tick, and all
    // other moves take moveWait + 1.
    const std::int32_t nMoveTicks = nKind == kiShiftLLines ? m_Process.config.shiftWait
                                    : nKind == kiReverse   ? 1
                                                           : m_Process.config.moveWait + 1;
    for (const VyBallMove& m : m_Process.movelist) {
        if (m.ball.IsNull()) continue;
        VyPoint from{}, to{};
        // A move with an end that has no pixel position gets no effect; the move on the board
        // itself has already been made.
        if (!CellPixel(m.fromX, m.fromY, from) || !CellPixel(m.toX, m.toY, to)) continue;
        auto* e = new VyMoveEffect();
        e->m_nOrder = 0;
        // Only effects on a local board make a sound, so copies stay silent.
        e->m_fSound = fLocal ? 1 : 0;
        e->Start(m.ball, from.x, from.y, to.x, to.y, nMoveTicks);
        m_pEffectsBack->Add(e);
    }
    for (const VyCellPos& c : m_Process.removelist.Cells()) {
        if (!m_Process.InBounds(c.x, c.y)) continue;
        const VyBall& b = grid.At(c.x, c.y).ball;
        if (b.IsNull()) continue;
        auto* e = new VyHitEffect();
        e->m_nOrder = 3;
        e->m_fSound = fLocal ? 1 : 0;
        e->Start(b, m_nViewIndex);
        m_pEffectsFront->Add(e);
    }
    // The change effect belongs to an item in use, which is recognised by the kiApplyItem record
    // still standing at the front of the queue.
    if (!m_Process.changelist.empty() && FrontApplyItem()) {
        auto* e = new VyChangeBallEffect();
        e->m_nOrder = 0;
        e->Start(m_Process.changelist, m_nViewIndex);
        m_pEffectsBack->Add(e);
    }
}

bool VyPlayField::CellPixel(std::int32_t x, std::int32_t y, VyPoint& out) const {
    const VyCellGrid& grid = m_Process.grid;
    const std::int32_t H = grid.GetHeight();
    if (x < 0 || x >= grid.GetWidth() || H <= 0) return false;
    if (y >= 0 && y < H) {
        out = {grid.At(x, y).px, grid.At(x, y).py};
        return true;
    }
    // One half-row off the grid (a new ball enters from above the top): the column offset of the
    // half-row two down (same parity), one half-row's height further on.
    if (H < 2 || y < -1 || y > H) return false;
    // Example for y = -1: if half-row 0 lies at py 100 and half-row 1 at py 110, the result is 100
    // + (100 - 110) = 90, with px taken from half-row 1. A new ball thus enters in line with the
    // column it will join.
    const std::int32_t yIn = y < 0 ? 0 : H - 1;
    const std::int32_t yNext = y < 0 ? 1 : H - 2;
    const VyCell& a = grid.At(x, yIn);
    const VyCell& b = grid.At(x, yNext);
    out = {b.px, a.py + (a.py - b.py)};
    return true;
}

void VyPlayField::SpawnSlotEffect() {
    auto* e = new VySlotEffect();
    e->m_nOrder = 2;
    e->Start(m_nViewIndex);
    m_pEffectsFront->Add(e);
}

void VyPlayField::SpawnSelectEffect(std::int32_t x, std::int32_t y) {
    if (!m_Process.InBounds(x, y)) return;
    auto* e = new VySelectEffect();
    e->Start(m_Process.grid.At(x, y).ball);
    m_pEffectsBack->Add(e);
}

// Places the effect at the average position of the removed balls. A chain other than zero shows
// the combo effect whatever the number of balls; otherwise 8 or more, 6 to 7 and 4 to 5 balls each
// have their own effect, and fewer than 4 show none.
void VyPlayField::SpawnJudgeEffect(const std::vector<VyCellPos>& S, std::int32_t nChain) {
    if (S.empty()) return;
    std::uint64_t sx = 0, sy = 0;
    std::uint32_t n = 0;
    for (const VyCellPos& c : S) {
        if (!m_Process.InBounds(c.x, c.y)) continue;
        const VyCell& cell = m_Process.grid.At(c.x, c.y);
        // Positions are summed as unsigned values, so the average holds for coordinates of zero or
        // more.
        sx += static_cast<std::uint32_t>(cell.px);
        sy += static_cast<std::uint32_t>(cell.py);
        ++n;
    }
    if (n == 0) return;
    const auto X = static_cast<std::int32_t>(sx / n);
    const auto Y = static_cast<std::int32_t>(sy / n);
    VyEffect* pEffect = nullptr;
    if (nChain != 0) {
        auto* e = new VyComboEffect();
        e->Start(X, Y, nChain);
        pEffect = e;
    } else {
        VyJudgeEffect* e = nullptr;
        if (S.size() >= 8) {
            e = new VyGreatEffect();
        } else if (S.size() >= 6) {
            e = new VyCoolEffect();
        } else if (S.size() >= 4) {
            e = new VyGoodEffect();
        }
        if (e) e->Start(X, Y);
        pEffect = e;
    }
    if (!pEffect) return;
    pEffect->m_nOrder = 4;
    m_pEffectsFront->Add(pEffect);
}

// Reads the removed balls from the grid at the cells of removelist, so it has to run in the step
// that made the list, while those cells still hold them.
void VyPlayField::HitBookkeeping() {
    const VyCellList& L = m_Process.removelist;
    const std::int32_t nChain = m_Process.chain;
    std::vector<VyCellPos> S;
    std::vector<std::uint8_t> kinds;
    for (const VyCellPos& c : L.Cells()) {
        if (!m_Process.InBounds(c.x, c.y)) continue;
        const VyBall& b = m_Process.grid.At(c.x, c.y).ball;
        // Only balls with a colour count for attack, score, effect and sound. The item loop below
        // goes through the whole list again, so a ball without a colour can still yield its item.
        if (!b.IsNull() && b->m_nColourMask != 0) {
            S.push_back(c);
            kinds.push_back(b->m_nKind);
        }
    }
    JudgeAttack(S, nChain);
    JudgeScore(S, nChain);
    CurrentStats().AddRemoval(kinds, nChain);
    for (const VyCellPos& c : L.Cells()) {
        if (!m_Process.InBounds(c.x, c.y)) continue;
        const VyBall& b = m_Process.grid.At(c.x, c.y).ball;
        // Items beyond kMaxItems are lost; those collected earlier keep their place.
        if (!b.IsNull() && b->m_nItem != kVyNoItem && m_ItemQueue.size() < kMaxItems) m_ItemQueue.push_back(b->m_nItem);
    }
    m_pItemDrop->Check();
    SpawnJudgeEffect(S, nChain);
    const std::size_t n = S.size();
    PlaySound(n >= 8 ? kSndHit8 : n >= 6 ? kSndHit6 : n >= 4 ? kSndHit4 : kSndHit1);
}

std::int32_t VyPlayField::CountBlackCells() const {
    std::int32_t n = 0;
    const VyCellGrid& grid = m_Process.grid;
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            const VyBall& b = grid.At(x, y).ball;
            if (!b.IsNull() && b->m_nKind == kVyBlackBall) ++n;
        }
    }
    return n;
}

// Picks the decoration's state by rank: a result in the room first, then the closing phases, then
// the reaction to a large removal, and last the number of black balls.
void VyPlayField::UpdateDecoState() {
    const std::int32_t nSlotState = RoomSlotState();
    if (nSlotState == 5) {
        m_SlotDeco.SetState(2);
        m_SlotDeco.Update();
        return;
    }
    if (nSlotState > 5) {
        m_SlotDeco.SetState(3);
        m_SlotDeco.Update();
        return;
    }
    if (m_nPhase == 3 || m_nPhase == 4) {
        if (m_nState == kFinished) m_SlotDeco.SetState(3);
        if (m_nState == kIdle) m_SlotDeco.SetState(0);
        return;
    }
    const std::int32_t d = m_SlotDeco.m_nState;
    // State 1 is set when play begins, and this method does not cut it short.
    if (d == 1) return;
    std::int32_t c = 0;
    // Balls removed by an operation do not count, so only removals the board makes without one
    // bring a reaction.
    if (!m_Process.currentOp) {
        for (const VyCellPos& p : m_Process.removelist.Cells()) {
            if (!m_Process.InBounds(p.x, p.y)) continue;
            const VyBall& b = m_Process.grid.At(p.x, p.y).ball;
            if (!b.IsNull() && b->m_nColourMask != 0) ++c;
        }
    }
    // Seven or more balls give state 8, five or six give state 7, and neither replaces the other
    // while it shows. With d = 4 and c = 7 the state becomes 8; on the next call with c = 0 no
    // branch applies, so 8 stays until something else changes it. Only outside 7 and 8 does the
    // black ball count decide.
    if (c >= 7 && d != 7) {
        m_SlotDeco.SetState(8);
    } else if (c >= 5 && c <= 6 && d != 8) {
        m_SlotDeco.SetState(7);
    } else if (d != 7 && d != 8) {
        const std::int32_t b = CountBlackCells();
        m_SlotDeco.SetState(b <= 30 ? 4 : b <= 50 ? 5 : 6);
    }
}

void VyPlayField::RunPenalty() {
    const std::int32_t nLines = m_Penalty.Advance(1);
    // The penalty goes through the queue like a move, so copies can receive it as an operation.
    // The alarm is armed again for the next one.
    if (nLines > 0) {
        VyOpRecord* p = NewRecord(kiBBPenalty, 2);
        p->m_nCount = nLines;
        QueueOperation(p);
        m_fAlarmArmed = 1;
    }
    // Sounds once per penalty, when 30 ticks or fewer remain: with a delay of 300 that is at
    // elapsed 270. Without the flag it would sound on each of those ticks.
    if (m_Penalty.NextDelay() - m_Penalty.elapsed <= 30 && m_fAlarmArmed) {
        PlaySound(kSndAlarm);
        m_fAlarmArmed = 0;
    }
}

void VyPlayField::RunIdleBlack() {
    // The interval is chosen anew on each tick, but a running timer keeps the duration it was
    // started with: one started at tick 5900 still ends after 330 ticks, at tick 6230, and only
    // the next takes 990.
    m_Process.config.idleBlackInterval = CurrentTick() < kIdleIntervalSwitch ? kIdleIntervalEarly : kIdleIntervalLate;
    const std::int32_t nInterval = m_Process.config.idleBlackInterval;
    m_IdleBlackTimer.Advance(1);
    const bool fSwapQueued = std::any_of(m_OpQueue.begin(), m_OpQueue.end(),
                                         [](const auto& p) { return p->m_nKind == kiSwapBalls; });
    // A waiting swap shows that the player is active, so the idle time starts over. The timer is
    // started again on the first tick without a queued swap.
    if (fSwapQueued) {
        m_IdleBlackTimer.Reset();
        return;
    }
    if (m_IdleBlackTimer.IsRunning()) {
        if (m_IdleBlackTimer.GetElapsed() >= m_IdleBlackTimer.GetDuration()) {
            QueueOperation(NewRecord(kiChangeBalls_BlackBall, 2));
            m_IdleBlackTimer.Reset();
            m_IdleBlackTimer.SetDuration(nInterval);
            m_IdleBlackTimer.Start();
        }
    } else {
        m_IdleBlackTimer.SetDuration(nInterval);
        m_IdleBlackTimer.Start();
    }
}

// Tells the other side which ticks ran without an operation. Such ticks join one open range, and
// the whole range is sent each time, so a later message also covers an earlier one that got lost.
void VyPlayField::TickReport(bool fReported) {
    if (!IsLocalBoard() || m_nState != kInMatch || !m_TickCounter.IsRunning()) return;
    const std::int32_t t = CurrentTick();
    if (!fReported) {
        if (m_nUdpFirst == 0 && m_nUdpLast == 0) {
            m_nUdpFirst = 1;
            m_nUdpLast = t;
        } else if (t != m_nUdpLast + 1) {
            m_nUdpFirst = t;
        }
        m_nUdpLast = t;
    }
    SendTickRange(m_nUdpFirst, m_nUdpLast);
}

// ---- release of ticks --------------------------------------------------------------------------

void VyPlayField::ReleaseTicks(std::int32_t nFirst, std::int32_t nLast) { m_ReleasedTicks.AddRange(nFirst, nLast); }

void VyPlayField::OnTickRange(std::uint16_t nFirst16, std::uint16_t nLast16) {
    // Only the copy of a board in a match waits for ticks; the local board does not need them.
    if (m_nState != kInMatch || IsLocalBoard()) return;
    const std::int32_t cur = CurrentTick();
    const std::int32_t nLast = static_cast<std::int32_t>(VyExtendTick(nLast16, static_cast<std::uint32_t>(cur)));
    std::int32_t nFirst = static_cast<std::int32_t>(VyExtendTick(nFirst16, static_cast<std::uint32_t>(cur)));
    // Ranges overlap because they are sent repeatedly, so ticks already run are cut off. With cur
    // = 100, a range of 95 to 110 releases 101 to 110, and one ending at 100 releases nothing.
    if (nLast <= cur) return;
    if (cur >= nFirst) nFirst = cur + 1;
    ReleaseTicks(nFirst, nLast);
}

// ---- decoders ----------------------------------------------------------------------------------

void VyPlayField::DecodePacket(std::uint8_t nType, CReceivedPacketBase& pkt) {
    // After Finish late swaps are dropped before they are decoded, so they neither enter the queue
    // nor release ticks.
    if (nType == 100 && !m_fAcceptSwap) return;
    VyOpWireContext ctx;
    ctx.nOwnSlot = static_cast<std::uint8_t>(m_nSlot);
    ctx.nWidth = m_Process.grid.GetWidth();
    ctx.nHeight = m_Process.grid.GetHeight();
    ctx.codeBase = [](int nKind) {
        const VyItemKindTable* pTable = VyItemKindTable::Instance();
        return pTable ? pTable->GetCodeBase(nKind) : 0;
    };
    // Hidden balls: the cells only; the balls are taken when the operation runs.
    ctx.ballAt = [this](std::int32_t x, std::int32_t y) -> std::optional<VyBallRecord> {
        return VyBallRecord::Empty(static_cast<std::uint8_t>(m_nSlot), x, y);
    };
    VyOpRecord* p = VyOpWire::DecodeBody(nType, pkt, ctx);
    if (!p) return;
    if (p->m_nKind == kiChangeBalls_HideBalls) p->m_nFlag = 1;
    const std::int32_t cur = CurrentTick();
    // The packet carries only 16 bits of the tick; the current tick serves as the reference for
    // restoring the rest.
    p->m_nTick = VyExtendTick(static_cast<std::uint16_t>(p->m_nTick), static_cast<std::uint32_t>(cur));
    const std::int32_t nTick = static_cast<std::int32_t>(p->m_nTick);
    QueueOperation(p);
    // The owner has already run nTick, since it reports the operation with it, so this copy may
    // run all ticks up to it. Without this it would wait for a separate tick range before reaching
    // the operation.
    ReleaseTicks(cur + 1, nTick);
}

void VyPlayField::QueueProcSkip(std::uint16_t nTick, std::int32_t nValue) {
    const std::int32_t cur = CurrentTick();
    // The record has a real tick, so TakeOp goes by that and mask 3 plays no part.
    VyOpRecord* p = NewRecord(kiBoardProcSkip, 3, VyExtendTick(nTick, static_cast<std::uint32_t>(cur)));
    p->m_nValue = nValue;
    const std::int32_t t = static_cast<std::int32_t>(p->m_nTick);
    QueueOperation(p);
    ReleaseTicks(cur + 1, t);
}

void VyPlayField::DecodeBuildBoard(CReceivedPacketBase& pkt) {
    VyOpWireContext ctx;
    ctx.nOwnSlot = static_cast<std::uint8_t>(m_nSlot);
    // The sizes come from the map, not from the grid as in DecodePacket; without a map they are
    // zero.
    ctx.nWidth = m_pMap ? m_pMap->m_nWidth : 0;
    ctx.nHeight = m_pMap ? m_pMap->m_nHeight : 0;
    VyOpWire::BoardBody body;
    if (!VyOpWire::DecodeBoardBody(pkt, ctx, body)) return;
    // Owns the record from here on, so it is freed on the paths that do not queue it.
    std::unique_ptr<VyOpRecord> rec(body.pRecord);
    m_nState = body.nState;
    m_nPhase = body.nPhase;
    if (body.nState == kInMatch && rec) {
        const std::int32_t t = static_cast<std::int32_t>(rec->m_nTick & 0xFFFF);
        m_TickCounter.Reset();
        m_TickCounter.SetDuration(kTickCounterDuration);
        m_TickCounter.Start();
        // Set one tick back because the next step advances the counter first. For a snapshot at
        // tick 500 the counter stands at 499, Update waits for 500 to be released, and TakeOp then
        // finds the record exactly on its tick.
        m_TickCounter.SetElapsed(t - 1);
        // Ticks released before the snapshot (to a running board given a later snapshot) lie
        // behind the board now: left in the set, they would hold up every later tick, since a
        // copy steps only while the next tick is the set's first.
        while (m_ReleasedTicks.Size() != 0 && m_ReleasedTicks.First() < t) m_ReleasedTicks.PopFirst();
        rec->m_nTick = static_cast<std::uint32_t>(t);
        QueueOperation(rec.release());
    } else if (body.nState == kFinished || body.nState == kIdle) {
        m_SlotDeco.SetState(body.nState);
    }
}

// ---- receive handlers --------------------------------------------------------------------------

void VyPlayField::ReadPendingBlack(CReceivedPacketBase& pkt) {
    // Replaces all counts with one byte per entry, in array order, whereas AddPendingBlack adds to
    // a single one.
    for (auto& n : m_abPendingBlack) n = pkt.ReadByte();
}

void VyPlayField::AddPendingBlack(CReceivedPacketBase& pkt) {
    // Both bytes are read before the slot is tested, so the packet's read position is the same
    // whether the count is accepted or refused.
    const std::uint8_t i = pkt.ReadByte();
    std::int32_t a = pkt.ReadByte();
    if (i >= kSlots) {
        TraceError("pending black balls from slot %d refused", i);
        return;
    }
    // The defence bonus can reduce the count to nothing but not below: 3 balls against a bonus of
    // 5 add 0.
    if (ItemsOn()) a = std::max(0, a - m_pItems->m_nDefenceBonus);
    // A count that would pass 255 stays at 255 instead of wrapping to a few.
    m_abPendingBlack[i] = static_cast<std::uint8_t>(std::min(255, m_abPendingBlack[i] + a));
    ReportPendingBlack();
}

// ---- items -------------------------------------------------------------------------------------

std::int32_t VyPlayField::PopItem() {
    if (m_ItemQueue.empty()) return -1;
    const std::int32_t n = m_ItemQueue.front();
    m_ItemQueue.pop_front();
    return n;
}

// Returns the item used, or -1 if nothing was used, in which case the item stays at the front of
// the queue. In a match the use is only sent; a board played alone applies it directly and accepts
// no target but itself.
std::int32_t VyPlayField::UseItem(std::int32_t nTarget) {
    if (m_ItemQueue.empty() || m_nState == kIdle || m_nState == kFinished) return -1;
    const std::int32_t nItem = m_ItemQueue.front();
    if (m_nState == kInMatch) {
        SendItemUse(nTarget, nItem);
    } else {
        if (nTarget != m_nSlot) return -1;
        ItemUsed(m_nSlot, nItem, m_nSlot);
    }
    m_ItemQueue.pop_front();
    return nItem;
}

void VyPlayField::ItemUsed(std::int32_t nUser, std::int32_t nIndex, std::int32_t nTarget) {
    // Only the board that is hit acts, and only where it is local. Copies skip this, as they would
    // otherwise create the operation a second time.
    if (!IsLocalBoard() || nTarget != m_nSlot) return;
    std::int32_t nCode = 0;
    // nIndex is a position in the map's item list, not an item code, and has to be translated
    // first.
    if (!m_pMap || !m_pMap->GetItemCode(nIndex, nCode)) {
        TraceError("board %d: item %d is not in the map's item list", m_nSlot, nIndex);
        return;
    }
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    // A shield charge is spent on items from other players only; a player's own item passes. The
    // incoming item is replaced by a shield record that still names its user, and its own code is
    // not used.
    if (m_pItems->m_nShieldCharges > 0 && nUser != m_nSlot) {
        VyOpRecord* p = NewRecord(kiApplyItem, 2);
        p->m_nCode = pTable ? pTable->GetCodeBase(kShield) : 10500;
        p->m_nUser = nUser;
        p->m_nFlag = 1;
        p->m_nValue = 0;
        m_pDelayedOps->Add(p);
        m_pItems->UseShieldCharge();
        return;
    }
    VyOpRecord* p = NewRecord(kiApplyItem, 2);
    p->m_nCode = nCode;
    p->m_nUser = nUser;
    p->m_nFlag = 0;
    p->m_nValue = 0;
    const std::int32_t nKind = pTable ? pTable->KindOfCode(nCode) : -1;
    if (nKind == kfetter) {
        p->m_nFlag = 1;
        p->m_nValue = -1;
    } else if (nKind == kBombBall) {
        p->m_nValue = -1;
    }
    // Goes to the delayed list, not straight to the queue; the list is advanced once per tick in
    // StepOnce.
    m_pDelayedOps->Add(p);
}

// ---- selection ---------------------------------------------------------------------------------

void VyPlayField::SelectCell(std::int32_t x, std::int32_t y) {
    if (!IsLocalBoard() || m_nPhase != 2 || m_Selection.size() >= 2) return;
    // No new selection starts while a swap waits, so quick clicks cannot pile up swaps chosen on
    // an older board.
    if (std::any_of(m_OpQueue.begin(), m_OpQueue.end(), [](const auto& p) { return p->m_nKind == kiSwapBalls; })) {
        return;
    }
    // The board may have moved since the first click. If that cell can no longer be selected it is
    // dropped, and this click counts as a first one.
    if (m_Selection.size() == 1 && !m_Process.CanSelect(m_Selection[0].x, m_Selection[0].y)) {
        m_Selection.clear();
        m_pEffectsBack->RemoveKind(kEffectSelect);
    }
    if (!m_Process.CanSelect(x, y)) return;
    if (m_Selection.empty()) {
        m_Selection.push_back({x, y});
        SpawnSelectEffect(x, y);
        PlaySound(kSndSelect);
        return;
    }
    const VyCellPos first = m_Selection[0];
    if (first.x == x && first.y == y) {
        m_Selection.clear();
        m_pEffectsBack->RemoveKind(kEffectSelect);
        if (VyMouseController* pMouse = VyMouseController::Instance()) pMouse->Reset();
        PlaySound(kSndUnselect);
        return;
    }
    // Two neighbours become a swap that waits in the queue until the process can take it. The
    // select effects are left in place here, unlike in the other branches that clear a selection.
    if (m_Process.grid.IsNeighbour(first.x, first.y, x, y)) {
        SpawnSelectEffect(x, y);
        PlaySound(kSndSelect);
        VyOpRecord* p = NewRecord(kiSwapBalls, 2);
        p->m_nX1 = first.x;
        p->m_nY1 = first.y;
        p->m_nX2 = x;
        p->m_nY2 = y;
        QueueOperation(p);
        m_Selection.clear();
        return;
    }
    // A cell that is not a neighbour takes over as the first selection, so the player need not
    // unselect the old one.
    m_Selection.clear();
    m_pEffectsBack->RemoveKind(kEffectSelect);
    m_Selection.push_back({x, y});
    SpawnSelectEffect(x, y);
    PlaySound(kSndSelect);
}

// ---- helpers -----------------------------------------------------------------------------------

bool VyPlayField::CellOfIndex(std::int32_t nIndex, VyCellPos& out) const {
    const std::int32_t H = m_Process.grid.GetHeight();
    if (H <= 0 || nIndex < 0 || nIndex >= m_Process.grid.GetWidth() * H) return false;
    // Cells are numbered column by column: with a height of 10, index 23 is x = 2, y = 3.
    out = {nIndex / H, nIndex % H};
    return true;
}

VyBallRecord VyPlayField::Snapshot(std::int32_t x, std::int32_t y, std::uint8_t nOwner) const {
    VyBallRecord r;
    r.x = x;
    r.y = y;
    const VyBall& b = m_Process.InBounds(x, y) ? m_Process.grid.At(x, y).ball : VyBall::Null();
    // An empty or out-of-range cell gives owner 255, code 0xFFFF and mask 0, whatever nOwner says.
    // A filled one is copied by value, so the record stays valid after the ball has gone.
    if (b.IsNull()) {
        r.nOwner = 255;
        r.nCode = 0xFFFF;
        r.nMask = 0;
        return r;
    }
    r.nOwner = nOwner;
    r.nCode = b->GetCode();
    r.nMask = b->m_nColourMask;
    r.fFree = b->m_fFree;
    r.fCovered = b->m_fCovered;
    r.fLookOverride = b->m_fLookOverride;
    return r;
}

// The pointer is borrowed from the queue and becomes invalid once that record is popped.
VyOpRecord* VyPlayField::FrontApplyItem() const {
    if (m_OpQueue.empty() || m_OpQueue.front()->m_nKind != kiApplyItem) return nullptr;
    return m_OpQueue.front().get();
}

std::int32_t VyPlayField::ItemLevel(std::int32_t nCode) const {
    const VyItemKindTable* pTable = VyItemKindTable::Instance();
    // The level is the distance of the code from its kind's base: with a base of 10500, code 10502
    // is level 2. Without the table the level is 0.
    return pTable ? nCode - pTable->GetCodeBase(pTable->KindOfCode(nCode)) : 0;
}
