// The peer links of a game room and their manager.
//
// During a match the clients of a room send each other small datagrams directly (the board tick
// messages). The game server names, per other player, up to three candidate endpoints of that
// player's peer socket (game packet 84); each client probes them, takes the first one it hears
// the player from as the link's address, and watches the link: a player silent for too long is
// reported to the game server over TCP (game packets 151, then 150). A further link goes to the
// game server's UDP endpoint (its address, TCP port + 1): the game room registers its local
// addresses there (a kind-2 datagram) and the endpoint acknowledges (kind 4).
//
// Datagram payloads (the payload of one transport record) start with a kind byte:
//   0  player to player   hello: u8 0, u8 sender's slot, u8 receiver's slot
//   1  player to player   data: u8 1, u8 sender's slot, then the message (at most 248 bytes)
//   2  client to server   registration, 23 bytes (MakeRegistration)
//   4  server to client   acknowledgement (only the kind byte is read)
//
// Use by the game client (all on the main thread):
//   - start-up: construct CUDPPeerMan, Startup(main window, kMsgPeerSocket);
//   - the main window hands every message kMsgPeerSocket to OnSocketMessage;
//   - idle turns of the stages call Tick;
//   - entering a room: ConnectServer(game server address, TCP port + 1), then SendToServer of
//     MakeRegistration's bytes; packet 84 (ReadPeerAddressPacket) gives SetPeerEndpoints for each
//     slot that is not local, then SetOwnSlot; packet 134 gives SetPeerRelayed; a player leaving
//     gives ResetPeer; leaving the room gives ResetAllPeers;
//   - the main loop reads with ReadPacket until it returns 0 and sends with SendToAllPeers.
//
// ReadPacket delivers a message only from the endpoint linked to the slot its prefix names, and
// reports that slot in `from.nSlot`. A message that carries a slot of its own (the tick message)
// must be checked by its reader against `from.nSlot`: this layer does not know its layout.
#pragma once

#include <cstdint>

#include "Common/CObject.h"
#include "Common/TSingleton.h"
#include "client/foundation/udp/MTUDP.h"

class CReceivedPacketBase;
class CSendPacket;
class CUDPPeerManBase;

// Payload kinds.
inline constexpr std::uint8_t kUdpHello = 0;
inline constexpr std::uint8_t kUdpData = 1;
inline constexpr std::uint8_t kUdpRegistration = 2;
inline constexpr std::uint8_t kUdpServerAck = 4;

// Game packets of the peer links.
inline constexpr std::uint32_t kPacketPeerAddress = 84;   // server to client: candidate endpoints
inline constexpr std::uint32_t kPacketPeerRelayed = 134;  // server to client: u8 slot
inline constexpr std::uint32_t kPacketPeerLost = 150;     // client to server: u8 slot, u8 server acknowledged
inline constexpr std::uint32_t kPacketPeerSilent = 151;   // client to server: u8 slot

// One link: to another player (CUDPPeerClient) or to the game server's endpoint (CUDPPeerServer).
class CUDPPeer : public CObject {
public:
    enum State : std::uint32_t {
        kIdle = 0,          // no endpoints
        kEndpointsSet = 1,  // endpoints known, not probing (the server link stays here)
        kProbing = 2,       // sending to the candidates, nothing heard yet
        kLinked = 3,        // heard from the peer: sends go to the chosen endpoint only
    };
    static constexpr int kCandidates = 3;

    CUDPPeer();
    ~CUDPPeer() override;

    virtual void Init();
    // Destroys the candidates' hosts (unless idle), clears candidates, chosen endpoint, times,
    // notice flags and the relay flag; state idle. Relay endpoint, relay words, socket stay.
    virtual void Reset();
    virtual void Tick();
    // Sends one record of the data on this link (the flag is not read).
    virtual void Send(const void* pData, std::uint16_t nLength, std::uint32_t nFlag);
    // Only when idle and the first endpoint is not null: takes the three endpoints, state 1.
    virtual void SetCandidates(const UdpEndpoint* pEndpoints);
    virtual void SendHelloAlt();
    virtual void SendHello();

    // Candidate 0 and the chosen endpoint take the endpoint's address and port; state 1.
    void SetEndpoint(UdpEndpoint endpoint);
    void SetRelay(std::uint32_t nRelayAddress, std::uint16_t nRelayPort, std::uint32_t nWord1, std::uint32_t nWord2);
    // Only in state 1: probing from now on.
    void StartProbing();
    // 1 when the datagram from `from` belongs to this link (and links it while probing), else 0.
    int OnReceive(const UdpEndpoint& from);

    void SetSocket(MTUDPPeer* pSocket) { m_pSocket = pSocket; }
    void SetOwner(CUDPPeerManBase* pOwner) { m_pOwner = pOwner; }
    void SetRelayFlag(std::uint32_t bOn) { m_bRelayed = bOn; }
    void MarkFirstNoticeSent(std::uint32_t nNow);

    std::uint32_t GetState() const { return m_nState; }
    const UdpEndpoint& GetChosenEndpoint() const { return m_chosen; }
    const UdpEndpoint& GetCandidate(int i) const { return m_candidates[i]; }
    std::uint32_t IsRelayed() const { return m_bRelayed; }
    std::uint32_t IsFirstNoticeSent() const { return m_bFirstNoticeSent; }
    std::uint32_t IsSecondNoticeSent() const { return m_bSecondNoticeSent; }

protected:
    // A time-out notice to the manager's notice target (synchronous).
    void SendNotice(std::uint32_t nValue);

    std::uint32_t m_nState = kIdle;
    UdpEndpoint m_chosen = kNullEndpoint;
    UdpEndpoint m_candidates[kCandidates] = {};
    UdpEndpoint m_relay = kNullEndpoint;
    std::uint32_t m_bRelayed = 0;
    std::uint32_t m_nRelayWord1 = 0;  // user serial of local player 0
    std::uint32_t m_nRelayWord2 = 0;  // user serial of the peer's slot
    std::uint32_t m_nLastReceive = 0;
    std::uint32_t m_nLastTick = 0;
    std::uint32_t m_nLastSend = 0;
    std::uint32_t m_bFirstNoticeSent = 0;
    std::uint32_t m_bSecondNoticeSent = 0;
    MTUDPPeer* m_pSocket = nullptr;  // the manager's, not owned
    CUDPPeerManBase* m_pOwner = nullptr;
};

class CUDPPeerClient : public CUDPPeer {
public:
    // Silence limits (milliseconds) and the hello interval of a linked link.
    static constexpr std::uint32_t kTickGate = 50;
    static constexpr std::uint32_t kProbeSilence = 6000;
    static constexpr std::uint32_t kLinkSilence = 12000;
    static constexpr std::uint32_t kHelloInterval = 500;
    // The second notice's value: the slot plus this.
    static constexpr std::uint32_t kSecondNotice = 0x10000;

    void Tick() override;
    void SendHelloAlt() override;
    void SendHello() override;

    void SetSlot(std::uint32_t nSlot) { m_nSlot = nSlot; }
    std::uint32_t GetSlot() const { return m_nSlot; }

private:
    void SendHelloBytes(std::uint8_t nSecond);
    std::uint32_t m_nSlot = 0;
};

class CUDPPeerServer : public CUDPPeer {
public:
    void Send(const void* pData, std::uint16_t nLength, std::uint32_t nFlag) override;
};

// The candidate endpoints of game packet 84: per room slot a presence flag and three endpoints.
struct PeerAddressList {
    static constexpr int kSlots = 6;
    bool bPresent[kSlots] = {};
    UdpEndpoint endpoints[kSlots][CUDPPeer::kCandidates] = {};
};

// Reads game packet 84 from the byte after its type (whatever the cursor was): u8 mode; mode 0: u8 slot, then three times u32
// address and u16 port; mode 1: for each slot 0 to 5 u8 present and, when not 0, three
// endpoints. The endpoints' slot fields are 0. False (nothing to use) for another mode or a slot
// above 5.
bool ReadPeerAddressPacket(CReceivedPacketBase& packet, PeerAddressList& out);

class CUDPPeerManBase : public CObject {
public:
    static constexpr int kPlayerLinks = 12;
    static constexpr std::uint8_t kServerLinkSlot = 12;  // the slot byte that names the server link
    static constexpr std::uint16_t kMaxPeerMessage = MTUDPBase::kMaxPayload - 2;
    static constexpr std::uint16_t kRegistrationSize = 23;

    CUDPPeerManBase();
    ~CUDPPeerManBase() override;

    virtual void Tick();
    // Opens the peer socket with its notices to the window as the message, which also take the
    // links' time-out notices. Throws the socket's exceptions. Returns 1.
    virtual int Startup(std::uint32_t hWindow, std::uint32_t nMessage);
    virtual void Shutdown();
    // For every message of the notice number: a readability notice of the peer socket (first
    // parameter the socket) drains it; here anything else is ignored.
    virtual void OnSocketMessage(std::uintptr_t wParam, std::intptr_t lParam);
    // The next accepted message without its two-byte prefix, `from` the sender's address and
    // port and the slot of the link that accepted it. 0 when none: hellos, acknowledgements and
    // refused datagrams also read as 0 (the rest waits for the next call).
    virtual std::uint16_t ReadPacket(void* pBuffer, std::uint16_t nSize, UdpEndpoint* pFrom);
    virtual void SetServerAcknowledged();
    // The data as it is to the server endpoint (at most 250 bytes).
    virtual void SendToServer(const void* pData, std::uint16_t nLength);
    // The data message (u8 1, u8 own slot, data) to every player link that is not idle; at most
    // kMaxPeerMessage bytes of data, longer data is refused with a trace line.
    virtual void SendToAllPeers(const void* pData, std::uint16_t nLength);
    // The same to the link of one slot (0 to 11) when it is not idle.
    virtual void SendToPeer(std::uint32_t nSlot, const void* pData, std::uint16_t nLength);

    void ConnectServer(std::uint32_t nAddress, std::uint16_t nPort);
    // Gives the link of a slot (0 to 11) three candidate endpoints and starts probing them; the
    // relay words are the user serials of local player 0 and of the slot. Ignored when a link
    // with a lower index has the same first candidate (one player under two slots), or when the
    // link already has endpoints.
    void SetPeerEndpoints(std::uint32_t nSlot, const UdpEndpoint* pEndpoints, std::uint32_t nWord1, std::uint32_t nWord2);
    void SetPeerRelayed(std::uint32_t nSlot);
    void ResetPeer(std::uint32_t nSlot);
    void ResetAllPeers();
    void SetOwnSlot(std::uint32_t nSlot) { m_nOwnSlot = nSlot; }
    // The link that carries a slot's messages: the slot's own link, or for a player under two
    // slots the lower slot's link its endpoints were given to; -1 when the slot has none.
    std::int32_t LinkOfSlot(std::uint32_t nSlot) const { return nSlot < kPlayerLinks ? m_anLinkOfSlot[nSlot] : -1; }

    static bool GetLocalAddresses(std::uint32_t (&out)[2]);
    std::uint16_t GetLocalPort() const { return m_socket.GetLocalPort(); }

    // The 23-byte registration: u8 2, u32 user serial of local player 0, u16 room index, u32 room
    // key, then for each of the two local addresses u32 address and u16 port of the peer socket
    // (both 0 where there is no address); big-endian.
    static void MakeRegistration(std::uint8_t (&out)[kRegistrationSize], std::uint32_t nUserSerial,
                                 std::uint16_t nRoomIndex, std::uint32_t nRoomKey, const std::uint32_t (&addresses)[2],
                                 std::uint16_t nPort);

    std::uint32_t GetOwnSlot() const { return m_nOwnSlot; }
    std::uint32_t IsServerAcknowledged() const { return m_bServerAcknowledged; }
    std::uint32_t GetNoticeWindow() const { return m_hNoticeWindow; }
    std::uint32_t GetNoticeMessage() const { return m_nNoticeMessage; }
    MTUDPPeer& GetSocket() { return m_socket; }
    CUDPPeerClient& GetLink(int nSlot) { return m_links[nSlot]; }
    CUDPPeerServer& GetServerLink() { return m_server; }

protected:
    MTUDPPeer m_socket;
    CUDPPeerClient m_links[kPlayerLinks];
    CUDPPeerServer m_server;
    UdpEndpoint m_relay = kNullEndpoint;
    std::uint32_t m_nOwnSlot = 0;
    std::uint32_t m_bServerAcknowledged = 0;
    std::uint32_t m_hNoticeWindow = 0;
    std::uint32_t m_nNoticeMessage = 0;
    std::int32_t m_anLinkOfSlot[kPlayerLinks] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

private:
    void SendData(CUDPPeer& link, const void* pData, std::uint16_t nLength);
};

// The game client's one peer manager: turns the links' time-out notices into reports to the
// game server (151 on the first, 150 with the server-acknowledged flag on the second).
class CUDPPeerMan : public CUDPPeerManBase, public TSingleton<CUDPPeerMan> {
public:
    CUDPPeerMan();
    ~CUDPPeerMan() override;

    void OnSocketMessage(std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
    // Sends a report over the game-server connection (CSendPacket::Send).
    virtual int SendReport(CSendPacket& packet);
};
