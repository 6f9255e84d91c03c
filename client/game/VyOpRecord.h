// Board operations: the 23 kinds of change to a player board, each stamped with the board tick
// at which it runs, and their wire forms in the game server's board packets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class CReceivedPacketBase;

enum VyOpKind : std::uint8_t {
    kiSwapBalls = 0,
    kiChangeBalls = 1,
    kiChangeBalls_BlackBall = 2,
    kiChangeBalls_Fetter = 3,
    kiChangeBalls_RemoveAllItem = 4,
    kiChangeBalls_SendBalls = 5,
    kiChangeBalls_RemoveBalls = 6,
    kiChangeBalls_HideBalls = 7,
    kiChangeBalls_Remove1Type = 8,
    kiChangeBalls_Bomb = 9,
    kiChangeSeq = 10,
    kiChangeSeq_Item = 11,
    kiChangeSeq_Joker = 12,
    kiShiftLLines = 13,
    kiReverse = 14,
    kiReset = 15,
    kiBBPenalty = 16,
    kiFinalize = 17,
    kiRestart = 18,
    kiBuildBoard = 19,
    kiGetBoardInfo = 20,
    kiApplyItem = 21,
    kiBoardProcSkip = 22,
};

inline constexpr int kVyOpKindCount = 23;
inline constexpr std::uint32_t kVyImmediateTick = 0xFFFFFFFFu;

// The kind names: 23 fixed entries of 50 characters, zero-padded. Some end in a blank.
extern const char g_VyOpKindNames[kVyOpKindCount][50];

// A snapshot of one ball at one cell.
struct VyBallRecord {
    std::uint8_t nOwner = 0;
    std::uint16_t nCode = 0xFFFF;
    std::uint32_t nMask = 0;
    std::uint8_t fFree = 0;
    std::uint8_t fCovered = 0;
    std::uint8_t fLookOverride = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    // A new ball of a kind (255: the empty form, owned by the board's own slot).
    static VyBallRecord NewBall(std::uint8_t nOwner, std::uint8_t nKind, std::uint8_t nItem, std::int32_t x,
                                std::int32_t y);
    static VyBallRecord Empty(std::uint8_t nOwnSlot, std::int32_t x, std::int32_t y);
    bool operator==(const VyBallRecord&) const = default;
};

// One record type serves every kind; the fields a kind does not use stay 0.
struct VyOpRecord {
    std::uint8_t m_nKind = 0;
    std::uint32_t m_nExecMask = 0;
    std::uint32_t m_nTick = 0;

    std::int32_t m_nX1 = 0, m_nY1 = 0, m_nX2 = 0, m_nY2 = 0;          // 0
    std::vector<VyBallRecord> m_Balls;                                 // 1..9, 13, 18, 19
    std::vector<std::uint16_t> m_Codes;                                // 10..12, 19
    std::int32_t m_nDirection = 0;                                     // 13
    std::int32_t m_nLines = 0;                                         // 13
    std::uint8_t m_fFlag = 0;                                          // 13
    std::int32_t m_nMode = 0;                                          // 14
    std::int32_t m_nCount = 0;                                         // 16
    std::int32_t m_nWidth = 0, m_nHeight = 0, m_nNextExecute = 0;      // 19
    std::int32_t m_nSeed = 0, m_nSeedPos = 0;                          // 19
    std::int32_t m_nRequestId = 0;                                     // 20
    std::int32_t m_nCode = 0, m_nUser = 0, m_nFlag = 0, m_nValue = 0;  // 21 (m_nValue also 22)

    // Null for a kind above 22.
    static VyOpRecord* Create(std::uint8_t nKind);
    // A deep copy of what the kind carries; null for a null record.
    static VyOpRecord* Clone(const VyOpRecord* pRecord);
    const char* GetName() const;
};

// What decoding needs to know of the board a packet is for.
struct VyOpWireContext {
    std::uint8_t nOwnSlot = 0;
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    // First item code of an item kind.
    std::function<std::int32_t(int nItemKind)> codeBase;
    // The ball standing at a cell of this board, if any.
    std::function<std::optional<VyBallRecord>(std::int32_t x, std::int32_t y)> ballAt;
};

namespace VyOpWire {

// Decodes the body of a board packet (100, 102, 107, 108, 112-124) read from the packet's
// current position, which lies after the slot byte. Null, with a trace line, when the packet is
// not a board packet, runs short, or names a cell outside the grid.
VyOpRecord* DecodeBody(std::uint8_t nPacketType, CReceivedPacketBase& pkt, const VyOpWireContext& ctx);

// Packet 94 (board process skips): (slot, record) pairs read from the position after the type
// byte. An entry that runs short ends the list; the entries before it are kept.
std::vector<std::pair<std::uint8_t, VyOpRecord*>> DecodeSkipList(CReceivedPacketBase& pkt);


// A board body read from the packet's position: its state and phase, and, when the state is 1
// (playing), the kind 19 record of its balls and sequence. False when the body runs short.
struct BoardBody {
    std::uint8_t nState = 0;
    std::uint8_t nPhase = 0;
    VyOpRecord* pRecord = nullptr;  // owned by the caller
};
bool DecodeBoardBody(CReceivedPacketBase& pkt, const VyOpWireContext& ctx, BoardBody& out);

}  // namespace VyOpWire

// Ticks travel as 16 bits; a board counts in 32. The full tick of a wire tick is the one
// nearest to the board's own tick.
std::uint32_t VyExtendTick(std::uint16_t nWire, std::uint32_t nReference);
