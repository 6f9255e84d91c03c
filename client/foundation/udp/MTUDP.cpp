/*
 * Moves payloads between a UDP socket and per-sender queues. TryRead takes datagrams off the
 * socket and ProcessIncomingData splits them into checked records, whose bodies go to the cHost of
 * the sending address and port; the main loop later collects payloads with GetUnreliableData.
 * Sending goes the other way: ReliableSendTo builds one record and needs a host made beforehand by
 * HostCreate. Both directions share the host map and the count of unrequested hosts, which has to
 * change with every insertion, promotion or removal of such a host.
 */
#include "client/foundation/udp/MTUDP.h"

#include <cerrno>
#include <cstring>
#include <span>

#include "Common/CException.h"
#include "Common/Crc32.h"
#include "Common/Utility.h"
#include "PacketField.h"
#include "plat/clock.h"
#include "plat/net.h"
#include "plat/udp.h"

namespace {

// Equals the size of a record whose length byte is 1, so p[0] and four check bytes can be read
// once this much remains.
constexpr std::uint32_t kMinRecordBytes = 5;  // the length byte and the check value

}  // namespace

MTUDPBase::MTUDPBase() : MTUDPBase("MTUDPBase") {}

MTUDPBase::MTUDPBase(const char* pszName) : m_pszName(pszName) {}

MTUDPBase::~MTUDPBase() {
    RemoveAllHosts();
    CloseSocket();
}

void MTUDPBase::EmptyHook() {}

// Payloads already queued can still be read afterwards, because the host map is left alone.
void MTUDPBase::Shutdown() {
    TraceInfo("MTUDPBase cleaning up.\n");
    CloseSocket();
}

// Resetting the handle makes a repeated call harmless: a failed OpenSocket, Shutdown and the
// destructor can all end up here for the same socket.
void MTUDPBase::CloseSocket() {
    if (m_hSocket != plat::kInvalidSocket) plat::CloseSocket(m_hSocket);
    m_hSocket = plat::kInvalidSocket;
}

void MTUDPBase::OpenSocket(std::uint32_t hWindow, std::uint32_t nMessage) {
    // (The socket layer needs no start-up here, so no temporary TCP socket is made first.)
    plat::SocketHandle s = plat::OpenUdpSocket();
    if (s == plat::kInvalidSocket) throw CSysException("MTUDP::StartListening()", static_cast<std::uint32_t>(errno));
    if (s == 0) {
        // The peer manager's time-out notices carry 0 where a socket notice carries the socket:
        // handle 0 (possible when standard input is closed) would be taken for a notice.
        const plat::SocketHandle other = plat::OpenUdpSocket();
        // Handle 0 is closed only after the second socket is open; closed earlier, the system
        // could hand out 0 again.
        plat::CloseSocket(s);
        s = other;
        if (s == plat::kInvalidSocket)
            throw CSysException("MTUDP::StartListening()", static_cast<std::uint32_t>(errno));
    }
    // Stored before the remaining steps so that CloseSocket can release it on each failure path
    // below.
    m_hSocket = s;
    std::uint32_t addresses[2];
    // The addresses themselves are discarded; the call only tests that the interfaces can be
    // listed. An empty list passes.
    if (!GetLocalAddresses(addresses)) {
        CloseSocket();
        throw CAppException("Cannot determine local address");
    }
    if (const int e = plat::Bind(s, plat::Ipv4Endpoint{0, 0})) {
        CloseSocket();
        throw CSysException("MTUDP::Startup()", static_cast<std::uint32_t>(e));
    }
    if (const int e = plat::AsyncSelect(s, hWindow, nMessage, plat::FD_READ)) {
        CloseSocket();
        throw CSysException("MTUDP::Startup()", static_cast<std::uint32_t>(e));
    }
    // The system picks the port during Bind, so it has to be read back. The address comes back as
    // 0 because the socket is bound to any address.
    plat::Ipv4Endpoint local;
    if (!plat::LocalEndpoint(s, local)) {
        // Fetched before CloseSocket, whose own system call could overwrite the last error.
        const int e = plat::LastNetError();
        CloseSocket();
        throw CSysException("MTUDP::Startup()", static_cast<std::uint32_t>(e));
    }
    m_nLocalAddress = local.address;
    m_nLocalPort = local.port;
    plat::SetSocketOption(s, plat::SocketOption::ReceiveBufferSize, kSocketReceiveBuffer);
}

bool MTUDPBase::GetLocalAddresses(std::uint32_t (&out)[2]) {
    out[0] = out[1] = 0;
    const auto list = plat::LocalIpv4Addresses();
    if (!list) return false;
    // With one address in the list, out[1] keeps the 0 set above; a third and later ones are
    // ignored.
    for (std::size_t i = 0; i < 2 && i < list->size(); ++i) out[i] = (*list)[i];
    return true;
}

void MTUDPBase::TryRead() {
    std::uint8_t buffer[kIoBufferSize];
    // Failed reads count as turns too, so a socket that keeps reporting errors cannot hold the
    // main thread here.
    for (int i = 0; i < kMaxReadsPerNotice; ++i) {
        plat::Ipv4Endpoint from;
        const plat::IoResult r = plat::ReceiveFrom(m_hSocket, buffer, from);
        if (r.status == plat::IoStatus::WouldBlock) return;
        if (r.status != plat::IoStatus::Done) {
            // A refused earlier send (an ICMP port-unreachable) is no fault of this socket.
            if (r.error == ECONNREFUSED || r.error == ECONNRESET) continue;
            if (plat::IsNotSocketError(r.error)) return;
            TraceError("MTUDP::TryRead() errorcode:%d", r.error);
            continue;
        }
        if (r.bytes == 0) return;
        if (r.bytes > sizeof buffer) {  // cut to the buffer: the system's message-size error
            TraceError("MTUDP::TryRead() errorcode:%d", EMSGSIZE);
            continue;
        }
        m_nReceivedBytes += static_cast<std::uint32_t>(r.bytes);
        ProcessIncomingData(buffer, static_cast<std::uint32_t>(r.bytes), from.address, from.port, plat::TickCount());
    }
}

// Requested hosts come from the owner, unrequested ones from incoming datagrams. The lock is
// entered again when ProcessIncomingData calls this, so it must allow the same thread in twice.
cHost* MTUDPBase::CreateHost(std::uint32_t nAddress, std::uint16_t nPort, bool bRequested) {
    if (nAddress == 0 || nPort == 0) return nullptr;
    CSafeLock guard(&m_lock);
    auto it = m_hosts.find(HostKey{nAddress, nPort});
    if (it != m_hosts.end()) {
        // A sender heard before its owner asked for it is promoted in place: its queue and
        // sequence state survive, and it no longer counts towards the limit.
        if (bRequested && !it->second->IsRequested()) {
            it->second->SetRequested();
            --m_nUnrequestedHosts;
        }
        return it->second.get();
    }
    // Only unknown senders are limited: with 32 of them waiting, a 33rd gets null and its datagram
    // is dropped, while HostCreate still succeeds.
    if (!bRequested && m_nUnrequestedHosts >= kMaxUnrequestedHosts) return nullptr;
    std::unique_ptr<cHost> host(new cHost);
    if (!host) return nullptr;
    host->SetAddress(nAddress, nPort);
    if (bRequested)
        host->SetRequested();
    else
        ++m_nUnrequestedHosts;
    // Stays valid after the move, since the map takes over the pointer and not the object.
    cHost* p = host.get();
    m_hosts.emplace(HostKey{nAddress, nPort}, std::move(host));
    return p;
}

cHost* MTUDPBase::HostCreate(std::uint32_t nAddress, std::uint16_t nPort) { return CreateHost(nAddress, nPort, true); }

cHost* MTUDPBase::FindHost(std::uint32_t nAddress, std::uint16_t nPort) {
    CSafeLock guard(&m_lock);
    auto it = m_hosts.find(HostKey{nAddress, nPort});
    return it == m_hosts.end() ? nullptr : it->second.get();
}

// Expects the lock to be held. The iterator may be dead on return, so callers must not use it or
// the host again.
void MTUDPBase::DropIfIdle(std::map<HostKey, std::unique_ptr<cHost>>::iterator it) {
    if (it->second->IsRequested() || !it->second->GetQueueIn().IsEmpty()) return;
    --m_nUnrequestedHosts;
    m_hosts.erase(it);
}

void MTUDPBase::HostDestroy(UdpEndpoint endpoint) {
    CSafeLock guard(&m_lock);
    auto it = m_hosts.find(HostKey{endpoint.nAddress, endpoint.nPort});
    if (it == m_hosts.end()) return;
    if (!it->second->IsRequested()) --m_nUnrequestedHosts;
    m_hosts.erase(it);
}

void MTUDPBase::RemoveAllHosts() {
    CSafeLock guard(&m_lock);
    m_hosts.clear();
    m_nUnrequestedHosts = 0;
}

void MTUDPBase::ProcessIncomingData(const std::uint8_t* pData, std::uint32_t nLength, std::uint32_t nAddress,
                                    std::uint16_t nPort, std::uint32_t nTime) {
    CSafeLock guard(&m_lock);
    cHost* host = FindHost(nAddress, nPort);
    if (!host) host = CreateHost(nAddress, nPort, false);
    if (!host) {
        TraceError("HostCreate failed for nonexistent host");
        return;
    }
    std::uint32_t nRemaining = nLength & 0xFFFF;
    const std::uint8_t* p = pData;
    // Records ahead of a bad one stay queued. After a bad one the start of the next is unknown, so
    // the rest of the datagram is given up.
    while (nRemaining > 0) {
        if (nRemaining < kMinRecordBytes) {
            TraceError("%s::ProcessIncomingData - datagram length is less than len(sizeof(BYTE)) + FCS(sizeof(DWORD))",
                       m_pszName);
            break;
        }
        const std::uint32_t nBody = p[0];
        // For a 10-byte payload the length byte is 15: the record takes 19 bytes, and the host
        // gets 14, the sequence number and the payload.
        const std::uint32_t nRecord = nBody + 4;
        if (nRecord > nRemaining) {
            TraceError("%s::ProcessIncomingData - datagram length is less than (total len) + (FCS size)", m_pszName);
            break;
        }
        if (Crc32(0, p, nRecord) != 0) {
            TraceError("%s::ProcessIncomingData - crc check failed!, discard remaining", m_pszName);
            break;
        }
        // A length byte of 0 makes the body length wrap; cHost drops bodies too short for a sequence.
        if (nBody > 0) host->ProcessIncomingData(p + 1, static_cast<std::uint16_t>(nBody - 1), nTime);
        p += nRecord;
        nRemaining -= nRecord;
    }
    // A new sender whose datagram queued nothing loses its host again at once.
    const auto it = m_hosts.find(HostKey{nAddress, nPort});
    if (it != m_hosts.end()) DropIfIdle(it);
}

// Each call starts at the lowest address, so later hosts wait until the earlier queues are empty.
std::uint16_t MTUDPBase::GetUnreliableData(void* pBuffer, std::uint16_t nSize, UdpEndpoint* pFrom) {
    if (!pBuffer || !pFrom) {
        TraceError("%s::GetUnreliableData() - Invalid parameters.", m_pszName);
        return 0;
    }
    if (nSize == 0) return 0;
    CSafeLock guard(&m_lock);
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
        const std::uint16_t n = it->second->GetQueueIn().GetPacket(static_cast<std::uint8_t*>(pBuffer), nSize);
        if (n == 0) continue;
        pFrom->nAddress = it->second->GetAddress();
        pFrom->nPort = it->second->GetPort();
        // Must follow the copying of address and port: reading the last payload of an unrequested
        // host destroys it.
        DropIfIdle(it);
        return n;
    }
    return 0;
}

// The host is checked before the length, so overlong data for an unknown endpoint gives
// kSendNoHost.
std::int32_t MTUDPBase::ReliableSendTo(const void* pData, std::uint16_t nLength, UdpEndpoint to) {
    CSafeLock guard(&m_lock);
    auto it = m_hosts.find(HostKey{to.nAddress, to.nPort});
    if (it == m_hosts.end()) {
        TraceError("MTUDPBase::ReliableSendTo - Invalid parameters.");
        SimpleFileOut("MTUDPBase::ReliableSendTo - Invalid parameters.");
        return kSendNoHost;
    }
    if (nLength > kMaxPayload) {
        TraceError("Request to send too long udp packet");
        SimpleFileOut("Request to send too long udp packet");
        return kSendTooLong;
    }
    cHost& host = *it->second;
    std::uint8_t record[kMaxRecord] = {};
    // At the 250-byte limit this is 255, the most the length byte can hold, and the whole record
    // is 259 bytes.
    const std::uint32_t nBody = nLength + 5u;
    record[0] = static_cast<std::uint8_t>(nBody);
    const std::uint32_t nSequence = host.GetQueueOut().Next();
    for (int i = 0; i < 4; ++i) record[1 + i] = static_cast<std::uint8_t>(nSequence >> (8 * i));
    if (nLength) std::memcpy(record + 5, pData, nLength);
    PokeDWord(record + nBody, Crc32(0, record, nBody));
    const std::uint32_t nTotal = nBody + 4;
    m_nSentBytes += nTotal;
    const plat::IoResult r = plat::SendTo(m_hSocket, std::span<const std::uint8_t>(record, nTotal),
                                          plat::Ipv4Endpoint{host.GetAddress(), host.GetPort()});
    // Advances whatever the send result, so a lost record leaves a gap and its number is not used
    // twice.
    host.GetQueueOut().Advance();
    if (r.status == plat::IoStatus::WouldBlock) return kSendFailed;  // dropped, as the system drops it
    if (r.status != plat::IoStatus::Done) {
        TraceError("MTUDPBase::ResenData() errcode:%d", r.error);
        SimpleFileOut("MTUDPBase::ResenData() errcode:%d", r.error);
        return kSendFailed;
    }
    if (r.bytes < nTotal) {
        TraceError("MTUDPBase::ResendData() - Sent %d of %d bytes.", static_cast<int>(r.bytes), static_cast<int>(nTotal));
        SimpleFileOut("MTUDPBase::ResendData() - Sent %d of %d bytes.", static_cast<int>(r.bytes),
                      static_cast<int>(nTotal));
        return kSendFailed;
    }
    return kSendHanded;
}

MTUDPPeer::~MTUDPPeer() { RemoveAllHosts(); }

void MTUDPPeer::Startup(std::uint32_t hWindow, std::uint32_t nMessage) { OpenSocket(hWindow, nMessage); }

MTUDP::MTUDP() : MTUDPBase("MTUDP") {}

MTUDP::~MTUDP() { RemoveAllHosts(); }

void MTUDP::Startup(std::uint32_t hMainWindow) { OpenSocket(hMainWindow, kMsgUdpSocket); }

void MTUDP::Shutdown() {
    TraceInfo("MTUDP cleaning up.\n");
    CloseSocket();
}
