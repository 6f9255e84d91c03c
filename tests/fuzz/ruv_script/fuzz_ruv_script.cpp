// The patch script parser and writer, and the version-information reader, on arbitrary text.
#include "CPatchScript.h"
#include "CVersionInfo.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPatchScript script(nullptr);
    if (script.Parse(reinterpret_cast<const char*>(data), size)) {
        // What parses must be written back so that it parses again to the same text.
        std::string text = script.FormatAll();
        CPatchScript again(nullptr);
        if (!again.Parse(text) || again.FormatAll() != text) __builtin_trap();
        (void)script.SpaceNeed();
    }
    CVersionInfo info;
    info.Parse(data, size);
    return 0;
}
