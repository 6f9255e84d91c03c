// Thread identity.
#pragma once

#include <cstdint>

namespace plat {

// The kernel's id of the calling thread (the main thread's id equals the process id).
std::uint32_t CurrentThreadId();

}  // namespace plat

// ---- process identity (added with the launcher channel) ----
namespace plat {

// The kernel's id of the calling process.
std::uint32_t CurrentProcessId();

}  // namespace plat
