// Messages of the messenger server protocol: frames against bytes written by hand and against
// the independent Python model of the protocol (tests/peers/pvsrv_proto.py), the conditional
// fields, the registry, the shared encoding, and the socket layer on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CPVClient.h"
#include "EventSocket.h"
#include "NetMessages.h"
#include "SocketManager.h"
#include "SsiStream.h"
#include "plat/ipc.h"

namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

std::string Model(const std::string& args) {
    const std::string cmd = std::string(VY_PYTHON) + " " VY_SOURCE_DIR "/tests/peers/pvsrv_proto.py " + args;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A plain TCP connection to a listening socket on loopback: the bytes sent on it reach the
// socket's receive path exactly as written. -1 when it could not be made.
int ConnectTo(EventSocket& listener) {
    const int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listener.PeerPort());
    if (raw < 0 || connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (raw >= 0) close(raw);
        return -1;
    }
    return raw;
}

// A listening socket of the core (events to `consumer`) with a plain TCP connection to it.
struct ListenerAndPeer {
    std::unique_ptr<plat::Event> consumer = plat::Event::CreateUnnamed(false, false);
    EventSocket listener{EventSocket::kFlagStream, consumer.get()};
    int raw = -1;
    ~ListenerAndPeer() {
        if (raw >= 0) close(raw);
    }
    bool Open() { return listener.Listen(0x7F000001, 0) == 1 && (raw = ConnectTo(listener)) >= 0; }
};

// The next socket event of `consumer`, waiting up to 20 s for one; nullptr when none came.
EventSocket* NextEvent(plat::Event* consumer, int& kind, int& error) {
    for (int i = 0; i < 400; ++i) {
        if (EventSocket* s = GetSocketManager().GetNextEvent(consumer, kind, error)) return s;
        consumer->Wait(50);
    }
    return nullptr;
}

std::string Utf16Hex(const char* ascii) {
    std::string s;
    for (const char* c = ascii; *c; ++c) s += Hex(reinterpret_cast<const std::uint8_t*>(c), 1) + "00";
    return s;
}

template <typename T>
std::string Frame(T& m, std::uint32_t seed) {
    m.m_dwSeed = seed;
    EXPECT_TRUE(m.Encode());
    return Hex(m.Frame(), m.FrameSize());
}

TEST(NetMessage, HelloFrameIsTheHeaderAndTheImageOfNoFields) {
    HelloPacket m;
    // Written by hand: body length 16 and type 1 big-endian; image mark 0x18, L = 12, flags
    // checksum|scramble = 6, plain length 0, seed, type-check 0.
    EXPECT_EQ(Frame(m, 0x1234), "00100001" "1800000c06000000" "00001234" "00000000");
}

TEST(NetMessage, FramesMatchTheIndependentModel) {
    {
        LoginPacket m;
        m.dwVersion = 24;
        std::strcpy(m.szAccountName, "acc");
        std::strcpy(m.szLoginId, "id");
        std::strcpy(m.szPassword, "pw");
        m.dwKind = 1;
        m.byOption = 3;
        m.dwLocalAddress = 0x0100007F;
        m.wHostPort = 4000;
        m.dwServerListResult = 9;
        m.dwUserDataVersion = 7;
        EXPECT_EQ(Frame(m, 77), Model("frame 2 77 d=24 s=" + Utf16Hex("acc") + " s=" + Utf16Hex("id") + " s=" +
                                      Utf16Hex("pw") + " d=1 b=3 d=0x0100007F w=4000 d=9 d=7 d=0"));
    }
    {
        // Version 12: neither the account name nor the option.
        LoginPacket m;
        m.dwVersion = 12;
        std::strcpy(m.szLoginId, "id");
        EXPECT_EQ(Frame(m, 5), Model("frame 2 5 d=12 s=" + Utf16Hex("id") + " s= d=0 d=0 w=0 d=0 d=0 d=0"));
    }
    {
        ConfirmAddFriendPacket m;
        std::strcpy(m.szLoginId, "x");
        std::strcpy(m.szCategory, "never sent");
        m.dwRefused = 1;
        EXPECT_EQ(Frame(m, 9), Model("frame 14 9 s=" + Utf16Hex("x") + " d=1"));
    }
    {
        ChangeUserInfoPacket m;
        m.idCode = 0x1122334455660000ull;
        m.dwFlags = ChangeUserInfoPacket::kCategory | ChangeUserInfoPacket::kBlock;
        m.byBlock = 1;
        m.dwCategory = 0xFFFFFFFF;
        std::strcpy(m.szCategory, "Work");
        EXPECT_EQ(Frame(m, 11), Model("frame 5 11 d=0x11223344 d=0x55660000 d=192 b=1 d=0xFFFFFFFF s=" + Utf16Hex("Work")));
    }
    {
        FileDataPacket m;
        m.dwFile = 3;
        m.dwPosition = 65536;
        m.data.assign(40, 0xAB);
        EXPECT_EQ(Frame(m, 13), Model("frame 59 13 d=3 d=65536 x=" + std::string(80, 'a').replace(0, 80, [] {
                                          std::string s;
                                          for (int i = 0; i < 40; ++i) s += "ab";
                                          return s;
                                      }())));
    }
}

TEST(NetMessage, ReceivedFramesDecodeWithTheirConditionalFields) {
    // Login reply with a refusal: the result only.
    const std::string refused = Model("frame 3 21 d=3");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < refused.size(); i += 2) bytes.push_back(std::stoi(refused.substr(i, 2), nullptr, 16));
    NetMessageRef m(DecodeFrame(bytes.data(), bytes.size()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Type(), 3u);
    EXPECT_EQ(static_cast<LoginReplyPacket*>(m.get())->nResult, 3);
    EXPECT_EQ(static_cast<LoginReplyPacket*>(m.get())->idCode, 0u);

    // A friend state with only flag 64: the IdCode and the flags, nothing else.
    const std::string check = Model("frame 6 22 d=1 d=0x20000 d=64");
    bytes.clear();
    for (std::size_t i = 0; i + 1 < check.size(); i += 2) bytes.push_back(std::stoi(check.substr(i, 2), nullptr, 16));
    NetMessageRef f(DecodeFrame(bytes.data(), bytes.size()));
    ASSERT_TRUE(f);
    auto* fs = static_cast<FriendStatePacket*>(f.get());
    EXPECT_EQ(fs->idCode, 0x0000000100020000ull);
    EXPECT_EQ(fs->dwFlags, 64u);
}

TEST(NetMessage, BadFramesAreDropped) {
    // Unregistered type, a body shorter than announced, an image that is not an image, no body.
    HelloPacket h;
    h.Encode();
    std::vector<std::uint8_t> frame(h.Frame(), h.Frame() + h.FrameSize());
    frame[3] = 20;  // type 20 is not registered
    EXPECT_EQ(DecodeFrame(frame.data(), frame.size()), nullptr);
    frame[3] = 1;
    EXPECT_EQ(DecodeFrame(frame.data(), frame.size() - 1), nullptr);
    frame[4] = 0x17;
    EXPECT_EQ(DecodeFrame(frame.data(), frame.size()), nullptr);
    const std::uint8_t empty[4] = {0, 0, 0, 1};
    EXPECT_EQ(DecodeFrame(empty, 4), nullptr);
    EXPECT_EQ(CreateMessage(0), nullptr);
    EXPECT_EQ(CreateMessage(255), nullptr);
    for (std::uint32_t t : {1u, 2u, 7u, 15u, 19u, 50u, 61u, 100u, 101u, 102u, 110u}) {
        NetMessageRef m(CreateMessage(t));
        ASSERT_TRUE(m) << t;
        EXPECT_EQ(m->Type(), t);
    }
}

// A file block longer than a block may be (from the independent model) keeps only the first
// 32,768 bytes.
TEST(NetMessage, AFileBlockLongerThanABlockIsCut) {
    std::string blob;
    for (std::uint32_t i = 0; i < FileDataPacket::kMaxData + 2; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i % 251);
        blob += Hex(&b, 1);
    }
    const std::string hex = Model("frame 59 7 d=3 d=65536 x=" + blob);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    NetMessageRef m(DecodeFrame(bytes.data(), bytes.size()));
    ASSERT_TRUE(m);
    const auto* block = static_cast<FileDataPacket*>(m.get());
    EXPECT_EQ(block->dwFile, 3u);
    EXPECT_EQ(block->dwPosition, 65536u);
    ASSERT_EQ(block->data.size(), FileDataPacket::kMaxData);
    for (std::uint32_t i = 0; i < FileDataPacket::kMaxData; ++i) ASSERT_EQ(block->data[i], i % 251) << i;
}

// Every message with a list: a count far above what the body holds, one whole element, then a
// stray byte that no field of the element fits. The list ends with the body, not with the count.
TEST(NetMessage, ListsEndWithTheBodyWhateverTheCountSays) {
    struct Case {
        const char* name;
        std::uint32_t type;
        void (*write)(SsiWriter&);
        std::size_t (*listed)(NetMessage&);
    };
    const Case cases[] = {
        {"101: dword count", Message101::kType, [](SsiWriter& w) {
             w.WriteDword(0xFFFFFFFF);
             w.WriteDword(42);
         }, [](NetMessage& m) { return static_cast<Message101&>(m).values.size(); }},
        {"note list: byte count", NoteListPacket::kType, [](SsiWriter& w) {
             for (int i = 0; i < 4; ++i) w.WriteByte(0);
             w.WriteByte(255);
             w.WriteDword(1);
             for (int i = 0; i < 4; ++i) w.WriteDword(9);
             w.WriteString(u"a");
             w.WriteString(u"b");
             w.WriteByte(0);
             for (int i = 0; i < 3; ++i) w.WriteString(u"t");
             w.WriteByte(0);
             for (int i = 0; i < 6; ++i) w.WriteWord(1);
         }, [](NetMessage& m) { return static_cast<NoteListPacket&>(m).notes.size(); }},
        {"member list: byte count", MemberListPacket::kType, [](SsiWriter& w) {
             w.WriteDword(0);
             w.WriteByte(1);
             w.WriteByte(0);
             w.WriteByte(255);
             w.WriteDword(1);
             w.WriteDword(2);
             for (int i = 0; i < 3; ++i) w.WriteString(u"m");
             w.WriteDword(7);
         }, [](NetMessage& m) { return static_cast<MemberListPacket&>(m).members.size(); }},
        {"name lists: three byte counts", Message15::kType, [](SsiWriter& w) {
             w.WriteDword(0);
             w.WriteByte(0);
             for (int i = 0; i < 3; ++i) w.WriteByte(255);
             w.WriteString(u"n");
         }, [](NetMessage& m) {
             auto& l = static_cast<Message15&>(m).lists;
             return l[0].size() + l[1].size() + l[2].size();
         }},
    };
    for (const auto& c : cases) {
        SsiWriter w;
        c.write(w);
        w.WriteByte(0xEE);
        SsiReader r(w);
        NetMessageRef m(CreateMessage(c.type));
        ASSERT_TRUE(m) << c.name;
        m->Deserialise(r);
        EXPECT_LE(c.listed(*m.get()), 2u) << c.name;  // the element, and at most one cut short
        EXPECT_GE(c.listed(*m.get()), 1u) << c.name;
    }
}

// The frame the fuzzer found: type 101, a count of 0xFFFFFFFF and ten bytes. It once spun for
// minutes on the two bytes that no dword fits; now the list ends with the two whole dwords.
TEST(NetMessage, FoundCountPastTheBodyEndsWithTheBody) {
    std::vector<std::uint8_t> frame = {0x00, 30, 0x00, 101, 0x18, 0x00, 0x00, 26, 0x00, 0x00, 0x00, 14,
                                       0, 0, 0, 0, 0, 0, 0, 0};
    frame.insert(frame.end(), 14, 0xFF);
    ASSERT_EQ(frame.size(), 4u + 16u + 14u);
    NetMessageRef m(DecodeFrame(frame.data(), frame.size()));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Type(), 101u);
    EXPECT_EQ(static_cast<Message101*>(m.get())->values, (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(NetMessage, IsEncodedOnceAndFreedAfterTheLastHolder) {
    const long before = LiveMessageCount(kMsgChat);
    auto* m = new ChatPacket;
    std::strcpy(m->szText, "hi");
    m->AddRef();  // first send queue: encodes
    const std::uint8_t* frame = m->Frame();
    m->AddRef();  // second send queue shares the frame
    EXPECT_EQ(m->Frame(), frame);
    EXPECT_EQ(LiveMessageCount(kMsgChat), before + 1);
    m->Release();
    m->Release();
    EXPECT_EQ(LiveMessageCount(kMsgChat), before + 1);
    m->Release();  // the creator's
    EXPECT_EQ(LiveMessageCount(kMsgChat), before);
}

TEST(IdCode, MatchesTheModelAndTheServerChoice) {
    for (const char* id : {"alice", "bob", "a", "someone_with_a_long_login_id_1234567890"})
        EXPECT_EQ(std::to_string(CPVClient::ComputeIdCode(id)), Model(std::string("idcode ") + id)) << id;
    EXPECT_EQ(CPVClient::ComputeIdCode("alice") & 0xFFFF, 0u);
    // Bits 24-31 of the low half modulo the count pick the entry with that index; none: the first.
    std::vector<CPVClient::ServerEntry> list;
    for (std::uint32_t i = 0; i < 12; ++i) list.push_back({i, "h", 1});
    const std::uint64_t id = 0x00000000AB000000ull;  // 0xAB = 171, 171 % 12 = 3
    EXPECT_EQ(CPVClient::ChooseServer(list, id), 3u);
    std::vector<CPVClient::ServerEntry> sparse = {{20, "a", 1}, {21, "b", 2}};
    EXPECT_EQ(CPVClient::ChooseServer(sparse, id), 0u);
}

TEST(ServerList, AListWithoutEntriesIsNoList) {
    SsiWriter w;
    w.WriteDword(103);
    w.WriteWord(0);
    ASSERT_TRUE(w.Finish(true, false, false, 1));
    SsiReader r(w.ImageData(), w.ImageSize());
    std::vector<CPVClient::ServerEntry> out;
    EXPECT_FALSE(CPVClient::ParseServerList(r, out));
    EXPECT_TRUE(out.empty());
}

// The socket layer on loopback: a graceful close sends everything queued first (a frame longer
// than the receive buffer is covered by the online tests' oversize server).
TEST(EventSocket, GracefulCloseSendsEverythingQueuedFirst) {
    auto consumer = plat::Event::CreateUnnamed(false, false);
    EventSocket listener(EventSocket::kFlagStream, consumer.get());
    ASSERT_EQ(listener.Listen(0x7F000001, 0), 1);
    EventSocket client(EventSocket::kFlagStream, consumer.get());
    ASSERT_EQ(client.SetAddress("127.0.0.1", listener.PeerPort()), 1);
    ASSERT_EQ(client.Connect(), 1);
    EventSocket* accepted = nullptr;
    bool connected = false;
    auto next = [&](int& kind, int& error) { return NextEvent(consumer.get(), kind, error); };
    while (!accepted || !connected) {
        int kind, error;
        EventSocket* s = next(kind, error);
        ASSERT_NE(s, nullptr);
        if (kind == SocketManager::kAccepted) accepted = s;
        if (kind == SocketManager::kConnectResult) connected = s->OnConnectResult(error) == 1;
    }
    // Three chats, then a graceful close: all three arrive before the closed event.
    for (int i = 0; i < 3; ++i) {
        NetMessageRef m(new ChatPacket);
        std::snprintf(static_cast<ChatPacket*>(m.get())->szText, 16, "line %d", i);
        client.Send(m.get());
    }
    EXPECT_EQ(client.Close(), 0);
    int received = 0;
    for (;;) {
        int kind, error;
        EventSocket* s = next(kind, error);
        ASSERT_NE(s, nullptr);
        if (s != accepted) continue;
        if (kind == SocketManager::kReceived) {
            auto* chat = static_cast<ChatPacket*>(accepted->PeekMessage());
            EXPECT_EQ(std::string(chat->szText), "line " + std::to_string(received));
            accepted->PopMessage();
            ++received;
        } else if (kind == SocketManager::kClosed) {
            EXPECT_EQ(error, 0);
            break;
        }
    }
    EXPECT_EQ(received, 3);
    delete accepted;
}

// Frames that arrive together, in pieces, or straddling the end of the receive buffer are cut
// out one by one, in order; an empty frame among them is dropped alone.
TEST(EventSocket, FramesArrivingTogetherOrInPiecesAreEachDeliveredInOrder) {
    ListenerAndPeer p;
    ASSERT_TRUE(p.Open());

    // Blocks of 32,768 bytes (more than the buffer holds in all), chats, and an empty frame.
    constexpr std::uint32_t kFrames = 24;
    std::vector<std::uint8_t> stream;
    auto add = [&](NetMessage& m) {
        ASSERT_TRUE(m.Encode());
        stream.insert(stream.end(), m.Frame(), m.Frame() + m.FrameSize());
    };
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        if (i % 3 == 2) {
            ChatPacket chat;
            std::snprintf(chat.szText, 16, "chat %u", i);
            add(chat);
        } else {
            FileDataPacket block;
            block.dwFile = 1;
            block.dwPosition = i * 32768;
            block.data.assign(i == 4 ? 5 : FileDataPacket::kMaxData, static_cast<std::uint8_t>(i));
            add(block);
        }
        if (i == 6) stream.insert(stream.end(), {0, 0, 0, static_cast<std::uint8_t>(kMsgChat)});
    }
    // Sent in uneven pieces: the first holds several frames, the rest cut frames anywhere.
    std::thread writer([&] {
        std::size_t at = 0;
        for (std::size_t piece : {std::size_t{70000}, std::size_t{3}, std::size_t{4093}, std::size_t{40000}}) {
            piece = std::min(piece, stream.size() - at);
            ASSERT_EQ(send(p.raw, stream.data() + at, piece, 0), static_cast<ssize_t>(piece));
            at += piece;
        }
        ASSERT_EQ(send(p.raw, stream.data() + at, stream.size() - at, 0), static_cast<ssize_t>(stream.size() - at));
    });

    EventSocket* accepted = nullptr;
    std::uint32_t next = 0;
    while (next < kFrames) {
        int kind = 0, error = 0;
        EventSocket* s = NextEvent(p.consumer.get(), kind, error);
        if (!s) break;
        if (kind == SocketManager::kAccepted) accepted = s;
        if (kind != SocketManager::kReceived) continue;
        ASSERT_EQ(s, accepted);
        NetMessage* m = accepted->PeekMessage();
        ASSERT_NE(m, nullptr);
        if (next % 3 == 2) {
            ASSERT_EQ(m->Type(), static_cast<std::uint32_t>(kMsgChat));
            EXPECT_EQ(std::string(static_cast<ChatPacket*>(m)->szText), "chat " + std::to_string(next));
        } else {
            ASSERT_EQ(m->Type(), static_cast<std::uint32_t>(kMsgFileData));
            const auto* block = static_cast<FileDataPacket*>(m);
            EXPECT_EQ(block->dwPosition, next * 32768);
            EXPECT_EQ(block->data, std::vector<std::uint8_t>(next == 4 ? 5 : FileDataPacket::kMaxData,
                                                             static_cast<std::uint8_t>(next)));
        }
        accepted->PopMessage();
        ++next;
    }
    writer.join();
    EXPECT_EQ(next, kFrames);
    delete accepted;
}

// A frame of 65,532 bytes with its header is taken in (this one holds no message and is dropped
// alone); one of 65,533 closes the connection, however much room the receive buffer has.
TEST(EventSocket, TheLongestFrameIsTakenAndALongerOneClosesTheConnection) {
    ListenerAndPeer p;
    ASSERT_TRUE(p.Open());
    auto frame = [](std::size_t body) {
        std::vector<std::uint8_t> f(4 + body, 0x5A);
        f[0] = static_cast<std::uint8_t>(body >> 8);
        f[1] = static_cast<std::uint8_t>(body);
        f[2] = 0;
        f[3] = static_cast<std::uint8_t>(kMsgChat);
        return f;
    };
    std::vector<std::uint8_t> stream = frame(65528);
    ChatPacket chat;
    std::snprintf(chat.szText, 16, "after");
    ASSERT_TRUE(chat.Encode());
    stream.insert(stream.end(), chat.Frame(), chat.Frame() + chat.FrameSize());
    const std::vector<std::uint8_t> longer = frame(65529);
    stream.insert(stream.end(), longer.begin(), longer.end());
    std::thread writer([&] { send(p.raw, stream.data(), stream.size(), MSG_NOSIGNAL); });

    EventSocket* accepted = nullptr;
    std::vector<std::string> seen;
    int closedError = -1;
    while (closedError < 0) {
        int kind = 0, error = 0;
        EventSocket* s = NextEvent(p.consumer.get(), kind, error);
        if (!s) break;
        if (kind == SocketManager::kAccepted) accepted = s;
        if (s != accepted) continue;
        if (kind == SocketManager::kReceived) {
            NetMessage* m = accepted->PeekMessage();
            ASSERT_NE(m, nullptr);
            seen.emplace_back(static_cast<ChatPacket*>(m)->szText);
            accepted->PopMessage();
        } else if (kind == SocketManager::kClosed) {
            closedError = error;
        }
    }
    writer.join();
    EXPECT_EQ(seen, std::vector<std::string>{"after"});
    EXPECT_EQ(closedError, EMSGSIZE);
    delete accepted;
}

// Two ends of one loopback connection in this process, connected (events through `consumer`).
struct InProcessPair {
    std::unique_ptr<plat::Event> consumer = plat::Event::CreateUnnamed(false, false);
    EventSocket listener{EventSocket::kFlagStream, consumer.get()};
    EventSocket client{EventSocket::kFlagStream, consumer.get()};
    EventSocket* accepted = nullptr;
    ~InProcessPair() { delete accepted; }

    EventSocket* Next(int& kind, int& error) { return NextEvent(consumer.get(), kind, error); }
    // Connects; `whileConnecting` runs after the connect started and before its result is taken.
    void Open(const std::function<void()>& whileConnecting = {}) {
        ASSERT_EQ(listener.Listen(0x7F000001, 0), 1);
        ASSERT_EQ(client.SetAddress("127.0.0.1", listener.PeerPort()), 1);
        ASSERT_EQ(client.Connect(), 1);
        if (whileConnecting) whileConnecting();
        bool connected = false;
        while (!accepted || !connected) {
            int kind = 0, error = 0;
            EventSocket* s = Next(kind, error);
            ASSERT_NE(s, nullptr);
            if (kind == SocketManager::kAccepted) accepted = s;
            if (kind == SocketManager::kConnectResult) connected = s->OnConnectResult(error) == 1;
        }
    }
};

NetMessage* Line(int n) {
    auto* m = new ChatPacket;
    std::snprintf(m->szText, sizeof m->szText, "line %d", n);
    return m;
}

NetMessage* Block(std::uint32_t n) {
    auto* m = new FileDataPacket;
    m->dwFile = 1;
    m->dwPosition = n;
    m->data.assign(FileDataPacket::kMaxData, static_cast<std::uint8_t>(n));
    return m;
}

// A connection between two sockets of this process goes over TCP until everything written to it
// has been taken off at the other end, then hands messages over directly: nothing overtakes
// what is still on its way, and each message arrives once.
TEST(EventSocket, InProcessHandOverStartsOnlyOnceNothingIsOnItsWay) {
    InProcessPair p;
    constexpr int kBlocks = 200;
    // Blocks queued while connecting go over TCP: megabytes, so while the first ones are taken
    // off the connection the last ones are still in the kernel. A line is sent for each block
    // taken, and one more after everything arrived.
    p.Open([&] {
        for (int i = 0; i < kBlocks; ++i) {
            NetMessageRef m(Block(i));
            p.client.Send(m.get());
        }
    });
    int blocks = 0, lines = 0, sent = 0;
    while (lines < sent || blocks < kBlocks || sent == kBlocks) {
        if (blocks == kBlocks && lines == sent) {
            NetMessageRef m(Line(sent++));
            p.client.Send(m.get());
        }
        int kind = 0, error = 0;
        EventSocket* s = p.Next(kind, error);
        ASSERT_NE(s, nullptr) << blocks << " blocks, " << lines << " lines";
        if (s != p.accepted || kind != SocketManager::kReceived) continue;
        NetMessage* m = p.accepted->PeekMessage();
        ASSERT_NE(m, nullptr);
        if (m->Type() == kMsgFileData) {
            ASSERT_EQ(lines, 0) << "a block after a line";
            EXPECT_EQ(static_cast<FileDataPacket*>(m)->dwPosition, static_cast<std::uint32_t>(blocks));
            ++blocks;
            NetMessageRef line(Line(sent++));
            p.client.Send(line.get());
        } else {
            ASSERT_EQ(blocks, kBlocks) << "a line before the last block";
            ASSERT_EQ(std::string(static_cast<ChatPacket*>(m)->szText), "line " + std::to_string(lines));
            ++lines;
        }
        p.accepted->PopMessage();
    }
    EXPECT_TRUE(p.client.HandsOver());
    // And the other way: the accepted end hands over as well.
    NetMessageRef back(Line(-1));
    p.accepted->Send(back.get());
    for (;;) {
        int kind = 0, error = 0;
        EventSocket* s = p.Next(kind, error);
        ASSERT_NE(s, nullptr);
        if (s != &p.client || kind != SocketManager::kReceived) continue;
        EXPECT_EQ(std::string(static_cast<ChatPacket*>(p.client.PeekMessage())->szText), "line -1");
        p.client.PopMessage();
        break;
    }
    EXPECT_TRUE(p.accepted->HandsOver());
}

// A consumer that takes its events at once: an event raised inside its handler (here a message it
// hands to itself over an in-process connection) waits until the handler has returned, and is
// then taken on the same thread.
TEST(SocketManager, AnEventRaisedInsideAHandlerWaitsForItsEnd) {
    struct Direct : DirectConsumer {
        EventSocket* from = nullptr;   // the end this consumer answers on
        EventSocket* watched = nullptr;
        std::vector<std::string> handled;
        std::vector<std::thread::id> threads;
        int depth = 0, deepest = 0;
        std::atomic<int> count{0};
        void OnSocketEvent(EventSocket* socket, int kind, int) override {
            if (socket != watched || kind != SocketManager::kReceived) return;
            deepest = std::max(deepest, ++depth);
            NetMessage* m = socket->PeekMessage();
            const std::string text = static_cast<ChatPacket*>(m)->szText;
            handled.push_back(text);
            threads.push_back(std::this_thread::get_id());
            socket->PopMessage();
            if (text == "line 0") {
                NetMessageRef answer(Line(1));
                from->Send(answer.get());
                handled.push_back("sent line 1");
            }
            --depth;
            ++count;
        }
    } direct;
    InProcessPair p;
    p.Open();
    // Once connected, the accepted end's events go to the direct consumer.
    direct.from = &p.client;
    direct.watched = p.accepted;
    GetSocketManager().SetDirectConsumer(p.consumer.get(), &direct);
    NetMessageRef first(Line(0));
    p.client.Send(first.get());
    ASSERT_TRUE(p.client.HandsOver());
    GetSocketManager().SetDirectConsumer(p.consumer.get(), nullptr);
    EXPECT_EQ(direct.count.load(), 2);
    EXPECT_EQ(direct.handled, (std::vector<std::string>{"line 0", "sent line 1", "line 1"}));
    EXPECT_EQ(direct.deepest, 1);
    ASSERT_EQ(direct.threads.size(), 2u);
    EXPECT_EQ(direct.threads[0], std::this_thread::get_id());
    EXPECT_EQ(direct.threads[1], std::this_thread::get_id());
}

// Work a consumer leaves for a quiet moment is done once, after every event of the network
// thread's round (here three frames that came in one piece), on that thread; while the
// consumer's own thread holds it, that thread does it.
TEST(SocketManager, IdleWorkComesAfterTheRoundOfEventsThatAskedForIt) {
    struct Direct : DirectConsumer {
        EventSocket* accepted = nullptr;
        std::mutex lock;
        std::vector<std::string> seen;
        std::vector<std::thread::id> threads;
        std::condition_variable changed;
        void Note(const std::string& what) {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(what);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        }
        void OnSocketEvent(EventSocket* socket, int kind, int) override {
            if (kind == SocketManager::kAccepted) accepted = socket;
            if (kind != SocketManager::kReceived) return;
            Note(static_cast<ChatPacket*>(socket->PeekMessage())->szText);
            socket->PopMessage();
            WantIdleWork();
        }
        void OnIdle() override { Note("idle"); }
        bool WaitFor(std::size_t n) {
            std::unique_lock<std::mutex> g(lock);
            return changed.wait_for(g, std::chrono::seconds(20), [&] { return seen.size() >= n; });
        }
    } direct;
    ListenerAndPeer p;
    GetSocketManager().SetDirectConsumer(p.consumer.get(), &direct);
    ASSERT_TRUE(p.Open());
    auto sendLines = [&](int first) {
        std::vector<std::uint8_t> stream;
        for (int i = first; i < first + 3; ++i) {
            NetMessageRef m(Line(i));
            ASSERT_TRUE(m->Encode());
            stream.insert(stream.end(), m->Frame(), m->Frame() + m->FrameSize());
        }
        ASSERT_EQ(send(p.raw, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
    };
    sendLines(0);
    ASSERT_TRUE(direct.WaitFor(4));
    {
        std::lock_guard<std::mutex> g(direct.lock);
        EXPECT_EQ(direct.seen, (std::vector<std::string>{"line 0", "line 1", "line 2", "idle"}));
        EXPECT_NE(direct.threads[3], std::this_thread::get_id());
        EXPECT_EQ(direct.threads[3], direct.threads[0]);
    }
    // Held by its own thread: the events wait in the queue and that thread does the idle work.
    direct.Hold();
    sendLines(3);
    int taken = 0;
    while (taken < 3) {
        int kind = 0, error = 0;
        EventSocket* s = NextEvent(p.consumer.get(), kind, error);
        if (!s) break;
        direct.OnSocketEvent(s, kind, error);
        if (kind == SocketManager::kReceived) ++taken;
    }
    direct.RunIdleWork();
    direct.Release();
    GetSocketManager().SetDirectConsumer(p.consumer.get(), nullptr);
    std::lock_guard<std::mutex> g(direct.lock);
    ASSERT_EQ(direct.seen.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(direct.seen.begin() + 4, direct.seen.end()),
              (std::vector<std::string>{"line 3", "line 4", "line 5", "idle"}));
    EXPECT_EQ(direct.threads[7], std::this_thread::get_id());
    delete direct.accepted;
}

}  // namespace
