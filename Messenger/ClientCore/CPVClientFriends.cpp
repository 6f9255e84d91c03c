// The logged-in user's friend list with its categories, the own information, add-friend requests,
// server messages and notes: kept current from the server's messages and the user data file, and
// turned into messages to the server when a client changes them.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "CPVClient.h"
#include "EventSocket.h"
#include "SrvSession.h"
#include "NetMessages.h"
#include "SsiStream.h"
#include "TextUtil.h"
#include "plat/fs.h"
#include <protocol/pvsrv.h>

namespace {

// States as they stand in the high half of a friend's dwStatus. A friend whose state has not been
// told yet starts with 6, the same number OnFriendState treats as gone, so such a friend does not
// count as present.
constexpr std::uint32_t kStateUnknown = 6;
constexpr std::uint32_t kStateBlockedFlag = 7;
constexpr std::uint32_t kStateLoggedOut = 5;
constexpr std::uint32_t kStateGone = 6;
constexpr std::uint32_t kStateBusy = 4;
// Stands in place of a category index when a message adds a category, which has no index yet.
constexpr std::uint32_t kNoCategory = 0xFFFFFFFFu;
// A client sends this as its status when only the name or the position is meant to change.
constexpr std::uint32_t kKeepStatus = 0xFFFFFFFFu;

// Reads one string of the image into a fixed field of N bytes. The buffer starts empty and is
// emptied again when the reader hands back a capacity of 0. The field is zeroed first, so no stale
// bytes remain behind a shorter text.
template <std::size_t N>
void ReadText(SsiReader& r, char (&dst)[N]) {
    char16_t wide[N];
    wide[0] = 0;
    std::uint32_t capacity = N;
    r.ReadString(wide, capacity);
    if (capacity == 0) wide[0] = 0;
    std::memset(dst, 0, N);
    WideToAnsi(dst, wide, N);
}

bool SameText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

// Rebuilds the copy of the IdCodes that IsFriend searches, and so has to run after every change to
// the friends held in m_Categories. Collecting and sorting happen before the lock is taken; under
// it the vectors are only swapped, so other threads wait briefly. The old vector is freed after
// the lock is released, since ids was declared before the guard.
void CPVClient::UpdateFriendIds() {
    std::vector<std::uint64_t> ids;
    for (const auto& c : m_Categories)
        for (const auto& f : c.friends) ids.push_back(f.idCode);
    std::sort(ids.begin(), ids.end());
    std::lock_guard<std::mutex> g(m_FriendIdLock);
    m_FriendIds.swap(ids);
}

// Works on the sorted copy and never touches m_Categories, which the core may be changing
// meanwhile. The binary search relies on the order UpdateFriendIds left behind.
bool CPVClient::IsFriend(std::uint64_t idCode) {
    std::lock_guard<std::mutex> g(m_FriendIdLock);
    return std::binary_search(m_FriendIds.begin(), m_FriendIds.end(), idCode);
}

// Walks the categories in list order and stops at the first match. The pointer leads into a
// category's vector, so it must not be kept across anything that adds or removes friends or
// replaces the list, as LoadUserData does.
FriendInfo* CPVClient::FindFirstFriend(std::uint64_t idCode) {
    for (auto& c : m_Categories)
        for (auto& f : c.friends)
            if (f.idCode == idCode) return &f;
    return nullptr;
}

// The loaded flag tells a refused file from a valid one whose version happens to be 0, since both
// return 0.
std::uint32_t CPVClient::LoadUserDataFile(std::span<const std::uint8_t> file, bool* loaded) {
    if (loaded) *loaded = false;
    SsiReader reader;
    if (!ReadSsiFile(file, reader)) return 0;
    return LoadUserData(&reader, loaded);
}

std::uint32_t CPVClient::LoadUserData(SsiReader* image, bool* loaded) {
    if (loaded) *loaded = false;
    // Without an image the user's own file is read and comes back here through LoadUserDataFile,
    // this time with a reader, so the detour is taken once. An IdCode of 0 means nobody is logged
    // in and there is no file to look for.
    if (!image) {
        if (!m_IdCode) return 0;
        const auto file = plat::ReadFile(UserDataPath());
        return file ? LoadUserDataFile(*file, loaded) : 0;
    }
    SsiReader* r = image;
    if (r->ReadDword() != proto::pvsrv::DATA_MAGIC) return 0;
    char loginId[64];
    ReadText(*r, loginId);
    // An image of another login is refused before any of its friends are read.
    if (!SameText(loginId, m_szLoginId)) return 0;
    const std::uint32_t version = r->ReadDword();
    const std::uint32_t categoryCount = r->ReadDword();
    // The new list is built aside. The current one stays whole until the image has passed its
    // check, and is still needed below to look up what is known about each friend.
    std::list<Category> categories;
    // The count comes from the image, so More() ends the loop when the data runs out: a count of
    // 4,000,000,000 in a short image does not keep it turning. The friend loop inside is bounded
    // the same way.
    for (std::uint32_t i = 0; i < categoryCount && r->More(); ++i) {
        Category c{};
        ReadText(*r, c.szName);
        const std::uint32_t friendCount = r->ReadDword();
        for (std::uint32_t k = 0; k < friendCount && r->More(); ++k) {
            FriendInfo f;
            std::memset(&f, 0, sizeof f);
            // The high half comes first and is read in a statement of its own, because C++ does
            // not fix which operand of | is evaluated first. The values 1 and 2 give
            // 0x0000000100000002.
            const std::uint64_t high = r->ReadDword();
            f.idCode = (high << 32) | r->ReadDword();
            const std::uint8_t flags = r->ReadByte();
            std::uint32_t state = kStateUnknown;
            // The image holds only the IdCode, flags and names. What was learnt since login is
            // carried over from the current entry; without the check and session ids, a running
            // check would no longer find its friend and open sessions would lose their tie to it.
            if (const FriendInfo* known = FindFirstFriend(f.idCode)) {
                state = known->dwStatus >> 16;
                f.dwLocalAddress = known->dwLocalAddress;
                f.dwOutsideAddress = known->dwOutsideAddress;
                f.wSessionPort = known->wSessionPort;
                f.bCanConnect = known->bCanConnect;
                f.bAccepted = known->bAccepted;
                f.uConnectType = known->uConnectType;
                f.dwCheckConnection = known->dwCheckConnection;
                f.dwChatSession = known->dwChatSession;
                f.dwUploadSession = known->dwUploadSession;
                f.dwDownloadSession = known->dwDownloadSession;
                f.dwWBSession = known->dwWBSession;
            }
            // The flag overrides a state carried over from the old entry. The state goes into the
            // high half and the flags byte into the low one: flags 2 give 0x00070002, and a new
            // friend with flags 0 gets 0x00060000.
            if (flags & 2) state = kStateBlockedFlag;
            f.dwStatus = (state << 16) | flags;
            ReadText(*r, f.szLoginId);
            ReadText(*r, f.szScreenName);
            ReadText(*r, f.szAccountName);
            c.friends.push_back(f);
        }
        categories.push_back(std::move(c));
    }
    // The reads above are judged together here. On failure the function leaves with the old list,
    // the IdCodes and the clients untouched.
    if (!r->TypeCheckOk()) return 0;
    m_Categories = std::move(categories);
    UpdateFriendIds();
    QueueNotifyValue(pvipc::kCbFriendListChanged, 0, 0);
    if (loaded) *loaded = true;
    return version;
}

void CPVClient::OnFriendState(NetMessage* message) {
    const auto* m = static_cast<const FriendStatePacket*>(message);
    // A message about the user's own IdCode changes the own fields, not a friend entry. The
    // reported copies are set along with the shown ones, so that OnReqChangeMyInfo compares later
    // wishes with what the server last stated.
    if (m->idCode == m_IdCode) {
        if (m->dwFlags & FriendStatePacket::kStatus) m_dwStatus = m_dwRequestedStatus = m->dwStatus;
        if (m->dwFlags & FriendStatePacket::kScreenName) {
            SafeStrCopy(m_szScreenName, m->szScreenName, sizeof m_szScreenName);
            SafeStrCopy(m_szReportedScreenName, m->szScreenName, sizeof m_szReportedScreenName);
        }
        if (m->dwFlags & FriendStatePacket::kPosition) {
            SafeStrCopy(m_szPosition, m->szPosition, sizeof m_szPosition);
            SafeStrCopy(m_szReportedPosition, m->szPosition, sizeof m_szReportedPosition);
        }
        // The own status is compared whole, while a friend's state is taken from the high half of
        // dwStatus. This test runs for every message about the user, whether or not it carries a
        // status.
        if (m_dwStatus == kStateBusy) CloseAllSessions();
        else
            for (auto& [id, session] : m_Sessions) session->ReportHeaderIfChanged();
        NotifyMyInfo();
        return;
    }
    FriendInfo* f = FindFirstFriend(m->idCode);
    if (!f) return;
    // Addresses are stored before the check is started, because StartCheck reads them and the port
    // from the friend entry. An outside address of 0 leaves nothing to try first, so no check
    // begins.
    if (m->dwFlags & FriendStatePacket::kAddress) {
        f->dwOutsideAddress = m->dwOutsideAddress;
        f->dwLocalAddress = m->dwLocalAddress;
        f->wSessionPort = m->wPort;
    }
    if ((m->dwFlags & FriendStatePacket::kCheck) && f->dwOutsideAddress != 0) StartCheck(*f, false);
    if (m->dwFlags & FriendStatePacket::kStatus) {
        f->dwStatus = m->dwStatus;
        // For example, 0x00050000 gives state 5, logged out.
        const std::uint32_t state = m->dwStatus >> 16;
        // Both states end what was known about direct connections, so a later return of the friend
        // starts from nothing. This comes after the check above, so a check begun by the same
        // message is removed again.
        if (state == kStateLoggedOut || state == kStateGone) {
            f->bCanConnect = 0;
            f->bAccepted = 0;
            f->uConnectType = 0;
            for (EventSocket* s : m_CheckConnections)
                if (s->m_dwId == f->dwCheckConnection) {
                    CoreLog("Remove CheckConnection by friend logout (%08X)", s->m_dwId);
                    DestroyCheck(s);
                    // DestroyCheck erases from the vector this loop walks, so the loop must end
                    // here. Ids of checks start at 1, so a friend without a check (0) matches
                    // none.
                    break;
                }
            f->dwCheckConnection = 0;
            if (state == kStateLoggedOut) {
                // Probes left over from before the logout are dropped, or ProcessAcceptList would
                // mark the friend as accepted again.
                for (CSLockScope s(m_AcceptListLock); s.Active(); s.Done())
                    std::erase_if(m_AcceptList, [&](const AcceptEntry& e) { return e.idCode == f->idCode; });
            }
        }
    }
    if (m->dwFlags & FriendStatePacket::kValue) f->dwValue = m->dwValue;
    if (m->dwFlags & FriendStatePacket::kScreenName) SafeStrCopy(f->szScreenName, m->szScreenName, sizeof f->szScreenName);
    // The alias has no field of its own in the entry; it replaces the account name.
    if (m->dwFlags & FriendStatePacket::kAlias) SafeStrCopy(f->szAccountName, m->szAlias, sizeof f->szAccountName);
    if (m->dwFlags & FriendStatePacket::kPosition) SafeStrCopy(f->szPosition, m->szPosition, sizeof f->szPosition);
    QueueNotifyEvent(pvipc::kCbFriendChanged, f, sizeof *f);
}

// Compares each wish with the value last reported and sends only the differences. The shown name,
// position and status are not changed here; they follow when the server's message reaches
// OnFriendState.
void CPVClient::OnReqChangeMyInfo(const pvipc::ReqChangeMyInfo& r) {
    if (!Online()) return;
    char screenName[64], position[256];
    pvipc::CopyField(screenName, r.szScreenName, sizeof r.szScreenName);
    pvipc::CopyField(position, r.szPosition, sizeof r.szPosition);
    NetMessageRef m(new ChangeUserInfoPacket);
    auto* p = static_cast<ChangeUserInfoPacket*>(m.get());
    p->idCode = m_IdCode;
    // An empty text means no change, so a client cannot clear the name or the position this way.
    if (screenName[0] && !SameText(screenName, m_szReportedScreenName)) {
        p->dwFlags |= ChangeUserInfoPacket::kScreenName;
        SafeStrCopy(p->szScreenName, screenName, sizeof p->szScreenName);
        SafeStrCopy(m_szReportedScreenName, screenName, sizeof m_szReportedScreenName);
    }
    if (position[0] && std::strcmp(position, m_szReportedPosition) != 0) {
        p->dwFlags |= ChangeUserInfoPacket::kPosition;
        SafeStrCopy(p->szPosition, position, sizeof p->szPosition);
        SafeStrCopy(m_szReportedPosition, position, sizeof m_szReportedPosition);
    }
    // The comparison is with the requested status, not the current one, so asking for the same
    // status twice before the server answers adds it to a message only once.
    if (r.dwStatus != kKeepStatus && r.dwStatus != m_dwRequestedStatus) {
        p->dwFlags |= ChangeUserInfoPacket::kStatus;
        p->dwStatus = r.dwStatus;
        m_dwRequestedStatus = r.dwStatus;
    }
    if (p->dwFlags && m_pServerSocket) {
        SendToServer(p);
        CoreLog("Send Change User Info Packet!");
    }
}

// Requests 15, 16 and 17.
int CPVClient::OnReqCategory(std::uint32_t code, unsigned char* record) {
    if (!Connected()) return 0;
    NetMessageRef m(new ChangeUserInfoPacket);
    auto* p = static_cast<ChangeUserInfoPacket*>(m.get());
    p->idCode = m_IdCode;
    p->dwFlags = ChangeUserInfoPacket::kCategory;
    // Finds a category by name and counts its position, which is how the messages refer to it.
    // When nothing matches, index ends as the number of categories, so callers must test the
    // iterator before using it.
    auto find = [this](const char* name, std::uint32_t& index) -> std::list<Category>::iterator {
        index = 0;
        for (auto it = m_Categories.begin(); it != m_Categories.end(); ++it, ++index)
            if (SameText(it->szName, name)) return it;
        return m_Categories.end();
    };
    std::uint32_t index = 0;
    if (code == pvipc::kReqAddCategory) {
        char name[32];
        pvipc::CopyField(name, reinterpret_cast<pvipc::ReqCategory*>(record)->szName, 32);
        p->dwCategory = kNoCategory;
        SafeStrCopy(p->szCategory, name, sizeof p->szCategory);
        SendToServer(p);
        CoreLog("Send Add New Category Packet!");
        Category c{};
        SafeStrCopy(c.szName, name, sizeof c.szName);
        // The new category goes to the end, so the positions of the existing ones stay as they
        // are. It is empty, so the IdCodes need no renewal.
        m_Categories.push_back(std::move(c));
        // The clients keep a copy of the list and fetch it anew on this callback, so that they
        // read the changed list at once.
        QueueNotifyValue(pvipc::kCbFriendListChanged, 0, 0);
        return 1;
    }
    if (code == pvipc::kReqRenameCategory) {
        const auto* r = reinterpret_cast<pvipc::ReqRenameCategory*>(record);
        char oldName[32], newName[32];
        pvipc::CopyField(oldName, r->szOld, 32);
        pvipc::CopyField(newName, r->szNew, 32);
        // Only the message carries the new name; the list itself is left as it is here.
        if (find(oldName, index) == m_Categories.end()) return 0;
        p->dwCategory = index;
        SafeStrCopy(p->szCategory, newName, sizeof p->szCategory);
        SendToServer(p);
        CoreLog("Send Change User Info Packet!");
        return 1;
    }
    char name[32];
    pvipc::CopyField(name, reinterpret_cast<pvipc::ReqCategory*>(record)->szName, 32);
    auto it = find(name, index);
    if (it == m_Categories.end()) return 0;
    // The position has to be taken before the erase, which moves later categories up by one: with
    // A, B and C, deleting B sends 1, and afterwards C is at 1.
    p->dwCategory = index;
    SafeStrCopy(p->szCategory, proto::pvsrv::DELETED_CATEGORY, sizeof p->szCategory);
    SendToServer(p);
    // The friends of the category leave the list with it, so the IdCodes are renewed before the
    // clients are told to fetch the list. A check still running for one of them is cleaned up by
    // OnCheckEvent, which finds no friend for it.
    m_Categories.erase(it);
    UpdateFriendIds();
    QueueNotifyValue(pvipc::kCbFriendListChanged, 0, 0);
    return 1;
}

// Requests 18 to 21.
int CPVClient::OnReqUserChange(std::uint32_t code, unsigned char* record) {
    if (!Connected()) return 0;
    NetMessageRef m(new ChangeUserInfoPacket);
    auto* p = static_cast<ChangeUserInfoPacket*>(m.get());
    if (code == pvipc::kReqMoveUser) {
        const auto* r = reinterpret_cast<pvipc::ReqMoveUser*>(record);
        char from[32], to[32];
        pvipc::CopyField(from, r->szFrom, 32);
        pvipc::CopyField(to, r->szTo, 32);
        std::uint32_t index = 0;
        for (auto it = m_Categories.begin(); it != m_Categories.end(); ++it, ++index) {
            // The source category must match by name and also hold the friend. Both continue
            // statements still advance index with the iterator, so it remains the category's
            // position. The source travels as that index, the target as a name.
            if (!SameText(it->szName, from)) continue;
            if (std::none_of(it->friends.begin(), it->friends.end(),
                             [&](const FriendInfo& f) { return f.idCode == r->idCode; }))
                continue;
            p->idCode = r->idCode;
            p->dwFlags = ChangeUserInfoPacket::kCategory;
            p->dwCategory = index;
            SafeStrCopy(p->szCategory, to, sizeof p->szCategory);
            SendToServer(p);
            return 1;
        }
        return 0;
    }
    // The records of the remaining requests begin with the IdCode, so it can be read before the
    // request is told apart. A record laid out otherwise would break this.
    const std::uint64_t idCode = *reinterpret_cast<const std::uint64_t*>(record);
    if (!FindFirstFriend(idCode)) return 0;
    p->idCode = idCode;
    if (code == pvipc::kReqChangeAlias) {
        p->dwFlags = ChangeUserInfoPacket::kAlias;
        pvipc::CopyField(p->szAlias, reinterpret_cast<pvipc::ReqChangeAlias*>(record)->szAlias, 32);
    } else {
        // The message has one byte for the value, so only the low eight bits of nValue go out.
        const auto value = static_cast<std::uint8_t>(reinterpret_cast<pvipc::ReqUserValue*>(record)->nValue);
        if (code == pvipc::kReqBlockUser) {
            p->dwFlags = ChangeUserInfoPacket::kBlock;
            p->byBlock = value;
        } else {
            p->dwFlags = ChangeUserInfoPacket::kDelete;
            p->byDelete = value;
        }
    }
    SendToServer(p);
    return 1;
}

int CPVClient::OnReqAddNewFriend(const pvipc::ReqAddNewFriend& r) {
    if (!Connected()) return 0;
    NetMessageRef m(new RequestNewFriendPacket);
    auto* p = static_cast<RequestNewFriendPacket*>(m.get());
    pvipc::CopyField(p->szLoginId, r.szLoginId, sizeof r.szLoginId);
    pvipc::CopyField(p->szCategory, r.szCategory, sizeof r.szCategory);
    pvipc::CopyField(p->szMessage, r.szMessage, sizeof r.szMessage);
    SendToServer(p);
    CoreLog("Send Request New Friend Packet!");
    return 1;
}

void CPVClient::OnReqConfirmAddFriend(const pvipc::ReqConfirmAddFriend& r) {
    if (!Online()) return;
    NetMessageRef m(new ConfirmAddFriendPacket);
    auto* p = static_cast<ConfirmAddFriendPacket*>(m.get());
    pvipc::CopyField(p->szLoginId, r.szLoginId, sizeof r.szLoginId);
    // The message states the refusal, the request the consent, so the value is turned round: 0
    // becomes 1, and any other value becomes 0.
    p->dwRefused = r.nAccept == 0 ? 1 : 0;
    pvipc::CopyField(p->szCategory, r.szCategory, sizeof r.szCategory);
    if (m_pServerSocket) {
        SendToServer(p);
        CoreLog("Send Confirm Add Friend Packet!");
    }
}

int CPVClient::OnReqSendNote(pvipc::ReqSendNote& r) {
    if (m_dwStatus == kStateBusy || m_dwStatus == kStatusOffline) return 0;
    NoteInfo& note = r.note;
    // The sender is filled in from the core's own login, over whatever the client wrote. It goes
    // into the request record itself, not only into the message.
    note.senderIdCode = m_IdCode;
    SafeStrCopy(note.szSenderLoginId, m_szLoginId, sizeof note.szSenderLoginId);
    SafeStrCopy(note.szSenderAccountName, m_szAccountName, sizeof note.szSenderAccountName);
    if (m_pServerSocket) {
        NetMessageRef m(new NoteListPacket);
        auto* p = static_cast<NoteListPacket*>(m.get());
        p->byBox = 0;
        p->byComplete = 1;
        p->byListing = 1;
        p->byValue = 1;
        // The texts are cut in a copy, so the client's record keeps its text as it was written.
        NoteInfo copy = note;
        // Text that lacks its terminator inside its field is cut there.
        copy.szText1[sizeof copy.szText1 - 1] = 0;
        copy.szText2[sizeof copy.szText2 - 1] = 0;
        copy.szText3[sizeof copy.szText3 - 1] = 0;
        p->notes.push_back(copy);
        SendToServer(p);
    }
    return 1;
}

void CPVClient::OnNoteList(NetMessage* message) {
    const auto* m = static_cast<const NoteListPacket*>(message);
    // There are two boxes; this keeps the index taken from the message inside the array.
    if (m->byBox > 1) return;
    auto& box = m_NoteBoxes[m->byBox];
    // A box never holds the same note twice (a box listed again replaces its notes) and never
    // more than a request record can carry: the oldest notes give way.
    for (const NoteInfo& n : m->notes) {
        // A note with id 0 cannot be recognised again and is always appended. A known note is
        // replaced where it stands and keeps its place in the order.
        auto same = n.noteId ? std::find_if(box.begin(), box.end(), [&](const NoteInfo& o) { return o.noteId == n.noteId; })
                             : box.end();
        if (same != box.end()) *same = n;
        else box.push_back(n);
    }
    // Cuts from the front: with three notes over the capacity, the first three go.
    if (box.size() > pvipc::kNoteBoxCapacity) box.erase(box.begin(), box.end() - pvipc::kNoteBoxCapacity);
    if (m->byBox == 0) {
        // With byListing 0 the note is announced to the clients; otherwise the message is part of
        // a listing and only its completion is recorded. The callback carries the first note,
        // hence the test for an empty message.
        if (m->byListing == 0) {
            if (!m->notes.empty()) QueueNotifyEvent(pvipc::kCbNote, &m->notes.front(), sizeof(NoteInfo));
        } else if (m->byComplete) {
            m_dwNoteBoxFlags |= 1;
        }
    } else if (m->byComplete) {
        // Bit 0 marks box 0 as completely listed and bit 1 marks box 1, so the two can complete in
        // either order.
        m_dwNoteBoxFlags |= 2;
    }
}
