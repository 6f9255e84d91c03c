// The ssi2 reader on arbitrary bytes: the image must be taken apart (or refused) without reading
// outside the input, and whatever body comes out must survive a rewrite unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SsiStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte steers the reads; the rest is the image, in a buffer of its exact size.
    if (size < 1) return 0;
    const std::uint8_t steer = data[0];
    std::vector<std::uint8_t> image(data + 1, data + size);

    SsiReader reader;
    std::uint32_t consumed = 0;
    if (!reader.Attach(image.data(), image.size(), &consumed, steer)) return 0;
    if (consumed > image.size()) std::abort();

    SsiReader copy(reader);
    char16_t text[8];
    std::uint8_t blob[16];
    for (int i = 0; !reader.AtEnd() && i < 256; ++i) {
        std::uint32_t cap;
        switch ((steer >> (2 * (i % 4))) & 3) {
            case 0: reader.ReadByte(); break;
            case 1: reader.ReadDword(); break;
            case 2: cap = sizeof text / sizeof text[0]; reader.ReadString(text, cap);
                    if (cap > 8) std::abort();
                    break;
            default: cap = sizeof blob; reader.ReadBlob(blob, cap);
                    if (cap > sizeof blob) std::abort();
                    break;
        }
        if (i % 7 == 6) reader.ReadWord();
    }
    reader.TypeCheckOk();

    // Rewrite the body with every option and read it back.
    SsiWriter writer(copy);
    if (writer.Finish(true, true, true, 0x1234u + steer)) {
        SsiReader again(writer.ImageData(), writer.ImageSize());
        if (again.BodySize() != copy.BodySize() ||
            (copy.BodySize() && std::memcmp(again.BodyData(), copy.BodyData(), copy.BodySize()) != 0))
            std::abort();
    }
    return 0;
}
