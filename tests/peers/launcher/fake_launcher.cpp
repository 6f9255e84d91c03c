// A stand-in for the portal's launcher. It speaks the launcher channel as side 1 with a ring
// implementation of its own (not the client's), so a misreading of the channel rules on either
// side shows up as a disagreement.
//
// usage: fake_launcher SUFFIX OUTDIR [options]
//   --block FILE         bytes to send as the hand-off block (any length; default: none sent)
//   --codes LIST         comma-separated uint32 codes sent after the block (default 17,18,19)
//   --wait-client MS     how long to wait for the client to attach (default 60000)
//   --no-replies         leave once the client has taken everything sent (default: read the
//                        client's messages until it detaches or --deadline passes)
//   --deadline MS        the longest time to read replies (default 60000)
//
// Writes OUTDIR/launcher.log, one line per event ("ready", "client-attached", "sent-block N",
// "sent-code C", "recv-code C", "recv-pid P", "recv-block N", "client-detached", "deadline",
// "no-client"), and OUTDIR/handback.bin with the block received after code 20.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plat/ipc.h"

namespace {

// Channel geometry and the places of the header words, in bytes.
constexpr std::size_t kRingBytes = 0x40000;
constexpr std::size_t kHalfBytes = 0x40010;
constexpr std::size_t kShareBytes = 0x80020;
constexpr std::size_t kAttachedAt = 0, kCountAt = 4, kWriteAt = 8, kReadAt = 12, kRingAt = 16;

std::uint32_t Load(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void Store(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Channel {
    std::unique_ptr<plat::SharedMemory> share;
    std::unique_ptr<plat::CrossProcessLock> lock;
    // The launcher's half is 0 (its inbox), the client's is 1.
    std::unique_ptr<plat::Event> myAttach, myComm, clientAttach, clientComm;
    std::uint8_t* mine = nullptr;
    std::uint8_t* client = nullptr;

    bool Open(const std::string& suffix) {
        share = plat::SharedMemory::Open("xOnePipeShare" + suffix, kShareBytes);
        lock = plat::CrossProcessLock::OpenNamed("xOnePipeOnceMutex" + suffix);
        myAttach = plat::Event::OpenNamed("xOnePipeAttachEvent0" + suffix, false, false);
        myComm = plat::Event::OpenNamed("xOnePipeCommEvent0" + suffix, false, false);
        clientAttach = plat::Event::OpenNamed("xOnePipeAttachEvent1" + suffix, false, false);
        clientComm = plat::Event::OpenNamed("xOnePipeCommEvent1" + suffix, false, false);
        if (!share || !lock || !myAttach || !myComm || !clientAttach || !clientComm) return false;
        mine = static_cast<std::uint8_t*>(share->data());
        client = mine + kHalfBytes;
        return true;
    }

    void Attach() {
        lock->Lock();
        std::memset(mine, 0, 16);
        Store(mine + kAttachedAt, 1);
        lock->Unlock();
        myAttach->Set();
    }

    void Detach() {
        lock->Lock();
        std::memset(mine, 0, kHalfBytes);
        lock->Unlock();
        myAttach->Set();
    }

    std::uint32_t ClientUnread() {
        lock->Lock();
        const std::uint32_t count = Load(client + kCountAt);
        lock->Unlock();
        return count;
    }

    bool ClientAttached() {
        lock->Lock();
        const bool attached = Load(client + kAttachedAt) == 1;
        lock->Unlock();
        return attached;
    }

    bool WaitClient(std::uint32_t ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!ClientAttached()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            clientAttach->Wait(static_cast<std::uint32_t>(std::min<long long>(left.count(), 100)));
        }
        return true;
    }

    // Writes one message into the client's ring, no waiting for the reader. Keeps the ring as
    // the channel rules say: a header never crosses the end; data that does skips the last byte.
    bool Send(const std::vector<std::uint8_t>& data) {
        lock->Lock();
        std::uint8_t* ring = client + kRingAt;
        std::size_t w = Load(client + kWriteAt);
        const std::size_t r = Load(client + kReadAt);
        const std::size_t count = Load(client + kCountAt);
        std::size_t free = (w < r) ? r - w - 1 : kRingBytes - 1 - (w - r);
        if (w == r && count != 0) free = 0;
        if (free < data.size() + 5) {
            lock->Unlock();
            return false;
        }
        Store(ring + w, static_cast<std::uint32_t>(data.size()));
        ring[w + 4] = 0;
        w += 5;
        if (w + data.size() < kRingBytes) {
            std::copy(data.begin(), data.end(), ring + w);
            w += data.size();
        } else {
            const std::size_t head = kRingBytes - 1 - w;
            std::copy(data.begin(), data.begin() + head, ring + w);
            std::copy(data.begin() + head, data.end(), ring);
            w = (w + data.size()) % kRingBytes;
        }
        if (w + 5 >= kRingBytes) w = 0;
        Store(client + kWriteAt, static_cast<std::uint32_t>(w));
        Store(client + kCountAt, static_cast<std::uint32_t>(count + 1));
        // Signalled before the lock is let go, as the channel's rules have it: a reader resets
        // the event under the lock before it waits, and that reset must clear every signal of
        // a message it can already see. A signal given after the release could come late, once
        // the reader has taken this message and waits for the next one, and wake it to an empty
        // inbox (which it takes for a failure).
        myComm->Set();
        lock->Unlock();
        return true;
    }

    // Takes the next message of the launcher's inbox, if any; tells the waiting client when
    // the message asked for it.
    bool Take(std::vector<std::uint8_t>& out) {
        lock->Lock();
        const std::uint32_t count = Load(mine + kCountAt);
        if (count == 0) {
            lock->Unlock();
            return false;
        }
        std::uint8_t* ring = mine + kRingAt;
        std::size_t r = Load(mine + kReadAt);
        const std::size_t n = Load(ring + r);
        const bool ack = ring[r + 4] == 1;
        r = (r + 5) % kRingBytes;
        out.resize(n);
        if (r + n < kRingBytes) {
            std::copy(ring + r, ring + r + n, out.begin());
            r += n;
        } else {
            const std::size_t head = kRingBytes - 1 - r;
            std::copy(ring + r, ring + r + head, out.begin());
            std::copy(ring, ring + (n - head), out.begin() + head);
            r = (r + n) % kRingBytes;
        }
        if (r + 5 >= kRingBytes) r = 0;
        Store(mine + kReadAt, static_cast<std::uint32_t>(r));
        Store(mine + kCountAt, count - 1);
        // Under the lock too, for the same reason as in Send.
        if (ack) myComm->Set();
        lock->Unlock();
        return true;
    }
};

std::vector<std::uint8_t> Code(std::uint32_t c) {
    std::vector<std::uint8_t> v(4);
    Store(v.data(), c);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_launcher SUFFIX OUTDIR [options]\n");
        return 2;
    }
    const std::string suffix = argv[1];
    const std::string outdir = argv[2];
    std::string blockFile;
    std::vector<std::uint32_t> codes = {17, 18, 19};
    // Generous: both waits end as soon as the client does its part, and a busy machine may be slow.
    std::uint32_t waitClient = 60000, deadline = 60000;
    bool replies = true;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--block") blockFile = next();
        else if (a == "--codes") {
            codes.clear();
            std::stringstream list(next());
            for (std::string item; std::getline(list, item, ',');) {
                if (!item.empty()) codes.push_back(static_cast<std::uint32_t>(std::stoul(item)));
            }
        } else if (a == "--wait-client") waitClient = static_cast<std::uint32_t>(std::stoul(next()));
        else if (a == "--deadline") deadline = static_cast<std::uint32_t>(std::stoul(next()));
        else if (a == "--no-replies") replies = false;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }

    std::ofstream log(outdir + "/launcher.log");
    auto note = [&](const std::string& line) { log << line << std::endl; };

    Channel ch;
    if (!ch.Open(suffix)) {
        note("open-failed");
        return 1;
    }
    ch.Attach();
    note("ready");
    std::printf("ready\n");
    std::fflush(stdout);

    if (!ch.WaitClient(waitClient)) {
        note("no-client");
        ch.Detach();
        return 0;
    }
    note("client-attached");

    if (!blockFile.empty()) {
        std::ifstream f(blockFile, std::ios::binary);
        std::vector<std::uint8_t> block{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        note(ch.Send(block) ? "sent-block " + std::to_string(block.size()) : "send-failed");
    }
    for (std::uint32_t c : codes) note(ch.Send(Code(c)) ? "sent-code " + std::to_string(c) : "send-failed");

    if (!replies) {
        // Leave only once the client has taken everything (or is gone), so it meets a launcher
        // when it looks for one.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline);
        while (ch.ClientUnread() != 0 && ch.ClientAttached() && std::chrono::steady_clock::now() < end) {
            ch.clientAttach->Wait(10);
        }
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline);
        // What the previous code announced: the process id after 102, the block after 20.
        std::uint32_t expecting = 0;
        for (;;) {
            std::vector<std::uint8_t> msg;
            if (ch.Take(msg)) {
                if (expecting == 102 && msg.size() == 4) {
                    note("recv-pid " + std::to_string(Load(msg.data())));
                    expecting = 0;
                } else if (expecting == 20) {
                    std::ofstream(outdir + "/handback.bin", std::ios::binary)
                        .write(reinterpret_cast<const char*>(msg.data()), static_cast<std::streamsize>(msg.size()));
                    note("recv-block " + std::to_string(msg.size()));
                    expecting = 0;
                } else if (msg.size() == 4) {
                    const std::uint32_t c = Load(msg.data());
                    note("recv-code " + std::to_string(c));
                    expecting = (c == 102 || c == 20) ? c : 0;
                } else {
                    note("recv-other " + std::to_string(msg.size()));
                }
                continue;
            }
            if (!ch.ClientAttached()) {
                note("client-detached");
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                note("deadline");
                break;
            }
            plat::Event* wake[] = {ch.clientComm.get(), ch.clientAttach.get()};
            plat::WaitAny(wake, 50);
        }
    }
    ch.Detach();
    note("done");
    return 0;
}
