// The datagram transport: record bytes, splitting, the sequence rule, the receive queue, the
// read-out order, sending and the socket drain.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Common/Utility.h"
#include "client/foundation/udp/MTUDP.h"
#include "plat/fs.h"
#include "plat/msg.h"
#include "udp_support.h"

using namespace udptest;

namespace {

constexpr std::uint32_t kA = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kB = 0x7F000002;

std::string Hex(const Bytes& b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}
Bytes FromHex(const std::string& h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(std::uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

// Reads every payload that waits, in the order the transport hands them out.
std::vector<Bytes> ReadAll(MTUDPBase& t, std::vector<UdpEndpoint>* from = nullptr) {
    std::vector<Bytes> out;
    for (;;) {
        // Larger than the biggest payload a record holds, 250 bytes, so no payload is cut here.
        std::uint8_t buf[4096];
        UdpEndpoint f{0, 0, 7};
        const std::uint16_t n = t.GetUnreliableData(buf, sizeof buf, &f);
        if (n == 0) return out;
        out.emplace_back(buf, buf + n);
        if (from) from->push_back(f);
    }
}

void Feed(MTUDPBase& t, const Bytes& datagram, std::uint32_t address = kA, std::uint16_t port = 5000) {
    t.ProcessIncomingData(datagram.data(), std::uint32_t(datagram.size()), address, port, 1234);
}

// ---------------------------------------------------------------------------------------------
// Record bytes

TEST(UdpRecord, HandBuiltVectorsFromTheDescription) {
    // The description's own record, and records of the peer layer computed from the CRC rule.
    struct Case {
        // A record is a length byte, four sequence bytes (low byte first), the payload and a
        // four-byte check value (high byte first). The length counts itself, the sequence and the
        // payload, but not the check value: "616263" gives 1 + 4 + 3 = 8, the leading 08, in a
        // record of 12 bytes.
        std::uint32_t seq;
        const char* payload;
        const char* record;
    } cases[] = {
        {0, "616263", "0800000000616263f89be4b2"},
        {0, "01030300100012", "0c0000000001030300100012c14d6b48"},
        {1, "01030300100012", "0c010000000103030010001238e1eca6"},
        {0, "04", "06000000000449f459cc"},
        {0, "020102030400" "07aabbccddc0a801059c40000000000000",
         "1c0000000002010203040007aabbccddc0a801059c400000000000006d11c989"},
    };
    for (const Case& c : cases) {
        const Bytes r = Record(c.seq, FromHex(c.payload));
        EXPECT_EQ(Hex(r), c.record) << c.payload;
        // An intact record checks to 0 over all its bytes.
        EXPECT_EQ(CrcMsbFirst(0, r), 0u);
        MTUDPBase t;
        Feed(t, r);
        const auto got = ReadAll(t);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Hex(got[0]), c.payload);
    }
}

// ---------------------------------------------------------------------------------------------
// Splitting

TEST(UdpSplit, DatagramsAndWhatTheyQueue) {
    const Bytes r1 = Record(1, {0x11});
    const Bytes r2 = Record(2, {0x22, 0x22});
    Bytes bad = Record(3, {0x33});
    // One flipped bit in the check value leaves the length intact, so the record can fail on the
    // check alone.
    bad.back() ^= 1;
    Bytes torn = Record(3, {0x33, 0x33, 0x33});
    // The length byte still says 8, which with the check value asks for 12 bytes, but only 11 are
    // left.
    torn.pop_back();
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<Bytes> queued;
        const char* trace;  // nullptr: none expected
    } cases[] = {
        {"two records in one datagram", Cat({r1, r2}), {{0x11}, {0x22, 0x22}}, nullptr},
        {"two good then a bad check value", Cat({r1, r2, bad}), {{0x11}, {0x22, 0x22}},
         "MTUDPBase::ProcessIncomingData - crc check failed!, discard remaining"},
        {"a bad one first drops the rest", Cat({bad, r1}), {}, "crc check failed!, discard remaining"},
        {"a torn record after a good one", Cat({r1, torn}), {{0x11}},
         "datagram length is less than (total len) + (FCS size)"},
        {"9 bytes whose length byte says 6", {6, 0, 0, 0, 0, 0, 0, 0, 0}, {},
         "MTUDPBase::ProcessIncomingData - datagram length is less than (total len) + (FCS size)"},
        {"4 bytes", {1, 2, 3, 4}, {},
         "MTUDPBase::ProcessIncomingData - datagram length is less than len(sizeof(BYTE)) + FCS(sizeof(DWORD))"},
        // Four zero bytes pass the check (L = 0, CRC of nothing is 0) but carry no sequence.
        {"four zero bytes", {0, 0, 0, 0}, {}, "less than len(sizeof(BYTE)) + FCS(sizeof(DWORD))"},
        {"length byte 0 then a good record", Cat({{0, 0, 0, 0}, r1}), {{0x11}}, nullptr},
        {"an empty payload (L = 5)", Record(4, {}), {}, nullptr},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        MTUDPBase t;
        Feed(t, c.datagram);
        EXPECT_EQ(ReadAll(t), c.queued) << c.name;
        // Cases without an expected line must stay silent: skipping an empty payload or a zero
        // length byte is not reported.
        if (c.trace)
            EXPECT_TRUE(trace.Has(c.trace)) << c.name;
        else
            EXPECT_TRUE(trace.lines.empty()) << c.name << ": " << trace.lines.front();
    }
}

TEST(UdpSplit, LengthByteBelowFiveIsDroppedWithoutReadingPastTheRecord) {
    // L = 1..4 with a valid check value: the body is shorter than its sequence number.
    for (std::uint8_t l = 1; l < 5; ++l) {
        // The length byte counts itself, so fewer than 5 leaves no room for the four sequence
        // bytes. With l = 1 the body is just {01}.
        Bytes r(l, 0);
        r[0] = l;
        const std::uint32_t c = CrcMsbFirst(0, r);
        // A correct check value, high byte first, gets the record past the check, so that only its
        // length can cause the drop.
        for (int i = 3; i >= 0; --i) r.push_back(std::uint8_t(c >> (8 * i)));
        MTUDPBase t;
        // The good record behind it must still arrive: a short body is skipped by its own length
        // plus 4 and does not end the datagram, unlike a failed check.
        Feed(t, Cat({r, Record(0, {0x5A})}));
        EXPECT_EQ(ReadAll(t), std::vector<Bytes>{{0x5A}}) << int(l);
    }
}

TEST(UdpSplit, TheMTUDPSocketNamesItselfInItsLines) {
    TraceCapture trace;
    MTUDP t;
    // The same four bytes that the splitting cases see reported under MTUDPBase.
    Feed(t, {1, 2, 3, 4});
    EXPECT_TRUE(trace.Has("MTUDP::ProcessIncomingData - datagram length is less than len(sizeof(BYTE))"));
    // Constructing the object is enough to make it the instance.
    EXPECT_EQ(MTUDP::GetInstance(), &t);
}

// ---------------------------------------------------------------------------------------------
// The sequence rule

TEST(UdpSequence, OlderAndRepeatedRecordsAreDroppedAndZeroAlwaysPasses) {
    struct Step {
        std::uint32_t seq;
        bool accepted;
        // The sequence expected next, one past the last accepted. A record passes when its
        // sequence is 0 or not below this value: after 7 the count is 8, so 5 and 7 are dropped
        // and 9 passes and makes it 10.
        std::uint32_t next_after;
    } steps[] = {
        {7, true, 8},   // first record of a sender
        {5, false, 8},  // older
        {7, false, 8},  // repeated
        {9, true, 10},  // a gap is fine
        {0, true, 1},   // 0 always passes and restarts the count
        {1, true, 2},
        {0, true, 1},
        {0xFFFFFFFF, true, 0},  // the count wraps to 0
        {5, true, 6},
    };
    MTUDPBase t;
    // The host is asked for up front because one made for an unknown sender goes away once it is
    // read, and its count would go with it.
    cHost* h = t.HostCreate(kA, 5000);
    ASSERT_NE(h, nullptr);
    std::uint8_t n = 0;
    for (const Step& s : steps) {
        // Each step carries its own number as payload, so a payload left over from an earlier step
        // can't pass for this one.
        ++n;
        Feed(t, Record(s.seq, {n}));
        const auto got = ReadAll(t);
        if (s.accepted)
            EXPECT_EQ(got, std::vector<Bytes>{{n}}) << s.seq;
        else
            EXPECT_TRUE(got.empty()) << s.seq;
        // Checked for dropped records too, which must leave the count where it was.
        EXPECT_EQ(h->GetQueueIn().GetNextSequence(), s.next_after) << s.seq;
    }
}

TEST(UdpSequence, EachSenderCountsOnItsOwn) {
    MTUDPBase t;
    t.HostCreate(kA, 5000);
    // Same address, other port: the port alone is enough to make a separate sender with a separate
    // count.
    t.HostCreate(kA, 5001);
    Feed(t, Record(9, {1}), kA, 5000);
    Feed(t, Record(3, {2}), kA, 5001);  // below 9, but another sender
    EXPECT_EQ(ReadAll(t).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Receive queue and read-out

TEST(UdpQueue, OverflowDropsTheNewRecordAndKeepsTheSequence) {
    // 8100 bytes in use: 4 + 89 more do not fit in 8192, 4 + 88 do.
    TraceCapture trace;
    cUnreliableQueueIn q2;
    // A queued payload takes 4 bytes more than its length, so 8096 bytes bring the fill to 8100.
    // From there 4 + 89 would end at 8193, one byte too many, while 4 + 88 ends exactly at 8192.
    Bytes big(8100 - 4, 7);
    ASSERT_TRUE(q2.AddPacket(1, big.data(), std::uint16_t(big.size()), 0));
    ASSERT_EQ(q2.GetFill(), 8100u);
    Bytes p89(89, 5), p88(88, 6);
    EXPECT_FALSE(q2.AddPacket(2, p89.data(), 89, 0));
    EXPECT_TRUE(trace.Has("CUnreliableQueueIn::AddPacket - rcv buffer overflow"));
    // Had the dropped record moved the count to 3, the next one with sequence 2 would be refused
    // as old.
    EXPECT_EQ(q2.GetNextSequence(), 2u);  // unchanged by the drop
    EXPECT_TRUE(q2.AddPacket(2, p88.data(), 88, 0));
    EXPECT_EQ(q2.GetFill(), 8192u);
    // The host keeps working once read.
    std::uint8_t buf[8192];
    EXPECT_EQ(q2.GetPacket(buf, sizeof buf), big.size());
    EXPECT_EQ(q2.GetPacket(buf, sizeof buf), 88u);
    EXPECT_EQ(buf[0], 6);
    // The size that was refused before fits now, because reading gives the space back.
    EXPECT_TRUE(q2.AddPacket(3, p89.data(), 89, 0));
}

TEST(UdpQueue, ThirtyThreeFullPayloadsOverflowAtTheLast) {
    MTUDPBase t;
    t.HostCreate(kA, 5000);
    TraceCapture trace;
    // Each payload of 250 bytes takes 254 in the queue: 32 of them fill 8128 bytes, and the 33rd
    // would need 8382 where 8192 is the limit.
    for (std::uint32_t i = 1; i <= 33; ++i) Feed(t, Record(i, Bytes(250, std::uint8_t(i))));
    const auto got = ReadAll(t);
    ASSERT_EQ(got.size(), 32u);
    // The last payload read is number 32, so the newest record was lost and none of the waiting
    // ones.
    EXPECT_EQ(got.back()[0], 32);
    EXPECT_TRUE(trace.Has("rcv buffer overflow"));
}

TEST(UdpReadOut, ACutPayloadLosesItsTail) {
    MTUDPBase t;
    Bytes twenty(20);
    for (int i = 0; i < 20; ++i) twenty[i] = std::uint8_t(i);
    // The second record shows what becomes of the tail: after bytes 0 to 9 of the first payload,
    // the next call gives 0xAB and not byte 10, so the other ten bytes are gone.
    Feed(t, Cat({Record(1, twenty), Record(2, {0xAB})}));
    std::uint8_t buf[10];
    UdpEndpoint from{0, 0, 4};
    EXPECT_EQ(t.GetUnreliableData(buf, 10, &from), 10);
    EXPECT_EQ(Bytes(buf, buf + 10), Bytes(twenty.begin(), twenty.begin() + 10));
    EXPECT_EQ(from.nAddress, kA);
    EXPECT_EQ(from.nPort, 5000);
    EXPECT_EQ(from.nSlot, 4);  // left as the caller passed it
    EXPECT_EQ(t.GetUnreliableData(buf, 10, &from), 1);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(t.GetUnreliableData(buf, 10, &from), 0);
}

TEST(UdpReadOut, LowerHostsAreServedFirst) {
    MTUDPBase t;
    // Fed in the order 3, 2, 1, 4 and read as 1, 4, 2, 3. The order of arrival between hosts
    // doesn't matter: the lower address goes first, then the lower port, and a host is emptied
    // before the next one is served.
    Feed(t, Record(1, {3}), kB, 1000);
    Feed(t, Record(1, {2}), kA, 6000);
    Feed(t, Record(1, {1}), kA, 5000);
    Feed(t, Record(2, {4}), kA, 5000);
    std::vector<UdpEndpoint> from;
    EXPECT_EQ(ReadAll(t, &from), (std::vector<Bytes>{{1}, {4}, {2}, {3}}));
    ASSERT_EQ(from.size(), 4u);
    EXPECT_EQ(from[2].nPort, 6000);
    EXPECT_EQ(from[3].nAddress, kB);
}

TEST(UdpReadOut, BadArgumentsGiveZero) {
    TraceCapture trace;
    MTUDPBase t;
    Feed(t, Record(1, {1}));
    std::uint8_t buf[4];
    UdpEndpoint from;
    EXPECT_EQ(t.GetUnreliableData(nullptr, 4, &from), 0);
    EXPECT_EQ(t.GetUnreliableData(buf, 4, nullptr), 0);
    EXPECT_TRUE(trace.Has("MTUDPBase::GetUnreliableData() - Invalid parameters."));
    // A buffer of size 0 must not count as a cut read, which would use up the payload that the
    // last call still expects.
    EXPECT_EQ(t.GetUnreliableData(buf, 0, &from), 0);
    EXPECT_EQ(t.GetUnreliableData(buf, 4, &from), 1);  // still there
}

// ---------------------------------------------------------------------------------------------
// Hosts

TEST(UdpHosts, UnknownSendersLeaveNothingOnceRead) {
    MTUDPBase t;
    t.HostCreate(kB, 7000);
    // Every port counts as a new sender, so this makes ten hosts beside the requested one.
    for (std::uint16_t p = 1; p <= 10; ++p) Feed(t, Record(1, {std::uint8_t(p)}), kA, p);
    EXPECT_EQ(t.GetHostCount(), 11u);
    EXPECT_EQ(ReadAll(t).size(), 10u);
    // A host made only because a datagram came in is removed when its last payload is read; one
    // made through HostCreate stays.
    EXPECT_EQ(t.GetHostCount(), 1u);  // only the one asked for
    // A datagram that queues nothing leaves no host either.
    Feed(t, Cat({{0, 0, 0, 0}}), kA, 99);
    Bytes bad = Record(1, {1});
    // Index 5 is the first payload byte, after the length and the four sequence bytes, so the
    // check value no longer matches.
    bad[5] ^= 0xFF;
    Feed(t, bad, kA, 98);
    EXPECT_EQ(t.GetHostCount(), 1u);
}

TEST(UdpHosts, AtMostABoundedNumberOfUnknownSendersWaitAtOnce) {
    TraceCapture trace;
    MTUDPBase t;
    const std::uint16_t n = std::uint16_t(MTUDPBase::kMaxUnrequestedHosts);
    // Nothing is read in between, so the first n senders use up the limit and the last five are
    // refused.
    for (std::uint16_t p = 1; p <= n + 5; ++p) Feed(t, Record(1, {1}), kA, p);
    EXPECT_EQ(t.GetHostCount(), MTUDPBase::kMaxUnrequestedHosts);
    EXPECT_TRUE(trace.Has("HostCreate failed for nonexistent host"));
    // A known host is never refused.
    t.HostCreate(kB, 1);
    Feed(t, Record(1, {2}), kB, 1);
    // One payload from each of the n accepted senders and one from the requested host, which was
    // created although the limit was already reached.
    EXPECT_EQ(ReadAll(t).size(), std::size_t(n) + 1);
    // Once read, room again.
    Feed(t, Record(1, {3}), kA, 4000);
    EXPECT_EQ(ReadAll(t).size(), 1u);
}

TEST(UdpHosts, CreateFindDestroy) {
    TraceCapture trace;
    MTUDPBase t;
    EXPECT_EQ(t.HostCreate(0, 5000), nullptr);
    EXPECT_EQ(t.HostCreate(kA, 0), nullptr);
    cHost* h = t.HostCreate(kA, 5000);
    ASSERT_NE(h, nullptr);
    // Asking again returns the existing host rather than a fresh one.
    EXPECT_EQ(t.HostCreate(kA, 5000), h);
    EXPECT_EQ(h->GetAddress(), kA);
    EXPECT_EQ(h->GetPort(), 5000);
    // A sender with port 0 gets no host.
    Feed(t, Record(1, {1}), kA, 0);
    EXPECT_TRUE(trace.Has("HostCreate failed for nonexistent host"));
    t.HostDestroy(UdpEndpoint{kB, 1, -1});  // unknown: nothing
    EXPECT_EQ(t.GetHostCount(), 1u);
    // The slot plays no part in finding a host: this one was created without a slot and is found
    // under slot 3.
    t.HostDestroy(UdpEndpoint{kA, 5000, 3});
    EXPECT_EQ(t.GetHostCount(), 0u);
    // Recreated, the sender starts again at any sequence.
    t.HostCreate(kA, 5000);
    Feed(t, Record(9, {1}));
    // Drops the unread payload and the count together. With the old count of 10 the record with
    // sequence 2 would be refused, and with the old queue {1} would be read as well.
    t.HostDestroy(UdpEndpoint{kA, 5000, -1});
    t.HostCreate(kA, 5000);
    Feed(t, Record(2, {2}));
    EXPECT_EQ(ReadAll(t), std::vector<Bytes>{{2}});
}

// ---------------------------------------------------------------------------------------------
// Sending and receiving on real sockets (127.0.0.1)

class UdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands in for the window that owns the socket. The notice carries the socket in w, and
        // nothing is read from the socket until TryRead runs here, so a test has to pump messages
        // before it can expect a payload.
        window = plat::CreateWindowHandle([this](plat::WindowHandle, std::uint32_t m, plat::WParam w, plat::LParam) {
            if (m == kMsgPeerSocket && w == plat::WParam(peer.GetSocket())) {
                ++notices;
                peer.TryRead();
            }
            return plat::LResult{0};
        });
        peer.Startup(window, kMsgPeerSocket);
    }
    void TearDown() override {
        // The socket is closed while the window that receives its notices still exists.
        peer.Shutdown();
        plat::DestroyWindowHandle(window);
    }
    UdpEndpoint Remote() const { return UdpEndpoint{plat::kLoopback, remote.port, -1}; }
    // Pumps until the transport has a payload (or the wait gives up).
    Bytes PumpUntilPayload() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            plat::PumpMessages();
            std::uint8_t buf[4096];
            UdpEndpoint from;
            // Returns one payload only; others from the same datagram stay queued in the transport
            // for the test to fetch.
            if (const std::uint16_t n = peer.GetUnreliableData(buf, sizeof buf, &from)) return Bytes(buf, buf + n);
            // A short wait keeps the loop from spinning, and its bound lets the deadline be
            // checked again.
            plat::WaitReadable(peer.GetSocket(), 10);
        }
        return {};
    }

    // Declared first and so destroyed last, after the peer. It is here because refused and failed
    // sends append to SimpleFileOut.txt, a relative path.
    ScratchDir scratch;
    plat::WindowHandle window = 0;
    MTUDPPeer peer;
    LoopbackPeer remote;
    int notices = 0;
};

TEST_F(UdpSocketTest, BindsAnEphemeralPortOnAnyAddress) {
    EXPECT_NE(peer.GetLocalPort(), 0);
    EXPECT_EQ(peer.GetLocalAddress(), 0u);
    std::uint32_t local[2];
    ASSERT_TRUE(MTUDPBase::GetLocalAddresses(local));
    EXPECT_NE(local[0], 0u);  // at least the loopback address
}

TEST_F(UdpSocketTest, SendsOneRecordPerDatagramWithRisingSequence) {
    // A send needs an existing host, which also holds the outgoing sequence; without one the
    // result is kSendNoHost.
    peer.HostCreate(plat::kLoopback, remote.port);
    EXPECT_EQ(peer.ReliableSendTo("abc", 3, Remote()), MTUDPBase::kSendHanded);
    EXPECT_EQ(Hex(remote.Receive()), "0800000000616263f89be4b2");
    EXPECT_EQ(peer.ReliableSendTo("abc", 3, Remote()), MTUDPBase::kSendHanded);
    const Bytes second = remote.Receive();
    EXPECT_EQ(Hex(second), Hex(Record(1, {'a', 'b', 'c'})));
    const Bytes full(250, 0x42);
    EXPECT_EQ(peer.ReliableSendTo(full.data(), 250, Remote()), MTUDPBase::kSendHanded);
    const Bytes r = remote.Receive();
    EXPECT_EQ(r.size(), 259u);
    EXPECT_EQ(r, Record(2, full));
    // Counts whole records and not just payloads: each adds 9 bytes (1 length, 4 sequence, 4 check
    // value), so 3 becomes 12 and 250 becomes 259.
    EXPECT_EQ(peer.GetSentBytes(), 12u + 12u + 259u);
}

TEST_F(UdpSocketTest, RefusedSendsAndTheirFileLines) {
    TraceCapture trace;
    // One more than fits: 5 + 250 = 255 is the highest value the length byte can hold.
    const Bytes longer(251, 1);
    // The order of the two refusals matters, since the file is compared as one text: the missing
    // host writes its message first, the excess length second.
    EXPECT_EQ(peer.ReliableSendTo("x", 1, Remote()), MTUDPBase::kSendNoHost);
    peer.HostCreate(plat::kLoopback, remote.port);
    EXPECT_EQ(peer.ReliableSendTo(longer.data(), 251, Remote()), MTUDPBase::kSendTooLong);
    EXPECT_EQ(peer.GetSentBytes(), 0u);
    EXPECT_TRUE(remote.Drain().empty());
    std::ifstream in("SimpleFileOut.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Appended with no line break between them.
    EXPECT_EQ(text.str(), "MTUDPBase::ReliableSendTo - Invalid parameters.Request to send too long udp packet");
    // The sequence did not move: the next record is number 0.
    EXPECT_EQ(peer.ReliableSendTo("abc", 3, Remote()), MTUDPBase::kSendHanded);
    EXPECT_EQ(Hex(remote.Receive()), "0800000000616263f89be4b2");
}

TEST_F(UdpSocketTest, AFailedSendIsReportedAsFailed) {
    TraceCapture trace;
    peer.HostCreate(plat::kLoopback, remote.port);
    peer.Shutdown();  // the socket is closed under the host: the system refuses the send
    EXPECT_EQ(peer.ReliableSendTo("abc", 3, Remote()), MTUDPBase::kSendFailed);
    EXPECT_TRUE(trace.Has("MTUDPBase::ResenData() errcode:"));
    std::ifstream in("SimpleFileOut.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Only the start is compared, because the error code that follows depends on the system.
    EXPECT_EQ(text.str().rfind("MTUDPBase::ResenData() errcode:", 0), 0u) << text.str();
    EXPECT_TRUE(remote.Drain().empty());
}

TEST_F(UdpSocketTest, DrainsOnTheNoticeAndCountsTheBytes) {
    // Two records in one datagram, so a single read of the socket queues both and the second needs
    // no further pumping.
    remote.SendTo(peer.GetLocalPort(), Cat({Record(0, {1, 2}), Record(1, {3})}));
    EXPECT_EQ(PumpUntilPayload(), (Bytes{1, 2}));
    std::uint8_t buf[16];
    UdpEndpoint from;
    EXPECT_EQ(peer.GetUnreliableData(buf, sizeof buf, &from), 1);
    EXPECT_EQ(from.nPort, remote.port);
    // Payloads of 2 and 1 bytes, each with the 9 bytes of its record.
    EXPECT_EQ(peer.GetReceivedBytes(), 11u + 10u);
    EXPECT_GE(notices, 1);
}

TEST_F(UdpSocketTest, AZeroLengthDatagramEndsTheDrainUntilTheNextNotice) {
    // The empty datagram is sent first so that it stands in front of the good one when the drain
    // begins.
    remote.SendTo(peer.GetLocalPort(), {});
    remote.SendTo(peer.GetLocalPort(), Record(0, {9}));
    // The first notice stops at the empty datagram; the pump notices the second and reads it.
    EXPECT_EQ(PumpUntilPayload(), (Bytes{9}));
    EXPECT_GE(notices, 2);
}

TEST_F(UdpSocketTest, ManyDatagramsAreReadOverSeveralNotices) {
    const int total = MTUDPBase::kMaxReadsPerNotice + 10;
    // The transport's 4096-byte receive buffer holds only a handful of datagrams: widen it here
    // so that more than one notice's worth waits at once.
    ASSERT_TRUE(plat::SetSocketOption(peer.GetSocket(), plat::SocketOption::ReceiveBufferSize, 1 << 20));
    // The sequence rises with i, so no record is dropped as old. The payload byte may wrap, but
    // the test only counts payloads.
    for (int i = 0; i < total; ++i) remote.SendTo(peer.GetLocalPort(), Record(std::uint32_t(i), {std::uint8_t(i)}));
    int got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < total && std::chrono::steady_clock::now() < end) {
        plat::PumpMessages();
        got += int(ReadAll(peer).size());
        if (got < total) plat::WaitReadable(peer.GetSocket(), 10);
    }
    EXPECT_EQ(got, total);
    EXPECT_GE(notices, 2);  // one notice reads a bounded number
}

// ---------------------------------------------------------------------------------------------
// The send path's file

TEST(SimpleFileOutLimit, StartsAfreshInsteadOfGrowingPastItsLimit) {
    ScratchDir scratch;
    // Starts 10 bytes under the limit: five more characters still fit and leave 5 free, while the
    // 35 of the next text would pass the limit, so the file is begun again with that text alone.
    ASSERT_TRUE(plat::WriteFile("SimpleFileOut.txt", std::string(kSimpleFileOutLimit - 10, 'x')));
    SimpleFileOut("12345");
    EXPECT_EQ(plat::FileSize("SimpleFileOut.txt"), kSimpleFileOutLimit - 5);
    SimpleFileOut("Request to send too long udp packet");
    std::ifstream in("SimpleFileOut.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Request to send too long udp packet");
}

}  // namespace
