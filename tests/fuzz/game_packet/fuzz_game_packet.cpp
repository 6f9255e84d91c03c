// Packet reader: arbitrary payloads read with every field kind, at every offset and by cursor.
// Input: byte 0 picks the mode (bit 0) and the order of the cursor reads; the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CReceivedPacketBase.h"
#include "CSmartStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 70000) return 0;
    CReceivedPacketBase p;
    p.SetMode(data[0] & 1);
    p.SetData(data + 1, static_cast<std::uint32_t>(size - 1));
    std::uint8_t scratch[64];
    std::string str;
    for (std::uint32_t at = 0; at <= p.GetLength() + 4 && at < 512; ++at) {
        p.ReadByteAt(at);
        p.ReadWordAt(at);
        p.ReadDWordAt(at);
        p.ReadBytesAt(at, scratch, at % sizeof scratch);
        p.ReadStringAt(at, str);
        CISmartStream s;
        p.ReadStreamAt(at, s);
    }
    std::uint32_t order = data[0] >> 1;
    for (int i = 0; i < 256 && p.GetPosition() < p.GetLength(); ++i, order = order * 5 + 1) {
        const std::uint32_t before = p.GetPosition();
        switch (order % 6) {
            case 0: p.ReadByte(); break;
            case 1: p.ReadWord(); break;
            case 2: p.ReadDWord(); break;
            case 3: p.ReadString(str); break;
            case 4: p.ReadBytes(scratch, order % 17); break;
            case 5: { CISmartStream s; p.ReadStream(s); break; }
        }
        if (p.GetPosition() == before) p.ReadByte();  // step over what did not read
    }
    return 0;
}
