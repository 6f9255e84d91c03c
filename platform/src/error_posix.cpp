#include "plat/error.h"

#include <cerrno>
#include <cstring>

namespace plat {

std::uint32_t LastErrorCode() { return static_cast<std::uint32_t>(errno); }

void SetLastErrorCode(std::uint32_t code) { errno = static_cast<int>(code); }

std::string ErrorText(std::uint32_t code) {
    char buf[256];
    // The GNU form returns a pointer that may or may not be buf.
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    std::string out = text ? text : "";
    out += "\r\n";
    return out;
}

}  // namespace plat
