// SessionHost: the small session server every core runs. Friends (and the own core's sessions)
// connect to it and join sessions by key; it answers joins with the member list, tells members
// when someone joins, and relays the session messages among the members of a session. It has its
// own socket consumer: its events are handled at once on the thread that raises them (the network
// thread, or the own core's thread for a session of the own core) whenever the host is free, else
// on the host's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "SocketManager.h"
#include "pvco.h"

namespace plat {
class Event;
}
class EventSocket;
class NetMessage;

class SessionHost : public DirectConsumer {
public:
    // Bounds: a peer can open connections and groups, but not without limit.
    static constexpr std::size_t kMaxConnections = 256;
    static constexpr std::size_t kMaxGroups = 128;
    static constexpr std::size_t kMaxMembers = 128;

    SessionHost();
    ~SessionHost();

    int Start();
    void Stop();
    // The listener's port (host order), 0 without a listener.
    std::uint16_t GetPort();

    // The keys of the sessions the own core holds. A join that would open a session the core
    // does not hold is accepted only from a friend (whose session this user is invited to), so
    // the host relays nothing between strangers.
    void AllowKey(std::uint32_t key);
    void ForgetKey(std::uint32_t key);

    // Tests: number of groups and accepted connections.
    std::size_t GroupCount();
    std::size_t ConnectionCount();

private:
    struct Member {
        FriendInfo record;         // IdCode, login id, screen name, account name, status at 428
        EventSocket* connection;
        std::uint32_t key;
        bool relay;
    };
    struct Group {
        std::uint32_t key = 0;
        int state = 0;  // 0 two members directly, 1 more than two, 2 moved to a session server
        std::vector<Member> members;
    };

    void Thread();
    void OnSocketEvent(EventSocket* socket, int kind, int error) override;
    void OnEvent(EventSocket* socket, int kind);
    void UpdateStats();
    // false: the connection is to be removed.
    bool OnMessage(EventSocket* connection, NetMessage* message);
    bool OnJoin(EventSocket* connection, NetMessage* message);
    void RemoveConnection(EventSocket* connection);
    Group* GroupOf(EventSocket* connection, Member** member = nullptr);

    std::unique_ptr<plat::Event> m_pEvent;
    std::unique_ptr<EventSocket> m_pListener;
    std::vector<EventSocket*> m_Accepted;
    std::map<std::uint32_t, Group> m_Groups;
    std::thread m_Thread;
    std::atomic<bool> m_bRunning{false};
    std::mutex m_KeyLock;
    std::set<std::uint32_t> m_Keys;
    std::mutex m_StatsLock;
    std::size_t m_nGroups = 0, m_nConnections = 0;
};

SessionHost& GetSessionHost();
