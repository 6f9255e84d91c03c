/*
 * Carries chat lines over a session's connection and hands them to the host as callbacks. A
 * received chat packet is copied into a cleared ChatMessage and delivered; lines waiting in the
 * queue are sent and delivered to the own host when ReportMembers runs. That call may also mark a
 * two-person chat as closing, and a delivered line takes the mark away: a marked chat ends quietly
 * when its connection closes, an unmarked one goes through the reset.
 */
#include "SrvChatSession.h"

#include <cstring>

#include "CPVClient.h"
#include "EventSocket.h"
#include "NetMessages.h"
#include "TextUtil.h"

SrvChatSession::SrvChatSession(std::uint32_t id, std::uint64_t peer, std::uint32_t key)
    : SrvSession(id, peer, PVSESSION_CHAT, key) {
    CoreLog("Chat Session %08X Created!", id);
}

SrvChatSession::~SrvChatSession() { CoreLog("Chat Session %08X Deleted!", m_dwId); }

void SrvChatSession::Deliver(const ChatMessage& line) {
    pvipc::CbChatLine cb;
    std::memset(&cb, 0, sizeof cb);
    cb.dwSession = m_dwId;
    cb.message = line;
    cb.message.szSender[sizeof cb.message.szSender - 1] = 0;
    cb.message.szSecond[sizeof cb.message.szSecond - 1] = 0;
    cb.message.szText[sizeof cb.message.szText - 1] = 0;
    GetPVClient()->QueueNotifyEvent(pvipc::kCbChatLine, &cb, sizeof cb);
    m_bClosing = false;
}

void SrvChatSession::SendLine(const ChatMessage& line) {
    NetMessageRef m(new ChatPacket);
    auto* chat = static_cast<ChatPacket*>(m.get());
    pvipc::CopyField(chat->szSender, line.szSender, sizeof line.szSender);
    pvipc::CopyField(chat->szSecond, line.szSecond, sizeof line.szSecond);
    pvipc::CopyField(chat->szText, line.szText, sizeof line.szText);
    Send(chat);
}

void SrvChatSession::OnMessage(NetMessage* message) {
    if (message->Type() != kMsgChat) {
        SrvSession::OnMessage(message);
        return;
    }
    const auto* chat = static_cast<const ChatPacket*>(message);
    ChatMessage line;
    std::memset(&line, 0, sizeof line);
    SafeStrCopy(line.szSender, chat->szSender, sizeof line.szSender);
    SafeStrCopy(line.szSecond, chat->szSecond, sizeof line.szSecond);
    SafeStrCopy(line.szText, chat->szText, sizeof line.szText);
    Deliver(line);
}

void SrvChatSession::FlushPending() {
    while (!m_Pending.empty()) {
        const ChatMessage line = m_Pending.front();
        m_Pending.pop_front();
        if (Connection()) SendLine(line);
        Deliver(line);
    }
}

void SrvChatSession::ReportMembers() {
    SrvSession::ReportMembers();
    // When a first member comes to a waiting session, the base class sets m_bMembersComplete after
    // this call, so that side is not marked here.
    if (m_bMembersComplete && !IsGroup()) m_bClosing = true;
    FlushPending();
}

void SrvChatSession::ReportReset() {
    // A session without a peer ends here with no reset callback.
    if (m_Peer == 0) {
        m_bAlive = false;
        return;
    }
    SrvSession::ReportReset();
}
