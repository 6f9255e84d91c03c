// SocketManager: the network thread of the messenger core. One thread waits on every socket at
// once (a readiness poller, woken by the consumers when they queue work) and does all reads,
// writes and accepts; each socket event goes to the consumer that owns the socket, through a
// first-in, first-out queue per consumer event. A consumer takes one event per wake-up and is
// woken again while events remain.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plat {
class Event;
class Poller;
}  // namespace plat

class EventSocket;

class SocketManager {
public:
    // Socket event kinds.
    enum : int { kConnectResult = 0, kReceived = 1, kClosed = 2, kAccepted = 3 };

    SocketManager();
    ~SocketManager();

    void Register(EventSocket* socket);
    // Accepted sockets are registered from the network thread itself.
    void RegisterAccepted(EventSocket* socket) { Register(socket); }
    // After it returns, the network thread no longer touches the socket and no event of it is
    // queued for its consumer.
    void Unregister(EventSocket* socket);
    void SetDefaultConsumer(plat::Event* event);
    plat::Event* DefaultConsumer() const { return m_pDefaultConsumer.load(); }
    // One event for `consumer` (its socket; kind and error set), or nullptr with kind and error 0.
    EventSocket* GetNextEvent(plat::Event* consumer, int& kind, int& error);
    // Number of registered sockets (tests).
    std::size_t SocketCount();

private:
    friend class EventSocket;
    struct PendingEvent {
        EventSocket* socket;
        int kind;
        int error;
    };

    void Post(EventSocket* socket, int kind, int error);
    void UpdateInterest(EventSocket* socket, std::uint32_t interest);
    // Asks the network thread to run the socket's send path (new message, close request).
    void Kick(EventSocket* socket);
    void NetworkThread();

    std::mutex m_Lock;                  // the socket table, the kick list, the consumer queues
    std::recursive_mutex m_DispatchLock;  // held by the network thread while it works on sockets
    std::unique_ptr<plat::Poller> m_pPoller;
    std::unordered_map<std::uint64_t, EventSocket*> m_Sockets;
    std::uint64_t m_NextKey = 1;
    std::vector<std::uint64_t> m_Kicked;
    std::map<plat::Event*, std::deque<PendingEvent>> m_Queues;
    std::atomic<plat::Event*> m_pDefaultConsumer{nullptr};
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

SocketManager& GetSocketManager();
