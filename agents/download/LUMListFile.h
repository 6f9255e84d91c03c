// "LUM.lst", the file server's list of files to preload, and the agent's file helpers.
//
//   offset 0  u32 version, must be 100          (little-endian throughout)
//   offset 4  i32 count of records
//   offset 8  records: u8 name length n, n bytes name (no terminator), u32 size, u32 CRC-32
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lum {

inline constexpr std::uint32_t kListFileVersion = 100;

struct LUMListEntry {
    std::string strName;
    std::uint32_t dwSize = 0;
    std::uint32_t dwCrc = 0;
};

// Hands every whole record to `onEntry` in file order. True when the whole file was read;
// a file of another version, or cut short, yields what came before the fault.
bool ParseListFile(std::span<const std::uint8_t> data, const std::function<void(const LUMListEntry&)>& onEntry);

// The bytes of a list file with these records (for file servers and tools; the agent only reads).
std::vector<std::uint8_t> EncodeListFile(std::span<const LUMListEntry> entries);

// Reads "LUM.lst" from the current directory and hands its records to `onEntry`; false when
// it is missing or not read whole.
bool LoadListFile(const std::function<void(const LUMListEntry&)>& onEntry);

// Size of a file; 0 when it cannot be opened.
std::uint32_t GetFileSize(std::string_view path);
// CRC-32 of a whole file read in blocks of `blockSize`; 0 when it cannot be read (and for an
// empty file). `yield` gives the processor away after each block.
std::uint32_t GetFileCRC(std::string_view path, std::size_t blockSize, bool yield = false);
// Removes "LUMPreloadTemp" with everything inside; failures are ignored.
void DeleteTempFolder();
// Removes one file; false when it was not there or could not be removed.
bool DeleteTempFile(std::string_view path);

}  // namespace lum
