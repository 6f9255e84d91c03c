// The address of a remote UDP socket, passed by value.
#pragma once

#include <cstdint>

struct UdpEndpoint {
    std::uint32_t nAddress = 0;  // IPv4, host byte order
    std::uint16_t nPort = 0;     // host byte order
    std::int32_t nSlot = -1;     // the room slot it belongs to, -1 for none; the transport never reads it
};

// Marks unused endpoints: address 0, port 0, slot -1.
inline constexpr UdpEndpoint kNullEndpoint{0, 0, -1};

// Two endpoints are the same host when address and port are equal (the slot does not count).
constexpr bool IsSameHost(const UdpEndpoint& a, const UdpEndpoint& b) {
    return a.nAddress == b.nAddress && a.nPort == b.nPort;
}
constexpr bool IsNullEndpoint(const UdpEndpoint& e) { return IsSameHost(e, kNullEndpoint); }
