/*
 * Turns the fields of each message class into an ssi2 image and back, and makes an empty message
 * from a received type number. NetMessage::Encode calls Serialise when a message is sent;
 * DecodeFrame calls CreateMessage and then Deserialise on one that arrives. The image carries no
 * field names, so a Serialise and its Deserialise must go through the same fields in the same
 * order and widths. Where a version, result, flag word or count decides what follows, it is
 * written first so that the reader can take the same branch. The Put and Get helpers at the top
 * hold the limits on text, ids and blobs.
 */
#include "NetMessages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "SsiStream.h"
#include "TextUtil.h"

namespace {

// Text fields: CP949 in the record, UTF-16 on the wire. The longest field holds 1,024 bytes, so
// never more than 1,023 characters.
constexpr std::size_t kMaxText = 1024;

// Copies the text into a local buffer before converting it, because the source is a fixed array of
// `size` bytes and AnsiToWide is not told that size. A char[64] field gives min(64, 1025) = 64 as
// the limit of the copy.
void PutStr(SsiWriter& w, const char* text, std::size_t size) {
    char16_t wide[kMaxText + 1];
    char narrow[kMaxText + 1];
    SafeStrCopy(narrow, text, std::min(size, sizeof narrow));
    // Leaves an empty string to send should the conversion write nothing.
    wide[0] = 0;
    AnsiToWide(wide, narrow, kMaxText + 1);
    w.WriteString(wide);
}

// Cut to N - 1 characters, then to N - 1 bytes of CP949 (never half a double-byte character).
template <std::size_t N>
void GetStr(SsiReader& r, char (&dst)[N]) {
    // One UTF-16 unit for each byte of the field: a char[64] takes 63 units and the terminator.
    // Those 63 may need up to 126 bytes in CP949, which is why WideToAnsi gets the limit N again
    // below.
    char16_t wide[N];
    wide[0] = 0;
    // Goes in as the room in `wide` and is changed by ReadString. A 0 coming back counts as no
    // text, so the buffer is reset and the field ends up empty.
    std::uint32_t capacity = N;
    r.ReadString(wide, capacity);
    if (capacity == 0) wide[0] = 0;
    // Clears the whole field first, so no bytes of an earlier value stay behind a shorter text.
    std::memset(dst, 0, N);
    WideToAnsi(dst, wide, N);
}

// Takes the size from the array itself, so a caller cannot pass a wrong one. It accepts arrays
// only; a plain pointer needs the overload above with its size.
template <std::size_t N>
void PutStr(SsiWriter& w, const char (&text)[N]) {
    PutStr(w, text, N);
}

// The high half goes first: 0x0000000100000002 is written as 1, then 2. GetId relies on this
// order.
void PutId(SsiWriter& w, std::uint64_t id) {
    w.WriteDword(static_cast<std::uint32_t>(id >> 32));
    w.WriteDword(static_cast<std::uint32_t>(id));
}

// The high half is read in a statement of its own because C++ does not fix the order in which the
// two sides of | are evaluated; with both reads in one expression the halves could be swapped. It
// is held in 64 bits so that the shift by 32 is defined.
std::uint64_t GetId(SsiReader& r) {
    const std::uint64_t high = r.ReadDword();
    return (high << 32) | r.ReadDword();
}

// A message is serialised only into the writer of its own encoding, which the message outlives:
// its blobs are read where they lie (a file block is scrambled straight from `data`).
void PutBlob(SsiWriter& w, const std::vector<std::uint8_t>& data, std::uint32_t max) {
    // The minimum is taken in size_t before the cast, so a very large size cannot wrap to a small
    // one. Bytes past `max` are left off and the caller is not told.
    w.WriteBlobRef(data.data(), static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), max)));
}

// A longer blob is read whole but only `max` bytes are kept.
void GetBlob(SsiReader& r, std::vector<std::uint8_t>& data, std::uint32_t max) { r.ReadBlob(data, max); }

// MemberListPacket uses this layout, with dwValue last. MemberInfoPacket sends the same fields
// with dwValue right after the id, so it cannot share these two helpers.
void PutMember(SsiWriter& w, const SessionMember& m) {
    PutId(w, m.idCode);
    PutStr(w, m.szLoginId);
    PutStr(w, m.szScreenName);
    PutStr(w, m.szAlias);
    w.WriteDword(m.dwValue);
}

void GetMember(SsiReader& r, SessionMember& m) {
    m.idCode = GetId(r);
    GetStr(r, m.szLoginId);
    GetStr(r, m.szScreenName);
    GetStr(r, m.szAlias);
    m.dwValue = r.ReadDword();
}

// Called when all fields have been read, since a mismatch may show only at the last one.
// DecodeFrame does not look at the result: the message is handed on with whatever was read.
bool Valid(const SsiReader& r) { return r.TypeCheckOk(); }

// The function a class record calls to make its message. The new object starts with a reference
// count of 1, which belongs to whoever asked for it and is given back with Release.
template <typename T>
NetObject* Make(const MessageFactory&) {
    return new T;
}

}  // namespace

// Defines the static record of a class, tying its Make function to the record of NetMessage as its
// base. A new message class needs a line here and also an entry in the table of CreateMessage;
// without the latter its type number is treated as unknown on arrival.
#define PV_RECORD(Name) const MessageFactory Name::s_ClassRecord(&Make<Name>, &NetMessage::s_ClassRecord);
PV_RECORD(HelloPacket)
PV_RECORD(LoginPacket)
PV_RECORD(LoginReplyPacket)
PV_RECORD(UserDataPacket)
PV_RECORD(ChangeUserInfoPacket)
PV_RECORD(FriendStatePacket)
PV_RECORD(Message7)
PV_RECORD(NoteListPacket)
PV_RECORD(RequestSessionServerPacket)
PV_RECORD(SessionServerPacket)
PV_RECORD(InviteUserPacket)
PV_RECORD(RequestNewFriendPacket)
PV_RECORD(AddFriendRequestPacket)
PV_RECORD(ConfirmAddFriendPacket)
PV_RECORD(Message15)
PV_RECORD(SwitchServerPacket)
PV_RECORD(ServerMessagePacket)
PV_RECORD(ServerListPacket)
PV_RECORD(CloseConnectionPacket)
PV_RECORD(JoinSessionPacket)
PV_RECORD(MemberListPacket)
PV_RECORD(ChatPacket)
PV_RECORD(LeaveSessionPacket)
PV_RECORD(ConnectionProbePacket)
PV_RECORD(MemberInfoPacket)
PV_RECORD(FileOfferPacket)
PV_RECORD(GetFilePacket)
PV_RECORD(FileControlPacket)
PV_RECORD(FileDataPacket)
PV_RECORD(FileAckPacket)
PV_RECORD(WhiteBoardPacket)
PV_RECORD(Message100)
PV_RECORD(Message101)
PV_RECORD(Message102)
PV_RECORD(Message110)
#undef PV_RECORD

NetMessage* CreateMessage(std::uint32_t type) {
    // Built on the first call and only read afterwards. The language makes the initialisation of a
    // local static happen once even when several threads arrive together, so lookups need no lock.
    static const auto table = [] {
        // The braces set all 256 slots to null, which is how a number without a class is
        // recognised below.
        std::array<const MessageFactory*, 256> t{};
        const std::pair<std::uint32_t, const MessageFactory*> known[] = {
            {HelloPacket::kType, &HelloPacket::s_ClassRecord},
            {LoginPacket::kType, &LoginPacket::s_ClassRecord},
            {LoginReplyPacket::kType, &LoginReplyPacket::s_ClassRecord},
            {UserDataPacket::kType, &UserDataPacket::s_ClassRecord},
            {ChangeUserInfoPacket::kType, &ChangeUserInfoPacket::s_ClassRecord},
            {FriendStatePacket::kType, &FriendStatePacket::s_ClassRecord},
            {Message7::kType, &Message7::s_ClassRecord},
            {NoteListPacket::kType, &NoteListPacket::s_ClassRecord},
            {RequestSessionServerPacket::kType, &RequestSessionServerPacket::s_ClassRecord},
            {SessionServerPacket::kType, &SessionServerPacket::s_ClassRecord},
            {InviteUserPacket::kType, &InviteUserPacket::s_ClassRecord},
            {RequestNewFriendPacket::kType, &RequestNewFriendPacket::s_ClassRecord},
            {AddFriendRequestPacket::kType, &AddFriendRequestPacket::s_ClassRecord},
            {ConfirmAddFriendPacket::kType, &ConfirmAddFriendPacket::s_ClassRecord},
            {Message15::kType, &Message15::s_ClassRecord},
            {SwitchServerPacket::kType, &SwitchServerPacket::s_ClassRecord},
            {ServerMessagePacket::kType, &ServerMessagePacket::s_ClassRecord},
            {ServerListPacket::kType, &ServerListPacket::s_ClassRecord},
            {CloseConnectionPacket::kType, &CloseConnectionPacket::s_ClassRecord},
            {JoinSessionPacket::kType, &JoinSessionPacket::s_ClassRecord},
            {MemberListPacket::kType, &MemberListPacket::s_ClassRecord},
            {ChatPacket::kType, &ChatPacket::s_ClassRecord},
            {LeaveSessionPacket::kType, &LeaveSessionPacket::s_ClassRecord},
            {ConnectionProbePacket::kType, &ConnectionProbePacket::s_ClassRecord},
            {MemberInfoPacket::kType, &MemberInfoPacket::s_ClassRecord},
            {FileOfferPacket::kType, &FileOfferPacket::s_ClassRecord},
            {GetFilePacket::kType, &GetFilePacket::s_ClassRecord},
            {FileControlPacket::kType, &FileControlPacket::s_ClassRecord},
            {FileDataPacket::kType, &FileDataPacket::s_ClassRecord},
            {FileAckPacket::kType, &FileAckPacket::s_ClassRecord},
            {WhiteBoardPacket::kType, &WhiteBoardPacket::s_ClassRecord},
            {Message100::kType, &Message100::s_ClassRecord},
            {Message101::kType, &Message101::s_ClassRecord},
            {Message102::kType, &Message102::s_ClassRecord},
            {Message110::kType, &Message110::s_ClassRecord},
        };
        // The index is not checked here, so each kType must be below 256. If two classes had the
        // same kType, the one further down the list would take the slot.
        for (const auto& [type, record] : known) t[type] = record;
        return t;
    }();
    // The type comes from a 16-bit header field and can be as high as 65535, so the range test
    // must come before the slot is read. Type 300, for instance, ends at the first test.
    if (type >= table.size() || !table[type]) return nullptr;
    // Create returns the general NetObject pointer. The cast down holds because only records of
    // message classes are put in the table.
    return static_cast<NetMessage*>(table[type]->Create());
}

// ---------------------------------------------------------------------------------------------

void HelloPacket::Serialise(SsiWriter&) const {}
// There is nothing to read, but the frame must still hold an image: DecodeFrame drops a frame with
// an empty body.
bool HelloPacket::Deserialise(SsiReader& r) { return Valid(r); }

// Overwrites the password field before the memory is given back. The writes go through a volatile
// pointer because the compiler could otherwise drop them as stores to an object that is about to
// end.
LoginPacket::~LoginPacket() {
    volatile char* p = szPassword;
    for (std::size_t i = 0; i < sizeof szPassword; ++i) p[i] = 0;
}

// The version goes first because it decides the layout. Version 12 has neither the account name
// nor the option byte; version 13 has both, at two separate places, so both tests must stay the
// same as those in Deserialise.
void LoginPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwVersion);
    if (dwVersion > 12) PutStr(w, szAccountName);
    PutStr(w, szLoginId);
    PutStr(w, szPassword);
    w.WriteDword(dwKind);
    if (dwVersion > 12) w.WriteByte(byOption);
    w.WriteDword(dwLocalAddress);
    w.WriteWord(wHostPort);
    w.WriteDword(dwServerListResult);
    w.WriteDword(dwUserDataVersion);
    w.WriteDword(dwZero);
}

// Tests the version just received, not the one this program would send. For 12 or less,
// szAccountName and byOption keep the values they had before the call.
bool LoginPacket::Deserialise(SsiReader& r) {
    dwVersion = r.ReadDword();
    if (dwVersion > 12) GetStr(r, szAccountName);
    GetStr(r, szLoginId);
    GetStr(r, szPassword);
    dwKind = r.ReadDword();
    if (dwVersion > 12) byOption = r.ReadByte();
    dwLocalAddress = r.ReadDword();
    wHostPort = r.ReadWord();
    dwServerListResult = r.ReadDword();
    dwUserDataVersion = r.ReadDword();
    dwZero = r.ReadDword();
    return Valid(r);
}

void LoginReplyPacket::Serialise(SsiWriter& w) const {
    // The cast keeps the bits, so -1 travels as 0xFFFFFFFF and is -1 again after the cast back in
    // Deserialise.
    w.WriteDword(static_cast<std::uint32_t>(nResult));
    // Only results 0 and 1 are followed by the user and session server fields; for another result
    // the message ends here.
    if (nResult != 0 && nResult != 1) return;
    PutId(w, idCode);
    w.WriteDword(dwSessionKey);
    PutStr(w, szScreenName);
    w.WriteDword(dwSessionServer);
    w.WriteWord(wSessionPort);
}

bool LoginReplyPacket::Deserialise(SsiReader& r) {
    nResult = static_cast<std::int32_t>(r.ReadDword());
    // Must accept the same results as Serialise. Otherwise the fields below keep their earlier
    // values, so nResult has to be looked at before they are used.
    if (nResult == 0 || nResult == 1) {
        idCode = GetId(r);
        dwSessionKey = r.ReadDword();
        GetStr(r, szScreenName);
        dwSessionServer = r.ReadDword();
        wSessionPort = r.ReadWord();
    }
    return Valid(r);
}

void UserDataPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwChunk);
    w.WriteDword(dwLastChunk);
    // A chunk longer than kMaxChunk loses its end here without an error, so the data must be split
    // to size before it is put into messages.
    PutBlob(w, chunk, kMaxChunk);
    w.WriteDword(dwTypeCheck);
}

bool UserDataPacket::Deserialise(SsiReader& r) {
    dwChunk = r.ReadDword();
    dwLastChunk = r.ReadDword();
    GetBlob(r, chunk, kMaxChunk);
    dwTypeCheck = r.ReadDword();
    return Valid(r);
}

// dwFlags tells the reader which fields follow. With kStatus and kAlias set, the message is id,
// flags, status, alias. The order of the tests is the wire order, so moving one here means moving
// it in Deserialise too.
void ChangeUserInfoPacket::Serialise(SsiWriter& w) const {
    PutId(w, idCode);
    w.WriteDword(dwFlags);
    if (dwFlags & kStatus) w.WriteDword(dwStatus);
    if (dwFlags & kPosition) PutStr(w, szPosition);
    if (dwFlags & kScreenName) PutStr(w, szScreenName);
    if (dwFlags & kAlias) PutStr(w, szAlias);
    // One flag covers two bytes; both are written or neither.
    if (dwFlags & kConnect) {
        w.WriteByte(byAccepted);
        w.WriteByte(byCanConnect);
    }
    if (dwFlags & kDelete) w.WriteByte(byDelete);
    if (dwFlags & kBlock) w.WriteByte(byBlock);
    if (dwFlags & kCategory) {
        w.WriteDword(dwCategory);
        PutStr(w, szCategory);
    }
}

// Fields whose flag is clear are not touched, so a receiver must check dwFlags before it uses a
// value.
bool ChangeUserInfoPacket::Deserialise(SsiReader& r) {
    idCode = GetId(r);
    dwFlags = r.ReadDword();
    if (dwFlags & kStatus) dwStatus = r.ReadDword();
    if (dwFlags & kPosition) GetStr(r, szPosition);
    if (dwFlags & kScreenName) GetStr(r, szScreenName);
    if (dwFlags & kAlias) GetStr(r, szAlias);
    if (dwFlags & kConnect) {
        byAccepted = r.ReadByte();
        byCanConnect = r.ReadByte();
    }
    if (dwFlags & kDelete) byDelete = r.ReadByte();
    if (dwFlags & kBlock) byBlock = r.ReadByte();
    if (dwFlags & kCategory) {
        dwCategory = r.ReadDword();
        GetStr(r, szCategory);
    }
    return Valid(r);
}

// Works by flags like ChangeUserInfoPacket, but with constants and an order of its own: the
// position comes after the alias here and before it there.
void FriendStatePacket::Serialise(SsiWriter& w) const {
    PutId(w, idCode);
    w.WriteDword(dwFlags);
    if (dwFlags & kStatus) w.WriteDword(dwStatus);
    if (dwFlags & kValue) w.WriteDword(dwValue);
    if (dwFlags & kName) PutStr(w, szName);
    if (dwFlags & kScreenName) PutStr(w, szScreenName);
    if (dwFlags & kText) PutStr(w, szText);
    // Both addresses and the port share one flag and travel together.
    if (dwFlags & kAddress) {
        w.WriteDword(dwOutsideAddress);
        w.WriteDword(dwLocalAddress);
        w.WriteWord(wPort);
    }
    if (dwFlags & kAlias) PutStr(w, szAlias);
    if (dwFlags & kPosition) PutStr(w, szPosition);
}

bool FriendStatePacket::Deserialise(SsiReader& r) {
    idCode = GetId(r);
    dwFlags = r.ReadDword();
    if (dwFlags & kStatus) dwStatus = r.ReadDword();
    if (dwFlags & kValue) dwValue = r.ReadDword();
    if (dwFlags & kName) GetStr(r, szName);
    if (dwFlags & kScreenName) GetStr(r, szScreenName);
    if (dwFlags & kText) GetStr(r, szText);
    if (dwFlags & kAddress) {
        dwOutsideAddress = r.ReadDword();
        dwLocalAddress = r.ReadDword();
        wPort = r.ReadWord();
    }
    if (dwFlags & kAlias) GetStr(r, szAlias);
    if (dwFlags & kPosition) GetStr(r, szPosition);
    return Valid(r);
}

void Message7::Serialise(SsiWriter& w) const { w.WriteDword(dwValue); }
bool Message7::Deserialise(SsiReader& r) {
    dwValue = r.ReadDword();
    return Valid(r);
}

void NoteListPacket::Serialise(SsiWriter& w) const {
    // The count travels in one byte. Without this limit 300 notes would be announced as 300 - 256
    // = 44 while all 300 were written; with it 255 are sent and the rest are left out.
    const std::size_t count = std::min<std::size_t>(notes.size(), 255);
    w.WriteByte(byBox);
    w.WriteByte(byComplete);
    w.WriteByte(byListing);
    w.WriteByte(byValue);
    w.WriteByte(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const NoteInfo& n = notes[i];
        w.WriteDword(n.dwNumber);
        PutId(w, n.noteId);
        PutId(w, n.senderIdCode);
        PutStr(w, n.szSenderLoginId);
        PutStr(w, n.szSenderAccountName);
        w.WriteByte(n.byValue1);
        PutStr(w, n.szText1);
        PutStr(w, n.szText2);
        PutStr(w, n.szText3);
        w.WriteByte(n.byValue2);
        // The time goes out as six words from year to second, and the reader takes them in that
        // order.
        for (std::uint16_t v : {n.time.wYear, n.time.wMonth, n.time.wDay, n.time.wHour, n.time.wMinute, n.time.wSecond})
            w.WriteWord(v);
    }
}

bool NoteListPacket::Deserialise(SsiReader& r) {
    byBox = r.ReadByte();
    byComplete = r.ReadByte();
    byListing = r.ReadByte();
    byValue = r.ReadByte();
    const std::uint8_t count = r.ReadByte();
    notes.clear();
    // The announced count is only an upper limit: More ends the loop when the data runs out, so a
    // count of 200 with two notes behind it does not add 198 blank ones. A note cut off in the
    // middle is still added, its missing fields being 0 or empty.
    for (std::uint32_t i = 0; i < count && r.More(); ++i) {
        NoteInfo n;
        // NoteInfo is a plain record, so its bytes are cleared first and anything that is not read
        // below stays zero.
        std::memset(&n, 0, sizeof n);
        n.dwNumber = r.ReadDword();
        n.noteId = GetId(r);
        n.senderIdCode = GetId(r);
        GetStr(r, n.szSenderLoginId);
        GetStr(r, n.szSenderAccountName);
        n.byValue1 = r.ReadByte();
        GetStr(r, n.szText1);
        GetStr(r, n.szText2);
        GetStr(r, n.szText3);
        n.byValue2 = r.ReadByte();
        n.time.wYear = r.ReadWord();
        n.time.wMonth = r.ReadWord();
        n.time.wDay = r.ReadWord();
        n.time.wHour = r.ReadWord();
        n.time.wMinute = r.ReadWord();
        n.time.wSecond = r.ReadWord();
        notes.push_back(n);
    }
    return Valid(r);
}

void RequestSessionServerPacket::Serialise(SsiWriter& w) const { w.WriteDword(dwSession); }
bool RequestSessionServerPacket::Deserialise(SsiReader& r) {
    dwSession = r.ReadDword();
    return Valid(r);
}

void SessionServerPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwSession);
    w.WriteDword(dwAddress);
    w.WriteWord(wPort);
}
bool SessionServerPacket::Deserialise(SsiReader& r) {
    dwSession = r.ReadDword();
    dwAddress = r.ReadDword();
    wPort = r.ReadWord();
    return Valid(r);
}

void InviteUserPacket::Serialise(SsiWriter& w) const {
    PutId(w, idCode);
    w.WriteDword(dwKey);
    w.WriteDword(dwSessionType);
    // The address goes as text here, while SessionServerPacket sends a number.
    PutStr(w, szAddress);
    w.WriteWord(wPort);
    w.WriteByte(byGroup);
}
bool InviteUserPacket::Deserialise(SsiReader& r) {
    idCode = GetId(r);
    dwKey = r.ReadDword();
    dwSessionType = r.ReadDword();
    GetStr(r, szAddress);
    wPort = r.ReadWord();
    byGroup = r.ReadByte();
    return Valid(r);
}

void RequestNewFriendPacket::Serialise(SsiWriter& w) const {
    PutStr(w, szLoginId);
    PutStr(w, szCategory);
    PutStr(w, szMessage);
}
bool RequestNewFriendPacket::Deserialise(SsiReader& r) {
    GetStr(r, szLoginId);
    GetStr(r, szCategory);
    GetStr(r, szMessage);
    return Valid(r);
}

void AddFriendRequestPacket::Serialise(SsiWriter& w) const {
    PutStr(w, szLoginId);
    PutStr(w, szMessage);
}
bool AddFriendRequestPacket::Deserialise(SsiReader& r) {
    GetStr(r, szLoginId);
    GetStr(r, szMessage);
    return Valid(r);
}

void ConfirmAddFriendPacket::Serialise(SsiWriter& w) const {
    PutStr(w, szLoginId);
    w.WriteDword(dwRefused);
    // A category is sent only when dwRefused is 0, so dwRefused must be written before it. The
    // reader leaves szCategory alone in the other case.
    if (dwRefused == 0) PutStr(w, szCategory);
}
bool ConfirmAddFriendPacket::Deserialise(SsiReader& r) {
    GetStr(r, szLoginId);
    dwRefused = r.ReadDword();
    if (dwRefused == 0) GetStr(r, szCategory);
    return Valid(r);
}

void Message15::Serialise(SsiWriter& w) const {
    w.WriteDword(dwValue);
    w.WriteByte(byValue);
    // All three counts are written before the first name: lists of 2, 0 and 1 names give the bytes
    // 2, 0, 1 and then three texts. The loop below applies the same kMaxNames limit, as a count
    // that differs from the names written would shift the lists after it.
    for (const auto& l : lists) w.WriteByte(static_cast<std::uint8_t>(std::min(l.size(), kMaxNames)));
    for (const auto& l : lists)
        for (std::size_t i = 0; i < std::min(l.size(), kMaxNames); ++i) PutStr(w, l[i].sz);
}
bool Message15::Deserialise(SsiReader& r) {
    dwValue = r.ReadDword();
    byValue = r.ReadByte();
    std::uint8_t counts[3];
    for (auto& c : counts) c = r.ReadByte();
    for (int k = 0; k < 3; ++k) {
        lists[k].clear();
        for (std::uint32_t i = 0; i < counts[k] && r.More(); ++i) {
            Name n{};
            GetStr(r, n.sz);
            // A name past the limit has already been read and is only not kept. Stopping early
            // would leave it to be read as the first name of the next list.
            if (lists[k].size() < kMaxNames) lists[k].push_back(n);
        }
    }
    return Valid(r);
}

void SwitchServerPacket::Serialise(SsiWriter& w) const {
    PutStr(w, szAddress);
    w.WriteWord(wPort);
}
bool SwitchServerPacket::Deserialise(SsiReader& r) {
    GetStr(r, szAddress);
    wPort = r.ReadWord();
    return Valid(r);
}

void ServerMessagePacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwValue);
    PutStr(w, szText);
}
bool ServerMessagePacket::Deserialise(SsiReader& r) {
    dwValue = r.ReadDword();
    GetStr(r, szText);
    return Valid(r);
}

void ServerListPacket::Serialise(SsiWriter& w) const {
    PutBlob(w, image, kMaxImage);
    w.WriteDword(dwTypeCheck);
}
bool ServerListPacket::Deserialise(SsiReader& r) {
    GetBlob(r, image, kMaxImage);
    dwTypeCheck = r.ReadDword();
    return Valid(r);
}

void CloseConnectionPacket::Serialise(SsiWriter&) const {}
bool CloseConnectionPacket::Deserialise(SsiReader& r) { return Valid(r); }

// After the key come the same fields in the same order as PutMember writes them.
void JoinSessionPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwKey);
    PutId(w, idCode);
    PutStr(w, szLoginId);
    PutStr(w, szScreenName);
    PutStr(w, szAlias);
    w.WriteDword(dwValue);
}
bool JoinSessionPacket::Deserialise(SsiReader& r) {
    dwKey = r.ReadDword();
    idCode = GetId(r);
    GetStr(r, szLoginId);
    GetStr(r, szScreenName);
    GetStr(r, szAlias);
    dwValue = r.ReadDword();
    return Valid(r);
}

void MemberListPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwValue);
    w.WriteByte(byFlag);
    // With another flag value the message ends here, with neither byValue nor a count.
    if (byFlag != 1) return;
    const std::size_t count = std::min(members.size(), kMaxMembers);
    w.WriteByte(byValue);
    w.WriteByte(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) PutMember(w, members[i]);
}
bool MemberListPacket::Deserialise(SsiReader& r) {
    dwValue = r.ReadDword();
    byFlag = r.ReadByte();
    // Cleared before the flag is tested, so a message without a list leaves no members from an
    // earlier read.
    members.clear();
    if (byFlag == 1) {
        byValue = r.ReadByte();
        const std::uint8_t count = r.ReadByte();
        for (std::uint32_t i = 0; i < count && r.More(); ++i) {
            SessionMember m;
            GetMember(r, m);
            // The count byte may announce up to 255 members whatever kMaxMembers is; those beyond
            // the limit are read but not kept.
            if (members.size() < kMaxMembers) members.push_back(m);
        }
    }
    return Valid(r);
}

void ChatPacket::Serialise(SsiWriter& w) const {
    PutStr(w, szSender);
    PutStr(w, szSecond);
    PutStr(w, szText);
}
bool ChatPacket::Deserialise(SsiReader& r) {
    GetStr(r, szSender);
    GetStr(r, szSecond);
    GetStr(r, szText);
    return Valid(r);
}

void LeaveSessionPacket::Serialise(SsiWriter& w) const { w.WriteByte(byValue); }
bool LeaveSessionPacket::Deserialise(SsiReader& r) {
    byValue = r.ReadByte();
    return Valid(r);
}

void ConnectionProbePacket::Serialise(SsiWriter& w) const { PutId(w, idCode); }
bool ConnectionProbePacket::Deserialise(SsiReader& r) {
    idCode = GetId(r);
    return Valid(r);
}

// byKind selects the layout: 0 to 2 carry a member, 3 carries a text and a word, and a higher kind
// has nothing after the kind byte.
void MemberInfoPacket::Serialise(SsiWriter& w) const {
    w.WriteByte(byKind);
    if (byKind <= 2) {
        PutId(w, member.idCode);
        w.WriteDword(member.dwValue);
        PutStr(w, member.szLoginId);
        PutStr(w, member.szScreenName);
        PutStr(w, member.szAlias);
    } else if (byKind == 3) {
        PutStr(w, szText);
        w.WriteWord(wValue);
    }
}
// Fills only the fields of the kind received; the others keep their earlier values, so byKind must
// be checked before either group is used.
bool MemberInfoPacket::Deserialise(SsiReader& r) {
    byKind = r.ReadByte();
    if (byKind <= 2) {
        member.idCode = GetId(r);
        member.dwValue = r.ReadDword();
        GetStr(r, member.szLoginId);
        GetStr(r, member.szScreenName);
        GetStr(r, member.szAlias);
    } else if (byKind == 3) {
        GetStr(r, szText);
        wValue = r.ReadWord();
    }
    return Valid(r);
}

void FileOfferPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwFile);
    PutStr(w, szName);
    w.WriteDword(dwSize);
    // Each time is a blob of at most 8 bytes. A shorter one is sent at its own length and not
    // filled up, so a receiver must check the size before it reads 8 bytes from it.
    PutBlob(w, time1, 8);
    PutBlob(w, time2, 8);
}
bool FileOfferPacket::Deserialise(SsiReader& r) {
    dwFile = r.ReadDword();
    GetStr(r, szName);
    dwSize = r.ReadDword();
    GetBlob(r, time1, 8);
    GetBlob(r, time2, 8);
    return Valid(r);
}

void GetFilePacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwFile);
    w.WriteDword(dwStart);
}
bool GetFilePacket::Deserialise(SsiReader& r) {
    dwFile = r.ReadDword();
    dwStart = r.ReadDword();
    return Valid(r);
}

void FileControlPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwFile);
    w.WriteDword(dwCode);
}
bool FileControlPacket::Deserialise(SsiReader& r) {
    dwFile = r.ReadDword();
    dwCode = r.ReadDword();
    return Valid(r);
}

void FileDataPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwFile);
    w.WriteDword(dwPosition);
    // A block over kMaxData is cut without notice, so the sender must size its blocks to fit and
    // set dwPosition for each accordingly.
    PutBlob(w, data, kMaxData);
}
bool FileDataPacket::Deserialise(SsiReader& r) {
    dwFile = r.ReadDword();
    dwPosition = r.ReadDword();
    GetBlob(r, data, kMaxData);
    return Valid(r);
}

void FileAckPacket::Serialise(SsiWriter& w) const {
    w.WriteDword(dwFile);
    w.WriteDword(dwValue);
}
bool FileAckPacket::Deserialise(SsiReader& r) {
    dwFile = r.ReadDword();
    dwValue = r.ReadDword();
    return Valid(r);
}

// The limit is one byte above what a block may hold, as in Deserialise. A block of kMaxData + 500
// bytes leaves as kMaxData + 1 and still shows as too long at the other end.
void WhiteBoardPacket::Serialise(SsiWriter& w) const { PutBlob(w, data, kMaxData + 1); }
bool WhiteBoardPacket::Deserialise(SsiReader& r) {
    // One byte more than a block may hold, so that a longer block shows as too long (and is
    // dropped by its session) instead of arriving cut.
    GetBlob(r, data, kMaxData + 1);
    return Valid(r);
}

void Message100::Serialise(SsiWriter& w) const {
    w.WriteDword(dwA);
    w.WriteDword(dwB);
}
bool Message100::Deserialise(SsiReader& r) {
    dwA = r.ReadDword();
    dwB = r.ReadDword();
    return Valid(r);
}

void Message101::Serialise(SsiWriter& w) const {
    // The count written is the limited one, so it agrees with the number of values that follow.
    const std::size_t count = std::min(values.size(), kMaxValues);
    w.WriteDword(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) w.WriteDword(values[i]);
}
bool Message101::Deserialise(SsiReader& r) {
    const std::uint32_t count = r.ReadDword();
    values.clear();
    // The count is a full 32-bit number from the sender. More ties the loop to the data that is
    // there, and the limit below bounds what is stored, whatever the count says.
    for (std::uint32_t i = 0; i < count && r.More(); ++i) {
        const std::uint32_t v = r.ReadDword();
        // A value missing at the end would read as 0 and look like a real entry, so the loop stops
        // before storing it.
        if (r.Short()) break;
        if (values.size() < kMaxValues) values.push_back(v);
    }
    return Valid(r);
}

void Message102::Serialise(SsiWriter& w) const {
    PutId(w, idCode);
    w.WriteDword(dwValue);
    // Limited to kMaxData on both sides; the rest of a longer blob is not sent.
    PutBlob(w, data, kMaxData);
}
bool Message102::Deserialise(SsiReader& r) {
    idCode = GetId(r);
    dwValue = r.ReadDword();
    GetBlob(r, data, kMaxData);
    return Valid(r);
}

// A dword and then a word. The widths belong to the format: reading another kind than was written
// fails the check at the end of Deserialise.
void Message110::Serialise(SsiWriter& w) const {
    w.WriteDword(dwValue);
    w.WriteWord(wValue);
}
bool Message110::Deserialise(SsiReader& r) {
    dwValue = r.ReadDword();
    wValue = r.ReadWord();
    return Valid(r);
}
