// Version resource of a Windows executable (PE image).
//
// Stands in for GetFileVersionInfoSize / GetFileVersionInfo / VerQueryValue("\\"): the
// portal's other game clients are Windows programs whose installed version the client reads
// from their version resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plat {

// The fixed part of a version resource (VS_FIXEDFILEINFO) that callers look at.
struct PeFixedVersion {
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
};

// What a version resource holds: `fixed` is empty when the resource has no (valid) fixed part,
// as VerQueryValue("\\") then fails while GetFileVersionInfo succeeds.
struct PeVersionInfo {
    std::optional<PeFixedVersion> fixed;
};

// Reads the version resource of an in-memory image. Empty when the bytes are not a PE image
// or carry no version resource; never reads outside the span.
std::optional<PeVersionInfo> ParsePeVersion(std::span<const std::uint8_t> image);

// Same for a file. `path` may use "\\" separators and differ in letter case from the file on
// disk (as on the original file system). Empty when the file is missing or unreadable, is not
// a PE image or has no version resource.
std::optional<PeVersionInfo> ReadPeVersion(const std::string& path);

}  // namespace plat
