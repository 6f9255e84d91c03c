// Reading a hand-off block from the launcher: the check the hand-shake makes, then loading it
// into the share context and the local players (which must cope even without that check) and
// writing it back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CLocalPlayerInfo.h"
#include "Common/ClientShare/ShareContext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HandOffBlock block;
    InitHandOffBlock(block);
    std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
    (void)IsValidHandOffBlock(block);

    CShareContext share;
    CLocalPlayerInfo players;
    share.LoadFromHandOff(block);
    players.LoadFromHandOff(block);
    for (std::uint8_t id : share.GetGameIds()) {
        share.SetGameState(id, 1);
        (void)share.GetInstalledVersion(id);
    }
    (void)players.FindPlayerById("someone");
    (void)players.GetMemberId(0);
    (void)players.HasPremium(50);

    HandOffBlock back;
    InitHandOffBlock(back);
    share.SaveToHandOff(back);
    players.SaveToHandOff(back);
    return 0;
}
