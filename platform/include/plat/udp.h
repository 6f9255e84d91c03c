// Datagram sockets, multicast, listening streams, connects that do not block, and waits on
// several sockets at once: what the download agent needs beyond the stream sockets of net.h.
//
// The handles are those of net.h (Receive, Send, CloseSocket and LocalEndpoint work on them).
// Readiness is waited for directly (WaitSockets) instead of through the message pump: the
// agent's threads have no window and wait at most a bounded time per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/net.h"

namespace plat {

// "a.b.c.d" <-> an address in host byte order.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::string FormatIpv4(std::uint32_t address);

// A new UDP socket (kInvalidSocket on failure; LastNetError tells why).
SocketHandle OpenUdpSocket();

// Lets several sockets bind the same port (needed for a multicast listener beside others).
bool SetReuseAddress(SocketHandle socket, bool on);
// Binds to a local endpoint (address 0: all local addresses). Returns 0 or the error number.
int Bind(SocketHandle socket, Ipv4Endpoint local);

// Joins `group` on the interface that owns `interfaceAddress` (0: the one the routing table
// picks for the group). Returns 0 or the error number.
int JoinMulticastGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress);
// Outgoing multicast: interface (0: by route), hop limit, and whether this host's own
// members of the group receive the datagram too. Returns 0 or the error number.
int SetMulticastSend(SocketHandle socket, std::uint32_t interfaceAddress, int ttl, bool loop);

// The local host's IPv4 addresses (host byte order) from its interfaces that are up: those that
// are not loopback first, in interface order, then the loopback ones. Empty when the host has
// none; nullopt when the interfaces could not be listed.
std::optional<std::vector<std::uint32_t>> LocalIpv4Addresses();

// One datagram. ReceiveFrom reports in `bytes` the datagram's whole length, which exceeds the
// buffer when the datagram was cut; `from` gets the sender.
IoResult SendTo(SocketHandle socket, std::span<const std::uint8_t> data, Ipv4Endpoint to);
// A receive (whatever its result) re-enables the socket's read notice when the socket is
// registered with AsyncSelect, as Receive does for streams.
IoResult ReceiveFrom(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& from);

// Stream listening. Listen returns 0 or the error number; Accept does not block and returns
// kInvalidSocket when no connection waits (the accepted socket does not block either).
int Listen(SocketHandle socket, int backlog);
SocketHandle Accept(SocketHandle listener, Ipv4Endpoint* remote = nullptr);

// Makes the socket non-blocking and starts a connect: 0 when already connected, the error
// number of an immediate failure, or EINPROGRESS's value (ConnectPending) while it goes on.
int StartConnect(SocketHandle socket, Ipv4Endpoint remote);
bool ConnectPending(int result);
enum class ConnectState { Connected, Pending, Failed };
// Waits up to timeout_ms for a started connect to end.
ConnectState WaitConnected(SocketHandle socket, std::uint32_t timeout_ms, int* error = nullptr);

// Ends sending and receiving on a stream (the peer sees the end of the stream).
int Shutdown(SocketHandle socket);

// Event-driven wait. `events` takes FD_READ, FD_ACCEPT, FD_CLOSE (net.h); `ready` comes back
// with those that hold. FD_CLOSE is reported once the peer has closed its side or the
// connection failed; data may still be waiting to be read then.
struct WaitItem {
    SocketHandle socket = kInvalidSocket;
    std::uint32_t events = 0;
    std::uint32_t ready = 0;
};
// Returns the number of items with a ready event, 0 on a time-out, -1 on an error.
int WaitSockets(std::span<WaitItem> items, std::uint32_t timeout_ms);

}  // namespace plat
