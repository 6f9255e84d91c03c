/*
 * Runs the boards of one game room, one board per slot in m_aBoards, with m_afActive marking the
 * slots that are updated and drawn. Server packets enter through OnPacket and are passed by slot
 * number to the boards. m_nMatchState moves from waiting to playing in StartRound, to showing the
 * result in OnRoundResult, and back to waiting in ShowWaitingBoards or Stop. Each frame Update
 * takes local input first and then advances boards, effects, result and glyphs, after which Draw
 * paints them in layers. A slot must be activated before either of the two reaches its board.
 */
#include "VyPlayManager.h"

#include "CGraph.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "Common/Utility.h"
#include "client/foundation/input/MI2Input.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyMapPreview.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "plat/clock.h"
#include "plat/debug.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint32_t kPktRoundResultAck = 94;
constexpr int kSndWin = 9;
constexpr int kSndLose = 10;
constexpr std::int32_t kOrderItemFlight = 6;
constexpr std::int32_t kOrderCounter = 7;

// May be null. Callers then fall back to map 0 or view -1, or leave without acting.
VyRoomInfo* Room() { return VyRoomInfo::Instance(); }

void PlaySound(int n) {
    VyGameLink& link = GetVyGameLink();
    // The link's callbacks are optional, so an unset one means silence rather than a call through
    // an empty function.
    if (link.PlaySound) link.PlaySound(n);
}

void SetPreviewVisible(std::uint8_t f) {
    if (VyMapPreview* p = VyMapPreview::Instance()) p->m_fVisible = f;
}

bool InState(const VyPlayField& b, std::int32_t a, std::int32_t c) { return b.m_nState == a || b.m_nState == c; }

}  // namespace

VyPlayManager::VyPlayManager() = default;
VyPlayManager::~VyPlayManager() = default;

// One clock serves the key polling and both the reading and the updating of the round result, so
// their times can be compared. Setting m_fnNow replaces the platform tick count for all of them at
// once.
std::uint32_t VyPlayManager::Now() const { return m_fnNow ? m_fnNow() : plat::TickCount(); }

// Takes the leading slot byte that board packets share. At the end of the packet it returns false
// and leaves nSlot unwritten; for a number out of range the byte is already consumed and nSlot
// holds the refused value. Callers may index m_aBoards only after a true return.
bool VyPlayManager::ReadSlot(CReceivedPacketBase& pkt, std::int32_t& nSlot) {
    if (pkt.GetPosition() >= pkt.GetLength()) return false;
    nSlot = pkt.ReadByte();
    if (!IsSlot(nSlot)) {
        TraceError("board packet for slot %d refused", nSlot);
        return false;
    }
    return true;
}

// Gives -1 when there is no room. SpawnUsingItemEffect relies on this and drops negative views
// before it indexes the layout.
std::int32_t VyPlayManager::ViewOf(std::int32_t nSlot) const {
    VyRoomInfo* pRoom = Room();
    return pRoom ? pRoom->ViewIndexOfSlot(nSlot) : -1;
}

// ---- packets -----------------------------------------------------------------------------------

bool VyPlayManager::OnPacket(std::uint8_t nType, CReceivedPacketBase& pkt) {
    // True means the type belongs to this class, not that its content was accepted: a packet
    // refused for a bad slot still counts as handled. The default branch takes 112 to 124 as board
    // operations, while 125 and 126 have cases of their own above.
    switch (nType) {
    case 93: OnBuildBoards(pkt); return true;
    case 94: OnProcSkipList(pkt); return true;
    case 97: OnBonusScore(pkt); return true;
    case 101:
    case 106: OnIgnoredBoardPacket(pkt); return true;
    case 103: OnPendingBlack(pkt); return true;
    case 104: OnPendingBlackAdd(pkt); return true;
    case 111: OnItemUsed(pkt); return true;
    case 125: OnBoardInfoRequest(pkt); return true;
    case 126: OnRoundResult(pkt); return true;
    case 100:
    case 102:
    case 107:
    case 108: OnBoardOperation(nType, pkt); return true;
    default:
        if (nType >= 112 && nType <= 124) {
            OnBoardOperation(nType, pkt);
            return true;
        }
        return false;
    }
}

void VyPlayManager::OnBoardOperation(std::uint8_t nType, CReceivedPacketBase& pkt) {
    std::int32_t nSlot;
    if (!ReadSlot(pkt, nSlot)) return;
    // The type goes along because one decoder in the board serves all these operations; only the
    // slot byte has been consumed by now.
    m_aBoards[nSlot].DecodePacket(nType, pkt);
}

void VyPlayManager::OnIgnoredBoardPacket(CReceivedPacketBase& pkt) {
    std::int32_t nSlot;
    // Nothing is done with the slot, but a bad one is still traced by ReadSlot.
    ReadSlot(pkt, nSlot);
}

void VyPlayManager::OnPendingBlack(CReceivedPacketBase& pkt) {
    std::int32_t nSlot;
    if (ReadSlot(pkt, nSlot)) m_aBoards[nSlot].ReadPendingBlack(pkt);
}

void VyPlayManager::OnPendingBlackAdd(CReceivedPacketBase& pkt) {
    std::int32_t nSlot;
    if (ReadSlot(pkt, nSlot)) m_aBoards[nSlot].AddPendingBlack(pkt);
}

void VyPlayManager::OnBuildBoards(CReceivedPacketBase& pkt) {
    VyRoomInfo* pRoom = Room();
    const std::int32_t n = pkt.ReadByte();
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t nSlot;
        // A snapshot's length is known only to its decoder: after a bad slot nothing further can
        // be read.
        if (!ReadSlot(pkt, nSlot)) return;
        VyPlayField& b = m_aBoards[nSlot];
        // A board already in a match is not set up again, so the snapshot is decoded onto the
        // running board. Any other board is first prepared for the match map, or for map 0 without
        // a room.
        if (b.m_nState != VyPlayField::kInMatch) b.Setup(pRoom ? pRoom->m_nMatchMap : 0, nSlot, ViewOf(nSlot));
        b.DecodeBuildBoard(pkt);
    }
}

void VyPlayManager::OnProcSkipList(CReceivedPacketBase& pkt) {
    const std::int32_t n = pkt.ReadByte();
    for (std::int32_t i = 0; i < n; ++i) {
        // An entry is 7 bytes: slot 1, tick 2, value 4. With 10 bytes left one entry is read, and
        // the remaining 3 bytes end the loop with a trace. Entries queued before the cut stay
        // queued.
        if (pkt.GetPosition() + 7 > pkt.GetLength()) {
            TraceError("skip list cut after %d of %d entries", i, n);
            return;
        }
        const std::int32_t nSlot = pkt.ReadByte();
        const std::uint16_t nTick = pkt.ReadWord();
        const std::int32_t nValue = static_cast<std::int32_t>(pkt.ReadDWord());
        // Entries have a fixed size, so a bad slot costs only its own entry and reading goes on
        // with the next, unlike in OnBuildBoards.
        if (IsSlot(nSlot)) m_aBoards[nSlot].QueueProcSkip(nTick, nValue);
    }
}

void VyPlayManager::OnBonusScore(CReceivedPacketBase& pkt) {
    VyRoomInfo* pRoom = Room();
    const std::int32_t n = pkt.ReadByte();
    for (std::int32_t i = 0; i < n; ++i) {
        // Each entry is a group byte and a bonus byte. A short packet ends the loop, and the
        // bonuses already added are kept.
        if (pkt.GetPosition() + 2 > pkt.GetLength()) return;
        const std::int32_t nGroup = pkt.ReadByte();
        const std::int32_t nBonus = pkt.ReadByte();
        if (pRoom) pRoom->AddGroupScore(nGroup, nBonus);
    }
}

void VyPlayManager::OnItemUsed(CReceivedPacketBase& pkt) {
    if (pkt.GetPosition() + 3 > pkt.GetLength()) return;
    const std::int32_t nUser = pkt.ReadByte();
    const std::int32_t nTarget = pkt.ReadByte();
    const std::int32_t nIndex = pkt.ReadByte();
    if (!IsSlot(nTarget) || !IsSlot(nUser)) return;
    VyRoomInfo* pRoom = Room();
    // A local user's flight was already started by TryUseItem when the item was used, so only
    // remote users get one here. Otherwise a local use would be shown twice.
    if (pRoom && !pRoom->IsLocalSlot(nUser)) SpawnUsingItemEffect(nUser, nTarget, nIndex);
    m_aBoards[nTarget].ItemUsed(nUser, nIndex, nTarget);
}

void VyPlayManager::OnBoardInfoRequest(CReceivedPacketBase& pkt) {
    VyRoomInfo* pRoom = Room();
    if (!pRoom) return;
    const int nLocal = VyRoomInfo::LocalPlayerCount();
    // Only a local board in a match counts as running; one being played alone does not answer the
    // request.
    auto running = [&](int k) {
        const std::int32_t s = pRoom->m_anLocalSlot[k];
        return IsSlot(s) && m_aBoards[s].m_nState == VyPlayField::kInMatch;
    };
    bool fAny = false;
    for (int k = 0; k < nLocal; ++k) fAny = fAny || running(k);
    if (!fAny) return;
    // The id is read once, before the loop, because every running local board must queue the same
    // one.
    const std::int32_t nId = static_cast<std::int32_t>(pkt.ReadDWord());
    for (int k = 0; k < nLocal; ++k) {
        if (running(k)) m_aBoards[pRoom->m_anLocalSlot[k]].QueueGetBoardInfo(nId);
    }
}

void VyPlayManager::OnRoundResult(CReceivedPacketBase& pkt) {
    CSendPacket ack(kPktRoundResultAck);
    VyGameLink& link = GetVyGameLink();
    // The acknowledgement goes out before the result is read, so it is sent even when the packet
    // turns out to be cut short.
    if (link.SendPacket) link.SendPacket(ack);
    m_nMatchState = kShowingResult;
    if (!m_Result.Read(pkt, Now())) TraceError("round result cut short");
    VyRoomInfo* pRoom = Room();
    if (pRoom) {
        for (std::int32_t s = 0; s < kSlots; ++s) {
            VyRoomSlot& slot = pRoom->m_aSlots[s];
            if (!slot.m_pUser || slot.m_nSlotState < VyRoomInfo::kStatePlaying) continue;
            const std::int32_t r = m_Result.GetResult(s);
            // Only results 5 to 10 are copied into the room. A result of 12, for example, leaves
            // the slot's state as it was.
            if (r >= 5 && r <= 10) slot.m_nSlotState = r;
        }
    }
    for (std::int32_t s = 0; s < kSlots; ++s) {
        if (m_afActive[s]) m_aBoards[s].Finish();
    }
    m_Effects.Clear();
    if (!pRoom) return;
    const std::int32_t s0 = pRoom->m_anLocalSlot[0];
    // This tests the state after the loop above may have replaced it with the result. Without a
    // first local slot that took part, neither glyph nor sound is started.
    if (!IsSlot(s0) || pRoom->m_aSlots[s0].m_nSlotState < VyRoomInfo::kStatePlaying) return;
    std::int32_t nOutcome, nWinner;
    m_Result.GetLocalOutcome(nOutcome, nWinner);
    if (nOutcome == VyGameResult::kWin) {
        auto* p = new CGOWinGlyph(nWinner);
        p->Start(42, -36);
        m_Glyphs.Add(p);
        // Every outcome other than kWin takes the losing branch below.
        PlaySound(kSndWin);
    } else {
        auto* p = new CGOLoseGlyph();
        p->Start(86, -58);
        m_Glyphs.Add(p);
        PlaySound(kSndLose);
    }
}

void VyPlayManager::OnTickRange(const std::uint8_t* pData, std::size_t nLength, std::int32_t nSenderSlot) {
    // The slot a report speaks for must be the slot of the link it came over.
    VyTickMessage m;
    if (!VyTickMessage::Decode(pData, nLength, nSenderSlot, m)) return;
    if (IsSlot(m.nSlot)) m_aBoards[m.nSlot].OnTickRange(m.nFirst, m.nLast);
}

// ---- match control -----------------------------------------------------------------------------

void VyPlayManager::ActivateBoard(std::int32_t nSlot) {
    if (!IsSlot(nSlot)) return;
    VyRoomInfo* pRoom = Room();
    // The chosen map applies only while waiting. In the other match states, or without a room, the
    // board is set up on map 0.
    const std::int32_t nMap = !pRoom ? 0 : m_nMatchState != kWaiting ? 0 : pRoom->m_nChosenMap;
    m_aBoards[nSlot].Setup(nMap, nSlot, ViewOf(nSlot));
    m_afActive[nSlot] = 1;
}

void VyPlayManager::ClearBoard(std::int32_t nSlot) {
    if (!IsSlot(nSlot)) return;
    m_aBoards[nSlot].Reset();
    m_afActive[nSlot] = 0;
}

void VyPlayManager::ResetLocalMaps() {
    // Refused during a round, because the boards in play use these maps. ShowWaitingBoards
    // therefore sets kWaiting before it calls this.
    if (m_nMatchState == kPlaying) return;
    VyRoomInfo* pRoom = Room();
    if (!pRoom) return;
    for (int k = 0; k < VyRoomInfo::LocalPlayerCount(); ++k) {
        const std::int32_t s = pRoom->m_anLocalSlot[k];
        if (!IsSlot(s)) continue;
        VyPlayField& b = m_aBoards[s];
        // The map is reset before its board is set up again, so that the board does not start from
        // the old random cells.
        if (VyMap* pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(b.m_nMapIndex) : nullptr) {
            pMap->ResetRandomCells();
        }
        b.Resetup();
    }
}

// One line per active board as a round left it, local boards and copies alike, to the debugger
// output: "board <slot> local <0|1> state <n> tick <n> cells <W>x<H> <codes, x outer, 4 hex digits
// each>". The clients of a room must agree on every board; comparing these lines shows it.
void VyPlayManager::DumpBoards() const {
    for (std::int32_t s = 0; s < kSlots; ++s) {
        if (!m_afActive[s]) continue;
        const VyPlayField& b = m_aBoards[s];
        const VyCellGrid& grid = b.m_Process.grid;
        std::string line = "board " + std::to_string(s) + " local " + (b.IsLocalBoard() ? "1" : "0") +
                           " state " + std::to_string(b.m_nState) + " tick " + std::to_string(b.CurrentTick()) +
                           " cells " + std::to_string(grid.GetWidth()) + "x" + std::to_string(grid.GetHeight()) + " ";
        char hex[8];
        for (std::int32_t x = 0; x < grid.GetWidth(); ++x) {
            for (std::int32_t y = 0; y < grid.GetHeight(); ++y) {
                // Each cell takes four characters, column by column, so cell (x, y) starts at 4 *
                // (x * H + y) in the cell text. With H = 10, cell (2, 3) is the 24th and starts at
                // offset 92. An empty cell is written as ffff.
                const VyBall& ball = grid.At(x, y).ball;
                std::snprintf(hex, sizeof hex, "%04x", ball.IsNull() ? 0xFFFFu : unsigned{ball->GetCode()});
                line += hex;
            }
        }
        plat::DebugOutput(line + "\n");
    }
}

void VyPlayManager::ShowWaitingBoards() {
    // The dump must come first, since the steps below rebuild the very boards it is meant to
    // record.
    DumpBoards();
    m_nMatchState = kWaiting;
    m_Effects.Clear();
    m_Result.Reset();
    m_Glyphs.Clear();
    ResetLocalMaps();
    VyRoomInfo* pRoom = Room();
    if (pRoom) {
        for (std::int32_t s = 0; s < kSlots; ++s) {
            if (!m_afActive[s]) continue;
            pRoom->m_aSlots[s].m_nSlotState = 2;
            VyPlayField& b = m_aBoards[s];
            // The board is set up on the chosen map before its grid is filled, and the fill uses
            // the view index as it stands after Setup.
            b.Setup(pRoom->m_nChosenMap, s, ViewOf(s));
            VyFillGridFromMap(b.m_Process.grid, b.m_Process.builder, s, b.m_nViewIndex, pRoom->m_nChosenMap,
                              pRoom->m_fItems != 0);
        }
    }
    SetPreviewVisible(1);
}

void VyPlayManager::StartRound(std::uint16_t nSeed) {
    m_nMatchState = kPlaying;
    if (MI2Input* pInput = MI2Input::GetInstance()) pInput->ResetKeyStates();
    // Old key state is dropped before the boards are bound below, so a key held on the waiting
    // screen does not carry into the round.
    m_Keys.Reset();
    VyRoomInfo* pRoom = Room();
    const std::int32_t nMap = pRoom ? pRoom->m_nMatchMap : 0;
    const VyMap* pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMap) : nullptr;
    for (int k = 0; k < VyRoomInfo::LocalPlayerCount(); ++k) {
        // Without a map the key cursor gets a board of size 0 by 0.
        m_Keys.BindBoard(k, pMap ? pMap->m_nWidth : 0, pMap ? pMap->m_nHeight : 0);
        m_Mouse.BindMap(k, nMap);
    }
    auto* pCounter = new VyCounterEffect();
    pCounter->m_nOrder = kOrderCounter;
    pCounter->Start();
    m_Effects.Add(pCounter);
    for (std::int32_t s = 0; s < kSlots; ++s) {
        // Every active board, local or not, starts with the same map and seed, which the clients
        // need if their copies are to agree.
        if (m_afActive[s]) m_aBoards[s].StartInMatch(nMap, nSeed);
    }
    SetPreviewVisible(0);
}

// Starts local player k, 0 or 1, playing alone while waiting or during a round. It returns false
// and changes nothing when the room, map or slot is missing, the result is showing, or the board
// is already in a match. It does not activate the slot, so that must have been done for Update to
// advance the board.
bool VyPlayManager::StartLocalBoard(int k) {
    VyRoomInfo* pRoom = Room();
    VyMapMgr* pMaps = VyMapMgr::GetInstance();
    if (!pRoom || !pMaps || k < 0 || k > 1) return false;
    if (m_nMatchState != kWaiting && m_nMatchState != kPlaying) return false;
    const std::int32_t s = pRoom->m_anLocalSlot[k];
    if (!IsSlot(s) || m_aBoards[s].m_nState == VyPlayField::kInMatch) return false;
    std::int32_t nMap = pRoom->m_nMatchMap;
    if (m_nMatchState == kWaiting) {
        const VyMap* pChosen = pMaps->GetMap(pRoom->m_nChosenMap);
        // While waiting, the chosen map is played unless it is missing or a placeholder; then, as
        // during a round, the match map is used.
        nMap = pChosen && !pChosen->m_fPlaceholder ? pRoom->m_nChosenMap : pRoom->m_nMatchMap;
    }
    VyMap* pMap = pMaps->GetMap(nMap);
    if (!pMap) return false;
    // Random cells are filled only once per map, so a second local player starting on the same map
    // gets the same cells.
    if (!pMap->m_fFilled) pMap->FillRandomCells(pRoom->m_nMapSeed);
    if (MI2Input* pInput = MI2Input::GetInstance()) pInput->ResetKeyStates();
    m_Keys.BindBoard(k, pMap->m_nWidth, pMap->m_nHeight);
    // The mouse picks on the grid of the map this board plays (the chosen map while waiting),
    // not on the match map's, which may be of another size.
    m_Mouse.BindMap(k, nMap);
    // Only the low 16 bits of the seed are used: 0x12345 becomes 0x2345.
    m_aBoards[s].StartAlone(nMap, static_cast<std::uint16_t>(pRoom->m_nMatchSeed));
    return true;
}

void VyPlayManager::Stop() {
    m_Keys.Reset();
    m_Mouse.Reset();
    m_Effects.Clear();
    // Clearing the flags takes the boards out of Update and Draw but does not reset them;
    // ClearBoard does both for a single slot.
    std::fill(std::begin(m_afActive), std::end(m_afActive), 0);
    m_nMatchState = kWaiting;
    m_Result.Reset();
    m_Glyphs.Clear();
}

bool VyPlayManager::IsLocalPlayerActive() const {
    VyRoomInfo* pRoom = Room();
    if (!pRoom) return false;
    for (int k = 0; k < VyRoomInfo::LocalPlayerCount(); ++k) {
        const std::int32_t s = pRoom->m_anLocalSlot[k];
        // Playing alone counts as active here, as it does for input handling.
        if (IsSlot(s) && InState(m_aBoards[s], VyPlayField::kInMatch, VyPlayField::kAlone)) return true;
    }
    return false;
}

// ---- per frame ---------------------------------------------------------------------------------

void VyPlayManager::Update(std::int32_t nTicks) {
    // A negative count becomes 0, and ticks above the limit are dropped, not carried to the next
    // frame. With 0 ticks input is still handled and the result still follows the clock.
    nTicks = std::clamp<std::int32_t>(nTicks, 0, kMaxTicksPerUpdate);
    if (m_fPollDevices) {
        if (MI2Input* pInput = MI2Input::GetInstance()) pInput->Update();
    }
    // Input comes before the boards advance, so a selection made this frame is in place for this
    // frame's ticks.
    HandleInput();
    for (std::int32_t s = 0; s < kSlots; ++s) {
        if (m_afActive[s]) m_aBoards[s].Update(nTicks);
    }
    m_Effects.Update(nTicks);
    m_Result.Update(Now());
    for (std::int32_t i = 0; i < nTicks; ++i) {
        // Glyphs move one tick at a time, and the position is saved before each step, so after the
        // loop the saved one lies a single tick back whatever nTicks was.
        m_Glyphs.SavePosition();
        m_Glyphs.Update();
    }
}

void VyPlayManager::TryUseItem(std::int32_t u, std::int32_t t) {
    // Callers pass slots straight from view lookups, so a view without a slot is caught here.
    if (!IsSlot(u) || !IsSlot(t)) return;
    VyPlayField& user = m_aBoards[u];
    // A player playing alone may use an item only on the own board; in a match only on a
    // running board.
    const bool fAllowed = (user.m_nState == VyPlayField::kAlone && t == u) ||
                          (user.m_nState == VyPlayField::kInMatch && m_aBoards[t].m_nState == VyPlayField::kInMatch);
    if (!fAllowed) return;
    const std::int32_t nItem = user.UseItem(t);
    // A negative return means no item was used, and no flight is shown.
    if (nItem >= 0) SpawnUsingItemEffect(u, t, nItem);
}

void VyPlayManager::HandleInput() {
    VyRoomInfo* pRoom = Room();
    if (!pRoom || !m_fInputOn) return;
    const int nLocal = VyRoomInfo::LocalPlayerCount();
    bool fAny = false;
    for (int v = 0; v < nLocal; ++v) {
        const std::int32_t s = pRoom->SlotOfViewIndex(v);
        if (IsSlot(s) && InState(m_aBoards[s], VyPlayField::kInMatch, VyPlayField::kAlone)) fAny = true;
    }
    // Devices are polled only while a local board is running; otherwise the last polled state is
    // left unread.
    if (!fAny) return;
    m_Mouse.Poll();
    m_Keys.Poll(Now());
    VyPoint cell;
    std::int32_t v;
    if (m_Mouse.GetPick(cell, v) && v >= 0 && v < nLocal) {
        const std::int32_t s = pRoom->m_anLocalSlot[v];
        if (IsSlot(s)) m_aBoards[s].SelectCell(cell.x, cell.y);
        // The key cursor is moved to the picked cell before the key loop below reads the cursors,
        // so mouse and keys work from the same place.
        m_Keys.SetCursor(v, cell.x, cell.y);
    }
    if (m_Mouse.m_nItemButton >= 0 && m_Mouse.m_nItemButton < nLocal) {
        const std::int32_t s = pRoom->SlotOfViewIndex(m_Mouse.m_nItemButton);
        if (IsSlot(s)) m_aBoards[s].PopItem();
    }
    std::int32_t a, b;
    if (m_Mouse.GetTarget(a, b)) TryUseItem(pRoom->SlotOfViewIndex(a), pRoom->SlotOfViewIndex(b));
    for (int k = 0; k < nLocal && k < VyKeyController::kPlayers; ++k) {
        const std::int32_t u = pRoom->m_anLocalSlot[k];
        if (!IsSlot(u)) continue;
        if (m_Keys.m_afSelect[k]) m_aBoards[u].SelectCell(m_Keys.m_aptCursor[k].x, m_Keys.m_aptCursor[k].y);
        // A target that is not a slot means no item key was used for this player.
        if (IsSlot(m_Keys.m_anTarget[k])) TryUseItem(u, m_Keys.m_anTarget[k]);
        if (m_Keys.m_afDropItem[k]) m_aBoards[u].PopItem();
    }
}

void VyPlayManager::SpawnUsingItemEffect(std::int32_t nUser, std::int32_t nTarget, std::int32_t nItem) {
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    VyRoomInfo* pRoom = Room();
    if (!pLayout || !pRoom || !IsSlot(nUser) || !IsSlot(nTarget)) return;
    const std::int32_t vu = ViewOf(nUser), vt = ViewOf(nTarget);
    // Both views index the layout records, so a slot without a view on screen gets no flight.
    if (vu < 0 || vu >= VyScreenLayout::kViews || vt < 0 || vt >= VyScreenLayout::kViews) return;
    std::int32_t nCode = 0;
    const VyMap* pMap = m_aBoards[nUser].GetMap();
    // An index from the server that the user's map does not list shows no flight.
    if (!pMap || !pMap->GetItemCode(nItem, nCode)) return;
    const VyLayoutSlot& ru = pLayout->m_aSlotRecords[vu];
    // A local user's item flies from the first item box, a remote user's from the centre of the
    // board cover. It lands on the target's cover in both cases, even when user and target are the
    // same.
    const VyPoint from = VyRectCentre(pRoom->IsLocalSlot(nUser) ? ru.m_arcItemBox[0] : ru.m_rcCover);
    const VyPoint to = VyRectCentre(pLayout->m_aSlotRecords[vt].m_rcCover);
    auto* p = new VyUsingItemEffect();
    p->m_nOrder = kOrderItemFlight;
    p->Start(nCode, from.x, from.y, to.x, to.y);
    // Every check that can return lies above the allocation, so once created the effect always
    // reaches m_Effects.
    m_Effects.Add(p);
}

void VyPlayManager::Draw() {
    for (std::int32_t s = 0; s < kSlots; ++s) {
        // Boards are drawn before the graph is looked up, since they are not handed it. What
        // follows is painted over them in order: slot view, effects, result and, on top, the win
        // or lose glyphs.
        if (m_afActive[s]) m_aBoards[s].Draw();
    }
    CGraph* pGraph = CGraph::Instance();
    if (!pGraph) return;
    if (VyRoomSlotView* pView = VyRoomSlotView::GetInstance()) pView->Draw(*pGraph);
    m_Effects.DrawAll();
    m_Result.Draw(*pGraph);
    m_Glyphs.Draw(*pGraph);
}
