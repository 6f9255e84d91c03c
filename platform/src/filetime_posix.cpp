/*
 * Converts between the system's file times and a count of 100-nanosecond steps since 1601, to read
 * and set a file's write time.
 */
#include "plat/filetime.h"
#include "plat/fsops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace plat {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 11644473600LL;

}  // namespace

std::optional<std::uint64_t> FileWriteTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    const std::int64_t secs = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDelta;
    // A time before 1601 has no unsigned count and becomes 0.
    if (secs < 0) return 0;
    return static_cast<std::uint64_t>(secs) * 10000000ULL + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
}

namespace {

void ToTimes(std::uint64_t fileTime, timespec (&times)[2]) {
    // For example, 116444736000000000 gives second 0 of 1970. The remainder, times 100, is the
    // nanoseconds.
    const std::int64_t secs = static_cast<std::int64_t>(fileTime / 10000000ULL) - kEpochDelta;
    // Both entries are filled, so setting the write time sets the access time as well.
    times[0].tv_sec = times[1].tv_sec = secs;
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(fileTime % 10000000ULL) * 100;
}

}  // namespace

int SetFileWriteTime(const std::string& path, std::uint64_t fileTime) {
    timespec times[2];
    ToTimes(fileTime, times);
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int RandomAccessFile::SetWriteTime(std::uint64_t fileTime) {
    timespec times[2];
    ToTimes(fileTime, times);
    if (futimens(fd_, times) != 0) return last_error_ = errno;
    return 0;
}

}  // namespace plat
