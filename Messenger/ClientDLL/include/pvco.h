// The messenger client library pvco: what a host program includes.
//
// A host loads libpvco.so, calls PVCOInit, registers a window for the client notices and calls
// the exports below from any of its threads. Results and events come back as window messages
// (plat window handles) posted to the registered windows; wParam carries the notice code.
//
// Records are plain structures in the machine's byte order; text fields are terminated
// single-byte (CP949) strings of their fixed size. The same layouts travel through the core's
// shared block, so every size and offset is pinned below.
//
// The library and its host share the platform layer (libplat.so), so the notices reach the
// host's windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/msg.h"

using PVCOHandle = plat::WindowHandle;

struct FriendInfo {
    std::uint64_t idCode;
    char szLoginId[64];
    char szScreenName[64];
    char szAccountName[32];   // shown in place of the login id when the own login kind is 3 or 4
    char szPosition[256];
    std::uint32_t dwValue;    // taken over from the friend's state messages
    std::uint32_t dwStatus;   // friend list: state << 16 | flag bits; members: the state itself
    std::uint32_t dwLocalAddress;
    std::uint32_t dwOutsideAddress;
    std::uint16_t wSessionPort;
    std::uint16_t wUnused;
    std::uint32_t bCanConnect;
    std::uint32_t bAccepted;
    std::uint32_t uConnectType;  // 3 outside address, 4 local address
    std::uint32_t dwCheckConnection;
    std::uint32_t dwChatSession;
    std::uint32_t dwUploadSession;
    std::uint32_t dwDownloadSession;
    std::uint32_t dwWBSession;
    std::uint32_t dwUnused;
};
static_assert(sizeof(FriendInfo) == 480);
static_assert(offsetof(FriendInfo, szLoginId) == 8 && offsetof(FriendInfo, szScreenName) == 72 &&
              offsetof(FriendInfo, szAccountName) == 136 && offsetof(FriendInfo, szPosition) == 168 &&
              offsetof(FriendInfo, dwValue) == 424 && offsetof(FriendInfo, dwStatus) == 428 &&
              offsetof(FriendInfo, dwLocalAddress) == 432 && offsetof(FriendInfo, dwOutsideAddress) == 436 &&
              offsetof(FriendInfo, wSessionPort) == 440 && offsetof(FriendInfo, bCanConnect) == 444 &&
              offsetof(FriendInfo, bAccepted) == 448 && offsetof(FriendInfo, uConnectType) == 452 &&
              offsetof(FriendInfo, dwCheckConnection) == 456 && offsetof(FriendInfo, dwChatSession) == 460 &&
              offsetof(FriendInfo, dwUploadSession) == 464 && offsetof(FriendInfo, dwDownloadSession) == 468 &&
              offsetof(FriendInfo, dwWBSession) == 472 && offsetof(FriendInfo, dwUnused) == 476);

struct NoteTime {
    std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct NoteInfo {
    std::uint32_t dwNumber;   // selects a note in the note box request; posted with notice 8
    std::uint32_t dwPad;
    std::uint64_t noteId;
    std::uint64_t senderIdCode;
    char szSenderLoginId[64];
    char szSenderAccountName[64];
    std::uint8_t byValue1;
    std::uint8_t byPad1[3];
    char szText1[1024];
    char szText2[1024];
    char szText3[256];
    std::uint8_t byValue2;
    std::uint8_t byPad2[3];
    NoteTime time;
};
static_assert(sizeof(NoteInfo) == 2480);
static_assert(offsetof(NoteInfo, noteId) == 8 && offsetof(NoteInfo, senderIdCode) == 16 &&
              offsetof(NoteInfo, szSenderLoginId) == 24 && offsetof(NoteInfo, szSenderAccountName) == 88 &&
              offsetof(NoteInfo, byValue1) == 152 && offsetof(NoteInfo, szText1) == 156 &&
              offsetof(NoteInfo, szText2) == 1180 && offsetof(NoteInfo, szText3) == 2204 &&
              offsetof(NoteInfo, byValue2) == 2460 && offsetof(NoteInfo, time) == 2464);

struct ChatMessage {
    char szSender[64];   // "_SYSTEM_" for lines the library makes itself
    char szSecond[256];
    char szText[1024];
};
static_assert(sizeof(ChatMessage) == 1344);
static_assert(offsetof(ChatMessage, szSecond) == 64 && offsetof(ChatMessage, szText) == 320);

struct FileEvent {
    std::uint32_t dwFileNumber;
    char szFileName[256];
    std::uint32_t dwState;
    std::uint32_t dwFileSize;
    std::uint32_t dwTransferred;
    std::uint32_t dwDirection;   // 1 upload, 0 download
};
static_assert(sizeof(FileEvent) == 276);
static_assert(offsetof(FileEvent, szFileName) == 4 && offsetof(FileEvent, dwState) == 260 &&
              offsetof(FileEvent, dwFileSize) == 264 && offsetof(FileEvent, dwTransferred) == 268 &&
              offsetof(FileEvent, dwDirection) == 272);

struct CustomMessageData {
    std::uint32_t dwValue;
    char szText[256];
};
static_assert(sizeof(CustomMessageData) == 260 && offsetof(CustomMessageData, szText) == 4);

struct CustomAddFriendConfirmData {
    char szLoginId[64];
    char szMessage[256];
};
static_assert(sizeof(CustomAddFriendConfirmData) == 320 &&
              offsetof(CustomAddFriendConfirmData, szMessage) == 64);

// Session types; 0 in a lookup means any type.
enum : unsigned {
    PVSESSION_ANY = 0,
    PVSESSION_CHAT = 1,
    PVSESSION_UPLOAD = 2,
    PVSESSION_DOWNLOAD = 3,
    PVSESSION_WHITEBOARD = 4,
};

// Client notices (wParam of the message registered with PVCORegisterCallbackMessage).
enum : unsigned {
    PVCO_NOTICE_LOGIN_RESULT = 0,
    PVCO_NOTICE_FRIEND_LIST = 1,
    PVCO_NOTICE_FRIEND_CHANGED = 2,
    PVCO_NOTICE_SERVER_MESSAGE = 3,
    PVCO_NOTICE_ADD_FRIEND_REQUEST = 4,
    PVCO_NOTICE_MY_INFO = 5,
    PVCO_NOTICE_SESSION_NEEDS_WINDOW = 6,
    PVCO_NOTICE_NOTE = 8,
    PVCO_NOTICE_LOGGED_OUT = 99,
    PVCO_NOTICE_CONNECTION_LOST = 100,
};

// Session notices (wParam of the message registered with PVGSRegisterCallbackMsg; lParam is the
// session id).
enum : unsigned {
    PVGS_NOTICE_CLOSED = 303,
    PVGS_NOTICE_MEMBER_ENTERED = 305,
    PVGS_NOTICE_MEMBER_LEFT = 306,
    PVGS_NOTICE_MEMBERS_CHANGED = 307,
    PVGS_NOTICE_CHAT_LINE = 310,
    PVGS_NOTICE_UPLOAD_EVENTS = 320,
    PVGS_NOTICE_DOWNLOAD_EVENTS = 330,
    PVGS_NOTICE_WHITEBOARD_DATA = 340,
};

// Buffers of the list exports, which take no size: the host must give at least this many bytes;
// the library never writes more (a longer list is cut at a whole record).
// PVCOGetFriendList: u32 category count, per category char[32] name, u32 n, n FriendInfo.
inline constexpr std::size_t PVCO_FRIEND_LIST_BUFFER_SIZE = 524288;
// PVGSGetMemberList, PVGSGetInviteCandidateList: u32 count, count FriendInfo (at most 128).
inline constexpr std::size_t PVGS_LIST_MAX_ENTRIES = 128;
inline constexpr std::size_t PVGS_LIST_BUFFER_SIZE = 4 + PVGS_LIST_MAX_ENTRIES * sizeof(FriendInfo);

// PVCOCreateFileUploadSession: at most this many 256-byte paths are sent.
inline constexpr unsigned PVCO_MAX_UPLOAD_FILES = 128;
// PVWSSendWhiteBoardMsg: a longer block is not sent.
inline constexpr int PVWS_MAX_DATA = 32768;

// The exports are C++ functions: each is exported under its decorated name, which carries its
// parameter types, so a host links to exactly these signatures.
#define PVCO_API __attribute__((visibility("default")))

// Client as a whole.
PVCO_API void PVCOInit(unsigned mode, char* domain);
PVCO_API void PVCOTerminate();
PVCO_API void PVCORegisterCallbackMessage(PVCOHandle window, unsigned message);
PVCO_API int PVCOLogin(const char* accountName, const char* loginId, const char* password, unsigned kind,
                       int option);
PVCO_API int PVCOLogout();
PVCO_API int PVCOAddNewFriend(const char* loginId, const char* category, const char* message);
PVCO_API void PVCOConfirmAddFriend(const char* loginId, int accept, const char* category);
PVCO_API void PVCOChangeMyInfo(const char* screenName, const char* position, unsigned status);
PVCO_API int PVCOAddNewCategory(const char* name);
PVCO_API int PVCOChangeCategoryName(const char* oldName, const char* newName);
PVCO_API int PVCODeleteCategory(const char* name);
PVCO_API int PVCOMoveUserCategory(std::uint64_t idCode, const char* from, const char* to);
PVCO_API int PVCOBlockUser(std::uint64_t idCode, int value);
PVCO_API int PVCODeleteUser(std::uint64_t idCode, int value);
PVCO_API int PVCOChangeUserAlias(std::uint64_t idCode, const char* alias);
PVCO_API int PVCOCreateChatSession(std::uint64_t idCode);
PVCO_API int PVCOCreateFileUploadSession(std::uint64_t idCode, unsigned count, const char* paths);
PVCO_API int PVCOCreateWBSession(std::uint64_t idCode);
PVCO_API int PVCOGetServerMessage(CustomMessageData* out);
PVCO_API int PVCOGetAddFriendConfirmMessage(CustomAddFriendConfirmData* out);
PVCO_API std::uint64_t PVCOGetIdCodeFromIdx(unsigned index);
PVCO_API int PVCOGetFriendInfo(std::uint64_t idCode, FriendInfo& out);
PVCO_API int PVCOGetMyScreenName(char* out);
PVCO_API int PVCOGetMyPosition(char* out);
PVCO_API int PVCOGetMyStatus();
PVCO_API std::uint64_t PVCOGetMyIdCode();
PVCO_API int PVCOGetDownloadDir(char* out);
PVCO_API int PVCOSetDownloadDir(const char* path);
PVCO_API int PVCOSendNoteMsg(NoteInfo& note);
PVCO_API int PVCOGetNoteBox(unsigned box, NoteInfo* out, unsigned& count, unsigned index);
PVCO_API int PVCOGetFriendList(unsigned char* out);

// Sessions: each takes the session id first.
PVCO_API int PVGSGetSessionInfo(unsigned id, unsigned& type, unsigned& state, std::uint64_t& peer);
PVCO_API void PVGSRegisterCallbackMsg(unsigned id, PVCOHandle window, unsigned message);
PVCO_API void PVGSResetCallbackAndWantClose(unsigned id);
PVCO_API int PVGSInviteUser(unsigned id, std::uint64_t idCode);
PVCO_API int PVGSGetInviteCandidateList(unsigned id, unsigned char* out);
PVCO_API int PVGSGetMemberList(unsigned id, unsigned char* out);
PVCO_API int PVCSSendChatMessage(unsigned id, ChatMessage* message);
PVCO_API int PVCSGetChatMessage(unsigned id, ChatMessage* out);
PVCO_API unsigned PVFSSendFile(unsigned id, const char* path);
PVCO_API void PVFSSendFileAgain(unsigned id, unsigned file);
PVCO_API void PVFSCancelUploadFile(unsigned id, unsigned file);
PVCO_API void PVFSRemoveUploadFile(unsigned id, unsigned file);
PVCO_API int PVFSGetUploadFileEvents(unsigned id, FileEvent* out, int& count);
PVCO_API void PVFSGetFile(unsigned id, unsigned file);
PVCO_API void PVFSCancelDownloadFile(unsigned id, unsigned file);
PVCO_API void PVFSRemoveDownloadFile(unsigned id, unsigned file);
PVCO_API int PVFSGetDownloadFileEvents(unsigned id, FileEvent* out, int& count);
PVCO_API void PVFSSetDownloadDir(unsigned id, const char* path);
PVCO_API void PVFSGetDownloadDir(unsigned id, char* out);
PVCO_API void PVWSSendWhiteBoardMsg(unsigned id, unsigned char* data, int length);
PVCO_API int PVWSGetWhiteBoardMsg(unsigned id, unsigned char* out, int& length);
