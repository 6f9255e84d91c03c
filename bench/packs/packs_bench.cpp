// Name lookups in a pack of 20,000 entries beside a std::unordered_map of the same names; the
// ratio of the two is printed at the end.
#include <benchmark/benchmark.h>
#include <plat/fs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "CPackSysMan.h"
#include "PackFormat.h"

namespace {

constexpr int kEntries = 20000;
constexpr std::uint32_t kKey = 0x5A3C96E1;

// Appends the value low byte first: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes a pack to a temporary folder, opens it through CPackSysMan and fills the map from the
// opened pack, so both benchmarks search the same entries.
struct Fixture {
    std::string dir;
    std::vector<std::string> names;     // as stored
    std::vector<std::string> queries;   // as asked: other case, shuffled
    CPackSysMan packs;
    std::unordered_map<std::string, PackEntry> map;

    Fixture() {
        dir = (std::filesystem::temp_directory_path() / ("vy_packs_bench_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        const char* folders[] = {"Image", "Sound", "ObjectTable", "kwmap", "itemdesc", "Dialog", "Font", "Shop"};
        for (int i = 0; i < kEntries; ++i) {
            char name[96];
            // 7919 shares no factor with 20000, so the object numbers run through 0 to 19999
            // without a repeat and the names are unique. Entry 0 is "Image/Obj00000_A/Frame0",
            // entry 1 "Sound/Obj07919_B/Frame1".
            std::snprintf(name, sizeof name, "%s/Obj%05d_%c/Frame%d", folders[i % 8], (i * 7919) % kEntries,
                          'A' + i % 26, i % 13);
            names.push_back(name);
        }
        // Must come before the index is built, since the entries are written in this order.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return PackFormat::CompareNames(a, b) < 0; });
        std::vector<std::uint8_t> index, data;
        Put32(index, 0);
        Put32(index, 15);
        Put32(index, kEntries);
        // Each entry is the name length, the name without a terminator, and four 32-bit values.
        // The first is the data size before this entry's 8 bytes are added, so the offsets run 0,
        // 8, 16. A 23-character name takes 4 + 23 + 16 = 43 bytes.
        for (const std::string& n : names) {
            Put32(index, static_cast<std::uint32_t>(n.size()));
            index.insert(index.end(), n.begin(), n.end());
            Put32(index, static_cast<std::uint32_t>(data.size()));
            Put32(index, 8);
            Put32(index, 0);
            Put32(index, 0);
            data.insert(data.end(), 8, 0x5A);
        }
        // Works in place over the whole index, so nothing may be appended afterwards, and Open
        // needs the same key.
        PackFormat::ScrambleIndex(index.data(), index.data(), index.size(), kKey);
        plat::WriteFile(dir + "/bench.idx", index);
        plat::WriteFile(dir + "/bench.idd", data);
        packs.Open((dir + "/bench").c_str(), kKey);
        if (packs.GetEntryCount() != kEntries) std::fprintf(stderr, "bench pack did not open\n");
        for (int i = 0; i < packs.GetEntryCount(); ++i) {
            const PackEntry* e = packs.GetEntryAt(i);
            map.emplace(e->szName, *e);
        }
        // The step 7907 also shares no factor with 20000, so each name is asked for once per
        // round, in the order 0, 7907, 15814, 3721. The map compares keys exactly, so queries must
        // be spelled like szName.
        for (int i = 0; i < kEntries; ++i) queries.push_back(names[(static_cast<std::size_t>(i) * 7907) % kEntries]);
    }
    // The fixture is a static object, so the folder goes when the program exits normally.
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& GetFixture() {
    static Fixture f;
    return f;
}

void BM_PackFind(benchmark::State& state) {
    Fixture& f = GetFixture();
    std::size_t i = 0;
    PackEntry e;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.packs.Find(f.queries[i].c_str(), &e));
        if (++i == f.queries.size()) i = 0;
    }
}
BENCHMARK(BM_PackFind);

void BM_UnorderedMapFind(benchmark::State& state) {
    Fixture& f = GetFixture();
    std::size_t i = 0;
    PackEntry e;
    for (auto _ : state) {
        auto it = f.map.find(f.queries[i]);
        // The copy belongs to the measured work, because Find is also handed an entry to fill.
        if (it != f.map.end()) e = it->second;
        benchmark::DoNotOptimize(e);
        if (++i == f.queries.size()) i = 0;
    }
}
BENCHMARK(BM_UnorderedMapFind);

// Keeps the time per lookup of each run for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregate rows such as mean and median are left out; with repetitions the last one replaces
    // the earlier ones. The key is the full benchmark name, so adding an Arg to a benchmark would
    // change it and main would no longer find the time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the pack before any timing starts; the benchmarks then reuse it.
    GetFixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto pack = reporter.times.find("BM_PackFind");
    auto map = reporter.times.find("BM_UnorderedMapFind");
    // A benchmark left out by a filter has no entry, and then no ratio is printed. With 150 ns for
    // the pack and 100 ns for the map it prints 1.50; above 1 the pack is slower.
    if (pack != reporter.times.end() && map != reporter.times.end() && map->second > 0) {
        std::printf("pack lookup / unordered_map lookup over %d entries: %.2f\n", kEntries, pack->second / map->second);
    }
    benchmark::Shutdown();
    return 0;
}
