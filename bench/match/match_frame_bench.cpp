// A full 800 x 600 frame of a six-board match with effects, drawn on the software surface on
// one core: the screen cleared, the six boards, the item flight, the judgement picture and the
// combo counter. The counter "fps" is frames per second.
#include <benchmark/benchmark.h>

#include "match_scene.h"

namespace {

void BM_SixBoardMatchFrame(benchmark::State& state) {
    static matchscene::Scene scene(VY_MATCH_PICTURES);
    for (auto _ : state) {
        scene.DrawFrame();
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixBoardMatchFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
