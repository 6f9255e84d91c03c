// ICMP echo ("ping") for choosing the nearest server, and IPv4 name resolution.
//
// The echo uses an ICMP datagram socket where the system allows unprivileged pings, else a raw
// socket. Tests replace the echo with SetIcmpEchoForTesting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

struct IcmpEchoResult {
    bool replied = false;              // an echo reply from the address came back in time
    std::vector<std::uint8_t> data;    // the echoed data of the reply
    std::uint32_t rtt_ms = 0;
    int os_error = 0;                  // errno when no reply came (0 for a plain time-out)
};

// Sends one echo request carrying `data` to the IPv4 address (host byte order) and waits up to
// timeout_ms for its reply. Returns early, without a reply, once `cancel` becomes true.
IcmpEchoResult IcmpEcho(std::uint32_t address, std::span<const std::uint8_t> data,
                        std::uint32_t timeout_ms, const std::atomic<bool>& cancel);

using IcmpEchoFn = std::function<IcmpEchoResult(std::uint32_t address, std::span<const std::uint8_t> data,
                                                std::uint32_t timeout_ms, const std::atomic<bool>& cancel)>;
// Replaces IcmpEcho for the whole process; an empty function restores the real one.
void SetIcmpEchoForTesting(IcmpEchoFn fn);

// A dotted IPv4 address or a host name looked up in the system's resolver (first IPv4 address).
// The result is in host byte order; nullopt when the name cannot be resolved.
std::optional<std::uint32_t> ResolveIPv4(const std::string& host);

}  // namespace plat
