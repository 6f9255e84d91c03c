// Download agent hot paths: a data packet through encode and stream decode, the CRC-16 of a
// payload in each of its forms, scrambling a payload, and queueing the records of a large list
// file (every push compares the name with every listed job).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "LUMCrc.h"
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

// The payload of a whole chunk's FileData (4104 bytes) and the longest payload; the buffer starts
// one byte off so the loads are unaligned, as in a received frame.
template <std::uint16_t (*Form)(std::span<const std::uint8_t>)>
void BM_Crc16(benchmark::State& state) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)) + 1);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::span<const std::uint8_t> payload(data.data() + 1, data.size() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(Form(payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetLabel(Form == lum::Crc16 && lum::Crc16Folds() ? "folded" : "");
}
BENCHMARK(BM_Crc16<lum::Crc16ByteWise>)->Name("BM_Crc16ByteWise")->Arg(4104)->Arg(16384);
BENCHMARK(BM_Crc16<lum::Crc16Sliced>)->Name("BM_Crc16Sliced")->Arg(4104)->Arg(16384);
BENCHMARK(BM_Crc16<lum::Crc16>)->Name("BM_Crc16")->Arg(4104)->Arg(16384);

void BM_Scramble(benchmark::State& state) {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        lum::Scramble(payload);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Scramble)->Arg(10)->Arg(4104);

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
