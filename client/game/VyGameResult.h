// The result panel at the end of a match: one row per slot from the server's result packet, the
// users' new level, experience and money, and a panel that slides up from the bottom of the
// screen for six seconds with the table and each slot's decoration under it.
#pragma once

#include "VyMovingPath.h"
#include "VySlotDeco.h"

#include <cstdint>
#include <functional>
#include <string>

class CDataI16;
class CGraph;
class CReceivedPacketBase;

struct VyResultRow {
    void Reset();

    std::int32_t m_fPresent = 0;
    std::int32_t m_nResult = -1;
    std::int32_t m_nGrade = 1;
    char m_szName[32] = {};
    std::uint16_t m_wValue1 = 0;
    std::uint8_t m_nValue2 = 0;
    std::uint16_t m_wExpShown = 0;
    std::uint16_t m_wExpTarget = 0;
    std::int32_t m_nLevel = 0;
    std::uint8_t m_bFlags = 0;
};

class VyResultSlotDeco : public VySlotDeco {
public:
    void Reset();
    void Setup(std::int32_t nSlot, const std::int32_t (&anIds)[VyGOSlotDeco::kLayers], std::int32_t nResult,
               const VyRect& rcArea, const VyPoint& ptDeco);
    void MoveBy(std::int32_t dx, std::int32_t dy);
    void Draw(CGraph& graph);

    std::int32_t m_nResult = -1;
    VyRect m_rcArea;
    VyPoint m_ptDeco;
    CDataI16* m_pSlotIdx = nullptr;
    CDataI16* m_pCurtain = nullptr;
};

class VyGameResult {
public:
    static constexpr int kRows = 6;
    static constexpr std::int32_t kWin = 5;
    static constexpr std::int32_t kLose = 9;
    static constexpr std::int32_t kNoOrigin = static_cast<std::int32_t>(0x80000000u);

    VyGameResult();

    void Reset();
    // Server 126 after its type byte. Returns false when the packet ends inside a row (the rows
    // read before it stand; nothing of the cut row is taken).
    bool Read(CReceivedPacketBase& pkt, std::uint32_t now);
    std::int32_t GetResult(std::int32_t nSlot) const;
    void GetLocalOutcome(std::int32_t& nOutcome, std::int32_t& nWinner) const;
    void Update(std::uint32_t now);
    void Draw(CGraph& graph);

    // The level of an experience value (the front end's table of thresholds).
    static inline std::function<std::int32_t(std::int32_t)> s_fnLevelFromExperience;

    std::uint32_t m_dwStart = 0;
    VyResultRow m_aRows[kRows];
    std::int32_t m_fShown = 0;
    CDataI16* m_pResultImg = nullptr;
    CDataI16* m_pMainPat = nullptr;
    CDataI16* m_pBlackPat = nullptr;
    VyPoint m_ptOrigin{kNoOrigin, kNoOrigin};
    VyResultSlotDeco m_aDecos[kRows];
};
