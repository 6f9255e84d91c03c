// Received bytes, as a TCP stream in pieces and as one datagram, through every decoder.
// Byte 0: bits 0-5 pick the piece size of the stream reads; bit 7 says what the rest is:
//   bit 7 clear: the raw bytes of the wire;
//   bit 7 set:   messages, each a u16 type, a u8 length n and n plain payload bytes, framed
//                first with their CRC-16 and scrambled as a sender would, so that what the
//                fuzzer varies reaches the decoders behind the packet check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LUMCrc.h"
#include "LUMMessages.h"
#include "LUMPacket.h"

namespace {

void DecodeAll(lum::LUMPacket& p) {
    (void)lum::DecodeRequest(p);
    (void)lum::DecodeAnswer(p);
    (void)lum::DecodeQuery(p);
    (void)lum::DecodeQueryAnswer(p);
}

// The frames of the messages in `data` (see above), in one byte stream.
std::vector<std::uint8_t> Frames(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    while (size - pos >= 3) {
        const std::uint16_t type = static_cast<std::uint16_t>(data[pos] | data[pos + 1] << 8);
        std::size_t n = data[pos + 2];
        pos += 3;
        if (n > size - pos) n = size - pos;
        std::vector<std::uint8_t> payload(data + pos, data + pos + n);
        pos += n;
        const std::uint16_t crc = lum::Crc16(payload);
        lum::Scramble(payload);
        const std::uint8_t head[6] = {std::uint8_t(type), std::uint8_t(type >> 8), std::uint8_t(n),
                                      std::uint8_t(n >> 8), std::uint8_t(crc), std::uint8_t(crc >> 8)};
        out.insert(out.end(), head, head + 6);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> wire;
    if (data[0] & 0x80) {
        wire = Frames(data + 1, size - 1);
    } else {
        wire.assign(data + 1, data + size);
    }
    static lum::LUMPacket packet;
    if (packet.ReceiveDatagram(wire) == lum::LUMPacket::kComplete) DecodeAll(packet);

    const std::size_t piece = 1 + (data[0] & 0x3F);
    lum::LUMPacket stream;
    std::size_t pos = 0;
    while (pos < wire.size()) {
        auto space = stream.ReceiveSpace();
        std::size_t n = space.size() < piece ? space.size() : piece;
        if (n > wire.size() - pos) n = wire.size() - pos;
        std::memcpy(space.data(), wire.data() + pos, n);
        pos += n;
        if (stream.Received(n) == lum::LUMPacket::kComplete) DecodeAll(stream);
    }
    return 0;
}
