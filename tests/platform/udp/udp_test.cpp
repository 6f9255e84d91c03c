// Datagrams, listening, connects that do not block and waits, all on 127.0.0.1.
#include "plat/udp.h"

#include "plat/msg.h"
#include "plat/winmsg.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

namespace {

using namespace plat;

// Closes its socket at the end of the scope, also when a failed ASSERT leaves the test early. The
// conversion lets it be passed wherever a plain handle is expected.
struct Sock {
    SocketHandle s;
    explicit Sock(SocketHandle h) : s(h) {}
    ~Sock() {
        if (s != kInvalidSocket) CloseSocket(s);
    }
    operator SocketHandle() const { return s; }
};

// The tests bind to port 0 so that the system picks a free port; this asks which one it was.
std::uint16_t PortOf(SocketHandle s) {
    Ipv4Endpoint e;
    EXPECT_TRUE(LocalEndpoint(s, e));
    return e.port;
}

TEST(Ipv4Text, ParsesAndFormatsDottedAddresses) {
    // The first part goes into the top byte: 225 is 0xE1, then 02, 01 and 08.
    EXPECT_EQ(ParseIpv4("225.2.1.8"), 0xE1020108u);
    EXPECT_EQ(FormatIpv4(0xE1020108u), "225.2.1.8");
    // In turn: empty, too few parts, a part above 255, letters, too many parts, and text longer
    // than the 15 characters a dotted address can have.
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4.5", "01234567890123456789"})
        EXPECT_FALSE(ParseIpv4(bad)) << bad;
}

TEST(Datagram, ArrivesWithItsSenderAndACutOneShowsItsFullLength) {
    Sock a(OpenUdpSocket()), b(OpenUdpSocket());
    ASSERT_EQ(Bind(a, {kLoopback, 0}), 0);
    ASSERT_EQ(Bind(b, {kLoopback, 0}), 0);
    std::array<std::uint8_t, 8> none{};
    Ipv4Endpoint from;
    // Nothing has been sent yet, so an empty queue must answer at once instead of blocking the
    // test.
    EXPECT_EQ(ReceiveFrom(b, none, from).status, IoStatus::WouldBlock);

    const std::vector<std::uint8_t> msg = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(SendTo(a, msg, {kLoopback, PortOf(b)}).status, IoStatus::Done);
    // The wait returns how many items are ready and writes the events that occurred into each
    // item's ready field.
    WaitItem item{b, FD_READ, 0};
    ASSERT_EQ(WaitSockets(std::span<WaitItem>(&item, 1), 30000), 1);
    EXPECT_EQ(item.ready, FD_READ);
    std::array<std::uint8_t, 4> small{};
    const IoResult r = ReceiveFrom(b, small, from);
    ASSERT_EQ(r.status, IoStatus::Done);
    // Ten bytes were sent into a buffer of four: the result says 10, while the buffer holds only
    // 1, 2, 3, 4.
    EXPECT_EQ(r.bytes, msg.size());  // more than the buffer took
    EXPECT_EQ(from.address, kLoopback);
    EXPECT_EQ(from.port, PortOf(a));
    EXPECT_EQ(small[3], 4);
}

TEST(LocalAddresses, OuterAddressesComeBeforeLoopbackOnes) {
    const auto list = LocalIpv4Addresses();
    ASSERT_TRUE(list.has_value());
    // Every Linux host has 127.0.0.1 up; it must sort behind any address of another interface.
    bool seen_loopback = false;
    bool has_127_0_0_1 = false;
    for (std::uint32_t a : *list) {
        const bool loop = (a >> 24) == 127;
        if (!loop) {
            EXPECT_FALSE(seen_loopback) << FormatIpv4(a) << " after a loopback address";
        }
        // Updated after the check, so the first loopback address sets the flag and any outer
        // address behind it fails.
        seen_loopback = seen_loopback || loop;
        has_127_0_0_1 = has_127_0_0_1 || a == kLoopback;
    }
    EXPECT_TRUE(has_127_0_0_1);
}

// A datagram socket registered with the pump gets one read notice per receive, as the message
// notification it stands in for: unread datagrams do not repeat it, a receive re-enables it.
TEST(DatagramNotice, ComesThroughThePumpAndAgainAfterEachReceive) {
    constexpr std::uint32_t kNotice = WM_USER + 7;
    std::vector<std::pair<std::uint32_t, WParam>> seen;
    const WindowHandle w = CreateWindowHandle([&](WindowHandle, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        // The event arrives in the last parameter and the socket handle in the one before it,
        // which is compared with b further down.
        EXPECT_EQ(SelectEvent(lp), FD_READ);
        seen.emplace_back(m, wp);
        return 0;
    });
    Sock a(OpenUdpSocket()), b(OpenUdpSocket());
    ASSERT_EQ(Bind(a, {kLoopback, 0}), 0);
    ASSERT_EQ(Bind(b, {0, 0}), 0);  // any address, a port the system picks
    const std::uint16_t port = PortOf(b);
    ASSERT_NE(port, 0);
    ASSERT_EQ(AsyncSelect(b, w, kNotice, FD_READ), 0);
    const std::vector<std::uint8_t> msg = {7, 7, 7};
    ASSERT_EQ(SendTo(a, msg, {kLoopback, port}).status, IoStatus::Done);
    // Two datagrams are queued before the first pump, so one is still unread after the first
    // receive.
    ASSERT_EQ(SendTo(a, msg, {kLoopback, port}).status, IoStatus::Done);
    // Gives up after 30 seconds, so a notice that never comes fails the size check that follows
    // instead of hanging the test. The short wait on the socket paces the loop.
    auto pump_until = [&](std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.size() < n && std::chrono::steady_clock::now() < end) {
            PumpMessages();
            WaitReadable(b, 10);
        }
    };
    pump_until(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, kNotice);
    EXPECT_EQ(seen[0].second, WParam(b.s));
    // Both datagrams are still unread here, and further pumping must not bring a second notice.
    for (int i = 0; i < 5; ++i) PumpMessages();
    EXPECT_EQ(seen.size(), 1u);
    std::array<std::uint8_t, 16> buf{};
    Ipv4Endpoint from;
    ASSERT_EQ(ReceiveFrom(b, buf, from).status, IoStatus::Done);
    pump_until(2);  // the second datagram still waits
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_EQ(ReceiveFrom(b, buf, from).status, IoStatus::Done);
    // This receive finds the queue empty, so the pumping after it has nothing to announce and the
    // count stays at two.
    EXPECT_EQ(ReceiveFrom(b, buf, from).status, IoStatus::WouldBlock);
    for (int i = 0; i < 5; ++i) PumpMessages();
    EXPECT_EQ(seen.size(), 2u);
    // The handler holds a reference to seen, so the window has to go before that vector does.
    DestroyWindowHandle(w);
}

TEST(Multicast, JoinOnLoopbackAndSendWithLoopOn) {
    Sock listener(OpenUdpSocket()), sender(OpenUdpSocket());
    // Address reuse is looked at when the socket is bound, so it has to be set first.
    ASSERT_TRUE(SetReuseAddress(listener, true));
    ASSERT_EQ(Bind(listener, {0, 0}), 0);
    const std::uint32_t group = *ParseIpv4("225.2.1.8");
    // Group membership belongs to one interface. The sender is pointed at loopback as well, and
    // with the loop on this host receives its own datagram.
    ASSERT_EQ(JoinMulticastGroup(listener, group, kLoopback), 0);
    ASSERT_EQ(SetMulticastSend(sender, kLoopback, 0, true), 0);
    const std::vector<std::uint8_t> msg = {42};
    ASSERT_EQ(SendTo(sender, msg, {group, PortOf(listener)}).status, IoStatus::Done);
    WaitItem item{listener, FD_READ, 0};
    ASSERT_EQ(WaitSockets(std::span<WaitItem>(&item, 1), 30000), 1);
    std::array<std::uint8_t, 4> buf{};
    Ipv4Endpoint from;
    EXPECT_EQ(ReceiveFrom(listener, buf, from).bytes, 1u);
    EXPECT_EQ(buf[0], 42);
}

TEST(Stream, ListenAcceptConnectAndCloseSeenByTheWait) {
    Sock listener(OpenTcpSocket());
    ASSERT_EQ(Bind(listener, {kLoopback, 0}), 0);
    ASSERT_EQ(Listen(listener, 5), 0);
    // Without this the Accept below would block, since no client has connected yet.
    ASSERT_TRUE(SetNonBlocking(listener, true));
    EXPECT_EQ(Accept(listener), kInvalidSocket);  // nobody waits

    Sock client(OpenTcpSocket());
    const int started = StartConnect(client, {kLoopback, PortOf(listener)});
    // A connect may finish at once or still be under way, depending on the system; both are fine
    // here.
    ASSERT_TRUE(started == 0 || ConnectPending(started)) << started;
    WaitItem accept{listener, FD_ACCEPT, 0};
    ASSERT_EQ(WaitSockets(std::span<WaitItem>(&accept, 1), 30000), 1);
    Sock served(Accept(listener));
    ASSERT_NE(served.s, kInvalidSocket);
    EXPECT_EQ(WaitConnected(client, 30000), ConnectState::Connected);

    // Nothing to read: the wait times out and reports nothing.
    WaitItem item{served, FD_READ | FD_CLOSE, 0};
    EXPECT_EQ(WaitSockets(std::span<WaitItem>(&item, 1), 10), 0);
    EXPECT_EQ(item.ready, 0u);

    // The client ends its side, which the server's wait reports as FD_CLOSE and its next receive
    // as Closed, not as WouldBlock.
    ASSERT_EQ(Shutdown(client), 0);
    ASSERT_EQ(WaitSockets(std::span<WaitItem>(&item, 1), 30000), 1);
    EXPECT_TRUE(item.ready & FD_CLOSE);
    std::array<std::uint8_t, 4> buf{};
    EXPECT_EQ(Receive(served, buf).status, IoStatus::Closed);
}

TEST(Stream, ConnectToAClosedPortFails) {
    // The probe stays open through the test and holds the port, so no other program can start
    // listening on it.
    Sock probe(OpenTcpSocket());
    ASSERT_EQ(Bind(probe, {kLoopback, 0}), 0);
    const std::uint16_t port = PortOf(probe);  // bound but not listening
    Sock client(OpenTcpSocket());
    const int started = StartConnect(client, {kLoopback, port});
    // The refusal can come at once from StartConnect or later through the wait; in both cases an
    // error code other than zero is required.
    if (ConnectPending(started)) {
        int error = 0;
        EXPECT_EQ(WaitConnected(client, 30000, &error), ConnectState::Failed);
        EXPECT_NE(error, 0);
    } else {
        EXPECT_NE(started, 0);
    }
}

}  // namespace
