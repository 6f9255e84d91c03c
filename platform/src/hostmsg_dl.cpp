// Posting through the host's window registry (see plat/hostmsg.h).
#include "plat/hostmsg.h"

#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) int plat_host_post_message(std::uint32_t window,
                                                                             std::uint32_t message,
                                                                             std::uintptr_t wparam,
                                                                             std::intptr_t lparam) {
    return plat::PostMessage(window, message, wparam, lparam) ? 1 : 0;
}

namespace plat {

namespace {

using HostPostFn = int (*)(std::uint32_t, std::uint32_t, std::uintptr_t, std::intptr_t);

HostPostFn host_post() {
    // The global scope holds the executable's symbols only when it exports them; a shared
    // library's own copy is kept local by its export list, so it is not found here.
    static HostPostFn fn = reinterpret_cast<HostPostFn>(dlsym(RTLD_DEFAULT, "plat_host_post_message"));
    return fn;
}

}  // namespace

bool PostMessageToHost(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
    if (HostPostFn fn = host_post()) return fn(window, message, wparam, lparam) != 0;
    return PostMessage(window, message, wparam, lparam);
}

}  // namespace plat
