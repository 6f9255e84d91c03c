// SrvChatSession: a session of type 1 that carries chat lines among its members.
#pragma once

#include <deque>

#include "SrvSession.h"

class SrvChatSession : public SrvSession {
public:
    SrvChatSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key);
    ~SrvChatSession() override;

    void OnMessage(NetMessage* message) override;
    void ReportMembers() override;
    void ReportReset() override;

    // Callback 310 with the line; a delivered line keeps a two-person chat for reconnection.
    void Deliver(const ChatMessage& line);
    void FlushPending();
    void QueueLine(const ChatMessage& line) {
        if (m_Pending.size() >= kMaxPending) m_Pending.pop_front();
        m_Pending.push_back(line);
    }
    // Sends a line on the connection as message 52.
    void SendLine(const ChatMessage& line);

    // The pending queue is bounded: a host that sends while the session cannot carry lines
    // never grows the core without limit.
    static constexpr std::size_t kMaxPending = 1024;

private:
    std::deque<ChatMessage> m_Pending;
};
