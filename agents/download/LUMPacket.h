// The download agent's one packet format, used with the file server and with other agents,
// over TCP and UDP alike:
//
//   offset 0  u16 type            (little-endian, as every number of the format)
//   offset 2  u16 payload length  (at most 16384)
//   offset 4  u16 CRC-16/XMODEM of the payload before scrambling
//   offset 6  payload, scrambled
//
// LUMPacket holds the fixed build and receive areas and knows nothing of sockets: a transport
// asks it where the next received bytes go (ReceiveSpace/Received) or hands it one datagram,
// and sends the frame that Encode returns. Nothing is allocated per packet.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lum {

inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kMaxPayload = 16384;
// A TCP sender keeps at most this many bytes of frames the socket has not taken yet.
inline constexpr std::size_t kTcpQueueLimit = 16383;

// Same operation both ways: XOR with a key that depends on the length and the position only.
void Scramble(std::span<std::uint8_t> payload);

// Rejected input, counted per packet object (read from other threads for diagnostics).
struct LUMPacketStats {
    std::atomic<std::uint32_t> nBadLength{0};    // header length over the limit, datagram size mismatch
    std::atomic<std::uint32_t> nBadCrc{0};
    std::atomic<std::uint32_t> nUnknownType{0};
    std::atomic<std::uint32_t> nShortPayload{0};  // fields missing, unterminated string, blob past the end
};

class LUMPacket {
public:
    enum : int {
        kComplete = 0,
        kNeedMore = 1,
        kBadSize = -1,   // datagram of the wrong size
        kMalformed = -2  // CRC mismatch or a length over the limit
    };

    LUMPacket();

    // ---- building ----
    void Reset();
    void SetType(std::uint16_t type);
    // Each returns false, and marks the packet so that Encode refuses it, when the field would
    // take the payload over kMaxPayload.
    bool AddU8(std::uint8_t value);
    bool AddU32(std::uint32_t value);
    bool AddString(std::string_view text);  // the characters and one zero byte
    bool AddBlob(std::span<const std::uint8_t> data);  // u32 count and the bytes
    std::size_t BuiltLength() const { return m_nBuildLength; }
    // Fills the header, scrambles the payload and returns the whole frame (valid until the next
    // build call); empty when the payload overflowed. The build area is reset either way.
    std::span<const std::uint8_t> Encode();

    // ---- receiving ----
    // Stream: the bytes still missing of the header or of the payload, read no further ahead.
    std::span<std::uint8_t> ReceiveSpace();
    // Stream: n bytes were written into ReceiveSpace(). kComplete leaves the plain payload
    // ready to read and the next call starts a new packet; kMalformed drops the packet.
    int Received(std::size_t n);
    // One datagram carries exactly one packet.
    int ReceiveDatagram(std::span<const std::uint8_t> datagram);

    // ---- reading the received packet ----
    std::uint16_t Type() const { return m_nType; }
    std::span<const std::uint8_t> Payload() const;
    void Rewind() { m_nCursor = 0; m_fOverrun = false; }
    // Past the end a number reads as 0 and sets Overrun() (a number cut short reads as 0 too).
    // A string without its terminator, or a blob whose count runs past the payload, reads as
    // nothing and returns false; a blob whose count is missing reads as an empty blob.
    std::uint8_t ReadU8();
    std::uint32_t ReadU32();
    bool ReadString(std::string_view& out);
    bool ReadBlob(std::span<const std::uint8_t>& out);  // a view into the receive area
    bool Overrun() const { return m_fOverrun; }
    std::size_t Remaining() const { return m_nLength - m_nCursor; }

    LUMPacketStats& Stats() { return m_stats; }

private:
    bool Reserve(std::size_t n);
    int FinishReceived();

    std::array<std::uint8_t, kHeaderSize + kMaxPayload> m_build{};
    std::size_t m_nBuildLength = 0;
    std::uint16_t m_nBuildType = 0;
    bool m_fBuildOverflow = false;

    std::array<std::uint8_t, kHeaderSize + kMaxPayload> m_receive{};
    std::size_t m_nReceived = 0;   // bytes of the packet in progress
    std::uint16_t m_nType = 0;
    std::size_t m_nLength = 0;     // payload length of the last whole packet
    std::size_t m_nCursor = 0;
    bool m_fOverrun = false;

    LUMPacketStats m_stats;
};

}  // namespace lum
