// A whole six-board match replayed headless: the recorded reports and tick messages of a match
// fed into fresh copies of the six boards. The counter "realtime_ratio" is the match's played time
// (its ticks at 30 ms until the last board finished) divided by the time the replay took. A second benchmark
// plays the live match itself (six clients, 36 boards, the relay and the tick-by-tick oracle).
#include <benchmark/benchmark.h>

#include "board_host.h"

#include <cstdio>
#include <memory>

namespace {

constexpr double kTickSeconds = 0.030;

boardhost::World& TheWorld() {
    static boardhost::World world(VY_BOARD_HOST_PACK);
    return world;
}

boardhost::MatchSpec Spec(int frames) {
    boardhost::MatchSpec spec;
    spec.mapIndex = TheWorld().MapIndex("Duel");
    spec.frames = frames;
    spec.scriptSeed = 77;
    spec.relaySeed = 78;
    return spec;
}

const boardhost::MatchResult& RecordedMatch() {
    static const boardhost::MatchResult r = boardhost::RunMatch(TheWorld(), Spec(4000));
    return r;
}

void BM_ReplaySixBoardMatch(benchmark::State& state) {
    const boardhost::MatchResult& match = RecordedMatch();
    std::int64_t steps = 0;
    for (auto _ : state) {
        const boardhost::ReplayResult r = boardhost::Replay(TheWorld(), match.recording);
        steps += r.steps;
        benchmark::DoNotOptimize(r.dumps.data());
    }
    const double matchSeconds = match.playedTicks * kTickSeconds;
    state.counters["match_ticks"] = match.playedTicks;
    state.counters["board_steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    // Seconds of match per second of replay.
    state.counters["realtime_ratio"] =
        benchmark::Counter(matchSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplaySixBoardMatch)->Unit(benchmark::kMillisecond);

void BM_LiveSixClientMatch(benchmark::State& state) {
    std::uint64_t comparisons = 0, mismatches = 0;
    double matchSeconds = 0;
    for (auto _ : state) {
        const boardhost::MatchResult r = boardhost::RunMatch(TheWorld(), Spec(static_cast<int>(state.range(0))));
        comparisons += r.comparisons;
        mismatches += r.mismatches;
        matchSeconds += r.playedTicks * kTickSeconds;
    }
    state.counters["compared_steps"] = static_cast<double>(comparisons);
    state.counters["mismatches"] = static_cast<double>(mismatches);
    state.counters["realtime_ratio"] = benchmark::Counter(matchSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveSixClientMatch)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
