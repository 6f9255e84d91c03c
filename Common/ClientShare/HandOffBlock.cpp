/*
 * Prepares and checks hand-off blocks; a freshly prepared block passes the check, as its zero
 * counts and index are in range.
 */
#include "Common/ClientShare/HandOffBlock.h"

#include <cstring>

void InitHandOffBlock(HandOffBlock& block) {
    // Clears the padding too, so no stale memory travels with the block.
    std::memset(&block, 0, sizeof block);
    block.byMarker = HANDOFF_MARKER;
    block.nServerChannel = HANDOFF_NO_CHANNEL;
}

bool IsValidHandOffBlock(const HandOffBlock& block) {
    // Counts may equal the array lengths, 2 and 16, but the index must stay below 2.
    return block.byMarker == HANDOFF_MARKER && block.nPlayerCount <= HANDOFF_MAX_PLAYERS &&
           block.nGameCount <= HANDOFF_MAX_GAMES && block.nPlayerIndex < HANDOFF_MAX_PLAYERS;
}
