// ssi1 reader: an arbitrary blob decoded, read field by field, re-encoded and decoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CSmartStream.h"
#include "Common/CException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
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
