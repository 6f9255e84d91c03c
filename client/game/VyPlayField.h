// One player's board: the grid of one room slot with its process, operation queue, items and
// timers. The boards of the local players and the copies of the other players' boards are the
// same class; a local board runs its own operations at once and reports them with their tick,
// a copy runs what it receives at exactly those ticks, and only through ticks released to it.
#pragma once

#include "CImageLib.h"
#include "VyBoardProcess.h"
#include "VyEffect.h"
#include "VyItemDrop.h"
#include "VyItemHolder.h"
#include "VyOpRecord.h"
#include "VySlotDeco.h"
#include "VyTickTimer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class CDataI16;
class CGraph;
class CReceivedPacketBase;
struct VyLayoutSlot;
class CSendPacket;
class CSendPacketBase;
class VyRandom;
struct VyGameLink;
class VyMap;

// The 5-byte tick message a local board sends its peers: slot, first and last tick (big-endian).
struct VyTickMessage {
    static constexpr std::size_t kSize = 5;
    std::uint8_t nSlot = 0;
    std::uint16_t nFirst = 0;
    std::uint16_t nLast = 0;

    void Encode(std::uint8_t (&out)[kSize]) const;
    // A message of 5 bytes whose slot is the slot of the peer link it came over; anything else is
    // refused with a trace line (a tick report is accepted only from the sender's own slot).
    static bool Decode(const std::uint8_t* p, std::size_t n, std::int32_t nSenderSlot, VyTickMessage& out);
};

class VyPlayField : public VyItemBoard {
public:
    static constexpr int kSlots = 6;
    static constexpr std::size_t kMaxItems = 7;
    static constexpr std::int32_t kStartCountdown = 90;

    enum State : std::int32_t { kIdle = 0, kInMatch = 1, kAlone = 2, kFinished = 3 };

    using Handler = void (VyPlayField::*)(VyOpRecord*& pOp);
    struct OpHandlers {
        Handler prepare = nullptr;
        Handler apply = nullptr;
        Handler report = nullptr;
    };

    VyPlayField();
    // The state of the board's slot decoration (the room draws another slot's index mark by it).
    std::int32_t GetSlotDecoState() const { return m_SlotDeco.m_nState; }
    ~VyPlayField() override;
    VyPlayField(const VyPlayField&) = delete;
    VyPlayField& operator=(const VyPlayField&) = delete;

    // What the host gives a board: where its packets, tick messages and sounds go (null: the
    // process's link), whether it counts as local (-1: ask the room), and its generator of
    // decisions (null: the process's).
    void SetLink(VyGameLink* pLink) { m_pLink = pLink; }
    void SetLocalOverride(int nLocal) { m_nLocalOverride = nLocal; }
    void SetRandom(VyRandom* pRandom) { m_pRandom = pRandom; }
    // Called after every board step (a headless host compares or records boards with it).
    void SetStepObserver(std::function<void(const VyPlayField&)> fn) { m_onStep = std::move(fn); }

    void Setup(std::int32_t nMapIndex, std::int32_t nSlot, std::int32_t nViewIndex);
    void Resetup();
    void Reset();
    void StartInMatch(std::int32_t nMapIndex, std::uint16_t nSeed);
    void StartAlone(std::int32_t nMapIndex, std::uint16_t nSeed);
    void Start(std::int32_t nMapIndex, std::uint16_t nSeed);
    void Finish();
    void Update(std::int32_t nTicks);
    void Step();

    void QueueGetBoardInfo(std::int32_t nRequestId);
    void QueueOperation(VyOpRecord* pRecord) override;
    bool IsLocalBoard() const override;
    std::int32_t PopItem();
    std::int32_t UseItem(std::int32_t nTargetSlot);
    // The player of slot `nUser` used item `nIndex` of the map's list on slot `nTarget`.
    void ItemUsed(std::int32_t nUser, std::int32_t nIndex, std::int32_t nTarget);
    void SelectCell(std::int32_t x, std::int32_t y);
    void Draw();

    // Decoders: the body of a server board packet after its slot byte.
    void DecodePacket(std::uint8_t nType, CReceivedPacketBase& pkt);
    void DecodeBuildBoard(CReceivedPacketBase& pkt);
    void QueueProcSkip(std::uint16_t nTick, std::int32_t nValue);
    // Server 103 and 104 bodies after the slot byte.
    void ReadPendingBlack(CReceivedPacketBase& pkt);
    void AddPendingBlack(CReceivedPacketBase& pkt);
    // The owner's tick message (ticks as they travel).
    void OnTickRange(std::uint16_t nFirst, std::uint16_t nLast);

    // Outgoing messages.
    bool ReportOp(VyOpRecord*& pOp);
    void ReportPendingBlack();
    void SendAttack(const std::int32_t (&anAttack)[kSlots]);
    void ReportStuck();
    void ReportRemoval(std::int32_t n, std::int32_t nChain);
    void SendItemUse(std::int32_t nTarget, std::int32_t nItem);
    void SendTickRange(std::int32_t nFirst, std::int32_t nLast);

    // Judgement of the player's own removal.
    void JudgeAttack(const std::vector<VyCellPos>& S, std::int32_t nChain);
    void JudgeScore(const std::vector<VyCellPos>& S, std::int32_t nChain);
    bool IsSameTeam(std::int32_t nSlot) const;
    bool CloseRows();
    // The judgement picture ("Good", "Cool", "Great") or the combo counter over the removed balls.
    void SpawnJudgeEffect(const std::vector<VyCellPos>& S, std::int32_t nChain);
    // The player's own removal (the process's removelist and chain): judgement, statistics, the
    // removed balls' items, the item drop and the hit sound.
    void HitBookkeeping();
    // The slot decoration's state after a playing step: results, closing, hit flashes, danger.
    void UpdateDecoState();

    // Side-panel drawing.
    void DrawItems(CGraph& graph);
    void DrawItemText(CGraph& graph);
    void DrawPendingList(CGraph& graph);
    void DrawScore(CGraph& graph);
    void DrawMaxCombo(CGraph& graph);
    void DrawMoney(CGraph& graph);
    void DrawUserName(CGraph& graph);

    // The board body of packet 84 (state, phase, tick, next phase, cells, seed, position,
    // sequence) written with the packet's field writers.
    void WriteBoardBody(CSendPacketBase& packet) const;
    // The same body in plain big-endian bytes: what every copy of this board must agree on.
    std::vector<std::uint8_t> Dump() const;

    std::int32_t CurrentTick() const { return m_TickCounter.GetElapsed(); }
    const VyMap* GetMap() const { return m_pMap; }
    VyScoreStats& CurrentStats() { return m_Stats[m_nState == kAlone ? 1 : 0]; }
    VyRandom& Random() const;
    VyGameLink& Link() const;

    std::int32_t m_nSlot = -1;
    std::int32_t m_nViewIndex = -1;
    std::int32_t m_nMapIndex = -1;
    const VyMap* m_pMap = nullptr;
    std::int32_t m_nState = kIdle;
    std::int32_t m_nPhase = -1;
    VyBoardProcess m_Process;
    std::deque<std::uint8_t> m_ItemQueue;
    std::uint8_t m_abPendingBlack[kSlots] = {};
    VyTickTimer m_PhaseTimer;
    VyTickTimer m_IdleBlackTimer;
    VyTickTimer m_TickCounter;
    std::vector<VyCellPos> m_Selection;
    std::deque<std::unique_ptr<VyOpRecord>> m_OpQueue;
    VySlotDeco m_SlotDeco;
    std::uint8_t m_fAcceptSwap = 0;
    std::uint8_t m_fIdleBlack = 0;
    std::uint8_t m_fPenalty = 0;
    std::uint8_t m_fDrawGrid = 0;
    std::int32_t m_nClosingTicks = 0;
    std::int32_t m_nClosedRows = 1;
    VyPenaltySchedule m_Penalty;
    std::uint8_t m_fAlarmArmed = 1;
    OpHandlers m_aOpHandlers[kVyOpKindCount];
    VyTickSet m_ReleasedTicks;
    std::int32_t m_nUdpFirst = 0;
    std::int32_t m_nUdpLast = 0;
    VyScoreStats m_Stats[2];
    std::unique_ptr<VyItemHolder> m_pItems;
    std::unique_ptr<VyItemDrop> m_pItemDrop;
    std::unique_ptr<VyDelayedOpList> m_pDelayedOps;
    // Drawn under the balls (moves, selections, changes, black balls appearing) and over them
    // (hits, flashes, judgements). Purely for show: nothing in them feeds back into the board.
    std::unique_ptr<VyEffectList> m_pEffectsBack;
    std::unique_ptr<VyEffectList> m_pEffectsFront;
    // The board's pictures, held in the image library while the board keeps them.
    CImageRef m_pEtcImg;
    CImageRef m_pCurtain;
    CImageRef m_pBBList;
    CImageRef m_pContextCursor;
    CImageRef m_pBBListNumber;
    CImageRef m_pStateNumber;
    CImageRef m_pItemImage;
    CImageRef m_pItem50;
    CImageRef m_pNoItemSlot;
    CImageRef m_pMoneyN;
    CImageRef m_pMoneyS;
    CImageRef m_pBombSlot;

private:
    void ClearQueue() { m_OpQueue.clear(); }
    void StepOnce();
    void LoadImages();
    const VyLayoutSlot* LayoutRecord() const;
    bool MapAllowsItems() const;
    void DrawStat(CGraph& graph, int nBox, std::int32_t nValue);
    void PlaySound(int nSound) const;
    int Send(CSendPacket& packet) const;
    // The front operation when the queue discipline lets it run now, else null.
    VyOpRecord* TakeOp();
    // Switches the board controllers of the local player who owns this slot, if any.
    void SwitchControllers(bool fOn);
    void PlayingStep(bool& fReported);
    void AfterStep(VyOpRecord* pOp);
    void SpawnSlotEffect();
    // The screen position of a cell, also of a cell one row off the grid; false when it has none.
    bool CellPixel(std::int32_t x, std::int32_t y, VyPoint& out) const;
    void SpawnSelectEffect(std::int32_t x, std::int32_t y);
    void DrawContextCursor(CGraph& graph);
    void RunPenalty();
    void RunIdleBlack();
    void TickReport(bool fReported);
    void ReleaseTicks(std::int32_t nFirst, std::int32_t nLast);
    std::int32_t CountBlackCells() const;
    std::int32_t RoomSlotState() const;
    std::uint8_t CellIndex(std::int32_t x, std::int32_t y) const {
        return static_cast<std::uint8_t>(x * m_Process.grid.GetHeight() + y);
    }
    bool CellOfIndex(std::int32_t nIndex, VyCellPos& out) const;
    VyBallRecord Snapshot(std::int32_t x, std::int32_t y, std::uint8_t nOwner) const;
    // The kiApplyItem at the front of the queue, when there is one.
    VyOpRecord* FrontApplyItem() const;
    std::int32_t ItemLevel(std::int32_t nCode) const;
    // Starts a report packet: type, slot, current tick.
    void BeginReport(CSendPacket& packet, std::uint32_t nType) const;

    // Handlers of the table.
    void PrepareBlackBalls(VyOpRecord*& pOp);
    void PrepareApplyItem(VyOpRecord*& pOp);
    void PrepareHideBalls(VyOpRecord*& pOp);
    void ApplySwap(VyOpRecord*& pOp);
    void ApplyBlackBalls(VyOpRecord*& pOp);
    void ApplyBomb(VyOpRecord*& pOp);
    void ApplyFinalize(VyOpRecord*& pOp);
    void ApplyItem(VyOpRecord*& pOp);
    void ApplySound(VyOpRecord*& pOp);
    void Empty(VyOpRecord*&) {}
    void ReportSwap(VyOpRecord*& pOp);
    void ReportOwnedBalls(const VyOpRecord& op, std::uint32_t nType);
    void ReportBlackBalls(VyOpRecord*& pOp);
    void ReportBalls(VyOpRecord*& pOp);
    void ReportCells(VyOpRecord*& pOp);
    void ReportPlain(VyOpRecord*& pOp);
    void ReportBBPenalty(VyOpRecord*& pOp);
    void ReportChangeSeqItem(VyOpRecord*& pOp);
    void ReportChangeSeqJoker(VyOpRecord*& pOp);
    void ReportShiftLines(VyOpRecord*& pOp);
    void ReportReverse(VyOpRecord*& pOp);
    void ReportApplyItem(VyOpRecord*& pOp);
    void ReportFetter(VyOpRecord*& pOp);
    void ReportRemoveOneColour(VyOpRecord*& pOp);
    void ReportBomb(VyOpRecord*& pOp);
    void ReportBoardInfo(VyOpRecord*& pOp);

    // The record Prepare put in place of the front operation, owned here until the step ends.
    std::unique_ptr<VyOpRecord> m_pReplacement;
    VyGameLink* m_pLink = nullptr;
    int m_nLocalOverride = -1;
    VyRandom* m_pRandom = nullptr;
    std::function<void(const VyPlayField&)> m_onStep;
};
