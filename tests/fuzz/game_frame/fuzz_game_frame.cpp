// Frame decoder: arbitrary bytes in the game socket's receive buffer, taken frame by frame.
// Input: byte 0 picks the mode (bit 0) and whether the key is already fixed (bit 1, key = byte 0
// >> 4); the rest is what arrived from the server.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CPacketSocket.h"
#include "CReceivedPacketBase.h"

namespace {

class BufferedSocket : public CPacketSocket {
public:
    BufferedSocket() : CPacketSocket(4096, 256) {
        m_bConnected = 1;
        SetSequenceBases(0x5D, 0xA3, 0x2F);
        SetSequenceCounters(0, 0, 0x3B, 0x3B);
    }
    void Put(const std::uint8_t* p, std::size_t n) {
        n = n < m_receiveBuffer.GetCapacity() ? n : m_receiveBuffer.GetCapacity();
        std::memcpy(m_receiveBuffer.GetData(), p, n);
        m_nReceived = static_cast<std::uint32_t>(n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    BufferedSocket s;
    s.SetMode(data[0] & 1);
    if (data[0] & 2) s.SetKey(data[0] >> 4);
    s.Put(data + 1, size - 1);
    CReceivedPacketBase p;
    for (int i = 0; i < 64 && s.ReceivePacket(p) == kNetDone; ++i) {
        std::string str;
        p.ReadByte();
        p.ReadWord();
        p.ReadString(str);
        p.ReadDWord();
    }
    return 0;
}
