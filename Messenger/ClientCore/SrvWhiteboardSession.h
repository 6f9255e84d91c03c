// SrvWhiteboardSession: a session of type 4 that carries opaque whiteboard blocks between two users.
#pragma once

#include "SrvSession.h"

class SrvWhiteboardSession : public SrvSession {
public:
    static constexpr std::uint32_t kMaxData = 32768;

    SrvWhiteboardSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key);

    void OnMessage(NetMessage* message) override;
    void ReportReset() override;
    // Request 140.
    void SendData(const void* data, std::uint32_t length);
    void Deliver(const void* data, std::uint32_t length);
};
