// Sockets on BSD sockets; readiness notices through the message pump.
#include "plat/net.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// Keeps the error of this thread's latest failed call, since errno may be overwritten before the
// caller asks for it. Successful calls leave it as it was, so LastNetError is meaningful only
// after a failure has been reported.
thread_local int t_last_error = 0;

// Has to run straight after the failing call, before anything else changes errno. The code is
// returned as well, so callers can store and return it in one statement.
int fail() {
    t_last_error = errno;
    return errno;
}

sockaddr_in to_sockaddr(Ipv4Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

// Posting a read or write notice clears its armed flag, and rearm sets it again after a receive or
// an incomplete send. Without the flags, every pass of PollRegisteredSockets would post again for
// the same unread data. Once an entry is in the map, its fields are touched only under the
// registry's mutex.
struct Registration {
    WindowHandle window = 0;
    std::uint32_t message = 0;
    std::uint32_t events = 0;
    bool read_armed = true;   // a read notice may be posted
    bool write_armed = true;  // a write notice may be posted
    // Set at the first end of stream or error. rearm leaves it set; a new AsyncSelect replaces the
    // entry and so clears it.
    bool close_posted = false;
    bool datagram = false;    // no end of stream: readable is always a read notice
};

struct Registry {
    std::mutex mutex;
    std::map<SocketHandle, Registration> sockets;
    // Which descriptors are registered (written under the mutex): a receive or send on a
    // socket that is not, the common case for sockets waited on directly, takes neither the
    // lock nor the look-up, also while other sockets of the program are registered.
    // Descriptors beyond the table always go through the look-up.
    static constexpr std::size_t kFlagged = 4096;
    std::array<std::atomic<bool>, kFlagged> registered{};
};

Registry& registry() {
    static Registry r;
    return r;
}

// Called with the mutex held, so flag and map change together. The release store pairs with the
// acquire load in rearm. Descriptor 5000, say, has no flag and is skipped here; rearm then fails
// its range test and goes on to the look-up.
void mark(Registry& r, SocketHandle s, bool on) {
    if (s >= 0 && static_cast<std::size_t>(s) < Registry::kFlagged)
        r.registered[static_cast<std::size_t>(s)].store(on, std::memory_order_release);
}

// A receive or a failed send re-enables the matching notice, as the replaced system does.
void rearm(SocketHandle s, bool read, bool write) {
    auto& r = registry();
    if (s >= 0 && static_cast<std::size_t>(s) < Registry::kFlagged &&
        !r.registered[static_cast<std::size_t>(s)].load(std::memory_order_acquire))
        return;
    std::lock_guard lock(r.mutex);
    auto it = r.sockets.find(s);
    // The flag was tested before the lock was taken, so the socket may have been unregistered in
    // between.
    if (it == r.sockets.end()) return;
    if (read) it->second.read_armed = true;
    if (write) it->second.write_armed = true;
}

void unregister(SocketHandle s) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sockets.erase(s);
    mark(r, s, false);
}

// Leaves level and name unset when it returns false, so callers test the result before using them.
// They then return false without changing the last error.
bool option_name(SocketOption option, int& level, int& name) {
    switch (option) {
        case SocketOption::SendBufferSize: level = SOL_SOCKET; name = SO_SNDBUF; return true;
        case SocketOption::ReceiveBufferSize: level = SOL_SOCKET; name = SO_RCVBUF; return true;
        case SocketOption::NoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; return true;
        case SocketOption::KeepAlive: level = SOL_SOCKET; name = SO_KEEPALIVE; return true;
    }
    return false;
}

}  // namespace

SocketHandle OpenTcpSocket() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) fail();
    return s < 0 ? kInvalidSocket : s;
}

// On a non-blocking socket a connection under way comes back as EINPROGRESS, which
// IsWouldBlockError accepts; that is how a caller tells it from a refused one.
int Connect(SocketHandle socket, Ipv4Endpoint remote) {
    sockaddr_in a = to_sockaddr(remote);
    while (::connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINTR) continue;
        return fail();
    }
    return 0;
}

IoResult Receive(SocketHandle socket, std::span<std::uint8_t> buffer) {
    IoResult r;
    for (;;) {
        ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            r.status = IoStatus::Done;
            r.bytes = static_cast<std::size_t>(n);
            break;
        }
        if (n == 0) {
            // recv also gives 0 for a buffer without room, which says nothing about the peer.
            r.status = buffer.empty() ? IoStatus::Done : IoStatus::Closed;
            break;
        }
        if (errno == EINTR) continue;
        r.error = fail();
        r.status = IsWouldBlockError(r.error) ? IoStatus::WouldBlock : IoStatus::Failed;
        break;
    }
    // Reached on every outcome, so data left unread after a partial receive brings another read
    // notice on a later pump pass.
    rearm(socket, true, false);
    return r;
}

IoResult Send(SocketHandle socket, std::span<const std::uint8_t> data) {
    IoResult r;
    for (;;) {
        // MSG_NOSIGNAL makes a broken connection fail with EPIPE; the SIGPIPE sent otherwise ends
        // the process by default.
        ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            r.status = IoStatus::Done;
            r.bytes = static_cast<std::size_t>(n);
            // A short count means the system had no room for the rest: with 10000 bytes offered
            // and 4000 taken, r.bytes is 4000 and the write notice is armed for the other 6000. A
            // complete send arms nothing.
            if (r.bytes < data.size()) rearm(socket, false, true);
            return r;
        }
        if (errno == EINTR) continue;
        r.error = fail();
        if (IsWouldBlockError(r.error)) {
            r.status = IoStatus::WouldBlock;
            rearm(socket, false, true);
        } else {
            r.status = IoStatus::Failed;
        }
        return r;
    }
}

bool WaitReadable(SocketHandle socket, std::uint32_t timeout_ms) {
    pollfd p{socket, POLLIN, 0};
    int n;
    do {
        // poll takes an int and waits without limit on a negative one, which 0xFFFFFFFF would
        // become. The cap still allows about 24 days.
        n = ::poll(&p, 1, static_cast<int>(timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_ms));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail();
        // False would read as a timeout; true sends the caller on to Receive, where the error
        // shows up.
        return true;
    }
    return n > 0;
}

bool SetNonBlocking(SocketHandle socket, bool on) {
    int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0) return fail(), false;
    // F_SETFL replaces the whole set of status flags, so the others are read first and kept.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(socket, F_SETFL, flags) != 0) return fail(), false;
    return true;
}

bool SetBlockingWithTimeout(SocketHandle socket, std::uint32_t timeout_ms) {
    // A zero time would mean "wait for ever" to the system.
    const std::uint32_t ms = timeout_ms == 0 ? 1 : timeout_ms;
    // tv_usec has to stay below one million, hence the split: 2500 ms becomes 2 s and 500000
    // microseconds.
    const timeval t{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0 ||
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0)
        return fail(), false;
    // The two timeouts take effect only on a blocking socket. When one runs out the call fails
    // with EAGAIN, which Receive and Send report as WouldBlock.
    return SetNonBlocking(socket, false);
}

bool SetSocketOption(SocketHandle socket, SocketOption option, int value) {
    int level, name;
    if (!option_name(option, level, name)) return false;
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0) return fail(), false;
    return true;
}

bool GetSocketOption(SocketHandle socket, SocketOption option, int& value) {
    int level, name;
    if (!option_name(option, level, name)) return false;
    socklen_t len = sizeof value;
    if (::getsockopt(socket, level, name, &value, &len) != 0) return fail(), false;
    return true;
}

static bool endpoint_of(SocketHandle socket, Ipv4Endpoint& out, bool local) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int rc = local ? ::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len)
                   : ::getpeername(socket, reinterpret_cast<sockaddr*>(&a), &len);
    if (rc != 0 || a.sin_family != AF_INET) return fail(), false;
    out.address = ntohl(a.sin_addr.s_addr);
    out.port = ntohs(a.sin_port);
    return true;
}

bool LocalEndpoint(SocketHandle socket, Ipv4Endpoint& out) { return endpoint_of(socket, out, true); }
bool RemoteEndpoint(SocketHandle socket, Ipv4Endpoint& out) { return endpoint_of(socket, out, false); }

int CloseSocket(SocketHandle socket) {
    // Comes before close: once the number is free, another thread may get it for a new socket, and
    // a later erase would drop that socket's registration.
    unregister(socket);
    // close() releases the descriptor even when it reports an error; never retry it.
    if (::close(socket) != 0 && errno != EINTR) return fail();
    return 0;
}

int CloseSocketAbortive(SocketHandle socket) {
    // Linger switched on with zero seconds makes close discard unsent data and reset the
    // connection instead of ending it in the normal way.
    linger l{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return CloseSocket(socket);
}

int AsyncSelect(SocketHandle socket, WindowHandle window, std::uint32_t message, std::uint32_t events) {
    if (events == 0) {
        // Ends the notices but leaves the socket non-blocking.
        unregister(socket);
        return 0;
    }
    if (!SetNonBlocking(socket, true)) return t_last_error;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    int type = SOCK_STREAM;
    socklen_t len = sizeof type;
    ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len);
    // A repeated call replaces the whole entry, with both notices armed and close_posted cleared,
    // so a condition that still holds is announced again.
    r.sockets[socket] = Registration{window, message, events, true, true, false, type == SOCK_DGRAM};
    mark(r, socket, true);
    return 0;
}

int LastNetError() { return t_last_error; }

std::string NetErrorText(int error) {
    char buf[256];
    // GNU strerror_r returns the text, which need not live in buf.
    const char* text = ::strerror_r(error, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

bool IsNetDownError(int error) { return error == ENETDOWN; }
// A closed descriptor gives EBADF, an open one that is no socket gives ENOTSOCK.
bool IsNotSocketError(int error) { return error == ENOTSOCK || error == EBADF; }
bool IsWouldBlockError(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

namespace detail {

// Makes one pass without waiting: polls the registered sockets, collects notices under the lock,
// then posts them. Between passes only the flags in Registration are remembered, so a condition
// held back now is found again by a later pass once its notice is armed.
void PollRegisteredSockets() {
    struct Notice {
        WindowHandle window;
        std::uint32_t message;
        SocketHandle socket;
        LParam lparam;
    };
    std::vector<Notice> notices;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.sockets.empty()) return;
        std::vector<pollfd> fds;
        fds.reserve(r.sockets.size());
        for (auto& [s, reg] : r.sockets) {
            short want = 0;
            // Asked for even while the read notice is disarmed, because the end of the stream also
            // shows as readable. After that end the socket stays readable, so the request is
            // dropped.
            if ((reg.events & (FD_READ | FD_CLOSE)) && !reg.close_posted) want |= POLLIN;
            if ((reg.events & FD_WRITE) && reg.write_armed) want |= POLLOUT;
            fds.push_back(pollfd{s, want, 0});
        }
        int n;
        do {
            n = ::poll(fds.data(), fds.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return;
        for (const pollfd& p : fds) {
            // poll reports errors and hang-ups unasked, so an entry with want 0 can have revents
            // too.
            if (p.revents == 0) continue;
            // Finds an existing entry, as fds was built from this map under the same lock.
            Registration& reg = r.sockets[p.fd];
            if (p.revents & POLLNVAL) continue;
            if (reg.datagram) {
                // An error on a datagram socket is announced as readable too, so the program's
                // next Receive returns it.
                if ((p.revents & (POLLIN | POLLERR)) && (reg.events & FD_READ) && reg.read_armed) {
                    reg.read_armed = false;
                    notices.push_back({reg.window, reg.message, p.fd, MakeSelectReply(FD_READ, 0)});
                }
            } else if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
                // Peek one byte to tell data from the end of the stream or an error.
                std::uint8_t b;
                // MSG_PEEK leaves the byte for the program's own Receive; MSG_DONTWAIT keeps the
                // pump from blocking if the socket was set back to blocking mode. Data still
                // queued is found first, so the close notice waits until it has been read.
                ssize_t got = ::recv(p.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
                if (got > 0) {
                    if ((reg.events & FD_READ) && reg.read_armed) {
                        reg.read_armed = false;
                        notices.push_back({reg.window, reg.message, p.fd, MakeSelectReply(FD_READ, 0)});
                    }
                } else if (!reg.close_posted && (got == 0 || (errno != EAGAIN && errno != EINTR))) {
                    std::uint32_t error = got == 0 ? 0 : static_cast<std::uint32_t>(errno);
                    // Set even when FD_CLOSE was not asked for, which stops the request for POLLIN
                    // on a finished stream.
                    reg.close_posted = true;
                    if (reg.events & FD_CLOSE)
                        notices.push_back({reg.window, reg.message, p.fd, MakeSelectReply(FD_CLOSE, error)});
                }
            }
            if ((p.revents & POLLOUT) && (reg.events & FD_WRITE) && reg.write_armed) {
                reg.write_armed = false;
                notices.push_back({reg.window, reg.message, p.fd, MakeSelectReply(FD_WRITE, 0)});
            }
        }
    }
    // Post outside the lock: posting takes the window registry's lock.
    for (const Notice& n : notices)
        PostMessage(n.window, n.message, static_cast<WParam>(n.socket), n.lparam);
}

void RearmReadNotice(SocketHandle socket) { rearm(socket, true, false); }

}  // namespace detail
}  // namespace plat
