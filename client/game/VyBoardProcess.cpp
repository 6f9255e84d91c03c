/*
 * Advances a board by one tick per Step call: ProcessOp hands the offered operation to a handler,
 * usually runs one cascade phase after it, and then either waits or finishes at once. Handlers and
 * phases mostly just record their plans in removelist, changelist, movelist and hitlist, and
 * Finish lets Apply carry those out on the grid when the wait ends. That gap leaves the old balls
 * in their cells while a removal or a fall is pending. hitlist carries cells from one phase to the
 * next, and the two phases alternate through NextExecute. Setup supplies slot and view and must
 * come before Start, which fills the grid.
 */
#include "VyBoardProcess.h"

#include "Common/Utility.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

#include <algorithm>
#include <map>

namespace {

// The style handed to SetLookOverride both for balls read from records and for copies made in
// OpShiftLines, so the two look alike.
constexpr std::int32_t kLookOverrideStyle = 11;

// Null when the map manager does not exist, so callers test the result before reading sizes or
// cells.
const VyMap* MapOf(std::int32_t nMapIndex) {
    return VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMapIndex) : nullptr;
}

// Without room information items count as switched on.
bool ItemsOn() {
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    return !pRoom || pRoom->m_fItems != 0;
}

// A list sorted by x, then y, without repeats.
void SortUnique(VyCellList& list) {
    list.Sort();
    list.MakeUnique();
}

}  // namespace

// ---- VyProcessConfig ---------------------------------------------------------------------------

void VyProcessConfig::SetDefaults() { *this = VyProcessConfig{}; }

// A map that exists but is marked as a placeholder is refused too.
bool VyProcessConfig::IsUsableMap(std::int32_t nMapIndex) {
    const VyMap* pMap = MapOf(nMapIndex);
    return pMap && !pMap->m_fPlaceholder;
}

// On an unusable map this returns before writing anything, so the old waits stay in force. For a
// usable one the three values are the same whichever map it is; shiftWait is not touched.
bool VyProcessConfig::ReadMap(std::int32_t nMapIndex) {
    if (!IsUsableMap(nMapIndex)) return false;
    moveWait = 2;
    removeWait = 1;
    idleBlackInterval = 20000;
    return true;
}

// Falling back to the defaults also sets config.mapIndex to -1, so later calls keep giving
// defaults until Setup or Start stores an index again. The board's own mapIndex, which MakeBall
// uses, is a separate copy and stays as it was.
void VyProcessConfig::Reread() {
    if (mapIndex < 0 || !IsUsableMap(mapIndex)) {
        SetDefaults();
        return;
    }
    ReadMap(mapIndex);
}

// ---- life cycle --------------------------------------------------------------------------------

VyBoardProcess::VyBoardProcess() = default;

VyBoardProcess::~VyBoardProcess() = default;

// Drops planned work without applying it, including the operation that a running wait would have
// finished.
void VyBoardProcess::ClearLists() {
    hitlist.Clear();
    removelist.Clear();
    movelist.clear();
    changelist.clear();
    currentOp.reset();
}

// Leaves the board without balls: the grid gets its size and the builder a seed of 0, while the
// real seed and the filling come with Start. An unusable map gives a grid of 0 by 0, on which the
// loops over cells do nothing.
void VyBoardProcess::Setup(std::int32_t nMapIndex, std::int32_t nSlot, std::int32_t nView) {
    config.SlotIdx = nSlot;
    config.RenderIdx = nView;
    config.mapIndex = nMapIndex;
    const bool fUsable = config.ReadMap(nMapIndex);
    const VyMap* pMap = fUsable ? MapOf(nMapIndex) : nullptr;
    grid.Init(nSlot, nView, pMap ? pMap->m_nWidth : 0, pMap ? pMap->m_nHeight : 0);
    mapIndex = nMapIndex;
    builder.Init(nSlot, 0);
    waitTimer.Reset();
    chain = CurrentStatus = NextStatus = 0;
    NextExecute = HitTest;
    ClearLists();
}

// The defaults put slot and view back to -1, so Setup has to run again before the next Start.
void VyBoardProcess::Reset() {
    config.SetDefaults();
    grid.ClearAll();
    builder.Reset();
    waitTimer.Reset();
    chain = CurrentStatus = NextStatus = 0;
    NextExecute = HitTest;
    ClearLists();
}

// Slot and view are taken from config as Setup left them. The grid and the builder must be
// initialised before the fill at the end, which works on both.
void VyBoardProcess::Start(std::int32_t nMapIndex, std::uint16_t nSeed) {
    config.mapIndex = nMapIndex;
    config.ReadMap(nMapIndex);
    mapIndex = nMapIndex;
    const VyMap* pMap = MapOf(nMapIndex);
    grid.Init(config.SlotIdx, config.RenderIdx, pMap ? pMap->m_nWidth : 0, pMap ? pMap->m_nHeight : 0);
    builder.Init(config.SlotIdx, nSeed);
    waitTimer.Reset();
    chain = CurrentStatus = NextStatus = 0;
    NextExecute = HitTest;
    ClearLists();
    VyFillGridFromMap(grid, builder, config.SlotIdx, config.RenderIdx, mapIndex, ItemsOn());
}

// ---- running -----------------------------------------------------------------------------------

void VyBoardProcess::Step(const VyOpRecord* pCandidate) {
    // The candidate is looked at just when no wait is running. During a wait it is ignored and not
    // stored, so the caller has to offer it again.
    CurrentStatus = NextStatus;
    if (waitTimer.IsFinished()) {
        waitTimer.Reset();
        ProcessOp(VyOpRecord::Clone(pCandidate));
        return;
    }
    // The last tick of a wait does the finishing work, and the next operation starts one tick
    // later. With a wait of 2 begun at tick 10, tick 11 merely advances, tick 12 calls Finish and
    // tick 13 calls ProcessOp. The timer still advances here, or the next Step would not find it
    // finished.
    if (waitTimer.GetDuration() - waitTimer.GetElapsed() == 1) {
        NextStatus = Process;
        Finish();
        currentOp.reset();
        waitTimer.Advance(1);
        return;
    }
    NextStatus = Wait;
    waitTimer.Advance(1);
}

// Takes ownership of pOp, which may be null; the cascade then runs on by itself. The operation
// survives the call only if its handler returned kKeepOp and a wait was set, because Finish needs
// its kind later.
void VyBoardProcess::ProcessOp(VyOpRecord* pOp) {
    std::unique_ptr<VyOpRecord> op(pOp);
    waitTimer.Reset();
    int nResult = op ? RunHandler(*op) : 0;
    if (nResult & kKeepOp) {
        currentOp = std::move(op);
    } else {
        op.reset();
    }
    // Handlers without kSkipPhase, and ticks without an operation, let the cascade take its next
    // phase in this same tick. Skipping leaves NextExecute unchanged, so the cascade resumes where
    // it stopped.
    if (!(nResult & kSkipPhase)) PhaseStep();
    // A duration of 0 means that neither the handler nor the phase has anything to wait for, so
    // the plans are applied within this tick.
    if (waitTimer.GetDuration() != 0) {
        waitTimer.Start();
        NextStatus = Wait;
    } else {
        Finish();
        currentOp.reset();
        NextStatus = Process;
    }
}

// The return value combines kSkipPhase and kKeepOp. A kind not listed gives 0, so it is dropped
// and the tick goes on as if no operation had been offered.
int VyBoardProcess::RunHandler(VyOpRecord& op) {
    switch (op.m_nKind) {
    case kiSwapBalls: return OpSwap(op);
    case kiChangeBalls:
    case kiChangeBalls_BlackBall:
    case kiChangeBalls_Fetter:
    case kiChangeBalls_RemoveAllItem:
    case kiChangeBalls_SendBalls:
    case kiChangeBalls_RemoveBalls:
    case kiChangeBalls_HideBalls:
    case kiChangeBalls_Remove1Type:
    case kiChangeBalls_Bomb: return OpChangeBalls(op);
    case kiChangeSeq:
    case kiChangeSeq_Item:
    case kiChangeSeq_Joker: return OpChangeSeq(op);
    case kiShiftLLines: return OpShiftLines(op);
    case kiReverse: return OpReverse(op);
    case kiReset: return OpResetBalls();
    case kiBBPenalty: return OpPushBlackLines(op);
    case kiFinalize:
    case kiGetBoardInfo: SetWait(0); return kSkipPhase | kKeepOp;
    case kiBuildBoard: return OpBuildBoard(op);
    // Holds the cascade still for the number of ticks in the operation; Finish then queues the
    // settled cells for a new hit test.
    case kiBoardProcSkip: SetWait(op.m_nValue); return kSkipPhase | kKeepOp;
    default: return 0;
    }
}

void VyBoardProcess::PhaseStep() {
    // Matches are looked for in queued cells, not on the whole board. Lines through neighbouring
    // hits overlap and report the same cell repeatedly, hence the sort before the count is used.
    if (NextExecute == HitTest) {
        removelist.Clear();
        for (const VyCellPos& c : hitlist.Cells()) HitTestCell(c.x, c.y, removelist);
        SortUnique(removelist);
        hitlist.Clear();
        if (removelist.Count() != 0) {
            AddBlackNeighbours(removelist);
            // A removal waits at least one tick even with a removeWait of 0, so the matched balls
            // stay in removelist for a while before Apply clears them.
            SetWait(config.removeWait > 0 ? config.removeWait : 1);
        }
        NextExecute = Simulation;
    } else {
        // One pass drops balls by a single row, so a long fall takes several rounds of hit test
        // and simulation. If nothing moves no wait is set, and the cells that settled are tested
        // on the next tick.
        if (Simulate(hitlist, movelist)) SetWait(config.moveWait);
        NextExecute = HitTest;
    }
}

void VyBoardProcess::Finish() {
    // No kept operation gives -1 and lands in the default case, which is the normal path of the
    // cascade.
    const int nKind = currentOp ? currentOp->m_nKind : -1;
    switch (nKind) {
    case kiShiftLLines:
    case kiReverse:
    case kiBuildBoard:
    case kiGetBoardInfo:
    case kiBoardProcSkip:
        // These kinds can change or reload much of the board, so the settled flags are rebuilt
        // from the balls and the old hits are replaced by all settled cells. The order matters:
        // the flags must be computed after Apply and before queueing.
        Apply();
        RecomputeSettled();
        hitlist.Clear();
        QueueAllSettled(hitlist);
        break;
    case kiReset:
    case kiApplyItem:
        break;
    case kiBBPenalty:
        // The pending hit cells follow their balls up with the moves of the push (Apply maps
        // every cell that starts a move to its end); shifting them here first as well would move
        // them twice as far as their balls.
        Apply();
        break;
    case kiFinalize:
        // Pending moves, hits and removals are thrown away before Apply, so they never reach the
        // grid. Entries in changelist are still carried out.
        movelist.clear();
        hitlist.Clear();
        removelist.Clear();
        Apply();
        break;
    default:
        Apply();
        break;
    }
}

// Works in a fixed order: removals, then replacements, then moves. Hits are remapped last, so
// cells queued by a replacement also follow a move that starts there.
void VyBoardProcess::Apply() {
    const int nKind = currentOp ? currentOp->m_nKind : -1;
    if (removelist.Count() != 0) {
        for (const VyCellPos& c : removelist.Cells()) {
            if (InBounds(c.x, c.y)) grid.At(c.x, c.y).SetBall(VyBall::Null());
            while (hitlist.Contains(c.x, c.y)) hitlist.Remove(c.x, c.y);
        }
        removelist.Clear();
        // Removals by these three item kinds do not lengthen the chain. IsPlayerRemoval lists the
        // same kinds, and the two must stay in step.
        if (nKind != kiChangeBalls_RemoveBalls && nKind != kiChangeBalls_Remove1Type && nKind != kiChangeBalls_Bomb) {
            ++chain;
        }
    }
    for (VyBallChange& ch : changelist) {
        if (!InBounds(ch.x, ch.y)) continue;
        VyCell& cell = grid.At(ch.x, ch.y);
        if (ch.newBall.IsNull()) {
            cell.SetBall(VyBall::Null());
            continue;
        }
        cell.SetBall(ch.newBall);
        ch.newBall->m_nEffectFlags = kBallNew;
        ch.newBall->SetPosition(cell.px, cell.py);
        hitlist.Push(ch.x, ch.y);
    }
    changelist.clear();
    if (!movelist.empty()) {
        ApplyMoves(movelist);
        // Collected in a second list so that a hit is moved once only. With moves from row 3 to 5
        // and from row 5 to 7, a hit on row 3 ends on 5 and is not carried on to 7. Hits whose
        // ball leaves the board are dropped.
        VyCellList moved;
        for (const VyCellPos& c : hitlist.Cells()) {
            auto it = std::find_if(movelist.begin(), movelist.end(),
                                   [&](const VyBallMove& m) { return m.fromX == c.x && m.fromY == c.y; });
            if (it == movelist.end()) {
                moved.Push(c);
            } else if (InBounds(it->toX, it->toY)) {
                moved.Push(it->toX, it->toY);
            }
        }
        hitlist = moved;
        movelist.clear();
    }
    SortUnique(hitlist);
    // The chain lasts while the board still has gaps and ends once each cell holds a ball again.
    if (IsFull()) chain = 0;
}

// ---- queries -----------------------------------------------------------------------------------

bool VyBoardProcess::IsFull() const {
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            if (grid.At(x, y).ball.IsNull()) return false;
        }
    }
    return true;
}

bool VyBoardProcess::IsAlive() const {
    // Tells whether a move may still be possible. A running wait or an empty cell counts as alive,
    // since the board is still changing.
    if (NextStatus == Wait) return true;
    int counts[8] = {};
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            const VyBall& b = grid.At(x, y).ball;
            if (b.IsNull()) return true;
            // Balls without a colour cannot match. Otherwise one joker, or three balls of one kind
            // below 8, is enough wherever they lie, as OpSwap does not ask for adjacent cells. Two
            // of each kind and no joker gives false.
            if (b->m_nColourMask == 0) continue;
            if (b->m_nKind == kVyJoker) return true;
            if (b->m_nKind < 8 && ++counts[b->m_nKind] >= 3) return true;
        }
    }
    return false;
}

bool VyBoardProcess::IsInMoveList(std::int32_t x, std::int32_t y) const {
    for (const VyBallMove& m : movelist) {
        // Destinations count as well as origins, so a cell about to receive a ball is busy too.
        if ((m.fromX == x && m.fromY == y) || (m.toX == x && m.toY == y)) return true;
    }
    return false;
}

// Row 0 is the bottom. A cell is settled when it and all cells below it hold balls: with balls in
// rows 0, 1 and 3 and a gap in row 2, the flags are 1, 1, 0, 0.
void VyBoardProcess::RecomputeSettled() {
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        bool fSettled = true;
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            VyCell& c = grid.At(x, y);
            if (c.ball.IsNull()) fSettled = false;
            c.settled = fSettled ? 1 : 0;
        }
    }
}

void VyBoardProcess::QueueAllSettled(VyCellList& list) const {
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            if (grid.At(x, y).settled) list.Push(x, y);
        }
    }
}

void VyBoardProcess::CellsOfKinds(const std::vector<std::uint8_t>& kinds, VyCellList& out) const {
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            const VyBall& b = grid.At(x, y).ball;
            // An empty cell is treated as kVyNoKind, so passing that kind also finds the empty
            // cells.
            const std::uint8_t nKind = b.IsNull() ? kVyNoKind : b->m_nKind;
            if (std::find(kinds.begin(), kinds.end(), nKind) != kinds.end()) out.Push(x, y);
        }
    }
}

// The ball must be free and at rest, and its cell must not be waiting for a hit test, a removal or
// a move.
bool VyBoardProcess::CanSelect(std::int32_t x, std::int32_t y) const {
    if (!InBounds(x, y)) return false;
    const VyCell& c = grid.At(x, y);
    return !c.ball.IsNull() && c.ball->m_fFree != 0 && c.settled && !IsInHitList(x, y) && !IsInRemoveList(x, y) &&
           !IsInMoveList(x, y);
}

bool VyBoardProcess::IsPlayerRemoval() const {
    if (removelist.Count() == 0) return false;
    // With no kept operation the removal came from the cascade's own hit test.
    if (!currentOp) return true;
    const int k = currentOp->m_nKind;
    return k != kiChangeBalls_RemoveBalls && k != kiChangeBalls_Remove1Type && k != kiChangeBalls_Bomb;
}

// ---- phases ------------------------------------------------------------------------------------

void VyBoardProcess::HitTestCell(std::int32_t x, std::int32_t y, VyCellList& out) const {
    if (!InBounds(x, y)) return;
    const VyCell& start = grid.At(x, y);
    if (!start.settled || start.ball.IsNull() || start.ball->m_nColourMask == 0) return;
    auto flush = [&out](std::vector<VyCellPos>& run) {
        if (run.size() >= 3) {
            for (const VyCellPos& c : run) out.Push(c);
        }
        run.clear();
    };
    // The whole line through the cell is scanned on each of the three axes, so runs that do not
    // include the start cell are reported as well. The output can hold repeats, which PhaseStep
    // removes.
    for (int axis = 0; axis < 3; ++axis) {
        VyCellList line;
        grid.GetLine(x, y, axis, line);
        std::vector<VyCellPos> run;
        // m is the colour mask the current run still accepts; 0 means no run has begun.
        std::uint32_t m = 0;
        for (const VyCellPos& c : line.Cells()) {
            const VyCell& cell = grid.At(c.x, c.y);
            const bool fBreak = !cell.settled || cell.ball.IsNull() || cell.ball->m_nKind == kVyNoKind ||
                                cell.ball->m_nColourMask == 0;
            if (fBreak) {
                flush(run);
                m = 0;
                continue;
            }
            const std::uint32_t b = cell.ball->m_nColourMask;
            if (m == 0) {
                m = b;
                run.push_back(c);
            } else if (m & b) {
                // A run made of jokers (mask 0xFFFF) has no colour yet and takes that of the first
                // coloured ball. A joker joining a coloured run leaves m alone.
                if (m == 0xFFFF) m = b;
                run.push_back(c);
            } else {
                // A joker at the end of a run also starts the next one. For masks 1, 1, 0xFFFF, 2,
                // 2 the first run is 1, 1, joker; the joker is then carried over and joker, 2, 2
                // makes a second run, so all five balls go.
                const VyCellPos last = run.back();
                const bool fJoker = grid.At(last.x, last.y).ball->m_nColourMask == 0xFFFF;
                flush(run);
                if (fJoker) run.push_back(last);
                run.push_back(c);
                m = b;
            }
        }
        flush(run);
    }
}

void VyBoardProcess::AddBlackNeighbours(VyCellList& list) const {
    // Gathered separately, so the list is not changed while it is being walked and black balls
    // found here do not pull in further black balls. One beside two matched balls is found twice
    // and reduced to one by SortUnique.
    VyCellList black;
    for (const VyCellPos& c : list.Cells()) {
        VyCellList nb;
        grid.GetNeighbours(c.x, c.y, nb);
        for (const VyCellPos& n : nb.Cells()) {
            const VyCell& cell = grid.At(n.x, n.y);
            if (cell.settled && !cell.ball.IsNull() && cell.ball->m_nKind == kVyBlackBall) black.Push(n);
        }
    }
    list.Splice(black);
    SortUnique(list);
}

bool VyBoardProcess::Simulate(VyCellList& hits, std::vector<VyBallMove>& moves) {
    const std::int32_t W = grid.GetWidth(), H = grid.GetHeight();
    for (std::int32_t x = 0; x < W; ++x) {
        // Everything from the first gap or unsettled cell upwards loses its settled flag. A
        // removal in row 2 thus releases row 2 and all rows above it.
        std::int32_t y = 0;
        while (y < H && grid.At(x, y).settled && !grid.At(x, y).ball.IsNull()) ++y;
        for (; y < H; ++y) grid.At(x, y).settled = 0;
    }
    for (std::int32_t x = 0; x < W; ++x) {
        for (std::int32_t y = 0; y < H; ++y) {
            VyCell& cell = grid.At(x, y);
            if (cell.settled || cell.ball.IsNull()) continue;
            // A ball falls only into an empty cell. If the cell below holds a ball that is itself
            // unsettled, this one stays for now, so a stack over a gap comes down ball by ball.
            if (y > 0 && !grid.At(x, y - 1).settled) {
                if (grid.At(x, y - 1).ball.IsNull()) moves.push_back(VyBallMove{x, y, x, y - 1, cell.ball});
            } else {
                // Rows are visited from the bottom, so a ball that settles here supports the one
                // above it in the same pass. Newly settled cells become the hits of the next hit
                // test.
                cell.settled = 1;
                hits.Push(x, y);
            }
        }
        // At most one new ball per column and pass enters, from row H just above the grid. Columns
        // draw from the builder in order of x; another order would give the balls of the sequence
        // to different columns.
        if (H > 0 && grid.At(x, H - 1).ball.IsNull()) {
            VyBall ball;
            builder.NextBall(mapIndex, ball);
            if (!ball.IsNull()) {
                ball->m_nEffectFlags |= kBallNew;
                moves.push_back(VyBallMove{x, H, x, H - 1, ball});
            }
        }
    }
    return !moves.empty();
}

// All origins are emptied before any destination is filled. In one pass, the second half of a swap
// would wipe the ball the first half had just placed. Positions outside the grid are skipped,
// which lets balls enter and leave.
void VyBoardProcess::ApplyMoves(const std::vector<VyBallMove>& moves) {
    for (const VyBallMove& m : moves) {
        if (InBounds(m.fromX, m.fromY)) grid.At(m.fromX, m.fromY).SetBall(VyBall::Null());
    }
    for (const VyBallMove& m : moves) {
        if (!InBounds(m.toX, m.toY)) continue;
        VyCell& cell = grid.At(m.toX, m.toY);
        cell.SetBall(m.ball);
        if (!m.ball.IsNull()) m.ball->SetPosition(cell.px, cell.py);
    }
}

// ---- process handlers --------------------------------------------------------------------------

std::int32_t VyBoardProcess::StyleOfSlot(std::int32_t nSlot, int nKind) const {
    // -1 stands for no slot style, both for kinds from 12 up and when there is no room
    // information.
    if (nKind >= 12) return -1;
    const VyRoomInfo* pRoom = VyRoomInfo::Instance();
    return pRoom ? pRoom->BallStyleOfSlot(nSlot, nKind) : -1;
}

VyBall VyBoardProcess::MakeBall(std::uint16_t wCode, std::int32_t nStyle) {
    VyBall ball;
    builder.BuildBall(mapIndex, nStyle, ball, static_cast<std::uint8_t>(grid.GetWidth()), wCode);
    return ball;
}

// Accepts a null ball, so callers may pass on what MakeBall returned without testing it first.
void VyBoardProcess::ApplyLooks(VyBall& ball, const VyBallRecord& rec) {
    if (ball.IsNull()) return;
    ball->m_fFree = rec.fFree;
    ball->SetCovered(rec.fCovered != 0);
    ball->SetLookOverride(rec.fLookOverride != 0, kLookOverrideStyle);
}

int VyBoardProcess::OpSwap(const VyOpRecord& op) {
    // A cell is refused if it is busy or if any cell from the bottom up to it is empty or
    // unsettled, because such a ball may be about to fall. The swap is dropped if either cell
    // fails.
    auto refused = [this](std::int32_t x, std::int32_t y) {
        if (!InBounds(x, y) || IsInHitList(x, y) || IsInRemoveList(x, y) || IsInMoveList(x, y)) return true;
        for (std::int32_t j = 0; j <= y; ++j) {
            const VyCell& c = grid.At(x, j);
            if (!c.settled || c.ball.IsNull()) return true;
        }
        return false;
    };
    if (refused(op.m_nX1, op.m_nY1) || refused(op.m_nX2, op.m_nY2)) return 0;
    // Both balls are stored in their moves now, before the grid changes. The result lacks
    // kSkipPhase, so the cascade phase of this tick still runs.
    movelist.push_back(VyBallMove{op.m_nX1, op.m_nY1, op.m_nX2, op.m_nY2, grid.At(op.m_nX1, op.m_nY1).ball});
    movelist.push_back(VyBallMove{op.m_nX2, op.m_nY2, op.m_nX1, op.m_nY1, grid.At(op.m_nX2, op.m_nY2).ball});
    hitlist.Push(op.m_nX1, op.m_nY1);
    hitlist.Push(op.m_nX2, op.m_nY2);
    SetWait(config.moveWait);
    return kKeepOp;
}

int VyBoardProcess::OpChangeBalls(const VyOpRecord& op) {
    for (const VyBallRecord& rec : op.m_Balls) {
        if (!InBounds(rec.x, rec.y)) continue;
        VyCell& cell = grid.At(rec.x, rec.y);
        // The high byte of a code is the kind: 0x03FF has kind 3.
        const std::uint8_t nKind = static_cast<std::uint8_t>(rec.nCode >> 8);
        if (nKind != kVyNoKind) {
            std::int32_t nStyle;
            // Owner 255 keeps the style of the ball being replaced, or 0 for an empty cell; other
            // owners give the style of their slot.
            if (rec.nOwner == 255) {
                nStyle = cell.ball.IsNull() ? 0 : cell.ball->m_nStyle;
            } else {
                nStyle = StyleOfSlot(rec.nOwner, nKind);
            }
            VyBall ball = MakeBall(rec.nCode, nStyle);
            if (!ball.IsNull()) {
                ApplyLooks(ball, rec);
                changelist.push_back(VyBallChange{cell.ball, ball, rec.x, rec.y});
            }
        } else if (!cell.ball.IsNull()) {
            // A record with no kind asks for removal, and an already empty cell is left out so
            // that it causes neither a wait nor a chain step.
            removelist.Push(rec.x, rec.y);
        }
    }
    SetWait(removelist.Count() != 0 || !changelist.empty() ? config.removeWait : 0);
    return kSkipPhase | kKeepOp;
}

int VyBoardProcess::OpChangeSeq(const VyOpRecord& op) {
    // The codes go to the builder for later refills and nothing on the board changes, so no wait
    // is needed and the cascade phase runs in this tick.
    for (std::uint16_t c : op.m_Codes) builder.PushSequence(c);
    return 0;
}

int VyBoardProcess::OpShiftLines(const VyOpRecord& op) {
    const std::int32_t W = grid.GetWidth(), H = grid.GetHeight();
    const std::int32_t nDir = op.m_nDirection;
    // Directions 0 and 1 move no balls; they just take the time of a shift.
    if (nDir == 0 || nDir == 1) {
        SetWait(config.shiftWait);
        return kSkipPhase | kKeepOp;
    }
    if (nDir != 2 && nDir != 3) return 0;
    // More lines than the board is high change nothing more: every ball leaves either way.
    const std::int32_t n2 = 2 * std::clamp(op.m_nLines, 0, H);
    // B(x, j), j = 0 .. 2n-1: the incoming balls.
    std::map<std::pair<std::int32_t, std::int32_t>, VyBall> block;
    // A line is two cell rows. With a height of 12 and 2 lines n2 is 4, so the incoming balls land
    // in rows 0 to 3 for direction 2 and in rows 8 to 11 for direction 3. A record for row 9 is
    // then j = 1.
    const std::int32_t nBase = nDir == 2 ? 0 : H - n2;  // the cell row that B(x, 0) stands for
    if (!op.m_fFlag) {
        for (const VyBallRecord& rec : op.m_Balls) {
            const std::uint8_t nKind = static_cast<std::uint8_t>(rec.nCode >> 8);
            const std::int32_t j = rec.y - nBase;
            if (nKind == kVyNoKind || rec.x < 0 || rec.x >= W || j < 0 || j >= n2) continue;
            VyBall ball = MakeBall(rec.nCode, StyleOfSlot(rec.nOwner, nKind));
            ApplyLooks(ball, rec);
            if (!ball.IsNull()) block[{rec.x, j}] = ball;
        }
    } else {
        for (std::int32_t x = 0; x < W; ++x) {
            for (std::int32_t j = 0; j < n2; ++j) {
                // With the flag set, the rows pushed out on one side come back in on the other.
                // The bounds test is needed because n2 can reach twice the height.
                const std::int32_t y = nDir == 2 ? H - n2 + j : j;
                if (!InBounds(x, y)) continue;
                const VyBall& src = grid.At(x, y).ball;
                if (src.IsNull() || src->m_nKind == kVyNoKind) continue;
                // A new ball is built because the original already has its own move off the board.
                VyBall ball = MakeBall(src->GetCode(), src->m_nStyle);
                if (ball.IsNull()) continue;
                ball->m_fFree = src->m_fFree;
                ball->SetCovered(src->m_fCovered != 0);
                ball->SetLookOverride(src->m_fLookOverride != 0, kLookOverrideStyle);
                block[{x, j}] = ball;
            }
        }
    }
    auto cellBall = [this](std::int32_t x, std::int32_t y) { return InBounds(x, y) ? grid.At(x, y).ball : VyBall(); };
    if (nDir == 2) {
        // Direction 2 pushes the board up by n2 rows. The incoming balls start below row 0: with
        // n2 = 4, j = 1 starts at row -3 and lands on row 1. A position without an incoming ball
        // stays empty.
        for (std::int32_t y = H - 1; y >= -n2; --y) {
            for (std::int32_t x = 0; x < W; ++x) {
                if (y >= 0) {
                    movelist.push_back(VyBallMove{x, y, x, y + n2, cellBall(x, y)});
                } else if (auto it = block.find({x, y + n2}); it != block.end()) {
                    it->second->m_nEffectFlags = kBallNew;
                    movelist.push_back(VyBallMove{x, y, x, y + n2, it->second});
                }
            }
        }
    } else {
        // Direction 3 is the mirror case: incoming balls start at row H + j and come down by n2
        // rows.
        for (std::int32_t y = H - 1 + n2; y >= 0; --y) {
            for (std::int32_t x = 0; x < W; ++x) {
                if (y < H) {
                    movelist.push_back(VyBallMove{x, y, x, y - n2, cellBall(x, y)});
                } else if (auto it = block.find({x, y - H}); it != block.end()) {
                    it->second->m_nEffectFlags = kBallNew;
                    movelist.push_back(VyBallMove{x, y, x, y - n2, it->second});
                }
            }
        }
    }
    SetWait(config.shiftWait);
    return kSkipPhase | kKeepOp;
}

int VyBoardProcess::OpReverse(const VyOpRecord& op) {
    const std::int32_t W = grid.GetWidth(), H = grid.GetHeight();
    if (op.m_nMode < 0 || op.m_nMode > 2) return 0;
    for (std::int32_t x = 0; x < W; ++x) {
        for (std::int32_t y = 0; y < H; ++y) {
            std::int32_t mx = x, my;
            switch (op.m_nMode) {
            // Mode 0 swaps even rows with even and odd with odd on a grid of even height: with 12
            // rows, 0 pairs with 10 and 1 with 11. Mode 1 pairs 0 with 11, and mode 2 mirrors the
            // columns as well.
            case 0: my = (y % 2 == 0) ? H - 2 - y : H - y; break;
            case 1: my = H - 1 - y; break;
            default: mx = W - 1 - x; my = H - 1 - y; break;
            }
            // On a grid of odd height mode 0 has no mirror for one half-row: it stays.
            if (!InBounds(mx, my)) continue;
            // Both balls are read while the grid is still unchanged, so the mirror never picks up
            // a ball that has already been moved.
            changelist.push_back(VyBallChange{grid.At(x, y).ball, grid.At(mx, my).ball, x, y});
        }
    }
    SetWait(config.removeWait);
    return kSkipPhase | kKeepOp;
}

int VyBoardProcess::OpResetBalls() {
    const VyMap* pMap = MapOf(mapIndex);
    const bool fItems = ItemsOn();
    for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
        for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
            // Without a map the code is 0xFFFF, whose kind yields no ball, so the change empties
            // the cell.
            std::uint16_t wCode = pMap ? pMap->GetCell(x, y) : 0xFFFF;
            // Filling the low byte drops the item and keeps the kind: 0x0312 becomes 0x03FF.
            if (!fItems) wCode |= 0xFF;
            VyBall ball = MakeBall(wCode, StyleOfSlot(config.SlotIdx, wCode >> 8));
            changelist.push_back(VyBallChange{grid.At(x, y).ball, ball, x, y});
        }
    }
    SetWait(config.removeWait);
    return kSkipPhase | kKeepOp;
}

int VyBoardProcess::OpPushBlackLines(const VyOpRecord& op) {
    const std::int32_t W = grid.GetWidth(), H = grid.GetHeight();
    // A count from a map or a packet: more lines than the board is high fill it with black all
    // the same, and a negative count pushes nothing.
    const std::int32_t n2 = 2 * std::clamp(op.m_nCount, 0, H);
    // A count of 1 lifts the board by two rows: row 0 goes to row 2, and black balls from rows -2
    // and -1 land on 0 and 1. Balls lifted past the top leave the board.
    for (std::int32_t y = H - 1; y >= -n2; --y) {
        for (std::int32_t x = 0; x < W; ++x) {
            if (y >= 0) {
                movelist.push_back(VyBallMove{x, y, x, y + n2, grid.At(x, y).ball});
                continue;
            }
            VyBall ball = MakeBall(0x08FF, StyleOfSlot(config.SlotIdx, kVyBlackBall));
            if (ball.IsNull()) continue;
            ball->m_nEffectFlags = kBallNew;
            movelist.push_back(VyBallMove{x, y, x, y + n2, ball});
        }
    }
    SetWait(config.shiftWait);
    return kSkipPhase | kKeepOp;
}

int VyBoardProcess::OpBuildBoard(const VyOpRecord& op) {
    // Reread must come first, as it may reset the slot and view used by the next two calls. The
    // size comes from the operation, not from the map.
    config.Reread();
    grid.Init(config.SlotIdx, config.RenderIdx, op.m_nWidth, op.m_nHeight);
    // Restores the seed, the position in the sequence and the queued codes, so that refills
    // continue from the reported point.
    builder.Restore(config.SlotIdx, static_cast<std::uint16_t>(op.m_nSeed), op.m_nSeedPos, op.m_Codes);
    chain = CurrentStatus = NextStatus = 0;
    NextExecute = op.m_nNextExecute == Simulation ? Simulation : HitTest;
    hitlist.Clear();
    removelist.Clear();
    movelist.clear();
    for (const VyBallRecord& rec : op.m_Balls) {
        if (!InBounds(rec.x, rec.y)) continue;
        VyCell& cell = grid.At(rec.x, rec.y);
        const std::uint8_t nKind = static_cast<std::uint8_t>(rec.nCode >> 8);
        if (nKind == kVyNoKind) {
            cell.SetBall(VyBall::Null());
            continue;
        }
        // Owner 255 means style -1 here, unlike in OpChangeBalls, since the new grid has no
        // earlier ball to take a style from.
        VyBall ball = MakeBall(rec.nCode, rec.nOwner == 255 ? -1 : StyleOfSlot(rec.nOwner, nKind));
        if (ball.IsNull()) continue;
        ApplyLooks(ball, rec);
        ball->m_nEffectFlags = kBallNew;
        cell.SetBall(ball);
        ball->SetPosition(cell.px, cell.py);
    }
    // No wait, so Finish runs in the same tick, computes the settled flags for the balls placed
    // above and queues those cells for the hit test.
    SetWait(0);
    return kSkipPhase | kKeepOp;
}
