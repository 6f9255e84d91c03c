/*
 * Waits on many sockets at once through epoll, and supplies the steps around that: listening,
 * accepting, half-closing and resolving names. A Poller comes from Create, is given sockets with a
 * key chosen by the caller, and its Wait hands that key back with the readiness bits. Wake ends a
 * Wait early, also from another thread, through an eventfd watched under a reserved key. The free
 * functions share no state and report failure straight to the caller; ResolveIpv4 gives
 * getaddrinfo codes, which are a different set from errno values.
 */
#include "plat/netpoll.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {

std::uint32_t ToEpoll(std::uint32_t interest) {
    std::uint32_t e = 0;
    // EPOLLRDHUP tells when the peer stops sending, which Wait reports as kPollHangUp; EPOLLERR
    // and EPOLLHUP arrive unasked. Without EPOLLET the events are level-triggered, so a condition
    // not dealt with is reported by the next Wait again.
    if (interest & kPollRead) e |= EPOLLIN | EPOLLRDHUP;
    if (interest & kPollWrite) e |= EPOLLOUT;
    return e;
}

sockaddr_in ToSockaddr(Ipv4Endpoint ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ep.port);
    sa.sin_addr.s_addr = htonl(ep.address);
    return sa;
}

// A key no socket uses marks the wake-up descriptor.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

}  // namespace

std::unique_ptr<Poller> Poller::Create() {
    std::unique_ptr<Poller> p(new Poller);
    p->epoll_ = epoll_create1(EPOLL_CLOEXEC);
    p->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Either descriptor may be open here; the destructor closes whichever is, on this and the
    // later failure return.
    if (p->epoll_ < 0 || p->wake_ < 0) return nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (epoll_ctl(p->epoll_, EPOLL_CTL_ADD, p->wake_, &ev) != 0) return nullptr;
    return p;
}

Poller::~Poller() {
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
}

bool Poller::Add(SocketHandle socket, std::uint32_t interest, std::uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(interest);
    // A key of all ones is reserved: Wait would take the event for a wake-up and drop it.
    ev.data.u64 = key;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &ev) == 0;
}

bool Poller::Modify(SocketHandle socket, std::uint32_t interest, std::uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(interest);
    // EPOLL_CTL_MOD replaces the key along with the interest, so the key has to be given again.
    ev.data.u64 = key;
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, socket, &ev) == 0;
}

bool Poller::Remove(SocketHandle socket) { return epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr) == 0; }

void Poller::Wake() {
    const std::uint64_t one = 1;
    // The write fails with EAGAIN when the counter is full, but then a wake-up is already pending,
    // so the result is ignored.
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

int Poller::Wait(std::span<Ready> out, int timeout_ms) {
    epoll_event events[64];
    // At most 64 events are taken per call; further ready sockets come with the next one. out
    // needs at least one slot, as epoll_wait rejects a maximum of 0.
    const int max = static_cast<int>(std::min<std::size_t>(out.size(), 64));
    int n;
    do {
        n = epoll_wait(epoll_, events, max, timeout_ms < 0 ? -1 : timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            std::uint64_t v;
            // Reading sets the counter back to 0, so several Wake calls merge into one; the next
            // read fails with EAGAIN and ends the loop. Left unread, it would make every later
            // Wait return at once.
            while (read(wake_, &v, sizeof v) > 0) {
            }
            continue;
        }
        std::uint32_t r = 0;
        if (events[i].events & EPOLLIN) r |= kPollRead;
        if (events[i].events & EPOLLOUT) r |= kPollWrite;
        if (events[i].events & EPOLLERR) r |= kPollError;
        if (events[i].events & (EPOLLHUP | EPOLLRDHUP)) r |= kPollHangUp;
        out[count++] = Ready{events[i].data.u64, r};
    }
    // Wake-ups take no slot, so 0 means a timeout or a wake-up alone.
    return count;
}

int PendingSocketError(SocketHandle socket) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call would give 0. It tells how a non-blocking
    // connect ended once the socket is writable.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

int BindAndListen(SocketHandle socket, Ipv4Endpoint local) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = ToSockaddr(local);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return errno;
    if (listen(socket, SOMAXCONN) != 0) return errno;
    return 0;
}

SocketHandle AcceptConnection(SocketHandle listener, Ipv4Endpoint& peer, int& error) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int s;
    do {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
        // set here.
        s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) {
        error = errno;
        return kInvalidSocket;
    }
    error = 0;
    peer.address = ntohl(sa.sin_addr.s_addr);
    peer.port = ntohs(sa.sin_port);
    return s;
}

int ShutdownSend(SocketHandle socket) { return shutdown(socket, SHUT_WR) == 0 ? 0 : errno; }

bool ParseDottedIpv4(const std::string& text, std::uint32_t& out) {
    in_addr a{};
    // Takes only the full four-part form: "127.1" is refused, and ResolveIpv4 then passes it to
    // getaddrinfo.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

namespace {
constexpr int kResolveTries = 3;
}  // namespace

std::vector<std::uint32_t> ResolveIpv4(const std::string& host, int& error) {
    std::vector<std::uint32_t> list;
    std::uint32_t one;
    error = 0;
    if (ParseDottedIpv4(host, one)) {
        list.push_back(one);
        return list;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc;
    // A passing condition is tried again, a few times: a resolver that stays out of reach
    // answers "try again" for ever, and each try may wait seconds.
    int tries = 0;
    do {
        rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    } while (++tries < kResolveTries && (rc == EAI_AGAIN || (rc == EAI_SYSTEM && errno == EINTR)));
    if (rc != 0) {
        error = rc;
        return list;
    }
    for (addrinfo* a = res; a && list.size() < 100; a = a->ai_next) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        const std::uint32_t addr = ntohl(sa->sin_addr.s_addr);
        if (addr == 0) break;
        list.push_back(addr);
    }
    freeaddrinfo(res);
    if (list.empty()) error = EAI_NONAME;
    return list;
}

}  // namespace plat
