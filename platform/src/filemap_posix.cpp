/*
 * Maps a whole regular file into memory for reading. A non-null data_ means that a mapping is
 * held, and Close, the destructor and the moves all go by it. A failure is kept in the object as a
 * kind and a code, and is set as the last error too.
 */
#include "plat/filemap.h"

#include "plat/error.h"
#include "plat/fs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plat {

MappedFile::~MappedFile() { Close(); }

// The source is left empty, so the view is unmapped once, by its new owner.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      error_(other.error_),
      error_code_(other.error_code_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        error_ = other.error_;
        error_code_ = other.error_code_;
    }
    return *this;
}

bool MappedFile::Open(const std::string& path) {
    Close();
    error_ = MapError::None;
    error_code_ = 0;
    std::string native = ResolvePath(path);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = MapError::OpenFailed;
        error_code_ = errno;
        SetLastErrorCode(static_cast<std::uint32_t>(error_code_));
        return false;
    }
    struct stat st {};
    int bad = 0;
    if (::fstat(fd, &st) != 0) {
        bad = errno;
    } else if (S_ISDIR(st.st_mode)) {
        bad = EISDIR;
    } else if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        bad = EINVAL;  // what mmap answers for a length of 0
    }
    if (bad) {
        // A directory opens without error for reading, yet it is reported as a failed open; other
        // unsuitable files count as failed mappings.
        error_ = bad == EISDIR ? MapError::OpenFailed : MapError::MapFailed;
        error_code_ = bad;
        SetLastErrorCode(static_cast<std::uint32_t>(bad));
        ::close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Taken before close, which may change errno.
    int err = errno;
    ::close(fd);  // the mapping keeps the file referenced
    if (view == MAP_FAILED) {
        error_ = MapError::MapFailed;
        error_code_ = err;
        SetLastErrorCode(static_cast<std::uint32_t>(err));
        return false;
    }
    ::posix_madvise(view, size, POSIX_MADV_RANDOM);
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = size;
    return true;
}

bool MappedFile::Close() {
    if (!data_) return true;
    int rc = ::munmap(const_cast<std::uint8_t*>(data_), size_);
    // Cleared even when munmap failed, so the view is not unmapped a second time; errno is still
    // the one munmap set.
    data_ = nullptr;
    size_ = 0;
    if (rc != 0) {
        error_ = MapError::UnmapFailed;
        error_code_ = errno;
        SetLastErrorCode(static_cast<std::uint32_t>(error_code_));
        return false;
    }
    return true;
}

}  // namespace plat
