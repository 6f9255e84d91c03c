// Download agent hot paths: a data packet through encode and stream decode, and queueing the
// records of a large list file (every push compares the name with every listed job).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "LUMJobQueue.h"
#include "LUMMessages.h"
#include "LUMPacket.h"

namespace {

void BM_FileDataRoundTrip(benchmark::State& state) {
    lum::MsgFileData msg{0, std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 0x5A)};
    lum::LUMPacket sender, receiver;
    for (auto _ : state) {
        msg.Encode(sender);
        auto frame = sender.Encode();
        std::size_t pos = 0;
        int result = lum::LUMPacket::kNeedMore;
        while (result == lum::LUMPacket::kNeedMore) {
            auto space = receiver.ReceiveSpace();
            std::memcpy(space.data(), frame.data() + pos, space.size());
            pos += space.size();
            result = receiver.Received(space.size());
        }
        auto answer = lum::DecodeAnswer(receiver);
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FileDataRoundTrip)->Arg(4096)->Arg(16376);

void BM_QueueListFileRecords(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        lum::LUMJobQueue queue(lum::LUMJobQueue::Hooks{});
        for (int i = 0; i < count; ++i) {
            lum::LUMJob job;
            job.nId = i + 2;
            job.strName = "data\\pack" + std::to_string(i) + ".pak";
            job.nPriority = 3;
            job.dwSize = 1000;
            job.dwCrc = 1;
            benchmark::DoNotOptimize(queue.PushJobElem(job));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueueListFileRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
