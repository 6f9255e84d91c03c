// The version resource reader on arbitrary bytes (the portal's other clients are files we
// do not control).
#include <cstddef>
#include <cstdint>

#include "plat/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)plat::ParsePeVersion({data, size});
    return 0;
}
