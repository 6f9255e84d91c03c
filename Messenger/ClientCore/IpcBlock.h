// The shared block between the messenger core and its client libraries, the request codes and
// records written into it, and the callback codes and records the core writes back.
//
// Block layout (32-bit words in the machine's order):
//   0x000000 size (kBlockSize)        0x000004 ready            0x000008 core process id
//   0x00000C attached clients         0x000010 request state    0x000014 request code
//   0x000018 request record (up to 0x100014)
//   0x100014 priority consumers left  (mode-2 clients that have not yet seen the callback)
//   0x100018 callback pending         0x10001C callback sequence
//   0x100020 consumers left           0x100024 callback code    0x100028 callback data
//
// The request state word is what the clients call the request flag. It moves through
// posted -> taken -> answered so that a client that gives up can tell whether the core has
// already begun on its record; a request is then never answered half-written or lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pvco.h"

namespace pvipc {

inline constexpr std::uint32_t kBlockSize = 2097192;
inline constexpr std::size_t kSizeOffset = 0x0;
inline constexpr std::size_t kReadyOffset = 0x4;
inline constexpr std::size_t kCorePidOffset = 0x8;
inline constexpr std::size_t kAttachedOffset = 0xC;
inline constexpr std::size_t kRequestFlagOffset = 0x10;
inline constexpr std::size_t kRequestCodeOffset = 0x14;
inline constexpr std::size_t kRequestRecordOffset = 0x18;
inline constexpr std::size_t kPriorityLeftOffset = 0x100014;
inline constexpr std::size_t kCallbackPendingOffset = 0x100018;
inline constexpr std::size_t kCallbackSequenceOffset = 0x10001C;
inline constexpr std::size_t kConsumersLeftOffset = 0x100020;
inline constexpr std::size_t kCallbackCodeOffset = 0x100024;
inline constexpr std::size_t kCallbackDataOffset = 0x100028;
// The largest request record a client may write (the last word of the area is taken).
inline constexpr std::size_t kRequestRecordCapacity = kPriorityLeftOffset - kRequestRecordOffset;
inline constexpr std::uint32_t kCallbackDataMax = 1048575;
static_assert(kCallbackDataOffset + kCallbackDataMax + 1 == kBlockSize);

// Request state word: the state in the low byte, the request's sequence number above it. A client
// gives up on a request the core has taken after kReplyTimeoutMs by marking it abandoned; the
// core's late answer then finds its sequence abandoned and only frees the word, so it is never
// taken for the answer to the next request. A client writes a new request only into an idle word.
enum : std::uint32_t {
    kRequestIdle = 0, kRequestPosted = 1, kRequestTaken = 2, kRequestAnswered = 3, kRequestAbandoned = 4,
};
constexpr std::uint32_t RequestState(std::uint32_t word) { return word & 0xFF; }
constexpr std::uint32_t RequestSequence(std::uint32_t word) { return word >> 8; }
constexpr std::uint32_t RequestWord(std::uint32_t sequence, std::uint32_t state) {
    return (sequence << 8) | (state & 0xFF);
}

inline constexpr std::uint32_t kReplyTimeoutMs = 5000;

inline std::atomic_ref<std::uint32_t> Word(void* block, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(block) + offset));
}
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
inline unsigned char* RequestRecord(void* block) { return static_cast<unsigned char*>(block) + kRequestRecordOffset; }
inline unsigned char* CallbackData(void* block) { return static_cast<unsigned char*>(block) + kCallbackDataOffset; }

// Named objects of a domain.
inline std::string BlockName(const std::string& domain) { return "_TalveraMessengerSI_" + domain + "_"; }
inline std::string CallbackEventName(const std::string& domain) { return "_PVCO_Callback_Event_" + domain + "_"; }
inline std::string ReplyEventName(const std::string& domain) { return "_PVCO_Reply_Event_" + domain + "_"; }
inline std::string RequestEventName(const std::string& domain) { return "_PVCO_Request_Event_" + domain + "_"; }
// Held by the core that serves the domain for as long as it runs; the system hands it on when
// that core dies, so a crashed core never looks alive.
inline std::string InstanceLockName(const std::string& domain) { return "_PVCO_Instance_" + domain + "_"; }
inline constexpr char kGlobalLockName[] = "_PVCO_Global_Lock";
inline constexpr char kCallbackLockName[] = "_PVCO_Callback_Lock";
inline constexpr char kDefaultDomain[] = "default";

// A domain becomes part of object names and of the core's command line, so only lower-case
// letters, digits, '_', '-' and '.' are accepted (the empty domain is valid), and no more of them
// than the core reads of its command line behind "-domain:" (255 characters in all).
inline constexpr std::size_t kMaxDomain = 255 - 8;
inline bool IsValidDomain(const std::string& domain) {
    if (domain.size() > kMaxDomain) return false;
    for (char c : domain)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Request codes.
enum RequestCode : std::uint32_t {
    kReqAttach = 0, kReqDetach = 1,
    kReqLogin = 10, kReqLogout = 11, kReqAddNewFriend = 12, kReqConfirmAddFriend = 13,
    kReqChangeMyInfo = 14, kReqAddCategory = 15, kReqRenameCategory = 16, kReqDeleteCategory = 17,
    kReqMoveUser = 18, kReqBlockUser = 19, kReqDeleteUser = 20, kReqChangeAlias = 21,
    kReqCreateChat = 22, kReqCreateUpload = 23, kReqCreateWB = 24, kReqGetServerMessage = 25,
    kReqGetAddFriendConfirm = 26, kReqGetFriendList = 27, kReqGetFriendInfo = 28, kReqGetMyInfo = 29,
    kReqSetDownloadDir = 30, kReqGetDownloadDir = 31, kReqSendNote = 32, kReqGetNoteBox = 33,
    kReqSessionWantClose = 100, kReqSessionInvite = 101, kReqSessionCandidates = 102,
    kReqSessionMembers = 103, kReqSessionInfo = 105, kReqChatSend = 110, kReqUploadSendFile = 120,
    kReqUploadSendAgain = 121, kReqUploadCancel = 122, kReqUploadRemove = 123, kReqDownloadGetFile = 130,
    kReqDownloadCancel = 131, kReqDownloadRemove = 132, kReqDownloadSetDir = 133, kReqDownloadGetDir = 134,
    kReqWhiteBoardSend = 140,
};

// Request records. The attach record carries the client's callback mode after its process id.
struct ReqAttach { std::uint32_t pid; std::uint32_t mode; };
struct ReqDetach { std::uint32_t pid; };
struct LoginRequest {
    char szAccountName[64]; char szLoginId[64]; char szPassword[64];
    std::uint32_t dwKind; std::int32_t nOption; std::int32_t nResult;
};
struct ReqResultOnly { std::int32_t nResult; };
struct ReqAddNewFriend { char szLoginId[64]; char szCategory[32]; char szMessage[256]; std::int32_t nResult; };
struct ReqConfirmAddFriend { char szLoginId[64]; std::int32_t nAccept; char szCategory[32]; };
struct ReqChangeMyInfo { char szScreenName[64]; char szPosition[256]; std::uint32_t dwStatus; };
struct ReqCategory { char szName[32]; std::int32_t nResult; };
struct ReqRenameCategory { char szOld[32]; char szNew[32]; std::int32_t nResult; };
struct ReqMoveUser { std::uint64_t idCode; char szFrom[32]; char szTo[32]; std::int32_t nResult; };
struct ReqUserValue { std::uint64_t idCode; std::int32_t nValue; std::int32_t nResult; };
struct ReqChangeAlias { std::uint64_t idCode; char szAlias[32]; std::int32_t nResult; };
struct ReqCreateSession { std::uint64_t idCode; std::int32_t nResult; };
struct ReqCreateUpload {
    std::uint64_t idCode; std::uint32_t dwCount; char szPaths[PVCO_MAX_UPLOAD_FILES][256]; std::int32_t nResult;
};
struct ReqServerMessage { CustomMessageData data; std::int32_t nResult; };
struct ReqAddFriendConfirm { CustomAddFriendConfirmData data; std::int32_t nResult; };
inline constexpr std::size_t kFriendListImageMax = 524279;
struct ReqFriendList { unsigned char image[524288]; std::int32_t nResult; };
// 492 bytes: the result follows the record without padding.
#pragma pack(push, 4)
struct ReqFriendInfo { std::uint64_t idCode; FriendInfo info; std::int32_t nResult; };
#pragma pack(pop)
struct MyInfo { std::uint64_t idCode; std::uint32_t dwStatus; char szScreenName[64]; char szPosition[256]; std::int32_t nResult; };
struct ReqDirectory { char szPath[256]; std::int32_t nResult; };
struct ReqSendNote { NoteInfo note; std::int32_t nResult; };
inline constexpr std::uint32_t kNoteBoxCapacity = 100;
struct ReqNoteBox {
    std::uint32_t dwBox; std::int32_t nSelector; NoteInfo notes[kNoteBoxCapacity];
    std::uint32_t dwCount; std::int32_t nResult;
};
struct ReqSessionValue { std::uint32_t dwSession; std::uint32_t dwValue; };
struct ReqSessionInvite { std::uint32_t dwSession; std::uint32_t dwPad; std::uint64_t idCode; std::int32_t nResult; };
inline constexpr std::size_t kSessionListImageMax = 65000;
struct ReqSessionList { std::uint32_t dwSession; unsigned char image[65000]; std::int32_t nResult; };
inline constexpr std::uint32_t kMaxSessionMembers = 20;
struct SessionData {
    std::uint32_t dwType; std::uint32_t dwKey; std::uint32_t dwGroup; std::uint32_t dwZero;
    std::uint64_t peer; std::uint32_t dwState; std::uint32_t dwMemberCount;
    FriendInfo members[kMaxSessionMembers];
};
struct ReqSessionInfo { std::uint32_t dwSession; std::uint32_t dwPad; SessionData data; std::int32_t nResult; };
struct ReqChatSend { std::uint32_t dwSession; ChatMessage message; std::int32_t nResult; };
struct ReqSessionPath { std::uint32_t dwSession; char szPath[256]; std::int32_t nResult; };
struct ReqWhiteBoard { std::uint32_t dwSession; unsigned char data[PVWS_MAX_DATA]; std::uint32_t dwLength; };

static_assert(sizeof(ReqAttach) == 8 && sizeof(ReqDetach) == 4);
static_assert(sizeof(LoginRequest) == 204 && offsetof(LoginRequest, szLoginId) == 64 &&
              offsetof(LoginRequest, szPassword) == 128 && offsetof(LoginRequest, dwKind) == 192 &&
              offsetof(LoginRequest, nOption) == 196 && offsetof(LoginRequest, nResult) == 200);
static_assert(sizeof(ReqAddNewFriend) == 356 && offsetof(ReqAddNewFriend, szCategory) == 64 &&
              offsetof(ReqAddNewFriend, szMessage) == 96 && offsetof(ReqAddNewFriend, nResult) == 352);
static_assert(sizeof(ReqConfirmAddFriend) == 100 && offsetof(ReqConfirmAddFriend, nAccept) == 64 &&
              offsetof(ReqConfirmAddFriend, szCategory) == 68);
static_assert(sizeof(ReqChangeMyInfo) == 324 && offsetof(ReqChangeMyInfo, szPosition) == 64 &&
              offsetof(ReqChangeMyInfo, dwStatus) == 320);
static_assert(sizeof(ReqCategory) == 36 && offsetof(ReqCategory, nResult) == 32);
static_assert(sizeof(ReqRenameCategory) == 68 && offsetof(ReqRenameCategory, szNew) == 32 &&
              offsetof(ReqRenameCategory, nResult) == 64);
static_assert(sizeof(ReqMoveUser) == 80 && offsetof(ReqMoveUser, szFrom) == 8 && offsetof(ReqMoveUser, szTo) == 40 &&
              offsetof(ReqMoveUser, nResult) == 72);
static_assert(sizeof(ReqUserValue) == 16 && offsetof(ReqUserValue, nValue) == 8 && offsetof(ReqUserValue, nResult) == 12);
static_assert(sizeof(ReqChangeAlias) == 48 && offsetof(ReqChangeAlias, szAlias) == 8 &&
              offsetof(ReqChangeAlias, nResult) == 40);
static_assert(sizeof(ReqCreateSession) == 16 && offsetof(ReqCreateSession, nResult) == 8);
static_assert(sizeof(ReqCreateUpload) == 32784 && offsetof(ReqCreateUpload, dwCount) == 8 &&
              offsetof(ReqCreateUpload, szPaths) == 12 && offsetof(ReqCreateUpload, nResult) == 32780);
static_assert(sizeof(ReqServerMessage) == 264 && offsetof(ReqServerMessage, nResult) == 260);
static_assert(sizeof(ReqAddFriendConfirm) == 324 && offsetof(ReqAddFriendConfirm, nResult) == 320);
static_assert(sizeof(ReqFriendList) == 524292 && offsetof(ReqFriendList, nResult) == 524288);
static_assert(sizeof(ReqFriendInfo) == 492 && offsetof(ReqFriendInfo, info) == 8 && offsetof(ReqFriendInfo, nResult) == 488);
static_assert(offsetof(MyInfo, dwStatus) == 8 && offsetof(MyInfo, szScreenName) == 12 &&
              offsetof(MyInfo, szPosition) == 76 && offsetof(MyInfo, nResult) == 332 && sizeof(MyInfo) == 336);
static_assert(sizeof(ReqDirectory) == 260 && offsetof(ReqDirectory, nResult) == 256);
static_assert(sizeof(ReqSendNote) == 2488 && offsetof(ReqSendNote, nResult) == 2480);
static_assert(sizeof(ReqNoteBox) == 248016 && offsetof(ReqNoteBox, nSelector) == 4 && offsetof(ReqNoteBox, notes) == 8 &&
              offsetof(ReqNoteBox, dwCount) == 248008 && offsetof(ReqNoteBox, nResult) == 248012);
static_assert(sizeof(ReqSessionValue) == 8);
static_assert(sizeof(ReqSessionInvite) == 24 && offsetof(ReqSessionInvite, idCode) == 8 &&
              offsetof(ReqSessionInvite, nResult) == 16);
static_assert(sizeof(ReqSessionList) == 65008 && offsetof(ReqSessionList, image) == 4 &&
              offsetof(ReqSessionList, nResult) == 65004);
static_assert(sizeof(SessionData) == 9632 && offsetof(SessionData, peer) == 16 && offsetof(SessionData, dwState) == 24 &&
              offsetof(SessionData, dwMemberCount) == 28 && offsetof(SessionData, members) == 32);
static_assert(sizeof(ReqSessionInfo) == 9648 && offsetof(ReqSessionInfo, data) == 8 &&
              offsetof(ReqSessionInfo, nResult) == 9640);
static_assert(sizeof(ReqChatSend) == 1352 && offsetof(ReqChatSend, message) == 4 && offsetof(ReqChatSend, nResult) == 1348);
static_assert(sizeof(ReqSessionPath) == 264 && offsetof(ReqSessionPath, szPath) == 4 && offsetof(ReqSessionPath, nResult) == 260);
static_assert(sizeof(ReqWhiteBoard) == 32776 && offsetof(ReqWhiteBoard, data) == 4 &&
              offsetof(ReqWhiteBoard, dwLength) == 32772);
static_assert(sizeof(ReqFriendList) <= kRequestRecordCapacity);

// ---------------------------------------------------------------------------------------------
// Callback codes and records.
enum CallbackCode : std::uint32_t {
    kCbLoginResult = 200, kCbLoggedOut = 201, kCbFriendListChanged = 202, kCbMyInfoChanged = 203,
    kCbFriendChanged = 204, kCbAddFriendRequest = 205, kCbServerMessage = 206, kCbNote = 207,
    kCbSessionCreated = 300, kCbSessionMembers = 301, kCbSessionReset = 302, kCbSessionClosed = 303,
    kCbSessionHeader = 304, kCbMemberEntered = 305, kCbMemberLeft = 306, kCbMemberChanged = 307,
    kCbSessionAnnounced = 308, kCbChatLine = 310, kCbUploadEvents = 320, kCbDownloadEvents = 330,
    kCbWhiteBoardData = 340,
};

struct CbValue { std::uint32_t dwValue; std::uint32_t dwHigh; };
struct CbSession { std::uint32_t dwSession; std::uint32_t dwPad; SessionData data; };
struct CbChatLine { std::uint32_t dwSession; ChatMessage message; std::uint32_t dwTaken; };
inline constexpr std::uint32_t kMaxFileEvents = 128;
struct CbFileEvents { std::uint32_t dwSession; std::uint32_t dwCount; FileEvent events[kMaxFileEvents]; };
struct CbWhiteBoard { std::uint32_t dwSession; std::uint32_t dwLength; unsigned char data[PVWS_MAX_DATA]; };
static_assert(sizeof(CbValue) == 8 && sizeof(MyInfo) == 336);
static_assert(sizeof(CbSession) == 9640 && offsetof(CbSession, data) == 8);
static_assert(kCallbackDataOffset + offsetof(CbSession, data) == 0x100030 &&
              kCallbackDataOffset + offsetof(CbSession, data) + offsetof(SessionData, members) == 0x100050);
static_assert(sizeof(CbChatLine) == 1352 && offsetof(CbChatLine, message) == 4 && offsetof(CbChatLine, dwTaken) == 1348);
static_assert(kCallbackDataOffset + offsetof(CbChatLine, dwTaken) == 0x10056C);
static_assert(sizeof(CbFileEvents) == 35336 && kCallbackDataOffset + offsetof(CbFileEvents, events) == 0x100030);
static_assert(sizeof(CbWhiteBoard) == 32776 && kCallbackDataOffset + offsetof(CbWhiteBoard, data) == 0x100030);

// ---------------------------------------------------------------------------------------------
// The login record crosses the block masked: byte i is XORed with (kLoginMaskBase + i) mod 256.
// Masking twice gives the record back.
inline constexpr std::uint8_t kLoginMaskBase = 0x5A;
inline void MaskLoginRecord(void* record, std::size_t size = sizeof(LoginRequest)) {
    auto* p = static_cast<std::uint8_t*>(record);
    for (std::size_t i = 0; i < size; ++i) p[i] ^= static_cast<std::uint8_t>(kLoginMaskBase + i);
}

// Copies a fixed text field that may lack its terminator (records are written by other
// processes): at most size - 1 bytes, always terminated.
template <std::size_t N>
inline void CopyField(char (&dst)[N], const char* src, std::size_t srcSize) {
    std::size_t n = 0;
    while (n < srcSize && n + 1 < N && src[n]) ++n;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}

// Terminates every text field of a friend record that came from another process.
inline void TerminateFields(FriendInfo& f) {
    f.szLoginId[sizeof f.szLoginId - 1] = 0;
    f.szScreenName[sizeof f.szScreenName - 1] = 0;
    f.szAccountName[sizeof f.szAccountName - 1] = 0;
    f.szPosition[sizeof f.szPosition - 1] = 0;
}

}  // namespace pvipc
