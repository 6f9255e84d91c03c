// The ssi2 reader on arbitrary bytes: the image must be taken apart (or refused) without reading
// outside the input, and whatever body comes out must survive a rewrite unchanged. The same
// bytes are also taken as a plain body that the writer compresses, scrambles and checksums as
// the first byte says, so that the reader's inflate and unscramble paths see varied bodies
// behind the zlib stream's own check.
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

    if (image.size() <= 0xFFFF) {
        const std::uint32_t n = static_cast<std::uint32_t>(image.size()), len = n + 12;
        std::vector<std::uint8_t> plain = {0x18, std::uint8_t(len >> 16), std::uint8_t(len >> 8), std::uint8_t(len),
                                           0, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n),
                                           0, 0, 0, steer, 0, 0, 0, 0};
        plain.insert(plain.end(), image.begin(), image.end());
        SsiReader body(plain.data(), plain.size());
        if (body.BodySize() != n) std::abort();
        SsiWriter packed(body);
        if (packed.Finish(steer & 1, steer & 2, steer & 4, 0x9E37u * steer)) {
            SsiReader back(packed.ImageData(), packed.ImageSize());
            if (back.BodySize() != n || (n && std::memcmp(back.BodyData(), image.data(), n) != 0)) std::abort();
            char16_t text[4];
            for (int i = 0; !back.AtEnd() && i < 64; ++i) {
                std::uint32_t cap = 4;
                if ((steer >> (i % 8)) & 1) back.ReadString(text, cap);
                else back.ReadDword();
            }
        }
    }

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
