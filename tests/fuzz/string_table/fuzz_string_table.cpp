// The ISTF reader on arbitrary bytes; the first byte picks the language setting. A refused table
// must leave the loaded texts as they were.
#include <cstdint>
#include <cstdlib>

#include "CStringMan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static CStringMan* strings = new CStringMan();
    strings->SetLanguage(data[0] & 1 ? 1042 : 1033, data[0] & 2 ? 1033 : 0);
    static const std::uint8_t kBase[] = {'I', 'S', 'T', 'F', 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 'C', 1, 0,
                                         1, 0, 'k', 0x12, 0x04, 2, 0, 'x', 0, 0x09, 0x04, 2, 0, 'x', 0, 0, 0};
    if (!strings->LoadFromBuffer(kBase, sizeof kBase)) std::abort();
    if (!strings->LoadFromBuffer(data + 1, size - 1)) {
        if (strings->GetStringA("C", "k") != "x") std::abort();
    }
    return 0;
}
