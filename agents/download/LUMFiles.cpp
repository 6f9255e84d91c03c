// The agent's file helpers. Names use backslashes between folders, as on the wire.
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "plat/fs.h"

#include "LUMCrc.h"
#include "LUMJob.h"
#include "LUMListFile.h"

namespace lum {
namespace {

// The file the name means on this file system: "\\" between folders, letter case ignored
// where the exact name is missing.
std::filesystem::path NativePath(std::string_view name) { return std::filesystem::path(plat::ResolvePath(name)); }

}  // namespace

bool LoadListFile(const std::function<void(const LUMListEntry&)>& onEntry) {
    std::ifstream in(NativePath(kListFileName), std::ios::binary);
    if (!in) return false;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseListFile(data, onEntry);
}

std::uint32_t GetFileSize(std::string_view path) {
    if (plat::IsDirectory(path)) return 0;
    return static_cast<std::uint32_t>(plat::FileSize(path).value_or(0));
}

std::uint32_t GetFileCRC(std::string_view path, std::size_t blockSize, bool yield) {
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in || blockSize == 0) return 0;
    std::vector<std::uint8_t> block(blockSize);
    std::uint32_t crc = 0;
    for (;;) {
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(blockSize));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return 0;
        crc = Crc32(crc, std::span<const std::uint8_t>(block.data(), got));
        if (got < blockSize) return crc;
        if (yield) std::this_thread::yield();
    }
}

bool DeleteTempFile(std::string_view path) { return plat::DeleteFile(path); }

void DeleteTempFolder() {
    std::error_code ec;
    // remove_all does not follow symbolic links out of the folder.
    std::filesystem::remove_all(NativePath(kTempFolder), ec);
}

}  // namespace lum
