// Messenger server frames on arbitrary bytes: the first byte picks the message type, the rest is
// taken as a plain ssi2 body and wrapped in an image, so that every message's field reader runs
// over it. Nothing may be read outside the input; a decoded message must encode again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NetMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 60000) return 0;
    const std::uint32_t type = data[0];
    const std::size_t body = size - 1;
    const std::size_t image = 16 + body;
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + image);
    frame.push_back(static_cast<std::uint8_t>(image >> 8));
    frame.push_back(static_cast<std::uint8_t>(image));
    frame.push_back(0);
    frame.push_back(static_cast<std::uint8_t>(type));
    const std::size_t l = 12 + body;
    const std::uint8_t header[16] = {0x18, static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 8),
                                     static_cast<std::uint8_t>(l), 0, static_cast<std::uint8_t>(body >> 16),
                                     static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)};
    frame.insert(frame.end(), header, header + 16);
    frame.insert(frame.end(), data + 1, data + size);
    if (NetMessage* m = DecodeFrame(frame.data(), frame.size())) {
        m->Encode();
        m->Release();
    }
    // The same bytes as a raw frame (header included) must be refused or decoded, never overrun.
    if (NetMessage* m = DecodeFrame(data, size)) m->Release();
    return 0;
}
