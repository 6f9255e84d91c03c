// A session's two timed rules on a clock the test holds: the keep-alive after more than 30,000 ms
// and, after a server switch, the step back from re-joining after more than 5,000 ms. The session
// runs in this process; its connections go to listeners played here, and the test hands it its
// socket events as the core thread does.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CPVClient.h"
#include "NetMessage.h"
#include "NetMessages.h"
#include "SocketManager.h"
#include "SrvSession.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/net.h"
#include "plat/netpoll.h"

namespace {

// One listening socket on 127.0.0.1 and the connection it takes; reads whole frames.
struct Peer {
    plat::SocketHandle listener = plat::OpenTcpSocket();
    plat::SocketHandle conn = plat::kInvalidSocket;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> pending;

    Peer() {
        EXPECT_EQ(plat::BindAndListen(listener, plat::Ipv4Endpoint{0x7F000001, 0}), 0);
        plat::Ipv4Endpoint local;
        plat::LocalEndpoint(listener, local);
        port = local.port;
    }
    ~Peer() {
        if (conn != plat::kInvalidSocket) plat::CloseSocket(conn);
        plat::CloseSocket(listener);
    }
    bool Accept() {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        plat::Ipv4Endpoint peer;
        int error = 0;
        conn = plat::AcceptConnection(listener, peer, error);
        return conn != plat::kInvalidSocket;
    }
    // The next frame's message (nullptr when none came within 30 s).
    std::unique_ptr<NetMessage, void (*)(NetMessage*)> Next() {
        auto none = std::unique_ptr<NetMessage, void (*)(NetMessage*)>(nullptr, [](NetMessage* m) { m->Release(); });
        for (;;) {
            if (pending.size() >= 4 && pending.size() >= 4 + FrameBodyLength(pending.data())) {
                const std::size_t size = 4 + FrameBodyLength(pending.data());
                NetMessage* m = DecodeFrame(pending.data(), size, false);
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
                return std::unique_ptr<NetMessage, void (*)(NetMessage*)>(m, [](NetMessage* x) { x->Release(); });
            }
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return none;
            std::uint8_t buffer[65536];
            const plat::IoResult got = plat::Receive(conn, buffer);
            if (got.status != plat::IoStatus::Done || got.bytes == 0) return none;
            pending.insert(pending.end(), buffer, buffer + got.bytes);
        }
    }
    std::uint32_t NextType() {
        auto m = Next();
        return m ? m->Type() : 0;
    }
};

class SessionTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetFakeClock(5000000);
        consumer = plat::Event::CreateUnnamed(false, false);
        GetSocketManager().SetDefaultConsumer(consumer.get());
    }
    void TearDown() override {
        GetSocketManager().SetDefaultConsumer(nullptr);
        plat::UseRealClock();
    }
    // Hands the session its next socket event, as the core thread does: the event's kind.
    int Pump(SrvSession& s) {
        for (int i = 0; i < 300; ++i) {
            int kind = 0, error = 0;
            if (EventSocket* socket = GetSocketManager().GetNextEvent(consumer.get(), kind, error)) {
                if (socket == s.Connection()) s.OnSocketEvent(kind, error);
                return kind;
            }
            consumer->Wait(100);
        }
        return -1;
    }
    static void Feed(SrvSession& s, NetMessage* m) {
        NetMessageRef held(m);
        s.OnMessage(m);
    }
    static NetMessage* Members(std::uint8_t flag, bool withBob) {
        auto* m = new MemberListPacket;
        m->byFlag = flag;
        if (withBob) {
            SessionMember bob;
            bob.idCode = 0xB0B0000;
            std::strcpy(bob.szLoginId, "bob");
            m->members.push_back(bob);
        }
        return m;
    }
    std::unique_ptr<plat::Event> consumer;
};

TEST_F(SessionTimingTest, KeepAliveAfterMoreThan30sRejoinStepAfterMoreThan5sFromTheSwitch) {
    Peer first;
    auto* s = new SrvSession(1001, 0xB0B0000, 1, 77);
    ASSERT_TRUE(s->Connect("127.0.0.1", first.port, 1));
    ASSERT_TRUE(first.Accept());
    ASSERT_EQ(Pump(*s), 0);
    ASSERT_EQ(s->State(), 1u);
    ASSERT_EQ(first.NextType(), 50u);  // the join
    Feed(*s, Members(0, false));
    ASSERT_EQ(s->State(), 2u);         // joined, alone

    // 30,000 ms after the last keep-alive nothing goes out yet: the next frame is the one sent
    // after the tick (the own information); one millisecond later the keep-alive goes.
    plat::AdvanceFakeClock(30000);
    s->Tick();
    s->SendOwnInfo();
    EXPECT_EQ(first.NextType(), 55u);
    plat::AdvanceFakeClock(1);
    s->Tick();
    EXPECT_EQ(first.NextType(), 1u);
    s->Tick();
    s->SendOwnInfo();
    EXPECT_EQ(first.NextType(), 55u);  // once per period

    // A member joins, then the member moves the session to a session server (kind 3).
    Feed(*s, Members(1, true));
    ASSERT_EQ(s->State(), 3u);
    Peer server;
    auto* sw = new MemberInfoPacket;
    sw->byKind = 3;
    std::strcpy(sw->szText, "127.0.0.1");
    sw->wValue = server.port;
    Feed(*s, sw);
    ASSERT_EQ(s->State(), 4u);
    EXPECT_EQ(first.NextType(), 53u);
    const std::uint32_t switched = plat::TickCount();
    // The member's side closes; the session goes on to the session server and joins again.
    plat::CloseSocket(first.conn);
    first.conn = plat::kInvalidSocket;
    while (s->State() == 4u) ASSERT_NE(Pump(*s), -1);
    ASSERT_TRUE(server.Accept());
    ASSERT_EQ(Pump(*s), 0);
    ASSERT_EQ(server.NextType(), 50u);
    Feed(*s, Members(0, true));
    ASSERT_EQ(s->State(), 5u);          // re-joining

    // 5,000 ms after the switch it still waits; one millisecond later it steps back to joining
    // and tells the server with message 53, value 0.
    plat::AdvanceFakeClock(5000 - (plat::TickCount() - switched));
    s->Tick();
    EXPECT_EQ(s->State(), 5u);
    plat::AdvanceFakeClock(1);
    s->Tick();
    EXPECT_EQ(s->State(), 1u);
    auto leave = server.Next();
    ASSERT_TRUE(leave);
    ASSERT_EQ(leave->Type(), 53u);
    EXPECT_EQ(static_cast<LeaveSessionPacket*>(leave.get())->byValue, 0);
    delete s;
}

}  // namespace
