// The six boards of a game room and what is shown around them: the effect list of item flights
// and the countdown, the result panel and the win and lose glyphs. Every board packet of the
// game server arrives here first; the slot byte picks the board that reads the rest. The
// manager starts and ends matches, turns the local players' keyboard and mouse into selections
// and item uses, and updates and draws everything once per frame.
#pragma once

#include "Common/TSingleton.h"
#include "VyBoardInput.h"
#include "VyEffect.h"
#include "VyGameResult.h"
#include "VyGlyph.h"
#include "VyPlayField.h"

#include <cstdint>
#include <functional>

class CReceivedPacketBase;

class VyPlayManager : public TSingleton<VyPlayManager> {
public:
    static constexpr int kSlots = 6;
    static constexpr std::int32_t kMaxTicksPerUpdate = 15;
    enum MatchState : std::int32_t { kWaiting = 0, kPlaying = 1, kShowingResult = 2 };

    VyPlayManager();
    ~VyPlayManager() override;
    static VyPlayManager* Instance() { return GetInstance(); }

    // A game-server packet positioned after its type byte. False when the type is not a board
    // packet (the stage handles it).
    bool OnPacket(std::uint8_t nType, CReceivedPacketBase& pkt);

    void OnBuildBoards(CReceivedPacketBase& pkt);
    void OnProcSkipList(CReceivedPacketBase& pkt);
    void OnBonusScore(CReceivedPacketBase& pkt);
    // 100, 102, 107, 108 and 112..124: the slot byte, then the board's decoder.
    void OnBoardOperation(std::uint8_t nType, CReceivedPacketBase& pkt);
    void OnIgnoredBoardPacket(CReceivedPacketBase& pkt);
    void OnPendingBlack(CReceivedPacketBase& pkt);
    void OnPendingBlackAdd(CReceivedPacketBase& pkt);
    void OnItemUsed(CReceivedPacketBase& pkt);
    void OnBoardInfoRequest(CReceivedPacketBase& pkt);
    void OnRoundResult(CReceivedPacketBase& pkt);
    // A peer's tick message as it came over the link of room slot `nSenderSlot`.
    void OnTickRange(const std::uint8_t* pData, std::size_t nLength, std::int32_t nSenderSlot);

    void ActivateBoard(std::int32_t nSlot);
    void ClearBoard(std::int32_t nSlot);
    void ShowWaitingBoards();
    // The active boards as the round left them, to the debugger output (one line each).
    void DumpBoards() const;
    void StartRound(std::uint16_t nSeed);
    bool StartLocalBoard(int k);
    void ResetLocalMaps();
    void Stop();
    bool IsLocalPlayerActive() const;

    void Update(std::int32_t nTicks);
    void HandleInput();
    void Draw();
    void SpawnUsingItemEffect(std::int32_t nUser, std::int32_t nTarget, std::int32_t nItem);

    VyPlayField& Board(std::int32_t nSlot) { return m_aBoards[nSlot]; }
    const VyPlayField& Board(std::int32_t nSlot) const { return m_aBoards[nSlot]; }
    static bool IsSlot(std::int32_t n) { return n >= 0 && n < kSlots; }

    // The millisecond clock of the keyboard repeat and the result panel (replaceable by hosts).
    std::function<std::uint32_t()> m_fnNow;
    // Whether Update polls the input devices (a host that feeds key states itself clears it).
    std::uint8_t m_fPollDevices = 1;

    VyKeyController m_Keys;
    VyMouseController m_Mouse;
    VyEffectList m_Effects;
    VyPlayField m_aBoards[kSlots];
    std::uint8_t m_afActive[kSlots] = {};
    std::int32_t m_nMatchState = kWaiting;
    std::uint8_t m_fInputOn = 1;
    VyGameResult m_Result;
    VyGlyphEffectMgr m_Glyphs;

private:
    std::uint32_t Now() const;
    // Reads the slot byte; false (the rest unread) when it names no slot.
    static bool ReadSlot(CReceivedPacketBase& pkt, std::int32_t& nSlot);
    std::int32_t ViewOf(std::int32_t nSlot) const;
    void TryUseItem(std::int32_t nUser, std::int32_t nTarget);
};
