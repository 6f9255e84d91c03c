// Posting to a host program's windows from a shared library.
//
// A shared library that links its own copy of plat has its own window registry, separate from
// the host's. A host that loads such a library is linked with its symbols exported (CMake:
// ENABLE_EXPORTS), which publishes the entry point below; the library then posts through the
// host's registry. Without it (library and caller in one module, as in unit tests) the local
// registry is used.
#pragma once

#include "plat/msg.h"

namespace plat {

bool PostMessageToHost(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam);

}  // namespace plat

// The entry point a host publishes (defined with the registry; exported by executables built
// with ENABLE_EXPORTS).
extern "C" int plat_host_post_message(std::uint32_t window, std::uint32_t message, std::uintptr_t wparam,
                                      std::intptr_t lparam);
