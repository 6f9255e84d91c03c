// The agent's packets on a socket: a stream connection with its output queue, and a datagram
// socket. Both wrap one LUMPacket, which builds and reads the packets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "LUMPacket.h"

namespace lum {

class LUMStream {
public:
    static constexpr std::size_t kInputBufferSize = 65536;

    LUMStream() = default;
    ~LUMStream() { Close(); }
    LUMStream(const LUMStream&) = delete;
    LUMStream& operator=(const LUMStream&) = delete;

    // Takes over a connected socket; the packet and the output queue start empty.
    void Attach(std::int32_t socket);
    bool IsOpen() const { return m_socket >= 0; }
    std::int32_t Socket() const { return m_socket; }
    LUMPacket& Packet() { return *m_pPacket; }

    enum : int { kSent = 0, kWouldBlock = 1, kQueueFull = -1, kSocketError = -2 };
    // Encodes the packet just built and sends it after what is still queued.
    int SendTcp();
    // Sends a frame encoded beforehand (by another LUMPacket) the same way.
    int SendFrame(std::span<const std::uint8_t> frame);
    // Takes the next packet from what is buffered, reading the socket at most once for it:
    // LUMPacket::kComplete, kNeedMore, kSocketError, or kMalformed (CRC mismatch, length over
    // the limit). The end of the peer's stream reads as kNeedMore and sets PeerClosed.
    int ReceiveTcp();
    bool PeerClosed() const { return m_fPeerClosed; }
    // Bytes already read from the socket that no packet has taken yet. A reader that has
    // handled a packet and finds none buffered waits for the socket instead of reading on.
    bool HasBuffered() const { return m_nInputPos < m_nInputEnd; }
    // Dotted text of the connection's local address; "0.0.0.0" when it cannot be had.
    std::string LocalAddress() const;

    void ShutdownAndClose();
    void Close();

private:
    int Flush();

    std::int32_t m_socket = -1;
    bool m_fPeerClosed = false;
    // Made afresh per connection, so no half-read packet of the last one is kept.
    std::unique_ptr<LUMPacket> m_pPacket = std::make_unique<LUMPacket>();
    std::array<std::uint8_t, kTcpQueueLimit> m_queue{};
    std::size_t m_nQueued = 0;
    std::array<std::uint8_t, kInputBufferSize> m_input{};
    std::size_t m_nInputPos = 0;
    std::size_t m_nInputEnd = 0;
};

class LUMDatagram {
public:
    LUMDatagram() = default;
    ~LUMDatagram() { Close(); }
    LUMDatagram(const LUMDatagram&) = delete;
    LUMDatagram& operator=(const LUMDatagram&) = delete;

    void Attach(std::int32_t socket) {
        Close();
        m_socket = socket;
    }
    bool IsOpen() const { return m_socket >= 0; }
    std::int32_t Socket() const { return m_socket; }
    LUMPacket& Packet() { return m_packet; }

    // Sends the packet just built as one datagram: 0, or -2 on a socket error.
    int SendTo(const std::string& address, std::uint16_t port);
    int SendTo(std::uint32_t address, std::uint16_t port);
    // One datagram: LUMPacket::kComplete with the sender's address (host order),
    // kBadSize, kMalformed, or kNeedMore when none waits.
    int ReceiveFrom(std::uint32_t& from);
    void Close();

private:
    std::int32_t m_socket = -1;
    LUMPacket m_packet;
    std::array<std::uint8_t, kHeaderSize + kMaxPayload + 1> m_datagram{};
};

}  // namespace lum
