// Request records in the messenger's shared block, served by a running core as a client library
// would post them: the record bytes, the request code, the state word set to "posted", the
// request event. The core must answer every record, whatever its bytes, and leave the block
// in order. Input: byte 0 picks the request code (from the codes the core knows, and one it
// does not), the rest is the record, put at the record's start over zeros.
// A login input may carry more bytes after its 204-byte record: they become the server list file
// the login reads (without them there is none, and the login takes the built-in list), so the
// server host the login connects to comes from the input too. Host names are answered "not
// found" at once by a resolver of the harness: fuzzing asks no name server.
// Attach requests are left out: each would open a watch on a process id, which a run of
// millions of inputs would pile up (the attach path is covered by the messenger's own tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CPVClient.h"
#include "HostLookup.h"
#include "IpcBlock.h"
#include "plat/ipc.h"
#include "plat/thread.h"

namespace {

constexpr std::uint32_t kCodes[] = {
    pvipc::kReqDetach, pvipc::kReqLogin, pvipc::kReqLogout, pvipc::kReqAddNewFriend, pvipc::kReqConfirmAddFriend,
    pvipc::kReqChangeMyInfo, pvipc::kReqAddCategory, pvipc::kReqRenameCategory, pvipc::kReqDeleteCategory,
    pvipc::kReqMoveUser, pvipc::kReqBlockUser, pvipc::kReqDeleteUser, pvipc::kReqChangeAlias,
    pvipc::kReqCreateChat, pvipc::kReqCreateUpload, pvipc::kReqCreateWB, pvipc::kReqGetServerMessage,
    pvipc::kReqGetAddFriendConfirm, pvipc::kReqGetFriendList, pvipc::kReqGetFriendInfo, pvipc::kReqGetMyInfo,
    pvipc::kReqSetDownloadDir, pvipc::kReqGetDownloadDir, pvipc::kReqSendNote, pvipc::kReqGetNoteBox,
    pvipc::kReqSessionWantClose, pvipc::kReqSessionInvite, pvipc::kReqSessionCandidates,
    pvipc::kReqSessionMembers, pvipc::kReqSessionInfo, pvipc::kReqChatSend, pvipc::kReqUploadSendFile,
    pvipc::kReqUploadSendAgain, pvipc::kReqUploadCancel, pvipc::kReqUploadRemove, pvipc::kReqDownloadGetFile,
    pvipc::kReqDownloadCancel, pvipc::kReqDownloadRemove, pvipc::kReqDownloadSetDir, pvipc::kReqDownloadGetDir,
    pvipc::kReqWhiteBoardSend, 9999};

// The largest record the harness writes; the rest of the area stays zero.
constexpr std::size_t kMaxRecord = 8192;

std::filesystem::path g_scratch;

// The core makes its data folder in the working folder as it is built: a scratch one, removed
// when the run ends.
std::string ScratchDomain() {
    const std::string domain = "fuzz" + std::to_string(::getpid());
    g_scratch = std::filesystem::temp_directory_path() / ("vy_fuzz_messenger_" + domain);
    std::filesystem::create_directories(g_scratch);
    std::filesystem::current_path(g_scratch);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_scratch, ec);
    });
    return domain;
}

struct Core {
    std::string domain = ScratchDomain();
    CPVClient core;
    std::unique_ptr<plat::SharedMemory> block;
    std::unique_ptr<plat::Event> request, reply;
    Core() {
        host_lookup::SetResolver([](const std::string&, int& error) {
            error = 1;
            return std::vector<std::uint32_t>{};
        });
        if (core.Init(domain.c_str()) != 1) __builtin_trap();
        block = plat::SharedMemory::Open(pvipc::BlockName(domain), pvipc::kBlockSize);
        request = plat::Event::OpenNamed(pvipc::RequestEventName(domain), false, false);
        reply = plat::Event::OpenNamed(pvipc::ReplyEventName(domain), false, false);
        if (!block || !request || !reply) __builtin_trap();
        while (pvipc::Word(block->data(), pvipc::kReadyOffset).load() != 1) usleep(1000);
        // Everything of the domain is open now: the names can go, the objects stay while open.
        plat::RemoveIpcObject('m', pvipc::BlockName(domain));
        plat::RemoveIpcObject('l', pvipc::InstanceLockName(domain));
        for (const std::string& e : {pvipc::CallbackEventName(domain), pvipc::ReplyEventName(domain),
                                     pvipc::RequestEventName(domain)})
            plat::RemoveIpcObject('e', e);
    }

    // Posts the record (already in the block's request area) as a client library does and
    // waits for the answer. The core answers within its loop; a record it cannot answer hangs
    // here, which the fuzzer reports as a time-out.
    void Serve(std::uint32_t code) {
        void* b = block->data();
        pvipc::Word(b, pvipc::kRequestCodeOffset).store(code);
        pvipc::Word(b, pvipc::kRequestFlagOffset).store(pvipc::kRequestPosted);
        request->Set();
        while (pvipc::Word(b, pvipc::kRequestFlagOffset).load() != pvipc::kRequestAnswered) reply->Wait(100);
        pvipc::Word(b, pvipc::kRequestFlagOffset).store(pvipc::kRequestIdle);
    }

    // The core's threads use the process's static objects (the socket manager): the core must
    // end before they go at exit. A client that attaches and leaves lets the offline core end
    // by its exit rule; a core that does not end in time leaves the process at once.
    void Stop() {
        void* b = block->data();
        const pvipc::ReqAttach attach{plat::CurrentProcessId(), 2};
        std::memcpy(pvipc::RequestRecord(b), &attach, sizeof attach);
        Serve(pvipc::kReqAttach);
        const pvipc::ReqDetach detach{plat::CurrentProcessId()};
        std::memcpy(pvipc::RequestRecord(b), &detach, sizeof detach);
        Serve(pvipc::kReqDetach);
        for (int i = 0; i < 1000 && pvipc::Word(b, pvipc::kReadyOffset).load() != 0; ++i) usleep(10000);
        if (pvipc::Word(b, pvipc::kReadyOffset).load() != 0) {
            std::error_code ec;
            std::filesystem::remove_all(g_scratch, ec);
            std::_Exit(0);
        }
        core.Join();
    }
};

Core* g_core = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Core* c = [] {
        g_core = new Core();
        // Registered after the core has made the static objects it uses, so it runs before
        // they are destroyed.
        std::atexit([] { g_core->Stop(); });
        return g_core;
    }();
    if (size < 1) return 0;
    void* b = c->block->data();
    const std::uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
    std::size_t n = std::min(size - 1, kMaxRecord);
    if (code == pvipc::kReqLogin) {
        std::error_code ec;
        std::filesystem::remove("PVDATA/Server.cfg", ec);
        if (n > sizeof(pvipc::LoginRequest)) {
            std::ofstream("PVDATA/Server.cfg", std::ios::binary)
                .write(reinterpret_cast<const char*>(data + 1 + sizeof(pvipc::LoginRequest)),
                       static_cast<std::streamsize>(n - sizeof(pvipc::LoginRequest)));
            n = sizeof(pvipc::LoginRequest);
        }
    }
    std::memset(pvipc::RequestRecord(b), 0, kMaxRecord);
    std::memcpy(pvipc::RequestRecord(b), data + 1, n);
    c->Serve(code);
    // Whatever the record held, the block's own words are as the core keeps them.
    if (pvipc::Word(b, pvipc::kSizeOffset).load() != pvipc::kBlockSize) __builtin_trap();
    return 0;
}
