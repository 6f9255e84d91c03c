#pragma once
// Packet types of the board reports a client sends to the game server (the server answers with
// the same numbers). Shared by the board's report writers and its operation handlers.
#include <cstdint>

enum : std::uint32_t {
    kPktBoardInfo = 84,
    kPktSwap = 97,
    kPktBlackBalls = 98,
    kPktPendingBlack = 99,
    kPktAttack = 100,
    kPktStuck = 101,
    kPktBBPenalty = 102,
    kPktRemoval = 104,
    kPktItemUse = 105,
    kPktChangeSeqItem = 106,
    kPktChangeSeqJoker = 107,
    kPktFetter = 108,
    kPktRemoveAllItem = 109,
    kPktSendBalls = 110,
    kPktRemoveBalls = 111,
    kPktHideBalls = 112,
    kPktRemoveOneColour = 113,
    kPktBomb = 114,
    kPktShiftLines = 115,
    kPktReverse = 116,
    kPktReset = 117,
    kPktApplyItem = 118,
};
