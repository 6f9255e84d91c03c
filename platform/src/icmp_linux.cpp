// ICMP echo over a datagram ICMP socket, or a raw socket where unprivileged pings are not
// allowed; IPv4 resolution (see plat/icmp.h).
#include "plat/icmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {

// Sends an ICMP echo request, waits for the matching reply, and resolves host names to IPv4
// addresses, which callers pass and receive in host byte order. IcmpEcho opens and closes a socket
// for its one call, while IcmpHandle opens one and reuses it for each Echo. Both end in echo_on,
// which builds the packet, polls the socket and lets ReadEchoReply pick out the reply. Two hooks,
// one for echoing and one for opening, can replace the real paths, each behind its own mutex.
// Socket failures come back as errno values in os_error.
std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

IcmpEchoFn& hook() {
    static IcmpEchoFn fn;
    return fn;
}

// Internet checksum: big-endian 16-bit words are added, carries are folded back into the low half,
// and the result is inverted. An odd last byte counts as the high half of a word. The bytes 08 00
// 00 00 12 34 00 01 add up to 0x1A35 and give 0xE5CA.
std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Atomic, so echoes running in several threads at once get different numbers; it wraps from 65535
// to 0.
std::uint16_t next_sequence() {
    static std::atomic<std::uint16_t> seq{1};
    return seq++;
}

// A datagram ICMP socket where unprivileged pings are allowed, else a raw one; -1 with errno.
int open_icmp_socket(bool& raw) {
    raw = false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        // If this fails too, errno tells why the raw socket was refused, not the datagram one.
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    return fd;
}

std::mutex& open_hook_mutex() {
    static std::mutex m;
    return m;
}

IcmpOpenFn& open_hook() {
    static IcmpOpenFn fn;
    return fn;
}

IcmpEchoFn current_echo_hook() {
    std::lock_guard lock(hook_mutex());
    return hook();
}

// One echo over an open socket.
IcmpEchoResult echo_on(int fd, bool raw, std::uint32_t address, std::span<const std::uint8_t> data,
                       std::uint32_t timeout_ms, const std::atomic<bool>& cancel) {
    IcmpEchoResult result;
    // With a datagram socket the kernel owns the identifier and filters replies by it; with a
    // raw socket every echo reply of the machine arrives, so ours are told apart by id and
    // sequence.
    std::uint16_t id = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    std::uint16_t seq = next_sequence();
    std::vector<std::uint8_t> packet(8 + data.size());
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(id >> 8);
    packet[5] = static_cast<std::uint8_t>(id);
    packet[6] = static_cast<std::uint8_t>(seq >> 8);
    packet[7] = static_cast<std::uint8_t>(seq);
    std::memcpy(packet.data() + 8, data.data(), data.size());
    // The checksum field is still zero from the vector's initialisation, as the sum requires.
    std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    // Taken before sendto, so the round trip includes the send and the deadline counts from the
    // same moment.
    auto start = std::chrono::steady_clock::now();
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        result.os_error = errno;
        return result;
    }
    auto deadline = start + std::chrono::milliseconds(timeout_ms);
    // An IPv4 packet has at most 65535 bytes, so no reply is cut short.
    std::vector<std::uint8_t> buf(65536);
    // Ends on a reply, a socket error, the deadline or cancel; the last two write neither replied
    // nor os_error.
    while (!cancel.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{fd, POLLIN, 0};
        // Waits at most 50 ms at a time so that cancel is noticed soon: with 120 ms left the waits
        // are about 50, 50 and 20.
        int r = ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        if (r < 0) {
            if (errno == EINTR) continue;
            result.os_error = errno;
            break;
        }
        if (r == 0) continue;
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            result.os_error = errno;
            break;
        }
        if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        if (!ReadEchoReply(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), raw, id, seq,
                           result.data))
            continue;
        result.replied = true;
        result.rtt_ms = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        break;
    }
    return result;
}

IcmpEchoResult real_echo(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t timeout_ms,
                         const std::atomic<bool>& cancel) {
    bool raw = false;
    int fd = open_icmp_socket(raw);
    if (fd < 0) {
        IcmpEchoResult result;
        result.os_error = errno;
        return result;
    }
    IcmpEchoResult result = echo_on(fd, raw, address, data, timeout_ms, cancel);
    ::close(fd);
    return result;
}

}  // namespace

bool ReadEchoReply(std::span<const std::uint8_t> packet, bool raw, std::uint16_t id, std::uint16_t seq,
                   std::vector<std::uint8_t>& data) {
    std::size_t off = 0;
    // A raw socket delivers the IPv4 header as well. Its length is the low four bits of the first
    // byte, in 32-bit words: 0x45 gives 5 * 4 = 20 bytes. A datagram socket's data starts at the
    // ICMP header.
    if (raw) {
        if (packet.size() < 20) return false;
        off = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    }
    if (packet.size() < off + 8) return false;
    const std::uint8_t* icmp = packet.data() + off;
    // Also turns away our own request, which a raw socket sees when the machine pings itself.
    if (icmp[0] != ICMP_ECHOREPLY) return false;
    if (static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]) != seq) return false;
    if (raw && static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]) != id) return false;
    data.assign(icmp + 8, packet.data() + packet.size());
    return true;
}

IcmpEchoResult IcmpEcho(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t timeout_ms,
                        const std::atomic<bool>& cancel) {
    IcmpEchoFn fn;
    {
        // Copied under the lock and called outside it, so a slow echo does not hold up other
        // callers.
        std::lock_guard lock(hook_mutex());
        fn = hook();
    }
    if (fn) return fn(address, data, timeout_ms, cancel);
    return real_echo(address, data, timeout_ms, cancel);
}

void SetIcmpEchoForTesting(IcmpEchoFn fn) {
    std::lock_guard lock(hook_mutex());
    hook() = std::move(fn);
}

// With an open hook set no socket is made: 0 from the hook gives a handle without a descriptor, on
// which Echo works only through the echo hook; another value is the error, with a null handle.
// os_error may be null.
std::unique_ptr<IcmpHandle> IcmpHandle::Open(int* os_error) {
    IcmpOpenFn fn;
    {
        std::lock_guard lock(open_hook_mutex());
        fn = open_hook();
    }
    if (fn) {
        int err = fn();
        if (os_error) *os_error = err;
        if (err != 0) return nullptr;
        return std::unique_ptr<IcmpHandle>(new IcmpHandle(-1, false));
    }
    bool raw = false;
    int fd = open_icmp_socket(raw);
    if (fd < 0) {
        if (os_error) *os_error = errno;
        return nullptr;
    }
    if (os_error) *os_error = 0;
    return std::unique_ptr<IcmpHandle>(new IcmpHandle(fd, raw));
}

IcmpHandle::~IcmpHandle() {
    if (fd_ >= 0) ::close(fd_);
}

IcmpEchoResult IcmpHandle::Echo(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t timeout_ms,
                                const std::atomic<bool>& cancel) {
    // Asked on each call, so a hook set later also applies to handles already open.
    if (IcmpEchoFn fn = current_echo_hook()) return fn(address, data, timeout_ms, cancel);
    if (fd_ < 0) {
        IcmpEchoResult result;
        result.os_error = EBADF;
        return result;
    }
    return echo_on(fd_, raw_, address, data, timeout_ms, cancel);
}

void SetIcmpOpenForTesting(IcmpOpenFn fn) {
    std::lock_guard lock(open_hook_mutex());
    open_hook() = std::move(fn);
}

std::optional<std::uint32_t> ResolveIPv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return ntohl(a.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    std::uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return v;
}

}  // namespace plat
