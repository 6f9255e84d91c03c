// A downloaded pack container "<name>.pak": its header read and both parts unpacked, in a
// working folder of the fuzzer's own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CLUMAgent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        char dir[] = "/tmp/pack-container-fuzz-XXXXXX";
        return mkdtemp(dir) != nullptr && chdir(dir) == 0;
    }();
    if (!ready) return 0;
    if (FILE* f = std::fopen("f.pak", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::uint32_t index = 0, content = 0;
    CLUMAgent::ReadPackHeader("f", index, content);
    CLUMAgent::UnpackPack("f");
    return 0;
}
