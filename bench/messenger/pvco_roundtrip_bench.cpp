// Round trip of one request from a client through the messenger's shared block and back,
// beside a Unix-domain-socket ping-pong of the same record size between the same two processes.
// The child process (this program with --serve) runs the core and a socket echo; the parent is
// the client. Median and 99th percentile of each are reported, and their ratio printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CPVClient.h"
#include "PVCOClientManager.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/localsock.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/thread.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(pvipc::ReqDirectory);
std::unique_ptr<plat::LocalSocket> g_socket;
// Slot 0 holds the shared-block median and slot 1 the socket median. A slot stays 0 when its
// benchmark does not run, and main tests slot 1 before dividing by it.
double g_median[2] = {0, 0};

struct Stats {
    double median, p99;
};

// Sorts the caller's vector in place and picks by index: 20000 samples give us[10000] as the
// median and us[19800] as the 99th percentile. A single sample serves as both, and an empty vector
// gives zeros.
Stats Summarise(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return {0, 0};
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Times each call of once on its own, because percentiles need single samples and not the
// framework's average. The duration is computed before push_back runs, so growth of the vector is
// in the framework's total but not in the samples.
template <typename F>
void Measure(benchmark::State& state, int slot, F&& once) {
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        once();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    const Stats s = Summarise(us);
    state.counters["median_us"] = s.median;
    state.counters["p99_us"] = s.p99;
    g_median[slot] = s.median;
}

void BM_SharedBlockRequest(benchmark::State& state) {
    char path[256];
    Measure(state, 0, [&] {
        if (!GetPVCOClientManager()->GetDownloadDir(path)) state.SkipWithError("request not answered");
    });
}
// A fixed iteration count skips the framework's search for one, so the median comes from a single
// pass of 20000 samples. Real time is used because the client spends part of a round trip waiting
// for the other process, which its CPU time would not show.
BENCHMARK(BM_SharedBlockRequest)->Iterations(20000)->UseRealTime();

void BM_UnixSocketPingPong(benchmark::State& state) {
    unsigned char record[kRecordSize] = {};
    Measure(state, 1, [&] {
        if (!g_socket->SendAll(record, sizeof record) || !g_socket->ReceiveAll(record, sizeof record))
            state.SkipWithError("socket closed");
    });
}
BENCHMARK(BM_UnixSocketPingPong)->Iterations(20000)->UseRealTime();

// The child's side. The socket is opened only after the ready word in the shared block reads 1, so
// a successful connect in the parent also tells it that the core is up.
int Serve(const std::string& domain, const std::string& socketPath) {
    g_bProcessRunning = true;
    if (!GetPVClient()->Init(domain.c_str())) return 1;
    auto block = plat::SharedMemory::Open(pvipc::BlockName(domain), pvipc::kBlockSize);
    while (!block || pvipc::Word(block->data(), pvipc::kReadyOffset).load() != 1) plat::Sleep(5);
    auto listener = plat::LocalSocket::Listen(socketPath);
    if (!listener) return 1;
    auto peer = listener->Accept();
    unsigned char record[kRecordSize];
    // Echoes records until the parent closes its end, which makes ReceiveAll fail.
    while (peer && peer->ReceiveAll(record, sizeof record) && peer->SendAll(record, sizeof record)) {
    }
    // The client has gone: the core ends by itself once it sees no client left.
    for (int i = 0; i < 100 && g_bProcessRunning; ++i) plat::Sleep(100);
    return 0;
}

}  // namespace

// The order matters: start the child, connect the socket, attach to the block, measure, then take
// everything down. The --serve branch comes before benchmark::Initialize because the child's
// arguments are not meant for the framework.
int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--serve") return Serve(argv[2], argv[3]);

    // The process id in both names keeps runs at the same time apart; the child receives the same
    // two strings.
    const std::string domain = "bench-" + std::to_string(plat::CurrentProcessId());
    const std::string socketPath = "/tmp/pvco-bench-" + std::to_string(plat::CurrentProcessId()) + ".sock";
    // The folder is found from the address of a function in this program, so the executable has to
    // keep the name pvco_roundtrip_bench.
    const std::string self = plat::ModuleFolderOf(reinterpret_cast<const void*>(&Summarise)) + "/pvco_roundtrip_bench";
    const auto child = plat::SpawnProcess(self, {self, "--serve", domain, socketPath});
    if (!child.pid) {
        std::fprintf(stderr, "cannot start the serving process\n");
        return 1;
    }
    // The child may not be listening yet, so a failed connect is tried again, up to 500 times with
    // a sleep between.
    for (int i = 0; i < 500 && !g_socket; ++i) {
        g_socket = plat::LocalSocket::Connect(socketPath);
        if (!g_socket) plat::Sleep(10);
    }
    std::string d = domain;
    GetPVCOClientManager()->Init(1, d.data());
    // BM_UnixSocketPingPong uses g_socket without a test of its own, so the run must stop here if
    // there is no connection.
    if (!g_socket || !GetPVCOClientManager()->IsAttached()) {
        std::fprintf(stderr, "cannot reach the serving process\n");
        plat::KillProcess(*child.pid);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_median[1] > 0)
        std::printf("shared-block request / socket ping-pong (median): %.2f\n", g_median[0] / g_median[1]);
    // Closing the socket ends the child's echo loop, and Terminate must come before the wait too,
    // since the core ends once it sees no client. Waiting first would only use up the time limit.
    g_socket.reset();
    GetPVCOClientManager()->Terminate();
    plat::WaitProcess(*child.pid, 15000);
    // Removed after the wait, when the child should be done with them. The names contain this
    // run's process id, so a later run with another id would not clear them.
    plat::RemoveIpcObject('m', pvipc::BlockName(domain));
    for (const auto& e : {pvipc::CallbackEventName(domain), pvipc::ReplyEventName(domain), pvipc::RequestEventName(domain)})
        plat::RemoveIpcObject('e', e);
    plat::RemoveIpcObject('l', pvipc::InstanceLockName(domain));
    return 0;
}
