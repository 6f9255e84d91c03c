// Frame decoder: bytes in the game socket's receive buffer, taken frame by frame.
// Input: byte 0 picks the mode (bit 0), whether the key is already fixed (bit 1; the key is
// byte 0 >> 4) and what the rest is (bit 2):
//   bit 2 clear: the raw bytes that arrived from the server;
//   bit 2 set:   payloads, each a length byte and that many bytes, which a socket with the
//                server's sequence parameters frames first (sequence byte, length, CRC-32 over
//                the fuzzed payload), so that what the fuzzer varies reaches the decoder and the
//                packet reader behind the frame check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CPacketSocket.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "CSmartStream.h"

namespace {

class BufferedSocket : public CPacketSocket {
public:
    // The client's side, or (server) the other end with the sequence bases swapped.
    explicit BufferedSocket(bool server = false) : CPacketSocket(4096, server ? 8192 : 256) {
        m_bConnected = 1;
        if (server) SetSequenceBases(0xA3, 0x5D, 0x2F);
        else SetSequenceBases(0x5D, 0xA3, 0x2F);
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
    const std::uint32_t mode = data[0] & 1;
    const std::uint32_t key = data[0] >> 4;
    BufferedSocket s;
    s.SetMode(mode);
    if (data[0] & 2) s.SetKey(key);
    if (data[0] & 4) {
        BufferedSocket server(true);
        server.SetMode(mode);
        server.SetKey(key);
        std::size_t pos = 1;
        while (pos < size) {
            const std::size_t n = data[pos++];
            if (n == 0 || n > size - pos) break;
            CSendPacketBase packet(data[pos], 0);  // mode 0 writes the bytes as they are
            packet.AddBytes(data + pos + 1, static_cast<std::uint32_t>(n - 1));
            pos += n;
            if (server.QueuePacket(packet) != kNetDone) break;
        }
        s.Put(server.GetQueuedBytes(), server.GetQueuedCount());
    } else {
        s.Put(data + 1, size - 1);
    }
    CReceivedPacketBase p;
    for (int i = 0; i < 64 && s.ReceivePacket(p) == kNetDone; ++i) {
        std::string str;
        CISmartStream stream;
        p.ReadByte();
        p.ReadWord();
        p.ReadString(str);
        p.ReadDWord();
        p.ReadStream(stream);
        p.ReadStringAt(1, str);
    }
    return 0;
}
