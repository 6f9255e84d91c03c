// Sockets and their readiness notices through the message pump (loopback only).
#include "plat/net.h"

#include <chrono>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

// Two different message numbers let a test see which registration a notice came from.
constexpr std::uint32_t kTcpNotice = 0x400;
constexpr std::uint32_t kOtherNotice = 0x407;

// A listening socket on 127.0.0.1 and the peer side of one accepted connection (plain POSIX,
// so that the side under test is the only user of plat::net).
struct LoopbackPeer {
    // -1 stands for no descriptor; the destructor closes the peer side only if there is one.
    int listener = -1;
    int peer = -1;
    std::uint16_t port = 0;

    LoopbackPeer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes the kernel choose a free one; it is
        // read back below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The kernel completes connections into this backlog, so a client can connect before
        // accept is called.
        EXPECT_EQ(::listen(listener, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Blocks until a connection is waiting, so call it after the client has connected.
    void accept() { peer = ::accept(listener, nullptr, nullptr); }
    void send(const std::string& s) { ASSERT_EQ(::send(peer, s.data(), s.size(), 0), ssize_t(s.size())); }
    // Back to -1, so that the destructor does not close the same descriptor again.
    void close_peer() { ::close(peer); peer = -1; }
    void reset_peer() {
        // Lingering switched on with a time of zero makes close send a reset instead of the
        // orderly end of stream.
        linger l{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close_peer();
    }
    ~LoopbackPeer() {
        if (peer >= 0) ::close(peer);
        ::close(listener);
    }
};

// One window message taken apart: the socket comes from wparam, the event and error from lparam.
struct Notice {
    std::uint32_t message;
    plat::WParam socket;
    std::uint32_t event;
    std::uint32_t error;
};

// Owns a window whose procedure records each message as a Notice. Tests register sockets on that
// window, act on the peer side and pump until the expected number of notices is there.
class NetPump : public ::testing::Test {
protected:
    void SetUp() override {
        // The procedure holds a pointer to the fixture, so the window has to be destroyed before
        // the fixture goes; TearDown does that.
        window = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam l) {
            notices.push_back({m, w, plat::SelectEvent(l), plat::SelectError(l)});
            return plat::LResult{0};
        });
    }
    void TearDown() override { plat::DestroyWindowHandle(window); }

    // Connects and accepts on one thread, which works because the listener's backlog takes the
    // connection first. The caller owns the returned socket.
    plat::SocketHandle connect_to(LoopbackPeer& p) {
        plat::SocketHandle s = plat::OpenTcpSocket();
        EXPECT_NE(s, plat::kInvalidSocket);
        EXPECT_EQ(plat::Connect(s, {plat::kLoopback, p.port}), 0);
        p.accept();
        return s;
    }
    // Pumps until `count` notices arrived (the kernel and the watcher may need a moment, more on
    // a busy machine), or 30 s passed.
    void pump_until_notice(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A single pump can bring more notices than asked for, and a time-out brings fewer, so
        // callers check the exact number afterwards.
        while (notices.size() < count && std::chrono::steady_clock::now() < end) {
            plat::PumpMessages();
            // Sleeps only while something is still missing.
            if (notices.size() < count) ::usleep(5000);
        }
    }

    plat::WindowHandle window = 0;
    std::vector<Notice> notices;
};

TEST_F(NetPump, ReadNoticeWaitsForTheNextReceive) {
    LoopbackPeer p;
    auto s = connect_to(p);
    ASSERT_EQ(plat::AsyncSelect(s, window, kTcpNotice, plat::FD_READ | plat::FD_CLOSE), 0);
    p.send("abcdef");
    pump_until_notice(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, kTcpNotice);
    EXPECT_EQ(notices[0].socket, plat::WParam(s));
    EXPECT_EQ(notices[0].event, plat::FD_READ);

    // Unread data gives no second notice ...
    for (int i = 0; i < 5; ++i) plat::PumpMessages();
    EXPECT_EQ(notices.size(), 1u);
    // ... until the socket has been read; bytes still waiting then give the next one.
    std::uint8_t buf[2];
    // Two of the six bytes fit the buffer, so "cdef" stays behind to cause the second notice.
    auto r = plat::Receive(s, buf);
    ASSERT_EQ(r.status, plat::IoStatus::Done);
    EXPECT_EQ(r.bytes, 2u);
    pump_until_notice(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].event, plat::FD_READ);
    plat::CloseSocket(s);
}

TEST_F(NetPump, CloseNoticeComesOnceAfterTheLastByte) {
    LoopbackPeer p;
    auto s = connect_to(p);
    ASSERT_EQ(plat::AsyncSelect(s, window, kTcpNotice, plat::FD_READ | plat::FD_CLOSE), 0);
    p.send("xyz");
    // The end of the stream follows right behind the data, yet the bytes must be announced first
    // and the close held back until they have been read.
    p.close_peer();
    pump_until_notice(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event, plat::FD_READ);
    std::uint8_t buf[16];
    auto r = plat::Receive(s, buf);
    ASSERT_EQ(r.status, plat::IoStatus::Done);
    EXPECT_EQ(r.bytes, 3u);
    pump_until_notice(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].event, plat::FD_CLOSE);
    // An orderly close carries error 0, unlike a reset.
    EXPECT_EQ(notices[1].error, 0u);
    // The closed stream stays readable for the kernel, so further pumps check that the close is
    // not announced again.
    for (int i = 0; i < 5; ++i) plat::PumpMessages();
    EXPECT_EQ(notices.size(), 2u);
    // The end of the stream has a status of its own, distinct from a receive of zero bytes marked
    // Done.
    EXPECT_EQ(plat::Receive(s, buf).status, plat::IoStatus::Closed);
    plat::CloseSocket(s);
}

TEST_F(NetPump, ResetByPeerIsACloseNoticeWithTheError) {
    LoopbackPeer p;
    auto s = connect_to(p);
    ASSERT_EQ(plat::AsyncSelect(s, window, kTcpNotice, plat::FD_READ | plat::FD_CLOSE), 0);
    // Nothing was sent before, so the reset is the first thing the socket has to report.
    p.reset_peer();
    pump_until_notice(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event, plat::FD_CLOSE);
    EXPECT_EQ(notices[0].error, std::uint32_t(ECONNRESET));
    plat::CloseSocket(s);
}

TEST_F(NetPump, EachSocketReportsUnderItsOwnMessage) {
    LoopbackPeer a, b;
    auto sa = connect_to(a);
    auto sb = connect_to(b);
    ASSERT_EQ(plat::AsyncSelect(sa, window, kTcpNotice, plat::FD_READ), 0);
    ASSERT_EQ(plat::AsyncSelect(sb, window, kOtherNotice, plat::FD_READ), 0);
    a.send("1");
    b.send("2");
    pump_until_notice(2);
    ASSERT_EQ(notices.size(), 2u);
    // The order of the two notices is not fixed, so each is matched by its socket and not by its
    // position.
    for (const Notice& n : notices) EXPECT_EQ(n.message, n.socket == plat::WParam(sa) ? kTcpNotice : kOtherNotice);
    // Rules out that both notices came from the same socket.
    EXPECT_NE(notices[0].socket, notices[1].socket);

    // Dropping the registration (events 0) and closing stop the notices.
    std::uint8_t buf[4];
    // Reading lets this socket report again. Without it the silence below would come from the
    // unread byte and say nothing about closing.
    plat::Receive(sa, buf);
    plat::AsyncSelect(sb, window, kOtherNotice, 0);
    plat::CloseSocket(sa);
    // The first send to a side that has closed is still accepted by the local kernel, so the check
    // inside send() holds.
    a.send("more");
    b.send("more");
    for (int i = 0; i < 5; ++i) plat::PumpMessages();
    EXPECT_EQ(notices.size(), 2u);
    plat::CloseSocket(sb);
}

TEST_F(NetPump, NonBlockingReceiveWithNothingThereWouldBlock) {
    LoopbackPeer p;
    auto s = connect_to(p);
    ASSERT_EQ(plat::AsyncSelect(s, window, kTcpNotice, plat::FD_READ), 0);
    std::uint8_t buf[4];
    auto r = plat::Receive(s, buf);
    // WouldBlock is not an end: the connection is up and a later receive can succeed.
    EXPECT_EQ(r.status, plat::IoStatus::WouldBlock);
    // A wait of 0 only polls; the 2000 ms below give the byte time to arrive.
    EXPECT_FALSE(plat::WaitReadable(s, 0));
    p.send("z");
    EXPECT_TRUE(plat::WaitReadable(s, 2000));
    plat::CloseSocket(s);
}

TEST_F(NetPump, BlockingReceiveEndsWithItsTimeOutOrWithData) {
    LoopbackPeer p;
    auto s = connect_to(p);
    ASSERT_TRUE(plat::SetBlockingWithTimeout(s, 20));
    std::uint8_t buf[4];
    // After 20 ms without data a blocking receive reports the same status as a non-blocking one
    // with nothing to read.
    EXPECT_EQ(plat::Receive(s, buf).status, plat::IoStatus::WouldBlock);
    p.send("zy");
    auto r = plat::Receive(s, buf);  // blocks until the bytes are there
    EXPECT_EQ(r.status, plat::IoStatus::Done);
    EXPECT_EQ(r.bytes, 2u);
    // The span covers the 2 bytes received, not the whole buffer of 4.
    EXPECT_EQ(plat::Send(s, std::span<const std::uint8_t>(buf, 2)).status, plat::IoStatus::Done);
    plat::CloseSocket(s);
}

TEST_F(NetPump, DatagramSocketsGetReadNoticesOnly) {
    // Plain POSIX datagram sockets: plat only registers and polls the receiver.
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The sender is not bound; the kernel gives it a port with its first datagram.
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The address is filled in again with the chosen port and then serves as the destination for
    // sendto.
    socklen_t len = sizeof a;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(plat::AsyncSelect(rx, window, kOtherNotice, plat::FD_READ | plat::FD_CLOSE), 0);
    // An empty datagram is data, not the end of a stream.
    ASSERT_EQ(::sendto(tx, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pump_until_notice(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, kOtherNotice);
    // FD_CLOSE was asked for too, but a datagram of zero bytes counts as something to read.
    EXPECT_EQ(notices[0].event, plat::FD_READ);
    // Deregistered first, because the plain close below does not go through plat and the
    // descriptor number may be reused.
    plat::AsyncSelect(rx, window, kOtherNotice, 0);
    ::close(rx);
    ::close(tx);
}

TEST(Net, ConnectToAClosedPortFails) {
    int port;
    {
        LoopbackPeer p;  // bound, then closed again: nothing listens there now
        // Copied out because the peer, and with it the listener, ends with this block.
        port = p.port;
    }
    auto s = plat::OpenTcpSocket();
    int err = plat::Connect(s, {plat::kLoopback, std::uint16_t(port)});
    // Connect returns the error number itself, and LastNetError still holds the same one
    // afterwards.
    EXPECT_EQ(err, ECONNREFUSED);
    EXPECT_EQ(plat::LastNetError(), ECONNREFUSED);
    EXPECT_FALSE(plat::NetErrorText(err).empty());
    plat::CloseSocket(s);
}

TEST(Net, AbortiveCloseResetsThePeer) {
    LoopbackPeer p;
    auto s = plat::OpenTcpSocket();
    ASSERT_EQ(plat::Connect(s, {plat::kLoopback, p.port}), 0);
    p.accept();
    plat::Ipv4Endpoint local, remote;
    ASSERT_TRUE(plat::LocalEndpoint(s, local));
    ASSERT_TRUE(plat::RemoteEndpoint(s, remote));
    EXPECT_EQ(remote.address, plat::kLoopback);
    // The peer's port was converted with ntohs, so the endpoint has to give it in host byte order.
    EXPECT_EQ(remote.port, p.port);
    EXPECT_EQ(plat::CloseSocketAbortive(s), 0);
    char c;
    // An orderly close would make recv return 0; the reset makes it fail. errno is checked
    // straight after, before another call can change it.
    EXPECT_EQ(::recv(p.peer, &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

}  // namespace
