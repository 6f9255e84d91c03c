/*
 * Owns at most one client socket and takes it through the server's handshake. Connect opens it;
 * WaitFirstPacket then polls for the first packet, takes the key from it, switches the socket to
 * mode 1 and asks for window notices. After that OnSocketEvent moves arriving bytes into the
 * socket's buffer, and the caller takes frames out with ReceivePacket. Login and enter requests
 * are filled from the front end's optional hooks and leave through the same socket. A failed
 * connect or handshake deletes the socket, and later calls then report that there is no
 * connection.
 */
#include "CNetworkFacade.h"

#include <cstdlib>

#include <protocol/gamesrv.h>

#include "CPacketSocket.h"
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "FrontEndLink.h"
#include "GameFrame.h"
#include "plat/clock.h"
#include "plat/net.h"
#include "plat/settings.h"
#include "Common/Utility.h"

namespace {
// Process-wide, as the front end's chat and commands share one pace.
std::uint32_t g_nLastThrottledSend = 0;

// The login password key: the setting when it holds a 32-bit number, else the built-in value.
std::uint32_t password_key_setting() {
    namespace gs = proto::gamesrv;
    auto text = plat::settings::ReadString(gs::SETTINGS_KEY, gs::SETTING_PASSWORD_KEY);
    if (!text || text->empty()) return gs::LOGIN_PASSWORD_KEY;
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal: "16" and "0x10" both give 16, while "010"
    // gives 8.
    const unsigned long long value = std::strtoull(text->c_str(), &end, 0);
    // Trailing text such as "12ab" stops the parse early and is refused. The sign needs its own
    // test because strtoull accepts a minus and wraps the result, which could land back inside the
    // 32-bit range.
    if (*end != '\0' || value > 0xFFFFFFFFull || (*text)[0] == '-') {
        TraceError("CNetworkFacade | the setting %s is not a 32-bit number; the built-in key is used", gs::SETTING_PASSWORD_KEY);
        return gs::LOGIN_PASSWORD_KEY;
    }
    return static_cast<std::uint32_t>(value);
}
}  // namespace

CNetworkFacade::CNetworkFacade() : m_nPasswordKey(password_key_setting()) {}

CNetworkFacade::~CNetworkFacade() { DeleteSocket(); }

void CNetworkFacade::DeleteSocket() { m_pSocket.reset(); }

void CNetworkFacade::SetServer(std::uint32_t nServerId, std::uint32_t nChannelId, std::uint32_t nAddress, std::uint16_t nPort) {
    m_nServerId = nServerId;
    m_nChannelId = nChannelId;
    m_nAddress = nAddress;
    m_nPort = nPort;
    UpdateChannelIndex();
}

void CNetworkFacade::UpdateChannelIndex() {
    // The hook is optional; without it the index becomes -1, the one value with which SendLogin
    // sends. The lookup sees only the low 8 bits of the server id and the low 16 of the channel
    // id.
    auto& find = GetFrontEndLink().FindChannelIndex;
    m_nChannelIndex = find ? find(static_cast<std::uint8_t>(m_nServerId), static_cast<std::uint16_t>(m_nChannelId)) : -1;
}

bool CNetworkFacade::Connect(std::uint32_t nAddress, std::uint16_t nPort) {
    // The old connection goes first, with its buffers, key and counters, so nothing of it carries
    // over into the new one.
    DeleteSocket();
    m_pSocket = std::make_unique<CClientSocket>();
    m_nState = kStateConnecting;
    if (!m_pSocket->Connect(nAddress, nPort)) {
        DeleteSocket();
        return false;
    }
    return true;
}

bool CNetworkFacade::WaitFirstPacket(std::uint32_t hWindow, std::uint32_t nMessage) {
    if (!m_pSocket) return false;
    m_nState = kStateWaitingFirstPacket;
    CReceivedPacketBase packet;
    bool got = false;
    // Blocks the caller for up to about 10 seconds: 100 rounds with a 100 ms pause after each. A
    // round that finds no bytes, or only part of a frame, simply leads to the next.
    for (int round = 0; round < kFirstPacketRounds && !got; ++round) {
        if (m_pSocket->FillFromSocket() == kNetClosed) break;
        if (m_pSocket->ReceivePacket(packet) == kNetDone) {
            got = true;
            break;
        }
        // A refused frame closed the socket: waiting longer cannot help.
        if (!m_pSocket->IsConnected()) break;
        if (m_pause) m_pause(kFirstPacketPauseMs); else plat::Sleep(kFirstPacketPauseMs);
    }
    if (!got) {
        DeleteSocket();
        return false;
    }
    m_nState = kStateFirstPacketRead;
    // type byte 0, word, word, dword key, string
    packet.SetPosition(0);
    const std::uint8_t type = packet.ReadByte();
    packet.ReadWord();
    packet.ReadWord();
    const std::uint32_t key = packet.ReadDWord();
    packet.ReadStringValue();
    // The socket took this first frame with a key derived from the frame's own first byte. The key
    // carried in the packet now replaces it, and one outside the valid range ends the connection.
    if (type != kFirstPacketType || !m_pSocket->SetKey(key)) {
        DeleteSocket();
        return false;
    }
    // Only after the first packet is read: that frame was still taken in the socket's starting
    // mode 0, and every later one is framed in mode 1.
    m_pSocket->SetMode(1);
    // Write readiness too, so that a tail left by a partial send goes out without waiting for
    // the next packet.
    if (!m_pSocket->AsyncSelect(hWindow, nMessage, kFdRead | kFdClose | kFdWrite)) {
        DeleteSocket();
        return false;
    }
    return true;
}

bool CNetworkFacade::ConnectAndHello(std::uint32_t hWindow, std::uint32_t nMessage, std::uint32_t nAddress, std::uint16_t nPort) {
    if (!Connect(nAddress, nPort) || !WaitFirstPacket(hWindow, nMessage)) return false;
    // Set only after a complete handshake; SendEnterRequest reports it once and clears it.
    m_bFresh = true;
    return true;
}

bool CNetworkFacade::Reconnect(std::uint32_t hWindow, std::uint32_t nMessage) {
    // -2 is the starting index, from before SetServer has stored an address to go back to.
    if (m_nChannelIndex == -2) return false;
    return ConnectAndHello(hWindow, nMessage, m_nAddress, m_nPort);
}

bool CNetworkFacade::Disconnect() {
    const bool had = m_pSocket != nullptr;
    DeleteSocket();
    return had;
}

int CNetworkFacade::OnSocketEvent(std::uint32_t hSocket, std::uint32_t nNotice) {
    if (!m_pSocket) return kNetNotConnected;
    // A notice for an earlier socket may still be in the message queue after a reconnect; it must
    // not touch the present one.
    if (static_cast<SOCKET>(hSocket) != m_pSocket->GetHandle()) return kNetWrongSocket;
    const std::uint32_t event = plat::SelectEvent(static_cast<plat::LParam>(nNotice));
    const std::uint32_t error = plat::SelectError(static_cast<plat::LParam>(nNotice));
    if (error != 0 || event == kFdClose) {
        // This also discards complete frames still waiting in the socket's receive buffer.
        DeleteSocket();
        return kNetClosed;
    }
    if (event == kFdWrite) {
        m_pSocket->Flush();
        return kNetDone;
    }
    // Reading only fills the buffer; the caller must then call ReceivePacket until it stops
    // returning kNetDone, as one notice can bring several frames. A full buffer leaves here as an
    // exception thrown by the client socket.
    if (event == kFdRead && m_pSocket->FillFromSocket() == kNetClosed) {
        DeleteSocket();
        return kNetClosed;
    }
    return kNetDone;
}

int CNetworkFacade::ReadSocket() {
    if (!m_pSocket) return kNetNotConnected;
    // Unlike OnSocketEvent, a closed connection is only reported here and the socket object stays.
    return m_pSocket->FillFromSocket();
}

int CNetworkFacade::ReceivePacket(CReceivedPacketBase& packet) {
    if (!m_pSocket) return kNetNotConnected;
    return m_pSocket->ReceivePacket(packet);
}

int CNetworkFacade::QueuePacket(CSendPacketBase& packet) {
    if (!m_pSocket) return kNetNotConnected;
    return m_pSocket->QueuePacket(packet);
}

int CNetworkFacade::SendPacket(CSendPacketBase& packet) {
    if (!m_pSocket) return kNetNotConnected;
    return m_pSocket->SendPacket(packet);
}

int CNetworkFacade::SendThrottled(CSendPacketBase& packet) {
    if (!m_pSocket) return 0;
    const std::uint32_t now = plat::TickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms, so the packet is dropped.
    if (now - g_nLastThrottledSend < kThrottleMs) return 0;
    m_pSocket->SendPacket(packet);
    g_nLastThrottledSend = now;
    return 1;
}

int CNetworkFacade::SendLogin() {
    FrontEndLink& fe = GetFrontEndLink();
    const int players = fe.GetLocalPlayerCount ? fe.GetLocalPlayerCount() : 0;
    // Login goes out only while the channel index is -1 and with one or two local players.
    if (!m_pSocket || m_nChannelIndex != -1 || players < 1 || players > 2) return -1;
    CSendPacket packet(kLoginPacketType);
    packet.AddByte(static_cast<std::uint8_t>(players));
    for (int i = 0; i < players; ++i) {
        // A missing hook yields an empty string, so each player still takes two strings and the
        // packet keeps its layout.
        packet.AddScrambledString(fe.GetLoginId ? fe.GetLoginId(i) : std::string(), proto::gamesrv::LOGIN_ID_KEY);
        packet.AddScrambledString(fe.GetPassword ? fe.GetPassword(i) : std::string(), m_nPasswordKey);
    }
    const std::uint8_t block[16] = {};
    packet.AddBytes(block, sizeof block);
    packet.AddDWord(0);
    return m_pSocket->SendPacket(packet);
}

int CNetworkFacade::SendEnterRequest() {
    if (!m_pSocket) return -1;
    FrontEndLink& fe = GetFrontEndLink();
    const int players = fe.GetLocalPlayerCount ? fe.GetLocalPlayerCount() : 0;
    CSendPacket packet(kEnterRequestType);
    packet.AddByte(static_cast<std::uint8_t>(players));
    for (int i = 0; i < players; ++i) {
        packet.AddString(fe.GetLoginId ? fe.GetLoginId(i) : std::string());
        packet.AddDWord(fe.GetUserSerial ? fe.GetUserSerial(i) : 0);
        packet.AddDWord(fe.GetLoginTicket ? fe.GetLoginTicket(i) : 0);
    }
    packet.AddByte(m_bFresh ? 1 : 0);
    const int r = m_pSocket->SendPacket(packet);
    // Cleared whatever the send returned, so a second request on the same connection carries 0.
    m_bFresh = false;
    return r;
}
