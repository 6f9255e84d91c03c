// Pieces shared by the datagram tests: hand-built records, a plain loopback socket standing in
// for a remote peer, captured trace lines and a scratch working folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/debug.h"
#include "plat/net.h"
#include "plat/udp.h"

using Bytes = std::vector<std::uint8_t>;

namespace udptest {

// The client's CRC-32 as its description gives it, bit by bit (independent of the table code).
inline std::uint32_t CrcMsbFirst(std::uint32_t crc, const Bytes& data) {
    for (std::uint8_t b : data) {
        crc ^= std::uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// One record: L, sequence little-endian, payload, check value big-endian.
inline Bytes Record(std::uint32_t seq, const Bytes& payload) {
    Bytes r;
    r.reserve(payload.size() + 9);
    r.push_back(std::uint8_t(payload.size() + 5));
    for (int i = 0; i < 4; ++i) r.push_back(std::uint8_t(seq >> (8 * i)));
    for (std::uint8_t b : payload) r.push_back(b);
    const std::uint32_t c = CrcMsbFirst(0, r);
    for (int i = 3; i >= 0; --i) r.push_back(std::uint8_t(c >> (8 * i)));
    return r;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every trace line written while it lives.
struct TraceCapture {
    std::vector<std::string> lines;
    TraceCapture() {
        plat::SetDebugSink([this](std::string_view t) { lines.emplace_back(t); });
    }
    ~TraceCapture() { plat::SetDebugSink({}); }
    bool Has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// A temporary working folder (SimpleFileOut.txt lands there).
struct ScratchDir {
    std::string dir;
    std::string old;
    ScratchDir() {
        char tmpl[] = "/tmp/udp-test-XXXXXX";
        dir = mkdtemp(tmpl);
        char buf[4096];
        old = getcwd(buf, sizeof buf);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScratchDir() {
        (void)!chdir(old.c_str());
        std::system(("rm -rf " + dir).c_str());
    }
};

// A plain socket on 127.0.0.1: a remote peer that the tests drive byte by byte.
struct LoopbackPeer {
    plat::SocketHandle s = plat::OpenUdpSocket();
    std::uint16_t port = 0;
    LoopbackPeer() {
        EXPECT_EQ(plat::Bind(s, {plat::kLoopback, 0}), 0);
        plat::Ipv4Endpoint e;
        EXPECT_TRUE(plat::LocalEndpoint(s, e));
        port = e.port;
    }
    ~LoopbackPeer() { plat::CloseSocket(s); }
    void SendTo(std::uint16_t to, const Bytes& data) {
        ASSERT_EQ(plat::SendTo(s, data, {plat::kLoopback, to}).status, plat::IoStatus::Done);
    }
    // The next datagram within the wait (empty when none came); `from` gets its sender's port.
    Bytes Receive(int timeout_ms = 30000, std::uint16_t* from = nullptr) {
        plat::WaitItem item{s, plat::FD_READ, 0};
        if (plat::WaitSockets(std::span<plat::WaitItem>(&item, 1), std::uint32_t(timeout_ms)) != 1) return {};
        Bytes buf(4096);
        plat::Ipv4Endpoint e;
        const plat::IoResult r = plat::ReceiveFrom(s, buf, e);
        if (r.status != plat::IoStatus::Done) return {};
        buf.resize(r.bytes);
        if (from) *from = e.port;
        return buf;
    }
    // Every datagram that is already waiting.
    std::vector<Bytes> Drain() {
        std::vector<Bytes> all;
        for (Bytes b = Receive(0); !b.empty(); b = Receive(0)) all.push_back(b);
        return all;
    }
};

}  // namespace udptest
