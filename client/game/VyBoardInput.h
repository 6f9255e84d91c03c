// The local players' keyboard and mouse turned into board actions: a hex cursor per local player
// moved by keys (with auto-repeat), cell picks by mouse press and drag, right clicks on boards
// and clicks on a board's item button. Neither controller acts on a board: the play manager polls
// both once per frame and reads their results.
#pragma once

#include "Common/TSingleton.h"
#include "VyMovingPath.h"

#include <cstdint>
#include <functional>

class VyKeyController : public TSingleton<VyKeyController> {
public:
    static constexpr int kPlayers = 2;
    static constexpr int kKeys = 14;
    static constexpr int kTable = kPlayers * kKeys;
    static constexpr std::uint32_t kRepeatMs = 100;

    // Positions within a player's 14 keys.
    enum : int { kUpLeft = 0, kUp, kUpRight, kDownLeft, kDown, kDownRight, kSelect, kItemFirst, kDrop = 13 };

    VyKeyController();
    static VyKeyController* Instance() { return GetInstance(); }

    void Reset();
    void BindBoard(int k, std::int32_t nWidth, std::int32_t nHeight);
    void SetCursor(int k, std::int32_t x, std::int32_t y);
    void Enable(int k);
    void Disable(int k);
    // Reads the keys at the millisecond time `now`.
    void Poll(std::uint32_t now);
    void Poll();

    static const std::uint32_t s_anOnePlayer[kTable];
    static const std::uint32_t s_anTwoPlayers[kTable];
    static const std::uint32_t s_anAlternate[kTable];

    VyPoint m_aptCursor[kPlayers];
    VyPoint m_aszGrid[kPlayers];
    std::uint8_t m_afSelect[kPlayers] = {};
    std::uint8_t m_afEnabled[kPlayers] = {1, 1};
    std::int32_t m_anTarget[kPlayers] = {-1, -1};
    std::uint8_t m_afDropItem[kPlayers] = {};
    std::uint32_t m_adwPressTime[kPlayers][kKeys] = {};
    std::int32_t m_nCurrent = -1;
    std::uint32_t m_anKeys[kTable] = {};

private:
    static bool IsPlayer(int k) { return k >= 0 && k < kPlayers; }
    void MoveCursor(int k, int nDirection);
};

class VyMouseController : public TSingleton<VyMouseController> {
public:
    static constexpr int kPlayers = 2;

    VyMouseController();
    static VyMouseController* Instance() { return GetInstance(); }

    void Reset();
    void BindMap(int k, std::int32_t nMap);
    void Enable(int k);
    void Disable(int k);
    void Poll();
    bool GetPick(VyPoint& cell, std::int32_t& nView) const;
    bool GetTarget(std::int32_t& nActiveView, std::int32_t& nTargetView) const;
    static bool InCell(std::int32_t px, std::int32_t py, std::int32_t cx, std::int32_t cy);

    // Where the pointer is read (client coordinates); the input layer's cursor unless replaced.
    std::function<void(std::int32_t& x, std::int32_t& y)> m_fnCursor;

    std::uint8_t m_fPicked = 0;
    std::uint8_t m_fDragging = 0;
    VyPoint m_ptDown{-1, -1};
    std::int32_t m_nView = -1;
    VyPoint m_ptPicked{-1, -1};
    std::int32_t m_nActiveView = 0;
    std::int32_t m_nTargetView = -1;
    std::int32_t m_nItemButton = -1;
    std::int32_t m_anMap[kPlayers] = {-1, -1};
    std::uint8_t m_afEnabled[kPlayers] = {1, 0};

private:
    static bool IsPlayer(int k) { return k >= 0 && k < kPlayers; }
};
