// The Update action's delta decoder on arbitrary deltas over a fixed old file.
#include "DeltaDecoder.h"

#include <cstdint>
#include <vector>

namespace {

class CountingOutput : public DeltaOutput {
public:
    bool Write(const std::uint8_t* data, std::size_t length) override {
        for (std::size_t i = 0; i < length; ++i) sum += data[i];
        total += length;
        return total < (64u << 20);  // a delta may promise a lot; stop early like a full disk
    }
    std::uint64_t sum = 0;
    std::uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> old = [] {
        std::vector<std::uint8_t> v(100000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
        return v;
    }();
    MemoryDeltaInput delta(data, size);
    MemoryDeltaInput oldIn(old.data(), old.size());
    CountingOutput out;
    std::uint64_t written = 0;
    ApplyDelta(delta, oldIn, out, written);
    return 0;
}
