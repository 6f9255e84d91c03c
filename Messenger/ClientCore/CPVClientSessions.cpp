// Sessions on the core object's side: creation for a client's request or for an invitation,
// the choice of route (own session host, the friend directly, or the session server), and the
// hand-over of the clients' session requests to the sessions.
#include <algorithm>
#include <cstring>

#include "CPVClient.h"
#include "EventSocket.h"
#include "NetMessages.h"
#include "SessionHost.h"
#include "SrvChatSession.h"
#include "SrvFileSessions.h"
#include "SrvWhiteboardSession.h"
#include "SsiStream.h"
#include "TextUtil.h"
#include "plat/text.h"

namespace {

constexpr std::uint32_t kOutsideWorks = 3, kLocalWorks = 4;

// Returns a reference, so callers both read and set the friend's link. Any type not named falls to
// the whiteboard link; a type from outside must be checked first, as OnInvite does.
std::uint32_t& Slot(FriendInfo& f, std::uint32_t type) {
    switch (type) {
    case PVSESSION_CHAT: return f.dwChatSession;
    case PVSESSION_UPLOAD: return f.dwUploadSession;
    case PVSESSION_DOWNLOAD: return f.dwDownloadSession;
    default: return f.dwWBSession;
    }
}

}  // namespace

void CPVClient::RegisterSession(SrvSession* session) { m_Sessions[session->Id()] = session; }

// A type of 0 accepts any session. With a type given, a session of another kind counts as not
// found, which is what makes the static_casts in HandleSessionRequest correct.
SrvSession* CPVClient::FindSession(std::uint32_t id, std::uint32_t type) {
    auto it = m_Sessions.find(id);
    if (it == m_Sessions.end() || (type && it->second->Type() != type)) return nullptr;
    return it->second;
}

// Cuts only the link from the friend. The session itself stays in m_Sessions, but the next chat
// request for that friend no longer finds it.
void CPVClient::ForgetChatSession(SrvSession* session) {
    for (auto& c : m_Categories)
        for (auto& f : c.friends)
            if (f.dwChatSession == session->Id()) f.dwChatSession = 0;
}

void CPVClient::CopyFriends(std::vector<FriendInfo>& out) const {
    out.clear();
    for (const auto& c : m_Categories) out.insert(out.end(), c.friends.begin(), c.friends.end());
}

// 0 means that the status is 4 or offline, or that the code belongs to no friend. Without a server
// connection the result is still 1, although nothing is sent.
int CPVClient::InviteUser(std::uint64_t idCode, std::uint32_t key, std::uint32_t type, const char* address,
                          std::uint16_t port, std::uint8_t group) {
    if (m_dwStatus == 4 || m_dwStatus == kStatusOffline || !FindFirstFriend(idCode)) return 0;
    if (m_pServerSocket) {
        NetMessageRef m(new InviteUserPacket);
        auto* p = static_cast<InviteUserPacket*>(m.get());
        p->idCode = idCode;
        p->dwKey = key;
        p->dwSessionType = type;
        SafeStrCopy(p->szAddress, address, sizeof p->szAddress);
        p->wPort = port;
        p->byGroup = group;
        SendToServer(p);
        CoreLog("Send Invite User Packet!");
    }
    return 1;
}

// Prefers this core's own session host when bAccepted is set, then a direct connect, and takes the
// session server for the rest. again chooses Reconnect for a session that exists already.
void CPVClient::Route(FriendInfo& f, SrvSession* session, bool again) {
    std::string address;
    std::uint16_t port;
    std::uint32_t kind;
    if (f.bAccepted) {
        address = "127.0.0.1";
        port = GetSessionHost().GetPort();
        kind = SrvSession::kRouteOwnHost;
    } else if (f.bCanConnect && (f.uConnectType == kOutsideWorks || f.uConnectType == kLocalWorks)) {
        address = FormatAddress(f.uConnectType == kOutsideWorks ? f.dwOutsideAddress : f.dwLocalAddress);
        port = f.wSessionPort;
        kind = SrvSession::kRouteDirect;
    } else {
        if (f.bCanConnect) CoreLog("bCanConnect is TRUE but uConnectType is %u", f.uConnectType);
        address = FormatAddress(m_dwSessionServerAddress);
        port = m_wSessionServerPort;
        kind = SrvSession::kRouteServer;
    }
    if (again) session->Reconnect(address.c_str(), port, kind);
    else session->Connect(address.c_str(), port, kind);
}

// Reuses the friend's linked session of this type where there is one, and otherwise creates,
// links, invites and routes a new one. 1 means that such a session exists, not that it is
// connected. files may be given only with PVSESSION_UPLOAD, because addFiles casts the session to
// SrvFileSendSession.
int CPVClient::CreateSession(std::uint32_t type, std::uint64_t idCode, const pvipc::ReqCreateUpload* files) {
    if (m_dwStatus == 4 || m_dwStatus == kStatusOffline) return 0;
    CoreLog(type == PVSESSION_CHAT     ? "CreateChatSession : %016llX"
            : type == PVSESSION_UPLOAD ? "CreateFileUploadSession : %016llX"
                                       : "CreateWhiteBoardSession : %016llX",
            static_cast<unsigned long long>(idCode));
    auto addFiles = [files](SrvSession* s) {
        if (!files) return;
        auto* upload = static_cast<SrvFileSendSession*>(s);
        const std::uint32_t count = std::min<std::uint32_t>(files->dwCount, PVCO_MAX_UPLOAD_FILES);
        for (std::uint32_t i = 0; i < count; ++i) {
            char path[256];
            pvipc::CopyField(path, files->szPaths[i], sizeof files->szPaths[i]);
            upload->AddFile(path);
        }
    };
    FriendInfo* f = FindFirstFriend(idCode);
    if (!f) {
        CoreLog(type == PVSESSION_CHAT ? "Wrong IdCode on CreateChatSession : %016llX"
                                       : "Wrong IdCode on CreateWBSession : %016llX",
                static_cast<unsigned long long>(idCode));
        return 0;
    }
    // The upper half of dwStatus holds a state, the low bits are flags: 0x00040001 gives state 4
    // and flag 1. States 4 and 5 refuse every type, the two lowest flags only a chat.
    const std::uint32_t state = f->dwStatus >> 16;
    if (state == 4 || state == 5) return 0;
    if (type == PVSESSION_CHAT && (f->dwStatus & 3)) return 0;
    if (SrvSession* existing = FindSession(Slot(*f, type), type)) {
        CoreLog(type == PVSESSION_CHAT     ? "Already Has Chat Session!"
                : type == PVSESSION_UPLOAD ? "Already Has File Upload Session!"
                                           : "Already Has WhiteBoard Session!");
        addFiles(existing);
        if (existing->State() == SrvSession::kFailed) Route(*f, existing, true);
        return 1;
    }
    // The id is this core's own number, while the key is what an invitation carries: OnInvite
    // builds its session from the received key and an id of its own.
    const std::uint32_t id = ++m_dwNextSessionId;
    const std::uint32_t key = m_dwSessionKeyCounter++;
    SrvSession* s = type == PVSESSION_CHAT     ? static_cast<SrvSession*>(new SrvChatSession(id, idCode, key))
                    : type == PVSESSION_UPLOAD ? static_cast<SrvSession*>(new SrvFileSendSession(id, idCode, key))
                                               : new SrvWhiteboardSession(id, idCode, key);
    s->ReportCreated();
    addFiles(s);
    s->SetFallback(FormatAddress(m_dwSessionServerAddress).c_str(), m_wSessionServerPort);
    // Must be set before the answer to the request below arrives, since OnSessionServer finds the
    // friend by this link.
    Slot(*f, type) = id;
    if (type == PVSESSION_CHAT && m_pServerSocket) {
        NetMessageRef m(new RequestSessionServerPacket);
        static_cast<RequestSessionServerPacket*>(m.get())->dwSession = id;
        SendToServer(m.get());
        CoreLog("Send Request Session Server Packet!");
    }
    // The friend is the session's first invitee: invited through the server once the session has
    // been joined.
    s->InviteUser(idCode);
    Route(*f, s, false);
    return 1;
}

// Changes only the fallback address of the chat that asked for it; the route already taken is left
// alone. A link whose session has ended meanwhile is cleared.
void CPVClient::OnSessionServer(NetMessage* message) {
    const auto* m = static_cast<const SessionServerPacket*>(message);
    for (auto& c : m_Categories)
        for (auto& f : c.friends) {
            if (f.dwChatSession != m->dwSession) continue;
            if (SrvSession* s = FindSession(m->dwSession, 0))
                s->SetFallback(FormatAddress(m->dwAddress).c_str(), m->wPort);
            else
                f.dwChatSession = 0;
        }
}

// The address is read from this side's point of view: "remote" stands for the inviting friend's
// own address, taken from the friend record, "local" for this core's session host, and other text
// is used as the session server's address itself. Invitations from anyone who is not a friend are
// ignored.
void CPVClient::OnInvite(NetMessage* message) {
    const auto* m = static_cast<const InviteUserPacket*>(message);
    CoreLog("Invite From %016llX ServerAddr : %s", static_cast<unsigned long long>(m->idCode), m->szAddress);
    FriendInfo* f = FindFirstFriend(m->idCode);
    if (!f) return;
    std::string address;
    std::uint32_t kind;
    if (std::strcmp(m->szAddress, "remote") == 0) {
        if (f->uConnectType != kOutsideWorks && f->uConnectType != kLocalWorks) {
            CoreLog("Wrong Connect Type in Invite User Packet : %u", f->uConnectType);
            return;
        }
        address = FormatAddress(f->uConnectType == kOutsideWorks ? f->dwOutsideAddress : f->dwLocalAddress);
        kind = SrvSession::kRouteDirect;
    } else if (std::strcmp(m->szAddress, "local") == 0) {
        address = "127.0.0.1";
        kind = SrvSession::kRouteOwnHost;
    } else {
        address = m->szAddress;
        kind = SrvSession::kRouteServer;
    }
    // An offer of files (type 2) becomes a download session (type 3) here.
    const std::uint32_t type = m->dwSessionType == PVSESSION_UPLOAD ? PVSESSION_DOWNLOAD : m->dwSessionType;
    // Slot would treat an unknown type as a whiteboard, so such an invitation has to end here.
    if (type != PVSESSION_CHAT && type != PVSESSION_WHITEBOARD && type != PVSESSION_DOWNLOAD) return;
    const std::string fallback = FormatAddress(m_dwSessionServerAddress);
    // A group invitation leaves the friend's linked session alone: it gets a session of its own,
    // which is not linked either.
    if (!m->byGroup) {
        if (SrvSession* existing = FindSession(Slot(*f, type), type)) {
            // Two friends may open a chat with each other at the same moment. The side with the
            // higher code ignores the invitation and the other moves over: with codes 0x50000 and
            // 0x30000 the first returns here, while the second finds the comparison false and
            // reconnects, so one chat remains. A failed chat accepts the invitation in any case.
            if (type == PVSESSION_CHAT && existing->State() != SrvSession::kFailed && m_IdCode > m->idCode) return;
            existing->SetKey(m->dwKey);
            existing->AddMember(*f);
            existing->Reconnect(address.c_str(), m->wPort, kind);
            existing->SetFallback(fallback.c_str(), m_wSessionServerPort);
            return;
        }
    }
    const std::uint32_t id = ++m_dwNextSessionId;
    SrvSession* s = type == PVSESSION_CHAT ? static_cast<SrvSession*>(new SrvChatSession(id, m->idCode, m->dwKey))
                    : type == PVSESSION_DOWNLOAD
                        ? static_cast<SrvSession*>(new SrvFileRecvSession(id, m->idCode, m->dwKey, m_szDownloadDir))
                        : new SrvWhiteboardSession(id, m->idCode, m->dwKey);
    s->ReportCreated();
    if (!m->byGroup) Slot(*f, type) = id;
    s->AddMember(*f);
    s->Connect(address.c_str(), m->wPort, kind);
    s->SetFallback(fallback.c_str(), m_wSessionServerPort);
}

// An event from a connection the session has since replaced no longer matches Connection() and is
// dropped with false.
bool CPVClient::OnSessionSocketEvent(EventSocket* socket, int kind, int error) {
    SrvSession* s = FindSession(socket->m_dwId, 0);
    if (!s || s->Connection() != socket) return false;
    s->OnSocketEvent(kind, error);
    return true;
}

// CloseAllSessions leaves the sessions in the map; this is where one that is no longer alive is
// removed and deleted, while the others get their tick.
void CPVClient::SweepSessions() {
    for (auto it = m_Sessions.begin(); it != m_Sessions.end();) {
        SrvSession* s = it->second;
        if (s->Alive()) {
            s->Tick();
            ++it;
            continue;
        }
        // erase returns the next element, so the loop goes on without the iterator that has become
        // invalid. The links are cleared before the delete, because they are compared with the
        // session's id.
        it = m_Sessions.erase(it);
        for (auto& c : m_Categories)
            for (auto& f : c.friends)
                for (std::uint32_t* slot : {&f.dwChatSession, &f.dwUploadSession, &f.dwDownloadSession, &f.dwWBSession})
                    if (*slot == s->Id()) *slot = 0;
        s->ReportClosed();
        delete s;
    }
}

// The sessions stay in m_Sessions until SweepSessions finds them no longer alive. Close must not
// remove an entry itself, as that would invalidate the iterator of this walk.
void CPVClient::CloseAllSessions() {
    for (auto& [id, s] : m_Sessions) s->Close();
}

void CPVClient::AnnounceSessions() {
    for (auto& [id, s] : m_Sessions) s->Announce();
}

// Each record begins with the session id, and code decides which type the rest is read as; rec
// must be large enough for that type. Results are written back into the same record. A request for
// a session that is not there gets a result of 0 or is dropped without one.
void CPVClient::HandleSessionRequest(std::uint32_t code, unsigned char* rec) {
    using namespace pvipc;
    const std::uint32_t id = *reinterpret_cast<const std::uint32_t*>(rec);
    switch (code) {
    case kReqSessionWantClose:
        if (SrvSession* s = FindSession(id, 0)) s->Close();
        return;
    case kReqSessionInvite: {
        auto& r = *reinterpret_cast<ReqSessionInvite*>(rec);
        SrvSession* s = FindSession(id, 0);
        r.nResult = s ? s->InviteUser(r.idCode) : 0;
        return;
    }
    case kReqSessionCandidates:
    case kReqSessionMembers: {
        auto& r = *reinterpret_cast<ReqSessionList*>(rec);
        r.nResult = 0;
        SrvSession* s = FindSession(id, 0);
        if (!s) return;
        std::vector<FriendInfo> list;
        if (code == kReqSessionCandidates) s->GetInviteCandidates(list);
        else s->GetMembers(list);
        // As many records as the record's image area holds.
        const std::size_t fit = (kSessionListImageMax - 64) / (sizeof(FriendInfo) + 4);
        // 64 bytes are set aside and 4 more counted per record: with a limit of 4160 and records
        // of 100 bytes, 4096 / 104 gives 39. Friends beyond that are left out without notice.
        if (list.size() > fit) list.resize(fit);
        SsiWriter w;
        w.WriteWord(static_cast<std::uint16_t>(list.size()));
        for (const auto& f : list) w.WriteBlob(&f, sizeof f);
        if (!w.Finish(true, false, false) || w.ImageSize() > kSessionListImageMax) return;
        std::memcpy(r.image, w.ImageData(), w.ImageSize());
        r.nResult = 1;
        return;
    }
    case kReqSessionInfo: {
        auto& r = *reinterpret_cast<ReqSessionInfo*>(rec);
        SrvSession* s = FindSession(id, 0);
        r.nResult = 0;
        if (!s) return;
        s->FillSessionData(r.data);
        r.nResult = 1;
        return;
    }
    case kReqChatSend: {
        auto& r = *reinterpret_cast<ReqChatSend*>(rec);
        r.nResult = 0;
        auto* chat = static_cast<SrvChatSession*>(FindSession(id, PVSESSION_CHAT));
        if (!chat || !chat->Alive()) return;
        // Says only that the session took the request; the line may still be queued or end in the
        // system message below.
        r.nResult = 1;
        ChatMessage line;
        std::memset(&line, 0, sizeof line);
        CopyField(line.szSender, r.message.szSender, sizeof r.message.szSender);
        CopyField(line.szSecond, r.message.szSecond, sizeof r.message.szSecond);
        CopyField(line.szText, r.message.szText, sizeof r.message.szText);
        switch (chat->State()) {
        case SrvSession::kInSession:
            chat->SendLine(line);
            chat->Deliver(line);
            return;
        case SrvSession::kFailed: {
            FriendInfo* f = FindFirstFriend(chat->Peer());
            // Someone who is no longer a friend is treated like state 5, so the line is not queued
            // for them.
            const std::uint32_t state = f ? f->dwStatus >> 16 : 5;
            if (f && state != 4 && state != 5) {
                // Queued first; where the friend's link leads to this failed chat, CreateSession
                // then finds it and routes it again.
                chat->QueueLine(line);
                CreateSession(PVSESSION_CHAT, chat->Peer());
            } else {
                ChatMessage system;
                std::memset(&system, 0, sizeof system);
                SafeStrCopy(system.szSender, "_SYSTEM_", sizeof system.szSender);
                const std::string text = plat::Utf8ToCp949("메시지를 보낼 수 없습니다!");
                SafeStrCopy(system.szText, text.c_str(), sizeof system.szText);
                chat->Deliver(system);
            }
            return;
        }
        case SrvSession::kClosed: return;
        default: chat->QueueLine(line); return;
        }
    }
    case kReqWhiteBoardSend: {
        auto& r = *reinterpret_cast<ReqWhiteBoard*>(rec);
        if (auto* wb = static_cast<SrvWhiteboardSession*>(FindSession(id, PVSESSION_WHITEBOARD)))
            wb->SendData(r.data, r.dwLength);
        return;
    }
    case kReqUploadSendFile: {
        auto& r = *reinterpret_cast<ReqSessionPath*>(rec);
        char path[256];
        CopyField(path, r.szPath, sizeof r.szPath);
        auto* s = static_cast<SrvFileSendSession*>(FindSession(id, PVSESSION_UPLOAD));
        r.nResult = s ? static_cast<std::int32_t>(s->AddFile(path)) : 0;
        return;
    }
    case kReqUploadSendAgain:
    case kReqUploadCancel:
    case kReqUploadRemove: {
        auto* s = static_cast<SrvFileSendSession*>(FindSession(id, PVSESSION_UPLOAD));
        const std::uint32_t number = reinterpret_cast<const ReqSessionValue*>(rec)->dwValue;
        if (!s) return;
        if (code == kReqUploadSendAgain) s->SendFileAgain(number);
        else if (code == kReqUploadCancel) s->CancelFile(number);
        else s->RemoveFile(number);
        return;
    }
    // CreateSession makes no download sessions; they arise in OnInvite when a friend offers files.
    case kReqDownloadGetFile:
    case kReqDownloadCancel:
    case kReqDownloadRemove: {
        auto* s = static_cast<SrvFileRecvSession*>(FindSession(id, PVSESSION_DOWNLOAD));
        const std::uint32_t number = reinterpret_cast<const ReqSessionValue*>(rec)->dwValue;
        if (!s) return;
        if (code == kReqDownloadGetFile) s->GetFile(number);
        else if (code == kReqDownloadCancel) s->CancelFile(number);
        else s->RemoveFile(number);
        return;
    }
    case kReqDownloadSetDir:
    case kReqDownloadGetDir: {
        auto& r = *reinterpret_cast<ReqSessionPath*>(rec);
        auto* s = static_cast<SrvFileRecvSession*>(FindSession(id, PVSESSION_DOWNLOAD));
        r.nResult = 0;
        if (!s) return;
        if (code == kReqDownloadSetDir) {
            char path[256];
            CopyField(path, r.szPath, sizeof r.szPath);
            // The setter passes on the session's own verdict, while the getter has the path
            // written into the record and reports 1.
            r.nResult = s->SetDownloadDir(path);
        } else {
            s->GetDownloadDir(r.szPath);
            r.nResult = 1;
        }
        return;
    }
    default: return;
    }
}
