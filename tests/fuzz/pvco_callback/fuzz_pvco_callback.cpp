// Callback records in the messenger's shared block, read by the client library as its callback
// thread reads them: the block is writable by any process of the user, so the callback's code,
// its counters and its record may hold anything. The library holds a friend list of two friends
// and one session of each kind (ids 1 to 4: chat, upload, download, whiteboard), as after a login
// with open sessions; after the record the host's side reads what the sessions queued.
// Input:
//   byte 0     the callback code (from the codes the core raises, and one it does not)
//   byte 1     bits 0-1: the library's mode (0 to 3); bit 2: no mode-2 client left to see it
//   byte 2     the consumers left
//   then       the record, put at the start of the callback area over zeros
// The library is not attached: what it would ask the core is refused at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "IpcBlock.h"
#include "PVCOClientManager.h"
#include "PVSession.h"
#include "plat/ipc.h"

struct PVCOClientManagerFuzzAccess {
    static void Setup(PVCOClientManager& m, void* block) {
        m.m_pBlock = block;
        m.m_pReplyEvent = plat::Event::CreateUnnamed(false, false);
        m.m_pRequestEvent = plat::Event::CreateUnnamed(false, false);
    }
    static void Reset(PVCOClientManager& m, unsigned mode) {
        m.m_nMode = mode;
        m.m_nLastSequence = -1;
        m.m_FriendList.clear();
        PVCOClientManager::Category c{};
        std::strcpy(c.szName, "Friends");
        for (std::uint64_t id : {0x0123456789AB0000ull, 0x00000000CDEF0000ull}) {
            FriendInfo f{};
            f.idCode = id;
            std::strcpy(f.szLoginId, "friend");
            c.friends.push_back(f);
        }
        m.m_FriendList.push_back(c);
        std::lock_guard<std::mutex> g(m.m_SessionLock);
        m.m_Sessions.clear();
    }
    static int Dispatch(PVCOClientManager& m) { return m.DispatchCallback(); }
};

namespace {

constexpr std::uint32_t kCodes[] = {
    pvipc::kCbLoginResult,     pvipc::kCbLoggedOut,     pvipc::kCbFriendListChanged, pvipc::kCbMyInfoChanged,
    pvipc::kCbFriendChanged,   pvipc::kCbAddFriendRequest, pvipc::kCbServerMessage,  pvipc::kCbNote,
    pvipc::kCbSessionCreated,  pvipc::kCbSessionMembers, pvipc::kCbSessionReset,     pvipc::kCbSessionClosed,
    pvipc::kCbSessionHeader,   pvipc::kCbMemberEntered, pvipc::kCbMemberLeft,        pvipc::kCbMemberChanged,
    pvipc::kCbSessionAnnounced, pvipc::kCbChatLine,     pvipc::kCbUploadEvents,      pvipc::kCbDownloadEvents,
    pvipc::kCbWhiteBoardData,  9999};

// Room for the largest record the harness writes; the block's words around it are the real ones.
constexpr std::size_t kMaxRecord = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint64_t> storage(pvipc::kBlockSize / 8 + 1);
    static void* block = storage.data();
    // Never destroyed: its destructor would try to detach from a core.
    static PVCOClientManager* manager = [] {
        auto* m = new PVCOClientManager;
        PVCOClientManagerFuzzAccess::Setup(*m, block);
        return m;
    }();
    if (size < 3) return 0;
    const std::uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
    PVCOClientManagerFuzzAccess::Reset(*manager, data[1] & 3);
    for (std::uint32_t id = 1; id <= 4; ++id) {
        pvipc::SessionData d{};
        d.dwType = id;  // chat, upload, download, whiteboard
        d.dwMemberCount = 1;
        d.members[0].idCode = 0x0123456789AB0000ull;
        manager->CreateSessionObject(id, d);
    }
    const std::size_t n = std::min(size - 3, kMaxRecord);
    std::memset(pvipc::CallbackData(block), 0, kMaxRecord);
    std::memcpy(pvipc::CallbackData(block), data + 3, n);
    pvipc::Word(block, pvipc::kCallbackSequenceOffset).store(7);
    pvipc::Word(block, pvipc::kCallbackCodeOffset).store(code);
    pvipc::Word(block, pvipc::kConsumersLeftOffset).store(data[2]);
    pvipc::Word(block, pvipc::kPriorityLeftOffset).store(data[1] & 4 ? 0 : 1);
    pvipc::Word(block, pvipc::kCallbackPendingOffset).store(1);
    PVCOClientManagerFuzzAccess::Dispatch(*manager);

    // What the host reads next: the friend and session records the callback may have changed.
    FriendInfo f;
    manager->GetFriendInfo(0x0123456789AB0000ull, f);
    static std::vector<unsigned char> list(pvipc::kFriendListImageMax);
    manager->GetFriendList(list.data());
    for (std::uint32_t id = 1; id <= 4; ++id) {
        std::shared_ptr<PVSession> s = manager->FindSession(id, 0);
        if (!s) continue;
        std::vector<FriendInfo> members;
        s->GetMemberList(members);
        unsigned type, state;
        std::uint64_t peer;
        s->GetInfo(type, state, peer);
        if (auto chat = std::dynamic_pointer_cast<PVChatSession>(s)) {
            ChatMessage line;
            while (chat->GetChatMessage(&line)) {
            }
        } else if (auto wb = std::dynamic_pointer_cast<PVWhiteboardSession>(s)) {
            static std::vector<unsigned char> out(PVWS_MAX_DATA);
            for (;;) {
                int length = static_cast<int>(out.size());
                wb->GetWhiteBoardMsg(out.data(), length);
                if (length == 0) break;
            }
        } else if (auto file = std::dynamic_pointer_cast<PVFileSession>(s)) {
            std::vector<FileEvent> events(pvipc::kMaxFileEvents);
            int count = static_cast<int>(events.size());
            file->GetEvents(events.data(), count);
        }
    }
    return 0;
}
