// The launcher channel with ring headers the other side wrote: the client's inbox (half 1) and
// the launcher's (half 0) get their count, write and read words from the input, the client's
// ring the bytes behind them from its read position on; then the client peeks, receives and
// sends as it would. Nothing may be read or written outside the shared block.
// Input: u32 count, u32 write, u32 read (client's inbox), u32 count, u32 write, u32 read
// (launcher's inbox), u32 send length, then the ring bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "OnePipe.h"
#include "plat/ipc.h"

namespace {

struct Channel {
    std::string suffix = "_fuzz" + std::to_string(::getpid());
    OnePipe pipe{suffix};
    std::unique_ptr<plat::SharedMemory> share;
    Channel() {
        if (pipe.Open() != 1 || pipe.Attach(OnePipe::SIDE_CLIENT) != OnePipe::OK) __builtin_trap();
        share = plat::SharedMemory::Open("xOnePipeShare" + suffix, OnePipe::SHARE_SIZE);
        if (!share) __builtin_trap();
        // The names go at once; the objects live while they are open here.
        plat::RemoveIpcObject('m', "xOnePipeShare" + suffix);
        plat::RemoveIpcObject('l', "xOnePipeOnceMutex" + suffix);
        for (const char* e : {"xOnePipeAttachEvent0", "xOnePipeCommEvent0", "xOnePipeAttachEvent1", "xOnePipeCommEvent1"})
            plat::RemoveIpcObject('e', e + suffix);
    }
    std::uint8_t* Half(int i) { return static_cast<std::uint8_t*>(share->data()) + i * OnePipe::HALF_SIZE; }
};

std::uint32_t Word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void SetHeader(std::uint8_t* half, std::uint32_t count, std::uint32_t write, std::uint32_t read) {
    const std::uint32_t words[4] = {1, count, write, read};
    std::memcpy(half, words, sizeof words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Channel* channel = new Channel();
    if (size < 28) return 0;
    std::uint8_t* own = channel->Half(1);
    std::uint8_t* peer = channel->Half(0);
    SetHeader(own, Word(data), Word(data + 4), Word(data + 8));
    SetHeader(peer, Word(data + 12), Word(data + 16), Word(data + 20));
    const std::uint32_t sendLength = Word(data + 24) % (OnePipe::RING_SIZE + 8);
    // The ring bytes, from the inbox's read position on (wrapping at the ring's end).
    std::uint8_t* ring = own + 16;
    const std::uint32_t start = Word(data + 8) % OnePipe::RING_SIZE;
    for (std::size_t i = 28; i < size; ++i) ring[(start + (i - 28)) % OnePipe::RING_SIZE] = data[i];

    static std::vector<std::uint8_t> buffer(OnePipe::RING_SIZE);
    std::uint32_t count = 0, length = 0;
    channel->pipe.Peek(&count, &length, 0);
    for (int i = 0; i < 4; ++i) {
        std::uint32_t full = 0;
        if (channel->pipe.Receive(buffer.data(), 1 + (Word(data) >> (8 * i)) % 300, 0, &full) != OnePipe::OK) break;
    }
    channel->pipe.Send(buffer.data(), sendLength, 0);
    channel->pipe.Send(buffer.data(), sendLength / 3, 0);
    return 0;
}
