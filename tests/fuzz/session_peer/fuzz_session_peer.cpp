// What session peers send, as the core's session objects receive it: a chat, an upload, a
// download and a whiteboard session of a running core, each joined with the friend it was opened
// with (its member list has come), take the messages of the input as their connection hands
// them over. The download session accepts every file offered to it (as its user would), so file
// data is written into its download folder; the upload session offers one file of its own.
// Whatever arrives, nothing is written outside the download folder, and the file the upload
// offers is never changed.
// Input: records of
//   byte 0   the sessions that get the message: bits 0-3 chat, upload, download, whiteboard
//            (none set: all four)
//   byte 1   the message type
//   byte 2-3 the length of the body (big-endian, cut to what is left)
//   ...      a plain ssi2 body, decoded in a frame of the type as the connection decodes it
// The core uses the messenger's global locks: fuzz it for long in a private /dev/shm (see the
// README). A member list may send a session to another host: the harness runs in a network
// namespace of its own (see LLVMFuzzerInitialize).
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../messenger_fuzz.h"
#include "CPVClient.h"
#include "HostLookup.h"
#include "NetMessages.h"
#include "SessionHost.h"
#include "SocketManager.h"
#include "SrvChatSession.h"
#include "SrvFileSessions.h"
#include "SrvWhiteboardSession.h"

namespace fs = std::filesystem;

// The sessions register themselves with the core as they are made; the harness takes them out
// again before it deletes them.
struct CPVClientFuzzAccess {
    static void Forget(CPVClient& c, const SrvSession& s) { c.m_Sessions.erase(s.Id()); }
};

namespace {

constexpr std::uint64_t kPeer = 0x0123456789AB0000ull;
const std::string kUploadData(70000, 'u');

fs::path g_scratch;

void StartCore() {
    const std::string domain = "fuzzpeer" + std::to_string(::getpid());
    g_scratch = fs::temp_directory_path() / ("vy_fuzz_session_peer_" + std::to_string(::getpid()));
    fs::create_directories(g_scratch / "dl");
    fs::current_path(g_scratch);
    std::ofstream("upload.bin", std::ios::binary) << kUploadData;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_scratch, ec);
    });
    // No name server is asked: a session that is sent elsewhere by name fails at once.
    host_lookup::SetResolver([](const std::string&, int& error) {
        error = 1;
        return std::vector<std::uint32_t>{};
    });
    // Made before the exit handler below is registered, so they are still there when it runs.
    GetSessionHost();
    GetSocketManager();
    g_bProcessRunning = true;
    if (GetPVClient()->Init(domain.c_str()) != 1) __builtin_trap();
    // The core's threads use the process's static objects: it is left running and the process
    // ends without waiting for it.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_scratch, ec);
        std::_Exit(0);
    });
}


// The member list a joined session has received: the friend alone with this user.
void Join(SrvSession& s) {
    NetMessageRef m(new MemberListPacket);
    auto* list = static_cast<MemberListPacket*>(m.get());
    list->byFlag = 1;
    SessionMember member;
    member.idCode = kPeer;
    std::strcpy(member.szLoginId, "friend");
    list->members.push_back(member);
    s.OnMessage(list);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// Sessions and connection checks connect wherever the inputs say (see EnterPrivateNetwork).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    messenger_fuzz::EnterPrivateNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = (StartCore(), true);
    (void)started;
    if (size > 100000) return 0;
    CPVClient* core = GetPVClient();
    // Held as the network thread holds it while a connection's message is handled.
    core->Hold();
    std::unique_ptr<SrvSession> sessions[4];
    sessions[0] = std::make_unique<SrvChatSession>(9001, kPeer, 11);
    auto upload = std::make_unique<SrvFileSendSession>(9002, kPeer, 12);
    auto download = std::make_unique<SrvFileRecvSession>(9003, kPeer, 13, (g_scratch / "dl").c_str());
    sessions[3] = std::make_unique<SrvWhiteboardSession>(9004, kPeer, 14);
    for (auto* s : {sessions[0].get(), static_cast<SrvSession*>(upload.get()), static_cast<SrvSession*>(download.get()),
                    sessions[3].get()}) {
        s->ReportCreated();
        Join(*s);
    }
    upload->AddFile((g_scratch / "upload.bin").c_str());
    SrvFileRecvSession* recv = download.get();
    sessions[1] = std::move(upload);
    sessions[2] = std::move(download);

    std::vector<std::uint8_t> frame;
    std::size_t at = 0;
    while (size - at >= 4) {
        std::uint8_t to = data[at] & 15;
        const std::uint8_t type = data[at + 1];
        std::size_t n = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
        at += 4;
        if (n > size - at) n = size - at;
        if (n > 65535 - 16) n = 65535 - 16;
        messenger_fuzz::Frame(frame, type, data + at, n);
        at += n;
        NetMessage* m = DecodeFrame(frame.data(), frame.size());
        if (!m) continue;
        if (to == 0) to = 15;
        for (int k = 0; k < 4; ++k)
            if (to & (1 << k)) sessions[k]->OnMessage(m);
        // The download's user takes every file offered.
        if (m->Type() == kMsgFileOffer) recv->GetFile(static_cast<FileOfferPacket*>(m)->dwFile);
        m->Release();
    }
    for (auto& s : sessions) s->OnIdle();
    for (auto& s : sessions) {
        CPVClientFuzzAccess::Forget(*core, *s);
        s.reset();
    }
    core->Release();

    // Only the download folder got files, and only files; the upload's file is unchanged.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(g_scratch)) {
        const std::string name = e.path().filename().string();
        if (name != "dl" && name != "PVDATA" && name != "upload.bin") __builtin_trap();
    }
    for (const fs::directory_entry& e : fs::directory_iterator(g_scratch / "dl"))
        if (!e.is_regular_file() || e.is_symlink()) __builtin_trap();
    if (fs::file_size(g_scratch / "upload.bin") != kUploadData.size() || ReadAll(g_scratch / "upload.bin") != kUploadData)
        __builtin_trap();
    fs::remove_all(g_scratch / "dl", ec);
    fs::create_directories(g_scratch / "dl");
    return 0;
}
