// The 52 exports of the client library: each a thin call into the client manager. The session
// families look a session up among the local session objects, fetching it from the core when
// needed; a session that is not there (or of another family) makes the export return 0.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "PVCOClientManager.h"
#include "PVSession.h"
#include "pvco.h"

namespace {

// Every export reaches the manager through here, directly or by way of Session. The pointer is
// dereferenced at once, so GetPVCOClientManager must have a manager to give on every call.
PVCOClientManager& M() { return *GetPVCOClientManager(); }

// The returned shared_ptr keeps the session object alive until the export is done with it, even if
// the manager drops its own reference meanwhile. The PVGS exports pass PVSESSION_ANY because they
// work on a session of whatever family.
std::shared_ptr<PVSession> Session(unsigned id, unsigned type) { return M().FetchSession(id, type); }

// Narrows a session to its class T. The type id guides the fetch and the cast checks the class
// that came back; a missing session and one of another class both come out as null, so callers
// need a single test. T and type must name the same family, which the compiler cannot check.
template <typename T>
std::shared_ptr<T> Kind(unsigned id, unsigned type) {
    return std::dynamic_pointer_cast<T>(Session(id, type));
}

// A member list for the host: u32 count and at most PVGS_LIST_MAX_ENTRIES records.
int PackList(const std::vector<FriendInfo>& list, unsigned char* out) {
    // No buffer size is passed in, so the host must provide room for 4 + n * sizeof(FriendInfo)
    // bytes, with n as high as PVGS_LIST_MAX_ENTRIES.
    if (!out) return 0;
    // A longer list is cut without an error: the count written is that of the copied records, and
    // the result is still 1.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min(list.size(), PVGS_LIST_MAX_ENTRIES));
    std::memcpy(out, &n, 4);
    // The records go out as raw memory, so the layout of FriendInfo is part of the interface with
    // the host. An empty list skips this copy, as data() may then be null, and yields a lone count
    // of 0 with result 1.
    if (n) std::memcpy(out + 4, list.data(), n * sizeof(FriendInfo));
    return 1;
}

}  // namespace

void PVCOInit(unsigned mode, char* domain) { M().Init(mode, domain); }
void PVCOTerminate() { M().Terminate(); }
void PVCORegisterCallbackMessage(PVCOHandle window, unsigned message) { M().RegisterCallbackMessage(window, message); }
int PVCOLogin(const char* accountName, const char* loginId, const char* password, unsigned kind, int option) {
    return M().Login(accountName, loginId, password, kind, option);
}
int PVCOLogout() { return M().Logout(); }
int PVCOAddNewFriend(const char* loginId, const char* category, const char* message) {
    return M().AddNewFriend(loginId, category, message);
}
void PVCOConfirmAddFriend(const char* loginId, int accept, const char* category) {
    M().ConfirmAddFriend(loginId, accept, category);
}
void PVCOChangeMyInfo(const char* screenName, const char* position, unsigned status) {
    M().ChangeMyInfo(screenName, position, status);
}
int PVCOAddNewCategory(const char* name) { return M().AddNewCategory(name); }
int PVCOChangeCategoryName(const char* oldName, const char* newName) { return M().ChangeCategoryName(oldName, newName); }
int PVCODeleteCategory(const char* name) { return M().DeleteCategory(name); }
int PVCOMoveUserCategory(std::uint64_t idCode, const char* from, const char* to) {
    return M().MoveUserCategory(idCode, from, to);
}
int PVCOBlockUser(std::uint64_t idCode, int value) { return M().BlockUser(idCode, value); }
int PVCODeleteUser(std::uint64_t idCode, int value) { return M().DeleteUser(idCode, value); }
int PVCOChangeUserAlias(std::uint64_t idCode, const char* alias) { return M().ChangeUserAlias(idCode, alias); }
int PVCOCreateChatSession(std::uint64_t idCode) { return M().CreateChatSession(idCode); }
int PVCOCreateFileUploadSession(std::uint64_t idCode, unsigned count, const char* paths) {
    return M().CreateFileUploadSession(idCode, count, paths);
}
int PVCOCreateWBSession(std::uint64_t idCode) { return M().CreateWBSession(idCode); }
int PVCOGetServerMessage(CustomMessageData* out) { return M().GetServerMessage(out); }
int PVCOGetAddFriendConfirmMessage(CustomAddFriendConfirmData* out) { return M().GetAddFriendConfirmMessage(out); }
std::uint64_t PVCOGetIdCodeFromIdx(unsigned index) { return M().GetIdCodeFromIdx(index); }
int PVCOGetFriendInfo(std::uint64_t idCode, FriendInfo& out) { return M().GetFriendInfo(idCode, out); }
int PVCOGetMyScreenName(char* out) { return M().GetMyScreenName(out); }
int PVCOGetMyPosition(char* out) { return M().GetMyPosition(out); }
int PVCOGetMyStatus() { return M().GetMyStatus(); }
std::uint64_t PVCOGetMyIdCode() { return M().GetMyIdCode(); }
int PVCOGetDownloadDir(char* out) { return M().GetDownloadDir(out); }
int PVCOSetDownloadDir(const char* path) { return M().SetDownloadDir(path); }
int PVCOSendNoteMsg(NoteInfo& note) { return M().SendNoteMsg(note); }
int PVCOGetNoteBox(unsigned box, NoteInfo* out, unsigned& count, unsigned index) {
    return M().GetNoteBox(box, out, count, index);
}
int PVCOGetFriendList(unsigned char* out) {
    // While the manager is not attached the buffer stays untouched. Past this test the result is 1
    // whatever GetFriendList finds, so 1 does not mean that the list has entries.
    if (!M().IsAttached()) return 0;
    M().GetFriendList(out);
    return 1;
}

int PVGSGetSessionInfo(unsigned id, unsigned& type, unsigned& state, std::uint64_t& peer) {
    auto s = Session(id, PVSESSION_ANY);
    // The three reference arguments keep the host's old values when the result is 0.
    if (!s) return 0;
    s->GetInfo(type, state, peer);
    return 1;
}
void PVGSRegisterCallbackMsg(unsigned id, PVCOHandle window, unsigned message) {
    if (auto s = Session(id, PVSESSION_ANY)) s->RegisterCallbackMsg(window, message);
}
void PVGSResetCallbackAndWantClose(unsigned id) {
    if (auto s = Session(id, PVSESSION_ANY)) s->WantClose();
}
int PVGSInviteUser(unsigned id, std::uint64_t idCode) {
    auto s = Session(id, PVSESSION_ANY);
    return s ? s->InviteUser(idCode) : 0;
}
int PVGSGetInviteCandidateList(unsigned id, unsigned char* out) {
    auto s = Session(id, PVSESSION_ANY);
    std::vector<FriendInfo> list;
    // Both failures give the same 0 and leave the buffer alone. An empty candidate list is not a
    // failure: it reaches PackList and is reported as count 0.
    if (!s || !s->GetInviteCandidateList(list)) return 0;
    return PackList(list, out);
}
int PVGSGetMemberList(unsigned id, unsigned char* out) {
    auto s = Session(id, PVSESSION_ANY);
    if (!s) return 0;
    std::vector<FriendInfo> list;
    s->GetMemberList(list);
    return PackList(list, out);
}
int PVCSSendChatMessage(unsigned id, ChatMessage* message) {
    auto s = Kind<PVChatSession>(id, PVSESSION_CHAT);
    return s ? s->SendChatMessage(message) : 0;
}
int PVCSGetChatMessage(unsigned id, ChatMessage* out) {
    auto s = Kind<PVChatSession>(id, PVSESSION_CHAT);
    return s ? s->GetChatMessage(out) : 0;
}
unsigned PVFSSendFile(unsigned id, const char* path) {
    auto s = Kind<PVFileUploadSession>(id, PVSESSION_UPLOAD);
    return s ? s->SendFile(path) : 0;
}
void PVFSSendFileAgain(unsigned id, unsigned number) {
    // The upload requests share FileRequest and differ only in the code they pass. They return
    // nothing, so the host gets no sign here that the session was missing. Class, session type and
    // request code must all stay in the upload family; the download requests below mirror this.
    if (auto s = Kind<PVFileUploadSession>(id, PVSESSION_UPLOAD)) s->FileRequest(pvipc::kReqUploadSendAgain, number);
}
void PVFSCancelUploadFile(unsigned id, unsigned number) {
    if (auto s = Kind<PVFileUploadSession>(id, PVSESSION_UPLOAD)) s->FileRequest(pvipc::kReqUploadCancel, number);
}
void PVFSRemoveUploadFile(unsigned id, unsigned number) {
    if (auto s = Kind<PVFileUploadSession>(id, PVSESSION_UPLOAD)) s->FileRequest(pvipc::kReqUploadRemove, number);
}
int PVFSGetUploadFileEvents(unsigned id, FileEvent* out, int& count) {
    if (auto s = Kind<PVFileUploadSession>(id, PVSESSION_UPLOAD)) return s->GetEvents(out, count);
    // Without a session the count is zeroed, so a host that loops over the events reads none of
    // the old contents of its buffer.
    count = 0;
    return 0;
}
void PVFSGetFile(unsigned id, unsigned number) {
    if (auto s = Kind<PVFileDownloadSession>(id, PVSESSION_DOWNLOAD)) s->FileRequest(pvipc::kReqDownloadGetFile, number);
}
void PVFSCancelDownloadFile(unsigned id, unsigned number) {
    if (auto s = Kind<PVFileDownloadSession>(id, PVSESSION_DOWNLOAD)) s->FileRequest(pvipc::kReqDownloadCancel, number);
}
void PVFSRemoveDownloadFile(unsigned id, unsigned number) {
    if (auto s = Kind<PVFileDownloadSession>(id, PVSESSION_DOWNLOAD)) s->FileRequest(pvipc::kReqDownloadRemove, number);
}
int PVFSGetDownloadFileEvents(unsigned id, FileEvent* out, int& count) {
    if (auto s = Kind<PVFileDownloadSession>(id, PVSESSION_DOWNLOAD)) return s->GetEvents(out, count);
    count = 0;
    return 0;
}
void PVFSSetDownloadDir(unsigned id, const char* path) {
    if (auto s = Kind<PVFileDownloadSession>(id, PVSESSION_DOWNLOAD)) s->SetDownloadDir(path);
}
void PVFSGetDownloadDir(unsigned id, char* out) {
    // Without a download session the buffer is not written and nothing is returned, so the host
    // should preset it if it wants to tell the cases apart.
    if (auto s = Kind<PVFileDownloadSession>(id, PVSESSION_DOWNLOAD)) s->GetDownloadDir(out);
}
void PVWSSendWhiteBoardMsg(unsigned id, unsigned char* data, int length) {
    // Lengths from 0 to PVWS_MAX_DATA inclusive pass; others are dropped silently. Testing before
    // the lookup means that a bad length never causes a session to be fetched.
    if (length < 0 || length > PVWS_MAX_DATA) return;
    if (auto s = Kind<PVWhiteboardSession>(id, PVSESSION_WHITEBOARD)) s->SendWhiteBoardMsg(data, length);
}
int PVWSGetWhiteBoardMsg(unsigned id, unsigned char* out, int& length) {
    auto s = Kind<PVWhiteboardSession>(id, PVSESSION_WHITEBOARD);
    if (s) return s->GetWhiteBoardMsg(out, length);
    length = 0;
    return 0;
}
