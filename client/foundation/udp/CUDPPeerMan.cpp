/*
 * Keeps UDP links to the other players and the game server over one shared socket.
 * SetPeerEndpoints gives a link its candidate endpoints and starts probing; ReadPacket finds the
 * link by the slot byte of a datagram, and OnReceive settles on the endpoint that was heard. Tick
 * watches for silence and posts up to two notices to the window given to Startup.
 * CUDPPeerMan::OnSocketMessage receives them beside the socket's own messages and turns them into
 * packets. Links move from kIdle through kEndpointsSet and kProbing to kLinked, and Reset takes
 * them back.
 */
#include "client/foundation/udp/CUDPPeerMan.h"

#include <cstring>

#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "Common/Utility.h"
#include "PacketField.h"
#include "plat/clock.h"
#include "plat/msg.h"

namespace {

constexpr std::uint16_t kPrefix = 2;          // kind and slot in front of a data message
constexpr std::uint16_t kRelayPrefix = 8;     // two u32 relay words
constexpr std::uint32_t kMessageBuffer = 256;

bool IsSameAddressAndPort(const UdpEndpoint& a, const UdpEndpoint& b) { return IsSameHost(a, b); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Links

CUDPPeer::CUDPPeer() {
    // Set before Init, because Reset reads the state to decide whether there are hosts to destroy.
    // With kIdle it never looks at the socket pointer.
    m_nState = kIdle;
    m_bRelayed = 0;
    Init();
}

CUDPPeer::~CUDPPeer() { Reset(); }

void CUDPPeer::Init() { Reset(); }

// Destroys the hosts of all candidates and returns the link to kIdle, the only state in which
// SetCandidates takes new endpoints. Owner, slot, socket and relay settings are kept, so the link
// can be used again.
void CUDPPeer::Reset() {
    for (UdpEndpoint& c : m_candidates) {
        if (m_nState != kIdle && m_pSocket && !IsNullEndpoint(c)) m_pSocket->HostDestroy(c);
        c = UdpEndpoint{0, 0, 0};
    }
    m_chosen.nAddress = kNullEndpoint.nAddress;
    m_chosen.nPort = kNullEndpoint.nPort;
    m_nState = kIdle;
    m_nLastReceive = m_nLastTick = m_nLastSend = 0;
    m_bFirstNoticeSent = m_bSecondNoticeSent = 0;
    m_bRelayed = 0;
}

void CUDPPeer::Tick() {}

// pEndpoints must hold kCandidates entries. An empty first entry rejects the whole set, while
// later entries may be empty and are skipped when sending. Clearing m_chosen makes Send address
// all candidates until one has answered.
void CUDPPeer::SetCandidates(const UdpEndpoint* pEndpoints) {
    if (m_nState != kIdle || !pEndpoints || IsNullEndpoint(pEndpoints[0])) return;
    for (int i = 0; i < kCandidates; ++i) m_candidates[i] = pEndpoints[i];
    m_chosen.nAddress = kNullEndpoint.nAddress;
    m_chosen.nPort = kNullEndpoint.nPort;
    m_nState = kEndpointsSet;
}

// Fixes the endpoint without probing: m_chosen is filled at once, so sends go straight to it.
// Unlike SetCandidates, this replaces the endpoint in any state.
void CUDPPeer::SetEndpoint(UdpEndpoint endpoint) {
    m_candidates[0].nAddress = m_chosen.nAddress = endpoint.nAddress;
    m_candidates[0].nPort = m_chosen.nPort = endpoint.nPort;
    m_nState = kEndpointsSet;
    m_bRelayed = 0;
    m_nLastTick = 0;
}

void CUDPPeer::SetRelay(std::uint32_t nRelayAddress, std::uint16_t nRelayPort, std::uint32_t nWord1,
                        std::uint32_t nWord2) {
    m_relay.nAddress = nRelayAddress;
    m_relay.nPort = nRelayPort;
    m_nRelayWord1 = nWord1;
    m_nRelayWord2 = nWord2;
}

void CUDPPeer::StartProbing() {
    if (m_nState != kEndpointsSet) return;
    m_nState = kProbing;
    // Silence is counted from the start of probing; a zero left by Reset would look like a very
    // long silence on the first tick.
    m_nLastReceive = m_nLastSend = plat::TickCount();
    m_bFirstNoticeSent = 0;
}

void CUDPPeer::MarkFirstNoticeSent(std::uint32_t nNow) {
    m_bFirstNoticeSent = 1;
    m_nLastReceive = nNow;
}

// Returns 1 when the datagram belongs to this link. A probing link compares addresses only and
// adopts the sender's port; a linked one then insists on the chosen endpoint.
int CUDPPeer::OnReceive(const UdpEndpoint& from) {
    const std::uint32_t now = plat::TickCount();
    if (m_nState == kProbing) {
        UdpEndpoint* match = nullptr;
        for (UdpEndpoint& c : m_candidates) {
            if (!IsNullEndpoint(c) && c.nAddress == from.nAddress) {
                match = &c;
                break;
            }
        }
        if (!match) return 0;
        if (match->nPort != from.nPort) {
            // A translated port: the peer is heard from another port than the server saw.
            if (m_pSocket) m_pSocket->HostDestroy(*match);
            // With a candidate on port 4000 heard from port 51000, the candidate becomes port
            // 51000. Reset destroys hosts by candidate, so this also lets it find the host created
            // below.
            match->nPort = from.nPort;
        }
        // The sender's host may have been made by its datagram only: keep it for the link, or
        // no record could be sent back to the chosen endpoint.
        if (m_pSocket) m_pSocket->HostCreate(from.nAddress, from.nPort);
        m_chosen.nAddress = from.nAddress;
        m_chosen.nPort = from.nPort;
        m_nState = kLinked;
        m_nLastReceive = now;
        return 1;
    }
    if (m_nState == kLinked) {
        if (!IsSameAddressAndPort(from, m_chosen)) return 0;
        m_nLastReceive = now;
        return 1;
    }
    return 0;
}

void CUDPPeer::Send(const void* pData, std::uint16_t nLength, std::uint32_t /*nFlag*/) {
    const std::uint32_t now = plat::TickCount();
    if (!m_pSocket) return;
    // The relay copy goes out in addition to the direct send below, not in place of it. The length
    // test leaves room for the two words: 20 bytes of data make a 28-byte record.
    if (m_bRelayed && nLength <= MTUDPBase::kMaxPayload - kRelayPrefix) {
        // Nothing sets a relay endpoint today; the relay record is the two words, then the data.
        std::uint8_t relayed[kMessageBuffer];
        PokeDWord(relayed, m_nRelayWord1);
        PokeDWord(relayed + 4, m_nRelayWord2);
        if (nLength) std::memcpy(relayed + kRelayPrefix, pData, nLength);
        m_pSocket->ReliableSendTo(relayed, static_cast<std::uint16_t>(nLength + kRelayPrefix), m_relay);
    }
    if (!IsNullEndpoint(m_chosen)) {
        m_pSocket->ReliableSendTo(pData, nLength, m_chosen);
    } else {
        for (const UdpEndpoint& c : m_candidates)
            if (!IsNullEndpoint(c)) m_pSocket->ReliableSendTo(pData, nLength, c);
    }
    // Any send counts as a sign of life, so a link that carries data regularly sends no extra
    // hellos.
    m_nLastSend = now;
}

void CUDPPeer::SendHelloAlt() {}
void CUDPPeer::SendHello() {}

void CUDPPeer::SendNotice(std::uint32_t nValue) {
    if (!m_pOwner || m_pOwner->GetNoticeWindow() == 0) return;
    plat::SendMessage(m_pOwner->GetNoticeWindow(), m_pOwner->GetNoticeMessage(), 0, static_cast<plat::LParam>(nValue));
}

void CUDPPeerClient::Tick() {
    const std::uint32_t now = plat::TickCount();
    // Unsigned subtraction stays right when the tick counter wraps: now 5 and last 0xFFFFFFFB give
    // 10. The same holds for the silence and hello tests below.
    if (now - m_nLastTick <= kTickGate) return;
    m_nLastTick = now;
    const std::uint32_t nSlot = m_nSlot & 0xFF;
    auto silence = [&](std::uint32_t nLimit) {
        if (now - m_nLastReceive <= nLimit) return false;
        if (!m_bFirstNoticeSent) {
            SendNotice(nSlot);
            // Restarting the silence clock gives the link another full limit before the second
            // notice. Each flag stays set when the peer is heard again, so a notice is not
            // repeated for every silence.
            m_nLastReceive = now;
            m_bFirstNoticeSent = 1;
        } else if (!m_bSecondNoticeSent) {
            SendNotice(nSlot + kSecondNotice);
            m_bSecondNoticeSent = 1;
        } else {
            return false;  // both notices sent: nothing more, the link goes on as before
        }
        return true;
    };
    if (m_nState == kProbing) {
        silence(kProbeSilence);
    } else if (m_nState == kLinked) {
        // A tick that sent a notice sends no hello. Once both notices are out, silence returns
        // false and hellos go on at their interval.
        if (!silence(kLinkSilence) && now - m_nLastSend > kHelloInterval) SendHello();
    }
}

// Goes through Send, so a link without a chosen endpoint says hello to all its candidates.
void CUDPPeerClient::SendHelloBytes(std::uint8_t nSecond) {
    const std::uint8_t hello[3] = {kUdpHello, nSecond, static_cast<std::uint8_t>(m_nSlot)};
    Send(hello, sizeof hello, 0);
}

// The receiver reads the second byte as the sender's slot to find the link the hello belongs to,
// so it carries the own slot (a fixed 1 there would be taken as slot 1's hello by every peer).
void CUDPPeerClient::SendHello() {
    SendHelloBytes(static_cast<std::uint8_t>(m_pOwner ? m_pOwner->GetOwnSlot() : 0));
}

void CUDPPeerClient::SendHelloAlt() { SendHelloBytes(0); }

void CUDPPeerServer::Send(const void* pData, std::uint16_t nLength, std::uint32_t /*nFlag*/) {
    const std::uint32_t now = plat::TickCount();
    if (m_pSocket) m_pSocket->ReliableSendTo(pData, nLength, m_chosen);
    m_nLastSend = now;
}

// ---------------------------------------------------------------------------------------------
// Packet 84

bool ReadPeerAddressPacket(CReceivedPacketBase& packet, PeerAddressList& out) {
    out = PeerAddressList{};
    auto readEndpoints = [&](int nSlot) {
        for (UdpEndpoint& e : out.endpoints[nSlot]) {
            e.nAddress = packet.ReadDWord();
            e.nPort = packet.ReadWord();
            e.nSlot = 0;
        }
    };
    packet.SetPosition(1);  // the fields follow the type byte
    const std::uint8_t nMode = packet.ReadByte();
    if (nMode == 0) {
        const std::uint8_t nSlot = packet.ReadByte();
        if (nSlot >= PeerAddressList::kSlots) {
            TraceError("peer address packet: slot %u out of range", nSlot);
            return false;
        }
        out.bPresent[nSlot] = true;
        readEndpoints(nSlot);
        return true;
    }
    if (nMode == 1) {
        for (int s = 0; s < PeerAddressList::kSlots; ++s) {
            if (packet.ReadByte() == 0) continue;
            out.bPresent[s] = true;
            readEndpoints(s);
        }
        return true;
    }
    TraceError("peer address packet: unknown mode %u", nMode);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Manager

CUDPPeerManBase::CUDPPeerManBase() {
    for (int i = 0; i < kPlayerLinks; ++i) {
        m_links[i].SetOwner(this);
        m_links[i].SetSlot(static_cast<std::uint32_t>(i));
        m_links[i].SetSocket(&m_socket);
    }
    m_server.SetOwner(this);
    m_server.SetSocket(&m_socket);
}

CUDPPeerManBase::~CUDPPeerManBase() { Shutdown(); }

int CUDPPeerManBase::Startup(std::uint32_t hWindow, std::uint32_t nMessage) {
    m_socket.Startup(hWindow, nMessage);
    m_relay = kNullEndpoint;
    // Notices use the same window and message as the socket. They are told apart by wParam, which
    // is the socket handle for socket traffic and 0 for a notice.
    m_hNoticeWindow = hWindow;
    m_nNoticeMessage = nMessage;
    return 1;
}

void CUDPPeerManBase::Shutdown() {
    m_socket.RemoveAllHosts();
    if (m_socket.GetSocket() >= 0) m_socket.Shutdown();
}

void CUDPPeerManBase::Tick() {
    for (CUDPPeerClient& link : m_links) link.Tick();
    m_server.Tick();
}

void CUDPPeerManBase::OnSocketMessage(std::uintptr_t wParam, std::intptr_t /*lParam*/) {
    if (m_socket.GetSocket() >= 0 && wParam == static_cast<std::uintptr_t>(m_socket.GetSocket())) m_socket.TryRead();
}

// Returns the payload length with the prefix removed, or 0. Zero also covers datagrams consumed
// here, such as hellos and acknowledgements, so it does not prove that the socket is empty. A data
// message of 12 bytes for slot 3 returns 10 and sets pFrom->nSlot to 3.
std::uint16_t CUDPPeerManBase::ReadPacket(void* pBuffer, std::uint16_t nSize, UdpEndpoint* pFrom) {
    const std::uint16_t n = m_socket.GetUnreliableData(pBuffer, nSize, pFrom);
    if (n == 0) return 0;
    auto* p = static_cast<std::uint8_t*>(pBuffer);
    const std::uint8_t nKind = p[0];
    // Handled before the length test, because this kind needs no slot byte.
    if (nKind == kUdpServerAck) {
        // Only the server endpoint's word counts: the flag goes to the game server in packet 150.
        if (m_server.GetState() != CUDPPeer::kIdle && IsSameHost(*pFrom, m_server.GetChosenEndpoint()))
            SetServerAcknowledged();
        return 0;
    }
    if (nKind != kUdpHello && nKind != kUdpData) return 0;
    if (n < kPrefix) return 0;  // no slot byte (a one-byte payload would make n - 2 wrap)
    const std::uint8_t nSlot = p[1];
    if (nSlot > kServerLinkSlot) return 0;
    pFrom->nSlot = nSlot;
    CUDPPeer& link = nSlot == kServerLinkSlot ? static_cast<CUDPPeer&>(m_server) : m_links[nSlot];
    // Called for hellos too, since a hello must be able to link a probing peer and refresh its
    // silence clock. Data from an endpoint the link refuses is dropped.
    const int bAccepted = link.OnReceive(*pFrom);
    if (nKind == kUdpHello || !bAccepted) return 0;
    // Source and target overlap, which memcpy does not allow.
    std::memmove(p, p + kPrefix, n - kPrefix);
    return static_cast<std::uint16_t>(n - kPrefix);
}

void CUDPPeerManBase::SetServerAcknowledged() { m_bServerAcknowledged = 1; }

void CUDPPeerManBase::SendToServer(const void* pData, std::uint16_t nLength) { m_server.Send(pData, nLength, 0); }

void CUDPPeerManBase::SendData(CUDPPeer& link, const void* pData, std::uint16_t nLength) {
    if (nLength > kMaxPeerMessage) {
        TraceError("Request to send too long udp packet");
        return;
    }
    std::uint8_t message[kMessageBuffer];
    message[0] = kUdpData;
    // The sender's own slot, not the target's: the receiver uses it to pick its link for this
    // player.
    message[1] = static_cast<std::uint8_t>(m_nOwnSlot);
    if (nLength) std::memcpy(message + kPrefix, pData, nLength);
    link.Send(message, static_cast<std::uint16_t>(nLength + kPrefix), 0);
}

// A slot that shares an earlier slot's endpoint normally has an idle link of its own, so that
// endpoint gets one copy.
void CUDPPeerManBase::SendToAllPeers(const void* pData, std::uint16_t nLength) {
    for (CUDPPeerClient& link : m_links)
        if (link.GetState() != CUDPPeer::kIdle) SendData(link, pData, nLength);
}

void CUDPPeerManBase::SendToPeer(std::uint32_t nSlot, const void* pData, std::uint16_t nLength) {
    if (nSlot >= kPlayerLinks) return;
    if (m_links[nSlot].GetState() != CUDPPeer::kIdle) SendData(m_links[nSlot], pData, nLength);
}

void CUDPPeerManBase::ConnectServer(std::uint32_t nAddress, std::uint16_t nPort) {
    m_server.SetEndpoint(UdpEndpoint{nAddress, nPort, kServerLinkSlot});
    m_server.SetSocket(&m_socket);
    m_socket.HostCreate(nAddress, nPort);
}

void CUDPPeerManBase::SetPeerEndpoints(std::uint32_t nSlot, const UdpEndpoint* pEndpoints, std::uint32_t nWord1,
                                       std::uint32_t nWord2) {
    if (nSlot >= kPlayerLinks || !pEndpoints) return;
    // Slots with the same first endpoint share one link. If slot 4 repeats the endpoint of slot 1,
    // which uses link 1, m_anLinkOfSlot[4] becomes 1 and link 4 is not set up.
    for (std::uint32_t i = 0; i < nSlot; ++i) {
        if (IsSameHost(m_links[i].GetCandidate(0), pEndpoints[0])) {
            if (m_links[i].GetState() != CUDPPeer::kIdle) m_anLinkOfSlot[nSlot] = m_anLinkOfSlot[i];
            return;
        }
    }
    CUDPPeerClient& link = m_links[nSlot];
    // Read before SetCandidates, which changes the state on success.
    const bool bWasIdle = link.GetState() == CUDPPeer::kIdle;
    link.SetCandidates(pEndpoints);
    link.SetRelay(m_relay.nAddress, m_relay.nPort, nWord1, nWord2);
    link.SetSlot(nSlot);
    link.SetSocket(&m_socket);
    // Hosts only for endpoints the link took: a link that had endpoints already ignores the new
    // ones, and their hosts would outlive every reset.
    if (bWasIdle && link.GetState() == CUDPPeer::kEndpointsSet) {
        for (int i = 0; i < CUDPPeer::kCandidates; ++i)
            if (!IsNullEndpoint(pEndpoints[i])) m_socket.HostCreate(pEndpoints[i].nAddress, pEndpoints[i].nPort);
    }
    // Acts only in kEndpointsSet, so a link already probing or linked keeps its progress.
    link.StartProbing();
    if (link.GetState() != CUDPPeer::kIdle) m_anLinkOfSlot[nSlot] = static_cast<std::int32_t>(nSlot);
}

void CUDPPeerManBase::SetPeerRelayed(std::uint32_t nSlot) {
    if (nSlot >= kPlayerLinks) return;
    if (m_relay.nAddress != 0) m_links[nSlot].SetRelayFlag(1);
    // Restarts the silence clock, so the second notice is measured from this moment.
    m_links[nSlot].MarkFirstNoticeSent(plat::TickCount());
}

void CUDPPeerManBase::ResetPeer(std::uint32_t nSlot) {
    if (nSlot >= kPlayerLinks) return;
    m_links[nSlot].Reset();
    // Clears every slot that used this link: if slots 1 and 4 both map to link 1, resetting slot 1
    // sets both to -1.
    for (std::int32_t& link : m_anLinkOfSlot)
        if (link == static_cast<std::int32_t>(nSlot)) link = -1;
}

void CUDPPeerManBase::ResetAllPeers() {
    for (CUDPPeerClient& link : m_links) link.Reset();
    for (std::int32_t& link : m_anLinkOfSlot) link = -1;
    m_server.Reset();
    m_bServerAcknowledged = 0;
}

bool CUDPPeerManBase::GetLocalAddresses(std::uint32_t (&out)[2]) { return MTUDPBase::GetLocalAddresses(out); }

void CUDPPeerManBase::MakeRegistration(std::uint8_t (&out)[kRegistrationSize], std::uint32_t nUserSerial,
                                       std::uint16_t nRoomIndex, std::uint32_t nRoomKey,
                                       const std::uint32_t (&addresses)[2], std::uint16_t nPort) {
    // Writes 23 bytes: kind at 0, user serial at 1, room index at 5, room key at 7, then address
    // and port pairs at 11 and 17. An empty address gets port 0.
    out[0] = kUdpRegistration;
    PokeDWord(out + 1, nUserSerial);
    PokeWord(out + 5, nRoomIndex);
    PokeDWord(out + 7, nRoomKey);
    for (int i = 0; i < 2; ++i) {
        PokeDWord(out + 11 + 6 * i, addresses[i]);
        PokeWord(out + 15 + 6 * i, addresses[i] ? nPort : 0);
    }
}

CUDPPeerMan::CUDPPeerMan() = default;

CUDPPeerMan::~CUDPPeerMan() = default;

void CUDPPeerMan::OnSocketMessage(std::uintptr_t wParam, std::intptr_t lParam) {
    if (m_socket.GetSocket() >= 0 && wParam == static_cast<std::uintptr_t>(m_socket.GetSocket())) {
        m_socket.TryRead();
        return;
    }
    // A first notice is the plain slot number. A second has 1 in its upper half, so 0x10003 means
    // slot 3, taken from the low byte.
    const auto v = static_cast<std::uint32_t>(lParam);
    if (v < CUDPPeerClient::kSecondNotice) {
        CSendPacket packet(kPacketPeerSilent);
        packet.AddByte(static_cast<std::uint8_t>(v));
        SendReport(packet);
        SetPeerRelayed(v & 0xFF);
    } else if ((v >> 16) == 1) {
        CSendPacket packet(kPacketPeerLost);
        packet.AddByte(static_cast<std::uint8_t>(v));
        packet.AddByte(static_cast<std::uint8_t>(m_bServerAcknowledged));
        SendReport(packet);
    }
}

int CUDPPeerMan::SendReport(CSendPacket& packet) { return packet.Send(); }
