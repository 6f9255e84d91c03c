/*
 * Returns getpid's value, which is positive, so the unsigned cast loses nothing.
 */
#include <unistd.h>

#include "plat/thread.h"

namespace plat {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace plat
