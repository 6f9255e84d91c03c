// Datagrams at the peer socket: record splitting, the receive queues and the peer layer's
// read-out. Input: byte 0 picks the sender (bit 0: the linked peer of slot 3, else a stranger
// whose port comes from bits 1-7) and the read buffer size (byte 1); the rest is one datagram,
// handed over twice (a repeat tests the sequence rule).
#include <cstddef>
#include <cstdint>

#include "client/foundation/udp/CUDPPeerMan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 70000) return 0;
    constexpr std::uint32_t kPeer = 0x7F000001;
    CUDPPeerManBase man;
    const UdpEndpoint e[3] = {{kPeer, 4000, 0}, {kPeer, 4001, 0}, {}};
    man.SetPeerEndpoints(3, e, 1, 2);
    man.ConnectServer(kPeer, 4100);
    // A hello from the peer links slot 3.
    const std::uint8_t hello[12] = {8, 0, 0, 0, 0, 0, 3, 3, 0xAB, 0x24, 0xA4, 0x34};
    man.GetSocket().ProcessIncomingData(hello, sizeof hello, kPeer, 4000, 0);
    std::uint8_t first[16];
    UdpEndpoint helloFrom;
    man.ReadPacket(first, sizeof first, &helloFrom);
    if (man.GetLink(3).GetState() != CUDPPeer::kLinked) __builtin_trap();
    const std::uint16_t port = (data[0] & 1) ? 4000 : static_cast<std::uint16_t>(5000 + (data[0] >> 1));
    const std::uint16_t bufferSize = static_cast<std::uint16_t>(data[1] + 1);
    for (int round = 0; round < 2; ++round) {
        man.GetSocket().ProcessIncomingData(data + 2, static_cast<std::uint32_t>(size - 2), kPeer, port, 1);
        std::uint8_t buf[256];
        for (int i = 0; i < 64; ++i) {
            UdpEndpoint from{0, 0, -1};
            const std::uint16_t n = man.ReadPacket(buf, bufferSize, &from);
            if (n > bufferSize) __builtin_trap();
        }
    }
    return 0;
}
