// Process watching with pidfd (see plat/procwatch.h).
#include "plat/procwatch.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

// Gives null for a pid of zero or below and when the kernel refuses the descriptor, for example
// because no such process exists.
std::unique_ptr<ProcessWatch> ProcessWatch::Open(std::int32_t pid) {
    if (pid <= 0) return nullptr;
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<ProcessWatch> w(new ProcessWatch);
    w->fd_ = static_cast<int>(fd);
    w->pid_ = pid;
    return w;
}

ProcessWatch::~ProcessWatch() {
    if (fd_ >= 0) close(fd_);
}

bool ProcessWatch::WaitExit(std::uint32_t timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // poll takes a signed int: 0xFFFFFFFF becomes -1 (no limit), and other values above 0x7FFFFFFF
    // are clamped so none turns negative.
    const int t = timeout_ms == 0xFFFFFFFFu ? -1 : static_cast<int>(timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_ms);
    for (;;) {
        const int r = poll(&p, 1, t);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace plat
