// Sockets: IPv4 TCP streams today, shaped so that datagram sockets can join later.
//
// A socket is a plain handle (-1 for none). Calls never throw; failures come back as results
// with the system's error number, which NetErrorText turns into text.
//
// Readiness notification stands in for window-message notification: AsyncSelect registers a
// socket with a window, a message number and a set of events, makes the socket non-blocking,
// and from then on every turn of the message pump (plat::PumpMessages) polls the registered
// sockets and posts (message, wparam = socket, lparam = MakeSelectReply(event, error)) to the
// window. As with the system it replaces, a read notice is not repeated until the socket has
// been read again, and the close notice comes once, after the last byte has been read. A
// datagram socket (registered the same way, e.g. under another message number) gets read
// notices only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plat/msg.h"

namespace plat {

using SocketHandle = std::int32_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Event bits of AsyncSelect and of the notices, with their Windows values.
inline constexpr std::uint32_t FD_READ = 0x01;
inline constexpr std::uint32_t FD_WRITE = 0x02;
inline constexpr std::uint32_t FD_OOB = 0x04;
inline constexpr std::uint32_t FD_ACCEPT = 0x08;
inline constexpr std::uint32_t FD_CONNECT = 0x10;
inline constexpr std::uint32_t FD_CLOSE = 0x20;

// The notice's lparam: event in the low word, error number (0 for none) in the high word.
constexpr LParam MakeSelectReply(std::uint32_t event, std::uint32_t error) {
    return static_cast<LParam>((error << 16) | (event & 0xFFFF));
}
constexpr std::uint32_t SelectEvent(LParam lparam) { return static_cast<std::uint32_t>(lparam) & 0xFFFF; }
constexpr std::uint32_t SelectError(LParam lparam) { return (static_cast<std::uint32_t>(lparam) >> 16) & 0xFFFF; }

// An IPv4 endpoint in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// 127.0.0.1 in host byte order.
inline constexpr std::uint32_t kLoopback = 0x7F000001;

enum class IoStatus {
    Done,        // `bytes` moved (a stream receive of 0 bytes is Closed)
    WouldBlock,  // non-blocking socket, nothing to move now
    Closed,      // the peer closed the stream
    Failed,      // `error` holds the error number
};

struct IoResult {
    IoStatus status = IoStatus::Failed;
    std::size_t bytes = 0;
    int error = 0;
};

// A new, unconnected TCP socket (kInvalidSocket on failure; LastNetError tells why).
SocketHandle OpenTcpSocket();

// Blocking connect. Returns 0 or the error number.
int Connect(SocketHandle socket, Ipv4Endpoint remote);

// One receive / one send. Interrupted calls are retried; a send never raises SIGPIPE.
IoResult Receive(SocketHandle socket, std::span<std::uint8_t> buffer);
IoResult Send(SocketHandle socket, std::span<const std::uint8_t> data);

// True when the socket is readable (data, end of stream or an error) within timeout_ms.
// A failed poll also reads as true, so that the caller goes on to the receive and sees the error.
bool WaitReadable(SocketHandle socket, std::uint32_t timeout_ms);

bool SetNonBlocking(SocketHandle socket, bool on);

// Makes the socket blocking, each receive or send waiting at most timeout_ms (at least 1 ms)
// and then returning WouldBlock: one call where a wait and a receive would take two.
bool SetBlockingWithTimeout(SocketHandle socket, std::uint32_t timeout_ms);

// Socket options the game client sets or reads.
enum class SocketOption { SendBufferSize, ReceiveBufferSize, NoDelay, KeepAlive };
bool SetSocketOption(SocketHandle socket, SocketOption option, int value);
bool GetSocketOption(SocketHandle socket, SocketOption option, int& value);

// The local and the remote endpoint of a socket (false when there is none).
bool LocalEndpoint(SocketHandle socket, Ipv4Endpoint& out);
bool RemoteEndpoint(SocketHandle socket, Ipv4Endpoint& out);

// Closes the socket (and drops its AsyncSelect registration). Returns 0 or the error number.
int CloseSocket(SocketHandle socket);
// Abortive close: the connection is reset, unsent data is dropped.
int CloseSocketAbortive(SocketHandle socket);

// Registers the socket for notices (see above); events 0 drops the registration. Returns 0 or
// the error number. A later call replaces the earlier registration.
int AsyncSelect(SocketHandle socket, WindowHandle window, std::uint32_t message, std::uint32_t events);

// The error number of the calling thread's last failed call, and its text.
int LastNetError();
std::string NetErrorText(int error);

// Error numbers the callers test (Linux values).
bool IsNetDownError(int error);
bool IsNotSocketError(int error);
bool IsWouldBlockError(int error);

namespace detail {
// Called by every PumpMessages turn: polls the registered sockets and posts their notices.
void PollRegisteredSockets();
// Re-enables the read notice of a registered socket (nothing for one that is not registered).
void RearmReadNotice(SocketHandle socket);
}  // namespace detail

}  // namespace plat
