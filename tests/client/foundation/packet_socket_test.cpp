// The packet socket against the fake game server over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <protocol/gamesrv.h>

#include "CSendPacket.h"
#include "Common/CException.h"
#include "net_fixture.h"
#include "plat/msg.h"

namespace gs = proto::gamesrv;

namespace {

// These tests check the framing, buffering and error results of CPacketSocket and of the game's
// CClientSocket against a fake server, and in one case a plain listener. Hello connects, takes the
// plain first packet that fixes the key, and switches to masked frames. From then on
// FillFromSocket moves bytes into the receive buffer and ReceivePacket takes whole frames out; on
// the way out QueuePacket fills the send buffer and Flush empties it. The plain socket just
// returns an error, while the game socket also tells the front end and sets the quit flag, which
// the recorder shows.
constexpr std::uint32_t kKey = 5;

// A plain CPacketSocket must be given the server's sequence values before its first packet, or the
// sequence bytes of the two sides would not agree. Tests with CClientSocket do without this call.
void UseGameSequence(CPacketSocket& s) {
    s.SetSequenceBases(gs::SEQ_RECV_BASE, gs::SEQ_SEND_BASE, gs::SEQ_ADJUST);
    s.SetSequenceCounters(gs::SEQ_COUNTER_START, gs::SEQ_COUNTER_START, gs::SEQ_COUNTER_STEP, gs::SEQ_COUNTER_STEP);
}

class PacketSocketTest : public ::testing::Test {
protected:
    void SetUp() override { fe.Install(); }

    // Connects `s` to the server and takes the plain first packet, which fixes the key from
    // its sequence byte; then switches to masked frames as the facade does.
    void Hello(CPacketSocket& s, std::uint32_t key = kKey) {
        // An ASSERT leaves the function it stands in with a plain return, which is why Hello
        // returns void.
        ASSERT_TRUE(s.Connect(plat::kLoopback, server.Port()));
        ASSERT_TRUE(server.Command("{\"op\":\"hello\",\"key\":" + std::to_string(key) + "}"));
        CReceivedPacketBase first;
        ASSERT_EQ(ReceiveWithin(s, first), kNetDone);
        EXPECT_EQ(first.GetType(), 0u);
        EXPECT_TRUE(s.IsKeyFixed());
        EXPECT_EQ(s.GetKey(), key);
        s.SetMode(1);
    }

    FrontEndRecorder fe;
    FakeGameServer server;
};

TEST_F(PacketSocketTest, FirstPacketIsPlainAndFixesTheKey) {
    CClientSocket s;
    ASSERT_TRUE(s.Connect(plat::kLoopback, server.Port()));
    ASSERT_TRUE(server.Command(R"({"op":"hello","key":9,"w1":258,"w2":772,"text":"6869"})"));
    CReceivedPacketBase p;
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    EXPECT_EQ(p.GetMode(), 0u);
    EXPECT_EQ(p.ReadByte(), 0);
    // 258 is 0x0102 and 772 is 0x0304, so words read in the wrong byte order would come out as 513
    // and 1027.
    EXPECT_EQ(p.ReadWord(), 258);
    EXPECT_EQ(p.ReadWord(), 772);
    EXPECT_EQ(p.ReadDWord(), 9u);
    EXPECT_EQ(s.GetKey(), 9u);
    // One packet received moves the receive counter on by one step.
    EXPECT_EQ(s.GetReceiveCounter(), gs::SEQ_COUNTER_START + gs::SEQ_COUNTER_STEP);
}

TEST_F(PacketSocketTest, MaskedPacketsBothWays) {
    CClientSocket s;
    Hello(s);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",30],["word",4660],["dword",3735928559],["string","616263"]]})"));
    CReceivedPacketBase p;
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    EXPECT_EQ(p.GetMode(), 1u);
    EXPECT_EQ(p.GetType(), 30u);
    // Steps over the type byte, so that the reads start at the first field.
    p.SetPosition(1);
    EXPECT_EQ(p.ReadWord(), 0x1234);
    EXPECT_EQ(p.ReadDWord(), 0xDEADBEEFu);
    EXPECT_EQ(p.ReadStringValue(), "abc");

    // Three packets out: each carries the next sequence byte, seed and CRC start.
    for (int i = 0; i < 3; ++i) {
        CSendPacket out(40 + i);
        out.AddDWord(std::uint32_t(i));
        ASSERT_EQ(s.SendPacket(out), kNetDone);
    }
    for (int i = 0; i < 3; ++i) {
        std::string e = server.WaitEvent("RECV");
        EXPECT_NE(e.find("\"type\": " + std::to_string(40 + i)), std::string::npos) << e;
    }
    EXPECT_EQ(server.WaitEvent("BAD", 100), "");
}

TEST_F(PacketSocketTest, SplitFrameIsTakenOnceComplete) {
    CClientSocket s;
    Hello(s);
    // Pieces of 1, 2 and 3 bytes with pauses of 50 ms, then the rest.
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",31],["string","0102030405060708"]],"split":[1,2,3],"async":true})"));
    CReceivedPacketBase p;
    // Stops after the first piece. The next follows 50 ms later, which leaves time to see how
    // ReceivePacket treats a single byte.
    FillUntil(s, 1);
    EXPECT_EQ(s.GetReceivedCount(), 1u);
    EXPECT_EQ(s.ReceivePacket(p), kNetMoreData);  // the first byte alone is not yet a head
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    EXPECT_EQ(p.GetType(), 31u);
    std::string str;
    p.SetPosition(1);
    // The count includes two bytes besides the text: 8 + 2 = 10.
    EXPECT_EQ(p.ReadString(str), 10u);
    EXPECT_EQ(str, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(s.GetReceivedCount(), 0u);
    // The stream goes on behind it.
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",32]]})"));
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    EXPECT_EQ(p.GetType(), 32u);
}

TEST_F(PacketSocketTest, MergedFramesComeOutOneByOneWithoutReadingAgain) {
    CClientSocket s;
    Hello(s);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",33],["dword",1]],"hold":true})"));
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",34],["dword",2]]})"));
    // A type byte and a dword make 5 payload bytes, and the masked frame adds 7, so the two frames
    // are 12 bytes each.
    FillUntil(s, 2 * (5 + 7));
    ASSERT_EQ(s.GetReceivedCount(), 24u);
    CReceivedPacketBase p;
    ASSERT_EQ(s.ReceivePacket(p), kNetDone);
    EXPECT_EQ(p.GetType(), 33u);
    // Taking a frame removes exactly its own bytes; the second frame stays behind and is decoded
    // below without another read from the socket.
    EXPECT_EQ(s.GetReceivedCount(), 12u);
    ASSERT_EQ(s.ReceivePacket(p), kNetDone);
    EXPECT_EQ(p.GetType(), 34u);
    EXPECT_EQ(p.ReadDWordAt(1), 2u);
    EXPECT_EQ(s.ReceivePacket(p), kNetMoreData);
}

// Each fatal receive result of the game socket: the error is shown, the socket closed and the
// quit flag set.
TEST_F(PacketSocketTest, FatalReceiveResults) {
    struct Case {
        const char* name;
        const char* command;
        int result;
    };
    const Case cases[] = {
        {"bad CRC", R"({"op":"send","fields":[["byte",35],["dword",7]],"corrupt":"crc"})", kNetDecodeFailed},
        {"wrong sequence byte", R"({"op":"send","fields":[["byte",35]],"corrupt":"seq"})", kNetBadSequence},
        {"empty frame", R"({"op":"send","corrupt":"empty"})", kNetDecodeFailed},
    };
    // The error closes the connection, so each case has its own server and socket. The recorder is
    // shared, and its flag and notices are cleared so that one case cannot pass on what another
    // left.
    for (const Case& c : cases) {
        FakeGameServer srv;
        fe.quit = false;
        fe.notices.clear();
        fe.window_system = true;
        CClientSocket s;
        ASSERT_TRUE(s.Connect(plat::kLoopback, srv.Port()));
        ASSERT_TRUE(srv.Command("{\"op\":\"hello\",\"key\":5}"));
        CReceivedPacketBase p;
        ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
        s.SetMode(1);
        ASSERT_TRUE(srv.Command(c.command)) << srv.LastError();
        EXPECT_EQ(ReceiveWithin(s, p), c.result) << c.name;
        EXPECT_TRUE(fe.quit) << c.name;
        EXPECT_EQ(fe.notices.size(), 1u) << c.name;
        EXPECT_FALSE(s.IsConnected()) << c.name;
        EXPECT_EQ(srv.WaitEvent("PEER_CLOSED"), "PEER_CLOSED") << c.name;
    }
}

TEST_F(PacketSocketTest, ASequenceByteThatWouldGiveAKeyOutsideTheTablesIsRefused) {
    CClientSocket s;
    ASSERT_TRUE(s.Connect(plat::kLoopback, server.Port()));
    // The sequence byte is made for key 200 while the key field says 5. The socket derives its key
    // from the sequence byte, so the good field does not help and the key stays open.
    ASSERT_TRUE(server.Command(R"({"op":"hello","key":5,"seq_key":200})"));
    CReceivedPacketBase p;
    EXPECT_EQ(ReceiveWithin(s, p), kNetBadSequence);
    EXPECT_FALSE(s.IsKeyFixed());
    EXPECT_TRUE(fe.quit);
}

TEST_F(PacketSocketTest, FrameLargerThanTheReceiveBufferGives5) {
    CPacketSocket s(256, 256);
    UseGameSequence(s);
    Hello(s);
    // 1000 + 7 bytes can never be complete in a buffer of 256, so the refusal has to come from the
    // head alone; waiting for the rest would never end.
    ASSERT_TRUE(server.Command(R"({"op":"send","oversize":1000})"));
    CReceivedPacketBase p;
    EXPECT_EQ(ReceiveWithin(s, p), kNetFrameTooLarge);
    // A plain packet socket reports and leaves the connection to its owner.
    EXPECT_TRUE(s.IsConnected());
    EXPECT_FALSE(fe.quit);
}

// A frame exactly as large as the receive buffer is taken; one byte more is refused.
TEST_F(PacketSocketTest, FrameOfExactlyTheReceiveBufferIsTaken) {
    CPacketSocket s(256, 256);
    UseGameSequence(s);
    Hello(s);
    ASSERT_TRUE(server.Command(R"({"op":"send","oversize":249})"));  // 249 + 7 = 256 bytes
    CReceivedPacketBase p;
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    EXPECT_EQ(p.GetType(), 9u);
    EXPECT_EQ(p.GetLength(), 249u);
    // 250 + 7 = 257 bytes, one more than the buffer holds.
    ASSERT_TRUE(server.Command(R"({"op":"send","oversize":250})"));
    EXPECT_EQ(ReceiveWithin(s, p), kNetFrameTooLarge);
}

// The largest frame the length field allows (65,535 payload bytes) is taken whole.
TEST_F(PacketSocketTest, GameSocketTakesTheLargestFrame) {
    CClientSocket s;
    Hello(s);
    // With its 7 extra bytes the frame takes 65,542, which fits the game socket's receive buffer
    // of 98,304.
    ASSERT_TRUE(server.Command(R"({"op":"send","oversize":65535})"));
    CReceivedPacketBase p;
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    EXPECT_EQ(p.GetType(), 9u);
    EXPECT_EQ(p.GetLength(), 65535u);
    EXPECT_EQ(s.GetReceivedCount(), 0u);
    EXPECT_FALSE(fe.quit);
}

// The game socket queues up to 49,152 bytes: a frame that fills the send buffer to the last byte
// is queued, the next byte is a fatal 14.
TEST_F(PacketSocketTest, GameSocketSendBufferHoldsExactly49152Bytes) {
    CClientSocket s;
    Hello(s);
    CSendPacket over(50);
    // Seven bytes of frame and the type byte are taken off, leaving 49,144 bytes of filler to make
    // a frame of exactly 49,152.
    const std::vector<std::uint8_t> filler(49152 - 7 - 1, 0x33);
    over.AddBytes(filler.data(), static_cast<std::uint32_t>(filler.size()));
    over.AddByte(0);
    EXPECT_EQ(s.QueuePacket(over), kNetSendFull);  // 49,153 bytes never fit
    // A frame that does not fit is refused whole; no part of it stays in the queue.
    EXPECT_EQ(s.GetQueuedCount(), 0u);
    EXPECT_TRUE(fe.quit);
    // Cleared to show that the next packet, which fits, does not set it. The full buffer did not
    // close the socket: it still accepts packets, unlike after a fatal receive result.
    fe.quit = false;
    CSendPacket whole(51);
    whole.AddBytes(filler.data(), static_cast<std::uint32_t>(filler.size()));
    EXPECT_EQ(s.QueuePacket(whole), kNetDone);
    EXPECT_EQ(s.GetQueuedCount(), 49152u);
    EXPECT_FALSE(fe.quit);
    // Even a packet with nothing but its type needs room for a frame, and there is none left. The
    // queued bytes must stay untouched.
    CSendPacket one(52);
    EXPECT_EQ(s.QueuePacket(one), kNetSendFull);
    EXPECT_EQ(s.GetQueuedCount(), 49152u);
    EXPECT_TRUE(fe.quit);
}

TEST_F(PacketSocketTest, FullReceiveBufferGives13AndEndsTheGameSocket) {
    CPacketSocket small(64, 64);
    UseGameSequence(small);
    Hello(small);
    ASSERT_TRUE(server.Command(R"({"op":"send","oversize":100})"));
    int r = kNetNothingToRead;
    // Nothing is taken out in between, so the 107-byte frame fills the 64 bytes and the next read
    // has no room. The code is returned, and what was read stays in the buffer.
    for (const auto end = WaitLimit(); r != kNetReceiveFull && Before(end);) {
        r = small.FillFromSocket();
        if (r == kNetNothingToRead) small.Select(2);
    }
    EXPECT_EQ(r, kNetReceiveFull);
    EXPECT_EQ(small.GetReceivedCount(), 64u);

    // The game socket treats it as fatal: two 60,000-byte frames overflow its 98,304 bytes.
    FakeGameServer srv;
    CClientSocket s;
    ASSERT_TRUE(s.Connect(plat::kLoopback, srv.Port()));
    ASSERT_TRUE(srv.Command("{\"op\":\"hello\",\"key\":5}"));
    CReceivedPacketBase p;
    ASSERT_EQ(ReceiveWithin(s, p), kNetDone);
    s.SetMode(1);
    // One such frame, 60,007 bytes, would fit; both need 120,014. ReceivePacket is not called
    // between them, so the buffer must run over.
    ASSERT_TRUE(srv.Command(R"({"op":"send","oversize":60000})"));
    ASSERT_TRUE(srv.Command(R"({"op":"send","oversize":60000})"));
    std::string message;
    // Here the game socket throws from FillFromSocket where the plain one returned a code. If the
    // wait ran out instead, message would stay empty and fail the check below.
    try {
        for (const auto end = WaitLimit(); Before(end);) {
            if (s.FillFromSocket() != kNetBytesRead) s.Select(2);
        }
    } catch (const CAppException& e) {
        message = e.GetMessage();
    }
    EXPECT_EQ(message, "! socket receive buffer overflow, close connection");
    EXPECT_EQ(s.GetReceivedCount(), 98304u) << "the game socket's receive buffer, full to the last byte";
}

TEST_F(PacketSocketTest, ReadResultsAndPeerClose) {
    CClientSocket s;
    Hello(s);
    // With no data waiting the read comes back at once instead of blocking.
    EXPECT_EQ(s.FillFromSocket(), kNetNothingToRead);
    ASSERT_TRUE(server.Command(R"({"op":"send","fields":[["byte",36]]})"));
    int r = kNetNothingToRead;
    // Select may return before the bytes have come, so the read is repeated while it reports
    // nothing.
    for (const auto end = WaitLimit(); r == kNetNothingToRead && Before(end);) {
        s.Select(2);
        r = s.FillFromSocket();
    }
    EXPECT_EQ(r, kNetBytesRead);
    ASSERT_TRUE(server.Command(R"({"op":"close"})"));
    r = kNetNothingToRead;
    for (const auto end = WaitLimit(); r == kNetNothingToRead && Before(end);) {
        s.Select(2);
        r = s.FillFromSocket();
    }
    EXPECT_EQ(r, kNetClosed);
    // The frame read before the close is still there.
    CReceivedPacketBase p;
    // A close noticed while reading does not clear the receive buffer, so an owner should take out
    // the remaining frames before dropping the socket.
    EXPECT_EQ(s.ReceivePacket(p), kNetDone);
    EXPECT_EQ(p.GetType(), 36u);
}

TEST_F(PacketSocketTest, SendSideResults) {
    CPacketSocket s(1024, 64);
    UseGameSequence(s);
    Hello(s);
    CSendPacketBase empty;
    // A packet without even a type byte has no payload to frame and is refused, as are zero raw
    // bytes below.
    EXPECT_EQ(s.QueuePacket(empty), kNetBadLength);
    EXPECT_EQ(s.QueueRaw("x", 0), kNetBadLength);
    CSendPacket bad(50);
    const std::string big(30000, 'z');
    // Two strings take about 60,000 bytes, and a third would pass the 65,535 that the length field
    // can hold. The packet remembers the failed add, and it comes out when the packet is queued.
    for (int i = 0; i < 3; ++i) bad.AddString(big);  // the third would leave the frame
    EXPECT_EQ(s.QueuePacket(bad), kNetEncodeFailed);
    EXPECT_EQ(s.GetQueuedCount(), 0u);

    // 64 bytes of room: a 57-byte payload makes a 64-byte masked frame; one more byte is 14.
    CSendPacket fits(51);
    std::uint8_t filler[56] = {};
    fits.AddBytes(filler, 56);
    CSendPacket over(52);
    over.AddBytes(filler, 56);
    over.AddByte(0);
    EXPECT_EQ(s.QueuePacket(over), kNetSendFull);
    EXPECT_EQ(s.GetQueuedCount(), 0u);
    // Refused packets must not move the send counter. If they did, the next frame would carry a
    // sequence byte that the server does not expect.
    EXPECT_EQ(s.GetSendCounter(), gs::SEQ_COUNTER_START);
    EXPECT_EQ(s.QueuePacket(fits), kNetDone);
    EXPECT_EQ(s.GetQueuedCount(), 64u);
    // Raw bytes share the same 64-byte buffer, which the frame before has filled.
    EXPECT_EQ(s.QueueRaw("x", 1), kNetSendFull);
    s.Flush();
    EXPECT_EQ(s.GetQueuedCount(), 0u);
    EXPECT_NE(server.WaitEvent("RECV").find("\"type\": 51"), std::string::npos);
}

TEST(PacketSocketUnconnected, EverythingGives1) {
    FrontEndRecorder fe;
    fe.Install();
    CPacketSocket s(128, 128);
    CReceivedPacketBase p;
    CSendPacket packet(3);
    EXPECT_EQ(s.ReceivePacket(p), kNetNotConnected);
    EXPECT_EQ(s.QueuePacket(packet), kNetNotConnected);
    EXPECT_EQ(s.SendPacket(packet), kNetNotConnected);
    EXPECT_EQ(s.QueueRaw("ab", 2), kNetNotConnected);
    EXPECT_EQ(s.FillFromSocket(), kNetNotConnected);
    // The game socket shows the send error and sets the quit flag; no notice yet: a box.
    CClientSocket c;
    EXPECT_EQ(c.QueuePacket(packet), kNetNotConnected);
    EXPECT_TRUE(fe.quit);
    // Exactly one box: the five failed calls on the plain socket above went to the same recorder
    // and showed nothing.
    ASSERT_EQ(fe.boxes.size(), 1u);
}

TEST(PacketSocketUnconnected, NetworkErrorTextsAreTheCp949Bytes) {
    FrontEndRecorder fe;
    fe.Install();
    // The expected bytes come from Python's own cp949 encoder, one line of hex per text: the two
    // notices first, then the two box captions.
    const std::string want = RunPython(
        "for s in [' 네트워크 에러로 인하여 더 이상 게임을 진행할 수 없습니다.', ' 네트워크 에러 때문에 더 이상 게임을 진행할 수 없습니다.', '나쁜짓', '안나쁜짓']:\n"
        "    print(s.encode('cp949').hex())\n");
    const auto hex = [](const std::string& s) { return ToHex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    // The first pair runs without a window system and goes to the message boxes, the second with
    // one and goes to the notices. The true text is at index 0 in both lists.
    ShowNetworkError(true);
    ShowNetworkError(false);
    fe.window_system = true;
    ShowNetworkError(true);
    ShowNetworkError(false);
    ASSERT_EQ(fe.boxes.size(), 2u);
    ASSERT_EQ(fe.notices.size(), 2u);
    const std::string got = hex(fe.notices[0]) + "\n" + hex(fe.notices[1]) + "\n" + hex(fe.boxes[0].second) + "\n" + hex(fe.boxes[1].second);
    EXPECT_EQ(got, want);
    // The notice is the box text with one space in front, so dropping the first character must
    // make them equal.
    EXPECT_EQ(fe.boxes[0].first, fe.notices[0].substr(1));
    EXPECT_EQ(fe.boxes[1].first, fe.notices[1].substr(1));
}

// A partial send keeps the unsent tail at the front of the buffer. The peer here is a plain
// listener that never reads, with small buffers on both sides.
TEST(PacketSocketFlush, PartialSendKeepsTheTail) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set on the listener before it listens, because an accepted connection takes its receive
    // buffer size from there.
    int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The port stays 0, so the system picks a free one at bind; getsockname then reads it back for
    // the Connect below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    CPacketSocket s(1024, 49152);
    ASSERT_TRUE(s.SetOption(CSocketOption::SendBuffer, 4096));
    ASSERT_TRUE(s.Connect(plat::kLoopback, ntohs(a.sin_port)));
    int peer = ::accept(listener, nullptr, nullptr);
    plat::WindowHandle w = plat::CreateWindowHandle();
    // The peer never reads, so a blocking send in Flush would hang once the buffers on both sides
    // are full.
    ASSERT_TRUE(s.AsyncSelect(w, 0x400, kFdRead | kFdClose));  // non-blocking from here

    Bytes raw(40000);
    // The added i / 256 shifts the pattern by one from each 256-byte block to the next: byte 0 is
    // 0 and byte 256 is 1. A tail displaced by a whole block would therefore not compare equal.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = std::uint8_t(i * 7 + i / 256);
    ASSERT_EQ(s.QueueRaw(raw.data(), std::int32_t(raw.size())), kNetDone);
    s.Flush();
    const std::uint32_t left = s.GetQueuedCount();
    ASSERT_GT(left, 0u);
    // Some bytes must have gone and some must be left; otherwise the comparison below would say
    // nothing about a partial send.
    ASSERT_LT(left, raw.size());
    // After the send the queue starts at the first unsent byte, so its contents must equal the
    // last `left` bytes of the input. Bytes sent twice or skipped would break the stream for the
    // peer.
    EXPECT_EQ(Bytes(s.GetQueuedBytes(), s.GetQueuedBytes() + left), Bytes(raw.end() - left, raw.end()));

    plat::DestroyWindowHandle(w);
    ::close(peer);
    ::close(listener);
}

}  // namespace
