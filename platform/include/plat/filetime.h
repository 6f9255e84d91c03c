// File times in the form the messenger's file offers carry them: 100-nanosecond intervals since
// 1601-01-01 (UTC), as a 64-bit number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// The last write time of a file (nullopt when it cannot be read).
std::optional<std::uint64_t> FileWriteTime(const std::string& path);
// Sets the last write (and access) time. 0 or errno.
int SetFileWriteTime(const std::string& path, std::uint64_t fileTime);

}  // namespace plat
