// Object tables and object descriptions from arbitrary bytes: parsed or refused, never read
// past the data.
#include "CGameObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    std::vector<std::uint32_t> offsets;
    std::string error;
    // A copy of exactly the input, so that any read past it is caught.
    std::vector<std::uint8_t> copy(data, data + size);
    if (CGameObjectTemplateLib::ParseTable(copy.data(), copy.size(), names, offsets, error)) {
        for (std::uint32_t offset : offsets) {
            if (offset == 0 || offset >= copy.size()) continue;
            CGameObjectTemplate t;
            t.LoadDescription(copy.data() + offset, copy.size() - offset);
        }
    }
    CGameObjectTemplate whole;
    whole.LoadDescription(copy.data(), copy.size());
    return 0;
}
