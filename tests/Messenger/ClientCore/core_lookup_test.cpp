// The server's host name is looked up off the core's loop: while a lookup waits on a slow
// resolver the core keeps answering requests, and the connect goes on with the lookup's answer.
// The core runs in this process (its loop on its own thread) with a resolver the test holds;
// requests are posted into its block as a client library posts them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "CPVClient.h"
#include "HostLookup.h"
#include "IpcBlock.h"
#include "NetMessage.h"
#include "NetMessages.h"
#include "SsiStream.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/net.h"
#include "plat/netpoll.h"
#include "plat/process.h"
#include "plat/thread.h"
#include <protocol/pvsrv.h>

namespace {

// A resolver the test answers: each name waits until the test releases it.
struct HeldResolver {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> asked;
    bool released = false;
    std::vector<std::uint32_t> answer;

    std::vector<std::uint32_t> Resolve(const std::string& name, int& error) {
        std::unique_lock<std::mutex> g(lock);
        asked.push_back(name);
        changed.notify_all();
        changed.wait(g, [this] { return released; });
        error = answer.empty() ? 1 : 0;
        return answer;
    }
    void Hold() {
        std::lock_guard<std::mutex> g(lock);
        released = false;
        asked.clear();
    }
    void Release(std::vector<std::uint32_t> addresses) {
        std::lock_guard<std::mutex> g(lock);
        answer = std::move(addresses);
        released = true;
        changed.notify_all();
    }
    bool WaitAsked(std::size_t count = 1) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(30), [&] { return asked.size() >= count; });
    }
};

class CoreLookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        domain = "lookup" + std::to_string(::getpid());
        folder = std::filesystem::temp_directory_path() / ("vy_core_lookup_" + domain);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        host_lookup::SetResolver([](const std::string& name, int& error) { return resolver.Resolve(name, error); });
        g_bProcessRunning = true;
        ASSERT_EQ(GetPVClient()->Init(domain.c_str()), 1);
        block = plat::SharedMemory::Open(pvipc::BlockName(domain), pvipc::kBlockSize).release();
        request = plat::Event::OpenNamed(pvipc::RequestEventName(domain), false, false).release();
        reply = plat::Event::OpenNamed(pvipc::ReplyEventName(domain), false, false).release();
        ASSERT_TRUE(block && request && reply);
        for (int i = 0; i < 3000 && pvipc::Word(block->data(), pvipc::kReadyOffset).load() != 1; ++i) plat::Sleep(10);
    }

    static void TearDownTestSuite() {
        // A client that attaches and leaves lets the offline core end by its exit rule (unless a
        // test has ended it already).
        if (pvipc::Word(block->data(), pvipc::kReadyOffset).load() != 0) {
            if (!attached) Attach();
            pvipc::ReqDetach detach{plat::CurrentProcessId()};
            Post(pvipc::kReqDetach, &detach, sizeof detach);
        }
        resolver.Release({});
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(folder, ec);
        plat::RemoveIpcObject('m', pvipc::BlockName(domain));
        plat::RemoveIpcObject('l', pvipc::InstanceLockName(domain));
        for (const std::string& e : {pvipc::CallbackEventName(domain), pvipc::ReplyEventName(domain),
                                     pvipc::RequestEventName(domain)})
            plat::RemoveIpcObject('e', e);
        // The exit rule ends the core at its next seconds tick; a core that does not end (a
        // failed test) must not keep the process waiting.
        for (int i = 0; i < 1000 && pvipc::Word(block->data(), pvipc::kReadyOffset).load() != 0; ++i) plat::Sleep(10);
        if (pvipc::Word(block->data(), pvipc::kReadyOffset).load() != 0) {
            ADD_FAILURE() << "the core did not end";
            std::_Exit(1);
        }
        GetPVClient()->Join();
    }

    // Posts a request as a client library does and waits as long as a client waits for the
    // answer (the record comes back in place). False when the core did not answer in that time.
    static bool Post(std::uint32_t code, void* record, std::size_t size) {
        void* b = block->data();
        std::memcpy(pvipc::RequestRecord(b), record, size);
        pvipc::Word(b, pvipc::kRequestCodeOffset).store(code);
        pvipc::Word(b, pvipc::kRequestFlagOffset).store(pvipc::RequestWord(++sequence, pvipc::kRequestPosted));
        request->Set();
        const std::uint32_t start = plat::TickCount();
        while (pvipc::RequestState(pvipc::Word(b, pvipc::kRequestFlagOffset).load()) != pvipc::kRequestAnswered) {
            if (plat::TickCount() - start > pvipc::kReplyTimeoutMs) {
                pvipc::Word(b, pvipc::kRequestFlagOffset).store(pvipc::RequestWord(sequence, pvipc::kRequestAbandoned));
                return false;
            }
            reply->Wait(50);
        }
        std::memcpy(record, pvipc::RequestRecord(b), size);
        pvipc::Word(b, pvipc::kRequestFlagOffset).store(pvipc::RequestWord(sequence, pvipc::kRequestIdle));
        return true;
    }

    // This process as a client (mode 2): the core delivers its callbacks.
    static void Attach() {
        pvipc::ReqAttach attach{plat::CurrentProcessId(), 2};
        ASSERT_TRUE(Post(pvipc::kReqAttach, &attach, sizeof attach));
        attached = true;
    }

    // Takes the callbacks the core delivers until one of `code` comes: its first data word.
    static bool NextCallback(std::uint32_t code, std::int32_t& value) {
        void* b = block->data();
        const std::uint32_t start = plat::TickCount();
        while (plat::TickCount() - start < 30000) {
            if (pvipc::Word(b, pvipc::kCallbackPendingOffset).load(std::memory_order_acquire) == 0) {
                plat::Sleep(1);
                continue;
            }
            const std::uint32_t got = pvipc::Word(b, pvipc::kCallbackCodeOffset).load();
            std::memcpy(&value, pvipc::CallbackData(b), sizeof value);
            // Consumed, as the only client's library does.
            pvipc::Word(b, pvipc::kConsumersLeftOffset).store(0);
            pvipc::Word(b, pvipc::kPriorityLeftOffset).store(0);
            pvipc::Word(b, pvipc::kCallbackPendingOffset).store(0, std::memory_order_release);
            // The core sleeps until the callback's last consumer wakes it.
            request->Set();
            if (got == code) return true;
        }
        return false;
    }

    static int Logout() {
        pvipc::ReqResultOnly r{-100};
        if (!Post(pvipc::kReqLogout, &r, sizeof r)) return -100;
        return r.nResult;
    }

    // A login an earlier test left going (when the tests run in one process) ends first.
    static void EndLogin() {
        resolver.Release({});
        std::int32_t reason = 0;
        if (Logout() == 1) {
            ASSERT_TRUE(NextCallback(pvipc::kCbLoggedOut, reason));
        }
    }

    // Login request 10; its result, or -100 when the core did not answer.
    static int Login(std::uint32_t kind = 1) {
        pvipc::LoginRequest r;
        std::memset(&r, 0, sizeof r);
        std::strcpy(r.szAccountName, "acc");
        std::strcpy(r.szLoginId, "someone");
        std::strcpy(r.szPassword, "pw");
        r.dwKind = kind;
        pvipc::MaskLoginRecord(&r);
        if (!Post(pvipc::kReqLogin, &r, sizeof r)) return -100;
        pvipc::MaskLoginRecord(&r);
        return r.nResult;
    }

    // The server list file the login reads: one server, `host` at `port`.
    static void WriteServerList(const char* host, std::uint16_t port) {
        SsiWriter w;
        w.WriteDword(proto::pvsrv::DATA_MAGIC);
        w.WriteWord(1);
        w.WriteDword(0);
        std::u16string wide(host, host + std::strlen(host));
        w.WriteString(wide.c_str());
        w.WriteWord(port);
        ASSERT_TRUE(w.Finish(true, true, true));
        std::filesystem::create_directories("PVDATA");
        ASSERT_TRUE(SaveSsiFile("PVDATA/Server.cfg", w));
    }

    static inline std::string domain;
    static inline std::filesystem::path folder;
    static inline HeldResolver resolver;
    static inline plat::SharedMemory* block = nullptr;
    static inline plat::Event* request = nullptr;
    static inline plat::Event* reply = nullptr;
    static inline std::uint32_t sequence = 0;
    static inline bool attached = false;
};

// A server that only accepts: the core's connection shows up here.
struct Listener {
    plat::SocketHandle socket = plat::OpenTcpSocket();
    std::uint16_t port = 0;
    Listener() {
        EXPECT_EQ(plat::BindAndListen(socket, plat::Ipv4Endpoint{0x7F000001, 0}), 0);
        plat::Ipv4Endpoint local;
        plat::LocalEndpoint(socket, local);
        port = local.port;
    }
    ~Listener() { plat::CloseSocket(socket); }
};

TEST_F(CoreLookupTest, RequestsAreAnsweredWhileTheServerNameIsLookedUpThenTheConnectGoesOn) {
    Listener server;
    WriteServerList("slow.lookup.test", server.port);
    resolver.Hold();
    // The login answers without waiting for the name: a connection is being made.
    ASSERT_EQ(Login(), 1);
    ASSERT_TRUE(resolver.WaitAsked());
    EXPECT_EQ(resolver.asked, std::vector<std::string>{"slow.lookup.test"});
    // While the name is looked up, the core answers the next request.
    pvipc::ReqDirectory dir;
    std::memset(&dir, 0, sizeof dir);
    ASSERT_TRUE(Post(pvipc::kReqGetDownloadDir, &dir, sizeof dir));
    EXPECT_EQ(dir.nResult, 1);
    // A second login meanwhile finds the connection being made.
    EXPECT_EQ(Login(), 0);
    // The answer arrives: the core connects to it.
    resolver.Release({0x7F000001});
    pollfd waiting{server.socket, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
    plat::Ipv4Endpoint peer;
    int error = 0;
    const plat::SocketHandle accepted = plat::AcceptConnection(server.socket, peer, error);
    ASSERT_NE(accepted, plat::kInvalidSocket) << error;
    plat::CloseSocket(accepted);
}

TEST_F(CoreLookupTest, GarbageIsNeverLookedUpAndAnUnknownNameFailsAsAConnectDoes) {
    // Text that can name no host fails at once, as an address that cannot be set: result 0,
    // and no resolver is asked.
    resolver.Hold();
    for (const char* bad : {"a..b", "-\x01\xff", "a b", "x/y", "."}) {
        WriteServerList(bad, 1);
        EXPECT_EQ(Login(), 0) << bad;
    }
    EXPECT_TRUE(resolver.asked.empty());
    // A name the resolver does not know, answered at once: the login fails as when the address
    // cannot be set.
    resolver.Release({});
    WriteServerList("unknown.lookup.test", 1);
    EXPECT_EQ(Login(), 0);
    EXPECT_EQ(resolver.asked, std::vector<std::string>{"unknown.lookup.test"});
    // Answered late: the login has started (1) and ends when the answer comes, as when no server
    // can be reached (callback 200 with -4); then a new one can start.
    resolver.Hold();
    Attach();
    WriteServerList("unknown.lookup.test", 1);
    ASSERT_EQ(Login(), 1);
    ASSERT_TRUE(resolver.WaitAsked());
    EXPECT_EQ(Login(), 0);
    resolver.Release({});
    std::int32_t value = 0;
    ASSERT_TRUE(NextCallback(pvipc::kCbLoginResult, value));
    EXPECT_EQ(value, -4);
    resolver.Hold();
    EXPECT_EQ(Login(), 1);
}

// True when a connection waits on the listener (not yet accepted).
bool ConnectionWaiting(const Listener& server) {
    pollfd waiting{server.socket, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
}

TEST_F(CoreLookupTest, ALogoutWhileTheServerNameIsLookedUpEndsTheLoginThere) {
    Listener first, second;
    if (!attached) Attach();
    EndLogin();
    WriteServerList("first.lookup.test", first.port);
    resolver.Hold();
    ASSERT_EQ(Login(), 1);
    ASSERT_TRUE(resolver.WaitAsked());
    // The logout is taken (1) and answered as after a connection: logged out, reason 2.
    EXPECT_EQ(Logout(), 1);
    std::int32_t reason = -1;
    ASSERT_TRUE(NextCallback(pvipc::kCbLoggedOut, reason));
    EXPECT_EQ(reason, 2);
    // Nothing is left of that login: the next one starts at once, and the late answer to the
    // first name connects nowhere.
    resolver.Release({0x7F000001});
    WriteServerList("second.lookup.test", second.port);
    ASSERT_EQ(Login(), 1);
    pollfd waiting{second.socket, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
    EXPECT_FALSE(ConnectionWaiting(first));
    // That one ends as any logout does: the server closes.
    EXPECT_EQ(Logout(), 1);
    plat::Ipv4Endpoint peer;
    int error = 0;
    const plat::SocketHandle accepted = plat::AcceptConnection(second.socket, peer, error);
    ASSERT_NE(accepted, plat::kInvalidSocket) << error;
    plat::CloseSocket(accepted);
    ASSERT_TRUE(NextCallback(pvipc::kCbLoggedOut, reason));
    EXPECT_EQ(reason, 2);
}

// The first whole frame that arrives on a connection, decoded (nullptr when none came in 30 s).
NetMessage* FirstMessage(plat::SocketHandle conn) {
    std::vector<std::uint8_t> pending;
    while (pending.size() < 4 || pending.size() < 4 + FrameBodyLength(pending.data())) {
        pollfd p{conn, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return nullptr;
        std::uint8_t buffer[4096];
        const plat::IoResult got = plat::Receive(conn, buffer);
        if (got.status != plat::IoStatus::Done || got.bytes == 0) return nullptr;
        pending.insert(pending.end(), buffer, buffer + got.bytes);
    }
    return DecodeFrame(pending.data(), 4 + FrameBodyLength(pending.data()), false);
}

TEST_F(CoreLookupTest, EveryLoginKindFrom1To4LogsInWithItsKindOthersAreRefused) {
    if (!attached) Attach();
    EndLogin();
    for (const std::uint32_t kind : {0u, 1u, 2u, 3u, 4u, 5u}) {
        Listener server;
        WriteServerList("127.0.0.1", server.port);
        const int result = Login(kind);
        if (kind < 1 || kind > 4) {
            // Refused at once: nothing connects.
            EXPECT_EQ(result, 0) << kind;
            EXPECT_FALSE(ConnectionWaiting(server)) << kind;
            continue;
        }
        ASSERT_EQ(result, 1) << kind;
        // The server gets the login with the kind the client asked for.
        pollfd waiting{server.socket, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << kind;
        plat::Ipv4Endpoint peer;
        int error = 0;
        const plat::SocketHandle accepted = plat::AcceptConnection(server.socket, peer, error);
        ASSERT_NE(accepted, plat::kInvalidSocket) << error;
        NetMessageRef login(FirstMessage(accepted));
        ASSERT_TRUE(login.p) << kind;
        ASSERT_EQ(login.p->Type(), static_cast<std::uint32_t>(kMsgLogin)) << kind;
        const auto* packet = static_cast<const LoginPacket*>(login.p);
        EXPECT_EQ(packet->dwKind, kind);
        EXPECT_STREQ(packet->szLoginId, "someone");
        EXPECT_STREQ(packet->szPassword, "pw");
        // Logged out again: the server closes the connection.
        EXPECT_EQ(Logout(), 1) << kind;
        plat::CloseSocket(accepted);
        std::int32_t reason = -1;
        ASSERT_TRUE(NextCallback(pvipc::kCbLoggedOut, reason)) << kind;
        EXPECT_EQ(reason, 2) << kind;
    }
}

// True once the peer has closed the connection (within 30 s).
bool ClosedByPeer(plat::SocketHandle conn) {
    for (;;) {
        pollfd p{conn, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        std::uint8_t buffer[4096];
        const plat::IoResult got = plat::Receive(conn, buffer);
        if (got.status != plat::IoStatus::Done || got.bytes == 0) return true;
    }
}

TEST_F(CoreLookupTest, ALoginReplyOf0Or1LogsInOneOfMinus1ChangesNothingAnyOtherEndsTheConnection) {
    if (!attached) Attach();
    EndLogin();
    struct Case {
        std::vector<std::int32_t> replies;
        std::int32_t result;  // of the first callback 200
        bool online;
    };
    const Case cases[] = {
        {{0}, 0, true},
        {{1}, 1, true},
        // -1 is not an answer: the login goes on and takes the next reply.
        {{-1, 0}, 0, true},
        {{3}, 3, false},
        {{-2}, -2, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.replies.front());
        Listener server;
        WriteServerList("127.0.0.1", server.port);
        ASSERT_EQ(Login(), 1) << what;
        pollfd waiting{server.socket, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << what;
        plat::Ipv4Endpoint peer;
        int error = 0;
        const plat::SocketHandle accepted = plat::AcceptConnection(server.socket, peer, error);
        ASSERT_NE(accepted, plat::kInvalidSocket) << error;
        NetMessageRef login(FirstMessage(accepted));
        ASSERT_TRUE(login.p) << what;
        for (const std::int32_t result : c.replies) {
            NetMessageRef reply(new LoginReplyPacket);
            auto* r = static_cast<LoginReplyPacket*>(reply.p);
            r->nResult = result;
            r->idCode = CPVClient::ComputeIdCode("someone");
            std::strcpy(r->szScreenName, "Kim");
            ASSERT_TRUE(r->Encode());
            const plat::IoResult sent = plat::Send(accepted, {r->Frame(), r->FrameSize()});
            ASSERT_EQ(sent.bytes, r->FrameSize()) << what;
        }
        std::int32_t value = 0;
        ASSERT_TRUE(NextCallback(pvipc::kCbLoginResult, value)) << what;
        EXPECT_EQ(value, c.result) << what;
        pvipc::MyInfo info;
        std::memset(&info, 0, sizeof info);
        ASSERT_TRUE(Post(pvipc::kReqGetMyInfo, &info, sizeof info)) << what;
        std::int32_t reason = -1;
        if (c.online) {
            EXPECT_EQ(info.dwStatus, 0u) << what;
            EXPECT_STREQ(info.szScreenName, "Kim") << what;
            EXPECT_EQ(Logout(), 1) << what;
            plat::CloseSocket(accepted);
            ASSERT_TRUE(NextCallback(pvipc::kCbLoggedOut, reason)) << what;
            EXPECT_EQ(reason, 2) << what;
        } else {
            // Refused: the core closes the connection and is logged out, not at its own request.
            EXPECT_EQ(info.dwStatus, 5u) << what;
            EXPECT_TRUE(ClosedByPeer(accepted)) << what;
            plat::CloseSocket(accepted);
            ASSERT_TRUE(NextCallback(pvipc::kCbLoggedOut, reason)) << what;
            EXPECT_TRUE(reason == 0 || reason == 1) << what << ": " << reason;
        }
    }
}

// Ends the core: the last test of the file.
TEST_F(CoreLookupTest, TheLastClientLeavingWhileTheServerNameIsLookedUpEndsTheLoginThere) {
    Listener server;
    if (!attached) Attach();
    EndLogin();
    WriteServerList("leaving.lookup.test", server.port);
    resolver.Hold();
    ASSERT_EQ(Login(), 1);
    ASSERT_TRUE(resolver.WaitAsked());
    pvipc::ReqDetach detach{plat::CurrentProcessId()};
    ASSERT_TRUE(Post(pvipc::kReqDetach, &detach, sizeof detach));
    // The answer comes at once, before the core's exit rule ends it: no connect follows.
    resolver.Release({0x7F000001});
    void* b = block->data();
    for (int i = 0; i < 3000 && pvipc::Word(b, pvipc::kReadyOffset).load() != 0; ++i) plat::Sleep(10);
    ASSERT_EQ(pvipc::Word(b, pvipc::kReadyOffset).load(), 0u);
    GetPVClient()->Join();
    EXPECT_FALSE(ConnectionWaiting(server));
}

}  // namespace
