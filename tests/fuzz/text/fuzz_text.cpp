// Text that arrives from peers and files: code-page conversion and the user-id helpers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Common/Utility.h"
#include "plat/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = plat::Cp949ToUtf16Lenient(bytes);
    if (auto strict = plat::Cp949ToUtf16(bytes)) {
        // Whatever decodes strictly encodes back to the same bytes.
        if (plat::Utf16ToCp949(*strict) != bytes) __builtin_trap();
    }
    plat::Utf16ToCp949Lenient(wide);
    plat::Utf8ToCp949(bytes);

    const std::string text = bytes.substr(0, bytes.find('\0'));
    IsValidUserId(text.c_str());
    char id[13];
    ParseLeadingId(id, text.c_str());
    std::string lower(text.size() + 1, '\0');
    StrLowerDBCS(lower.data(), text.c_str());
    char16_t out[32];
    MbToWide(out, 32, text.c_str(), static_cast<int>(text.size()));
    MbToWide(out, 32, text.c_str(), -1);
    return 0;
}
