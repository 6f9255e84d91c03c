// The game's CRC-32 against zlib's crc32 over the same buffers. The two compute different CRCs
// (MSB first against reflected); what is compared is the speed per byte. After the usual table,
// the program prints game/zlib time ratios (below 1.0: the game's CRC-32 is faster).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Common/Crc32.h"

namespace {

const std::vector<unsigned char>& Buffer() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        std::mt19937 rng(1);
        for (auto& b : d) b = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

void BM_GameCrc32(benchmark::State& state) {
    const auto& data = Buffer();
    const auto n = static_cast<std::size_t>(state.range(0));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        crc = Crc32(crc, data.data(), n);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& data = Buffer();
    const auto n = static_cast<uInt>(state.range(0));
    uLong crc = 0;
    for (auto _ : state) {
        crc = crc32(crc, data.data(), n);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_GameCrc32)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(4 << 10)->Arg(1 << 20);

// Prints the table as usual and keeps each run's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* size : {"4096", "1048576"}) {
            const auto game = m_times.find(std::string("BM_GameCrc32/") + size);
            const auto zlib = m_times.find(std::string("BM_ZlibCrc32/") + size);
            if (game == m_times.end() || zlib == m_times.end() || zlib->second <= 0) continue;
            std::printf("ratio game/zlib at %s bytes: %.3f (%s)\n", size, game->second / zlib->second,
                        game->second <= zlib->second ? "game CRC-32 at least as fast" : "game CRC-32 slower");
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
