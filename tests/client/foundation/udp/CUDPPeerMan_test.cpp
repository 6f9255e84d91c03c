// The peer links and their manager on a fake millisecond clock: probing, linking (with a
// translated port), what is delivered and to whom, silence notices and reports, hellos.
#include <gtest/gtest.h>

#include <protocol/gamesrv.h>

#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "client/foundation/udp/CUDPPeerMan.h"
#include "plat/clock.h"
#include "plat/msg.h"
#include "udp_support.h"

using namespace udptest;
namespace gs = proto::gamesrv;

namespace {

constexpr std::uint32_t kStart = 1'000'000;

// The reports the manager would send to the game server, decoded.
struct Report {
    std::uint32_t type;
    std::vector<std::uint8_t> fields;
    bool operator==(const Report&) const = default;
};

class RecordingPeerMan : public CUDPPeerMan {
public:
    std::vector<Report> reports;

protected:
    int SendReport(CSendPacket& packet) override {
        CReceivedPacketBase r;
        r.SetMode(1);
        r.SetData(packet.GetPayload(), packet.GetPosition());
        Report rep{r.GetType(), {}};
        for (std::uint32_t i = 1; i < r.GetLength(); ++i) rep.fields.push_back(r.ReadByteAt(i));
        reports.push_back(rep);
        return 0;
    }
};

class PeerManTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetFakeClock(kStart);
        window = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
            if (m != kMsgPeerSocket) return plat::LResult{0};
            if (w != plat::WParam(man.GetSocket().GetSocket())) notices.push_back(std::uint32_t(l));
            man.OnSocketMessage(w, l);
            return plat::LResult{0};
        });
        ASSERT_EQ(man.Startup(window, kMsgPeerSocket), 1);
    }
    void TearDown() override {
        plat::DestroyWindowHandle(window);
        plat::UseRealClock();
    }

    static UdpEndpoint Loop(std::uint16_t port) { return UdpEndpoint{plat::kLoopback, port, 0}; }
    // A datagram arriving at the manager's socket (as the drain hands it over).
    void Arrive(const Bytes& payload, UdpEndpoint from, std::uint32_t seq = 0) {
        const Bytes r = Record(seq, payload);
        man.GetSocket().ProcessIncomingData(r.data(), std::uint32_t(r.size()), from.nAddress, from.nPort,
                                            plat::TickCount());
    }
    // One ReadPacket call: the message (empty when it returned 0) and the sender.
    Bytes Read(UdpEndpoint* from = nullptr) {
        std::uint8_t buf[4096];
        UdpEndpoint f{0, 0, -1};
        const std::uint16_t n = man.ReadPacket(buf, sizeof buf, &f);
        if (from) *from = f;
        return Bytes(buf, buf + n);
    }
    // Moves the clock on in steps of 10 ms, ticking the links at each.
    void Run(std::uint32_t ms) {
        for (std::uint32_t t = 0; t < ms; t += 10) {
            plat::AdvanceFakeClock(10);
            man.Tick();
        }
    }
    void Probe(std::uint32_t slot, const LoopbackPeer& peer) {
        const UdpEndpoint e[3] = {Loop(peer.port), {}, {}};
        man.SetPeerEndpoints(slot, e, 1000, 2000 + slot);
    }

    plat::WindowHandle window = 0;
    RecordingPeerMan man;
    std::vector<std::uint32_t> notices;
};

// ---------------------------------------------------------------------------------------------
// Receiving

TEST_F(PeerManTest, ADataMessageFromTheLinkedEndpointIsDeliveredWithItsSlot) {
    LoopbackPeer p3;
    Probe(3, p3);
    Arrive({0, 3, 3}, Loop(p3.port));  // a hello links it
    EXPECT_TRUE(Read().empty());       // and is never delivered
    ASSERT_EQ(man.GetLink(3).GetState(), CUDPPeer::kLinked);

    const Bytes msg = {0x01, 0x03, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    Arrive(msg, Loop(p3.port), 1);
    UdpEndpoint from;
    EXPECT_EQ(Read(&from), (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    EXPECT_EQ(from.nSlot, 3);
    EXPECT_EQ(from.nPort, p3.port);

    // The same bytes from another address, from another port, or naming an idle link: nothing.
    Arrive(msg, UdpEndpoint{0x7F000002, p3.port, 0});
    EXPECT_TRUE(Read().empty());
    Arrive(msg, Loop(std::uint16_t(p3.port + 1)));
    EXPECT_TRUE(Read().empty());
    Arrive({0x01, 0x04, 0xAA}, Loop(p3.port), 2);
    EXPECT_TRUE(Read().empty());
    // Slot bytes above the server link's 12, unknown kinds and empty messages read as 0.
    for (const Bytes& b : std::vector<Bytes>{{1, 13, 5}, {0, 200}, {3, 3, 5}, {1, 3}}) {
        Arrive(b, Loop(p3.port), 3);
        EXPECT_TRUE(Read().empty());
    }
}

TEST_F(PeerManTest, AOneBytePayloadIsNotReadAsAMessage) {
    LoopbackPeer p3;
    Probe(3, p3);
    Arrive({0, 3, 3}, Loop(p3.port));
    Read();
    // The buffer still holds an earlier message for slot 3; a one-byte kind-1 payload must not
    // borrow its slot byte (the length would wrap to 65535).
    std::uint8_t buf[4096] = {1, 3, 9, 9};
    Arrive({1}, Loop(p3.port), 1);
    UdpEndpoint from;
    EXPECT_EQ(man.ReadPacket(buf, sizeof buf, &from), 0);
}

TEST_F(PeerManTest, ProbingTakesATranslatedPortAndSendsOnlyThereFromThen) {
    LoopbackPeer announced, actual;
    const UdpEndpoint e[3] = {Loop(announced.port), {}, {}};
    man.SetPeerEndpoints(1, e, 1, 2);
    ASSERT_EQ(man.GetLink(1).GetState(), CUDPPeer::kProbing);
    ASSERT_NE(man.GetSocket().FindHost(plat::kLoopback, announced.port), nullptr);

    Arrive({1, 1, 0x42}, Loop(actual.port));
    EXPECT_EQ(Read(), Bytes{0x42});
    EXPECT_EQ(man.GetLink(1).GetState(), CUDPPeer::kLinked);
    EXPECT_EQ(man.GetLink(1).GetCandidate(0).nPort, actual.port);
    EXPECT_EQ(man.GetLink(1).GetChosenEndpoint().nPort, actual.port);
    EXPECT_EQ(man.GetSocket().FindHost(plat::kLoopback, announced.port), nullptr);
    ASSERT_NE(man.GetSocket().FindHost(plat::kLoopback, actual.port), nullptr);

    man.SetOwnSlot(0);
    man.SendToAllPeers("\x07", 1);
    EXPECT_EQ(actual.Receive(), Record(0, {1, 0, 7}));
    EXPECT_TRUE(announced.Drain().empty());
}

TEST_F(PeerManTest, TheServerAcknowledgementCountsOnlyFromTheServerEndpoint) {
    LoopbackPeer server, other;
    man.ConnectServer(plat::kLoopback, server.port);
    Arrive({4}, Loop(other.port));
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(man.IsServerAcknowledged(), 0u);
    Arrive({4, 0xFF}, Loop(server.port));
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(man.IsServerAcknowledged(), 1u);
    man.ResetAllPeers();
    EXPECT_EQ(man.IsServerAcknowledged(), 0u);
    EXPECT_EQ(man.GetSocket().FindHost(plat::kLoopback, server.port), nullptr);
    // Messages naming the server link are never delivered.
    man.ConnectServer(plat::kLoopback, server.port);
    Arrive({1, 12, 5}, Loop(server.port));
    EXPECT_TRUE(Read().empty());
}

// ---------------------------------------------------------------------------------------------
// Endpoints

TEST_F(PeerManTest, OnePlayerUnderTwoSlotsIsLinkedOnce) {
    LoopbackPeer p;
    Probe(1, p);
    Probe(3, p);
    EXPECT_EQ(man.GetLink(1).GetState(), CUDPPeer::kProbing);
    EXPECT_EQ(man.GetLink(3).GetState(), CUDPPeer::kIdle);
    // Slot 3's messages come over slot 1's link.
    EXPECT_EQ(man.LinkOfSlot(1), 1);
    EXPECT_EQ(man.LinkOfSlot(3), 1);
    EXPECT_EQ(man.LinkOfSlot(2), -1);
    EXPECT_EQ(man.LinkOfSlot(12), -1);
    // Slots outside the twelve links and null first candidates change nothing.
    const UdpEndpoint none[3] = {};
    man.SetPeerEndpoints(2, none, 0, 0);
    man.SetPeerEndpoints(12, none, 0, 0);
    EXPECT_EQ(man.GetLink(2).GetState(), CUDPPeer::kIdle);
    EXPECT_EQ(man.LinkOfSlot(2), -1);
    // A reset link carries nothing any more, for either slot; nor after a reset of all.
    LoopbackPeer q;
    Probe(4, q);
    man.ResetPeer(1);
    EXPECT_EQ(man.LinkOfSlot(1), -1);
    EXPECT_EQ(man.LinkOfSlot(3), -1);
    EXPECT_EQ(man.LinkOfSlot(4), 4);
    man.ResetAllPeers();
    EXPECT_EQ(man.LinkOfSlot(4), -1);
}

// Every lower link is compared, the one just below included.
TEST_F(PeerManTest, OnePlayerUnderNeighbouringSlotsIsLinkedOnce) {
    LoopbackPeer p;
    Probe(0, p);
    Probe(1, p);
    EXPECT_EQ(man.GetLink(0).GetState(), CUDPPeer::kProbing);
    EXPECT_EQ(man.GetLink(1).GetState(), CUDPPeer::kIdle);
}

TEST_F(PeerManTest, ResetRemovesTheHostsOfTheLink) {
    LoopbackPeer a, b;
    const UdpEndpoint e[3] = {Loop(a.port), Loop(b.port), {}};
    man.SetPeerEndpoints(2, e, 0, 0);
    EXPECT_EQ(man.GetSocket().GetHostCount(), 2u);
    // New endpoints for a link that has some are ignored, and leave no hosts behind.
    LoopbackPeer c;
    const UdpEndpoint e2[3] = {Loop(c.port), {}, {}};
    man.SetPeerEndpoints(2, e2, 0, 0);
    EXPECT_EQ(man.GetSocket().GetHostCount(), 2u);
    man.ResetPeer(2);
    EXPECT_EQ(man.GetSocket().GetHostCount(), 0u);
    EXPECT_EQ(man.GetLink(2).GetState(), CUDPPeer::kIdle);
    man.ResetPeer(40);  // out of range: nothing
}

// ---------------------------------------------------------------------------------------------
// Sending

TEST_F(PeerManTest, SendToAllPeersGoesToTheChosenEndpointOrEveryCandidate) {
    LoopbackPeer c0a, c0b, linked, c2;
    const UdpEndpoint e0[3] = {Loop(c0a.port), {}, Loop(c0b.port)};
    man.SetPeerEndpoints(0, e0, 0, 0);
    Probe(1, linked);
    Arrive({0, 1, 0}, Loop(linked.port));
    Read();
    Probe(2, c2);
    man.SetOwnSlot(4);
    const Bytes tick = {3, 0x00, 0x10, 0x00, 0x12};
    man.SendToAllPeers(tick.data(), std::uint16_t(tick.size()));
    const Bytes want = Record(0, {1, 4, 3, 0x00, 0x10, 0x00, 0x12});
    EXPECT_EQ(c0a.Receive(), want);
    EXPECT_EQ(c0b.Receive(), want);
    EXPECT_EQ(linked.Receive(), want);
    EXPECT_EQ(c2.Receive(), want);
    for (LoopbackPeer* p : {&c0a, &c0b, &linked, &c2}) EXPECT_TRUE(p->Drain().empty());

    man.SendToPeer(2, tick.data(), std::uint16_t(tick.size()));
    EXPECT_EQ(c2.Receive(), Record(1, {1, 4, 3, 0x00, 0x10, 0x00, 0x12}));
    man.SendToPeer(5, tick.data(), 1);   // idle link
    man.SendToPeer(99, tick.data(), 1);  // no such link
    for (LoopbackPeer* p : {&c0a, &c0b, &linked, &c2}) EXPECT_TRUE(p->Drain().empty());
}

TEST_F(PeerManTest, MessagesLongerThanARecordHoldsAreRefusedBeforeAnyCopy) {
    LoopbackPeer p;
    Probe(0, p);
    const Bytes most(CUDPPeerManBase::kMaxPeerMessage, 0x5A);
    man.SendToAllPeers(most.data(), std::uint16_t(most.size()));
    EXPECT_EQ(p.Receive().size(), 259u);
    TraceCapture trace;
    const Bytes over(1000, 0x5A);  // would not fit the 256-byte message buffer either
    man.SendToAllPeers(over.data(), 249);
    man.SendToPeer(0, over.data(), std::uint16_t(over.size()));
    EXPECT_TRUE(p.Drain().empty());
    EXPECT_TRUE(trace.Has("Request to send too long udp packet"));
}

TEST_F(PeerManTest, RegistrationGoesToTheServerEndpointAsItIs) {
    LoopbackPeer server;
    man.ConnectServer(plat::kLoopback, server.port);
    std::uint8_t reg[CUDPPeerManBase::kRegistrationSize];
    const std::uint32_t addresses[2] = {0xC0A80105, 0};
    CUDPPeerManBase::MakeRegistration(reg, 0x01020304, 7, 0xAABBCCDD, addresses, 40000);
    EXPECT_EQ(Bytes(reg, reg + sizeof reg),
              (Bytes{0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0xDD, 0xC0, 0xA8,
                     0x01, 0x05, 0x9C, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    man.SendToServer(reg, sizeof reg);
    const Bytes want = {0x1c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x07, 0xaa, 0xbb, 0xcc, 0xdd,
                        0xc0, 0xa8, 0x01, 0x05, 0x9c, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6d, 0x11, 0xc9, 0x89};
    EXPECT_EQ(server.Receive(), want);
}

// ---------------------------------------------------------------------------------------------
// Time

TEST_F(PeerManTest, AProbingLinkNeverHeardIsReportedTwiceThenLeftAlone) {
    LoopbackPeer p;
    Probe(2, p);
    man.SetServerAcknowledged();
    Run(6000);
    EXPECT_TRUE(notices.empty());
    Run(60);  // past 6000 ms and the 50 ms gate
    EXPECT_EQ(notices, std::vector<std::uint32_t>{2});
    ASSERT_EQ(man.reports.size(), 1u);
    EXPECT_EQ(man.reports[0], (Report{151, {2}}));
    EXPECT_EQ(man.GetLink(2).IsFirstNoticeSent(), 1u);
    EXPECT_EQ(man.GetLink(2).IsRelayed(), 0u);  // no relay endpoint exists
    Run(5900);
    EXPECT_EQ(notices.size(), 1u);
    Run(160);
    EXPECT_EQ(notices, (std::vector<std::uint32_t>{2, 0x10002}));
    ASSERT_EQ(man.reports.size(), 2u);
    EXPECT_EQ(man.reports[1], (Report{150, {2, 1}}));
    Run(30000);
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_TRUE(p.Drain().empty());  // probing sends no hellos
}

TEST_F(PeerManTest, ALinkedPeerGetsHellosAndIsReportedAfterTwelveSecondsOfSilence) {
    LoopbackPeer p;
    Probe(1, p);
    man.SetOwnSlot(5);
    Arrive({0, 1, 5}, Loop(p.port));
    Read();
    std::uint32_t last_hello = plat::TickCount();
    int hellos = 0;
    for (int step = 0; step < 1300; ++step) {  // 13 s
        Run(10);
        for (const Bytes& d : p.Drain()) {
            ASSERT_EQ(d.size(), 12u);
            EXPECT_EQ(Bytes(d.begin() + 5, d.begin() + 8), (Bytes{0, 5, 1}));  // kind, own slot, its slot
            const std::uint32_t now = plat::TickCount();
            EXPECT_GT(now - last_hello, 500u);
            EXPECT_LE(now - last_hello, 560u);
            last_hello = now;
            ++hellos;
        }
    }
    EXPECT_GE(hellos, 20);
    EXPECT_EQ(notices, std::vector<std::uint32_t>{1});
    EXPECT_EQ(man.reports, (std::vector<Report>{{151, {1}}}));
    // Heard again: the wait restarts, but not the notices.
    Arrive({0, 1, 5}, Loop(p.port), 1);
    Read();
    Run(12000);
    EXPECT_EQ(notices.size(), 1u);
    Run(100);
    EXPECT_EQ(notices, (std::vector<std::uint32_t>{1, 0x10001}));
    EXPECT_EQ(man.reports.back(), (Report{150, {1, 0}}));
    Run(30000);
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_FALSE(p.Drain().empty());  // hellos go on
}

// The time limits of a link hold to the millisecond: two links that started one millisecond
// apart are ticked once at a moment exactly on the limit of one and just past it for the other.
TEST_F(PeerManTest, AProbingLinkIsReportedAfterMoreThan6000ms) {
    LoopbackPeer a, b;
    Probe(1, a);
    plat::AdvanceFakeClock(1);
    Probe(2, b);
    plat::AdvanceFakeClock(6000);
    man.Tick();
    EXPECT_EQ(notices, std::vector<std::uint32_t>{1});  // link 1: 6001 ms of silence, link 2: 6000
}

TEST_F(PeerManTest, ALinkedLinkIsReportedAfterMoreThan12000ms) {
    LoopbackPeer a, b;
    Probe(1, a);
    Probe(2, b);
    Arrive({0, 1, 5}, Loop(a.port));
    Read();
    plat::AdvanceFakeClock(1);
    Arrive({0, 2, 5}, Loop(b.port));
    Read();
    plat::AdvanceFakeClock(12000);
    man.Tick();
    EXPECT_EQ(notices, std::vector<std::uint32_t>{1});  // link 1: 12001 ms, link 2: 12000
}

TEST_F(PeerManTest, AHelloGoesMoreThan500msAfterTheLastSend) {
    LoopbackPeer a, b;
    man.SetOwnSlot(5);
    Probe(1, a);
    plat::AdvanceFakeClock(1);
    Probe(2, b);
    Arrive({0, 1, 5}, Loop(a.port));
    Read();
    Arrive({0, 2, 5}, Loop(b.port));
    Read();
    plat::AdvanceFakeClock(500);
    man.Tick();
    const Bytes hello = a.Receive();  // 501 ms since its last send
    ASSERT_EQ(hello.size(), 12u);
    EXPECT_EQ(Bytes(hello.begin() + 5, hello.begin() + 8), (Bytes{0, 5, 1}));  // kind, own slot, link's slot
    EXPECT_TRUE(a.Drain().empty());
    EXPECT_TRUE(b.Drain().empty());  // 500 ms
}

TEST_F(PeerManTest, ALinkTicksOnlyMoreThan50msAfterItsLastTick) {
    LoopbackPeer p;
    Probe(2, p);
    plat::AdvanceFakeClock(5990);
    man.Tick();
    plat::AdvanceFakeClock(50);
    man.Tick();  // 6040 ms of silence, but only 50 ms after the last tick
    EXPECT_TRUE(notices.empty());
    plat::AdvanceFakeClock(1);
    man.Tick();
    EXPECT_EQ(notices, std::vector<std::uint32_t>{2});
}

// The link restarts the wait itself: a manager that does nothing with the notices (no notice
// window) still sees the second a whole wait after the first.
TEST_F(PeerManTest, TheLinkItselfRestartsTheWaitAfterItsFirstNotice) {
    CUDPPeerManBase quiet;
    quiet.Startup(0, kMsgPeerSocket);
    LoopbackPeer p;
    const UdpEndpoint e[3] = {Loop(p.port), {}, {}};
    quiet.SetPeerEndpoints(0, e, 0, 0);
    auto run = [&](std::uint32_t ms) {
        for (std::uint32_t t = 0; t < ms; t += 10) {
            plat::AdvanceFakeClock(10);
            quiet.Tick();
        }
    };
    run(6100);  // probing: 6000 ms of silence
    EXPECT_EQ(quiet.GetLink(0).IsFirstNoticeSent(), 1u);
    EXPECT_EQ(quiet.GetLink(0).IsSecondNoticeSent(), 0u);
    run(5800);
    EXPECT_EQ(quiet.GetLink(0).IsSecondNoticeSent(), 0u);
    run(300);
    EXPECT_EQ(quiet.GetLink(0).IsSecondNoticeSent(), 1u);
}

TEST_F(PeerManTest, SilenceIsMeasuredAcrossTheClockWrapping) {
    plat::SetFakeClock(0xFFFFFFFFu - 3000);
    LoopbackPeer p;
    Probe(0, p);
    Run(6000);  // the clock wrapped on the way
    EXPECT_TRUE(notices.empty());
    Run(60);
    EXPECT_EQ(notices, std::vector<std::uint32_t>{0});
    EXPECT_LT(plat::TickCount(), 4000u);
}

TEST_F(PeerManTest, WithoutANoticeWindowTheFlagsStillMove) {
    CUDPPeerManBase quiet;
    quiet.Startup(0, kMsgPeerSocket);
    LoopbackPeer p;
    const UdpEndpoint e[3] = {Loop(p.port), {}, {}};
    quiet.SetPeerEndpoints(0, e, 0, 0);
    for (int i = 0; i < 1300; ++i) {
        plat::AdvanceFakeClock(10);
        quiet.Tick();
    }
    EXPECT_EQ(quiet.GetLink(0).IsFirstNoticeSent(), 1u);
    EXPECT_EQ(quiet.GetLink(0).IsSecondNoticeSent(), 1u);
    EXPECT_TRUE(notices.empty());
}

TEST_F(PeerManTest, OtherNoticeValuesAreIgnored) {
    man.OnSocketMessage(0, 0x20003);
    EXPECT_TRUE(man.reports.empty());
}

// ---------------------------------------------------------------------------------------------
// Packet 84

Bytes Masked84(std::initializer_list<std::pair<int, std::uint32_t>> fields) {
    // (width, value): the type 84 first, then the fields, each big-endian XOR its width's mask.
    Bytes out = {std::uint8_t(84 ^ gs::FIELD_MASK_BYTE)};
    for (auto [w, v] : fields) {
        if (w == 1) out.push_back(std::uint8_t(v ^ gs::FIELD_MASK_BYTE));
        if (w == 2) {
            const std::uint16_t m = std::uint16_t(v ^ gs::FIELD_MASK_WORD);
            out.push_back(std::uint8_t(m >> 8));
            out.push_back(std::uint8_t(m));
        }
        if (w == 4) {
            const std::uint32_t m = v ^ gs::FIELD_MASK_DWORD;
            for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(m >> (8 * i)));
        }
    }
    return out;
}

TEST(PeerAddressPacket, BothModes) {
    CReceivedPacketBase p;
    p.SetMode(1);
    PeerAddressList list;
    const Bytes one = Masked84({{1, 0}, {1, 4}, {4, 0x7F000001}, {2, 4000}, {4, 0x0A000002}, {2, 4001}, {4, 0}, {2, 0}});
    p.SetData(one.data(), std::uint32_t(one.size()));
    ASSERT_TRUE(ReadPeerAddressPacket(p, list));
    for (int s = 0; s < 6; ++s) EXPECT_EQ(list.bPresent[s], s == 4);
    EXPECT_EQ(list.endpoints[4][0].nAddress, 0x7F000001u);
    EXPECT_EQ(list.endpoints[4][0].nPort, 4000);
    EXPECT_EQ(list.endpoints[4][0].nSlot, 0);
    EXPECT_EQ(list.endpoints[4][1].nPort, 4001);
    EXPECT_TRUE(IsNullEndpoint(list.endpoints[4][2]));

    const Bytes all = Masked84({{1, 1}, {1, 0}, {1, 1}, {4, 0x7F000001}, {2, 5000}, {4, 0}, {2, 0}, {4, 0}, {2, 0},
                                {1, 0}, {1, 0}, {1, 0}, {1, 1}, {4, 0x7F000001}, {2, 5005}, {4, 0}, {2, 0}, {4, 0}, {2, 0}});
    p.SetData(all.data(), std::uint32_t(all.size()));
    ASSERT_TRUE(ReadPeerAddressPacket(p, list));
    for (int s = 0; s < 6; ++s) EXPECT_EQ(list.bPresent[s], s == 1 || s == 5) << s;
    EXPECT_EQ(list.endpoints[1][0].nPort, 5000);
    EXPECT_EQ(list.endpoints[5][0].nPort, 5005);

    for (const Bytes& bad : {Masked84({{1, 0}, {1, 6}}), Masked84({{1, 2}})}) {
        p.SetData(bad.data(), std::uint32_t(bad.size()));
        EXPECT_FALSE(ReadPeerAddressPacket(p, list));
    }
}

}  // namespace
