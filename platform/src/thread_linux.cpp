/*
 * Gives the calling thread's kernel id, asking the kernel once per thread.
 */
#include "plat/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

std::uint32_t CurrentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return id;
}

}  // namespace plat
