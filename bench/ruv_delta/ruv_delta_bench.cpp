// Rebuilding a 256 MiB file from its old version and a delta (the Update action's decoder and
// file streams), beside `cp` of a 256 MiB file, in one run; prints the speed ratio.
#include "DeltaDecoder.h"
#include "FileStreams.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 268,435,456 bytes, which is 256 pieces of 1 MiB. The old file, the rebuilt file and the copy all
// have this size, so the two times can be compared directly.
constexpr std::uint64_t kFileSize = 256ull << 20;
constexpr std::uint64_t kPiece = 1 << 20;

// Test data and results shared by both benchmarks and main. The constructor writes the old file
// and the delta into a directory named after the process id; each benchmark then stores its mean
// seconds here for the final ratio.
struct Fixture {
    fs::path dir;
    std::uint64_t newSize = 0;
    double deltaSeconds = 0;
    double cpSeconds = 0;

    Fixture() {
        dir = fs::temp_directory_path() / ("ruv-delta-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A fixed seed gives the same old file in every run.
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block(kPiece / 8);
        {
            std::ofstream old(dir / "old", std::ios::binary);
            for (std::uint64_t done = 0; done < kFileSize; done += kPiece) {
                for (auto& w : block) w = rng();
                old.write(reinterpret_cast<const char*>(block.data()), kPiece);
            }
        }
        // The new file: the old one's 1 MiB pieces in another order, each followed by 1000 new bytes,
        // until it is 256 MiB long.
        std::string delta = "RUVD";
        std::vector<std::uint64_t> order(kFileSize / kPiece);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        const std::uint64_t literal = 1000;
        // Each round yields 1,049,576 bytes, so 255 rounds fit (267,641,880 bytes). That is below
        // the 256 entries of order, so no piece is repeated by this loop.
        for (std::size_t i = 0; newSize + kPiece + literal <= kFileSize; ++i) {
            std::uint64_t offset = order[i % order.size()] * kPiece, length = kPiece, rest = length >> 5;
            // A copy instruction: the low five bits of the length sit in the first byte, then come
            // four offset bytes and three bytes with the rest of the length, low byte first. For 1
            // MiB the low bits are 0 and the rest is 32768, giving E0, the offset, then 00 80 00.
            delta += static_cast<char>(0x80 | 0x60 | (length & 31));
            for (int k = 0; k < 4; ++k) delta += static_cast<char>((offset >> (8 * k)) & 0xFF);
            for (int k = 0; k < 3; ++k) delta += static_cast<char>((rest >> (8 * k)) & 0xFF);
            std::uint64_t lrest = literal >> 5;
            // A literal run with one extra length byte: 1000 is 31 * 32 + 8, so the two bytes are
            // 28 and 1F. One extra byte limits this form to 8191 bytes.
            delta += static_cast<char>(0x20 | (literal & 31));
            delta += static_cast<char>(lrest & 0xFF);
            for (std::uint64_t k = 0; k < literal; ++k) delta += static_cast<char>(rng());
            newSize += kPiece + literal;
        }
        // 793,576 bytes remain here, copied from offset 0 of the old file.
        std::uint64_t tail = kFileSize - newSize;  // one last copy to reach 256 MiB exactly
        delta += static_cast<char>(0x80 | 0x60 | (tail & 31));
        for (int k = 0; k < 4; ++k) delta += '\0';
        for (int k = 0; k < 3; ++k) delta += static_cast<char>(((tail >> 5) >> (8 * k)) & 0xFF);
        newSize += tail;
        delta += '\0';
        // The temporary stream closes at the end of this statement, so the delta is complete on
        // disk before a benchmark opens it.
        std::ofstream(dir / "delta", std::ios::binary).write(delta.data(), static_cast<std::streamsize>(delta.size()));
    }
    ~Fixture() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    // Built on the first call, which comes before the timed loop of whichever benchmark runs
    // first, and destroyed at normal exit.
    static Fixture f;
    return f;
}

void BM_ApplyDelta256MiB(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        FileDeltaInput delta, old;
        delta.Open((f.dir / "delta").string());
        old.Open((f.dir / "old").string());
        BufferedFileOutput out;
        out.Create((f.dir / "new").string());
        std::uint64_t written = 0;
        DeltaStatus s = ApplyDelta(delta, old, out, written);
        // Closing is part of the measured time, so work the output leaves until then is counted
        // too.
        out.Close();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s != DeltaStatus::Complete || written != kFileSize) state.SkipWithError("delta did not apply");
    }
    f.deltaSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_Cp256MiB(benchmark::State& state) {
    Fixture& f = fixture();
    // The quotes keep a path with blanks as one argument. The time taken below includes starting
    // the shell and cp.
    std::string cmd = "cp '" + (f.dir / "old").string() + "' '" + (f.dir / "copy").string() + "'";
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    f.cpSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Real time is needed for a fair comparison: cp works in a child process, whose CPU time is not
// this process's own.
BENCHMARK(BM_ApplyDelta256MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cp256MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Fixture& f = fixture();
    // A benchmark left out by a command-line filter leaves its time at 0, and then no ratio is
    // printed. For equal sizes the speed ratio is the inverse time ratio: cp at 0.2 s and the
    // rebuild at 0.4 s give 0.50.
    if (f.deltaSeconds > 0 && f.cpSeconds > 0)
        std::printf("delta rebuild speed / cp speed = %.2f (goal: at least 0.50)\n", f.cpSeconds / f.deltaSeconds);
    return 0;
}
