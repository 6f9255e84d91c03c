// A list file from the network, read whole.
#include <cstddef>
#include <cstdint>

#include "LUMJob.h"
#include "LUMListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t safe = 0;
    lum::ParseListFile({data, size}, [&](const lum::LUMListEntry& e) { safe += lum::IsSafeJobName(e.strName); });
    return 0;
}
