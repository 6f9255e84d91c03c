// Map and item description entries from arbitrary bytes: parsed or refused, never read past the
// data; a parsed map is filled and reset.
#include "VyMap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    VyMap map;
    if (map.Parse(copy.data(), copy.size())) {
        map.FillRandomCells(size > 0 ? copy[0] : 0);
        map.ResetRandomCells();
    }
    VyItemDesc desc;
    desc.Parse(copy.data(), copy.size());
    return 0;
}
