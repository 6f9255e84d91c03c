/*
 * Runs one TCP connection or listener, shared between the threads that call it and the network
 * thread that drives it. Send encodes and queues messages, and FlushSend writes them, either on
 * the calling thread or from OnKick. Receive cuts incoming bytes into frames, and OnReady queues
 * the decoded messages until the consumer peeks and pops them. The recursive m_Lock guards the
 * queues. An address must be set before connecting, and a graceful close takes two calls to Close,
 * the second after the close event.
 */
#include "EventSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CPVClient.h"
#include "RanrotW.h"
#include "SocketManager.h"
#include "plat/clock.h"
#include "plat/net.h"
#include "plat/netpoll.h"
#include "plat/udp.h"

// Works byte by byte, so the memory layout is the same on any host: 0x01020304 is stored as 1, 2,
// 3, 4, which a little-endian machine reads back as 0x04030201.
std::uint32_t ToNetworkOrder(std::uint32_t host) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
                               static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    std::uint32_t n;
    std::memcpy(&n, b, 4);
    return n;
}

std::uint32_t FromNetworkOrder(std::uint32_t n) {
    std::uint8_t b[4];
    std::memcpy(b, &n, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string FormatAddress(std::uint32_t networkOrder) {
    std::uint8_t b[4];
    std::memcpy(b, &networkOrder, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

namespace {

std::uint32_t RandomNumber() {
    static std::mutex lock;
    static RanrotW generator(plat::TickCount());
    std::lock_guard<std::mutex> g(lock);
    return generator.Next();
}

}  // namespace

EventSocket::EventSocket(std::uint32_t flags, plat::Event* consumer)
    : m_dwFlags(flags), m_pConsumer(consumer), m_pReceiveBuffer(new std::uint8_t[kReceiveBufferSize]) {}

EventSocket::~EventSocket() {
    GetSocketManager().Unpair(this);
    if (m_bRegistered) GetSocketManager().Unregister(this);
    Reset();
    CloseHandle();
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_pSending) m_pSending->Release();
    m_pSending = nullptr;
}

void EventSocket::CloseHandle() {
    if (m_hSocket >= 0) plat::CloseSocket(m_hSocket);
    m_hSocket = -1;
    m_dwLocalAddress = 0;
}

int EventSocket::GetState() const {
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_nState;
}

int EventSocket::SetAddress(const char* host, std::uint16_t port) {
    int error = 0;
    const auto list = plat::ResolveIpv4(host ? host : "", error);
    if (list.empty()) return 0;
    // With four addresses, a random number of 11 picks index 11 % 4 = 3, the last one. After a
    // failed lookup the earlier address stays set.
    m_dwPeerAddress = list.size() == 1 ? list[0] : list[RandomNumber() % list.size()];
    m_wPeerPort = port;
    m_bAddressSet = true;
    return 1;
}

int EventSocket::Connect() {
    if (!m_bAddressSet) return 0;
    if (m_hSocket < 0) {
        m_hSocket = plat::OpenTcpSocket();
        if (m_hSocket < 0) return 0;
        plat::SetNonBlocking(m_hSocket, true);
        // Every frame goes out with one send: a short one (an acknowledgement) must not wait for
        // the peer's acknowledgement of the one before.
        plat::SetSocketOption(m_hSocket, plat::SocketOption::NoDelay, 1);
    }
    {
        // This must be in place before the socket is registered: OnReady on the network thread
        // takes an event for a connect result only in kConnecting with m_bConnectReported clear.
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_nState = kConnecting;
        m_bConnectReported = m_bClosedReported = m_bShutdown = false;
    }
    // A connect that completes at once is reported like one that completes later, so the
    // consumer always learns the result through its event.
    const int rc = plat::StartConnect(m_hSocket, plat::Ipv4Endpoint{m_dwPeerAddress, m_wPeerPort});
    if (rc != 0 && !plat::ConnectPending(rc)) {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_nState = kIdle;
        CloseHandle();
        return 0;
    }
    GetSocketManager().Register(this);
    // A connection to a listener of this process may pair with its accepted end.
    plat::Ipv4Endpoint local;
    // Both ends describe the connection with the connecting end first, so these four values match
    // the ones AcceptAll offers for the accepted socket.
    if (plat::LocalEndpoint(m_hSocket, local))
        GetSocketManager().OfferPair(m_Key, {local.address, local.port, m_dwPeerAddress, m_wPeerPort}, true);
    return 1;
}

// Turns the result that OnReady reported into the new state. Until this runs InterestLocked asks
// for no events, so no data is read before the consumer has taken the result.
int EventSocket::OnConnectResult(int error) {
    bool queued;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        if (m_nState != kConnecting) return 0;
        if (error) {
            // A failed connect gets no separate close event: it counts as already reported, and
            // the next Close frees the socket at once.
            m_nState = kClosing;
            m_bClosedReported = true;
            return 0;
        }
        m_nState = kConnected;
        GetSocketManager().UpdateInterest(this, InterestLocked());
        queued = !m_SendQueue.empty();
    }
    // The manager's lock is never taken while a socket's lock is held.
    if (queued) GetSocketManager().Kick(this);
    return 1;
}

int EventSocket::Listen(std::uint32_t address, std::uint16_t port) {
    m_hSocket = plat::OpenTcpSocket();
    if (m_hSocket < 0) return 0;
    plat::SetNonBlocking(m_hSocket, true);
    if (plat::BindAndListen(m_hSocket, plat::Ipv4Endpoint{address, port}) != 0) {
        CloseHandle();
        return 0;
    }
    // Port 0 lets the system choose, so the real endpoint is read back. A listener has no peer, so
    // PeerAddress and PeerPort return its own endpoint.
    plat::Ipv4Endpoint local;
    plat::LocalEndpoint(m_hSocket, local);
    m_dwPeerAddress = local.address;
    m_wPeerPort = local.port;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_nState = kListening;
    }
    GetSocketManager().Register(this);
    return 1;
}

void EventSocket::Send(NetMessage* message) {
    if (!message) return;
    if (m_bPaired.load(std::memory_order_relaxed) && GetSocketManager().HandOver(this, message)) return;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        if (m_nState == kClosing || m_nState == kIdle || m_nState == kListening) return;
        // A message whose body cannot fit a frame is never queued.
        if (!message->Encode()) {
            CoreLog("Message %u too long to send", message->Type());
            return;
        }
        // This reference lasts while the message is queued or being written; FlushSend, Reset or
        // the destructor gives it back.
        message->AddRef();
        m_SendQueue.push_back(message);
        if (m_nState != kConnected) return;
        // On an idle connection the frame goes out at once from here; the network thread is
        // woken only when the socket is busy, full or failing.
        if (m_bRegistered && !m_pSending && !m_bSendBlocked && m_SendQueue.size() == 1) {
            int error = 0;
            if (FlushSend(error) == 0) {
                // Part of the frame is still unsent, so the poller has to watch for writability,
                // or the rest would wait for some later wake-up.
                if (m_bSendBlocked) GetSocketManager().UpdateInterest(this, InterestLocked());
                return;
            }
        }
    }
    // A failed write also ends here: the network thread tries again in OnKick and reports the
    // close, which Send has no way to do.
    GetSocketManager().Kick(this);
}

NetMessage* EventSocket::PeekMessage() {
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_ReceiveQueue.empty() ? nullptr : m_ReceiveQueue.front();
}

int EventSocket::PopMessage() {
    NetMessage* m;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        if (m_ReceiveQueue.empty()) return 0;
        m = m_ReceiveQueue.front();
        m_ReceiveQueue.pop_front();
    }
    m->Release();
    return 1;
}

// The first call moves to kClosing and leaves the network thread to drain the queue. A call that
// finds kClosing frees the handle and returns to kIdle, so calling again before the close event
// cuts the drain short.
int EventSocket::Close() {
    bool closeNow;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        closeNow = m_nState == kClosing;
        if (!closeNow) {
            // Not connected: nothing was ever sent on it, so there is nothing to drain.
            if (m_nState != kConnected) m_bClosedReported = true;
            m_nState = kClosing;
        }
    }
    if (!closeNow) {
        if (m_bRegistered) GetSocketManager().Kick(this);
        return 0;
    }
    GetSocketManager().Unpair(this);
    if (m_bRegistered) GetSocketManager().Unregister(this);
    CloseHandle();
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_nState = kIdle;
    return 1;
}

std::uint32_t EventSocket::GetLocalAddress() {
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_nState != kConnected || m_hSocket < 0) return 0;
    if (!m_dwLocalAddress) {
        plat::Ipv4Endpoint local;
        if (plat::LocalEndpoint(m_hSocket, local)) m_dwLocalAddress = ToNetworkOrder(local.address);
    }
    return m_dwLocalAddress;
}

std::uint16_t EventSocket::GetLocalPort() {
    plat::Ipv4Endpoint local;
    if (m_hSocket < 0 || !plat::LocalEndpoint(m_hSocket, local)) return 0;
    return local.port;
}

void EventSocket::Reset() {
    std::deque<NetMessage*> send, received;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        // Swapping keeps the lock short and moves the releases outside it. m_pSending is left
        // alone: dropping a half-written frame would make the peer take the next frame's bytes for
        // the rest of it.
        send.swap(m_SendQueue);
        received.swap(m_ReceiveQueue);
        m_nFrameStart = m_nReceived = 0;
    }
    for (NetMessage* m : send) m->Release();
    for (NetMessage* m : received) m->Release();
}

// ---------------------------------------------------------------------------------------------
// Network thread.

std::uint32_t EventSocket::InterestLocked() const {
    // The caller holds m_Lock. Reading goes on while closing so that the peer's own close is
    // noticed. Writability is asked for only after a send was refused, because an idle socket is
    // nearly always writable and would keep waking the poller.
    switch (m_nState) {
    case kListening: return plat::kPollRead;
    case kConnecting: return m_bConnectReported ? 0 : plat::kPollWrite;
    case kConnected:
    case kClosing:
        if (m_bClosedReported) return 0;
        return plat::kPollRead | (m_bSendBlocked ? plat::kPollWrite : 0);
    default: return 0;
    }
}

void EventSocket::AcceptAll() {
    for (;;) {
        plat::Ipv4Endpoint peer;
        int error = 0;
        const int s = plat::AcceptConnection(m_hSocket, peer, error);
        if (s < 0) return;
        auto* accepted = new (std::nothrow) EventSocket(kFlagStream | kFlagAccepted, m_pConsumer);
        if (!accepted) {
            plat::CloseSocket(s);
            continue;
        }
        accepted->m_hSocket = s;
        plat::SetSocketOption(s, plat::SocketOption::NoDelay, 1);
        accepted->m_dwPeerAddress = peer.address;
        accepted->m_wPeerPort = peer.port;
        accepted->m_bAddressSet = true;
        accepted->m_nState = kConnected;
        GetSocketManager().RegisterAccepted(accepted);
        plat::Ipv4Endpoint local;
        const bool known = plat::LocalEndpoint(s, local);
        // Copied before the post: from then on the consumer may act on the socket from its own
        // thread, so the offer uses the key, not the pointer.
        const std::uint64_t key = accepted->m_Key;
        // The consumer learns of the connection before anything can be handed to it.
        GetSocketManager().Post(accepted, SocketManager::kAccepted, 0);
        if (known) GetSocketManager().OfferPair(key, {peer.address, peer.port, local.address, local.port}, false);
    }
}

// Takes one frame per call and reads from the socket only when the buffer holds no complete one.
// The caller holds m_Lock. Frame with a null message means a frame was consumed but dropped.
EventSocket::ReceiveResult EventSocket::Receive(NetMessage*& message, int& error) {
    std::uint8_t* buf = m_pReceiveBuffer.get();
    for (;;) {
        // Each read takes whatever has arrived, so one call usually brings several frames; the
        // frames are cut out of the buffer before the next read.
        const std::uint8_t* frame = buf + m_nFrameStart;
        const std::size_t have = m_nReceived - m_nFrameStart;
        // The header alone is needed until its bytes are here; then the body length is added. With
        // 10 bytes held and a body of 20, need becomes 24 and 14 bytes are still missing.
        std::size_t need = NetMessage::kHeaderSize;
        if (have >= NetMessage::kHeaderSize) {
            need += FrameBodyLength(frame);
            // A longer frame can only come from a broken or hostile peer.
            if (need > kMaxFrameSize) return ReceiveResult::Oversize;
        }
        if (have >= need) {
            // Frames that are dropped below count too, so this total can catch up with the bytes
            // the other end has written.
            m_nBytesTaken.fetch_add(need, std::memory_order_release);
            m_nFrameStart += need;
            if (m_nFrameStart == m_nReceived) m_nFrameStart = m_nReceived = 0;
            if (need == NetMessage::kHeaderSize) {
                // A header announcing an empty body: the frame is complete and holds no image.
                CoreLog("Empty frame of type %u dropped", FrameType(frame));
                message = nullptr;
                return ReceiveResult::Frame;
            }
            // Only a session host (whose connections are the accepted ones) relays frames.
            message = m_nState == kConnected ? DecodeFrame(frame, need, (m_dwFlags & kFlagAccepted) != 0) : nullptr;
            // Outside kConnected, frames are still consumed but discarded without a log line,
            // which lets a closing socket read on to the peer's close.
            if (!message && m_nState == kConnected) CoreLog("Frame of type %u dropped (%zu bytes)", FrameType(frame), need);
            return ReceiveResult::Frame;
        }
        // The frame would not fit behind its start: move the part that is here to the front.
        if (m_nFrameStart + need > kReceiveBufferSize || m_nReceived == kReceiveBufferSize) {
            // A frame starting at 262,000 that needs 200 bytes would end at 262,200, past the
            // 262,128-byte buffer, so the part already here moves to offset 0. A frame fills at
            // most a quarter of the buffer, so there is room to read afterwards.
            std::memmove(buf, frame, have);
            m_nFrameStart = 0;
            m_nReceived = have;
        }
        const auto r = plat::Receive(m_hSocket, std::span<std::uint8_t>(buf + m_nReceived, kReceiveBufferSize - m_nReceived));
        switch (r.status) {
        case plat::IoStatus::Done: m_nReceived += r.bytes; break;
        case plat::IoStatus::WouldBlock: return ReceiveResult::None;
        case plat::IoStatus::Closed: return ReceiveResult::PeerClosed;
        default: error = r.error; return ReceiveResult::Failed;
        }
    }
}

int EventSocket::FlushSend(int& error) {
    for (;;) {
        if (!m_pSending) {
            if (m_SendQueue.empty()) {
                // The queue of a closing socket has drained, which is acted on once. An accepted
                // socket has its close reported right away with error 0; any other shuts down its
                // sending side and waits for the peer to close.
                if (m_nState == kClosing && !m_bShutdown) {
                    m_bShutdown = true;
                    if (m_dwFlags & kFlagAccepted) {
                        error = 0;
                        return -1;
                    }
                    plat::ShutdownSend(m_hSocket);
                }
                m_bSendBlocked = false;
                return 0;
            }
            m_pSending = m_SendQueue.front();
            m_SendQueue.pop_front();
            m_nSent = 0;
        }
        const std::uint8_t* frame = m_pSending->Frame();
        const std::size_t size = m_pSending->FrameSize();
        // m_nSent outlives the call: if 600 of 1,000 bytes went out before the socket blocked, the
        // next flush resumes at byte 600.
        while (m_nSent < size) {
            const auto r = plat::Send(m_hSocket, std::span<const std::uint8_t>(frame + m_nSent, size - m_nSent));
            if (r.status == plat::IoStatus::Done) {
                m_nSent += r.bytes;
                m_nBytesSent += r.bytes;
            } else if (r.status == plat::IoStatus::WouldBlock) {
                m_bSendBlocked = true;
                return 0;
            } else {
                // Error 0 would read as an orderly close in the report, so a failure without a
                // code becomes EPIPE.
                error = r.error ? r.error : EPIPE;
                return -1;
            }
        }
        m_pSending->Release();
        m_pSending = nullptr;
    }
}

// Connection events are collected in reports instead of being posted under m_Lock. After a true
// result the caller has to call again: more frames may already sit in the receive buffer, where
// the poller cannot see them.
bool EventSocket::OnReady(std::uint32_t events, std::vector<std::pair<int, int>>& reports) {
    if (m_nState == kListening) {
        if (events & plat::kPollRead) AcceptAll();
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_nState == kConnecting) {
        if (!m_bConnectReported && (events & (plat::kPollWrite | plat::kPollError | plat::kPollHangUp))) {
            m_bConnectReported = true;
            reports.emplace_back(SocketManager::kConnectResult, plat::PendingSocketError(m_hSocket));
            GetSocketManager().UpdateInterest(this, InterestLocked());
        }
        return false;
    }
    if (m_bClosedReported || m_hSocket < 0) return false;
    // Hang-up and error also go through a read, which first delivers data that arrived before them
    // and then yields the error code.
    if (events & (plat::kPollRead | plat::kPollHangUp | plat::kPollError)) {
        for (;;) {
            NetMessage* message = nullptr;
            int error = 0;
            const auto r = Receive(message, error);
            if (r == ReceiveResult::Frame) {
                if (message) {
                    m_ReceiveQueue.push_back(message);
                    reports.emplace_back(SocketManager::kReceived, 0);
                    return true;
                }
                continue;
            }
            if (r == ReceiveResult::None) break;
            m_nState = kClosing;
            m_bClosedReported = true;
            if (r == ReceiveResult::Oversize) {
                CoreLog("Frame longer than the receive buffer: connection closed");
                error = EMSGSIZE;
            }
            reports.emplace_back(SocketManager::kClosed, r == ReceiveResult::PeerClosed ? 0 : error);
            GetSocketManager().UpdateInterest(this, 0);
            return false;
        }
    }
    OnKick(reports);
    return false;
}

void EventSocket::OnKick(std::vector<std::pair<int, int>>& reports) {
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // A wake-up can come after the end was reported; without this check the close could be
    // reported a second time.
    if (m_hSocket < 0 || m_bClosedReported || (m_nState != kConnected && m_nState != kClosing)) return;
    int error = 0;
    if (FlushSend(error) < 0) {
        m_nState = kClosing;
        m_bClosedReported = true;
        reports.emplace_back(SocketManager::kClosed, error);
    }
    GetSocketManager().UpdateInterest(this, InterestLocked());
}
