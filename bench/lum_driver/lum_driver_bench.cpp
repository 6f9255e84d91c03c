// The download driver's hot paths: RequestFile is called on every game tick for every ball or
// decoration whose pictures are missing, and each call with force 0 looks at "<name>.pak".
//   BM_RequestFileMissing  no container on disk, the agent busy with another pack: the request
//                          is queued again at the end
//   BM_RequestFilePresent  container and unpacked files in place: answered at once
//   BM_UnpackPack10MB      UnpackPack of a container of about 10 MB (13.25 MB unpacked); the
//                          counter python_zlib_MBps is Python's zlib inflating the same container,
//                          vs_python the ratio of the two
// The agent is a stand-in that takes every job and never finishes one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CLUMAgent.h"
#include "plat/msg.h"

namespace fs = std::filesystem;

namespace {

int g_nextJob = 2;
const LUMExports kIdleAgent = {
    [](int, int) { return 1; },           [](const char*) { return 1; },
    [](std::uint32_t, std::uint32_t) {},  [] { return 1; },
    [](const char*, int) { return g_nextJob++; }, [] { return 1; },
};

std::string Script() { return std::string(VY_SOURCE_DIR) + "/bench/lum_driver/lum_driver_zlib.py"; }

// One working folder for the whole run, with the containers the cases use.
struct Workspace {
    Workspace() {
        dir = fs::temp_directory_path() / ("lumdriver-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "Shop");
        fs::current_path(dir);
        const std::string make = std::string(VY_PYTHON) + " " + Script() + " make ";
        ok = std::system((make + "big").c_str()) == 0 && std::system((make + "Shop/present").c_str()) == 0;
        CLUMAgent::UseExports(&kIdleAgent);
        window = plat::CreateWindowHandle();
        agent = std::make_unique<CLUMAgent>(90, 1);
        agent->Start(window);
    }
    ~Workspace() {
        agent.reset();
        plat::DestroyWindowHandle(window);
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
    }
    fs::path dir;
    bool ok = false;
    plat::WindowHandle window = 0;
    std::unique_ptr<CLUMAgent> agent;
};

Workspace& Space() {
    static Workspace w;
    return w;
}

void BM_RequestFileMissing(benchmark::State& state) {
    Workspace& w = Space();
    w.agent->RequestFile("Shop\\busy_0000", 0);
    for (auto _ : state) benchmark::DoNotOptimize(w.agent->RequestFile("Shop\\ball_0001_missing_1", 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestFileMissing);

void BM_RequestFilePresent(benchmark::State& state) {
    Workspace& w = Space();
    if (!w.ok) {
        state.SkipWithError("containers could not be made");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(w.agent->RequestFile("Shop\\present", 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestFilePresent);

void BM_UnpackPack10MB(benchmark::State& state) {
    Workspace& w = Space();
    if (!w.ok) {
        state.SkipWithError("containers could not be made");
        return;
    }
    const auto unpacked = fs::file_size("big.idx") + fs::file_size("big.idd");
    for (auto _ : state) {
        if (!CLUMAgent::UnpackPack("big")) state.SkipWithError("unpack failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpacked));
    // Measured once: the function runs several times while the iteration count is found.
    static const double python = [] {
        double mbps = 0;
        if (FILE* p = ::popen((std::string(VY_PYTHON) + " " + Script() + " time big.pak").c_str(), "r")) {
            if (std::fscanf(p, "%lf", &mbps) != 1) mbps = 0;
            ::pclose(p);
        }
        return mbps;
    }();
    state.counters["python_zlib_MBps"] = python;
    // bytes_per_second over python_zlib_MBps: at least 1 when the client unpacks (inflates and
    // writes both files) as fast as Python only inflates the same container in memory.
    if (python > 0)
        state.counters["vs_python"] = benchmark::Counter(static_cast<double>(unpacked) / 1e6 / python,
                                                         benchmark::Counter::kIsIterationInvariantRate);
    state.counters["container_MB"] = static_cast<double>(fs::file_size("big.pak")) / 1e6;
}
BENCHMARK(BM_UnpackPack10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
