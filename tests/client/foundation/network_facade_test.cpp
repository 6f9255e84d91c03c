// The network facade: first-packet wait, login and enter request, notices, throttle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <protocol/gamesrv.h>

#include "CNetworkFacade.h"
#include "CSendPacket.h"
#include "net_fixture.h"
#include "plat/msg.h"
#include "plat/settings.h"

namespace gs = proto::gamesrv;

namespace {

// These tests run CNetworkFacade against a fake game server over loopback, with a recorder in
// place of the front end. The fixture's window stands where the program's would: its handler
// passes socket messages to OnSocketEvent and stores the results, and PumpUntilNotice turns the
// message loop until one more result is there. Most tests begin with Hello, which stores the
// server, connects and takes the first packet. An event that brings data just fills the receive
// buffer, so a test then calls ReceivePacket to take the packet out. Timing tests put a fake clock
// under the facade, so long waits cost no real time.
constexpr std::uint32_t kSocketMessage = 0x400;

// Settings live in a temporary configuration directory for the test's lifetime.
struct TempConfigHome {
    TempConfigHome() {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/facade-config-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~TempConfigHome() {
        unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf " + dir).c_str());
    }
    std::string dir;
};

class FacadeTest : public ::testing::Test {
protected:
    // The handler runs inside plat::PumpMessages. The first parameter carries the socket handle;
    // the second carries the event in its low 16 bits and an error number in the upper 16.
    void SetUp() override {
        fe.Install();
        window = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
            if (m == kSocketMessage) results.push_back(facade.OnSocketEvent(std::uint32_t(w), std::uint32_t(l)));
            return plat::LResult{0};
        });
    }
    // The window goes first because its handler refers to the facade and to results, which are
    // destroyed after TearDown. The clock is process-wide, so a fake one left in place would reach
    // the next test.
    void TearDown() override {
        plat::DestroyWindowHandle(window);
        plat::UseRealClock();
    }
    // Pumps until a socket notice has been handled (or the wait gives up).
    void PumpUntilNotice() {
        // The count is compared with its value at entry, not with zero, so the helper also works
        // when results of earlier notices are still in the list.
        const std::size_t before = results.size();
        for (const auto end = WaitLimit(); results.size() == before && Before(end);) {
            plat::PumpMessages();
            // usleep passes real time even under a fake clock; plat::Sleep would move the fake
            // clock on and disturb the times under test.
            if (results.size() == before) usleep(5000);
        }
    }
    bool Hello(FakeGameServer& srv) {
        facade.SetServer(1, 3, plat::kLoopback, srv.Port());
        if (!facade.Reconnect(window, kSocketMessage)) return false;
        // The first turn reports the socket writable (as a fresh registration does); take it
        // so that the tests see the notices of what the server does next.
        plat::PumpMessages();
        // Tests compare the whole list with a single expected result, so the entry of the writable
        // notice must not stay in it.
        results.clear();
        return true;
    }

    TempConfigHome config;  // before the facade, which reads its settings when constructed
    // The installed callbacks hold a pointer to this recorder. Members are destroyed in reverse
    // order, so the facade is gone before the recorder and cannot call into a dead one.
    FrontEndRecorder fe;
    CNetworkFacade facade;
    plat::WindowHandle window = 0;
    // Return values of OnSocketEvent in the order in which the messages were handled.
    std::vector<int> results;
};

TEST_F(FacadeTest, StartsEmpty) {
    EXPECT_EQ(CNetworkFacade::GetInstance(), &facade);
    // -2 stands until a server is set. After Hello the index is what the front end's lookup gives,
    // which is -1 for no match, so the two cases can be told apart.
    EXPECT_EQ(facade.GetChannelIndex(), -2);
    EXPECT_EQ(facade.GetChannelId(), std::uint32_t(-2));
    EXPECT_EQ(facade.GetServerAddress(), 0u);
    // No server chosen: nothing is touched.
    EXPECT_FALSE(facade.Reconnect(window, kSocketMessage));
    EXPECT_EQ(facade.GetSocket(), nullptr);
    CSendPacket p(24);
    EXPECT_EQ(facade.SendPacket(p), kNetNotConnected);
    EXPECT_EQ(facade.QueuePacket(p), kNetNotConnected);
    EXPECT_EQ(facade.ReadSocket(), kNetNotConnected);
    CReceivedPacketBase r;
    EXPECT_EQ(facade.ReceivePacket(r), kNetNotConnected);
    // SendThrottled answers 1 for sent and 0 for not sent, not with one of the kNet results, so a
    // missing connection looks the same as a send that came too soon.
    EXPECT_EQ(facade.SendThrottled(p), 0);
    EXPECT_EQ(facade.OnSocketEvent(3, 1), kNetNotConnected);
    EXPECT_FALSE(facade.Disconnect());
}

TEST_F(FacadeTest, LogsInAndEntersOverLoopback) {
    FakeGameServer srv({"--hello", "7"});
    // Set before SendLogin, which asks the front end for the number of players and puts an id and
    // a password for each into the packet.
    fe.players = 2;
    ASSERT_TRUE(Hello(srv));
    EXPECT_EQ(facade.GetState(), CNetworkFacade::kStateFirstPacketRead);
    EXPECT_TRUE(facade.IsFreshConnection());
    ASSERT_NE(facade.GetSocket(), nullptr);
    EXPECT_EQ(facade.GetSocket()->GetKey(), 7u);
    EXPECT_EQ(facade.GetSocket()->GetMode(), 1u);
    // The recorder's lookup finds no channel. SendLogin depends on this -1: with a real index it
    // refuses to send.
    EXPECT_EQ(facade.GetChannelIndex(), -1);

    EXPECT_EQ(facade.SendLogin(), kNetDone);
    const std::string login = srv.WaitEvent("RECV");
    EXPECT_NE(login.find(R"("type": 3)"), std::string::npos) << login;
    EXPECT_NE(login.find(R"("ids": ["alice01", "bobby2"])"), std::string::npos) << login;
    EXPECT_NE(login.find(R"("passwords": ["s3cret!", "hunter22"])"), std::string::npos) << login;
    EXPECT_NE(login.find(R"("block": "00000000000000000000000000000000", "value": 0, "complete": true)"), std::string::npos) << login;

    EXPECT_EQ(facade.SendEnterRequest(), kNetDone);
    // The first enter request uses up the fresh mark, so the same call made twice sends "fresh": 1
    // and then "fresh": 0.
    EXPECT_FALSE(facade.IsFreshConnection());
    EXPECT_EQ(facade.SendEnterRequest(), kNetDone);
    const std::string first = srv.WaitEvent("RECV");
    const std::string second = srv.WaitEvent("RECV");
    // The numbers come from the recorder: serials are 1000 + i, tickets 0xA0B0C0D0 + i, which is
    // 2695938256 in decimal for player 0 and one more for player 1.
    EXPECT_NE(first.find(R"({"id": "alice01", "serial": 1000, "ticket": 2695938256}, {"id": "bobby2", "serial": 1001, "ticket": 2695938257}], "fresh": 1, "complete": true)"), std::string::npos) << first;
    EXPECT_NE(second.find(R"("fresh": 0, "complete": true)"), std::string::npos) << second;
    // WaitEvent gives an empty string when no such event came in the given time, here 100 ms.
    EXPECT_EQ(srv.WaitEvent("BAD", 100), "");

    // A packet from the server arrives as a 0x400 notice; the close after it as another.
    ASSERT_TRUE(srv.Command(R"({"op":"send","fields":[["byte",25],["string","6869"]]})"));
    PumpUntilNotice();
    ASSERT_EQ(results, std::vector<int>{kNetDone});
    CReceivedPacketBase p;
    ASSERT_EQ(facade.ReceivePacket(p), kNetDone);
    EXPECT_EQ(p.GetType(), 25u);
    std::string text;
    // Offset 1 skips the type byte. The result counts the bytes taken from the packet, two more
    // than the text: 4 for "hi".
    EXPECT_EQ(p.ReadStringAt(1, text), 4u);
    EXPECT_EQ(text, "hi");
    ASSERT_TRUE(srv.Command(R"({"op":"close"})"));
    PumpUntilNotice();
    // The result of the data notice is still first in the list, so the close is looked for at the
    // end.
    EXPECT_EQ(results.back(), kNetClosed);
    EXPECT_EQ(facade.GetSocket(), nullptr);
}

TEST_F(FacadeTest, LoginOnlyForTheDeveloperLoginWithOneOrTwoPlayers) {
    FakeGameServer srv({"--hello", "2"});
    ASSERT_TRUE(Hello(srv));
    // Both sides of the allowed range of one to two players.
    for (int players : {0, 3}) {
        fe.players = players;
        EXPECT_EQ(facade.SendLogin(), -1) << players;
    }
    fe.players = 1;
    // Replacing the callback changes nothing by itself; the facade keeps the index it looked up
    // before until UpdateChannelIndex asks again.
    GetFrontEndLink().FindChannelIndex = [](std::uint8_t, std::uint16_t) { return 4; };
    facade.UpdateChannelIndex();
    EXPECT_EQ(facade.GetChannelIndex(), 4);
    EXPECT_EQ(facade.SendLogin(), -1);
    // The refusals must also be silent on the wire: a packet sent despite the -1 would show up
    // here.
    EXPECT_EQ(srv.WaitEvent("RECV", 200), "");
}

TEST_F(FacadeTest, PasswordKeyIsASetting) {
    FakeGameServer srv({"--hello", "2"});
    ASSERT_TRUE(Hello(srv));
    EXPECT_EQ(facade.GetPasswordKey(), gs::LOGIN_PASSWORD_KEY);
    // The XOR flips the lowest bit in each of the four key bytes, so no byte of the new key equals
    // the server's.
    facade.SetPasswordKey(gs::LOGIN_PASSWORD_KEY ^ 0x01010101);
    EXPECT_EQ(facade.SendLogin(), kNetDone);
    const std::string login = srv.WaitEvent("RECV");
    // The server's key no longer matches: the id still reads, the password does not.
    EXPECT_NE(login.find(R"("ids": ["alice01"])"), std::string::npos) << login;
    EXPECT_EQ(login.find("s3cret!"), std::string::npos) << login;
}

TEST_F(FacadeTest, PasswordKeyComesFromTheSetting) {
    namespace gs = proto::gamesrv;
    ASSERT_TRUE(plat::settings::CreateKey(gs::SETTINGS_KEY));
    // Hexadecimal and decimal texts are both read. A text that is not wholly a number ("12x"), one
    // past 32 bits (0x100000000 is 2^32) or a negative one leaves the default key in force; it is
    // not cut short or wrapped.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0x01020304", 0x01020304}, {"305419896", 305419896}, {"12x", gs::LOGIN_PASSWORD_KEY},
        {"0x100000000", gs::LOGIN_PASSWORD_KEY}, {"-1", gs::LOGIN_PASSWORD_KEY}, {"", gs::LOGIN_PASSWORD_KEY},
    };
    for (const auto& [text, key] : cases) {
        ASSERT_TRUE(plat::settings::WriteString(gs::SETTINGS_KEY, gs::SETTING_PASSWORD_KEY, text));
        // The setting is read in the constructor, so each case needs a new facade built after the
        // write.
        CNetworkFacade configured;
        EXPECT_EQ(configured.GetPasswordKey(), key) << text;
    }
}

// Replaces the facade's pause with one that moves a fake clock and counts the rounds, so that a
// ten-second wait for the first packet runs at once and a test can act in a chosen round.
class FirstPacketWait : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        plat::SetFakeClock(50000);
        facade.SetPause([this](std::uint32_t ms) {
            plat::Sleep(ms);  // the fake clock moves on at once
            ++rounds;
            if (on_round) on_round(rounds);
        });
    }
    std::uint32_t Elapsed() const { return plat::TickCount() - 50000; }

    int rounds = 0;
    // Called after the clock has moved and the round is counted, so the first call gets 1. Left
    // empty, the server stays silent.
    std::function<void(int)> on_round;
};

TEST_F(FirstPacketWait, AcceptedAfter9900ms) {
    FakeGameServer srv;
    on_round = [&](int n) {
        if (n == 99) {
            ASSERT_TRUE(srv.Command(R"({"op":"hello","key":4})"));
            // Select waits in real time for the bytes to reach the socket. Without it the next
            // attempt could run before they arrive, and the counts below would vary with the
            // machine's load.
            facade.GetSocket()->Select(5000);
        }
    };
    ASSERT_TRUE(facade.ConnectAndHello(window, kSocketMessage, plat::kLoopback, srv.Port()));
    EXPECT_EQ(rounds, 99);
    // 99 pauses of 100 ms each; one more silent round and the facade would have given up at 10,000
    // ms.
    EXPECT_EQ(Elapsed(), 9900u);
    EXPECT_EQ(facade.GetSocket()->GetKey(), 4u);
}

TEST_F(FirstPacketWait, SilentServerIsGivenUpAfter100Attempts) {
    FakeGameServer srv;
    EXPECT_FALSE(facade.ConnectAndHello(window, kSocketMessage, plat::kLoopback, srv.Port()));
    EXPECT_EQ(rounds, 100);
    EXPECT_EQ(Elapsed(), 10000u);
    EXPECT_EQ(facade.GetSocket(), nullptr);
    // No packet was read, so the state does not move on. A packet that was read but refused leaves
    // kStateFirstPacketRead instead.
    EXPECT_EQ(facade.GetState(), CNetworkFacade::kStateWaitingFirstPacket);
    EXPECT_FALSE(facade.IsFreshConnection());
}

TEST_F(FirstPacketWait, CloseWhileWaitingEndsTheWait) {
    FakeGameServer srv;
    on_round = [&](int n) {
        if (n == 1) {
            ASSERT_TRUE(srv.Command(R"({"op":"close"})"));
            facade.GetSocket()->Select(5000);
        }
    };
    EXPECT_FALSE(facade.ConnectAndHello(window, kSocketMessage, plat::kLoopback, srv.Port()));
    // The close is noticed on the next attempt; the remaining rounds are not waited out.
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(facade.GetSocket(), nullptr);
    EXPECT_EQ(facade.GetState(), CNetworkFacade::kStateWaitingFirstPacket);
}

TEST_F(FirstPacketWait, RefusedFirstPackets) {
    struct Case {
        const char* name;
        const char* hello;
    };
    // seq_key sets the sequence byte apart from the key field. With 3 there the socket accepts the
    // frame, so it is the field, 16 or 4000000000, that the facade has to refuse. The large one is
    // above 2^31 and would pass a signed "less than 16" check as a negative number.
    const Case cases[] = {
        {"type other than 0", R"({"op":"hello","type":5,"key":3})"},
        {"key outside the tables", R"({"op":"hello","key":16,"seq_key":3})"},
        {"key far outside the tables", R"({"op":"hello","key":4000000000,"seq_key":3})"},
    };
    for (const Case& c : cases) {
        FakeGameServer srv;
        on_round = [&](int n) {
            if (n == 1) {
                ASSERT_TRUE(srv.Command(c.hello));
                facade.GetSocket()->Select(5000);
            }
        };
        // The hook acts in round 1. With the count of the previous case kept, the next one would
        // start at 2 and its first packet would never be sent.
        rounds = 0;
        EXPECT_FALSE(facade.ConnectAndHello(window, kSocketMessage, plat::kLoopback, srv.Port())) << c.name;
        EXPECT_EQ(facade.GetState(), CNetworkFacade::kStateFirstPacketRead) << c.name;
        EXPECT_EQ(facade.GetSocket(), nullptr) << c.name;
        EXPECT_EQ(srv.WaitEvent("PEER_CLOSED"), "PEER_CLOSED") << c.name;
    }
}

TEST_F(FacadeTest, ThrottledSendsKeep200msApart) {
    FakeGameServer srv({"--hello", "1"});
    ASSERT_TRUE(Hello(srv));
    plat::SetFakeClock(100000);
    CSendPacket a(24), b(25), c(26);
    EXPECT_EQ(facade.SendThrottled(a), 1);
    plat::AdvanceFakeClock(150);
    EXPECT_EQ(facade.SendThrottled(b), 0);
    plat::AdvanceFakeClock(100);  // 250 ms after the first
    // The refused packet at 150 ms does not restart the interval; if it did, this one would be 100
    // ms after it and refused too. Packet 25 is dropped, not kept for later, so the server sees 24
    // and then 26.
    EXPECT_EQ(facade.SendThrottled(c), 1);
    EXPECT_NE(srv.WaitEvent("RECV").find(R"("type": 24)"), std::string::npos);
    EXPECT_NE(srv.WaitEvent("RECV").find(R"("type": 26)"), std::string::npos);
    EXPECT_EQ(srv.WaitEvent("RECV", 200), "");
    // Without a connection nothing goes out and the pace is not reset.
    facade.Disconnect();
    plat::AdvanceFakeClock(1000);
    EXPECT_EQ(facade.SendThrottled(a), 0);
}

// The pace is 200 ms to the millisecond: 199 ms after a throttled send is too soon, 200 ms is not.
TEST_F(FacadeTest, ThrottleEndsExactlyAt200ms) {
    FakeGameServer srv({"--hello", "1"});
    ASSERT_TRUE(Hello(srv));
    plat::SetFakeClock(300000);
    CSendPacket a(24), b(25), c(26);
    EXPECT_EQ(facade.SendThrottled(a), 1);
    plat::AdvanceFakeClock(199);
    EXPECT_EQ(facade.SendThrottled(b), 0);
    plat::AdvanceFakeClock(1);
    EXPECT_EQ(facade.SendThrottled(c), 1);
    EXPECT_NE(srv.WaitEvent("RECV").find(R"("type": 24)"), std::string::npos);
    EXPECT_NE(srv.WaitEvent("RECV").find(R"("type": 26)"), std::string::npos);
}

TEST_F(FacadeTest, NoticeForAnotherSocketGives15) {
    FakeGameServer srv({"--hello", "1"});
    ASSERT_TRUE(Hello(srv));
    // Any handle other than the facade's own will do. Such a notice is reported and the live
    // connection stays as it is.
    const std::uint32_t other = std::uint32_t(facade.GetSocket()->GetHandle()) + 100;
    EXPECT_EQ(facade.OnSocketEvent(other, kFdRead), kNetWrongSocket);
    EXPECT_NE(facade.GetSocket(), nullptr);
    // A notice that carries an error ends the connection.
    EXPECT_EQ(facade.OnSocketEvent(std::uint32_t(facade.GetSocket()->GetHandle()), (104u << 16) | kFdRead), kNetClosed);
    EXPECT_EQ(facade.GetSocket(), nullptr);
}

TEST_F(FacadeTest, ResetByTheServerEndsTheConnection) {
    FakeGameServer srv({"--hello", "1"});
    ASSERT_TRUE(Hello(srv));
    ASSERT_TRUE(srv.Command(R"({"op":"abort"})"));
    PumpUntilNotice();
    ASSERT_EQ(results, std::vector<int>{kNetClosed});
    EXPECT_EQ(facade.GetSocket(), nullptr);
    CSendPacket p(24);
    EXPECT_EQ(facade.SendPacket(p), kNetNotConnected);
}

// The tail of a partial send goes out on the write notice, without waiting for another packet.
TEST_F(FacadeTest, WriteNoticeFlushesTheTailOfAPartialSend) {
    FakeGameServer srv({"--hello", "1", "--rcvbuf", "4096"});
    ASSERT_TRUE(Hello(srv));
    // Small buffers on both sides and a peer that stalls for 400 ms make the system take just part
    // of the data. The 40 frames come to about 40,000 bytes, far more than the 4,096 asked for
    // here.
    ASSERT_TRUE(facade.GetSocket()->SetOption(CSocketOption::SendBuffer, 4096));
    ASSERT_TRUE(srv.Command(R"({"op":"stall","ms":400})"));
    constexpr int kPackets = 40;
    const std::string filler(1000, 'f');
    for (int i = 0; i < kPackets; ++i) {
        CSendPacket p(60);
        p.AddDWord(std::uint32_t(i));
        p.AddString(filler);
        ASSERT_EQ(facade.QueuePacket(p), kNetDone) << i;
    }
    facade.GetSocket()->Flush();
    EXPECT_GT(facade.GetSocket()->GetQueuedCount(), 0u);  // the peer is not reading
    // The loop neither queues nor flushes, so the queue can drain only through the write notices
    // handled in PumpMessages.
    for (const auto end = WaitLimit(); facade.GetSocket()->GetQueuedCount() != 0 && Before(end);) {
        plat::PumpMessages();
        usleep(5000);
    }
    EXPECT_EQ(facade.GetSocket()->GetQueuedCount(), 0u);
    for (int i = 0; i < kPackets; ++i) {
        const std::string e = srv.WaitEvent("RECV");
        EXPECT_NE(e.find(R"("type": 60)"), std::string::npos) << i << " " << e;
    }
    EXPECT_EQ(srv.WaitEvent("BAD", 100), "");
}

TEST_F(FacadeTest, CorruptFrameEndsTheRun) {
    FakeGameServer srv({"--hello", "1"});
    ASSERT_TRUE(Hello(srv));
    // With a window system the error goes to ShowNotice, without one to ShowMessageBox; the count
    // of notices below relies on this.
    fe.window_system = true;
    ASSERT_TRUE(srv.Command(R"({"op":"send","fields":[["byte",25]],"corrupt":"crc"})"));
    PumpUntilNotice();
    CReceivedPacketBase p;
    // The notice merely brought the bytes in. The checksum is tested when the frame is taken out,
    // so this call is the one that fails and closes the connection.
    EXPECT_EQ(facade.ReceivePacket(p), kNetDecodeFailed);
    EXPECT_TRUE(fe.quit);
    EXPECT_EQ(fe.notices.size(), 1u);
    EXPECT_EQ(srv.WaitEvent("PEER_CLOSED"), "PEER_CLOSED");
}

TEST_F(FacadeTest, ReconnectUsesTheStoredServer) {
    FakeGameServer srv({"--hello", "6"});
    ASSERT_TRUE(Hello(srv));
    EXPECT_EQ(facade.SendEnterRequest(), kNetDone);
    EXPECT_FALSE(facade.IsFreshConnection());
    EXPECT_TRUE(facade.Disconnect());
    EXPECT_EQ(facade.SendEnterRequest(), -1);
    ASSERT_TRUE(facade.Reconnect(window, kSocketMessage));
    EXPECT_TRUE(facade.IsFreshConnection());
    EXPECT_EQ(facade.SendEnterRequest(), kNetDone);
    // Drops the request sent before the disconnect, which the server reported first; the next one
    // belongs to the new connection and must be marked fresh again.
    srv.WaitEvent("RECV");
    EXPECT_NE(srv.WaitEvent("RECV").find(R"("fresh": 1)"), std::string::npos);
}

}  // namespace
