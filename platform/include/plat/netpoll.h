// Readiness loops over many non-blocking stream sockets: one thread waits on all of them and is
// woken by other threads when they have queued work. Stands in for event-object notification of
// sockets (one event per socket, many events waited on at once).
//
// Sockets are plat::SocketHandle values from plat/net.h; a key chosen by the caller comes back
// with each readiness report.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plat/net.h"

namespace plat {

// Interest and readiness bits.
inline constexpr std::uint32_t kPollRead = 0x1;    // data, end of stream, a pending accept
inline constexpr std::uint32_t kPollWrite = 0x2;   // room to send; a connect has finished
inline constexpr std::uint32_t kPollError = 0x4;   // reported only
inline constexpr std::uint32_t kPollHangUp = 0x8;  // reported only: the peer closed

class Poller {
public:
    static std::unique_ptr<Poller> Create();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Interest 0 keeps the socket registered but silent.
    bool Add(SocketHandle socket, std::uint32_t interest, std::uint64_t key);
    bool Modify(SocketHandle socket, std::uint32_t interest, std::uint64_t key);
    bool Remove(SocketHandle socket);

    // Ends the current (or the next) Wait early. Callable from any thread.
    void Wake();

    struct Ready {
        std::uint64_t key;
        std::uint32_t events;
    };
    // Fills `out` with ready sockets; returns their number (0 after a wake or a time-out), or
    // -1 when the wait failed. timeout_ms < 0 waits without limit.
    int Wait(std::span<Ready> out, int timeout_ms);

private:
    Poller() = default;
    int epoll_ = -1;
    int wake_ = -1;
};

// Connects are started with StartConnect (plat/udp.h).
// The socket's pending error (0 for none), e.g. the result of a finished connect.
int PendingSocketError(SocketHandle socket);
// Binds to `local` (address 0 = every interface, port 0 = any free port) and listens with the
// largest backlog the system allows. Returns 0 or the error number.
int BindAndListen(SocketHandle socket, Ipv4Endpoint local);
// Accepts one connection (non-blocking, like the listener). kInvalidSocket with `error` set
// (a would-block error when none is waiting).
SocketHandle AcceptConnection(SocketHandle listener, Ipv4Endpoint& peer, int& error);
// Ends the sending direction after everything queued has gone out. Returns 0 or the error number.
int ShutdownSend(SocketHandle socket);
// The IPv4 addresses of a dotted address or a host name (host order, at most 100); an empty
// list and `error` set (a resolver code, not an errno) when there is none.
std::vector<std::uint32_t> ResolveIpv4(const std::string& host, int& error);
// True for an address written as four dotted numbers; `out` gets it in host order.
bool ParseDottedIpv4(const std::string& text, std::uint32_t& out);

}  // namespace plat
