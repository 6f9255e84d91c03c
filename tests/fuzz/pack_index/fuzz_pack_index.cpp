// The index reader on arbitrary bytes, behind the index scrambler: the first four bytes give the
// data file's size, the rest is the plain index (the chained scrambler would turn every change
// of one word into changes of all the words behind it). The records it keeps are then looked up
// with the format's binary search, and the entry unscrambler and CRC run over the data regions
// of the readable records in a data file made of the input itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Crc32.h"
#include "PackFormat.h"

namespace {

// The lookup of the format over the records in index order; -1 when not found.
long Search(const std::vector<PackFormat::IndexRecord>& records, const std::string& name) {
    long low = 0, high = static_cast<long>(records.size()) - 1;
    while (low <= high) {
        const long middle = (low + high) / 2;
        const int cmp = PackFormat::CompareNames(name.c_str(), records[static_cast<std::size_t>(middle)].name.c_str());
        if (cmp == 0) return middle;
        if (cmp < 0) high = middle - 1;
        else low = middle + 1;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t dataSize = 0;
    std::memcpy(&dataSize, data, 4);
    const std::vector<std::uint8_t> index(data + 4, data + size);
    // The scrambler and its inverse on the same bytes.
    std::vector<std::uint8_t> scrambled(index.size()), back(index.size());
    PackFormat::ScrambleIndex(index.data(), scrambled.data(), index.size(), dataSize);
    PackFormat::UnscrambleIndex(scrambled.data(), back.data(), back.size(), dataSize);
    if (back != index) std::abort();

    PackFormat::Index parsed;
    std::string why;
    if (!PackFormat::ParseIndex(index.data(), index.size(), dataSize, parsed, why)) {
        if (why.empty() || !parsed.records.empty()) std::abort();
        return 0;
    }
    // The input stands in for the data file, as far as it reaches.
    const std::size_t have = size < dataSize ? size : dataSize;
    for (const auto& r : parsed.records) {
        if (r.name.size() > 127 || r.name.find('\0') != std::string::npos) std::abort();
        const bool inside = static_cast<std::uint64_t>(r.offset) + r.size <= dataSize;
        if (r.readable != inside) std::abort();
        // Whatever the order, a lookup of a kept name ends on a record of an equal name or
        // nowhere; never outside the table.
        const long at = Search(parsed.records, r.name);
        if (at >= 0 && PackFormat::CompareNames(parsed.records[static_cast<std::size_t>(at)].name, r.name) != 0)
            std::abort();
        if (!r.readable || static_cast<std::uint64_t>(r.offset) + r.size > have || r.size > 4096) continue;
        std::vector<std::uint8_t> plain(r.size);
        PackFormat::UnscrambleEntry(data + r.offset, plain.data(), r.size, r.key);
        (void)Crc32(r.key, plain.data(), r.size);
    }
    return 0;
}
