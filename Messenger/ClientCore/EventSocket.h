// EventSocket: a non-blocking TCP connection (or listener) of the messenger core with a queue of
// messages to send and a queue of received messages. The socket manager's network thread does
// the reading, writing and accepting and reports each socket event to the socket's consumer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetMessage.h"

namespace plat {
class Event;
}

class SocketManager;

class EventSocket {
public:
    enum State : int { kIdle = 0, kConnecting = 1, kConnected = 2, kClosing = 3, kListening = 4 };
    // Flag bits: 2 on every socket of this program, 8 on accepted ones (a close request on those
    // ends the send path with a failure report instead of a graceful shutdown).
    static constexpr std::uint32_t kFlagStream = 2;
    static constexpr std::uint32_t kFlagAccepted = 8;
    // A frame with its header holds at most 65,532 bytes, so no body may exceed 65,528 bytes.
    static constexpr std::size_t kMaxFrameSize = 65532;
    // The receive buffer holds several of the longest frames, so a read takes in several and the
    // part of a frame still on its way seldom has to be moved to the front.
    static constexpr std::size_t kReceiveBufferSize = 4 * kMaxFrameSize;

    // consumer nullptr: events go to the manager's default consumer.
    EventSocket(std::uint32_t flags, plat::Event* consumer);
    ~EventSocket();
    EventSocket(const EventSocket&) = delete;
    EventSocket& operator=(const EventSocket&) = delete;

    // A dotted address or a host name (one of its addresses, chosen at random). 1 or 0.
    int SetAddress(const char* host, std::uint16_t port);
    // 1 when the connect has started (its result comes as a connect-result event), 0 on failure.
    int Connect();
    // Called by the consumer when it takes the connect-result event; 1 when now connected.
    int OnConnectResult(int error);
    // Listens on `address` (host order, 0 for every interface) and `port` (0: any free one).
    int Listen(std::uint32_t address, std::uint16_t port);
    // Queues a message (the socket takes its own reference); dropped once the socket is closing.
    void Send(NetMessage* message);
    // The oldest received message (still owned by the socket) or nullptr.
    NetMessage* PeekMessage();
    // Releases and removes the oldest received message; 0 when there was none.
    int PopMessage();
    // 0 when a graceful close was started (state 3; the send queue drains first), 1 when the
    // socket was closed at once (it was already closing).
    int Close();
    // The local address in network order (0 when not connected) and the local port (host order).
    std::uint32_t GetLocalAddress();
    std::uint16_t GetLocalPort();
    // The peer's address (host order) and port.
    std::uint32_t PeerAddress() const { return m_dwPeerAddress; }
    std::uint16_t PeerPort() const { return m_wPeerPort; }
    // Empties both queues and the receive buffer.
    void Reset();

    int GetState() const;
    std::uint32_t Flags() const { return m_dwFlags; }
    // The session id of a session connection (1,001 and up), below 1,000 for a connection check.
    std::uint32_t m_dwId = 0;
    plat::Event* Consumer() const { return m_pConsumer; }
    // Messages now go straight to the other end, a socket of this process (tests).
    bool HandsOver() const {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        return m_bHandOver;
    }

private:
    friend class SocketManager;
    enum class ReceiveResult { Frame, None, PeerClosed, Failed, Oversize };

    // Network thread.
    // Returns true when it stopped after a received message that may have more behind it (the
    // consumer takes each message before the next is read).
    bool OnReady(std::uint32_t events, std::vector<std::pair<int, int>>& reports);
    void OnKick(std::vector<std::pair<int, int>>& reports);
    void AcceptAll();
    ReceiveResult Receive(NetMessage*& message, int& error);
    int FlushSend(int& error);
    std::uint32_t InterestLocked() const;
    void CloseHandle();

    int m_hSocket = -1;
    std::uint64_t m_Key = 0;
    std::uint32_t m_dwPeerAddress = 0;  // host order
    std::uint16_t m_wPeerPort = 0;
    bool m_bAddressSet = false;
    int m_nState = kIdle;
    std::uint32_t m_dwFlags;
    plat::Event* m_pConsumer;
    std::deque<NetMessage*> m_SendQueue;
    std::deque<NetMessage*> m_ReceiveQueue;
    std::uint32_t m_dwLocalAddress = 0;
    mutable std::recursive_mutex m_Lock;
    std::unique_ptr<std::uint8_t[]> m_pReceiveBuffer;
    // The receive buffer holds [m_nFrameStart, m_nReceived): the start of the next frame and
    // whatever arrived after it.
    std::size_t m_nFrameStart = 0;
    std::size_t m_nReceived = 0;
    // The events the poller watches for; changed only when they differ.
    std::uint32_t m_dwInterest = 0;
    NetMessage* m_pSending = nullptr;
    std::size_t m_nSent = 0;
    bool m_bSendBlocked = false;
    bool m_bConnectReported = false;
    bool m_bClosedReported = false;
    bool m_bShutdown = false;
    bool m_bRegistered = false;
    // Bytes written to the connection, and bytes of whole frames taken off it (the in-process
    // hand-over starts when the peer end has taken all this end wrote).
    std::uint64_t m_nBytesSent = 0;
    std::atomic<std::uint64_t> m_nBytesTaken{0};
    // The other end of a connection within this process (guarded by the manager's pair lock).
    EventSocket* m_pPeer = nullptr;
    std::atomic<bool> m_bPaired{false};
    bool m_bPairOffered = false;
    bool m_bHandOver = false;
};

// "%d.%d.%d.%d" of an address in network order (its bytes in memory order).
std::string FormatAddress(std::uint32_t networkOrder);
// Host order <-> the network-order word the messages carry.
std::uint32_t ToNetworkOrder(std::uint32_t hostOrder);
std::uint32_t FromNetworkOrder(std::uint32_t networkOrder);
