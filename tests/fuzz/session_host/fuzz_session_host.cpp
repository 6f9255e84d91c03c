// The messenger core's session host as its peers reach it: over TCP on 127.0.0.1, up to four
// connections at once, each sending what the input says. The host runs as the core runs it
// (its own listener and thread); it may refuse and drop a connection, but must neither crash
// nor stop serving. Input: records of
//   byte 0   bits 0-1: the connection (one is opened at its first record); bit 7: raw
//   byte 1   the message type (not raw)
//   byte 2-3 the length of what follows (big-endian, cut to what is left)
//   ...      raw: bytes sent as they are (frame headers included); else a plain ssi2 body, sent
//            in a frame of the type with a plain image
// Sessions 1 to 4 are the own core's, so joins for them are taken (no friend list is loaded).
// At the end every connection shuts its sending side and reads until the host has closed it:
// by then the host has handled all it was sent.
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../messenger_fuzz.h"
#include "SessionHost.h"

namespace {

constexpr int kConnections = 4;

std::filesystem::path g_scratch;
std::uint16_t g_port = 0;

void StartHost() {
    // The core's object makes its data folder in the working folder: a scratch one.
    g_scratch = std::filesystem::temp_directory_path() / ("vy_fuzz_session_host_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_scratch);
    std::filesystem::current_path(g_scratch);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_scratch, ec);
    });
    setenv("PVCO_SESSION_HOST_ADDRESS", "127.0.0.1", 1);
    if (!GetSessionHost().Start()) __builtin_trap();
    // Stopped before the network's objects go at the end, as the core stops it.
    std::atexit([] { GetSessionHost().Stop(); });
    for (std::uint32_t key = 1; key <= 4; ++key) GetSessionHost().AllowKey(key);
    g_port = GetSessionHost().GetPort();
}

int Connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) __builtin_trap();
    // Every connection from another loopback address: the closed ones wait out their TIME_WAIT
    // without using up the local ports of one address (a run opens thousands a second).
    static std::uint32_t next = 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000002u + (next++ % 0xFFFF00u));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) __builtin_trap();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The host listens for as long as it runs: a refused connection means it stopped serving.
    // A connect that takes longer than libFuzzer's second of timer goes on after the signal;
    // its end is waited for (a host that never answers ends the input as a time-out).
    int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    if (error == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    }
    if (error != 0) {
        errno = error;
        std::perror("connect to the session host");
        __builtin_trap();
    }
    return fd;
}

void Send(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the host dropped the connection
        done += static_cast<std::size_t>(n);
    }
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = (StartHost(), true);
    (void)started;
    if (size > 20000) return 0;
    int fds[kConnections] = {-1, -1, -1, -1};
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::uint8_t flags = data[at], type = data[at + 1];
        std::size_t n = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        at += 4;
        if (n > size - at) n = size - at;
        // A frame holds at most 65535 bytes of image.
        if (!(flags & 0x80) && n > 65535 - 16) n = 65535 - 16;
        int& fd = fds[flags & 3];
        if (fd < 0) fd = Connect();
        if (flags & 0x80) bytes.assign(data + at, data + at + n);
        else messenger_fuzz::Frame(bytes, type, data + at, n);
        Send(fd, bytes);
        at += n;
    }
    for (int fd : fds) {
        if (fd < 0) continue;
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        ::close(fd);
    }
    return 0;
}
