#include "LUMSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plat/udp.h"

namespace lum {

void LUMStream::Attach(std::int32_t socket) {
    Close();
    m_socket = socket;
    m_fPeerClosed = false;
    m_nQueued = 0;
    m_nInputPos = m_nInputEnd = 0;
    m_pPacket = std::make_unique<LUMPacket>();
}

int LUMStream::Flush() {
    if (m_nQueued == 0) return kSent;
    const plat::IoResult r = plat::Send(m_socket, std::span<const std::uint8_t>(m_queue.data(), m_nQueued));
    if (r.status == plat::IoStatus::Done) {
        std::memmove(m_queue.data(), m_queue.data() + r.bytes, m_nQueued - r.bytes);
        m_nQueued -= r.bytes;
        return kSent;
    }
    if (r.status == plat::IoStatus::WouldBlock || r.error == ENOBUFS) return kWouldBlock;
    return kSocketError;
}

int LUMStream::SendTcp() { return SendFrame(m_pPacket->Encode()); }

int LUMStream::SendFrame(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return kQueueFull;  // a payload over the limit never goes out
    if (m_socket < 0) return kSocketError;
    if (m_nQueued + frame.size() > m_queue.size()) return kQueueFull;
    if (m_nQueued == 0) {
        // Nothing waits before it: straight from the frame, only what the socket did not take
        // is queued (a whole chunk is not copied first).
        const plat::IoResult r = plat::Send(m_socket, frame);
        if (r.status == plat::IoStatus::Done && r.bytes == frame.size()) return kSent;
        if (r.status != plat::IoStatus::Done && r.status != plat::IoStatus::WouldBlock && r.error != ENOBUFS)
            return kSocketError;
        const std::size_t sent = r.status == plat::IoStatus::Done ? r.bytes : 0;
        std::memcpy(m_queue.data(), frame.data() + sent, frame.size() - sent);
        m_nQueued = frame.size() - sent;
        return sent ? kSent : kWouldBlock;
    }
    std::memcpy(m_queue.data() + m_nQueued, frame.data(), frame.size());
    m_nQueued += frame.size();
    return Flush();
}

int LUMStream::ReceiveTcp() {
    if (m_socket < 0) return kSocketError;
    if (m_nQueued) Flush();
    // At most one read per call: on a socket that blocks, a peer that sends a packet a byte at
    // a time must not keep the caller in here (away from its time-outs and its stop) for as
    // long as it likes.
    bool read = false;
    for (;;) {
        // Whatever one read brought is taken packet by packet; a header and its payload do not
        // cost a read each.
        while (m_nInputPos < m_nInputEnd) {
            const std::span<std::uint8_t> space = m_pPacket->ReceiveSpace();
            const std::size_t n = std::min(space.size(), m_nInputEnd - m_nInputPos);
            std::memcpy(space.data(), m_input.data() + m_nInputPos, n);
            m_nInputPos += n;
            const int r = m_pPacket->Received(n);
            if (r != LUMPacket::kNeedMore) return r;
        }
        m_nInputPos = m_nInputEnd = 0;
        if (read) return LUMPacket::kNeedMore;
        read = true;
        const plat::IoResult r = plat::Receive(m_socket, std::span<std::uint8_t>(m_input.data(), m_input.size()));
        switch (r.status) {
        case plat::IoStatus::Done:
            m_nInputEnd = r.bytes;
            break;
        case plat::IoStatus::WouldBlock:
            return LUMPacket::kNeedMore;
        case plat::IoStatus::Closed:
            m_fPeerClosed = true;
            return LUMPacket::kNeedMore;
        default:
            return kSocketError;
        }
    }
}

std::string LUMStream::LocalAddress() const {
    plat::Ipv4Endpoint local;
    if (m_socket < 0 || !plat::LocalEndpoint(m_socket, local)) return "0.0.0.0";
    return plat::FormatIpv4(local.address);
}

void LUMStream::ShutdownAndClose() {
    if (m_socket >= 0) plat::Shutdown(m_socket);
    Close();
}

void LUMStream::Close() {
    if (m_socket >= 0) plat::CloseSocket(m_socket);
    m_socket = -1;
    m_nQueued = 0;
    m_nInputPos = m_nInputEnd = 0;
}

int LUMDatagram::SendTo(const std::string& address, std::uint16_t port) {
    const auto a = plat::ParseIpv4(address);
    if (!a) {
        m_packet.Encode();  // the build area is reset either way
        return -2;
    }
    return SendTo(*a, port);
}

int LUMDatagram::SendTo(std::uint32_t address, std::uint16_t port) {
    const std::span<const std::uint8_t> frame = m_packet.Encode();
    if (frame.empty() || m_socket < 0) return -2;
    const plat::IoResult r = plat::SendTo(m_socket, frame, plat::Ipv4Endpoint{address, port});
    return r.status == plat::IoStatus::Done ? 0 : -2;
}

int LUMDatagram::ReceiveFrom(std::uint32_t& from) {
    if (m_socket < 0) return LUMPacket::kNeedMore;
    plat::Ipv4Endpoint sender;
    const plat::IoResult r = plat::ReceiveFrom(m_socket, m_datagram, sender);
    if (r.status != plat::IoStatus::Done) return LUMPacket::kNeedMore;
    from = sender.address;
    // A datagram longer than the buffer was cut: its size cannot match its header.
    if (r.bytes > m_datagram.size()) return LUMPacket::kBadSize;
    return m_packet.ReceiveDatagram(std::span<const std::uint8_t>(m_datagram.data(), r.bytes));
}

void LUMDatagram::Close() {
    if (m_socket >= 0) plat::CloseSocket(m_socket);
    m_socket = -1;
}

}  // namespace lum
