// Datagrams, multicast, listening and waits on BSD sockets and poll.
#include "plat/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>
#include <vector>

namespace plat {
namespace {

// Endpoints hold address and port in host byte order; this is where they are turned into network
// order for the socket calls.
sockaddr_in ToSockaddr(Ipv4Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

int SetOption(SocketHandle s, int level, int name, const void* value, socklen_t size) {
    // Hands the error back as a value, 0 meaning success, so callers need not read errno later,
    // when another call may have changed it.
    return ::setsockopt(s, level, name, value, size) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    // inet_pton wants a terminated string, which a string_view does not promise.
    std::string s(text);
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::string FormatIpv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

SocketHandle OpenUdpSocket() {
    // Setting both flags at creation leaves no moment in which another thread's fork and exec
    // could inherit the descriptor.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return s < 0 ? kInvalidSocket : s;
}

bool SetReuseAddress(SocketHandle socket, bool on) {
    const int v = on ? 1 : 0;
    return SetOption(socket, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0;
}

int Bind(SocketHandle socket, Ipv4Endpoint local) {
    const sockaddr_in a = ToSockaddr(local);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

int JoinMulticastGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    // An address of 0 (INADDR_ANY) leaves the choice of interface to the system.
    m.imr_interface.s_addr = htonl(interfaceAddress);
    return SetOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

// Sets interface, TTL and loopback in that order and stops at the first error; options set before
// it stay in force.
int SetMulticastSend(SocketHandle socket, std::uint32_t interfaceAddress, int ttl, bool loop) {
    in_addr a{};
    a.s_addr = htonl(interfaceAddress);
    if (int e = SetOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a)) return e;
    // Clamped before narrowing, because a plain cast would wrap: 256 would become 0 and keep the
    // datagrams on this host.
    const unsigned char t = static_cast<unsigned char>(ttl < 0 ? 0 : ttl > 255 ? 255 : ttl);
    if (int e = SetOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t)) return e;
    const unsigned char l = loop ? 1 : 0;
    return SetOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP, &l, sizeof l);
}

IoResult SendTo(SocketHandle socket, std::span<const std::uint8_t> data, Ipv4Endpoint to) {
    IoResult r;
    const sockaddr_in a = ToSockaddr(to);
    for (;;) {
        // An interrupted send is repeated. MSG_NOSIGNAL asks for an error code in place of
        // SIGPIPE.
        const ssize_t n = ::sendto(socket, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                                   sizeof a);
        if (n >= 0) {
            r.status = IoStatus::Done;
            r.bytes = static_cast<std::size_t>(n);
            return r;
        }
        if (errno == EINTR) continue;
        r.error = errno;
        r.status = IsWouldBlockError(r.error) ? IoStatus::WouldBlock : IoStatus::Failed;
        return r;
    }
}

IoResult ReceiveFrom(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& from) {
    IoResult r;
    detail::RearmReadNotice(socket);
    for (;;) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        // With MSG_TRUNC the result is the datagram's real length, even when the buffer is
        // smaller: 1400 bytes into a 512-byte buffer give r.bytes = 1400 with only 512 stored, so
        // callers must compare it with the buffer size. MSG_DONTWAIT keeps the call from blocking
        // even on a blocking socket.
        const ssize_t n = ::recvfrom(socket, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&a), &size);
        // Zero is a valid result here: an empty datagram, not a closed connection.
        if (n >= 0) {
            r.status = IoStatus::Done;
            r.bytes = static_cast<std::size_t>(n);
            from.address = ntohl(a.sin_addr.s_addr);
            from.port = ntohs(a.sin_port);
            return r;
        }
        if (errno == EINTR) continue;
        r.error = errno;
        r.status = IsWouldBlockError(r.error) ? IoStatus::WouldBlock : IoStatus::Failed;
        return r;
    }
}

std::optional<std::vector<std::uint32_t>> LocalIpv4Addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<std::uint32_t> outer;
    std::vector<std::uint32_t> loopback;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list interfaces without an address, so the pointer is tested before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        ((i->ifa_flags & IFF_LOOPBACK) || (a >> 24) == 127 ? loopback : outer).push_back(a);
    }
    ::freeifaddrs(list);
    // Loopback addresses go last, so a caller taking the first entry gets an outside address if
    // there is one.
    outer.insert(outer.end(), loopback.begin(), loopback.end());
    return outer;
}

int Listen(SocketHandle socket, int backlog) { return ::listen(socket, backlog) == 0 ? 0 : errno; }

SocketHandle Accept(SocketHandle listener, Ipv4Endpoint* remote) {
    for (;;) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both
        // flags are asked for again.
        const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s >= 0) {
            if (remote) {
                remote->address = ntohl(a.sin_addr.s_addr);
                remote->port = ntohs(a.sin_port);
            }
            return s;
        }
        if (errno == EINTR) continue;
        return kInvalidSocket;
    }
}

int StartConnect(SocketHandle socket, Ipv4Endpoint remote) {
    if (!SetNonBlocking(socket, true)) return errno;
    const sockaddr_in a = ToSockaddr(remote);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
    // An interrupted connect goes on in the background, so it is reported as in progress;
    // ConnectPending accepts that code and WaitConnected can then find the outcome.
    return errno == EINTR ? EINPROGRESS : errno;
}

bool ConnectPending(int result) { return result == EINPROGRESS || result == EALREADY; }

ConnectState WaitConnected(SocketHandle socket, std::uint32_t timeout_ms, int* error) {
    pollfd p{socket, POLLOUT, 0};
    // A timeout of 0xFFFFFFFF turns into -1 here, which poll takes as no limit.
    const int n = ::poll(&p, 1, static_cast<int>(timeout_ms));
    if (n == 0) return ConnectState::Pending;
    if (n < 0) {
        // A signal ends the wait early but says nothing about the connection, so the caller may
        // simply wait again.
        if (errno == EINTR) return ConnectState::Pending;
        if (error) *error = errno;
        return ConnectState::Failed;
    }
    // Becoming writable only means that the attempt has ended. SO_ERROR tells how, with 0 for
    // success, and reading it clears it on the socket.
    int e = 0;
    socklen_t size = sizeof e;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &e, &size) != 0) e = errno;
    if (error) *error = e;
    return e == 0 ? ConnectState::Connected : ConnectState::Failed;
}

int Shutdown(SocketHandle socket) { return ::shutdown(socket, SHUT_RDWR) == 0 ? 0 : errno; }

int WaitSockets(std::span<WaitItem> items, std::uint32_t timeout_ms) {
    // Waits are on one to three sockets, many times a second: no allocation for those.
    pollfd small[8];
    std::vector<pollfd> large;
    pollfd* fds = small;
    if (items.size() > std::size(small)) {
        // The vector gets its full size before its pointer is taken, so it does not move while fds
        // is in use.
        large.resize(items.size());
        fds = large.data();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        short ev = 0;
        // A listener with a waiting connection also polls as readable, so both notices map to
        // POLLIN.
        if (items[i].events & (FD_READ | FD_ACCEPT)) ev |= POLLIN;
        // POLLRDHUP has to be requested; it reports that the peer has shut down its sending side.
        if (items[i].events & FD_CLOSE) ev |= POLLRDHUP;
        fds[i] = pollfd{items[i].socket, ev, 0};
        items[i].ready = 0;
    }
    const int n = ::poll(fds, static_cast<nfds_t>(items.size()), static_cast<int>(timeout_ms));
    // A signal counts as nothing ready, which fits the ready fields cleared above.
    if (n < 0) return errno == EINTR ? 0 : -1;
    int count = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const short re = fds[i].revents;
        std::uint32_t ready = 0;
        // Errors and hang-ups also count as readable, so that the caller's next receive or accept
        // meets the error. The mask keeps out notices the item did not ask for: POLLHUP on an item
        // wanting only FD_CLOSE sets just that bit.
        if (re & (POLLIN | POLLERR | POLLHUP)) ready |= items[i].events & (FD_READ | FD_ACCEPT);
        if (re & (POLLRDHUP | POLLHUP | POLLERR)) ready |= items[i].events & FD_CLOSE;
        items[i].ready = ready;
        // Counts items, not notices: one socket with both FD_READ and FD_CLOSE ready adds 1.
        if (ready) ++count;
    }
    return count;
}

}  // namespace plat
