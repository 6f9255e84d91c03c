// Every message type of the messenger server protocol and of the session protocol, with its
// fields in wire order. Notation of the comments: id = IdCode as two u32, high half first;
// str(N) = text sent as UTF-16, kept as CP949 in char[N]; blob(N) = bytes with their length.
#pragma once

#include <cstdint>
#include <vector>

#include "NetMessage.h"
#include "pvco.h"

// Message type numbers.
enum NetMessageType : std::uint32_t {
    // The values are explicit because they are protocol numbers: both ends must agree on them, so
    // a new entry takes an unused number and never shifts an old one. Messenger messages occupy
    // 1-19 and session messages 50-61.
    kMsgHello = 1, kMsgLogin = 2, kMsgLoginReply = 3, kMsgUserData = 4, kMsgChangeUserInfo = 5,
    kMsgFriendState = 6, kMsg7 = 7, kMsgNoteList = 8, kMsgRequestSessionServer = 9,
    kMsgSessionServer = 10, kMsgInviteUser = 11, kMsgRequestNewFriend = 12, kMsgAddFriendRequest = 13,
    kMsgConfirmAddFriend = 14, kMsg15 = 15, kMsgSwitchServer = 16, kMsgServerMessage = 17,
    kMsgServerList = 18, kMsgCloseConnection = 19,
    kMsgJoinSession = 50, kMsgMemberList = 51, kMsgChat = 52, kMsgLeaveSession = 53,
    kMsgConnectionProbe = 54, kMsgMemberInfo = 55, kMsgFileOffer = 56, kMsgGetFile = 57,
    kMsgFileControl = 58, kMsgFileData = 59, kMsgFileAck = 60, kMsgWhiteBoard = 61,
    kMsg100 = 100, kMsg101 = 101, kMsg102 = 102, kMsg110 = 110,
};

// Must follow a public: label, since it sets no access itself. It ties the class's kType and the
// number given to the NetMessage constructor to one argument, so the two cannot differ. Serialise,
// Deserialise and s_ClassRecord are only declared here; each class still needs its own
// definitions, and the two functions must handle the fields in the same order. GetClassRecord
// returns the address of the one record shared by all objects of the class.
#define PV_MESSAGE(Name, Type)                                                   \
    static constexpr std::uint32_t kType = Type;                                 \
    Name() : NetMessage(Type) {}                                                 \
    void Serialise(SsiWriter& w) const override;                                 \
    bool Deserialise(SsiReader& r) override;                                     \
    const MessageFactory* GetClassRecord() const override { return &s_ClassRecord; } \
    static const MessageFactory s_ClassRecord;

// 1, to server: no fields.
class HelloPacket : public NetMessage { public: PV_MESSAGE(HelloPacket, kMsgHello) };

// 2, to server. The account name and the option travel only above version 12.
class LoginPacket : public NetMessage {
public:
    // Declaring the destructor suppresses the implicit move operations, so a move would at best be
    // a copy. The password lies in the object's own array, and a copied packet would hold a second
    // one until its own destruction.
    PV_MESSAGE(LoginPacket, kMsgLogin)
    ~LoginPacket() override;  // wipes the password
    std::uint32_t dwVersion = 0;
    // The size counts CP949 bytes, not characters. With a terminator 63 bytes remain, enough for
    // 63 ASCII characters but only 31 Hangul ones at two bytes each.
    char szAccountName[64] = {};
    char szLoginId[64] = {};
    char szPassword[64] = {};
    std::uint32_t dwKind = 0;
    std::uint8_t byOption = 0;
    std::uint32_t dwLocalAddress = 0;   // network order, as the socket reports it
    std::uint16_t wHostPort = 0;
    std::uint32_t dwServerListResult = 0;
    std::uint32_t dwUserDataVersion = 0;
    std::uint32_t dwZero = 0;
};

// 3, from server: the further fields only for result 0 or 1.
class LoginReplyPacket : public NetMessage {
public:
    // Test nResult before using the rest. For a result other than 0 or 1 nothing further arrives,
    // and in a fresh object the other fields still hold their zero defaults, which look like
    // ordinary values.
    PV_MESSAGE(LoginReplyPacket, kMsgLoginReply)
    std::int32_t nResult = 0;
    // Held as one 64-bit value but split on the wire: 0x0000000100000002 travels as 1, then 2.
    std::uint64_t idCode = 0;
    std::uint32_t dwSessionKey = 0;
    char szScreenName[64] = {};
    std::uint32_t dwSessionServer = 0;
    std::uint16_t wSessionPort = 0;
};

// 4, from server: one chunk of the user data image.
class UserDataPacket : public NetMessage {
public:
    // An image larger than kMaxChunk has to be spread over several packets; 150,000 bytes need
    // three, for instance 65,000, 65,000 and 20,000. The vector does not enforce the limit itself.
    PV_MESSAGE(UserDataPacket, kMsgUserData)
    static constexpr std::uint32_t kMaxChunk = 65000;
    std::uint32_t dwChunk = 0;
    std::uint32_t dwLastChunk = 0;
    std::vector<std::uint8_t> chunk;
    std::uint32_t dwTypeCheck = 0;
};

// 5, to server: the fields present are those whose flag is set.
class ChangeUserInfoPacket : public NetMessage {
public:
    PV_MESSAGE(ChangeUserInfoPacket, kMsgChangeUserInfo)
    enum : std::uint32_t {
        // Single bits, so they combine: kScreenName | kAlias is 12 and announces those two fields.
        // A field filled in without its bit is not sent, and dwFlags starts at 0, which announces
        // none.
        kStatus = 1, kPosition = 2, kScreenName = 4, kAlias = 8, kConnect = 16, kDelete = 32,
        kBlock = 64, kCategory = 128,
    };
    std::uint64_t idCode = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwStatus = 0;
    char szPosition[256] = {};
    char szScreenName[64] = {};
    char szAlias[32] = {};
    std::uint8_t byAccepted = 0, byCanConnect = 0;
    std::uint8_t byDelete = 0;
    std::uint8_t byBlock = 0;
    std::uint32_t dwCategory = 0;
    char szCategory[32] = {};
};

// 6, from server. Flag 64 carries no field: it asks for a connection check.
class FriendStatePacket : public NetMessage {
public:
    PV_MESSAGE(FriendStatePacket, kMsgFriendState)
    enum : std::uint32_t {
        // These bits are not interchangeable with those of ChangeUserInfoPacket: kAlias is 128
        // here and 8 there, kPosition 256 against 2, and only kStatus has the same value.
        // kPosition also lies beyond the low byte, so the flags must not be narrowed to eight
        // bits.
        kStatus = 1, kValue = 2, kName = 4, kScreenName = 8, kText = 16, kAddress = 32, kCheck = 64,
        kAlias = 128, kPosition = 256,
    };
    std::uint64_t idCode = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwStatus = 0;
    std::uint32_t dwValue = 0;
    char szName[64] = {};
    char szScreenName[64] = {};
    char szText[32] = {};
    std::uint32_t dwOutsideAddress = 0, dwLocalAddress = 0;
    std::uint16_t wPort = 0;
    char szAlias[32] = {};
    char szPosition[256] = {};
};

class Message7 : public NetMessage {
public:
    PV_MESSAGE(Message7, kMsg7)
    std::uint32_t dwValue = 0;
};

// 8, both ways: a list of notes of one box.
class NoteListPacket : public NetMessage {
public:
    PV_MESSAGE(NoteListPacket, kMsgNoteList)
    std::uint8_t byBox = 0, byComplete = 0, byListing = 0, byValue = 0;
    // The count would wrap in its byte: 256 notes would be announced as 0 and 300 as 44, so a
    // longer list must be split before it is stored here.
    std::vector<NoteInfo> notes;  // the count byte is its size (at most 255)
};

class RequestSessionServerPacket : public NetMessage {
public:
    PV_MESSAGE(RequestSessionServerPacket, kMsgRequestSessionServer)
    std::uint32_t dwSession = 0;
};

class SessionServerPacket : public NetMessage {
public:
    PV_MESSAGE(SessionServerPacket, kMsgSessionServer)
    std::uint32_t dwSession = 0;
    std::uint32_t dwAddress = 0;
    std::uint16_t wPort = 0;
};

class InviteUserPacket : public NetMessage {
public:
    PV_MESSAGE(InviteUserPacket, kMsgInviteUser)
    std::uint64_t idCode = 0;
    std::uint32_t dwKey = 0;
    std::uint32_t dwSessionType = 0;
    char szAddress[32] = {};
    std::uint16_t wPort = 0;
    std::uint8_t byGroup = 0;
};

class RequestNewFriendPacket : public NetMessage {
public:
    PV_MESSAGE(RequestNewFriendPacket, kMsgRequestNewFriend)
    char szLoginId[64] = {};
    char szCategory[32] = {};
    char szMessage[256] = {};
};

class AddFriendRequestPacket : public NetMessage {
public:
    PV_MESSAGE(AddFriendRequestPacket, kMsgAddFriendRequest)
    char szLoginId[64] = {};
    char szMessage[256] = {};
};

// 14, to server: the category only when the request is accepted.
class ConfirmAddFriendPacket : public NetMessage {
public:
    // The sense of dwRefused is inverted: 0 means accepted. A newly built packet is therefore an
    // acceptance, and szCategory goes with it.
    PV_MESSAGE(ConfirmAddFriendPacket, kMsgConfirmAddFriend)
    char szLoginId[64] = {};
    std::uint32_t dwRefused = 0;
    char szCategory[32] = {};
};

class Message15 : public NetMessage {
public:
    PV_MESSAGE(Message15, kMsg15)
    static constexpr std::size_t kMaxNames = 10;
    // Wraps the array because a vector cannot hold plain char[64] elements. It has no initialiser,
    // so a local Name starts with undefined bytes, while elements added by resize() are zeroed.
    struct Name { char sz[64]; };
    std::uint32_t dwValue = 0;
    std::uint8_t byValue = 0;
    std::vector<Name> lists[3];
};

// The address is text of at most 19 characters plus terminator. A dotted IPv4 address needs up to
// 15, but a longer host name would not fit.
class SwitchServerPacket : public NetMessage {
public:
    PV_MESSAGE(SwitchServerPacket, kMsgSwitchServer)
    char szAddress[20] = {};
    std::uint16_t wPort = 0;
};

class ServerMessagePacket : public NetMessage {
public:
    PV_MESSAGE(ServerMessagePacket, kMsgServerMessage)
    std::uint32_t dwValue = 0;
    char szText[256] = {};
};

// 18, from server: an ssi2 image of the server list and its body's type-check value.
class ServerListPacket : public NetMessage {
public:
    // Unlike UserDataPacket there are no chunk fields, so the whole image must fit into one
    // message.
    PV_MESSAGE(ServerListPacket, kMsgServerList)
    static constexpr std::uint32_t kMaxImage = 65000;
    std::vector<std::uint8_t> image;
    std::uint32_t dwTypeCheck = 0;
};

class CloseConnectionPacket : public NetMessage { public: PV_MESSAGE(CloseConnectionPacket, kMsgCloseConnection) };

// Session messages.
class JoinSessionPacket : public NetMessage {
public:
    PV_MESSAGE(JoinSessionPacket, kMsgJoinSession)
    std::uint32_t dwKey = 0;
    std::uint64_t idCode = 0;
    char szLoginId[64] = {};
    char szScreenName[64] = {};
    char szAlias[32] = {};
    std::uint32_t dwValue = 0;
};

// Not a message itself: it has no type number and travels inside MemberListPacket and
// MemberInfoPacket. JoinSessionPacket repeats the same five fields after its key, so a change to
// their sizes should be made in both places.
struct SessionMember {
    std::uint64_t idCode = 0;
    char szLoginId[64] = {};
    char szScreenName[64] = {};
    char szAlias[32] = {};
    std::uint32_t dwValue = 0;
};

class MemberListPacket : public NetMessage {
public:
    // The fields of one member take 172 bytes, so a full list of 128 holds 22,016 bytes in memory.
    PV_MESSAGE(MemberListPacket, kMsgMemberList)
    static constexpr std::size_t kMaxMembers = 128;
    std::uint32_t dwValue = 0;
    std::uint8_t byFlag = 0;
    std::uint8_t byValue = 0;
    std::vector<SessionMember> members;
};

class ChatPacket : public NetMessage {
public:
    // The array sizes do not give the size on the wire. 1,023 ASCII characters in szText become
    // 2,046 bytes as UTF-16, whereas Hangul takes two bytes in either form.
    PV_MESSAGE(ChatPacket, kMsgChat)
    char szSender[64] = {};
    char szSecond[256] = {};
    char szText[1024] = {};
};

class LeaveSessionPacket : public NetMessage {
public:
    PV_MESSAGE(LeaveSessionPacket, kMsgLeaveSession)
    std::uint8_t byValue = 0;
};

class ConnectionProbePacket : public NetMessage {
public:
    PV_MESSAGE(ConnectionProbePacket, kMsgConnectionProbe)
    std::uint64_t idCode = 0;
};

class MemberInfoPacket : public NetMessage {
public:
    // byKind decides which fields below are meaningful. They are separate members, not a union, so
    // those of the other kinds merely keep their earlier or default contents.
    PV_MESSAGE(MemberInfoPacket, kMsgMemberInfo)
    std::uint8_t byKind = 0;
    SessionMember member;        // kinds 0-2
    char szText[256] = {};       // kind 3
    std::uint16_t wValue = 0;    // kind 3
};

class FileOfferPacket : public NetMessage {
public:
    // dwFile is the one field that all five file messages have in common, and so relates them to
    // the same file.
    PV_MESSAGE(FileOfferPacket, kMsgFileOffer)
    std::uint32_t dwFile = 0;
    char szName[256] = {};
    std::uint32_t dwSize = 0;
    // Both start empty, so a sender has to fill each with exactly 8 bytes first.
    std::vector<std::uint8_t> time1, time2;  // blob(8) each
};

class GetFilePacket : public NetMessage {
public:
    PV_MESSAGE(GetFilePacket, kMsgGetFile)
    std::uint32_t dwFile = 0;
    std::uint32_t dwStart = 0;
};

class FileControlPacket : public NetMessage {
public:
    PV_MESSAGE(FileControlPacket, kMsgFileControl)
    std::uint32_t dwFile = 0;
    std::uint32_t dwCode = 0;
};

class FileDataPacket : public NetMessage {
public:
    // A file above kMaxData needs several packets: 100,000 bytes take three full ones and a fourth
    // of 1,696.
    PV_MESSAGE(FileDataPacket, kMsgFileData)
    static constexpr std::uint32_t kMaxData = 32768;
    std::uint32_t dwFile = 0;
    std::uint32_t dwPosition = 0;
    std::vector<std::uint8_t> data;
};

class FileAckPacket : public NetMessage {
public:
    PV_MESSAGE(FileAckPacket, kMsgFileAck)
    std::uint32_t dwFile = 0;
    std::uint32_t dwValue = 0;
};

class WhiteBoardPacket : public NetMessage {
public:
    PV_MESSAGE(WhiteBoardPacket, kMsgWhiteBoard)
    static constexpr std::uint32_t kMaxData = 32768;
    std::vector<std::uint8_t> data;
};

class Message100 : public NetMessage {
public:
    PV_MESSAGE(Message100, kMsg100)
    std::uint32_t dwA = 0, dwB = 0;
};

class Message101 : public NetMessage {
public:
    // A full list of 256 is one more than a single byte can count, so its length needs a wider
    // count than that of NoteListPacket.
    PV_MESSAGE(Message101, kMsg101)
    static constexpr std::size_t kMaxValues = 256;
    std::vector<std::uint32_t> values;
};

class Message102 : public NetMessage {
public:
    PV_MESSAGE(Message102, kMsg102)
    static constexpr std::uint32_t kMaxData = 1024;
    std::uint64_t idCode = 0;
    std::uint32_t dwValue = 0;
    std::vector<std::uint8_t> data;
};

class Message110 : public NetMessage {
public:
    PV_MESSAGE(Message110, kMsg110)
    std::uint32_t dwValue = 0;
    std::uint16_t wValue = 0;
};

#undef PV_MESSAGE
