// Unix-domain stream sockets (see plat/localsock.h).
#include "plat/localsock.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

// Carries byte streams between processes on one machine, with a file path as the address. Listen
// makes the server end and each Accept on it yields a separate connected socket, while Connect
// makes the client end. SendAll and ReceiveAll block until the full count is moved or the
// connection fails; the stream keeps no message boundaries, so both peers must agree on sizes.
bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    // The strict limit leaves room for the closing zero byte: with Linux's 108-byte sun_path, the
    // longest path is 107 bytes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

std::unique_ptr<LocalSocket> LocalSocket::Listen(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // bind fails if the path already exists, even when its listener is long gone.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<LocalSocket> s(new LocalSocket);
    s->fd_ = fd;
    s->unlink_path_ = path;
    return s;
}

std::unique_ptr<LocalSocket> LocalSocket::Connect(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<LocalSocket> s(new LocalSocket);
    s->fd_ = fd;
    return s;
}

LocalSocket::~LocalSocket() {
    if (fd_ >= 0) close(fd_);
    // Only Listen stores a path, so closing an accepted or connecting socket leaves the listener's
    // file in place.
    if (!unlink_path_.empty()) unlink(unlink_path_.c_str());
}

std::unique_ptr<LocalSocket> LocalSocket::Accept() {
    int fd;
    do {
        fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    std::unique_ptr<LocalSocket> s(new LocalSocket);
    s->fd_ = fd;
    return s;
}

bool LocalSocket::SendAll(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size) {
        // MSG_NOSIGNAL makes a vanished peer an error return; a plain send would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LocalSocket::ReceiveAll(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size) {
        const ssize_t n = recv(fd_, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed its end. The buffer may then already hold part of the data.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace plat
