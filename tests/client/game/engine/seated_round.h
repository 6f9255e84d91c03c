// What the board tests start from: six players seated in a started round with items on, and the
// random cells of the maps they play filled from fixed seeds.
#pragma once

#include "CUser.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

#include <initializer_list>
#include <utility>

namespace boardtest {

// maps: (map index, seed of its random cells).
inline void SeatSixPlayers(std::initializer_list<std::pair<int, int>> maps) {
    VyRoomInfo* room = VyRoomInfo::Instance();
    room->Reset();
    for (int s = 0; s < 6; ++s) {
        auto* u = new CUser();
        u->m_dwSerial = 7000 + s;
        room->EnterSlot(s, u, 3, 1);
    }
    room->BeginRound();
    room->m_fItems = 1;
    VyMapMgr::GetInstance()->ResetAllRandomCells();
    for (const auto& [map, seed] : maps) VyMapMgr::GetInstance()->GetMap(map)->FillRandomCells(seed);
}

// The game link with nothing sent anywhere and no sound played.
inline VyGameLink QuietLink() {
    VyGameLink link = GetVyGameLink();
    link.SendPacket = [](CSendPacket&) { return 0; };
    link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
    link.PlaySound = [](int) {};
    return link;
}

}  // namespace boardtest
