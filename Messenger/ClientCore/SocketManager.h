// SocketManager: the network thread of the messenger core. One thread waits on every socket at
// once (a readiness poller, woken by the consumers when they queue work) and does all reads,
// writes and accepts; each socket event goes to the consumer that owns the socket, through a
// first-in, first-out queue per consumer event. A consumer takes one event per wake-up and is
// woken again while events remain.
//
// A consumer may also take its events at once, on the thread that raises them (see
// DirectConsumer): then an event that finds the consumer free and nothing of it queued is handled
// there and then, without a wake-up of the consumer's thread; otherwise it is queued as usual, so
// every event is handled once and in the order it was raised.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace plat {
class Event;
class Poller;
}  // namespace plat

class EventSocket;
class NetMessage;

// A consumer whose socket events may be handled on the thread that raises them. Its lock is held
// around every handling: by the consumer's own thread while it works, and by a raising thread
// only when it can take it at once (never waiting for it, so no thread that holds a lock the
// consumer needs can be held up by it). Events raised while a thread is inside a handler wait
// until that handler has returned (no handler is entered again from within itself).
class DirectConsumer {
public:
    virtual ~DirectConsumer() = default;
    // One socket event, with the consumer held.
    virtual void OnSocketEvent(EventSocket* socket, int kind, int error) = 0;
    // Work the consumer asked to have done at a quiet moment (WantIdleWork), with the consumer
    // held: by the network thread once a round of socket events and everything they raised has
    // been handled, or by the consumer's own thread at the end of its turn, whichever comes first.
    virtual void OnIdle() {}
    void WantIdleWork() { m_bIdleWork.store(true, std::memory_order_release); }
    bool IdleWorkWanted() const { return m_bIdleWork.load(std::memory_order_acquire); }
    // With the consumer held: runs the idle work when some was asked for.
    void RunIdleWork() {
        if (m_bIdleWork.exchange(false, std::memory_order_acq_rel)) OnIdle();
    }

    // The consumer's own thread: holds it (waiting when another thread handles an event).
    void Hold();
    bool TryHold();
    void Release();
    bool HeldByThisThread() const { return m_Owner.load() == std::this_thread::get_id(); }

private:
    std::mutex m_Lock;
    std::atomic<std::thread::id> m_Owner{};
    std::atomic<bool> m_bIdleWork{false};
};

class SocketManager {
public:
    // Socket event kinds.
    enum : int { kConnectResult = 0, kReceived = 1, kClosed = 2, kAccepted = 3 };
    // How long the network thread keeps looking for new events after a round that had some,
    // before it sleeps: waking a sleeping thread costs more than the next block takes to come.
    static constexpr int kBusyWaitUs = 100;

    SocketManager();
    ~SocketManager();

    // Events of `consumer` may be handled at once by `direct` (nullptr: only through the queue
    // again). Removal waits for a handling in progress.
    void SetDirectConsumer(plat::Event* consumer, DirectConsumer* direct);
    // Runs the events that this thread raised inside a handler (after the handler returned); the
    // consumers' own threads call it after they released their consumer.
    void RunDeferred();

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
        std::uint64_t key;  // the socket's registration: an event of a socket gone is dropped
        int kind;
        int error;
    };
    // The two ends of one loopback connection, both in this process: (local address, local
    // port, peer address, peer port) as the connecting end sees them.
    using PairKey = std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>;

    void Post(EventSocket* socket, int kind, int error);
    void Post(plat::Event* consumer, const PendingEvent& e);
    void Dispatch(plat::Event* consumer, const PendingEvent& e);
    plat::Event* ConsumerOf(const EventSocket* socket) const;
    // In-process connections: either end may come first (the accept can be seen before the
    // connecting side knows its connection is up, or after).
    void OfferPair(std::uint64_t registration, const PairKey& key, bool connecting);
    void Unpair(EventSocket* socket);
    // Hands a message from `from` straight to its peer end's receive queue, once everything
    // `from` sent over the connection before has been taken off it there. false: send it the
    // usual way.
    bool HandOver(EventSocket* from, NetMessage* message);
    void UpdateInterest(EventSocket* socket, std::uint32_t interest);
    // The idle work of the consumers that asked for it and are free.
    void RunIdleWork();
    // Asks the network thread to run the socket's send path (new message, close request).
    void Kick(EventSocket* socket);
    // A kick or the stop is waiting for the network thread (its wake-up may have been taken).
    bool WakeReasonPending();
    void NetworkThread();

    std::mutex m_Lock;                  // the socket table, the kick list, the consumer queues
    std::recursive_mutex m_DispatchLock;  // held by the network thread while it works on sockets
    std::unique_ptr<plat::Poller> m_pPoller;
    std::unordered_map<std::uint64_t, EventSocket*> m_Sockets;
    std::uint64_t m_NextKey = 1;
    std::vector<std::uint64_t> m_Kicked;
    std::map<plat::Event*, std::deque<PendingEvent>> m_Queues;
    std::map<plat::Event*, DirectConsumer*> m_Direct;
    std::mutex m_PairLock;  // the pairing of in-process ends; taken with no socket's lock held
    std::map<PairKey, EventSocket*> m_Unpaired[2];  // [0] accepted ends, [1] connecting ends
    std::atomic<plat::Event*> m_pDefaultConsumer{nullptr};
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

SocketManager& GetSocketManager();
