// Messages of the messenger server, as a running core handles them once its server connection
// has decoded them: login replies, user data chunks, friend states, notes, invitations, the
// session server, server switches and lists, friend requests and server texts. Before each input
// the running core's state is set up anew as after a login: online with an IdCode, a server
// connection (a socket object that is not connected: what the core sends waits in its queue and
// is dropped), and a friend list of three friends (one reachable at its outside address, one at
// its local one, one busy). The harness listens on 127.0.0.1 for the sessions the messages send
// to its address, and takes what they send. The handler may refuse anything, but must neither
// crash nor leave the core unusable.
// Input: records of
//   byte 0   the message type
//   byte 1-2 the length of the body (big-endian, cut to what is left)
//   ...      a plain ssi2 body, decoded in a frame of the type as the connection decodes it
// After the input the sessions, connection checks and a pending server switch it caused are
// dropped, so a switch never connects anywhere. Invitations may send sessions to any address of
// the input: the harness runs in a network namespace of its own (see LLVMFuzzerInitialize). The
// core uses the messenger's global locks: fuzz it for long in a private /dev/shm (see the README).
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../messenger_fuzz.h"
#include "CPVClient.h"
#include "EventSocket.h"
#include "HostLookup.h"
#include "NetMessages.h"
#include "SessionHost.h"
#include "SocketManager.h"
#include "SrvSession.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kOwnIdCode = 0x1111222233330000ull;
constexpr std::uint64_t kFriends[3] = {0x0123456789AB0000ull, 0x00000000CDEF0000ull, 0x0000004200000000ull};

fs::path g_scratch;
std::uint16_t g_serverPort = 0;

// The server's side: takes every connection the core makes and reads what it sends until the
// core closes it.
void ServeForever(int listener) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    char sink[65536];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (i == 0) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
                continue;
            }
            const ssize_t n = ::recv(fds[i].fd, sink, sizeof sink, 0);
            if (n <= 0 && !(n < 0 && errno == EINTR)) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

void StartServer() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        __builtin_trap();
    g_serverPort = ntohs(a.sin_port);
    std::thread(ServeForever, fd).detach();
}


}  // namespace

struct CPVClientFuzzAccess {
    static void Start() {
        const std::string domain = "fuzzsrv" + std::to_string(::getpid());
        g_scratch = fs::temp_directory_path() / ("vy_fuzz_server_messages_" + std::to_string(::getpid()));
        fs::create_directories(g_scratch);
        fs::current_path(g_scratch);
        host_lookup::SetResolver([](const std::string&, int& error) {
            error = 1;
            return std::vector<std::uint32_t>{};
        });
        StartServer();
        // Made before the exit handler below is registered, so they are still there when it runs.
        GetSessionHost();
        GetSocketManager();
        g_bProcessRunning = true;
        if (GetPVClient()->Init(domain.c_str()) != 1) __builtin_trap();
        // The core's threads use the process's static objects: the process ends without them.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(g_scratch, ec);
            std::_Exit(0);
        });
    }

    // With the core held: the server connection the messages arrive on. It stands for an open
    // connection but is none: what the core sends to the server waits in its queue and is
    // dropped after the input, and a connection the core closed is replaced by a new one.
    static void Connect(CPVClient& c) {
        if (c.m_pServerSocket && c.m_pServerSocket->GetState() == EventSocket::kIdle) return;
        c.DestroyServerSocket();
        c.m_pServerSocket = new EventSocket(EventSocket::kFlagStream, nullptr);
    }

    static void SetUp(CPVClient& c) {
        c.m_dwStatus = c.m_dwRequestedStatus = CPVClient::kStatusOnline;
        c.m_IdCode = kOwnIdCode;
        std::strcpy(c.m_szLoginId, "fuzzer");
        std::strcpy(c.m_szScreenName, "Fuzzer");
        std::strcpy(c.m_szAccountName, "fuzz");
        c.m_dwSessionServerAddress = htonl(INADDR_LOOPBACK);
        c.m_wSessionServerPort = g_serverPort;
        c.m_dwSessionKeyCounter = 100;
        c.m_bSwitchPending = false;
        c.m_bLogoutRequested = false;
        c.DiscardUserData();
        c.m_ServerMessages.clear();
        c.m_AddFriendRequests.clear();
        c.m_NoteBoxes[0].clear();
        c.m_NoteBoxes[1].clear();
        c.m_dwNoteBoxFlags = 0;
        c.m_Categories.clear();
        CPVClient::Category friends{}, other{};
        std::strcpy(friends.szName, "Friends");
        std::strcpy(other.szName, "Other");
        const char* names[3] = {"alice", "bob", "carol"};
        for (int i = 0; i < 3; ++i) {
            FriendInfo f{};
            f.idCode = kFriends[i];
            std::strcpy(f.szLoginId, names[i]);
            f.dwStatus = i == 2 ? 4u << 16 : 0;
            f.dwOutsideAddress = htonl(INADDR_LOOPBACK);
            f.dwLocalAddress = htonl(INADDR_LOOPBACK);
            f.wSessionPort = g_serverPort;
            f.bCanConnect = f.bAccepted = i < 2;
            f.uConnectType = i == 0 ? 3 : i == 1 ? 4 : 0;
            friends.friends.push_back(f);
        }
        other.friends.push_back(friends.friends[0]);
        c.m_Categories.push_back(friends);
        c.m_Categories.push_back(other);
        c.UpdateFriendIds();
    }

    static void TearDown(CPVClient& c) {
        for (auto& [id, s] : c.m_Sessions) {
            s->ReportClosed();
            delete s;
        }
        c.m_Sessions.clear();
        c.DestroyAllChecks("Remove CheckConnection (%08X)");
        for (CSLockScope s(c.m_AcceptListLock); s.Active(); s.Done()) c.m_AcceptList.clear();
        c.m_bSwitchPending = false;
        if (c.m_pServerSocket) c.m_pServerSocket->Reset();
    }

    static void Handle(CPVClient& c, NetMessage* m) {
        // A handler may have closed the connection; no more messages arrive on it then.
        if (!c.m_pServerSocket || c.m_pServerSocket->GetState() != EventSocket::kIdle) return;
        c.OnServerMessage(m);
    }
};

// Sessions and connection checks connect wherever the inputs say (see EnterPrivateNetwork).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    messenger_fuzz::EnterPrivateNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = (CPVClientFuzzAccess::Start(), true);
    (void)started;
    if (size > 200000) return 0;
    CPVClient& core = *GetPVClient();
    // Held as the network thread holds it while it hands over a received message.
    core.Hold();
    CPVClientFuzzAccess::Connect(core);
    CPVClientFuzzAccess::SetUp(core);
    std::vector<std::uint8_t> frame;
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t type = data[at];
        std::size_t n = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (n > size - at) n = size - at;
        if (n > 65535 - 16) n = 65535 - 16;
        messenger_fuzz::Frame(frame, type, data + at, n);
        at += n;
        if (NetMessage* m = DecodeFrame(frame.data(), frame.size())) {
            CPVClientFuzzAccess::Handle(core, m);
            m->Release();
        }
    }
    CPVClientFuzzAccess::TearDown(core);
    core.Release();
    return 0;
}
