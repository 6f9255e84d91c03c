// "Patch\Info": the fixed-size record that names the update servers, the script folder and the
// program to start when the patch run is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CPatch;

// Byte layout of "Patch\Info" (little-endian numbers, zero-terminated texts).
namespace PatchInfoLayout {
inline constexpr std::size_t kFirstFolder = 0;
inline constexpr std::size_t kSecondFolder = 2;
inline constexpr std::size_t kServerCount = 4;
inline constexpr std::size_t kServerSlots = 5;
inline constexpr std::size_t kSlotSize = 256;
inline constexpr std::size_t kSlotCount = 256;
inline constexpr std::size_t kCommandLine = 65541;
inline constexpr std::size_t kCommandLineSize = 1024;
inline constexpr std::size_t kProgramPath = 66565;
inline constexpr std::size_t kProgramPathSize = 256;
inline constexpr std::size_t kDataPath = 66821;
inline constexpr std::size_t kDataPathSize = 257;
inline constexpr std::size_t kSize = 67078;
static_assert(kServerSlots + kSlotSize * kSlotCount == kCommandLine);
static_assert(kCommandLine + kCommandLineSize == kProgramPath);
static_assert(kProgramPath + kProgramPathSize == kDataPath);
static_assert(kDataPath + kDataPathSize == kSize);
}  // namespace PatchInfoLayout

class CPatchInfo {
public:
    // Reads "Patch\Info" of the patch object's working directory. Throws Win32Error.
    void Load(const CPatch& patch);
    // Takes the fields from the bytes of the file (at least kSize of them). Throws Win32Error.
    void FromBytes(const std::uint8_t* bytes, std::size_t length);

    std::uint16_t m_nFirstFolder = 0;
    std::uint16_t m_nSecondFolder = 0;
    std::vector<std::string> m_vServerUrls;
    std::string m_sCommandLine;
    std::string m_sProgramPath;  // "#EXE" in actions
    std::string m_sDataPath;     // "#DAT" in actions
    std::string m_sChosenUrl;    // empty until the run chooses a server
};
