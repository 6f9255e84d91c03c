// The index reader on arbitrary bytes: the first four bytes give the data file's size, the rest
// is the scrambled index. Every accepted record must lie inside the data file and ascend.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PackFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t dataSize = 0;
    std::memcpy(&dataSize, data, 4);
    std::vector<std::uint8_t> index(data + 4, data + size);
    PackFormat::UnscrambleIndex(index.data(), index.data(), index.size(), 0x5A3C96E1);

    PackFormat::Index parsed;
    std::string why;
    if (!PackFormat::ParseIndex(index.data(), index.size(), dataSize, parsed, why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < parsed.records.size(); ++i) {
        const auto& r = parsed.records[i];
        if (r.name.empty() || r.name.size() > 127 || r.name.find('\0') != std::string::npos) std::abort();
        // Lookups compare terminated names; they must agree with the order the reader checked.
        if (i && PackFormat::CompareNames(parsed.records[i - 1].name.c_str(), r.name.c_str()) >= 0) std::abort();
        if (static_cast<std::uint64_t>(r.offset) + r.size > dataSize) std::abort();
        if (i && PackFormat::CompareNames(parsed.records[i - 1].name, r.name) >= 0) std::abort();
    }
    // The comparison must be a consistent order on whatever names came through.
    if (parsed.records.size() >= 2) {
        const auto& a = parsed.records.front().name;
        const auto& b = parsed.records.back().name;
        if (PackFormat::CompareNames(a, b) != -PackFormat::CompareNames(b, a) ||
            PackFormat::CompareNames(a, a) != 0) {
            std::abort();
        }
    }
    // The entry unscrambler on the same bytes, in place and not.
    std::vector<std::uint8_t> out(index.size());
    PackFormat::UnscrambleEntry(index.data(), out.data(), index.size(), dataSize);
    PackFormat::ScrambleEntry(out.data(), out.data(), out.size(), dataSize);
    if (out != index) std::abort();
    return 0;
}
