// A 64 MiB file fetched by a download agent from a neighbour agent in another network
// namespace, next to the protocol's own limit (a plain TCP ping-pong of one 10-byte request
// and one 4110-byte answer per 4096 bytes, which is what stop-and-wait allows) and to curl
// fetching the same file from nginx. Needs root (the namespaces); skipped otherwise.
//
// The same program is the ping-pong's two ends: lum_fetch_bench --serve ADDR PORT, and
// lum_fetch_bench --ask ADDR PORT COUNT (prints the seconds taken).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plat/udp.h"

namespace {

constexpr std::size_t kRequest = 6 + 4;              // DataRequest frame
constexpr std::size_t kAnswer = 6 + 4 + 4 + 4096;    // FileData frame of a full chunk

bool Exactly(plat::SocketHandle s, std::uint8_t* p, std::size_t n, bool send) {
    while (n) {
        const plat::IoResult r = send ? plat::Send(s, std::span<const std::uint8_t>(p, n))
                                      : plat::Receive(s, std::span<std::uint8_t>(p, n));
        if (r.status != plat::IoStatus::Done) return false;
        p += r.bytes;
        n -= r.bytes;
    }
    return true;
}

int Serve(const char* address, int port) {
    const plat::SocketHandle l = plat::OpenTcpSocket();
    plat::SetReuseAddress(l, true);
    if (plat::Bind(l, {*plat::ParseIpv4(address), static_cast<std::uint16_t>(port)}) || plat::Listen(l, 1)) return 1;
    std::printf("listening\n");
    std::fflush(stdout);
    plat::WaitItem item{l, plat::FD_ACCEPT, 0};
    while (plat::WaitSockets(std::span<plat::WaitItem>(&item, 1), 1000) <= 0) {
    }
    const plat::SocketHandle s = plat::Accept(l);
    plat::SetNonBlocking(s, false);
    plat::SetSocketOption(s, plat::SocketOption::NoDelay, 1);
    std::vector<std::uint8_t> in(kRequest), out(kAnswer, 0x5A);
    while (Exactly(s, in.data(), in.size(), false) && Exactly(s, out.data(), out.size(), true)) {
    }
    return 0;
}

int Ask(const char* address, int port, long count) {
    const plat::SocketHandle s = plat::OpenTcpSocket();
    if (plat::Connect(s, {*plat::ParseIpv4(address), static_cast<std::uint16_t>(port)})) return 1;
    plat::SetSocketOption(s, plat::SocketOption::NoDelay, 1);
    std::vector<std::uint8_t> out(kRequest, 1), in(kAnswer);
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i)
        if (!Exactly(s, out.data(), out.size(), true) || !Exactly(s, in.data(), in.size(), false)) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f\n", seconds);
    plat::CloseSocket(s);
    return 0;
}

std::string g_self;

// The runner prints "key value" lines.
std::map<std::string, std::string> ParseLines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
        start = end + 1;
    }
    return out;
}

void BM_LumNeighbourFetch64MiB(benchmark::State& state) {
    const std::string dir = std::string(VY_SOURCE_DIR) + "/bench/lum_fetch";
    const std::string cmd = std::string(VY_PYTHON) + " " + dir + "/lum_fetch_run.py " + VY_BIN_DIR +
                            "/lum_net_host " + g_self + " 64";
    for (auto _ : state) {
        std::FILE* p = popen(cmd.c_str(), "r");
        std::string json;
        char buf[4096];
        while (p && std::fgets(buf, sizeof buf, p)) json += buf;
        const int status = p ? pclose(p) : -1;
        auto values = ParseLines(json);
        if (values.count("skip")) {
            state.SkipWithError(("skipped: " + values["skip"]).c_str());
            return;
        }
        auto Field = [&](const char* key) { return values.count(key) ? std::strtod(values[key].c_str(), nullptr) : -1.0; };
        if (status != 0 || json.empty()) {
            state.SkipWithError("the measurement failed");
            return;
        }
        const double mib = Field("size") / (1 << 20);
        const double wall = Field("measured_wall");
        const double transfer = wall - Field("answer_window");
        const double cpu = Field("measured_cpu_fetcher") + Field("measured_cpu_neighbour");
        const double pingpong = Field("pingpong");
        const double curl = Field("curl");
        state.SetIterationTime(wall);
        state.counters["fetch_MiB_s"] = mib / transfer;
        state.counters["limit_MiB_s"] = mib / pingpong;
        state.counters["ratio_to_limit"] = pingpong / transfer;
        // The data phase alone (first DataRequest to last chunk): per-chunk costs without the
        // fixed ones (file information, neighbour query, final CRC-32, report).
        const double data = Field("measured_data");
        if (data > 0) state.counters["data_ratio_to_limit"] = pingpong / data;
        state.counters["cpu_ms_per_MiB"] = 1000 * cpu / mib;
        state.counters["fetcher_cpu_ms_per_MiB"] = 1000 * Field("measured_cpu_fetcher") / mib;
        if (curl > 0) state.counters["curl_nginx_MiB_s"] = mib / curl;
        std::fprintf(stderr, "%s", json.c_str());
    }
}
BENCHMARK(BM_LumNeighbourFetch64MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2], std::atoi(argv[3]));
    if (argc >= 5 && std::strcmp(argv[1], "--ask") == 0) return Ask(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
    g_self = std::string(VY_BIN_DIR) + "/lum_fetch_bench";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
