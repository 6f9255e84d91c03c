// The patch agent's two binary files from the update server: the version information (byte 0
// even) and "Patch\Info" (byte 0 odd; the rest is padded with zeros to the record's size, so a
// short input still reaches every field). Every entry the version reader keeps must hold one
// CRC per 512 KB chunk of the size it names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPatchInfo.h"
#include "CVersionInfo.h"
#include "Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        CVersionInfo info;
        if (!info.Parse(data + 1, size - 1)) return 0;
        CVersionInfoIterator it(info);
        for (bool more = it.First(); more; more = it.Next()) {
            const std::uint64_t size = it.Size() <= 0 ? 0 : static_cast<std::uint64_t>(it.Size());
            const std::uint64_t chunks = (size + CVersionInfo::kChunkSize - 1) / CVersionInfo::kChunkSize;
            if (it.ChunkCount() != chunks) __builtin_trap();
        }
        return 0;
    }
    std::vector<std::uint8_t> record(PatchInfoLayout::kSize, 0);
    std::memcpy(record.data(), data + 1, std::min(size - 1, record.size()));
    CPatchInfo patch;
    try {
        patch.FromBytes(record.data(), record.size());
    } catch (const Win32Error&) {
        __builtin_trap();  // a whole record always reads
    }
    if (patch.m_vServerUrls.size() > PatchInfoLayout::kSlotCount) __builtin_trap();
    for (const auto& url : patch.m_vServerUrls)
        if (url.size() > PatchInfoLayout::kSlotSize) __builtin_trap();  // a full slot has no terminator
    return 0;
}
