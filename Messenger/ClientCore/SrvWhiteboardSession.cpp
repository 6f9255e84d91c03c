/*
 * Carries opaque blocks both ways for a two-user session: SendData wraps a client's block in a
 * network message once the session is joined, and OnMessage passes a received one to Deliver,
 * which queues it for the attached clients as a callback.
 */
#include "SrvWhiteboardSession.h"

#include <cstring>

#include "CPVClient.h"
#include "NetMessages.h"

SrvWhiteboardSession::SrvWhiteboardSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key)
    : SrvSession(id, peer, PVSESSION_WHITEBOARD, key) {}

void SrvWhiteboardSession::SendData(const void* data, std::uint32_t length) {
    // A block is dropped without a sign to the caller before the join, in a group, or with more
    // than one listed member.
    if (m_dwState != kInSession || IsGroup() || MemberCount() > 1) return;
    if (!data || length > kMaxData) return;
    NetMessageRef m(new WhiteBoardPacket);
    auto* wb = static_cast<WhiteBoardPacket*>(m.get());
    wb->data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
    Send(wb);
}

void SrvWhiteboardSession::Deliver(const void* data, std::uint32_t length) {
    if (length > kMaxData) return;
    auto cb = std::make_unique<pvipc::CbWhiteBoard>();
    // The whole fixed-size record is queued whatever the length, so the part behind the data is
    // zeroed.
    std::memset(cb.get(), 0, sizeof *cb);
    cb->dwSession = m_dwId;
    cb->dwLength = length;
    if (length) std::memcpy(cb->data, data, length);
    GetPVClient()->QueueNotifyEvent(pvipc::kCbWhiteBoardData, cb.get(), sizeof *cb);
}

void SrvWhiteboardSession::OnMessage(NetMessage* message) {
    if (message->Type() != kMsgWhiteBoard) {
        SrvSession::OnMessage(message);
        return;
    }
    const auto* wb = static_cast<const WhiteBoardPacket*>(message);
    Deliver(wb->data.data(), static_cast<std::uint32_t>(wb->data.size()));
}

void SrvWhiteboardSession::ReportReset() { m_bAlive = false; }
