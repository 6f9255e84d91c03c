// Masked (mode 1) game frames: encode + decode throughput beside a memcpy of the same bytes.
// Prints, per payload size, how many times slower the frame round trip is than the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "GameFrame.h"

namespace {

// Bytes start 7, 138, 13 (2 * 131 + 7 = 269, cut to 8 bits) and repeat after 256, as 131 is odd.
std::vector<std::uint8_t> Payload(std::size_t n) {
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i * 131 + 7);
    return p;
}

void BM_FrameRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto payload = Payload(n);
    // A frame takes 7 bytes more than its payload, so 20 bytes need 27. BM_Memcpy uses the same
    // buffer size and copies to offset 3, which leaves 4 bytes behind the payload.
    std::vector<std::uint8_t> frame(n + 7), back(n);
    std::uint32_t counter = 0;
    for (auto _ : state) {
        EncodeFrame(kFrameModeMasked, 5, counter, payload.data(), n, frame.data());
        if (!DecodeFrame(kFrameModeMasked, 5, counter, frame.data(), n + 7, back.data())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(back.data());
        // Encode and decode must see the same counter, so it moves on only after both; being
        // unsigned, it simply wraps.
        counter += 0x3B;
    }
    // Payload bytes count once per round trip, without the 7 extra bytes, exactly as in BM_Memcpy.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * n);
}

void BM_Memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto payload = Payload(n);
    std::vector<std::uint8_t> frame(n + 7), back(n);
    for (auto _ : state) {
        // The same traffic as the round trip: into the frame and back out.
        std::memcpy(frame.data() + 3, payload.data(), n);
        // Makes the compiler treat the first copy as visible, so it cannot drop the frame buffer
        // and copy straight to back.
        benchmark::ClobberMemory();
        std::memcpy(back.data(), frame.data() + 3, n);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * n);
}

// Both lists need the same sizes, because the reporter pairs results by size and prints no ratio
// for a size without a memcpy time.
BENCHMARK(BM_FrameRoundTrip)->Arg(20)->Arg(512)->Arg(4096)->Arg(65535);
BENCHMARK(BM_Memcpy)->Arg(20)->Arg(512)->Arg(4096)->Arg(65535);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Splits a name such as "BM_Memcpy/512" into the key "BM_Memcpy" and the size 512. Each
    // benchmark here therefore needs an Arg: without a slash std::stol would be given the name
    // itself and throw.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            const auto slash = name.find('/');
            times_[name.substr(0, slash)][std::stol(name.substr(slash + 1))] = r.GetAdjustedRealTime();
        }
    }
    // Runs after the last benchmark, so the memcpy times are there although they are measured
    // second.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [size, frame] : times_["BM_FrameRoundTrip"]) {
            const double copy = times_["BM_Memcpy"][size];
            if (copy > 0) std::printf("payload %6ld bytes: frame encode+decode / memcpy = %.1fx\n", size, frame / copy);
        }
    }

private:
    std::map<std::string, std::map<long, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
