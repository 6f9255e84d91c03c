// Files.
//
// Paths may use "\\" or "/" as separators ("\\" becomes "/"). When a path does not exist with the
// exact case given, each missing component is looked up case-insensitively (ASCII letters) in its
// parent folder, as the file system the system was made for ignored case; a component that has no
// match at all is kept as given, so a new file is created under the name the caller chose.
// Functions that fail set the calling thread's last error (plat/error.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// "\\" -> "/"; runs of separators collapse to one. No case lookup, no access to the disk.
std::string NormalizePath(std::string_view path);

// NormalizePath plus the case-insensitive lookup described above.
std::string ResolvePath(std::string_view path);

std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view path);
std::optional<std::string> ReadTextFile(std::string_view path);

// Creates the file or replaces its contents.
bool WriteFile(std::string_view path, std::span<const std::uint8_t> data);
bool WriteFile(std::string_view path, std::string_view data);

// Creates the file when it is missing and adds the bytes at its end.
bool AppendFile(std::string_view path, std::span<const std::uint8_t> data);
bool AppendFile(std::string_view path, std::string_view data);

// True for an existing file or folder.
bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
std::optional<std::uint64_t> FileSize(std::string_view path);

// Deletes a file (not a folder); false when it did not exist or could not be deleted.
bool DeleteFile(std::string_view path);

}  // namespace plat
