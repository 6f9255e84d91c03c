// ssi1 reader: a blob decoded, read field by field, re-encoded and decoded again.
// Input: the blob itself (first byte 0x18; any other but 0x19 tries the wrong-magic path), or
// 0x19, a byte d and a body: the harness deflates the body into a method-1 blob announcing
// len(body) + d - 2 plain bytes, so that the length checks behind the zlib stream's own
// Adler-32 see varied data.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CSmartStream.h"
#include "Common/CException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    std::vector<std::uint8_t> built;
    if (data[0] == 0x19 && size >= 2) {
        const std::uint32_t plain = static_cast<std::uint32_t>(size - 2 + (data[1] % 5)) - 2;
        uLongf packed = compressBound(size);
        std::vector<std::uint8_t> z(packed);
        if (compress(z.data(), &packed, data + 2, size - 2) != Z_OK) return 0;
        const std::uint32_t p = static_cast<std::uint32_t>(packed) + 5;
        built = {0x18, std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16), std::uint8_t(p >> 24), 1,
                 std::uint8_t(plain), std::uint8_t(plain >> 8), std::uint8_t(plain >> 16), std::uint8_t(plain >> 24)};
        built.insert(built.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(packed));
        data = built.data();
        size = built.size();
    }
    CISmartStream in;
    std::uint32_t used = 0;
    try {
        if (!in.SetBuffer(data, static_cast<std::uint32_t>(size), &used)) return 0;
    } catch (const CAppException&) {
        return 0;
    }
    if (used > size) std::abort();
    CISmartStream walk;
    COSmartStream copy(in);
    try {
        walk.SetBuffer(copy.GetBlob(), copy.GetBlobLength());
    } catch (const CAppException&) {
        std::abort();  // our own blob must always decode
    }
    if (walk.GetLength() != in.GetLength() ||
        (in.GetLength() != 0 && std::memcmp(walk.GetData(), in.GetData(), in.GetLength()) != 0))
        std::abort();
    try {
        std::string s;
        for (int i = 0; i < 1000; ++i) {
            switch (walk.DecodeByte() % 4) {
                case 0: walk.DecodeWord(); break;
                case 1: walk.DecodeDWord(); break;
                case 2: walk.DecodeStr(s); break;
                case 3: break;
            }
        }
    } catch (const CAppException&) {
    }
    return 0;
}
