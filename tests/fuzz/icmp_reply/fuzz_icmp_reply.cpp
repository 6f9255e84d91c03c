// ICMP echo replies as the ICMP sockets receive them, read as the ping thread's echo and the
// patch agent's server choice read them: each packet goes through the reply reader (with the IP
// header in front on a raw socket), and what it accepts is the answer of one update server to
// the server choice, which must take a server whose full echo came back (the first in list order
// of those back when it chooses), and fail only when none came back full.
// Input:
//   byte 0    bit 0: raw socket (IP header in front); bits 1-2: servers - 1
//   bytes 1-4 the identifier and sequence number the echo was sent with (big-endian)
//   then per server: a length (2 bytes, big-endian) and that many bytes of the packet it received (cut to what
//   is left); a server without bytes received nothing
// The servers are 10.0.0.1 and on, so no name is ever looked up; the echoes stay in the process
// (the echo function is replaced, as the agent's tests do).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "CPatchInfo.h"
#include "CSelectServerAction.h"
#include "Errors.h"
#include "plat/icmp.h"

namespace {

struct Reply {
    bool replied = false;
    std::vector<std::uint8_t> data;
};
std::vector<Reply> g_replies;

constexpr std::uint32_t kFirstServer = 0x0A000001;  // 10.0.0.1

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool hooked = [] {
        plat::SetIcmpEchoForTesting([](std::uint32_t address, std::span<const std::uint8_t>, std::uint32_t,
                                       const std::atomic<bool>&) {
            plat::IcmpEchoResult r;
            const std::uint32_t k = address - kFirstServer;
            if (k < g_replies.size()) {
                r.replied = g_replies[k].replied;
                r.data = g_replies[k].data;
            }
            return r;
        });
        return true;
    }();
    (void)hooked;
    if (size < 5 || size > 8192) return 0;
    const bool raw = data[0] & 1;
    const std::size_t servers = ((data[0] >> 1) & 3) + 1;
    const std::uint16_t id = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    const std::uint16_t seq = static_cast<std::uint16_t>(data[3] << 8 | data[4]);
    std::size_t at = 5;
    g_replies.assign(servers, Reply{});
    for (Reply& reply : g_replies) {
        if (size - at < 2) break;
        std::size_t n = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (n > size - at) n = size - at;
        const std::span<const std::uint8_t> packet(data + at, n);
        at += n;
        reply.replied = plat::ReadEchoReply(packet, raw, id, seq, reply.data);
        // The echoed data lie in the packet, behind the 8 bytes of the ICMP header.
        if (reply.replied && (reply.data.size() + 8 > n ||
                              (!reply.data.empty() && reply.data.back() != packet[n - 1])))
            __builtin_trap();
        if (!reply.replied) reply.data.clear();
    }
    CPatchInfo info;
    for (std::size_t k = 0; k < servers; ++k)
        info.m_vServerUrls.push_back("http://10.0.0." + std::to_string(k + 1) + "/patch/");
    CSelectServerAction choice;
    auto full = [](const Reply& r) {
        return r.replied && r.data.size() >= CSelectServerAction::kPatternSize &&
               r.data[CSelectServerAction::kPatternSize - 1] == 255;
    };
    bool anyFull = false;
    for (const Reply& r : g_replies) anyFull = anyFull || full(r);
    try {
        choice.Execute(&info, nullptr);
    } catch (const Win32Error&) {
        if (anyFull) __builtin_trap();
        return 0;
    }
    std::size_t chosen = servers;
    for (std::size_t k = 0; k < servers; ++k)
        if (choice.ChosenUrl() == info.m_vServerUrls[k]) chosen = k;
    if (chosen == servers || !full(g_replies[chosen])) __builtin_trap();
    return 0;
}
