// Cross-process lock and event hand-off, beside their plain counterparts:
//   uncontended lock/unlock: robust cross-process lock and CSLock vs a plain pthread mutex;
//   ping-pong between two processes: a named event pair vs a bare futex pair in shared memory.
// After the run the ratios to the plain forms are printed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CSLock.h"
#include "plat/ipc.h"

namespace {

// Measures what the cross-process primitives cost beside plain ones, first for a lock nobody else
// wants and then for a round trip between two processes. The ping-pong benchmarks fork a partner
// that answers each signal until a shared stop flag is set, then wait for it to exit and remove
// the named objects. Putting the process id in each name keeps runs at the same time apart.
// RatioReporter keeps the times, from which main prints the ratios.
std::string Unique(const char* base) { return std::string("ipcbench_") + std::to_string(getpid()) + "_" + base; }

void BM_PthreadMutex(benchmark::State& state) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_PthreadMutex);

void BM_CrossProcessLock(benchmark::State& state) {
    const std::string name = Unique("lock");
    auto lock = plat::CrossProcessLock::OpenNamed(name);
    for (auto _ : state) {
        lock->Lock();
        lock->Unlock();
    }
    plat::RemoveIpcObject('l', name);
}
BENCHMARK(BM_CrossProcessLock);

void BM_CSLockNamed(benchmark::State& state) {
    const std::string name = Unique("cslock");
    CSLock lock(name.c_str(), CSLock::kDefaultSpinCount, false);
    for (auto _ : state) {
        lock.Lock();
        lock.Unlock();
    }
    // The lock was given only the bare name; what it leaves behind goes by these two prefixed
    // names, so both are removed.
    plat::RemoveIpcObject('l', "CSLock_Event_" + name);
    plat::RemoveIpcObject('m', "CSLock_MMF_" + name);
}
BENCHMARK(BM_CSLockNamed);

// The other side of a ping-pong: answers each ping until told to stop.
template <typename Answer>
pid_t StartPartner(Answer answer) {
    pid_t pid = fork();
    if (pid == 0) {
        answer();
        // _exit skips the exit handlers and the flushing of output buffers copied from the parent,
        // which could otherwise print the same text twice.
        _exit(0);
    }
    return pid;
}

void BM_EventPingPong(benchmark::State& state) {
    const std::string ping_name = Unique("ping"), pong_name = Unique("pong"), stop_name = Unique("stop");
    auto ping = plat::Event::OpenNamed(ping_name, false, false);
    auto pong = plat::Event::OpenNamed(pong_name, false, false);
    auto stop = plat::SharedMemory::Open(stop_name, sizeof(std::uint32_t));
    auto* stopping = static_cast<std::atomic<std::uint32_t>*>(stop->data());
    // Cleared before the fork, so the partner cannot see a stale stop request on its first ping.
    stopping->store(0);
    pid_t partner = StartPartner([&] {
        // The partner opens the events by name instead of using the parent's objects, as an
        // unrelated process would.
        auto p = plat::Event::OpenNamed(ping_name, false, false);
        auto q = plat::Event::OpenNamed(pong_name, false, false);
        for (;;) {
            p->Wait(plat::kWaitInfinite);
            if (stopping->load()) return;
            q->Set();
        }
    });
    for (auto _ : state) {
        ping->Set();
        pong->Wait(plat::kWaitInfinite);
    }
    // The flag must be set before the last ping: the partner looks at it only after waking, and
    // would otherwise answer and wait forever.
    stopping->store(1);
    ping->Set();
    // Once the partner has gone, nobody uses the names any more and they can be removed.
    waitpid(partner, nullptr, 0);
    for (const auto& n : {ping_name, pong_name}) plat::RemoveIpcObject('e', n);
    plat::RemoveIpcObject('m', stop_name);
}
// Much of a round trip is spent asleep, which CPU time would miss. The setting also adds
// "/real_time" to the name that main looks up.
BENCHMARK(BM_EventPingPong)->UseRealTime();

// The private flag is left out of the operations because the word is shared between processes.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t val) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, val, nullptr, nullptr, 0);
}
void FutexSignal(std::atomic<std::uint32_t>* w) {
    // The value is stored before the wake, so a partner not yet asleep still finds it.
    w->store(1);
    Futex(w, FUTEX_WAKE, 1);
}
// The exchange takes the signal and clears it in one step. FUTEX_WAIT sleeps only while the word
// is still 0, so a signal that lands between the two is not lost, and a wake without a signal just
// goes round again.
void FutexWait(std::atomic<std::uint32_t>* w) {
    while (w->exchange(0) == 0) Futex(w, FUTEX_WAIT, 0);
}

void BM_FutexPingPong(benchmark::State& state) {
    const std::string name = Unique("futex");
    auto mem = plat::SharedMemory::Open(name, 3 * sizeof(std::uint32_t));
    auto* words = static_cast<std::atomic<std::uint32_t>*>(mem->data());
    // Word 0 carries the ping, word 1 the pong and word 2 the stop flag.
    for (int i = 0; i < 3; ++i) words[i].store(0);
    pid_t partner = StartPartner([&] {
        for (;;) {
            FutexWait(&words[0]);
            if (words[2].load()) return;
            FutexSignal(&words[1]);
        }
    });
    for (auto _ : state) {
        FutexSignal(&words[0]);
        FutexWait(&words[1]);
    }
    words[2].store(1);
    FutexSignal(&words[0]);
    waitpid(partner, nullptr, 0);
    plat::RemoveIpcObject('m', name);
}
BENCHMARK(BM_FutexPingPong)->UseRealTime();

// Console output as usual, keeping each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Failed runs and aggregates are left out, so each name keeps a plain measurement.
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* what, const std::string& a, const std::string& b) const {
        auto ia = times_.find(a), ib = times_.find(b);
        // A benchmark that was filtered out or failed has no time, and its ratio is skipped.
        if (ia == times_.end() || ib == times_.end() || ib->second <= 0) return;
        // First time over second: 50 ns against 20 ns prints 2.50x, so larger means a dearer
        // primitive.
        std::printf("%-50s %8.2fx\n", what, ia->second / ib->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (time per operation):\n");
    reporter.PrintRatio("cross-process lock / pthread mutex", "BM_CrossProcessLock", "BM_PthreadMutex");
    reporter.PrintRatio("named CSLock / pthread mutex", "BM_CSLockNamed", "BM_PthreadMutex");
    reporter.PrintRatio("event ping-pong / futex ping-pong", "BM_EventPingPong/real_time",
                        "BM_FutexPingPong/real_time");
    benchmark::Shutdown();
    return 0;
}
