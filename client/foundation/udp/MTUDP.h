// The UDP datagram transport: a socket whose readability comes as a window message, records
// with a sequence number and a check value, one cHost per remote socket with a receive queue,
// and the read-out of queued payloads by the main loop.
//
// Record (one or more back to back in a datagram; a sender puts one in each):
//   offset 0      u8   L, the body length with this byte (L = payload length + 5, at most 255)
//   offset 1      u32  sequence number, little-endian
//   offset 5      L-5  payload (at most 250 bytes)
//   offset L      u32  Crc32 (start value 0) of bytes 0 to L-1, big-endian
// An intact record has Crc32 (0, all L + 4 bytes) == 0.
//
// No acknowledgements and no retransmissions: every record is sent once; a receiver drops a
// record whose sequence is not 0 and below the next one expected from that sender. Everything
// runs on the main thread.
//
// Hosts: a host that the owner creates (HostCreate) lives until HostDestroy or RemoveAllHosts.
// A datagram from an unknown sender gets a host only while its payloads wait to be read, and at
// most kMaxUnrequestedHosts such hosts exist at once: unsolicited traffic allocates nothing that
// lasts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "Common/CSyncObject.h"
#include "Common/TSingleton.h"
#include "client/foundation/udp/UdpEndpoint.h"
#include "client/foundation/udp/cHost.h"

// The notification messages: MTUDP's socket (shared with the game-server TCP socket, told apart
// by the socket handle) and the peer manager's socket and time-out notices.
inline constexpr std::uint32_t kMsgUdpSocket = 0x400;
inline constexpr std::uint32_t kMsgPeerSocket = 0x407;

class MTUDPBase {
public:
    static constexpr std::uint16_t kMaxPayload = 250;
    static constexpr std::uint32_t kRecordOverhead = 9;  // length byte, sequence, check value
    static constexpr std::uint32_t kMaxRecord = kMaxPayload + kRecordOverhead;
    static constexpr std::uint32_t kIoBufferSize = 4096;
    static constexpr std::uint32_t kSocketReceiveBuffer = 4096;
    // Datagrams read per readability notice; more wait for the next notice (the socket stays
    // readable, so the pump posts it again).
    static constexpr int kMaxReadsPerNotice = 64;
    static constexpr std::size_t kMaxUnrequestedHosts = 32;

    // Results of ReliableSendTo.
    static constexpr std::int32_t kSendHanded = 0;
    static constexpr std::int32_t kSendNoHost = 1;
    static constexpr std::int32_t kSendTooLong = 2;
    static constexpr std::int32_t kSendFailed = 3;  // the system did not take the whole datagram

    MTUDPBase();
    MTUDPBase(const MTUDPBase&) = delete;
    MTUDPBase& operator=(const MTUDPBase&) = delete;
    virtual ~MTUDPBase();

    virtual void EmptyHook();
    // "MTUDPBase cleaning up.\n" and closes the socket; the hosts stay.
    virtual void Shutdown();

    // Drains the socket: called for every readability notice whose first parameter is this
    // socket.
    void TryRead();
    // Splits one datagram into records and queues their payloads at the sender's host.
    void ProcessIncomingData(const std::uint8_t* pData, std::uint32_t nLength, std::uint32_t nAddress,
                             std::uint16_t nPort, std::uint32_t nTime);

    // Sends one record of the data to the host of `to`: kSendHanded, kSendNoHost (none for that
    // address and port), kSendTooLong (more than 250 bytes; nothing sent, sequence unchanged) or
    // kSendFailed. The host's sequence advances whenever a record was built.
    std::int32_t ReliableSendTo(const void* pData, std::uint16_t nLength, UdpEndpoint to);
    // The next queued payload of any host, hosts in (address, port) order; `from` gets the
    // host's address and port, its slot stays as passed. 0 when nothing waits.
    std::uint16_t GetUnreliableData(void* pBuffer, std::uint16_t nSize, UdpEndpoint* pFrom);

    // Finds or creates the host of an endpoint; null for address 0 or port 0.
    cHost* HostCreate(std::uint32_t nAddress, std::uint16_t nPort);
    // Removes the host of the endpoint; nothing for an unknown one.
    void HostDestroy(UdpEndpoint endpoint);
    void RemoveAllHosts();
    cHost* FindHost(std::uint32_t nAddress, std::uint16_t nPort);
    std::size_t GetHostCount() const { return m_hosts.size(); }

    // The first two IPv4 addresses of the local host, those of other interfaces before the
    // loopback ones (0 where there is none). False when the interfaces cannot be listed.
    static bool GetLocalAddresses(std::uint32_t (&out)[2]);

    std::int32_t GetSocket() const { return m_hSocket; }
    std::uint32_t GetLocalAddress() const { return m_nLocalAddress; }
    std::uint16_t GetLocalPort() const { return m_nLocalPort; }
    std::uint32_t GetReceivedBytes() const { return m_nReceivedBytes; }
    std::uint32_t GetSentBytes() const { return m_nSentBytes; }

protected:
    // The class name that trace lines carry ("MTUDP" or "MTUDPBase").
    explicit MTUDPBase(const char* pszName);
    // Opens the socket, binds it to any address and a port the system picks and asks for read
    // notices as the message to the window. Throws CSysException or CAppException.
    void OpenSocket(std::uint32_t hWindow, std::uint32_t nMessage);
    void CloseSocket();

private:
    using HostKey = std::pair<std::uint32_t, std::uint16_t>;  // ordered as unsigned numbers
    cHost* CreateHost(std::uint32_t nAddress, std::uint16_t nPort, bool bRequested);
    void DropIfIdle(std::map<HostKey, std::unique_ptr<cHost>>::iterator it);

    const char* m_pszName;
    std::int32_t m_hSocket = -1;
    std::map<HostKey, std::unique_ptr<cHost>> m_hosts;
    std::size_t m_nUnrequestedHosts = 0;
    std::uint32_t m_nReceivedBytes = 0;
    std::uint32_t m_nSentBytes = 0;
    std::uint32_t m_nLocalAddress = 0;
    std::uint16_t m_nLocalPort = 0;
    CCriticalSection m_lock;  // guards the host map
};

// The socket of the peer manager.
class MTUDPPeer : public MTUDPBase {
public:
    MTUDPPeer() = default;
    ~MTUDPPeer() override;

    // Opens the socket; its read notices go to the window as the message (the peer manager
    // passes the main window and kMsgPeerSocket).
    virtual void Startup(std::uint32_t hWindow, std::uint32_t nMessage);
};

// The receive-only socket the main loop reads first on every turn. Nothing sends from it or
// announces its port, so nothing legitimate arrives here: its payloads belong to no peer link
// (GetUnreliableData leaves `from.nSlot` as passed) and must never be taken as a player's message.
class MTUDP : public MTUDPBase, public TSingleton<MTUDP> {
public:
    MTUDP();
    ~MTUDP() override;

    // Opens the socket with its notices to the main window as kMsgUdpSocket.
    void Startup(std::uint32_t hMainWindow);
    // "MTUDP cleaning up.\n" and closes the socket.
    void Shutdown() override;
};
