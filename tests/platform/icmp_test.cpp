// The echo reply check of the ICMP echo, on packets written by hand: as a datagram socket hands
// them over (the ICMP message alone) and as a raw socket does (the IP header in front).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plat/icmp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Type, code, checksum (left 0: the kernel checks it), identifier 0x1234, sequence 0x0007, data.
Bytes Echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq, const Bytes& data) {
    Bytes p = {type, 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
               static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// An IPv4 header of `words` 32-bit words (options zero) in front of the message.
Bytes Ip(const Bytes& message, std::uint8_t words = 5) {
    Bytes p = {static_cast<std::uint8_t>(0x40 | words), 0, 0, 0, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    p.resize(static_cast<std::size_t>(words) * 4, 0);
    p.insert(p.end(), message.begin(), message.end());
    return p;
}

struct ReplyCase {
    const char* what;
    Bytes packet;
    bool raw;
    bool accepted;
    Bytes data;
};

TEST(IcmpEchoReply, OnlyTheReplyOfTheSentEchoIsTakenWithItsData) {
    const Bytes data = {'a', 'b', 'c'};
    // 28 bytes whose header says 60.
    Bytes longHeader = Ip(Echo(0, 0x1234, 7, {}));
    longHeader[0] = 0x4F;
    const ReplyCase cases[] = {
        {"datagram reply", Echo(0, 0x1234, 7, data), false, true, data},
        {"datagram reply without data", Echo(0, 0x1234, 7, {}), false, true, {}},
        {"datagram: the kernel owns the identifier", Echo(0, 0x9999, 7, data), false, true, data},
        {"another sequence number", Echo(0, 0x1234, 8, data), false, false, {}},
        {"an echo request, no reply", Echo(8, 0x1234, 7, data), false, false, {}},
        {"shorter than an ICMP header", Bytes{0, 0, 0, 0, 0x12, 0x34, 0}, false, false, {}},
        {"raw reply behind its IP header", Ip(Echo(0, 0x1234, 7, data)), true, true, data},
        {"raw reply behind an IP header with options", Ip(Echo(0, 0x1234, 7, data), 6), true, true, data},
        {"raw: another identifier is another program's", Ip(Echo(0, 0x9999, 7, data)), true, false, {}},
        {"raw: shorter than an IP header", Bytes(19, 0), true, false, {}},
        {"raw: a header longer than the packet", longHeader, true, false, {}},
        {"a raw packet read as a datagram", Ip(Echo(0, 0x1234, 7, data)), false, false, {}},
    };
    for (const ReplyCase& c : cases) {
        Bytes got = {0xEE};
        EXPECT_EQ(plat::ReadEchoReply(c.packet, c.raw, 0x1234, 7, got), c.accepted) << c.what;
        if (c.accepted) EXPECT_EQ(got, c.data) << c.what;
    }
}

}  // namespace
