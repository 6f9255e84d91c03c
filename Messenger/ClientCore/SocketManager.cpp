#include "SocketManager.h"

#include <algorithm>
#include <chrono>

#include "CPVClient.h"
#include "EventSocket.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/netpoll.h"

namespace {

// Events raised on this thread while it is inside a consumer's handler wait here until the
// handler has returned.
struct DeferredEvent {
    plat::Event* consumer;
    EventSocket* socket;
    std::uint64_t key;
    int kind;
    int error;
};
thread_local int t_nHandlerDepth = 0;
thread_local std::deque<DeferredEvent> t_Deferred;

}  // namespace

void DirectConsumer::Hold() {
    m_Lock.lock();
    m_Owner.store(std::this_thread::get_id());
}

bool DirectConsumer::TryHold() {
    if (HeldByThisThread() || !m_Lock.try_lock()) return false;
    m_Owner.store(std::this_thread::get_id());
    return true;
}

void DirectConsumer::Release() {
    m_Owner.store(std::thread::id{});
    m_Lock.unlock();
}

SocketManager& GetSocketManager() {
    static SocketManager manager;
    return manager;
}

SocketManager::SocketManager() : m_pPoller(plat::Poller::Create()) {
    if (!m_pPoller) {
        CoreLog("Cannot create the network poller");
        return;
    }
    m_Thread = std::thread([this] { NetworkThread(); });
}

SocketManager::~SocketManager() {
    m_bStop = true;
    if (m_pPoller) m_pPoller->Wake();
    if (m_Thread.joinable()) m_Thread.join();
}

void SocketManager::Register(EventSocket* socket) {
    if (!m_pPoller || socket->m_hSocket < 0) return;
    std::uint32_t interest;
    {
        std::lock_guard<std::recursive_mutex> s(socket->m_Lock);
        interest = socket->InterestLocked();
    }
    std::lock_guard<std::mutex> g(m_Lock);
    socket->m_Key = m_NextKey++;
    socket->m_bRegistered = true;
    m_Sockets[socket->m_Key] = socket;
    socket->m_dwInterest = interest;
    m_pPoller->Add(socket->m_hSocket, interest, socket->m_Key);
}

void SocketManager::Unregister(EventSocket* socket) {
    // Waits for the network thread to finish its current round, unless this is that thread.
    std::lock_guard<std::recursive_mutex> d(m_DispatchLock);
    std::lock_guard<std::mutex> g(m_Lock);
    if (!socket->m_bRegistered) return;
    socket->m_bRegistered = false;
    m_Sockets.erase(socket->m_Key);
    if (m_pPoller && socket->m_hSocket >= 0) m_pPoller->Remove(socket->m_hSocket);
    std::erase(m_Kicked, socket->m_Key);
    for (auto& [consumer, queue] : m_Queues)
        std::erase_if(queue, [socket](const PendingEvent& e) { return e.socket == socket; });
}

void SocketManager::SetDefaultConsumer(plat::Event* event) { m_pDefaultConsumer = event; }

void SocketManager::SetDirectConsumer(plat::Event* consumer, DirectConsumer* direct) {
    DirectConsumer* old = nullptr;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        auto it = m_Direct.find(consumer);
        if (it != m_Direct.end()) old = it->second;
        if (direct) m_Direct[consumer] = direct;
        else m_Direct.erase(consumer);
    }
    // A handling that began before the change ends before this returns.
    if (old && old != direct && !old->HeldByThisThread()) {
        old->Hold();
        old->Release();
    }
}

plat::Event* SocketManager::ConsumerOf(const EventSocket* socket) const {
    return socket->m_pConsumer ? socket->m_pConsumer : m_pDefaultConsumer.load();
}

void SocketManager::Post(EventSocket* socket, int kind, int error) {
    Post(ConsumerOf(socket), PendingEvent{socket, socket->m_Key, kind, error});
}

void SocketManager::Post(plat::Event* consumer, const PendingEvent& e) {
    if (t_nHandlerDepth > 0) {
        t_Deferred.push_back(DeferredEvent{consumer, e.socket, e.key, e.kind, e.error});
        return;
    }
    Dispatch(consumer, e);
    RunDeferred();
}

void SocketManager::RunDeferred() {
    while (t_nHandlerDepth == 0 && !t_Deferred.empty()) {
        const DeferredEvent d = t_Deferred.front();
        t_Deferred.pop_front();
        Dispatch(d.consumer, PendingEvent{d.socket, d.key, d.kind, d.error});
    }
}

void SocketManager::Dispatch(plat::Event* consumer, const PendingEvent& e) {
    DirectConsumer* direct = nullptr;
    EventSocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        // Only a socket still registered gets events (its key is never reused).
        auto s = m_Sockets.find(e.key);
        if (s == m_Sockets.end()) return;
        auto& queue = m_Queues[consumer];
        auto d = m_Direct.find(consumer);
        // At once only when nothing of the consumer waits in its queue, so the order holds.
        if (d != m_Direct.end() && queue.empty() && d->second->TryHold()) {
            direct = d->second;
            socket = s->second;
        } else {
            queue.push_back(PendingEvent{s->second, e.key, e.kind, e.error});
        }
    }
    if (!direct) {
        if (consumer) consumer->Set();
        return;
    }
    ++t_nHandlerDepth;
    direct->OnSocketEvent(socket, e.kind, e.error);
    --t_nHandlerDepth;
    direct->Release();
}

EventSocket* SocketManager::GetNextEvent(plat::Event* consumer, int& kind, int& error) {
    kind = 0;
    error = 0;
    std::lock_guard<std::mutex> g(m_Lock);
    auto it = m_Queues.find(consumer);
    if (it == m_Queues.end() || it->second.empty()) return nullptr;
    const PendingEvent e = it->second.front();
    it->second.pop_front();
    kind = e.kind;
    error = e.error;
    if (!it->second.empty() && consumer) consumer->Set();
    return e.socket;
}

std::size_t SocketManager::SocketCount() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Sockets.size();
}

void SocketManager::UpdateInterest(EventSocket* socket, std::uint32_t interest) {
    // Called with the socket's lock held, which guards the remembered interest.
    if (m_pPoller && socket->m_bRegistered && socket->m_hSocket >= 0 && socket->m_dwInterest != interest) {
        socket->m_dwInterest = interest;
        m_pPoller->Modify(socket->m_hSocket, interest, socket->m_Key);
    }
}

void SocketManager::Kick(EventSocket* socket) {
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (!socket->m_bRegistered) return;
        m_Kicked.push_back(socket->m_Key);
    }
    m_pPoller->Wake();
}

bool SocketManager::WakeReasonPending() {
    if (m_bStop) return true;
    std::lock_guard<std::mutex> g(m_Lock);
    return !m_Kicked.empty();
}

void SocketManager::NetworkThread() {
    plat::Poller::Ready ready[64];
    std::vector<std::pair<int, int>> reports;
    std::vector<std::uint64_t> kicked;
    bool busy = false;
    while (!m_bStop) {
        // After a round with events more are likely to follow soon (the next block of a file,
        // its acknowledgement): look for them a short while before going to sleep.
        int n = 0;
        if (busy) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kBusyWaitUs);
            while ((n = m_pPoller->Wait(ready, 0)) == 0 && !WakeReasonPending() &&
                   std::chrono::steady_clock::now() < until) {
            }
        }
        // A look may have taken the wake-up of a kick or of the stop: then no wait.
        if (n == 0 && !WakeReasonPending()) n = m_pPoller->Wait(ready, -1);
        busy = n > 0;
        if (n < 0) {
            // A failed wait must not leave the sockets without service: try again shortly.
            CoreLog("Network wait failed");
            plat::Sleep(10);
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> d(m_DispatchLock);
            {
                std::lock_guard<std::mutex> g(m_Lock);
                kicked.swap(m_Kicked);
            }
            auto handle = [&](std::uint64_t key, std::uint32_t events, bool kick) {
                // Each received message is handed on before the next one is read, so an answer to
                // it (an acknowledgement) goes out before the work on the next.
                for (bool more = true; more;) {
                    EventSocket* socket;
                    {
                        std::lock_guard<std::mutex> g(m_Lock);
                        auto it = m_Sockets.find(key);
                        if (it == m_Sockets.end()) return;
                        socket = it->second;
                    }
                    reports.clear();
                    more = false;
                    if (kick) socket->OnKick(reports);
                    else more = socket->OnReady(events, reports);
                    // A consumer that handles an event at once may destroy the socket: the
                    // later reports go by its key.
                    plat::Event* consumer = ConsumerOf(socket);
                    for (const auto& [kind, error] : reports)
                        Post(consumer, PendingEvent{socket, key, kind, error});
                }
            };
            for (int i = 0; i < n; ++i) handle(ready[i].key, ready[i].events, false);
            for (std::uint64_t key : kicked) handle(key, 0, true);
            kicked.clear();
        }
        // Then the work the consumers left for a quiet moment (its events may start a new round).
        RunIdleWork();
    }
}

void SocketManager::RunIdleWork() {
    std::vector<DirectConsumer*> held;
    {
        // Taken under the table's lock, as for an event: a consumer being removed is not.
        std::lock_guard<std::mutex> g(m_Lock);
        for (auto& [consumer, direct] : m_Direct)
            if (direct->IdleWorkWanted() && direct->TryHold()) held.push_back(direct);
    }
    for (DirectConsumer* direct : held) {
        ++t_nHandlerDepth;
        direct->RunIdleWork();
        --t_nHandlerDepth;
        direct->Release();
        RunDeferred();
    }
}

// ---------------------------------------------------------------------------------------------
// Connections between two sockets of this process (a session of the own core on the own session
// host): the TCP connection stays (its open, close and failure reach both ends as before), but
// once nothing sent over it is still on its way, each message is handed straight to the other end.

void SocketManager::OfferPair(std::uint64_t registration, const PairKey& key, bool connecting) {
    // A socket already gone (an accepted one its consumer refused) is not offered.
    std::lock_guard<std::mutex> r(m_Lock);
    auto found = m_Sockets.find(registration);
    if (found == m_Sockets.end()) return;
    EventSocket* socket = found->second;
    std::lock_guard<std::mutex> g(m_PairLock);
    auto& others = m_Unpaired[connecting ? 0 : 1];
    auto it = others.find(key);
    if (it == others.end()) {
        m_Unpaired[connecting ? 1 : 0][key] = socket;
        socket->m_bPairOffered = true;
        return;
    }
    EventSocket* peer = it->second;
    others.erase(it);
    peer->m_bPairOffered = false;
    peer->m_pPeer = socket;
    socket->m_pPeer = peer;
    peer->m_bPaired = socket->m_bPaired = true;
}

void SocketManager::Unpair(EventSocket* socket) {
    std::lock_guard<std::mutex> g(m_PairLock);
    if (socket->m_bPairOffered)
        for (auto& map : m_Unpaired) std::erase_if(map, [socket](const auto& e) { return e.second == socket; });
    socket->m_bPairOffered = false;
    if (socket->m_pPeer) {
        socket->m_pPeer->m_pPeer = nullptr;
        socket->m_pPeer->m_bPaired = false;
    }
    socket->m_pPeer = nullptr;
    socket->m_bPaired = false;
}

bool SocketManager::HandOver(EventSocket* from, NetMessage* message) {
    EventSocket* to;
    plat::Event* consumer;
    std::uint64_t key;
    {
        std::lock_guard<std::mutex> p(m_PairLock);
        to = from->m_pPeer;
        if (!to) return false;
        // No thread takes two sockets' locks but under the pair lock.
        std::lock_guard<std::recursive_mutex> f(from->m_Lock);
        std::lock_guard<std::recursive_mutex> g(to->m_Lock);
        if (from->m_nState != EventSocket::kConnected) return false;
        // The switch comes once every byte sent over the connection has been taken off it at
        // the other end (which is up), so no message can overtake one still on its way.
        if (!from->m_bHandOver) {
            if (to->m_nState != EventSocket::kConnected || from->m_pSending || !from->m_SendQueue.empty() ||
                from->m_nBytesSent != to->m_nBytesTaken.load(std::memory_order_acquire))
                return false;
            from->m_bHandOver = true;
        }
        // Like a frame that arrives at a connection no longer up, it is dropped.
        if (to->m_nState != EventSocket::kConnected || to->m_bClosedReported) return true;
        message->KeepRef();
        to->m_ReceiveQueue.push_back(message);
        consumer = ConsumerOf(to);
        key = to->m_Key;
    }
    Post(consumer, PendingEvent{to, key, kReceived, 0});
    return true;
}
