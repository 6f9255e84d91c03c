// PVSession: the client library's local object of a session the core runs. It mirrors the core's
// description of the session (header and members), queues what arrives for the host (chat lines,
// whiteboard blocks) and forwards the host's actions to the core as requests. Its notices go to
// a session window of the host's; until one is registered they wait in a queue, and client
// notice 6 asks the host for a window.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "CSLock.h"
#include "plat/msg.h"
#include "pvco.h"

class PVCOClientManager;

class PVSession {
public:
    PVSession(PVCOClientManager& manager, std::uint32_t id, std::uint32_t type);
    virtual ~PVSession() = default;
    PVSession(const PVSession&) = delete;
    PVSession& operator=(const PVSession&) = delete;

    virtual void Announce();
    virtual void SetMembers(std::uint32_t count, const FriendInfo* records);
    virtual void RemoveMembers();
    virtual void Closed();
    virtual void UpdateHeader(std::uint32_t key, std::uint32_t group, std::uint64_t peer, std::uint32_t state);
    virtual void MemberEntered(const FriendInfo& record);
    virtual void MemberLeft(const FriendInfo& record);
    virtual void MemberChanged(const FriendInfo& before, const FriendInfo& after);

    void RegisterCallbackMsg(plat::WindowHandle window, unsigned message);
    void WantClose();
    int InviteUser(std::uint64_t idCode);
    int GetInviteCandidateList(std::vector<FriendInfo>& out);
    void GetMemberList(std::vector<FriendInfo>& out);
    // Replaces the members with the core's current list (kept as they were when it is refused).
    void RefreshMemberList();
    void GetInfo(unsigned& type, unsigned& state, std::uint64_t& peer);

    std::uint32_t Id() const { return m_dwId; }
    std::uint32_t Type() const { return m_dwType; }

protected:
    // Posts a session notice (lParam = session id): to the window when there is one, else into
    // the queue when the session was announced (or `queueAlways`); false when it was dropped.
    bool PostNotice(unsigned code, bool queueAlways = false);
    // Client notice 6 once, until a window is registered.
    void AnnounceNeedsWindow();
    bool HasWindow();
    bool RequestList(std::uint32_t code, std::vector<FriendInfo>& out);

    PVCOClientManager& m_Manager;
    plat::WindowHandle m_Window = 0;
    unsigned m_nMessage = 0;
    std::deque<std::pair<unsigned, plat::LParam>> m_Pending;
    CSLock m_Lock;
    bool m_bAnnounced = false;
    std::uint32_t m_dwId;
    std::uint32_t m_dwType;
    std::uint32_t m_dwKey = 0;
    std::uint32_t m_dwGroup = 0;
    std::uint64_t m_Peer = 0;
    std::uint32_t m_dwState = 0;
    std::vector<FriendInfo> m_Members;
};

class PVChatSession : public PVSession {
public:
    static constexpr std::size_t kMaxLines = 1024;
    PVChatSession(PVCOClientManager& manager, std::uint32_t id) : PVSession(manager, id, PVSESSION_CHAT) {}

    void MemberEntered(const FriendInfo& record) override;
    void MemberLeft(const FriendInfo& record) override;
    void MemberChanged(const FriendInfo& before, const FriendInfo& after) override;

    int SendChatMessage(const ChatMessage* message);
    int GetChatMessage(ChatMessage* out);
    // True when this client took the line.
    bool PushChatMessage(const ChatMessage& message, bool force);

private:
    void SystemLine(const std::string& text);
    std::deque<ChatMessage> m_Lines;
};

class PVWhiteboardSession : public PVSession {
public:
    PVWhiteboardSession(PVCOClientManager& manager, std::uint32_t id) : PVSession(manager, id, PVSESSION_WHITEBOARD) {}

    void SetMembers(std::uint32_t count, const FriendInfo* records) override;
    void SendWhiteBoardMsg(const unsigned char* data, int length);
    int GetWhiteBoardMsg(unsigned char* out, int& length);
    void PushWhiteBoardData(std::uint32_t length, const unsigned char* data);

private:
    std::deque<std::vector<unsigned char>> m_Blocks;
};

// The file kinds keep the latest list of file events the core reported.
class PVFileSession : public PVSession {
public:
    PVFileSession(PVCOClientManager& manager, std::uint32_t id, std::uint32_t type) : PVSession(manager, id, type) {}
    void SetEvents(std::uint32_t count, const FileEvent* records);
    int GetEvents(FileEvent* out, int& count);

protected:
    std::vector<FileEvent> m_Events;
};

class PVFileUploadSession : public PVFileSession {
public:
    PVFileUploadSession(PVCOClientManager& manager, std::uint32_t id) : PVFileSession(manager, id, PVSESSION_UPLOAD) {}
    void Announce() override;
    unsigned SendFile(const char* path);
    void FileRequest(std::uint32_t code, unsigned number);
};

class PVFileDownloadSession : public PVFileSession {
public:
    PVFileDownloadSession(PVCOClientManager& manager, std::uint32_t id) : PVFileSession(manager, id, PVSESSION_DOWNLOAD) {}
    void FileRequest(std::uint32_t code, unsigned number);
    void SetDownloadDir(const char* path);
    void GetDownloadDir(char* out);
};
