// The ssi2 hot path: every messenger message is one image, finished with checksum and scrambling
// and attached again at the other end; user data files are large compressed images.
#include <benchmark/benchmark.h>

#include <vector>

#include "RanrotW.h"
#include "SsiStream.h"

namespace {

void BM_RanrotNext(benchmark::State& state) {
    RanrotW gen(1);
    for (auto _ : state) benchmark::DoNotOptimize(gen.Next());
}
BENCHMARK(BM_RanrotNext);

std::vector<std::uint8_t> Payload(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("user data "[i % 10] + i / 4096);
    return b;
}

// A file-data message: a 32 KB blob, checksummed and scrambled, not compressed.
void BM_FinishAndAttachMessage(benchmark::State& state) {
    const auto data = Payload(32768);
    for (auto _ : state) {
        SsiWriter w;
        w.WriteDword(7);
        w.WriteBlob(data.data(), static_cast<std::uint32_t>(data.size()));
        w.Finish(true, false, true, 0x1234);
        SsiReader r(w.ImageData(), w.ImageSize());
        benchmark::DoNotOptimize(r.BodyChecksum());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_FinishAndAttachMessage);

// A 1 MB user data image, compressed and scrambled: attach only.
void BM_AttachCompressedMegabyte(benchmark::State& state) {
    const auto data = Payload(1 << 20);
    SsiWriter w;
    w.WriteBlob(data.data(), static_cast<std::uint32_t>(data.size()));
    w.Finish(true, true, true, 99);
    for (auto _ : state) {
        SsiReader r(w.ImageData(), w.ImageSize());
        benchmark::DoNotOptimize(r.BodySize());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_AttachCompressedMegabyte);

}  // namespace

BENCHMARK_MAIN();
