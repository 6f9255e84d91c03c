// ICMP echo ("ping") for choosing the nearest server, and IPv4 name resolution.
//
// The echo uses an ICMP datagram socket where the system allows unprivileged pings, else a raw
// socket. Tests replace the echo with SetIcmpEchoForTesting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// Reads one packet an ICMP socket received: true when it is the echo reply of this identifier
// and sequence number; its echoed data then go to `data`. A raw socket's packets start with
// their IP header, and its replies are told apart by the identifier too (a datagram socket's
// kernel filters them by it).
bool ReadEchoReply(std::span<const std::uint8_t> packet, bool raw, std::uint16_t id, std::uint16_t seq,
                   std::vector<std::uint8_t>& data);

using IcmpEchoFn = std::function<IcmpEchoResult(std::uint32_t address, std::span<const std::uint8_t> data,
                                                std::uint32_t timeout_ms, const std::atomic<bool>& cancel)>;
// Replaces IcmpEcho for the whole process; an empty function restores the real one.
void SetIcmpEchoForTesting(IcmpEchoFn fn);

// An open ICMP endpoint, kept for a series of echoes (the stand-in for an ICMP handle). Open
// fails where the system allows neither unprivileged ICMP sockets nor raw sockets.
class IcmpHandle {
public:
    // nullptr when no ICMP socket may be opened; *os_error then holds errno.
    static std::unique_ptr<IcmpHandle> Open(int* os_error = nullptr);
    ~IcmpHandle();
    IcmpHandle(const IcmpHandle&) = delete;
    IcmpHandle& operator=(const IcmpHandle&) = delete;

    // As IcmpEcho, over this handle's socket (SetIcmpEchoForTesting replaces it as well).
    IcmpEchoResult Echo(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t timeout_ms,
                        const std::atomic<bool>& cancel);

private:
    IcmpHandle(int fd, bool raw) : fd_(fd), raw_(raw) {}
    int fd_;
    bool raw_;
};

// Replaces the opening of IcmpHandle for the whole process: the function returns 0 to let it
// succeed (without a socket; echoes then need SetIcmpEchoForTesting) or an errno to refuse it.
// An empty function restores the real opening.
using IcmpOpenFn = std::function<int()>;
void SetIcmpOpenForTesting(IcmpOpenFn fn);

// A dotted IPv4 address or a host name looked up in the system's resolver (first IPv4 address).
// The result is in host byte order; nullopt when the name cannot be resolved.
std::optional<std::uint32_t> ResolveIPv4(const std::string& host);

}  // namespace plat
