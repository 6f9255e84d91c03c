// Pieces shared by the fuzz targets that feed a messenger core or its session host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace messenger_fuzz {

// One frame as the wire carries it: the 20-byte head of an uncompressed, unscrambled image
// around `body`, ready for DecodeFrame.
inline void Frame(std::vector<std::uint8_t>& out, std::uint8_t type, const std::uint8_t* body, std::size_t n) {
    const std::size_t image = 16 + n, l = 12 + n;
    const std::uint8_t head[20] = {static_cast<std::uint8_t>(image >> 8), static_cast<std::uint8_t>(image), 0, type,
                                   0x18, static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 8),
                                   static_cast<std::uint8_t>(l), 0, static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.assign(head, head + 20);
    out.insert(out.end(), body, body + n);
}

// Sessions and connection checks connect wherever the inputs say: the harness moves into a
// network namespace of its own, with only its loopback (brought up here), so nothing leaves the
// machine. Without one it does not run at all.
inline void EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::perror("no network namespace of its own (run as root or with user namespaces)");
        std::exit(1);
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP;
        ::ioctl(fd, SIOCSIFFLAGS, &ifr);
    }
    ::close(fd);
}

}  // namespace messenger_fuzz
