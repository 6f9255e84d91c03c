// The rules engine of one player board: it applies board operations one at a time and, between
// them, runs the cascade (hit test, removal, fall, refill) with a wait in board ticks after every
// step. It uses no clock and no randomness: the same starting board, ball seed and operations at
// the same ticks give the same boards on every client.
#pragma once

#include "VyBallBuilder.h"
#include "VyHexGrid.h"
#include "VyOpRecord.h"
#include "VyTickTimer.h"

#include <cstdint>
#include <memory>
#include <vector>

struct VyProcessConfig {
    void SetDefaults();
    // Reads the map's values when the map is usable; true when it was.
    bool ReadMap(std::int32_t nMapIndex);
    // Defaults (slot and view too) when the map is not usable, else the map's values again.
    void Reread();
    static bool IsUsableMap(std::int32_t nMapIndex);

    std::int32_t SlotIdx = -1;
    std::int32_t RenderIdx = -1;
    std::int32_t moveWait = 0;
    std::int32_t removeWait = 0;
    std::int32_t idleBlackInterval = 660;
    std::int32_t shiftWait = 7;
    std::int32_t mapIndex = -1;
};

class VyBoardProcess {
public:
    enum Status : std::int32_t { Process = 0, Wait = 1 };
    enum Execute : std::int32_t { HitTest = 1, Simulation = 2 };
    // Result flags of a process handler.
    enum : int { kSkipPhase = 1, kKeepOp = 2 };

    VyBoardProcess();
    ~VyBoardProcess();
    VyBoardProcess(const VyBoardProcess&) = delete;
    VyBoardProcess& operator=(const VyBoardProcess&) = delete;

    void Setup(std::int32_t nMapIndex, std::int32_t nSlot, std::int32_t nView);
    void Reset();
    void Start(std::int32_t nMapIndex, std::uint16_t nSeed);

    // One board tick with the operation the board offers (or null); works on a clone.
    void Step(const VyOpRecord* pCandidate);
    void ProcessOp(VyOpRecord* pOp);
    void Finish();
    void Apply();

    bool InBounds(std::int32_t x, std::int32_t y) const {
        return x >= 0 && y >= 0 && x < grid.GetWidth() && y < grid.GetHeight();
    }
    bool IsFull() const;
    bool IsAlive() const;
    bool IsInHitList(std::int32_t x, std::int32_t y) const { return hitlist.Contains(x, y); }
    bool IsInRemoveList(std::int32_t x, std::int32_t y) const { return removelist.Contains(x, y); }
    bool IsInMoveList(std::int32_t x, std::int32_t y) const;
    void RecomputeSettled();
    void QueueAllSettled(VyCellList& list) const;
    void CellsOfKinds(const std::vector<std::uint8_t>& kinds, VyCellList& out) const;
    void HitTestCell(std::int32_t x, std::int32_t y, VyCellList& out) const;
    bool Simulate(VyCellList& hits, std::vector<VyBallMove>& moves);
    void AddBlackNeighbours(VyCellList& list) const;
    void ApplyMoves(const std::vector<VyBallMove>& moves);

    // May the local player pick the cell?
    bool CanSelect(std::int32_t x, std::int32_t y) const;
    // Is the removal in `removelist` the player's own (not an item's)?
    bool IsPlayerRemoval() const;
    // The wait duration the current step set.
    std::int32_t GetWaitDuration() const { return waitTimer.GetDuration(); }

    VyProcessConfig config;
    VyCellGrid grid;
    VyBallBuilder builder;
    VyTickTimer waitTimer;
    std::int32_t chain = 0;
    std::int32_t CurrentStatus = 0;
    std::int32_t NextStatus = Process;
    std::int32_t NextExecute = HitTest;
    VyCellList hitlist;
    VyCellList removelist;
    std::vector<VyBallMove> movelist;
    std::vector<VyBallChange> changelist;
    std::unique_ptr<VyOpRecord> currentOp;
    std::int32_t mapIndex = -1;

private:
    void ClearLists();
    void SetWait(std::int32_t nTicks) { waitTimer.SetDuration(nTicks); }
    void PhaseStep();
    int RunHandler(VyOpRecord& op);
    // The process handlers.
    int OpSwap(const VyOpRecord& op);
    int OpChangeBalls(const VyOpRecord& op);
    int OpChangeSeq(const VyOpRecord& op);
    int OpShiftLines(const VyOpRecord& op);
    int OpReverse(const VyOpRecord& op);
    int OpResetBalls();
    int OpPushBlackLines(const VyOpRecord& op);
    int OpBuildBoard(const VyOpRecord& op);
    // A ball from a code in a style, with the board's width as variant; null for kind 255.
    VyBall MakeBall(std::uint16_t wCode, std::int32_t nStyle);
    static void ApplyLooks(VyBall& ball, const VyBallRecord& rec);
    std::int32_t StyleOfSlot(std::int32_t nSlot, int nKind) const;
};
