// Received bytes, as a TCP stream in pieces and as one datagram, through every decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LUMMessages.h"
#include "LUMPacket.h"

namespace {

void DecodeAll(lum::LUMPacket& p) {
    (void)lum::DecodeRequest(p);
    (void)lum::DecodeAnswer(p);
    (void)lum::DecodeQuery(p);
    (void)lum::DecodeQueryAnswer(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lum::LUMPacket packet;
    if (packet.ReceiveDatagram({data, size}) == lum::LUMPacket::kComplete) DecodeAll(packet);

    // The first byte picks the piece size of the stream reads.
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    lum::LUMPacket stream;
    std::size_t pos = 1;
    while (pos < size) {
        auto space = stream.ReceiveSpace();
        std::size_t n = space.size() < piece ? space.size() : piece;
        if (n > size - pos) n = size - pos;
        std::memcpy(space.data(), data + pos, n);
        pos += n;
        if (stream.Received(n) == lum::LUMPacket::kComplete) DecodeAll(stream);
    }
    return 0;
}
