// Encode and decode of messenger messages: a file-data message carrying 32 KB (each way on its
// own and both together) and chat lines, beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "NetMessages.h"

namespace {

std::vector<std::uint8_t> Block() {
    std::vector<std::uint8_t> data(FileDataPacket::kMaxData);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    return data;
}

// A new message takes the block and is encoded into its frame, with the seed of the clock or
// (freshSeed) a seed of its own every time.
void EncodeBlocks(benchmark::State& state, bool freshSeed) {
    const auto data = Block();
    std::uint32_t seed = 1;
    for (auto _ : state) {
        auto* m = new FileDataPacket;
        m->dwFile = 1;
        if (freshSeed) m->m_dwSeed = seed++;
        m->data = data;
        m->Encode();
        benchmark::DoNotOptimize(m->Frame());
        m->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}

// The sender's side: a new message takes the block and is encoded into its frame.
void BM_FileDataEncode(benchmark::State& state) {
    EncodeBlocks(state, false);
}
BENCHMARK(BM_FileDataEncode);

// The same with a seed of its own for every block: the keystream is made anew each time (a
// sender's seed follows the millisecond clock, so a fast transfer shares one among a few blocks).
void BM_FileDataEncodeFreshSeed(benchmark::State& state) {
    EncodeBlocks(state, true);
}
BENCHMARK(BM_FileDataEncodeFreshSeed);

// The receiver's side: a received frame becomes a message; with 1, on a session host's side of
// the connection, where the message also keeps its frame for relaying.
void BM_FileDataDecode(benchmark::State& state) {
    const bool keep = state.range(0) != 0;
    const auto data = Block();
    FileDataPacket m;
    m.dwFile = 1;
    m.data = data;
    m.Encode();
    const std::vector<std::uint8_t> frame(m.Frame(), m.Frame() + m.FrameSize());
    for (auto _ : state) {
        NetMessage* back = DecodeFrame(frame.data(), frame.size(), keep);
        benchmark::DoNotOptimize(back);
        back->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}
BENCHMARK(BM_FileDataDecode)->Arg(0)->Arg(1);

void BM_FileDataEncodeDecode(benchmark::State& state) {
    const auto data = Block();
    for (auto _ : state) {
        auto* m = new FileDataPacket;
        m->dwFile = 1;
        m->dwPosition = 0;
        m->data = data;
        m->Encode();
        NetMessage* back = DecodeFrame(m->Frame(), m->FrameSize());
        benchmark::DoNotOptimize(back);
        back->Release();
        m->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}
BENCHMARK(BM_FileDataEncodeDecode);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<std::uint8_t> data(FileDataPacket::kMaxData, 7), out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * data.size());
}
BENCHMARK(BM_MemcpySameBytes);

void BM_ChatEncodeDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto* m = new ChatPacket;
        std::strcpy(m->szSender, "alice");
        std::strcpy(m->szText, "see you at the usual place in ten minutes");
        m->Encode();
        NetMessage* back = DecodeFrame(m->Frame(), m->FrameSize());
        benchmark::DoNotOptimize(back);
        back->Release();
        m->Release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatEncodeDecode);

}  // namespace

BENCHMARK_MAIN();
