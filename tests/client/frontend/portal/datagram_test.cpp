// Datagrams through the main system: the transport's socket notice shares the game server's
// message, the main loop reads the transport first and then the peer links, and each datagram
// reaches the stage with the slot of the link it came over. Leaving a room.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "client/foundation/udp/MTUDP.h"
#include "plat/msg.h"
#include "portal_fixture.h"
#include "udp_support.h"

namespace {

// Peer links whose messages the test hands in: (payload, room slot).
class ScriptedPeers : public CUDPPeerMan {
public:
    std::deque<std::pair<std::string, std::int32_t>> waiting;
    std::uint16_t ReadPacket(void* pBuffer, std::uint16_t nSize, UdpEndpoint* pFrom) override {
        if (waiting.empty()) return 0;
        auto [text, slot] = waiting.front();
        waiting.pop_front();
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), nSize));
        std::memcpy(pBuffer, text.data(), n);
        pFrom->nAddress = plat::kLoopback;
        pFrom->nPort = 4000;
        pFrom->nSlot = slot;
        return n;
    }
};

class Datagrams : public PortalTest {};

}  // namespace

TEST_F(Datagrams, TheTransportIsReadFirstThenThePeerLinksEachWithItsSlot) {
    Build(false);
    MTUDP transport;
    transport.Startup(static_cast<std::uint32_t>(window->GetWindow()));
    ScriptedPeers peers;
    StageLog().clear();

    udptest::LoopbackPeer remote;
    remote.SendTo(transport.GetLocalPort(), udptest::Record(0, {'n', 'o', 'b', 'o', 'd', 'y'}));
    // The socket's notice comes to the main window as the game server's message does; the
    // window hands it to the transport, which queues the payload at the sender's host.
    for (int i = 0; i < 20000 && transport.GetHostCount() == 0; ++i) {
        plat::RunPumpHooks();
        plat::Message m;
        while (plat::PeekMessage(m)) plat::DispatchMessage(m);
        if (transport.GetHostCount() == 0) usleep(500);
    }
    ASSERT_EQ(transport.GetHostCount(), 1u);

    peers.waiting.push_back({"tick", 2});
    system->ProcessPackets();
    const std::vector<std::string> expected = {"udp 10 slot -1 nobody", "udp 10 slot 2 tick"};
    EXPECT_EQ(StageLog(), expected);
    StageLog().clear();
    system->ProcessPackets();
    EXPECT_TRUE(StageLog().empty());
    transport.Shutdown();
}

TEST_F(Datagrams, LeavingARoomResetsTheRoomAndStopsThePlay) {
    Build(false);
    VyRoomInfo room;
    VyPlayManager play;
    room.m_wRoomIndex = 9;
    room.m_strTitle = "room";
    auto* user = new CUser();
    user->m_dwSerial = 77;
    room.EnterSlot(2, user, 1, 1);
    play.m_nMatchState = VyPlayManager::kPlaying;
    play.m_afActive[2] = true;
    system->LeaveRoom();
    EXPECT_EQ(room.m_wRoomIndex, 0);
    EXPECT_TRUE(room.m_strTitle.empty());
    EXPECT_EQ(room.GetUser(2), nullptr);
    EXPECT_EQ(play.m_nMatchState, VyPlayManager::kWaiting);
    EXPECT_FALSE(play.m_afActive[2]);
}
