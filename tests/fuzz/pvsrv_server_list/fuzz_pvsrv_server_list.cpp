// The server list the messenger server hands out at login, on arbitrary bytes. Input: the
// writer's type-check value (4 bytes, big-endian as in the image header), then the plain ssi2
// body; both are wrapped in an image. Nothing may be read outside the input and
// the list can never hold more entries than the body has room for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CPVClient.h"
#include "SsiStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 60000) return 0;
    const std::uint8_t* typeCheck = data;
    data += 4;
    size -= 4;
    const std::size_t l = 12 + size;
    std::vector<std::uint8_t> image = {0x18, static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 8),
                                       static_cast<std::uint8_t>(l), 0, static_cast<std::uint8_t>(size >> 16),
                                       static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
                                       0, 0, 0, 0, typeCheck[0], typeCheck[1], typeCheck[2], typeCheck[3]};
    image.insert(image.end(), data, data + size);
    SsiReader reader(image.data(), image.size());
    std::vector<CPVClient::ServerEntry> list;
    CPVClient::ParseServerList(reader, list);
    // Every entry takes at least a dword, a string count and a word from the body.
    if (list.size() > size / 8 + 1) __builtin_trap();
    return 0;
}
