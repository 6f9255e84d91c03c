#include "SocketManager.h"

#include <algorithm>

#include "CPVClient.h"
#include "EventSocket.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/netpoll.h"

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

void SocketManager::Post(EventSocket* socket, int kind, int error) {
    plat::Event* consumer = socket->m_pConsumer ? socket->m_pConsumer : m_pDefaultConsumer.load();
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Queues[consumer].push_back(PendingEvent{socket, kind, error});
    }
    if (consumer) consumer->Set();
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

void SocketManager::NetworkThread() {
    plat::Poller::Ready ready[64];
    std::vector<std::pair<int, int>> reports;
    std::vector<std::uint64_t> kicked;
    while (!m_bStop) {
        const int n = m_pPoller->Wait(ready, -1);
        if (n < 0) {
            // A failed wait must not leave the sockets without service: try again shortly.
            CoreLog("Network wait failed");
            plat::Sleep(10);
            continue;
        }
        std::lock_guard<std::recursive_mutex> d(m_DispatchLock);
        {
            std::lock_guard<std::mutex> g(m_Lock);
            kicked.swap(m_Kicked);
        }
        auto handle = [&](std::uint64_t key, std::uint32_t events, bool kick) {
            EventSocket* socket;
            {
                std::lock_guard<std::mutex> g(m_Lock);
                auto it = m_Sockets.find(key);
                if (it == m_Sockets.end()) return;
                socket = it->second;
            }
            reports.clear();
            if (kick) socket->OnKick(reports);
            else socket->OnReady(events, reports);
            for (const auto& [kind, error] : reports) Post(socket, kind, error);
        };
        for (int i = 0; i < n; ++i) handle(ready[i].key, ready[i].events, false);
        for (std::uint64_t key : kicked) handle(key, 0, true);
        kicked.clear();
    }
}
