// Read-only mapping of a whole file.
//
// Stands in for opening a file with shared read access and mapping a read-only view of all of
// it. As with the original mapping call, a file of length 0 cannot be mapped (MapFailed).
// Paths are resolved as plat/fs.h resolves them ("\\" separators, case-insensitive fallback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

enum class MapError {
    None,
    OpenFailed,   // the file does not exist or cannot be opened for reading
    MapFailed,    // the mapping cannot be created (empty file, not a regular file, no memory)
    ViewFailed,   // reserved for backends that map in two steps
    UnmapFailed,  // the view could not be removed
};

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    // Closes a mapping that is still open, then maps `path`. False on failure, with error()
    // and error_code() (the system's error number) telling why.
    bool Open(const std::string& path);
    // Unmaps. False (UnmapFailed) when the view could not be removed; the object is closed anyway.
    bool Close();

    bool is_open() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    MapError error() const { return error_; }
    int error_code() const { return error_code_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    MapError error_ = MapError::None;
    int error_code_ = 0;
};

}  // namespace plat
