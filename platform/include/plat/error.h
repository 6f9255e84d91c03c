// The calling thread's last error: set by failing plat calls (and by the C library), read by the
// exception and error-text helpers of the system. Codes are errno values.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

std::uint32_t LastErrorCode();
void SetLastErrorCode(std::uint32_t code);

// The system's text for an error code, ending in CR LF as the system message table of the
// original platform gave it (callers keep that line end in their messages).
std::string ErrorText(std::uint32_t code);

}  // namespace plat
