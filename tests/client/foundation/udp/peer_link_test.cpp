// Two peer managers on 127.0.0.1: registration at the Python datagram endpoint of the game
// server, candidate endpoints by game packet 84 from the fake game server over TCP, linking by
// probing (the announced port of one player is not the one it sends from), hellos, and the
// silence reports 151 and 150 that reach the game server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "CNetworkFacade.h"
#include "CReceivedPacketBase.h"
#include "NetResult.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "net_fixture.h"
#include "plat/clock.h"
#include "plat/msg.h"
#include "udp_support.h"

namespace {

constexpr std::uint32_t kTcpMessage = 0x400;
constexpr std::uint32_t kUserA = 1000, kUserB = 1001;
constexpr std::uint16_t kRoomIndex = 7;
constexpr std::uint32_t kRoomKey = 0xAABBCCDD;

struct TempConfigHome {
    TempConfigHome() {
        char tmpl[] = "/tmp/peer-link-config-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~TempConfigHome() {
        unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf " + dir).c_str());
    }
    std::string dir;
};

struct Delivered {
    int to;  // 0: client A, 1: client B
    Bytes message;
    UdpEndpoint from;
};

class PeerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fe.Install();
        // Client A's main window: the game-server socket on 0x400, the peer manager on 0x407.
        windowA = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
            if (m == kTcpMessage) tcpResults.push_back(facade.OnSocketEvent(std::uint32_t(w), std::uint32_t(l)));
            if (m == kMsgPeerSocket) a.OnSocketMessage(w, l);
            return plat::LResult{0};
        });
        windowB = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
            if (m == kMsgPeerSocket) b.OnSocketMessage(w, l);
            return plat::LResult{0};
        });
        ASSERT_NE(server.Port(), 0);
        ASSERT_NE(endpoint.Port(), 0);
        facade.SetServer(1, 3, plat::kLoopback, server.Port());
        ASSERT_TRUE(facade.Reconnect(windowA, kTcpMessage));
        plat::PumpMessages();
        tcpResults.clear();
        // The links run on a fake clock from here; the sockets stay real.
        plat::SetFakeClock(500'000);
        a.Startup(windowA, kMsgPeerSocket);
        b.Startup(windowB, kMsgPeerSocket);
    }
    void TearDown() override {
        plat::UseRealClock();
        plat::DestroyWindowHandle(windowA);
        plat::DestroyWindowHandle(windowB);
    }

    // One main-loop turn of both clients: messages (socket notices), then every waiting datagram.
    void Turn() {
        plat::PumpMessages();
        for (int who = 0; who < 2; ++who) {
            CUDPPeerManBase& m = who == 0 ? static_cast<CUDPPeerManBase&>(a) : b;
            // A 0 also ends a turn after a hello or an acknowledgement; read on while data waits.
            for (int i = 0; i < 16; ++i) {
                std::uint8_t buf[4096];
                UdpEndpoint from{0, 0, -1};
                const std::uint16_t n = m.ReadPacket(buf, sizeof buf, &from);
                if (n) delivered.push_back({who, Bytes(buf, buf + n), from});
            }
        }
    }
    // Turns until the condition holds, waiting for datagrams between turns (real time, bounded).
    bool TurnUntil(const std::function<bool()>& done) {
        for (const auto end = WaitLimit(); Before(end);) {
            Turn();
            if (done()) return true;
            plat::WaitItem items[2] = {{a.GetSocket().GetSocket(), plat::FD_READ, 0},
                                       {b.GetSocket().GetSocket(), plat::FD_READ, 0}};
            plat::WaitSockets(items, 10);
        }
        return false;
    }
    // Moves the fake clock on, ticking the given clients' links every 10 ms and running turns.
    void Advance(std::uint32_t ms, bool tickB) {
        for (std::uint32_t t = 0; t < ms; t += 10) {
            plat::AdvanceFakeClock(10);
            a.Tick();
            if (tickB) b.Tick();
            Turn();
        }
    }
    void Register(CUDPPeerManBase& m, std::uint32_t user) {
        m.ConnectServer(plat::kLoopback, endpoint.Port());
        std::uint32_t local[2];
        ASSERT_TRUE(CUDPPeerManBase::GetLocalAddresses(local));
        std::uint8_t reg[CUDPPeerManBase::kRegistrationSize];
        CUDPPeerManBase::MakeRegistration(reg, user, kRoomIndex, kRoomKey, local, m.GetLocalPort());
        m.SendToServer(reg, sizeof reg);
    }
    // Reads game packet 84 from the TCP connection and hands its endpoints to client A (slot 0).
    void ReceiveEndpointsAtA() {
        CReceivedPacketBase p;
        int r = kNetMoreData;
        ASSERT_TRUE(TurnUntil([&] {
            r = facade.ReceivePacket(p);
            return r == kNetDone;
        })) << "no packet 84, last result " << r;
        ASSERT_EQ(p.GetType(), kPacketPeerAddress);
        PeerAddressList list;
        ASSERT_TRUE(ReadPeerAddressPacket(p, list));
        for (std::uint32_t s = 0; s < PeerAddressList::kSlots; ++s)
            if (list.bPresent[s] && s != 0) a.SetPeerEndpoints(s, list.endpoints[s], kUserA, kUserB);
        a.SetOwnSlot(0);
    }
    std::string SendPacket84(std::uint16_t announcedPortOfB) {
        return R"({"op":"send","fields":[["byte",84],["byte",1],)"
               R"(["byte",0],["byte",1],["dword",2130706433],["word",)" +
               std::to_string(announcedPortOfB) +
               R"(],["dword",0],["word",0],["dword",0],["word",0],["byte",0],["byte",0],["byte",0],["byte",0]]})";
    }
    std::vector<Delivered> Take(int to) {
        std::vector<Delivered> out, rest;
        for (auto& d : delivered) (d.to == to ? out : rest).push_back(d);
        delivered = rest;
        return out;
    }

    TempConfigHome config;
    FrontEndRecorder fe;
    CNetworkFacade facade;
    FakeGameServer server{{"--hello", "7"}};
    FakeGameServer endpoint{"fake_udp_endpoint.py", {}};
    plat::WindowHandle windowA = 0, windowB = 0;
    CUDPPeerMan a;       // the game client's manager: reports go to the game server
    CUDPPeerManBase b;   // the other player's client
    std::vector<int> tcpResults;
    std::vector<Delivered> delivered;
};

TEST_F(PeerLinkTest, TwoClientsRegisterLinkByProbingAndReportASilentPeer) {
    // Registration at the server's datagram endpoint, acknowledged.
    Register(a, kUserA);
    const std::string reg = endpoint.WaitEvent("REGISTER");
    EXPECT_NE(reg.find(R"("serial": 1000, "room_index": 7, "room_key": 2864434397)"), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"from_port\": " + std::to_string(a.GetLocalPort())), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"ports\": [" + std::to_string(a.GetLocalPort())), std::string::npos) << reg;
    EXPECT_NE(reg.find(R"("seq": 0)"), std::string::npos) << reg;
    ASSERT_TRUE(TurnUntil([&] { return a.IsServerAcknowledged() != 0; }));
    Register(b, kUserB);
    EXPECT_NE(endpoint.WaitEvent("REGISTER").find(R"("serial": 1001)"), std::string::npos);
    ASSERT_TRUE(TurnUntil([&] { return b.IsServerAcknowledged() != 0; }));

    // The server announces B at a port B does not send from (a translating router between them).
    udptest::LoopbackPeer announced;
    ASSERT_TRUE(server.Command(SendPacket84(announced.port))) << server.LastError();
    ReceiveEndpointsAtA();
    ASSERT_EQ(a.GetLink(1).GetState(), CUDPPeer::kProbing);
    const UdpEndpoint atA[3] = {{plat::kLoopback, a.GetLocalPort(), 0}, {}, {}};
    b.SetPeerEndpoints(0, atA, kUserB, kUserA);
    b.SetOwnSlot(1);

    // A's first message goes to the announced port only; B's message reaches A, which links to
    // the port B really sends from.
    const Bytes tickA = {0, 0x00, 0x10, 0x00, 0x12};
    a.SendToAllPeers(tickA.data(), std::uint16_t(tickA.size()));
    EXPECT_EQ(announced.Receive(), udptest::Record(0, {1, 0, 0, 0x00, 0x10, 0x00, 0x12}));
    const Bytes tickB = {1, 0x00, 0x20, 0x00, 0x22};
    b.SendToAllPeers(tickB.data(), std::uint16_t(tickB.size()));
    ASSERT_TRUE(TurnUntil([&] { return !delivered.empty(); }));
    auto atClientA = Take(0);
    ASSERT_EQ(atClientA.size(), 1u);
    EXPECT_EQ(atClientA[0].message, tickB);
    EXPECT_EQ(atClientA[0].from.nSlot, 1);
    EXPECT_EQ(atClientA[0].from.nPort, b.GetLocalPort());
    EXPECT_EQ(a.GetLink(1).GetState(), CUDPPeer::kLinked);
    EXPECT_EQ(a.GetLink(1).GetChosenEndpoint().nPort, b.GetLocalPort());
    EXPECT_EQ(a.GetSocket().FindHost(plat::kLoopback, announced.port), nullptr);

    a.SendToAllPeers(tickA.data(), std::uint16_t(tickA.size()));
    ASSERT_TRUE(TurnUntil([&] { return !delivered.empty(); }));
    auto atClientB = Take(1);
    ASSERT_EQ(atClientB.size(), 1u);
    EXPECT_EQ(atClientB[0].message, tickA);
    EXPECT_EQ(atClientB[0].from.nSlot, 0);
    EXPECT_EQ(b.GetLink(0).GetState(), CUDPPeer::kLinked);
    EXPECT_TRUE(announced.Drain().empty());

    // Linked and quiet: hellos every 500 ms keep both sides from reporting anything.
    const std::uint32_t beforeB = b.GetSocket().GetReceivedBytes();
    Advance(15000, true);
    EXPECT_GE(b.GetSocket().GetReceivedBytes() - beforeB, 12u * 25u);  // 12-byte hello records
    EXPECT_EQ(server.WaitEvent("RECV", 100), "");
    EXPECT_TRUE(delivered.empty());

    // B falls silent: after more than 12 s A reports it (151), after 12 s more once again (150)
    // with the flag of the endpoint's acknowledgement.
    Advance(12100, false);
    const std::string first = server.WaitEvent("RECV");
    EXPECT_NE(first.find(R"("type": 151)"), std::string::npos) << first;
    EXPECT_NE(first.find(R"("slot": 1, "complete": true)"), std::string::npos) << first;
    Advance(12100, false);
    const std::string second = server.WaitEvent("RECV");
    EXPECT_NE(second.find(R"("type": 150)"), std::string::npos) << second;
    EXPECT_NE(second.find(R"("slot": 1, "ack": 1, "complete": true)"), std::string::npos) << second;
    Advance(13000, false);
    EXPECT_EQ(server.WaitEvent("RECV", 100), "");
}

TEST_F(PeerLinkTest, ASilentEndpointAndAPeerNeverHeardGive151Then150WithoutTheFlag) {
    ASSERT_TRUE(endpoint.Command(R"({"op":"silent","on":true})"));
    Register(a, kUserA);
    EXPECT_NE(endpoint.WaitEvent("REGISTER").find(R"("serial": 1000)"), std::string::npos);
    udptest::LoopbackPeer announced;  // nobody answers from there
    ASSERT_TRUE(server.Command(SendPacket84(announced.port))) << server.LastError();
    ReceiveEndpointsAtA();
    Advance(6100, false);
    const std::string first = server.WaitEvent("RECV");
    EXPECT_NE(first.find(R"("type": 151)"), std::string::npos) << first;
    Advance(6100, false);
    const std::string second = server.WaitEvent("RECV");
    EXPECT_NE(second.find(R"("type": 150)"), std::string::npos) << second;
    EXPECT_NE(second.find(R"("slot": 1, "ack": 0, "complete": true)"), std::string::npos) << second;
    EXPECT_EQ(a.IsServerAcknowledged(), 0u);
}

}  // namespace
